#include "keytest.h"

KeyTest::KeyTest(const QVector<KeyProfile> &profileKeys, qint64 maxHoldMs)
    : profileKeys(profileKeys), maxHoldMs(maxHoldMs)
{
}

KeyTest::Step KeyTest::keyReport(const KeyReport &report, const QDateTime &readTime)
{
    if (report.keyCode == VoiceStartKeyCode) {
        recordingUnderWay = true;
        // A profile without a microphone key has nothing to count for it.
        if (firstKeyWithCode(profileKeys, VoiceKeyCode) == nullptr)
            return unchanged(VoiceKeyCode);
        const bool wasDown = down.contains(VoiceKeyCode);
        Step step = pressed(VoiceKeyCode, TimedPressKeyFlags, readTime);
        // A voice marker is no press of the key itself, which may be reported on its own.
        if (!wasDown)
            down.remove(VoiceKeyCode);
        return step;
    }
    if (report.keyCode == VoiceEndKeyCode) {
        recordingUnderWay = false;
        Step step = unchanged(VoiceKeyCode);
        judge(step);
        return step;
    }
    if (report.keyFlags == ReleaseKeyFlags)
        return released(report.keyCode, readTime);
    return pressed(report.keyCode, report.keyFlags, readTime);
}

KeyTest::Step KeyTest::unchanged(int keyCode) const
{
    Step step;
    step.key = namedKey(keyCode);
    step.remaining = keysNotSeen().size();
    return step;
}

KeyTest::Step KeyTest::pressed(int keyCode, unsigned char keyFlags, const QDateTime &readTime)
{
    Step step = unchanged(keyCode);
    if (firstKeyWithCode(profileKeys, keyCode) == nullptr) {
        bool known = false;
        for (const KeyFailure &failure : qAsConst(failed))
            known = known || (failure.failure == Failure::UnknownCode && failure.key.code == keyCode);
        if (!known) {
            fail(step.key, Failure::UnknownCode, readTime);
            step.unknownCode = true;
        }
        judge(step);
        return step;
    }
    down.insert(keyCode);
    if (keyFlags == HoldKeyFlags && !holds.contains(keyCode))
        holds.insert(keyCode, readTime);
    if (!firstPresses.contains(keyCode) && !failedKey(keyCode)) {
        firstPresses.insert(keyCode, readTime);
        step.firstPress = true;
        step.remaining = keysNotSeen().size();
    }
    judge(step);
    return step;
}

KeyTest::Step KeyTest::released(int keyCode, const QDateTime &readTime)
{
    Step step = unchanged(keyCode);
    if (!down.remove(keyCode)) {
        step.releaseWithoutPress = true;
        return step;
    }
    if (holds.contains(keyCode)) {
        step.heldMs = holds.take(keyCode).msecsTo(readTime);
        longestHolds[keyCode] = qMax(longestHolds.value(keyCode, -1), step.heldMs);
        // Let go too late, before the check at its deadline came round: stuck all the same.
        if (step.heldMs > maxHoldMs && verdict(keyCode) != Failure::Stuck) {
            fail(step.key, Failure::Stuck, readTime);
            step.stuck = true;
        }
    }
    step.remaining = keysNotSeen().size();
    judge(step);
    return step;
}

QVector<KeyProfile> KeyTest::checkHolds(const QDateTime &now)
{
    QVector<KeyProfile> stuck;
    for (auto hold = holds.begin(); hold != holds.end();) {
        if (hold.value().msecsTo(now) <= maxHoldMs) {
            ++hold;
            continue;
        }
        const KeyProfile key = namedKey(hold.key());
        // Judged once: the key is down until its release, but no longer holds the test back.
        hold = holds.erase(hold);
        if (verdict(key.code) != Failure::Stuck) {
            fail(key, Failure::Stuck, now);
            stuck.append(key);
        }
    }
    Step step;
    judge(step);
    return stuck;
}

QDateTime KeyTest::nextHoldDeadline() const
{
    QDateTime next;
    for (auto hold = holds.cbegin(); hold != holds.cend(); ++hold) {
        const QDateTime deadline = hold.value().addMSecs(maxHoldMs);
        if (!next.isValid() || deadline < next)
            next = deadline;
    }
    return next;
}

bool KeyTest::skip(int code, const QDateTime &when, Failure failure)
{
    const KeyProfile *key = firstKeyWithCode(profileKeys, code);
    if (key == nullptr || firstPresses.contains(code) || failedKey(code))
        return false;
    fail(*key, failure, when);
    Step step;
    judge(step);
    return true;
}

bool KeyTest::over() const
{
    return ended;
}

void KeyTest::judge(Step &step)
{
    if (ended || endedDuringVoice || !keysNotSeen().isEmpty() || !holds.isEmpty())
        return;
    // The last key may be the microphone's: the recording it starts is part of the test and ends first.
    if (recordingUnderWay) {
        endedDuringVoice = true;
        return;
    }
    ended = true;
    step.passed = true;
}

bool KeyTest::recordingReported()
{
    if (endedDuringVoice && !recordingUnderWay)
        ended = true;
    return ended;
}

void KeyTest::fail(const KeyProfile &key, Failure failure, const QDateTime &when)
{
    failed.append(KeyFailure{key, failure, when});
}

bool KeyTest::failedKey(int code) const
{
    for (const KeyFailure &failure : failed) {
        if (failure.key.code == code && failure.failure != Failure::UnknownCode)
            return true;
    }
    return false;
}

KeyTest::Failure KeyTest::verdict(int code) const
{
    for (const KeyFailure &failure : failed) {
        if (failure.key.code == code)
            return failure.failure;
    }
    return firstPresses.contains(code) ? Failure::None : Failure::NotPressed;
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
        if (!firstPresses.contains(key.code) && !failedKey(key.code))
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

qint64 KeyTest::longestHoldMs(int code) const
{
    return longestHolds.value(code, -1);
}

QString keyFailureName(KeyTest::Failure failure)
{
    switch (failure) {
    case KeyTest::Failure::None:
        return QString();
    case KeyTest::Failure::NotPressed:
        return QStringLiteral("not_pressed");
    case KeyTest::Failure::Skipped:
        return QStringLiteral("skipped");
    case KeyTest::Failure::TimedOut:
        return QStringLiteral("timed_out");
    case KeyTest::Failure::Stuck:
        return QStringLiteral("stuck");
    case KeyTest::Failure::UnknownCode:
        return QStringLiteral("unknown_code");
    }
    return QString();
}

QString keyFailureText(KeyTest::Failure failure, qint64 maxHoldMs)
{
    switch (failure) {
    case KeyTest::Failure::None:
        return QString();
    case KeyTest::Failure::NotPressed:
        return QStringLiteral("never pressed");
    case KeyTest::Failure::Skipped:
        return QStringLiteral("skipped by the operator");
    case KeyTest::Failure::TimedOut:
        return QStringLiteral("not pressed in the time given to it");
    case KeyTest::Failure::Stuck:
        return QStringLiteral("held longer than %1 s without release").arg(maxHoldMs / 1000.0);
    case KeyTest::Failure::UnknownCode:
        return QStringLiteral("not a key of the profile");
    }
    return QString();
}
