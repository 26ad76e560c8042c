#ifndef RECORDVALIDATOR_H
#define RECORDVALIDATOR_H

#include <QString>
#include <QStringList>

// Runs tests/validate-ocp-record.py, the check of a unit's test record against the published schema and
// the order of its artifacts, on record files.
struct RecordValidation
{
    int exitCode = -1; // 0 valid, 1 invalid, 2 the validator could not run
    QString output;    // what it said on standard error: "FILE:LINE: problem"
};

// The Python that runs the validator: the system's own first, which the test command provides with its
// JSON schema module; empty when there is none.
QString recordValidatorPython();
// `prefix`: the files may be cut off after any whole line.
RecordValidation validateRecords(const QStringList &files, bool prefix = false);

#endif // RECORDVALIDATOR_H
