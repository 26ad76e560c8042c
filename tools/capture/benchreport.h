#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include "audio/recordingreport.h"
#include "captureevents.h"
#include "captureoptions.h"
#include "remote/profilekey.h"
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
    QVector<BenchCheck> checks;
    // Its pictures as PNG, with what kept them from being drawn.
    QByteArray waveformPng;
    QByteArray levelPng;
    QByteArray spectrogramPng;
    QString pictureProblem;
};

struct BenchKey
{
    KeyProfile key;
    QDateTime firstPress; // invalid: never pressed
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
    QString stopReason; // as the stopped event gives it
    QString portLostReason;
    // What the run told on standard error.
    QStringList warnings;

    bool keyTest = false;
    QVector<BenchKey> keys;
    QByteArray keyPicturePng;
    QString keyPictureProblem;

    bool checkRecordings = false;
    // Fails when --min-snr is given and no recording was made.
    bool referenceRequired = false;
    QVector<BenchRecording> recordings;
};

// The checks of one recording that the options ask for (none without checkRecordings). `match` is the
// comparison with the reference, or null without one.
QVector<BenchCheck> recordingChecks(const RecordingReport &report, const ReferenceMatch *match,
                                    const CaptureOptions &options);

// The keys never pressed, in the profile's order.
QVector<KeyProfile> keysNeverPressed(const BenchReport &report);

// Whether any check of the report failed: the key test, a recording's, or a recording missing.
bool anyCheckFailed(const BenchReport &report);

// Why the run ended, in words, for a stopped event's reason.
QString stopReasonText(const QString &reason);

// The fields of a comparison with the reference, for a recording's JSON report: null when there was no
// match to measure. reference_coverage is the share of the reference the recording covers (0..1).
EventFields referenceFields(const ReferenceMatch &match);

#endif // BENCHREPORT_H
