#ifndef RECORDCHECK_H
#define RECORDCHECK_H

#include "testrecord.h"

#include <QString>
#include <QVector>

// One check of a unit, as every face shows it and the record keeps it: its step's name, its measurements
// with their validators (the limits), its diagnoses and files. Its verdict is decided here alone: by the
// validators of its measurements and the diagnoses made from them; the bench report, the JUnit results,
// the page, the guide and the record all show that verdict and judge nothing themselves.

enum class CheckVerdict {
    None,      // not a check: a step that only names files
    Pass,      // every validator holds and no diagnosis failed
    Fail,      // a validator does not hold, or a diagnosis failed
    NotJudged, // the run stopped before the check could be judged (a diagnosis of type UNKNOWN)
};

struct UnitCheck
{
    QString name;
    QVector<RecordMeasurement> measurements;
    QVector<RecordDiagnosis> diagnoses;
    QVector<RecordFile> files;
};

// Whether the value holds against the validator; a value or a limit of another type than the validator
// compares never holds, and neither does a value that is not finite.
bool validatorHolds(const RecordValidator &validator, const QJsonValue &value);
// Whether every validator of the measurement holds; true for one without validators.
bool measurementPasses(const RecordMeasurement &measurement);

CheckVerdict checkVerdict(const UnitCheck &check);

// How many checks came out each way; steps that are no check count nowhere.
struct CheckTally
{
    int passed = 0;
    int failed = 0;
    int notJudged = 0;
};
CheckTally tallyChecks(const QVector<UnitCheck> &checks);

// The verdict of several checks taken as one (a key test over its keys): Fail when one failed, NotJudged
// when one was not judged and none failed, Pass when one passed and every other did, None when none is a
// check.
CheckVerdict combinedVerdict(const QVector<UnitCheck> &checks);

// The unit's result, a function of its checks: FAIL when one failed; NOT_APPLICABLE when none was judged, or
// one was not judged (the run stopped before it could be: a unit whose checks were not all tried has not
// passed); PASS when every check passed.
RecordResult unitResult(const QVector<UnitCheck> &checks);

// The value as it is read, at `decimals` places: a check judges the figure the user reads, and the record
// keeps that same figure, so that the record never contradicts its own verdict.
double roundedTo(double value, int decimals);

// Writes a check as one step: start, measurements (one whose value is not finite told in a step log),
// diagnoses, files, end (COMPLETE). False when a line could not be written.
bool writeCheck(TestRecord &record, const UnitCheck &check);

#endif // RECORDCHECK_H
