#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include "audio/recordingreport.h"
#include "captureevents.h"
#include "captureoptions.h"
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

// One check of a recording or of the run: a short name ("blocks_lost"), and why it failed.
struct BenchCheck
{
    QString name;
    bool passed = true;
    QString message; // one line; empty when it passed
};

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
    // Its figures with the limits they are judged by, as the record keeps them.
    QVector<RecordMeasurement> measurements;
    QVector<BenchCheck> checks;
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

// A check of the run itself beside the key test and the recordings: pairing.
struct BenchStep
{
    bool checked = false;
    bool passed = false;
    QString message;     // one line: what happened, pass or fail
    double seconds = -1; // the figure measured, when there is one
    // The run stopped before the check could be judged: it neither passed nor failed.
    bool stoppedBefore = false;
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
    // The unit under test, the station and the operator, as the command line gives them; empty when not.
    QString unit;
    QString station;
    QString operatorName;
    // The program's version.
    QString version;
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
    BenchStep pairing;
    // Identify ("Find Me"), as the operator confirmed it in guided mode.
    BenchStep identify;
    QByteArray keyPicturePng;
    QString keyPictureProblem;

    bool checkRecordings = false;
    // Fails when --min-snr is given and no recording was made.
    bool referenceRequired = false;
    QVector<BenchRecording> recordings;
};

// The figures of one recording with the limits the options judge them by (validators only where checked),
// each at the precision it is read: the peak and the SNR to a tenth of a decibel, the coverage to a tenth
// of a percent. `match` is the comparison with the reference, or null without one.
QVector<RecordMeasurement> recordingMeasurements(const RecordingReport &report, const ReferenceMatch *match,
                                                 const CaptureOptions &options);
// The checks of one recording that the options ask for (none without checkRecordings). `match` is the
// comparison with the reference, or null without one.
QVector<BenchCheck> recordingChecks(const RecordingReport &report, const ReferenceMatch *match,
                                    const CaptureOptions &options);

// The keys never pressed, in the profile's order.
QVector<KeyProfile> keysNeverPressed(const BenchReport &report);

// The key test's failures beside keys never pressed: keys skipped or stuck, then codes not of the profile.
QVector<KeyTestFailure> keyTestFailures(const BenchReport &report);
// Whether the key test passed: every key pressed, none failed, no code that is not the profile's.
bool keyTestPassed(const BenchReport &report);
// The key_test event of the run, whose text is the key test's verdict wherever it is shown.
CaptureEvent keyTestResult(const BenchReport &report, const QDateTime &time = QDateTime());

// "1 of 3 keys never pressed, 1 stuck, 1 key code not of the profile": a failed key test in short.
QString keyTestShortVerdict(const BenchReport &report);
// Each check that failed, in short, in the order of the run: "pairing: ...", "identify: ...", "key test:
// ...", "recording 2: blocks_lost, peak_level", "voice: no recording ...".
QStringList failedCheckSummaries(const BenchReport &report);

// Whether any check of the report failed: the key test, pairing, a recording's, or a recording missing.
bool anyCheckFailed(const BenchReport &report);

// Whether a stop of this reason came from outside the run (a signal, a closed console, a lost port, a closed
// output) before its checks were over: the checks still waiting are then not judged, rather than failed.
bool stopLeavesChecksUnjudged(const QString &reason);

// Why the run ended, in words, for a stopped event's reason.
QString stopReasonText(const QString &reason);

// The fields of a comparison with the reference, for a recording's JSON report: null when there was no
// match to measure. reference_coverage is the share of the reference the recording covers (0..1).
EventFields referenceFields(const ReferenceMatch &match);

#endif // BENCHREPORT_H
