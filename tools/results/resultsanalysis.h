#ifndef RESULTSANALYSIS_H
#define RESULTSANALYSIS_H

#include <QString>
#include <QStringList>
#include <QVector>

// The lab's figures computed from rows the database returns: failure causes, control limits and the
// Western Electric rules of an individuals chart, and process capability with its confidence interval.
// Plain functions over plain values; the commands and the page call the same ones.

// ---- Failure causes ----

// One failed step of a failed run, in the order of runs and, within a run, of its steps.
struct FailedStepRow
{
    qlonglong runId = -1;
    QString unitId;
    int stepIndex = 0;
    QString stepName; // "pairing", "key OK", "recording 1"
    QString verdict;  // the step's first failed diagnosis ("key-not-pressed"); empty without one
    bool isKey = false;
    QString keyName; // the key's name, or "code <n>" for a key without one
};

// A failure that came after a run's cause, counted under it.
struct FollowingFailure
{
    QString name;
    int runs = 0;
};

struct CauseCount
{
    QString name; // "step: verdict", or the step's name when no diagnosis says why
    int runs = 0;
    int units = 0;                       // distinct units
    QVector<FollowingFailure> following; // most frequent first
};

struct KeyFailureCount
{
    QString key;
    int runs = 0;
    int units = 0;
};

struct CauseTables
{
    int failedRuns = 0;
    QVector<CauseCount> causes;    // most runs first, then by name
    QVector<KeyFailureCount> keys; // likewise
};

// A failed check's name as a cause: "key OK: key-not-pressed".
QString causeName(const FailedStepRow &row);

// A run's first failed step is its cause; every later failed step of the run is listed under that cause
// and counted nowhere else. A key counts in the Pareto by key when it failed in a run whose cause is a key:
// keys that failed after a failed pairing (or any earlier check that is no key) follow from that check.
CauseTables failureCauses(const QVector<FailedStepRow> &rows);
// The tables of two sets of runs whose units are not the same ones (the units of one and of the other add
// up), as failureCauses() would make them from the rows of both.
CauseTables mergedCauses(const CauseTables &first, const CauseTables &second);

// ---- Individuals and moving-range chart ----

// The bias constant d2 of ranges of two, and D4 of their chart (the usual tables for subgroups of two).
constexpr double MovingRangeD2 = 1.128;
constexpr double MovingRangeD4 = 3.267;

struct ControlLimits
{
    bool valid = false; // at least two baseline values that are not all equal
    int baselineCount = 0;
    double center = 0;
    double sigma = 0; // mean moving range / d2
    double lower = 0; // center -+ 3 sigma
    double upper = 0;
    double movingRangeCenter = 0;
    double movingRangeUpper = 0; // D4 times the mean moving range; its lower limit is 0
};

// |x[i] - x[i-1]| for i >= 1; empty for fewer than two values.
QVector<double> movingRanges(const QVector<double> &values);
ControlLimits individualsLimits(const QVector<double> &baseline);

// The same limits from baseline values handed over one at a time in order, without keeping them: the sums
// individualsLimits() takes, in the same order.
class BaselineSums
{
public:
    void add(double value);
    ControlLimits limits() const;

private:
    int count = 0;
    double sum = 0;
    double rangeSum = 0;
    double previous = 0;
};

// The Western Electric rules, as bits. A break is marked on the point that completes its pattern, and
// that point is itself one of the points the rule counts: one point beyond 3 sigma; 2 of 3 in a row beyond
// 2 sigma on one side; 4 of 5 in a row beyond 1 sigma on one side; 8 in a row on one side of the center
// (a point on the center ends a run). A rule over n points is judged from the n-th point on.
enum WesternElectricRule : unsigned {
    BeyondThreeSigma = 1u << 0,
    TwoOfThreeBeyondTwoSigma = 1u << 1,
    FourOfFiveBeyondOneSigma = 1u << 2,
    EightOnOneSide = 1u << 3,
};
// One mask per value; all 0 for limits that are not valid.
QVector<unsigned> westernElectricBreaks(const QVector<double> &values, const ControlLimits &limits);
// "1 beyond 3 sigma, 8 on one side" for a mask.
QString ruleNames(unsigned mask);

// ---- Capability ----

// The limits a measurement's validators give: GREATER_THAN(_OR_EQUAL) a lower one, LESS_THAN(_OR_EQUAL) an
// upper one.
struct ValidatorLimits
{
    bool hasLower = false;
    double lower = 0;
    bool hasUpper = false;
    double upper = 0;
    bool any() const { return hasLower || hasUpper; }
};
// The limits of a validators array as the record writes it ([{"type": ..., "value": ...}, ...]); other
// validator types add none.
ValidatorLimits validatorLimitsOf(const QString &validatorsJson);

// The capability index a lab asks for at least.
constexpr double CapabilityTarget = 1.33;

struct Capability
{
    qint64 n = 0;
    double mean = 0;
    double sd = 0;      // the sample standard deviation (n - 1)
    bool hasCp = false; // both limits
    double cp = 0, cpLow = 0, cpHigh = 0;
    bool hasCpk = false; // a limit, two or more values and a spread
    double cpk = 0, cpkLow = 0, cpkHigh = 0;
    bool belowTarget() const { return hasCpk && cpk < CapabilityTarget; }
};

// Cp = (USL - LSL) / 6 sd and Cpk = min(USL - mean, mean - LSL) / 3 sd, one-sided (the side there is) with
// one limit. Their 95 % intervals: Cp's exact, from the chi-square distribution of the variance; Cpk's by
// Bissell's normal approximation, Cpk -+ z sqrt(1 / 9n + Cpk^2 / 2(n - 1)).
Capability capabilityOf(qint64 n, double mean, double sd, const ValidatorLimits &limits);

// The p-quantile of the chi-square distribution with `k` degrees of freedom (0 < p < 1, k > 0).
double chiSquareQuantile(double p, double k);

#endif // RESULTSANALYSIS_H
