#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include "audio/recordingreport.h"
#include "captureevents.h"
#include "captureoptions.h"
#include "recordcheck.h"
#include "recordnames.h"
#include "remote/profilekey.h"
#include "testrecord.h"
#include "voiceanalysis.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// What a run of rf4ce-capture found, gathered as it goes, for the two views written when it ends: the HTML
// bench report and the JUnit results. Both are made from this alone, so they always agree.

struct BenchRecording
{
    // The name of its file, or the name it was meant to have when none was kept.
    QString name;
    RecordingReport report;
    // The fields of its JSON report, in their order.
    EventFields figures;
    // The absolute path of the file that holds its samples; empty when none does.
    QString sampleFile;
    // The samples are in a raw file kept when the WAV could not be written: no player reads it.
    bool rawSamples = false;
    bool compared = false; // with --reference
    ReferenceMatch match;
    // Its pictures as PNG, with what kept them from being drawn.
    QByteArray waveformPng;
    QByteArray levelPng;
    QByteArray spectrogramPng;
    QString pictureProblem;
};

struct BenchKey
{
    BenchKey() = default;
    BenchKey(const KeyProfile &key, const QDateTime &firstPress) : key(key), firstPress(firstPress) {}

    KeyProfile key;
    QDateTime firstPress; // invalid: never pressed
    // Why it failed ("skipped", "stuck"; "not_pressed" when never pressed); empty when it passed.
    QString failure;
    QString failureText;
    // Its longest hold measured at a release, in milliseconds; -1 when none was.
    qint64 longestHoldMs = -1;
};

struct BenchReport
{
    QDateTime start;
    QDateTime end;
    QString port;
    QString profile;
    QString codecPreset;
    QString referenceFile;
    qint64 referenceSamples = 0;
    int exitCode = ExitDone;
    // The unit under test, the station, the operator and the program's version.
    RunIdentity identity;
    QString stopReason; // as the stopped event gives it
    QString portLostReason;
    // What the run told on standard error.
    QStringList warnings;

    bool keyTest = false;
    QVector<BenchKey> keys;
    // Codes pressed that the profile does not have: each fails the key test.
    QVector<int> unknownCodes;
    // Releases of keys that were not down: told, not failed.
    int releasesWithoutPress = 0;
    qint64 maxHoldMs = 0;
    QByteArray keyPicturePng;
    QString keyPictureProblem;

    bool checkRecordings = false;
    QVector<BenchRecording> recordings;

    // Every check of the unit, judged, in the order the record has them (recordcheck.h): the verdicts
    // and the reasons that every view shows. What the rest holds is shown beside them, never judged.
    QVector<UnitCheck> checks;
};

// The figures of one recording with the limits the options judge them by (validators only where checked),
// each at the precision it is read: the peak and the SNR to a tenth of a decibel, the coverage to a tenth
// of a percent. `match` is the comparison with the reference, or null without one.
QVector<RecordMeasurement> recordingMeasurements(const RecordingReport &report, const ReferenceMatch *match,
                                                 const CaptureOptions &options);
// The diagnoses of one recording, one per check the options ask for (none without checkRecordings), each
// decided by the limits of recordingMeasurements(): its name the check's ("blocks_lost"), its message why it
// failed. `match` is the comparison with the reference, or null without one.
QVector<RecordDiagnosis> recordingDiagnoses(const RecordingReport &report, const ReferenceMatch *match,
                                            const CaptureOptions &options);

// The keys never pressed, in the profile's order.
QVector<KeyProfile> keysNeverPressed(const BenchReport &report);

// The key test's failures beside keys never pressed: keys skipped or stuck, then codes not of the profile.
QVector<KeyTestFailure> keyTestFailures(const BenchReport &report);
// The key_test event of the run, whose text is the key test's verdict wherever it is shown.
CaptureEvent keyTestResult(const BenchReport &report, const QDateTime &time = QDateTime());

// What the views show of the unit's checks, read from BenchReport::checks alone.

// The checks of one kind, in the order of the run.
QVector<UnitCheck> checksOfKind(const BenchReport &report, RecordStepKind kind);
// The check of the recording numbered `number` (1 for the first); null when there is none.
const UnitCheck *recordingCheckOf(const BenchReport &report, int number);
// The check of the profile's key with this code; null when there is none.
const UnitCheck *keyCheckOf(const BenchReport &report, int code);
// The key test as one: its keys' checks and those of the codes not of the profile, taken together.
CheckVerdict keyTestVerdict(const BenchReport &report);
// The first diagnosis's message of a check: what the check found, in one line.
QString checkMessage(const UnitCheck &check);
// A check's diagnoses that failed, by name ("blocks_lost"), in their order.
QStringList failedDiagnosisNames(const UnitCheck &check);

// "1 of 3 keys never pressed, 1 stuck, 1 key code not of the profile": a failed key test in short;
// "2 of 3 keys not pressed before the run was stopped": one that was not judged.
QString keyTestShortVerdict(const BenchReport &report);
// Each check that failed, in short, in the order of the run: "pairing: ...", "identify: ...", "key test:
// ...", "voice: no recording ...", "recording 2: blocks_lost, peak_level".
QStringList failedCheckSummaries(const BenchReport &report);
// Each check the run was stopped before, in the same form: "pairing: stopped before the 10 s had passed",
// "key test: 2 of 3 keys not pressed before the run was stopped".
QStringList notJudgedCheckSummaries(const BenchReport &report);

// Whether the unit did not pass: a check failed, or one was not judged. Exit code 1 then, so that no script
// takes a unit whose checks were cut short for one that passed.
bool anyCheckFailed(const BenchReport &report);

// Whether a stop of this reason ended the run before its checks were over: from outside (a signal, a closed
// console, a lost port, a closed output, a guide's input at its end), or a failed check that ends it
// (--fail-fast, a failed pairing in guided mode). The checks still waiting are then not judged, rather than
// failed.
bool stopLeavesChecksUnjudged(const QString &reason);

// Why the run ended, in words, for a stopped event's reason.
QString stopReasonText(const QString &reason);

// The fields of a comparison with the reference, for a recording's JSON report: null when there was no
// match to measure. reference_coverage is the share of the reference the recording covers (0..1).
EventFields referenceFields(const ReferenceMatch &match);

#endif // BENCHREPORT_H
