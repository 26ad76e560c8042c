#include "resultsqueries.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double percentOf(int part, int whole)
{
    return whole > 0 ? 100.0 * part / whole : std::numeric_limits<double>::quiet_NaN();
}

// The values of a measurement over the filtered runs: `m` its rows, `r` their runs; bound: the name, then
// the filter's values.
QString valuesOf(const ResultsFilter &filter)
{
    return QStringLiteral(" FROM measurements m JOIN runs r ON r.id = m.run_id WHERE m.name = ? AND m.value IS NOT "
                          "NULL AND ") +
           ResultsSql::filterClause(filter);
}

QVariantList valuesOfValues(const ResultsFilter &filter, const QString &measurement)
{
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

double CauseReport::unitShare(int units) const
{
    return percentOf(units, unitsWithVerdict);
}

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
    // The units run once from their summary, where their runs are their units; the units run more than once
    // from the failed steps of their failed runs.
    CauseTables once;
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
                    one.causes.append(CauseCount{query.value(1).toString(), runs, runs, {}});
                    one.failedRuns = runs;
                } else if (kind == QLatin1String("after")) {
                    one.causes.append(CauseCount{
                        query.value(1).toString(), 0, 0, {FollowingFailure{query.value(2).toString(), runs}}});
                } else {
                    one.keys.append(KeyFailureCount{query.value(2).toString(), runs, runs});
                }
                once = mergedCauses(once, one);
            }))
        return false;
    QVector<FailedStepRow> rows;
    if (!ResultsSql::run(database.connection(),
                         ResultsSql::FailedSteps + QStringLiteral(" AND ") + where + RetestedOnly +
                             QStringLiteral(" ORDER BY s.run_id, s.step_index"),
                         values, error,
                         [&rows](const QSqlQuery &query) { rows.append(ResultsSql::failedStepRowOf(query)); }))
        return false;
    report.tables = mergedCauses(once, failureCauses(rows));
    return true;
}

bool yieldGroupingOf(const QString &name, YieldGrouping &grouping)
{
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

QVector<UnitYieldRow> unitYield(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping,
                                QString &error)
{
    // The column of each grouping, of the runs and of the units run once: a fixed name, never text from the
    // data.
    QString column;
    switch (grouping) {
    case YieldGrouping::Day:
        column = QStringLiteral("day");
        break;
    case YieldGrouping::Station:
        column = QStringLiteral("station");
        break;
    case YieldGrouping::Operator:
        column = QStringLiteral("operator");
        break;
    case YieldGrouping::Profile:
        column = QStringLiteral("profile");
        break;
    case YieldGrouping::Version:
        column = QStringLiteral("program_version");
        break;
    }
    const QString where = ResultsSql::filterClause(filter) + RetestedOnly;
    // The units run more than once from their runs, in one pass: each unit's runs counted, its runs with a
    // verdict numbered from its first, with the result of its last; its first says its group. The units run
    // once from their summary, with their one run first and last.
    const QString judged = QStringLiteral("PARTITION BY r.unit_id, CASE WHEN r.result IN ('PASS', 'FAIL') THEN 1 "
                                          "ELSE 0 END ORDER BY r.started_at");
    const QString statement =
        QStringLiteral("WITH unit_runs AS (SELECT r.result, COALESCE(r.") + column +
        QStringLiteral(", '') AS grp, COUNT(*) OVER (PARTITION BY r.unit_id) AS runs, ROW_NUMBER() OVER (") + judged +
        QStringLiteral(", r.id) AS from_first, FIRST_VALUE(r.result) OVER (") + judged +
        QStringLiteral(" DESC, r.id DESC) AS last_result FROM runs r WHERE ") + where +
        QStringLiteral(") SELECT grp, SUM(units), SUM(first_passed), SUM(final_passed), SUM(runs), SUM(retested) FROM "
                       "(SELECT f.grp AS grp, COUNT(*) AS units, SUM(CASE WHEN f.result = 'PASS' THEN 1 ELSE 0 END) "
                       "AS first_passed, SUM(CASE WHEN f.last_result = 'PASS' THEN 1 ELSE 0 END) AS final_passed, "
                       "SUM(f.runs) AS runs, SUM(CASE WHEN f.runs > 1 THEN 1 ELSE 0 END) AS retested FROM unit_runs "
                       "f WHERE f.result IN ('PASS', 'FAIL') AND f.from_first = 1 GROUP BY f.grp UNION ALL SELECT "
                       "s.") +
        column +
        QStringLiteral(", SUM(s.units), SUM(CASE WHEN s.result = 'PASS' THEN s.units ELSE 0 END), SUM(CASE WHEN "
                       "s.result = 'PASS' THEN s.units ELSE 0 END), SUM(s.units), 0 FROM single_runs s WHERE "
                       "s.units > 0 AND ") +
        ResultsSql::filterClauseOn(filter, QStringLiteral("s")) + QStringLiteral(" GROUP BY s.") + column +
        QStringLiteral(") t GROUP BY grp ORDER BY grp");
    QVector<UnitYieldRow> rows;
    ResultsSql::run(database.connection(), statement,
                    ResultsSql::filterValues(filter) + ResultsSql::filterValues(filter), error,
                    [&rows](const QSqlQuery &query) {
                        UnitYieldRow row;
                        row.group = query.value(0).toString();
                        row.units = query.value(1).toInt();
                        row.firstPassed = query.value(2).toInt();
                        row.finalPassed = query.value(3).toInt();
                        row.runs = query.value(4).toInt();
                        row.retested = query.value(5).toInt();
                        rows.append(row);
                    });
    return rows;
}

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
                             if (units.isEmpty() || units.last().unitId != unit)
                                 units.append(RetestedUnit{unit, {}, QString()});
                             const QString result = query.value(1).toString();
                             units.last().verdicts << (result.isEmpty() ? QStringLiteral("incomplete") : result);
                             units.last().lastStarted = query.value(2).toString();
                         }))
        return {};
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
    if (baseline.until.isValid()) {
        statement += QStringLiteral(" AND r.day <= ?") + order.arg(QString());
        values << baseline.until.toString(Qt::ISODate);
    } else {
        statement += order.arg(QString()) + QStringLiteral(" LIMIT ?");
        values << baseline.units;
    }
    if (!ResultsSql::run(db, statement, values, error,
                         [&baselineSums](const QSqlQuery &query) { baselineSums.add(query.value(0).toDouble()); }))
        return false;
    chart.limits = baselineSums.limits();
    if (!ResultsSql::run(db,
                         QStringLiteral("SELECT r.unit_id, r.day, m.value") + valuesOf(filter) +
                             order.arg(QStringLiteral(" DESC")) + QStringLiteral(" LIMIT ?"),
                         valuesOfValues(filter, measurement) << shown, error, [&chart](const QSqlQuery &query) {
                             chart.values.append(MeasuredValue{query.value(0).toString(), query.value(1).toString(),
                                                               query.value(2).toDouble()});
                         }))
        return false;
    std::reverse(chart.values.begin(), chart.values.end());
    chart.firstShown = int(chart.total - chart.values.size());
    QVector<double> series;
    for (const MeasuredValue &value : chart.values)
        series << value.value;
    chart.breaks = westernElectricBreaks(series, chart.limits);
    return true;
}

bool measurementLimits(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                       ValidatorLimits &limits, QString &error)
{
    limits = ValidatorLimits();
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
    if (count > 1 &&
        !ResultsSql::run(database.connection(),
                         QStringLiteral("SELECT SUM(v.shifted_squares + 2 * (v.shift - ?) * v.shifted_sum + v.n * "
                                        "(v.shift - ?) * (v.shift - ?))") +
                             summedValuesOf(filter),
                         QVariantList{mean, mean, mean} + valuesOfValues(filter, measurement), error,
                         [&squares](const QSqlQuery &query) { squares = query.value(0).toDouble(); }))
        return false;
    const double sd = count > 1 ? std::sqrt(squares / double(count - 1)) : 0;
    capability = capabilityOf(count, mean, sd, limits);
    return true;
}
