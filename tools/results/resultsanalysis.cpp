/*
 * Turns failed steps and measured values into a lab's figures: tables of failure causes, control
 * limits with rule breaks, and capability indices with their intervals. Failed steps are grouped
 * by run and counted under the run's first failure, and two such tables can be added up
 * afterwards. Chart limits come from running sums fed one value at a time, and the rule check uses
 * those limits to express each value in sigmas. Capability takes limits read from validator JSON
 * and gets Cp's interval from a chi-square quantile, which is found by bisection on an incomplete
 * gamma function.
 */
#include "resultsanalysis.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The 0.975 quantile of the standard normal distribution: the two-sided 95 % interval.
constexpr double NormalQuantile975 = 1.959963984540054;

// The name breaks ties. Some of these lists are filled from a QHash, whose iteration order is not
// fixed, so sorting by runs alone would leave equal counts in a varying order. The member pointer
// says which field holds the name.
template <typename Count> void sortByRunsThenName(QVector<Count> &counts, QString Count::*name)
{
    std::sort(counts.begin(), counts.end(), [name](const Count &a, const Count &b) {
        return a.runs != b.runs ? a.runs > b.runs : a.*name < b.*name;
    });
}

} // namespace

QString causeName(const FailedStepRow &row)
{
    return row.verdict.isEmpty() ? row.stepName : row.stepName + QStringLiteral(": ") + row.verdict;
}

// Needs the rows of one run next to each other and in step order. A run split by another run's
// rows would be counted as two failed runs, each with a cause of its own.
CauseTables failureCauses(const QVector<FailedStepRow> &rows)
{
    CauseTables tables;
    // Positions in the two tables, not pointers, because appending can move the elements. They
    // hold only until the tables are sorted.
    QHash<QString, int> causeAt, keyAt;
    // Sets, so that a unit counts once however often it fails: three runs of one unit with the
    // same cause give 3 runs and 1 unit.
    QHash<QString, QSet<QString>> causeUnits, keyUnits;
    QHash<QString, QHash<QString, int>> followingRuns;
    for (int i = 0; i < rows.size();) {
        // One run's failed steps, its cause first.
        int end = i + 1;
        while (end < rows.size() && rows[end].runId == rows[i].runId)
            ++end;
        const FailedStepRow &cause = rows[i];
        const QString name = causeName(cause);
        if (!causeAt.contains(name)) {
            causeAt.insert(name, tables.causes.size());
            tables.causes.append(CauseCount{name, 0, 0, {}});
        }
        ++tables.causes[causeAt.value(name)].runs;
        causeUnits[name].insert(cause.unitId);
        // A set, so that a check failing several times in one run adds a single run to its count.
        // A later failure with the cause's own name is listed here as well.
        QSet<QString> followingOfRun;
        for (int f = i + 1; f < end; ++f)
            followingOfRun.insert(causeName(rows[f]));
        for (const QString &following : followingOfRun)
            ++followingRuns[name][following];
        if (cause.isKey) {
            // Starts at the cause itself, unlike the loop above. Failed keys A, B, A add one run
            // to A and one to B, not two to A.
            QSet<QString> keysOfRun;
            for (int k = i; k < end; ++k) {
                if (rows[k].isKey)
                    keysOfRun.insert(rows[k].keyName);
            }
            for (const QString &key : keysOfRun) {
                if (!keyAt.contains(key)) {
                    keyAt.insert(key, tables.keys.size());
                    tables.keys.append(KeyFailureCount{key, 0, 0});
                }
                ++tables.keys[keyAt.value(key)].runs;
                keyUnits[key].insert(cause.unitId);
            }
        }
        ++tables.failedRuns;
        i = end;
    }
    for (CauseCount &count : tables.causes) {
        count.units = causeUnits.value(count.name).size();
        // value() returns a copy, which the const reference keeps alive for the loop. A cause that
        // nothing followed gives an empty hash.
        const QHash<QString, int> &following = followingRuns.value(count.name);
        for (auto it = following.cbegin(); it != following.cend(); ++it)
            count.following.append(FollowingFailure{it.key(), it.value()});
        sortByRunsThenName(count.following, &FollowingFailure::name);
    }
    for (KeyFailureCount &count : tables.keys)
        count.units = keyUnits.value(count.key).size();
    // Sorting has to come last, since it makes the positions in causeAt and keyAt stale.
    sortByRunsThenName(tables.causes, &CauseCount::name);
    sortByRunsThenName(tables.keys, &KeyFailureCount::key);
    return tables;
}

CauseTables mergedCauses(const CauseTables &first, const CauseTables &second)
{
    CauseTables merged = first;
    merged.failedRuns += second.failedRuns;
    for (const CauseCount &cause : second.causes) {
        auto same = std::find_if(merged.causes.begin(), merged.causes.end(),
                                 [&cause](const CauseCount &other) { return other.name == cause.name; });
        if (same == merged.causes.end()) {
            // A cause that only the second set has brings its own sorted list of followers along,
            // so nothing is left to add up.
            merged.causes.append(cause);
            continue;
        }
        // Plain sums: 3 runs on 2 units and 4 runs on 1 unit become 7 runs on 3 units.
        same->runs += cause.runs;
        same->units += cause.units;
        for (const FollowingFailure &after : cause.following) {
            auto sameAfter = std::find_if(same->following.begin(), same->following.end(),
                                          [&after](const FollowingFailure &other) { return other.name == after.name; });
            if (sameAfter == same->following.end())
                same->following.append(after);
            else
                sameAfter->runs += after.runs;
        }
        sortByRunsThenName(same->following, &FollowingFailure::name);
    }
    for (const KeyFailureCount &key : second.keys) {
        auto same = std::find_if(merged.keys.begin(), merged.keys.end(),
                                 [&key](const KeyFailureCount &other) { return other.key == key.key; });
        if (same == merged.keys.end()) {
            merged.keys.append(key);
        } else {
            same->runs += key.runs;
            same->units += key.units;
        }
    }
    // Adding can change the order, so both tables are sorted again: causes with 5 and 4 runs
    // become 5 and 7 when the second gains 3.
    sortByRunsThenName(merged.causes, &CauseCount::name);
    sortByRunsThenName(merged.keys, &KeyFailureCount::key);
    return merged;
}

QVector<double> movingRanges(const QVector<double> &values)
{
    QVector<double> ranges;
    for (int i = 1; i < values.size(); ++i)
        ranges.append(std::abs(values[i] - values[i - 1]));
    return ranges;
}

ControlLimits individualsLimits(const QVector<double> &baseline)
{
    BaselineSums sums;
    for (const double value : baseline)
        sums.add(value);
    return sums.limits();
}

void BaselineSums::add(double value)
{
    // The first value has no predecessor, so n values give n - 1 ranges. The range has to be taken
    // before `previous` is overwritten below.
    if (count > 0)
        rangeSum += std::abs(value - previous);
    sum += value;
    previous = value;
    ++count;
}

ControlLimits BaselineSums::limits() const
{
    ControlLimits limits;
    limits.baselineCount = count;
    // One value gives no range and would divide by zero below. The result then carries the count
    // alone and stays not valid.
    if (count < 2)
        return limits;
    // For 10, 12, 11 the center is 11 and the ranges 2 and 1 have the mean 1.5. Sigma is 1.5 /
    // 1.128 = 1.33, so the limits are about 7.01 and 14.99, and the range limit is 3.267 * 1.5 =
    // 4.90.
    limits.center = sum / count;
    limits.movingRangeCenter = rangeSum / (count - 1);
    limits.movingRangeUpper = MovingRangeD4 * limits.movingRangeCenter;
    limits.sigma = limits.movingRangeCenter / MovingRangeD2;
    limits.lower = limits.center - 3 * limits.sigma;
    limits.upper = limits.center + 3 * limits.sigma;
    // Equal values give a sigma of 0, which westernElectricBreaks() would divide by. The
    // comparison also turns down NaN, and isfinite() an infinite sigma.
    limits.valid = limits.sigma > 0 && std::isfinite(limits.sigma);
    return limits;
}

QVector<unsigned> westernElectricBreaks(const QVector<double> &values, const ControlLimits &limits)
{
    QVector<unsigned> breaks(values.size(), 0u);
    if (!limits.valid)
        return breaks;
    // Each point's distance from the center in sigmas, signed.
    QVector<double> z(values.size());
    for (int i = 0; i < values.size(); ++i)
        z[i] = (values[i] - limits.center) / limits.sigma;
    // Whether at least `needed` of the `window` points ending at i lie beyond `sigmas` on the side of point
    // i, point i among them.
    const auto beyond = [&z](int i, int window, int needed, double sigmas) {
        if (i + 1 < window)
            return false;
        // A point on the center is given the lower side but has a distance of 0, so the strict
        // comparison below ends it for every rule, including the one with 0 sigmas.
        const double side = z[i] > 0 ? 1.0 : -1.0;
        if (side * z[i] <= sigmas)
            return false;
        // For distances 2.3, 0.4, 2.1 the third point completes 2 of 3 beyond 2 sigma. For 2.3,
        // 2.1, 0.4 at the start of the series none is marked: the second has no full window yet,
        // and the third is not beyond 2 itself.
        int count = 0;
        for (int j = i - window + 1; j <= i; ++j)
            count += side * z[j] > sigmas ? 1 : 0;
        return count >= needed;
    };
    for (int i = 0; i < values.size(); ++i) {
        unsigned mask = 0;
        if (std::abs(z[i]) > 3)
            mask |= BeyondThreeSigma;
        if (beyond(i, 3, 2, 2))
            mask |= TwoOfThreeBeyondTwoSigma;
        if (beyond(i, 5, 4, 1))
            mask |= FourOfFiveBeyondOneSigma;
        if (beyond(i, 8, 8, 0))
            mask |= EightOnOneSide;
        breaks[i] = mask;
    }
    return breaks;
}

QString ruleNames(unsigned mask)
{
    QStringList names;
    if (mask & BeyondThreeSigma)
        names << QStringLiteral("1 beyond 3 sigma");
    if (mask & TwoOfThreeBeyondTwoSigma)
        names << QStringLiteral("2 of 3 beyond 2 sigma");
    if (mask & FourOfFiveBeyondOneSigma)
        names << QStringLiteral("4 of 5 beyond 1 sigma");
    if (mask & EightOnOneSide)
        names << QStringLiteral("8 on one side");
    return names.join(QStringLiteral(", "));
}

ValidatorLimits validatorLimitsOf(const QString &validatorsJson)
{
    ValidatorLimits limits;
    // Text that does not parse gives an empty array, and so no limits.
    const QJsonArray validators = QJsonDocument::fromJson(validatorsJson.toUtf8()).array();
    for (const QJsonValue &entry : validators) {
        const QJsonObject validator = entry.toObject();
        const QString type = validator.value(QStringLiteral("type")).toString();
        const QJsonValue value = validator.value(QStringLiteral("value"));
        // An entry whose value is no JSON number is passed over; a number written as a string is
        // one of these.
        if (!value.isDouble())
            continue;
        if (type == QLatin1String("GREATER_THAN") || type == QLatin1String("GREATER_THAN_OR_EQUAL")) {
            // Of several lower limits the highest counts, since a value has to pass them all: 2
            // and 3 give 3. For upper limits it is the lowest. Strict and inclusive comparisons
            // are treated alike.
            limits.lower = limits.hasLower ? std::max(limits.lower, value.toDouble()) : value.toDouble();
            limits.hasLower = true;
        } else if (type == QLatin1String("LESS_THAN") || type == QLatin1String("LESS_THAN_OR_EQUAL")) {
            limits.upper = limits.hasUpper ? std::min(limits.upper, value.toDouble()) : value.toDouble();
            limits.hasUpper = true;
        }
    }
    return limits;
}

namespace {

// The regularised lower incomplete gamma function P(a, x): its series below a + 1, its continued fraction
// (Lentz) above, as in the usual numerical texts.
double lowerGammaRegularised(double a, double x)
{
    if (x <= 0)
        return 0;
    // The factor x^a e^-x / gamma(a) is kept as a logarithm, because its parts overflow a double
    // for large a even where the whole does not.
    const double logPrefix = a * std::log(x) - x - std::lgamma(a);
    constexpr int Iterations = 100000;
    constexpr double Epsilon = 1e-15;
    // Here the ratio of successive terms, x / (a + n), is below 1 from the first step, so the
    // series converges. For a = 1 and x = 1 the terms 1, 1/2, 1/6, ... add up to 1.718, and times
    // e^-1 that is 0.632.
    if (x < a + 1) {
        double term = 1 / a, sum = term;
        for (int n = 1; n < Iterations; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::abs(term) < std::abs(sum) * Epsilon)
                break;
        }
        return std::min(1.0, sum * std::exp(logPrefix));
    }
    // Stands in for a denominator that comes out as zero, so that the divisions below stay finite.
    constexpr double Tiny = 1e-300;
    double b = x + 1 - a, c = 1 / Tiny, d = 1 / b, h = d;
    for (int n = 1; n < Iterations; ++n) {
        const double an = -n * (n - a);
        b += 2;
        d = an * d + b;
        d = std::abs(d) < Tiny ? Tiny : d;
        c = b + an / c;
        c = std::abs(c) < Tiny ? Tiny : c;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::abs(step - 1) < Epsilon)
            break;
    }
    // The fraction gives the upper tail, so the result is its complement. The bound keeps rounding
    // from making it slightly negative.
    return std::max(0.0, 1 - std::exp(logPrefix) * h);
}

} // namespace

double chiSquareQuantile(double p, double k)
{
    // Written as a negated condition so that a NaN argument ends here too.
    if (!(p > 0 && p < 1 && k > 0))
        return std::numeric_limits<double>::quiet_NaN();
    // The distribution function at x is P(k/2, x/2). The upper end doubles until it reaches p: for
    // p = 0.95 and k = 2 it goes 2, 4, 8 with 0.632, 0.865 and 0.982, and the bisection then
    // narrows 0 to 8 down to 5.99.
    double low = 0, high = std::max(1.0, k);
    while (lowerGammaRegularised(k / 2, high / 2) < p)
        high *= 2;
    // Bisection to the last bit a double holds: the function is monotonic, and 200 halvings always do.
    for (int i = 0; i < 200 && high - low > high * 1e-15; ++i) {
        // The conditional picks the end that moves, so the quantile stays between low and high.
        const double middle = (low + high) / 2;
        (lowerGammaRegularised(k / 2, middle / 2) < p ? low : high) = middle;
    }
    return (low + high) / 2;
}

Capability capabilityOf(qint64 n, double mean, double sd, const ValidatorLimits &limits)
{
    Capability capability;
    capability.n = n;
    capability.mean = mean;
    capability.sd = sd;
    // Without a spread or a limit no index can be formed: n, mean and sd are returned with both
    // flags false. The negated comparison also catches a NaN sd.
    if (n < 2 || !(sd > 0) || !std::isfinite(sd) || !limits.any())
        return capability;
    const double degrees = double(n - 1);
    if (limits.hasLower && limits.hasUpper) {
        capability.hasCp = true;
        // For limits 4 and 16, sd 1.5 and n = 10, Cp is 12 / 9 = 1.33. The chi-square quantiles
        // for 9 degrees are 2.70 and 19.02, which gives an interval from about 0.73 to 1.94.
        capability.cp = (limits.upper - limits.lower) / (6 * sd);
        capability.cpLow = capability.cp * std::sqrt(chiSquareQuantile(0.025, degrees) / degrees);
        capability.cpHigh = capability.cp * std::sqrt(chiSquareQuantile(0.975, degrees) / degrees);
    }
    // Infinity lets a missing side lose the comparison; the check above ensures that at least one
    // side is there. A mean outside its limit makes the distance, and with it Cpk, negative.
    double nearest = std::numeric_limits<double>::infinity();
    if (limits.hasUpper)
        nearest = std::min(nearest, limits.upper - mean);
    if (limits.hasLower)
        nearest = std::min(nearest, mean - limits.lower);
    capability.hasCpk = true;
    // With mean 11 in the example above the distances are 5 and 7, so Cpk is 5 / 4.5 = 1.11.
    capability.cpk = nearest / (3 * sd);
    const double halfWidth =
        NormalQuantile975 * std::sqrt(1 / (9.0 * double(n)) + capability.cpk * capability.cpk / (2 * degrees));
    capability.cpkLow = capability.cpk - halfWidth;
    capability.cpkHigh = capability.cpk + halfWidth;
    return capability;
}
