#ifndef OCPRECORD_H
#define OCPRECORD_H

#include "recordnames.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>

// One unit's test record read from its line-delimited OCP Test and Validation Output (2.0) file: what the
// results store keeps of it in its tables. The record's text itself is kept as well, so that nothing a
// foreign tool wrote is lost even where it has no column.

struct OcpMeasurement
{
    QString name;
    QVariant value; // a number (double), a string or a boolean, as written
    QString unit;
    QString limitType;      // the first validator's type (e.g. "GREATER_THAN_OR_EQUAL"); empty without one
    QVariant limitValue;    // the first validator's value
    QString validatorsJson; // every validator, as written (a JSON array); empty without any
    int seriesIndex = -1;   // the element's index when it comes from a measurement series
};

struct OcpDiagnosis
{
    QString verdict;
    QString type; // PASS, FAIL or UNKNOWN
    QString message;
};

struct OcpFile
{
    QString displayName;
    QString uri;
    QString contentType;
    bool isSnapshot = false;
};

struct OcpStep
{
    QString stepId;
    QString name;
    QString status; // COMPLETE, ERROR or SKIP; empty when the step never ended
    // What the step is about (recordnames.h): its kind, the key's name and code, the recording's number.
    RecordStepSubject subject;
    QVector<OcpMeasurement> measurements;
    QVector<OcpDiagnosis> diagnoses;
    QVector<OcpFile> files;
};

struct OcpRecord
{
    // metadata.recordId; for a record without one, "sha256:" and the hash of its beginning (every line up to
    // and including its testRunStart), which a copy cut short shares with the whole record.
    QString recordId;
    QString unitId;  // dutInfo.dutInfoId
    QString model;   // dutInfo.name: for rf4ce-capture the profile
    QString profile; // parameters.profile, or the model when the parameters name none
    QString station;
    QString operatorName;
    QString program;
    QString programVersion;
    QString commandLine;
    QString parametersJson;
    QDateTime startedAt; // the testRunStart's time stamp, with the record's offset
    QDateTime endedAt;   // the testRunEnd's; invalid when the record has none
    QString day;         // the date at the bench (the start's own offset), "yyyy-MM-dd"
    QString status;      // testRunEnd status; empty when the record was cut off before it
    QString result;      // PASS, FAIL or NOT_APPLICABLE; empty when cut off
    QVector<OcpStep> steps;
    QByteArray text;
    // Whole: the record ends in its testRunEnd. Else it was cut short (a run still going, a copy cut off).
    bool whole = false;
    // How much of `text` was read: all of it but a last line cut off while it was written.
    int readBytes = 0;
};

// How one record's text stands to another's of the same id.
enum class RecordVersions {
    Same,         // the same lines
    FirstLonger,  // the second is the first cut short
    SecondLonger, // the first is the second cut short
    Different,    // two records
};
RecordVersions compareRecordVersions(const OcpRecord &first, const OcpRecord &second);

// Reads a record. A last line without its newline that is not whole JSON (a run cut off while writing it)
// is left out, as a record stays valid up to its last whole line; any other line that is not one artifact
// object makes the record unreadable. False with the reason in `error` for a record without a test run
// start or a unit ID, with a line that cannot be read, and for a file that is not one run's record: two
// test run starts (two runs in one file), two test run ends (which may disagree on the result), or a step
// after the run's end.
bool parseOcpRecord(const QByteArray &text, OcpRecord &record, QString &error);

// The time stamp format of the records, RFC 3339 with its offset; invalid when `text` is not one.
QDateTime parseOcpTimestamp(const QString &text);

#endif // OCPRECORD_H
