#include "recordcheck.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

bool numberHolds(ValidatorType type, double value, double limit)
{
    if (!std::isfinite(value) || !std::isfinite(limit))
        return false;
    switch (type) {
    case ValidatorType::Equal:
        return value == limit;
    case ValidatorType::NotEqual:
        return value != limit;
    case ValidatorType::LessThan:
        return value < limit;
    case ValidatorType::LessThanOrEqual:
        return value <= limit;
    case ValidatorType::GreaterThan:
        return value > limit;
    case ValidatorType::GreaterThanOrEqual:
        return value >= limit;
    default:
        return false;
    }
}

bool inSet(const QJsonValue &set, const QJsonValue &value)
{
    if (!set.isArray())
        return set == value;
    for (const QJsonValue &member : set.toArray()) {
        if (member == value)
            return true;
    }
    return false;
}

} // namespace

bool validatorHolds(const RecordValidator &validator, const QJsonValue &value)
{
    switch (validator.type) {
    case ValidatorType::Equal:
    case ValidatorType::NotEqual:
        if (value.isDouble() && validator.value.isDouble())
            return numberHolds(validator.type, value.toDouble(), validator.value.toDouble());
        return (value == validator.value) == (validator.type == ValidatorType::Equal);
    case ValidatorType::LessThan:
    case ValidatorType::LessThanOrEqual:
    case ValidatorType::GreaterThan:
    case ValidatorType::GreaterThanOrEqual:
        return value.isDouble() && validator.value.isDouble() &&
               numberHolds(validator.type, value.toDouble(), validator.value.toDouble());
    case ValidatorType::RegexMatch:
    case ValidatorType::RegexNoMatch: {
        if (!value.isString() || !validator.value.isString())
            return false;
        const QRegularExpression pattern(validator.value.toString());
        if (!pattern.isValid())
            return false;
        return pattern.match(value.toString()).hasMatch() == (validator.type == ValidatorType::RegexMatch);
    }
    case ValidatorType::InSet:
        return inSet(validator.value, value);
    case ValidatorType::NotInSet:
        return !inSet(validator.value, value);
    }
    return false;
}

bool measurementPasses(const RecordMeasurement &measurement)
{
    for (const RecordValidator &validator : measurement.validators) {
        if (!validatorHolds(validator, measurement.value))
            return false;
    }
    return true;
}

CheckVerdict checkVerdict(const UnitCheck &check)
{
    bool judged = false;
    bool notJudged = false;
    for (const RecordMeasurement &measurement : check.measurements) {
        if (measurement.validators.isEmpty())
            continue;
        if (!measurementPasses(measurement))
            return CheckVerdict::Fail;
        judged = true;
    }
    for (const RecordDiagnosis &diagnosis : check.diagnoses) {
        switch (diagnosis.type) {
        case DiagnosisType::Fail:
            return CheckVerdict::Fail;
        case DiagnosisType::Pass:
            judged = true;
            break;
        case DiagnosisType::Unknown:
            notJudged = true;
            break;
        }
    }
    if (notJudged)
        return CheckVerdict::NotJudged;
    return judged ? CheckVerdict::Pass : CheckVerdict::None;
}

CheckTally tallyChecks(const QVector<UnitCheck> &checks)
{
    CheckTally tally;
    for (const UnitCheck &check : checks) {
        switch (checkVerdict(check)) {
        case CheckVerdict::Pass:
            ++tally.passed;
            break;
        case CheckVerdict::Fail:
            ++tally.failed;
            break;
        case CheckVerdict::NotJudged:
            ++tally.notJudged;
            break;
        case CheckVerdict::None:
            break;
        }
    }
    return tally;
}

CheckVerdict combinedVerdict(const QVector<UnitCheck> &checks)
{
    const CheckTally tally = tallyChecks(checks);
    if (tally.failed > 0)
        return CheckVerdict::Fail;
    if (tally.notJudged > 0)
        return CheckVerdict::NotJudged;
    return tally.passed > 0 ? CheckVerdict::Pass : CheckVerdict::None;
}

RecordResult unitResult(const QVector<UnitCheck> &checks)
{
    switch (combinedVerdict(checks)) {
    case CheckVerdict::Fail:
        return RecordResult::Fail;
    case CheckVerdict::Pass:
        return RecordResult::Pass;
    case CheckVerdict::NotJudged:
    case CheckVerdict::None:
        break;
    }
    return RecordResult::NotApplicable;
}

double roundedTo(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

bool writeCheck(TestRecord &record, const UnitCheck &check)
{
    const int id = record.startStep(check.name);
    if (id < 0)
        return false;
    bool written = true;
    for (const RecordMeasurement &measurement : check.measurements)
        written = record.addMeasurement(id, measurement) && written;
    for (const RecordDiagnosis &diagnosis : check.diagnoses)
        written = record.addDiagnosis(id, diagnosis) && written;
    for (const RecordFile &file : check.files)
        written = record.addFile(id, file) && written;
    return record.endStep(id, RecordStatus::Complete) && written;
}
