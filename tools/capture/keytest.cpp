#include "keytest.h"

KeyTest::KeyTest(const QVector<KeyProfile> &profileKeys) : profileKeys(profileKeys) {}

KeyTest::Step KeyTest::keyReport(const KeyReport &report, const QDateTime &readTime)
{
    if (report.keyCode == VoiceStartKeyCode) {
        recordingUnderWay = true;
        return pressed(VoiceKeyCode, readTime);
    }
    if (report.keyCode == VoiceEndKeyCode) {
        recordingUnderWay = false;
        return unchanged(VoiceKeyCode);
    }
    if (report.keyFlags == ReleaseKeyFlags)
        return unchanged(report.keyCode);
    return pressed(report.keyCode, readTime);
}

KeyTest::Step KeyTest::unchanged(int keyCode) const
{
    Step step;
    step.key = namedKey(keyCode);
    step.remaining = keysNotSeen().size();
    return step;
}

KeyTest::Step KeyTest::pressed(int keyCode, const QDateTime &readTime)
{
    if (firstPresses.contains(keyCode) || firstKeyWithCode(profileKeys, keyCode) == nullptr)
        return unchanged(keyCode);
    firstPresses.insert(keyCode, readTime);
    Step step;
    step.key = namedKey(keyCode);
    step.firstPress = true;
    step.remaining = keysNotSeen().size();
    if (step.remaining > 0)
        return step;
    // The last key may be the microphone's: the recording it starts is part of the test and ends first.
    if (recordingUnderWay)
        passedDuringVoice = true;
    else
        step.passed = true;
    return step;
}

bool KeyTest::recordingReported() const
{
    return passedDuringVoice && !recordingUnderWay;
}

KeyProfile KeyTest::namedKey(int code) const
{
    if (const KeyProfile *key = firstKeyWithCode(profileKeys, code))
        return *key;
    KeyProfile unnamed;
    unnamed.code = code;
    return unnamed;
}

QVector<KeyProfile> KeyTest::keysNotSeen() const
{
    QVector<KeyProfile> missing;
    for (const KeyProfile &key : profileKeys) {
        if (!firstPresses.contains(key.code))
            missing.append(key);
    }
    return missing;
}

QSet<int> KeyTest::codesSeen() const
{
    QSet<int> codes;
    for (auto seen = firstPresses.cbegin(); seen != firstPresses.cend(); ++seen)
        codes.insert(seen.key());
    return codes;
}

QDateTime KeyTest::firstPress(int code) const
{
    return firstPresses.value(code);
}
