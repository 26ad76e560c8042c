#ifndef UNITRECORD_H
#define UNITRECORD_H

#include "benchreport.h"
#include "captureoptions.h"
#include "recordcheck.h"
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

// Each check of the run as the record keeps it (recordcheck.h): its step name, measurements with their
// limits, diagnoses and files, made from what the run found.

// "identify": what the operator saw of the identify request. (The pairing check makes its own:
// PairingCheck::unitCheck().)
UnitCheck identifyCheck(bool found);
// "key <NAME>": its verdict, and its longest hold with the limit; the key named as the subcomponent of
// both. A key never pressed in a run stopped from outside (`stoppedEarly`) is not judged.
UnitCheck keyCheck(const BenchKey &key, qint64 maxHoldMs, bool stoppedEarly = false);
// "key code <n>": a code the profile does not have.
UnitCheck unknownCodeCheck(int code);
// "recording <number>": its figures with their limits (recordingMeasurements()), a diagnosis per check
// (recordingDiagnoses()), and its files (`reportFile` the path of its JSON report, empty when none).
UnitCheck recordingCheck(int number, const BenchRecording &recording, const QVector<RecordMeasurement> &measurements,
                         const QVector<RecordDiagnosis> &diagnoses, const QString &reportFile);
// "voice": whether there was voice for the recordings' limits to judge, when they are given. None is
// needed when a recording was made of every voice started; it fails when no recording was made (by the
// end of a run that was not stopped from outside; "to compare with the reference" with `reference`), or
// when a voice carried no audio; a run stopped from outside before any voice came leaves it not judged.
// Empty (no check) when nothing is wrong.
UnitCheck voiceCheck(int voicesStarted, int recordings, bool reference, bool stoppedFromOutside);
// "run files": the files of the run that belong to no check (the page, the JUnit results, the trace, the
// capture), each named so that a store can link a unit to its page. No check: it has no diagnosis.
UnitCheck runFilesStep(const QString &reportPath, const QString &junitPath, const QString &tracePath,
                       const QString &capturePath);

#endif // UNITRECORD_H
