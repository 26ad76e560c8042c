#ifndef KEYTEST_H
#define KEYTEST_H

#include "protocol/packetrules.h"
#include "remote/profilekey.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// The key test of rf4ce-capture: which keys of a profile have been pressed, which failed, and when the test
// is over. It is fed the key reports of the line in the order they were read, voice markers included, and
// says what each one did; the run prints that and ends when told.
//
// A key counts once, at its first press (a held or a timed press alike). A voice start is the microphone
// key's press, as the window lights that key for it. A key fails when the operator skips it, or when it is
// held (a press with the hold flags) for longer than the longest hold allowed without its release: a stuck
// key. A press of a code the profile does not have fails the test as well. A release of a key that is not
// down is reported and fails nothing.
//
// The test is over when every key of the profile has been pressed or has failed and no key is held; when
// that happens while a recording is under way, the recording is part of the test and the test is over once
// its report has come. It has passed when it is over and nothing failed.
class KeyTest
{
public:
    // Longer than any press a person makes on purpose, shorter than a bench's patience.
    static constexpr qint64 DefaultMaxHoldMs = 10000;

    enum class Failure { None, NotPressed, Skipped, TimedOut, Stuck, UnknownCode };

    // A key that failed, or a code that is not the profile's.
    struct KeyFailure
    {
        KeyProfile key;
        Failure failure = Failure::None;
        QDateTime when;
    };

    KeyTest() = default;
    explicit KeyTest(const QVector<KeyProfile> &profileKeys, qint64 maxHoldMs = DefaultMaxHoldMs);

    // What one key report did to the test.
    struct Step
    {
        // A key of the profile seen for the first time.
        bool firstPress = false;
        // The profile's key with the report's code (one with no name when the profile has none).
        KeyProfile key;
        // A press of a code the profile does not have, the first of that code: the test has failed.
        bool unknownCode = false;
        // A release of a key that was not down.
        bool releaseWithoutPress = false;
        // The release of a held key: how long it was held.
        qint64 heldMs = -1;
        // The key was held too long: it failed as stuck with this release.
        bool stuck = false;
        // The keys of the profile still to be pressed (not failed either), after this report.
        int remaining = 0;
        // The test is over with this report: the run may end.
        bool passed = false;
    };

    // A key report as the protocol rules read it: a key, or a voice start or end.
    Step keyReport(const KeyReport &report, const QDateTime &readTime);
    // A recording's report has come: true when the test is over (it may have ended during that recording)
    // and the run may end.
    bool recordingReported();
    // Fails, as stuck, every key held for longer than allowed at `now`; returns those keys. The run asks at
    // the moment nextHoldDeadline() names.
    QVector<KeyProfile> checkHolds(const QDateTime &now);
    // When the next key still down will have been held too long; invalid when no key is down.
    QDateTime nextHoldDeadline() const;
    // The operator gives up on a key (Skipped), or its time ran out (TimedOut): it fails so. False for a key
    // already pressed or failed, or a code the profile does not have.
    bool skip(int code, const QDateTime &when, Failure failure = Failure::Skipped);
    // Whether the test is over: said by the step, checkHolds(), skip() or recordingReported() that ended it.
    bool over() const;

    // The profile's keys, in its order.
    const QVector<KeyProfile> &keys() const { return profileKeys; }
    // The profile's key with that code, or one with no name.
    KeyProfile namedKey(int code) const;
    // The keys of the profile neither pressed nor failed yet, in the profile's order.
    QVector<KeyProfile> keysNotSeen() const;
    // The codes of the profile's keys seen so far.
    QSet<int> codesSeen() const;
    // When a key with that code was first pressed; invalid when it never was.
    QDateTime firstPress(int code) const;
    // The longest hold of a key with that code measured at its release; -1 when none was.
    qint64 longestHoldMs(int code) const;
    // Every failure so far in the order it happened: skipped and stuck keys, unknown codes. Keys never
    // pressed are not among them until the test is judged (see verdict()).
    const QVector<KeyFailure> &failures() const { return failed; }
    // How a key of the profile came out: None when it was pressed and did not fail.
    Failure verdict(int code) const;
    bool anyFailed() const { return !failed.isEmpty() || !keysNotSeen().isEmpty(); }
    // A voice recording is under way on the line: between a voice start and its voice end.
    bool voiceUnderWay() const { return recordingUnderWay; }
    // The key with that code is down with the hold flags and not judged stuck yet: the test waits for its
    // release.
    bool held(int code) const { return holds.contains(code); }
    qint64 maxHold() const { return maxHoldMs; }

private:
    Step pressed(int keyCode, unsigned char keyFlags, const QDateTime &readTime);
    Step released(int keyCode, const QDateTime &readTime);
    // A report that changes nothing the test counts.
    Step unchanged(int keyCode) const;
    void fail(const KeyProfile &key, Failure failure, const QDateTime &when);
    bool failedKey(int code) const;
    // Sets `passed`, or holds it back for a recording under way, once the test is over.
    void judge(Step &step);

    QVector<KeyProfile> profileKeys;
    qint64 maxHoldMs = DefaultMaxHoldMs;
    QHash<int, QDateTime> firstPresses;
    // Keys down with the hold flags, since when, not judged stuck yet: the test is not over while one is.
    // A timed press is released by the receiver itself and holds nothing back.
    QHash<int, QDateTime> holds;
    // Keys down by any press, not yet released: a release of any other is one without a press.
    QSet<int> down;
    QHash<int, qint64> longestHolds;
    QVector<KeyFailure> failed;
    bool recordingUnderWay = false;
    // The test ended during a recording: it is over with that recording's report.
    bool endedDuringVoice = false;
    bool ended = false;
};

// "not_pressed", "skipped", "stuck", "unknown_code": as events and reports name a failure.
QString keyFailureName(KeyTest::Failure failure);
// "never pressed", "skipped by the operator", "held longer than 10 s without release", "not a key of the
// profile".
QString keyFailureText(KeyTest::Failure failure, qint64 maxHoldMs);

#endif // KEYTEST_H
