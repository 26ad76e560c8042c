// The lab's figures from the store's rows, as plain functions: failure causes with the failures that follow
// them, individuals control limits and the Western Electric rules, process capability with its intervals.
// Tables of cases for the rules and the edges; constructed data against NumPy and SciPy for the figures.
#include "resultsanalysis.h"
#include "support/resultsoracle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

// Builds one failed step of a run. `index` is the step's place in its run, which decides between
// cause and consequence: the expected tables take the failure with the lowest index as the run's
// cause and the rest as following it.
FailedStepRow failed(qlonglong run, const QString &unit, int index, const QString &step, const QString &verdict)
{
    FailedStepRow row;
    row.runId = run;
    row.unitId = unit;
    row.stepIndex = index;
    row.stepName = step;
    row.verdict = verdict;
    // Key steps are told by their name's prefix, four characters with the space, so "key OK" gives
    // the key name "OK". Other steps, such as "pairing" or "recording 1", leave the key fields at
    // their defaults.
    if (step.startsWith(QLatin1String("key "))) {
        row.isKey = true;
        row.keyName = step.mid(4);
    }
    return row;
}

// The tables as lines: "cause|runs|units|following (runs), ..." and "key|runs|units".
QStringList causeLines(const CauseTables &tables)
{
    QStringList lines;
    for (const CauseCount &cause : tables.causes) {
        QStringList following;
        for (const FollowingFailure &after : cause.following)
            following << QStringLiteral("%1 (%2)").arg(after.name).arg(after.runs);
        // A cause with nothing after it still gets its last bar, as in "key OK:
        // key-not-pressed|2|1|". Lines keep the order of the tables, so comparing them checks the
        // sorting as well as the counts.
        lines
            << QStringLiteral("%1|%2|%3|%4").arg(cause.name).arg(cause.runs).arg(cause.units).arg(following.join(", "));
    }
    for (const KeyFailureCount &key : tables.keys)
        lines << QStringLiteral("key %1|%2|%3").arg(key.key).arg(key.runs).arg(key.units);
    return lines;
}

// Limits with center 0 and sigma 1, so the case tables can state values directly in sigmas. The
// moving range limit is not set here; the rule cases give only values to judge.
ControlLimits unitLimits()
{
    ControlLimits limits;
    limits.valid = true;
    limits.center = 0;
    limits.sigma = 1;
    limits.lower = -3;
    limits.upper = 3;
    return limits;
}

// Keeps the order of the values, which matters for the series rules. Values must be finite, as
// JSON has no number for NaN or infinity.
QJsonArray jsonArray(const QVector<double> &values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

// Normal values of a fixed seed; the oracle gets the very values the code does.
QVector<double> normalValues(int count, double mean, double sd, unsigned seed)
{
    // The standard fixes the generator's sequence for a seed but not how the distribution uses it,
    // so another standard library may give other values. Comparisons with the oracle still hold,
    // because it is sent these values and not the seed.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(mean, sd);
    QVector<double> values;
    for (int i = 0; i < count; ++i)
        values << normal(random);
    return values;
}

// The tolerance is relative to `b` above 1 and absolute below it: against 1000 the default allows
// 1e-6, against 0.001 it allows 1e-9. Pass the reference as `b`. A NaN on either side compares as
// not near.
bool near(double a, double b, double tolerance = 1e-9)
{
    return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

} // namespace

// Lets Qt's meta-type system carry the rows, which the QVector<FailedStepRow> column of the test
// table needs. It has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FailedStepRow)

class TestResultsAnalysis : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot once for each row that its `_data` partner adds, so the names must keep
    // matching. The last test has no partner and runs once.
    void failureCauses_data();
    void failureCauses();
    void ruleBreaks_data();
    void ruleBreaks();
    void limitsAndCapabilityEdges_data();
    void limitsAndCapabilityEdges();
    void specLimits_data();
    void specLimits();
    void againstNumpyAndScipy();
};

void TestResultsAnalysis::failureCauses_data()
{
    QTest::addColumn<QVector<FailedStepRow>>("rows");
    QTest::addColumn<QStringList>("expected");
    const QString pairingFailed = QStringLiteral("pairing-failed");
    const QString notPressed = QStringLiteral("key-not-pressed");
    // Run 1 fails first at pairing, so its two key failures are listed under that cause and left
    // out of the key table. Only run 2, where the key itself is the cause, counts there, hence
    // "key OK|1|1". Causes with equal counts come in order of name.
    QTest::newRow("keys after a failed pairing follow from it")
        << QVector<FailedStepRow>{failed(1, "U1", 0, "pairing", pairingFailed),
                                  failed(1, "U1", 1, "key POWER", notPressed), failed(1, "U1", 2, "key OK", notPressed),
                                  failed(2, "U2", 2, "key OK", notPressed)}
        << QStringList{"key OK: key-not-pressed|1|1|",
                       "pairing: pairing-failed|1|1|key OK: key-not-pressed (1), key POWER: "
                       "key-not-pressed (1)",
                       "key OK|1|1"};
    // Here the first failure is a key, so the later key counts in the key table too. The following
    // failures are sorted by name when their counts are equal.
    QTest::newRow("every key of a run whose cause is a key")
        << QVector<FailedStepRow>{failed(5, "U5", 1, "key POWER", notPressed), failed(5, "U5", 2, "key OK", notPressed),
                                  failed(5, "U5", 3, "recording 1", "reference_snr")}
        << QStringList{"key POWER: key-not-pressed|1|1|key OK: key-not-pressed (1), recording 1: reference_snr (1)",
                       "key OK|1|1", "key POWER|1|1"};
    // Runs 7 and 9 are the same unit, which gives 2 runs but 1 unit. The step without a verdict is
    // named by its step alone, with no colon.
    QTest::newRow("one unit failing twice: two runs, one unit")
        << QVector<FailedStepRow>{failed(7, "U7", 2, "key OK", notPressed), failed(9, "U7", 2, "key OK", notPressed),
                                  failed(11, "U8", 3, "recording 1", QString())}
        << QStringList{"key OK: key-not-pressed|2|1|", "recording 1|1|1|", "key OK|2|1"};
    QTest::newRow("no failed run") << QVector<FailedStepRow>{} << QStringList{};
}

void TestResultsAnalysis::failureCauses()
{
    QFETCH(QVector<FailedStepRow>, rows);
    QFETCH(QStringList, expected);
    // The leading `::` is needed: inside the class the plain name means this test slot, which
    // hides the function under test.
    const CauseTables tables = ::failureCauses(rows);
    QCOMPARE(causeLines(tables), expected);
    QSet<qlonglong> runs;
    for (const FailedStepRow &row : rows)
        runs.insert(row.runId);
    // Runs are counted once however many steps failed in them: the first case has four rows but
    // two failed runs.
    QCOMPARE(tables.failedRuns, runs.size());
    // The same tables merged from each unit's alone, as the store's summary and the retested units' rows
    // are.
    QMap<QString, QVector<FailedStepRow>> byUnit;
    // Splitting by unit keeps all runs of a unit in one part, so no unit is counted in two of the
    // merged tables. In the third case U7 brings 2 runs and 1 unit, and U8 adds its own cause.
    for (const FailedStepRow &row : rows)
        byUnit[row.unitId] << row;
    CauseTables merged;
    // Merging starts from empty tables, so this also checks that they add nothing. With no rows
    // the loop never runs and the empty tables themselves must match.
    for (const QVector<FailedStepRow> &unitRows : byUnit)
        merged = mergedCauses(merged, ::failureCauses(unitRows));
    QCOMPARE(causeLines(merged), expected);
    QCOMPARE(merged.failedRuns, tables.failedRuns);
}

void TestResultsAnalysis::ruleBreaks_data()
{
    // Center 0, sigma 1: a value is its distance from the center in sigmas.
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QVector<unsigned>>("expected");
    // The comparison is strict: 3.2 and -3.5 are marked, 3.0 is not.
    QTest::newRow("one beyond 3 sigma, either side, not at 3")
        << QVector<double>{0.1, 3.2, -0.1, -3.5, 3.0} << QVector<unsigned>{0, BeyondThreeSigma, 0, BeyondThreeSigma, 0};
    // At 2.1 the last three values are 2.5, -0.2 and 2.1, two of them above 2, so the mark goes
    // there. One point later only 2.1 is left in the window.
    QTest::newRow("2 of 3 beyond 2 sigma, marked where it completes")
        << QVector<double>{2.5, -0.2, 2.1, 0.3} << QVector<unsigned>{0, 0, TwoOfThreeBeyondTwoSigma, 0};
    QTest::newRow("2 of 3 on opposite sides is no break")
        << QVector<double>{2.5, 0, -2.5, 0} << QVector<unsigned>{0, 0, 0, 0};
    // The third point does have two of three beyond 2 sigma in its window, yet stays unmarked: the
    // point that gets the mark must itself lie beyond the line.
    QTest::newRow("two at the start: the rule needs 3 points")
        << QVector<double>{2.5, 2.5, 0} << QVector<unsigned>{0, 0, 0};
    // Four of the five values lie below -1 and 0.5 is the one allowed exception. The mark falls on
    // -1.9, the first point with five values to look at.
    QTest::newRow("4 of 5 beyond 1 sigma below")
        << QVector<double>{-1.5, -1.2, 0.5, -1.1, -1.9} << QVector<unsigned>{0, 0, 0, 0, FourOfFiveBeyondOneSigma};
    // The window slides instead of starting afresh after a break: the eighth value completes the
    // first run, and the ninth completes another with the seven before it.
    QTest::newRow("8 on one side, and again the next")
        << QVector<double>{0.2, 0.3, 0.1, 0.4, 0.2, 0.5, 0.1, 0.3, 0.2}
        << QVector<unsigned>{0, 0, 0, 0, 0, 0, 0, EightOnOneSide, EightOnOneSide};
    // 0.0 belongs to neither side, so the runs here are three and five long.
    QTest::newRow("a value on the center ends a run of 8")
        << QVector<double>{0.2, 0.3, 0.1, 0.0, 0.4, 0.2, 0.5, 0.1, 0.3} << QVector<unsigned>{0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Marks are bits that add up as each window fills: 2 of 3 from the third value, 4 of 5 from
    // the fifth, 8 on one side at the eighth.
    QTest::newRow("a jump of 4 breaks several at once")
        << QVector<double>{-4, -4, -4, -4, -4, -4, -4, -4}
        << QVector<unsigned>{BeyondThreeSigma,
                             BeyondThreeSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma | FourOfFiveBeyondOneSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma | FourOfFiveBeyondOneSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma | FourOfFiveBeyondOneSigma,
                             BeyondThreeSigma | TwoOfThreeBeyondTwoSigma | FourOfFiveBeyondOneSigma | EightOnOneSide};
}

void TestResultsAnalysis::ruleBreaks()
{
    QFETCH(QVector<double>, values);
    QFETCH(QVector<unsigned>, expected);
    QCOMPARE(westernElectricBreaks(values, unitLimits()), expected);
    // Limits that are not valid judge nothing.
    ControlLimits none = unitLimits();
    none.valid = false;
    // The answer still has one mask for each value, all zero, so callers can index it alongside
    // the values.
    QCOMPARE(westernElectricBreaks(values, none), QVector<unsigned>(values.size(), 0u));
}

void TestResultsAnalysis::limitsAndCapabilityEdges_data()
{
    QTest::addColumn<QVector<double>>("baseline");
    QTest::addColumn<bool>("limitsValid");
    QTest::addColumn<double>("sigma");
    // The ranges are |3 - 1| = 2 and |2 - 3| = 1, their mean is 1.5, and dividing by d2 turns that
    // into an estimate of sigma.
    QTest::newRow("1, 3, 2: moving ranges 2 and 1") << QVector<double>{1, 3, 2} << true << 1.5 / MovingRangeD2;
    QTest::newRow("one value: no moving range") << QVector<double>{4} << false << 0.0;
    QTest::newRow("all equal: no spread") << QVector<double>{2, 2, 2, 2} << false << 0.0;
}

void TestResultsAnalysis::limitsAndCapabilityEdges()
{
    QFETCH(QVector<double>, baseline);
    QFETCH(bool, limitsValid);
    QFETCH(double, sigma);
    const ControlLimits limits = individualsLimits(baseline);
    QCOMPARE(limits.valid, limitsValid);
    // The count is filled in even when the limits are not valid.
    QCOMPARE(limits.baselineCount, baseline.size());
    QVERIFY(near(limits.sigma, sigma));
    if (limitsValid) {
        QVERIFY(near(limits.upper - limits.center, 3 * sigma));
        // Sigma times d2 gives back the mean moving range, 1.5 in the valid case, and D4 scales
        // that to the upper limit of the ranges.
        QVERIFY(near(limits.movingRangeUpper, MovingRangeD4 * sigma * MovingRangeD2));
    }

    // Capability needs two values, a spread and a limit; one limit gives Cpk of its side and no Cp.
    ValidatorLimits upperOnly;
    upperOnly.hasUpper = true;
    upperOnly.upper = 10;
    // Arguments are count, mean, deviation and limits. Cpk is the distance to the limit over three
    // deviations: (10 - 4) / 3 = 2.
    const Capability upper = capabilityOf(30, 4, 1, upperOnly);
    QVERIFY(!upper.hasCp);
    QVERIFY(upper.hasCpk);
    QVERIFY(near(upper.cpk, 2.0));
    QVERIFY(!upper.belowTarget());
    QVERIFY(capabilityOf(30, 7.03, 1, upperOnly).belowTarget()); // 0.99
    // The next three calls each take away one need in turn: a second value, a spread, a limit.
    QVERIFY(!capabilityOf(1, 4, 1, upperOnly).hasCpk);
    QVERIFY(!capabilityOf(30, 4, 0, upperOnly).hasCpk);
    QVERIFY(!capabilityOf(30, 4, 1, ValidatorLimits()).hasCpk);
    // A mean outside its limit: a negative Cpk, flagged.
    ValidatorLimits lowerOnly;
    lowerOnly.hasLower = true;
    lowerOnly.lower = 20;
    // (17 - 20) / 3 = -1: the sign is kept and not cut off at zero.
    const Capability outside = capabilityOf(10, 17, 1, lowerOnly);
    QVERIFY(near(outside.cpk, -1.0));
    QVERIFY(outside.belowTarget());
}

void TestResultsAnalysis::specLimits_data()
{
    QTest::addColumn<QString>("validators");
    QTest::addColumn<QString>("expected");
    QTest::newRow("at least") << R"([{"type":"GREATER_THAN_OR_EQUAL","value":20}])"
                              << "lower 20";
    QTest::newRow("at most") << R"([{"type":"LESS_THAN_OR_EQUAL","value":2}])"
                             << "upper 2";
    // Strict comparisons give the bounds as written, not moved inwards.
    QTest::newRow("a range, strict") << R"([{"type":"GREATER_THAN","value":-1},{"type":"LESS_THAN","value":5}])"
                                     << "lower -1 upper 5";
    // A LESS_THAN whose value is text sets no upper limit, instead of one at zero.
    QTest::newRow("equal and text give none") << R"([{"type":"EQUAL","value":0},{"type":"LESS_THAN","value":"x"}])"
                                              << "";
    QTest::newRow("not JSON") << "[{"
                              << "";
}

void TestResultsAnalysis::specLimits()
{
    QFETCH(QString, validators);
    QFETCH(QString, expected);
    const ValidatorLimits limits = validatorLimitsOf(validators);
    QStringList found;
    // Lower goes before upper whatever the order of the validators, so the expected text has one
    // form.
    if (limits.hasLower)
        found << QStringLiteral("lower %1").arg(limits.lower);
    if (limits.hasUpper)
        found << QStringLiteral("upper %1").arg(limits.upper);
    QCOMPARE(found.join(' '), expected);
}

// Constructed data against NumPy and SciPy: chi-square quantiles, Cp and Cpk with their intervals on both
// sides and one, and the rule breaks of a series with planted shifts after its baseline.
void TestResultsAnalysis::againstNumpyAndScipy()
{
    // Without the oracle the test is skipped with the reason, not failed. QSKIP leaves the
    // function, so nothing below runs.
    if (!ResultsOracle::unavailableReason().isEmpty())
        QSKIP(qPrintable(ResultsOracle::unavailableReason()));
    // Pairs of probability and degrees of freedom. 29, 199 and 999 are one less than the sizes of
    // the samples below; the others reach down to a fraction and up to nearly a million.
    const QVector<QPair<double, double>> quantiles = {{0.025, 1},  {0.975, 1},   {0.025, 2},     {0.975, 5},
                                                      {0.025, 29}, {0.975, 29},  {0.025, 199},   {0.975, 999},
                                                      {0.5, 0.5},  {0.025, 1e5}, {0.975, 999999}};
    struct CapabilityCase
    {
        QVector<double> values;
        // When a flag is false, the matching bound is only a filler and must not be read as a
        // limit of 0.
        bool hasLower, hasUpper;
        double lower, upper;
    };
    const QVector<CapabilityCase> capabilityCases = {
        {normalValues(30, 25, 1.5, 1), true, true, 20, 32},  // two limits, off center
        {normalValues(200, 27, 3, 2), true, false, 20, 0},   // the reference SNR's lower limit alone
        {normalValues(12, 0.25, 0.1, 3), false, true, 0, 2}, // a hold time's upper limit alone
        {normalValues(1000, -9, 3, 4), true, false, -30, 0}, // peak level, many values
    };
    // A baseline of 25, then planted shifts: a spike, a pair high, a run of four low, eight slightly high.
    const QVector<double> baseline = normalValues(25, 27, 1, 5);
    // A copy, so appending to the series leaves the baseline at its 25 values.
    QVector<double> series = baseline;
    // With center about 27 and sigma about 1, 33 is a spike far beyond 3 sigma, while 30.0, 27.0
    // and 30.5 put two of three above 2 sigma.
    series << normalValues(5, 27, 1, 6) << 33.0 << normalValues(3, 27, 1, 7) << 30.0 << 27.0 << 30.5;
    // 25.0, 25.2, 24.9 and 25.1 lie about two sigmas low, with 27.5 as the one exception among
    // five.
    series << 25.0 << 25.2 << 27.5 << 24.9 << 25.1 << normalValues(3, 27, 1, 8);
    // Runs from 27.6 to 27.95, above the center but less than one nominal sigma away, which is a
    // shift for the rule of eight.
    for (int i = 0; i < 8; ++i)
        series << 27.6 + 0.05 * i;
    series << normalValues(10, 23, 1, 9); // the drift down

    QJsonObject question;
    QJsonArray quantileCases;
    for (const auto &quantile : quantiles)
        quantileCases.append(QJsonArray{quantile.first, quantile.second});
    question.insert(QStringLiteral("quantiles"), quantileCases);
    QJsonArray capabilityQuestion;
    for (const CapabilityCase &c : capabilityCases) {
        QJsonObject entry{{QStringLiteral("values"), jsonArray(c.values)}};
        // A missing limit is sent as an explicit null, so the key is still there for the oracle to
        // read.
        entry.insert(QStringLiteral("lower"), c.hasLower ? QJsonValue(c.lower) : QJsonValue());
        entry.insert(QStringLiteral("upper"), c.hasUpper ? QJsonValue(c.upper) : QJsonValue());
        capabilityQuestion.append(entry);
    }
    question.insert(QStringLiteral("capability"), capabilityQuestion);
    question.insert(QStringLiteral("rules"), QJsonArray{QJsonObject{{QStringLiteral("baseline"), jsonArray(baseline)},
                                                                    {QStringLiteral("values"), jsonArray(series)}}});
    QJsonObject answer;
    QString problem;
    // All three kinds of question go in one call. If it fails, the test ends here with the
    // oracle's problem as its message.
    QVERIFY2(ResultsOracle::ask(question, answer, problem), qPrintable(problem));

    const QJsonArray quantileAnswers = answer.value(QStringLiteral("quantiles")).toArray();
    // Checked first, so that the indexing below stays within the answers.
    QCOMPARE(quantileAnswers.size(), quantiles.size());
    for (int i = 0; i < quantiles.size(); ++i) {
        const double mine = chiSquareQuantile(quantiles[i].first, quantiles[i].second);
        QVERIFY2(near(mine, quantileAnswers[i].toDouble(), 1e-9),
                 qPrintable(QStringLiteral("p %1, k %2: %3, SciPy %4")
                                .arg(quantiles[i].first)
                                .arg(quantiles[i].second)
                                .arg(mine, 0, 'g', 17)
                                .arg(quantileAnswers[i].toDouble(), 0, 'g', 17)));
    }

    const QJsonArray capabilityAnswers = answer.value(QStringLiteral("capability")).toArray();
    QCOMPARE(capabilityAnswers.size(), capabilityCases.size());
    for (int i = 0; i < capabilityCases.size(); ++i) {
        const CapabilityCase &c = capabilityCases[i];
        // Mean and deviation the way the store's database gives them: two passes.
        double sum = 0;
        for (const double value : c.values)
            sum += value;
        // The mean must be complete before the second loop can sum the squared distances from it.
        const double mean = sum / c.values.size();
        double squares = 0;
        for (const double value : c.values)
            squares += (value - mean) * (value - mean);
        ValidatorLimits limits;
        limits.hasLower = c.hasLower;
        limits.lower = c.lower;
        limits.hasUpper = c.hasUpper;
        limits.upper = c.upper;
        // Dividing by n - 1 gives the sample deviation. The smallest case has 12 values, so the
        // divisor is not zero.
        const Capability mine = capabilityOf(c.values.size(), mean, std::sqrt(squares / (c.values.size() - 1)), limits);
        const QJsonObject theirs = capabilityAnswers[i].toObject();
        const QString label = QStringLiteral("case %1").arg(i);
        QVERIFY2(near(mine.sd, theirs.value(QStringLiteral("sd")).toDouble()), qPrintable(label));
        // The oracle must answer null for Cp when there is only one limit; a key left out would
        // read as undefined, which is not null.
        QCOMPARE(mine.hasCp, !theirs.value(QStringLiteral("cp")).isNull());
        if (mine.hasCp) {
            const QJsonArray interval = theirs.value(QStringLiteral("cp_ci")).toArray();
            QVERIFY2(near(mine.cp, theirs.value(QStringLiteral("cp")).toDouble()), qPrintable(label));
            // The ends of the intervals are held to 1e-8, ten times looser than the figures
            // themselves.
            QVERIFY2(near(mine.cpLow, interval[0].toDouble(), 1e-8), qPrintable(label));
            QVERIFY2(near(mine.cpHigh, interval[1].toDouble(), 1e-8), qPrintable(label));
        }
        // Every case has at least one limit, so Cpk is required here without a condition, unlike
        // Cp.
        QVERIFY(mine.hasCpk);
        const QJsonArray interval = theirs.value(QStringLiteral("cpk_ci")).toArray();
        QVERIFY2(near(mine.cpk, theirs.value(QStringLiteral("cpk")).toDouble()), qPrintable(label));
        QVERIFY2(near(mine.cpkLow, interval[0].toDouble(), 1e-8), qPrintable(label));
        QVERIFY2(near(mine.cpkHigh, interval[1].toDouble(), 1e-8), qPrintable(label));
    }

    const QJsonObject rules = answer.value(QStringLiteral("rules")).toArray().first().toObject();
    // The limits come from the baseline alone; taken from the whole series, the planted shifts
    // would widen them.
    const ControlLimits limits = individualsLimits(baseline);
    QVERIFY(near(limits.center, rules.value(QStringLiteral("center")).toDouble()));
    QVERIFY(near(limits.sigma, rules.value(QStringLiteral("sigma")).toDouble()));
    QVERIFY(near(limits.movingRangeUpper, rules.value(QStringLiteral("mr_upper")).toDouble()));
    const QVector<unsigned> mine = westernElectricBreaks(series, limits);
    QVector<unsigned> theirs;
    for (const QJsonValue &mask : rules.value(QStringLiteral("masks")).toArray())
        theirs << unsigned(mask.toInt());
    // Compares whole vectors, so each point must carry the same rules as the oracle's. This relies
    // on both sides using the same bit for the same rule.
    QCOMPARE(mine, theirs);
    // The planted shifts are there to be found: every rule breaks somewhere.
    unsigned all = 0;
    for (const unsigned mask : mine)
        all |= mask;
    // Guards against an empty agreement, where both sides would match by finding nothing. Equality
    // also rules out any bit besides these four.
    QCOMPARE(all, unsigned(BeyondThreeSigma | TwoOfThreeBeyondTwoSigma | FourOfFiveBeyondOneSigma | EightOnOneSide));
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestResultsAnalysis)
#include "tst_resultsanalysis.moc"
