/*
 * Builds and runs the SQL behind the yield, failure cause, retest, chart and capability figures,
 * and turns the returned rows into plain structs. Units run once are read from summary tables,
 * units run more than once from their runs, and the two parts are added, so the same unit must not
 * be in both. Measurements follow the same idea: value_counts where sums are enough, the
 * measurements table where single values are needed. ResultsSql gives a filter's text and its
 * values separately, so each statement must bind its values in the order its text places them. The
 * calls share no state but the database; a UnitYieldTables has to be filled before a cause report
 * can take its unit count.
 */
#include "resultsqueries.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double percentOf(int part, int whole)
{
    // NaN keeps "no units at all" apart from a true 0 percent. The 100.0 makes the arithmetic
    // floating point: 3 of 8 gives 37.5, where integer division would give 0.
    return whole > 0 ? 100.0 * part / whole : std::numeric_limits<double>::quiet_NaN();
}

// The values of a measurement over the filtered runs: `m` its rows, `r` their runs; bound: the name, then
// the filter's values.
QString valuesOf(const ResultsFilter &filter)
{
    // The WHERE is left open at its end, so callers can append further " AND ..." terms, an order
    // or a limit. Rows without a value are dropped here, so readers of m.value never turn a NULL
    // into 0.
    return QStringLiteral(" FROM measurements m JOIN runs r ON r.id = m.run_id WHERE m.name = ? AND m.value IS NOT "
                          "NULL AND ") +
           ResultsSql::filterClause(filter);
}

QVariantList valuesOfValues(const ResultsFilter &filter, const QString &measurement)
{
    // The measurement's name goes first because its placeholder stands before the filter's in both
    // valuesOf() and summedValuesOf(). A caller that adds a placeholder behind these appends its
    // value behind this list.
    return QVariantList{measurement} + ResultsSql::filterValues(filter);
}

// Only the runs of units run more than once (a term of a filter over runs aliased r).
const QString RetestedOnly = QStringLiteral(" AND r.unit_id IN (SELECT u.unit_id FROM retested_units u)");

// The same values' summary rows (value_counts, aliased v); bound like valuesOf().
QString summedValuesOf(const ResultsFilter &filter)
{
    return QStringLiteral(" FROM value_counts v WHERE v.name = ? AND v.n > 0 AND ") +
           ResultsSql::filterClauseOn(filter, QStringLiteral("v"));
}

// The sum of the summed values.
const QString ValueSum = QStringLiteral("SUM(v.n * v.shift + v.shifted_sum)");

} // namespace

namespace {
// The failure causes of the failed runs that pass the filter.
bool failureCauseTables(ResultsDatabase &database, const ResultsFilter &filter, CauseTables &tables, QString &error);
} // namespace

double CauseReport::unitShare(int units) const
{
    return percentOf(units, unitsWithVerdict);
}

// Counts the units with a verdict itself, then fills the tables through failureCauseTables(). The
// filter's text stands twice in the statement, once over single_runs and once over runs, hence
// `values + values`. COALESCE is needed because a SUM over no rows is NULL, and NULL plus the
// second count would be NULL too, losing the units run more than once.
bool failureCauseReport(ResultsDatabase &database, const ResultsFilter &filter, CauseReport &report, QString &error)
{
    report = CauseReport();
    const QString where = ResultsSql::filterClause(filter);
    const QVariantList values = ResultsSql::filterValues(filter);
    // The units run once from their summary, the others from their runs.
    if (!ResultsSql::run(database.connection(),
                         QStringLiteral("SELECT COALESCE((SELECT SUM(s.units) FROM single_runs s WHERE ") +
                             ResultsSql::filterClauseOn(filter, QStringLiteral("s")) +
                             QStringLiteral("), 0) + (SELECT COUNT(DISTINCT r.unit_id) FROM runs r WHERE r.result IN "
                                            "('PASS', 'FAIL') AND ") +
                             where + RetestedOnly + QStringLiteral(")"),
                         values + values, error,
                         [&report](const QSqlQuery &query) { report.unitsWithVerdict = query.value(0).toInt(); }))
        return false;
    return failureCauseTables(database, filter, report.tables, error);
}

// `yield` must have been filled for the same filter, or the shares are taken of the wrong number
// of units. One that was never filled totals 0 units, which makes each unitShare() NaN.
bool failureCauseReport(ResultsDatabase &database, const ResultsFilter &filter, const UnitYieldTables &yield,
                        CauseReport &report, QString &error)
{
    report = CauseReport();
    report.unitsWithVerdict = yield.total().units;
    return failureCauseTables(database, filter, report.tables, error);
}

namespace {

// `tables` is assigned only after both statements have succeeded, so a failure leaves the caller's
// tables as they were.
bool failureCauseTables(ResultsDatabase &database, const ResultsFilter &filter, CauseTables &tables, QString &error)
{
    const QString where = ResultsSql::filterClause(filter);
    const QVariantList values = ResultsSql::filterValues(filter);
    // The units run once from their summary, where their runs are their units; the units run more than once
    // from the failed steps of their failed runs.
    CauseTables once;
    // Each summary row becomes a small CauseTables of its own, which is folded into `once`. Groups
    // whose runs add up to 0 are left out by the HAVING.
    if (!ResultsSql::run(
            database.connection(),
            QStringLiteral("SELECT c.kind, c.cause, c.name, SUM(c.runs) FROM cause_counts c WHERE ") +
                ResultsSql::filterClauseOn(filter, QStringLiteral("c")) +
                QStringLiteral(" GROUP BY c.kind, c.cause, c.name HAVING SUM(c.runs) > 0"),
            values, error, [&once](const QSqlQuery &query) {
                const QString kind = query.value(0).toString();
                const int runs = query.value(3).toInt();
                CauseTables one;
                if (kind == QLatin1String("cause")) {
                    // The same number fills both count fields, since a unit run once adds exactly
                    // one run: a row of 4 runs also stands for 4 units.
                    one.causes.append(CauseCount{query.value(1).toString(), runs, runs, {}});
                    // Only "cause" rows add to the failed runs. The same runs may also appear in
                    // "after" and key rows, and adding those would count a run more than once.
                    one.failedRuns = runs;
                } else if (kind == QLatin1String("after")) {
                    // The zeros keep this row from raising the cause's own counts, which come from
                    // its "cause" row; it only brings in a failure that followed, with its number
                    // of runs.
                    one.causes.append(CauseCount{
                        query.value(1).toString(), 0, 0, {FollowingFailure{query.value(2).toString(), runs}}});
                } else {
                    // Any kind other than "cause" and "after" is taken as a failed key, named by
                    // the third column.
                    one.keys.append(KeyFailureCount{query.value(2).toString(), runs, runs});
                }
                once = mergedCauses(once, one);
            }))
        return false;
    QVector<FailedStepRow> rows;
    // The order hands failureCauses() each run's failed steps together and in step order.
    // RetestedOnly keeps out the units already counted from cause_counts.
    if (!ResultsSql::run(database.connection(),
                         ResultsSql::FailedSteps + QStringLiteral(" AND ") + where + RetestedOnly +
                             QStringLiteral(" ORDER BY s.run_id, s.step_index"),
                         values, error,
                         [&rows](const QSqlQuery &query) { rows.append(ResultsSql::failedStepRowOf(query)); }))
        return false;
    tables = mergedCauses(once, failureCauses(rows));
    return true;
}

} // namespace

bool yieldGroupingOf(const QString &name, YieldGrouping &grouping)
{
    // Comparing against yieldGroupingName() keeps the spellings in one place, and the match is
    // exact, case included. A grouping added to the enum has to be listed here as well, or its
    // name is refused; `grouping` is left untouched then.
    for (const YieldGrouping each : {YieldGrouping::Day, YieldGrouping::Station, YieldGrouping::Operator,
                                     YieldGrouping::Profile, YieldGrouping::Version}) {
        if (yieldGroupingName(each) == name) {
            grouping = each;
            return true;
        }
    }
    return false;
}

QString yieldGroupingName(YieldGrouping grouping)
{
    switch (grouping) {
    case YieldGrouping::Day:
        return QStringLiteral("day");
    case YieldGrouping::Station:
        return QStringLiteral("station");
    case YieldGrouping::Operator:
        return QStringLiteral("operator");
    case YieldGrouping::Profile:
        return QStringLiteral("profile");
    case YieldGrouping::Version:
        return QStringLiteral("version");
    }
    return QString();
}

double UnitYieldRow::firstPassPercent() const
{
    return percentOf(firstPassed, units);
}

double UnitYieldRow::finalPercent() const
{
    return percentOf(finalPassed, units);
}

namespace {

// The column of each grouping, of the runs and of the units run once: a fixed name, never text from the data.
QString yieldColumnOf(YieldGrouping grouping)
{
    // A column cannot be bound as a value, so this text goes straight into the statement. The
    // columns match the names of yieldGroupingName() except for Version, which is stored as
    // program_version.
    switch (grouping) {
    case YieldGrouping::Day:
        return QStringLiteral("day");
    case YieldGrouping::Station:
        return QStringLiteral("station");
    case YieldGrouping::Operator:
        return QStringLiteral("operator");
    case YieldGrouping::Profile:
        return QStringLiteral("profile");
    case YieldGrouping::Version:
        return QStringLiteral("program_version");
    }
    return QString();
}

// The yield of units by each of `groupings` in one statement, its rows ordered by the grouping's place in
// `groupings`, then by group. The units run more than once are worked out from their runs in one pass, each
// unit's runs counted, its runs with a verdict numbered from its first, with the result of its last; its first
// says its groups. That pass is named once and read for every grouping (both engines keep a common table
// expression read more than once, rather than work it out again). The units run once come from their summary,
// with their one run first and last.
bool unitYieldByGroupings(ResultsDatabase &database, const ResultsFilter &filter,
                          const QVector<YieldGrouping> &groupings, QVector<QVector<UnitYieldRow>> &tables,
                          QString &error)
{
    // Sized before the query, so a grouping without units still has its empty table and the row's
    // `kind` can serve as an index.
    tables = QVector<QVector<UnitYieldRow>>(groupings.size());
    // Runs with a verdict are numbered apart from runs without one, so a run cut short never
    // counts as a unit's first or last. Take a unit with NOT_APPLICABLE, FAIL, PASS: its FAIL gets
    // from_first 1 and last_result PASS, and it counts as 1 unit, 0 first passed, 1 final passed,
    // 3 runs, 1 retested. The text stops after started_at so that each use can add its direction
    // and the run id, which settles equal start times.
    const QString judged = QStringLiteral("PARTITION BY r.unit_id, CASE WHEN r.result IN ('PASS', 'FAIL') THEN 1 "
                                          "ELSE 0 END ORDER BY r.started_at");
    QString groupColumns;
    for (int i = 0; i < groupings.size(); ++i)
        groupColumns += QStringLiteral("COALESCE(r.%1, '') AS grp%2, ").arg(yieldColumnOf(groupings[i])).arg(i);
    QString parts;
    // The first set of values belongs to the filter inside unit_runs, which stands first in the
    // statement; the loop adds one more set for each grouping's single_runs part. Five groupings
    // thus bind six sets.
    QVariantList values = ResultsSql::filterValues(filter);
    for (int i = 0; i < groupings.size(); ++i) {
        const QString column = yieldColumnOf(groupings[i]);
        if (i > 0)
            parts += QStringLiteral(" UNION ALL ");
        // Each grouping adds two selects, marked with its index as `kind`: one over unit_runs, one
        // over single_runs. A unit run once has the same first and last result, as many runs as
        // units, and 0 retested. A unit in retested_units may have just one run that passes the
        // filter, so `retested` tests the filtered count, f.runs > 1.
        parts += QStringLiteral("SELECT %1 AS kind, f.grp%1 AS grp, COUNT(*) AS units, SUM(CASE WHEN f.result = "
                                "'PASS' THEN 1 ELSE 0 END) AS first_passed, SUM(CASE WHEN f.last_result = 'PASS' "
                                "THEN 1 ELSE 0 END) AS final_passed, SUM(f.runs) AS runs, SUM(CASE WHEN f.runs > 1 "
                                "THEN 1 ELSE 0 END) AS retested FROM unit_runs f WHERE f.result IN ('PASS', 'FAIL') "
                                "AND f.from_first = 1 GROUP BY f.grp%1 UNION ALL SELECT %1, s.%2, SUM(s.units), "
                                "SUM(CASE WHEN s.result = 'PASS' THEN s.units ELSE 0 END), SUM(CASE WHEN s.result = "
                                "'PASS' THEN s.units ELSE 0 END), SUM(s.units), 0 FROM single_runs s WHERE s.units > "
                                "0 AND ")
                     .arg(i)
                     .arg(column) +
                 ResultsSql::filterClauseOn(filter, QStringLiteral("s")) + QStringLiteral(" GROUP BY s.") + column;
        values += ResultsSql::filterValues(filter);
    }
    // The last verdict is read as the FIRST_VALUE of the reversed order, because LAST_VALUE with
    // the default window frame would stop at the current row. The outer SUMs join the two halves
    // of a group: a day with 3 units from unit_runs and 40 from single_runs comes out as one row
    // of 43.
    const QString statement =
        QStringLiteral("WITH unit_runs AS (SELECT r.result, ") + groupColumns +
        QStringLiteral("COUNT(*) OVER (PARTITION BY r.unit_id) AS runs, ROW_NUMBER() OVER (") + judged +
        QStringLiteral(", r.id) AS from_first, FIRST_VALUE(r.result) OVER (") + judged +
        QStringLiteral(" DESC, r.id DESC) AS last_result FROM runs r WHERE ") + ResultsSql::filterClause(filter) +
        RetestedOnly +
        QStringLiteral(") SELECT kind, grp, SUM(units), SUM(first_passed), SUM(final_passed), SUM(runs), "
                       "SUM(retested) FROM (") +
        parts + QStringLiteral(") t GROUP BY kind, grp ORDER BY kind, grp");
    return ResultsSql::run(database.connection(), statement, values, error, [&tables](const QSqlQuery &query) {
        const int kind = query.value(0).toInt();
        if (kind < 0 || kind >= tables.size())
            return;
        UnitYieldRow row;
        row.group = query.value(1).toString();
        row.units = query.value(2).toInt();
        row.firstPassed = query.value(3).toInt();
        row.finalPassed = query.value(4).toInt();
        row.runs = query.value(5).toInt();
        row.retested = query.value(6).toInt();
        tables[kind].append(row);
    });
}

} // namespace

// An empty list comes back both on failure and when no unit passes the filter, so the list alone
// does not tell the two apart. On success first() is valid, as the query makes one table for each
// grouping asked for.
QVector<UnitYieldRow> unitYield(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping,
                                QString &error)
{
    QVector<QVector<UnitYieldRow>> tables;
    if (!unitYieldByGroupings(database, filter, {grouping}, tables, error))
        return {};
    return tables.first();
}

QVector<YieldGrouping> unitYieldGroupings()
{
    // This order is also the index into UnitYieldTables::byGrouping: unitYieldTables() fills by it
    // and of() looks up by it, so Operator is table 2 in both.
    return {YieldGrouping::Day, YieldGrouping::Station, YieldGrouping::Operator, YieldGrouping::Profile,
            YieldGrouping::Version};
}

QVector<UnitYieldRow> UnitYieldTables::of(YieldGrouping grouping) const
{
    // value() returns an empty table for a position that does not exist, so tables that were never
    // filled read as no units instead of failing on the index.
    return byGrouping.value(unitYieldGroupings().indexOf(grouping));
}

UnitYieldRow UnitYieldTables::total() const
{
    // Counts are added and percentages worked out afterwards, because averaging the days'
    // percentages would ignore their sizes: 1 of 2 and 8 of 8 make 90 percent, not 75.
    UnitYieldRow total;
    for (const UnitYieldRow &row : of(YieldGrouping::Day)) {
        total.units += row.units;
        total.firstPassed += row.firstPassed;
        total.finalPassed += row.finalPassed;
        total.runs += row.runs;
        total.retested += row.retested;
    }
    return total;
}

bool unitYieldTables(ResultsDatabase &database, const ResultsFilter &filter, UnitYieldTables &tables, QString &error)
{
    tables = UnitYieldTables();
    return unitYieldByGroupings(database, filter, unitYieldGroupings(), tables.byGrouping, error);
}

// The inner select picks the `limit` units by their latest run, and the outer one fetches all
// their runs that pass the filter. The HAVING counts filtered runs, so a unit with only one run
// inside the filter is left out even though it was retested at another time. The filter is bound
// twice and the limit last.
QVector<RetestedUnit> retestedUnits(ResultsDatabase &database, const ResultsFilter &filter, int limit, QString &error)
{
    const QString where = ResultsSql::filterClause(filter) + RetestedOnly;
    QVector<RetestedUnit> units;
    const QString statement =
        QStringLiteral("SELECT r.unit_id, r.result, r.started_at FROM runs r WHERE ") + where +
        QStringLiteral(" AND r.unit_id IN (SELECT r.unit_id FROM runs r WHERE ") + where +
        QStringLiteral(" GROUP BY r.unit_id HAVING COUNT(*) > 1 ORDER BY MAX(r.started_at) DESC, r.unit_id LIMIT ?) "
                       "ORDER BY r.unit_id, r.started_at, r.id");
    if (!ResultsSql::run(database.connection(), statement,
                         ResultsSql::filterValues(filter) + ResultsSql::filterValues(filter) << limit, error,
                         [&units](const QSqlQuery &query) {
                             const QString unit = query.value(0).toString();
                             // Rows arrive sorted by unit, so a change of id is enough to start a
                             // new entry; without that order a unit would be split into several.
                             if (units.isEmpty() || units.last().unitId != unit)
                                 units.append(RetestedUnit{unit, {}, QString()});
                             const QString result = query.value(1).toString();
                             units.last().verdicts << (result.isEmpty() ? QStringLiteral("incomplete") : result);
                             // Overwritten by each row, so it ends as the start of the unit's
                             // latest run, the rows of a unit being in order of time.
                             units.last().lastStarted = query.value(2).toString();
                         }))
        return {};
    // The statement had to return the rows by unit, which lost the order by recency; it is
    // restored here, with the unit id deciding between equal times.
    std::sort(units.begin(), units.end(), [](const RetestedUnit &a, const RetestedUnit &b) {
        return a.lastStarted != b.lastStarted ? a.lastStarted > b.lastStarted : a.unitId < b.unitId;
    });
    return units;
}

QStringList trackedMeasurements()
{
    return {QStringLiteral("reference_snr"), QStringLiteral("peak_level"), QStringLiteral("reference_coverage"),
            QStringLiteral("blocks_lost"),   QStringLiteral("hold_time"),  QStringLiteral("pair_response_time")};
}

QVector<DailyValues> dailyValues(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                                 QString &error)
{
    QVector<DailyValues> days;
    // The mean divides the day's whole sum by its whole count, so a summary row weighs as much as
    // it has values. With n 2, shift 10, shifted_sum 1 and n 1, shift 20, shifted_sum 0, it is (21
    // + 20) / 3, about 13.67.
    ResultsSql::run(
        database.connection(),
        QStringLiteral("SELECT v.day, SUM(v.n), ") + ValueSum + QStringLiteral(" / SUM(v.n), MIN(v.low), MAX(v.high)") +
            summedValuesOf(filter) + QStringLiteral(" GROUP BY v.day ORDER BY v.day"),
        valuesOfValues(filter, measurement), error, [&days](const QSqlQuery &query) {
            days.append(DailyValues{query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toDouble(),
                                    query.value(3).toDouble(), query.value(4).toDouble()});
        });
    return days;
}

// Runs three statements: the number of values, the baseline's values for the limits, and the
// latest `shown` values. A failure in a later one leaves `chart` partly filled, so it is to be
// used only when true is returned.
bool controlChart(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                  const Baseline &baseline, int shown, ControlChart &chart, QString &error)
{
    chart = ControlChart();
    const QSqlDatabase &db = database.connection();
    if (!ResultsSql::run(db, QStringLiteral("SELECT SUM(v.n)") + summedValuesOf(filter),
                         valuesOfValues(filter, measurement), error,
                         [&chart](const QSqlQuery &query) { chart.total = query.value(0).toLongLong(); }))
        return false;
    // The order the units were tested in; a run's values in the order of its steps.
    const QString order = QStringLiteral(" ORDER BY r.started_at%1, r.id%1, m.step_index%1, m.position%1");
    // The baseline's values are summed as they come: a baseline up to a day may be most of the values.
    BaselineSums baselineSums;
    QVariantList values = valuesOfValues(filter, measurement);
    QString statement = QStringLiteral("SELECT m.value") + valuesOf(filter);
    // A valid `until` takes precedence over `units`. Each branch adds its placeholder and its
    // value together, which keeps text and values in step. The day is compared as ISO text, where
    // alphabetical order is also date order.
    if (baseline.until.isValid()) {
        statement += QStringLiteral(" AND r.day <= ?") + order.arg(QString());
        values << baseline.until.toString(Qt::ISODate);
    } else {
        // The limit counts values, not units, so a unit measured several times takes several
        // places of the baseline. The order decides which values those are.
        statement += order.arg(QString()) + QStringLiteral(" LIMIT ?");
        values << baseline.units;
    }
    if (!ResultsSql::run(db, statement, values, error,
                         [&baselineSums](const QSqlQuery &query) { baselineSums.add(query.value(0).toDouble()); }))
        return false;
    chart.limits = baselineSums.limits();
    // Reading backwards lets the LIMIT keep the newest values. All four sort keys are reversed
    // together, so the std::reverse() below restores exactly the order of testing.
    if (!ResultsSql::run(db,
                         QStringLiteral("SELECT r.unit_id, r.day, m.value") + valuesOf(filter) +
                             order.arg(QStringLiteral(" DESC")) + QStringLiteral(" LIMIT ?"),
                         valuesOfValues(filter, measurement) << shown, error, [&chart](const QSqlQuery &query) {
                             chart.values.append(MeasuredValue{query.value(0).toString(), query.value(1).toString(),
                                                               query.value(2).toDouble()});
                         }))
        return false;
    std::reverse(chart.values.begin(), chart.values.end());
    // With 1200 values in total and 300 shown, the first one shown has place 900. The total comes
    // from value_counts and the list from measurements, so the place is right only while the two
    // agree.
    chart.firstShown = int(chart.total - chart.values.size());
    QVector<double> series;
    for (const MeasuredValue &value : chart.values)
        series << value.value;
    // The rules see only the shown values, so a pattern that began before the first of them is not
    // carried into the chart. The limits still come from the baseline, which may lie wholly
    // outside the shown values.
    chart.breaks = westernElectricBreaks(series, chart.limits);
    return true;
}

bool measurementLimits(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                       ValidatorLimits &limits, QString &error)
{
    limits = ValidatorLimits();
    // The inner select takes the latest 1000 values by run id that carry validators, and the outer
    // one keeps the text found most often: 600 against 400 gives the first. Equal counts are
    // settled by the text's order, so the answer is repeatable. Without a row, `limits` keeps its
    // defaults.
    return ResultsSql::run(
        database.connection(),
        QStringLiteral("SELECT t.validators, COUNT(*) AS n FROM (SELECT m.validators") + valuesOf(filter) +
            QStringLiteral(" AND m.validators IS NOT NULL ORDER BY m.run_id DESC LIMIT 1000) t GROUP BY "
                           "t.validators ORDER BY n DESC, t.validators LIMIT 1"),
        valuesOfValues(filter, measurement), error,
        [&limits](const QSqlQuery &query) { limits = validatorLimitsOf(query.value(0).toString()); });
}

bool measurementCapability(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                           const ValidatorLimits &limits, Capability &capability, QString &error)
{
    // Two passes over the summary rows, the mean first: each row's squares about its own shift are moved to
    // the mean (sum((x - m)^2) = q + 2 (s - m) d + n (s - m)^2 with d and q the sum and squares about the
    // shift s), which keeps their precision where a sum of squares less the square of the sum would not.
    qint64 count = 0;
    double mean = 0, squares = 0;
    if (!ResultsSql::run(database.connection(),
                         QStringLiteral("SELECT SUM(v.n), ") + ValueSum + QStringLiteral(" / SUM(v.n)") +
                             summedValuesOf(filter),
                         valuesOfValues(filter, measurement), error, [&](const QSqlQuery &query) {
                             count = query.value(0).toLongLong();
                             mean = query.value(1).toDouble();
                         }))
        return false;
    // The mean is bound three times ahead of the name and the filter, as its placeholders stand in
    // the SELECT. For the values 10 and 12 about shift 10, n is 2, the sum 2 and the squares 4;
    // moved to the mean 11 this gives 4 - 4 + 2 = 2.
    if (count > 1 &&
        !ResultsSql::run(database.connection(),
                         QStringLiteral("SELECT SUM(v.shifted_squares + 2 * (v.shift - ?) * v.shifted_sum + v.n * "
                                        "(v.shift - ?) * (v.shift - ?))") +
                             summedValuesOf(filter),
                         QVariantList{mean, mean, mean} + valuesOfValues(filter, measurement), error,
                         [&squares](const QSqlQuery &query) { squares = query.value(0).toDouble(); }))
        return false;
    // Dividing by count - 1 gives the sample deviation, about 1.41 for squares of 2 over two
    // values. One value or none has no spread to measure, so the second pass is skipped and 0 is
    // passed on together with the count.
    const double sd = count > 1 ? std::sqrt(squares / double(count - 1)) : 0;
    capability = capabilityOf(count, mean, sd, limits);
    return true;
}
