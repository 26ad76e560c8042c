#ifndef UNITRECORD_H
#define UNITRECORD_H

#include "benchreport.h"
#include "captureoptions.h"
#include "keytest.h"
#include "testrecord.h"

#include <QJsonObject>
#include <QVector>

// What a capture run puts in the unit's test record, worked out from what it found: the README's table of
// steps and measurements, in plain functions the tests call directly. The run writes them as it goes.

// The run's parameters: the port, profile and codec, and every limit the run checks by.
QJsonObject recordParameters(const CaptureOptions &options, const QString &profile);
// The start of the record: the program and its version, the command line, the unit (the profile as its
// model, the station and operator as its metadata).
RecordRunStart recordRunStart(const CaptureOptions &options, const QString &profile, const QString &version,
                              const QStringList &arguments);

// One step's contents.
struct RecordStep
{
    QString name;
    QVector<RecordMeasurement> measurements;
    QVector<RecordDiagnosis> diagnoses;
    QVector<RecordFile> files;
};

RecordStep pairingStep(const BenchStep &pairing, double limitSeconds);
RecordStep identifyStep(const BenchStep &identify);
// "key <NAME>": its verdict, and its longest hold with the limit.
RecordStep keyStep(const BenchKey &key, qint64 maxHoldMs);
// "key code <n>": a code the profile does not have.
RecordStep unknownCodeStep(int code);
// "recording <number>": its figures with the limits the options check by, a diagnosis per check, and its
// files (`reportFile` the path of its JSON report, empty when none).
RecordStep recordingStep(int number, const BenchRecording &recording, const CaptureOptions &options,
                         const QString &reportFile);

// Writes a step whole: start, contents, end (COMPLETE).
bool writeRecordStep(TestRecord &record, const RecordStep &step);

#endif // UNITRECORD_H
