#ifndef KEYTEST_H
#define KEYTEST_H

#include "protocol/packetrules.h"
#include "remote/profilekey.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QVector>

// The key test of rf4ce-capture: which keys of a profile have been pressed, and when the test has passed.
// It is fed the key reports of the line in the order they were read, voice markers included, and says what
// each one did; the run prints that and ends when told.
//
// A key counts once, at its first press (a held or a timed press alike; a release counts for nothing). A
// voice start is the microphone key's press, as the window lights that key for it. The test passes when
// every key of the profile has been seen; when the last one is seen while a recording is under way, that
// recording is part of the test and the test passes once its report has come.
class KeyTest
{
public:
    KeyTest() = default;
    explicit KeyTest(const QVector<KeyProfile> &profileKeys);

    // What one key report did to the test.
    struct Step
    {
        // A key of the profile seen for the first time.
        bool firstPress = false;
        // The profile's key with the report's code (one with no name when the profile has none).
        KeyProfile key;
        // The keys of the profile not seen yet, after this report.
        int remaining = 0;
        // The test has passed with this report: the run may end.
        bool passed = false;
    };

    // A key report as the protocol rules read it: a key, or a voice start or end.
    Step keyReport(const KeyReport &report, const QDateTime &readTime);
    // A recording's report has come: true when the test passed during that recording and the run may end.
    bool recordingReported() const;

    // The profile's keys, in its order.
    const QVector<KeyProfile> &keys() const { return profileKeys; }
    // The profile's key with that code, or one with no name.
    KeyProfile namedKey(int code) const;
    // The keys of the profile not seen yet, in the profile's order.
    QVector<KeyProfile> keysNotSeen() const;
    // The codes of the profile's keys seen so far.
    QSet<int> codesSeen() const;
    // When a key with that code was first pressed; invalid when it never was.
    QDateTime firstPress(int code) const;
    // A voice recording is under way on the line: between a voice start and its voice end.
    bool voiceUnderWay() const { return recordingUnderWay; }

private:
    Step pressed(int keyCode, const QDateTime &readTime);
    // A report that changes nothing the test counts.
    Step unchanged(int keyCode) const;

    QVector<KeyProfile> profileKeys;
    QHash<int, QDateTime> firstPresses;
    bool recordingUnderWay = false;
    // Every key was seen during a recording: the test passes with that recording's report.
    bool passedDuringVoice = false;
};

#endif // KEYTEST_H
