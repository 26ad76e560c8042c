/*
 * Builds the tables, columns and views behind the dashboard and keeps the derived values they read
 * in step with the runs. schemaStatements() gives the statements that create them,
 * fillStoredRows() derives limits and cycle summaries once for rows already in the database, and
 * runStored() and runRemoved() then carry the same values forward run by run. Limits come from
 * validatorLimitsOf() on a measurement's validator text, and a measurement whose validators give
 * none keeps NULL in both columns. The bool functions stop at the first statement that fails and
 * undo nothing themselves, so they rely on the caller's transaction.
 */
#include "resultsviews.h"

#include "resultsanalysis.h"
#include "resultscycle.h"
#include "resultsdatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The placeholders are bound by position, so the value list in runStored() must keep this order:
// low, high, run, step, position.
const QString SetLimits = QStringLiteral(
    "UPDATE measurements SET limit_low = ?, limit_high = ? WHERE run_id = ? AND step_index = ? AND position = ?");

// A missing bound becomes a NULL typed as a double, not 0, which would read as a real limit.
// Validators with only a lower bound of 1.5 give 1.5 and NULL.
QVariant limitOrNull(bool has, double limit)
{
    return has ? QVariant(limit) : QVariant(QVariant::Double);
}

// A unit's runs with a verdict numbered from its first and from its last, as the yield command numbers
// them; its first says its day, station, operator, profile and tool version.
const QString FirstPassView = QStringLiteral(
    "CREATE VIEW rf4ce_first_pass AS WITH judged AS (SELECT r.unit_id, r.result, r.day, COALESCE(r.station, '') AS "
    "station, COALESCE(r.operator, '') AS operator, COALESCE(r.profile, '') AS profile, COALESCE(r.program_version, "
    "'') AS program_version, ROW_NUMBER() OVER (PARTITION BY r.unit_id ORDER BY r.started_at, r.id) AS from_first, "
    "ROW_NUMBER() OVER (PARTITION BY r.unit_id ORDER BY r.started_at DESC, r.id DESC) AS from_last FROM runs r "
    "WHERE r.result IN ('PASS', 'FAIL')), tried AS (SELECT unit_id, COUNT(*) AS runs FROM runs GROUP BY unit_id) "
    "SELECT f.unit_id, f.day, f.station, f.operator, f.profile, f.program_version, f.result AS first_verdict, "
    "l.result AS last_verdict, t.runs, CASE WHEN f.result = 'PASS' THEN 1 ELSE 0 END AS first_pass, CASE WHEN "
    "l.result = 'PASS' THEN 1 ELSE 0 END AS final_pass FROM judged f JOIN judged l ON l.unit_id = f.unit_id AND "
    "l.from_last = 1 JOIN tried t ON t.unit_id = f.unit_id WHERE f.from_first = 1");

// A day's runs as the summary counts them, and the units of rf4ce_first_pass whose first verdict came
// that day.
const QString YieldByDayView = QStringLiteral(
    "CREATE VIEW rf4ce_yield_by_day AS WITH days AS (SELECT day, COUNT(*) AS runs, COUNT(DISTINCT unit_id) AS "
    "units, CAST(SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) AS BIGINT) AS passed, CAST(SUM(CASE WHEN result = "
    "'FAIL' THEN 1 ELSE 0 END) AS BIGINT) AS failed FROM runs GROUP BY day), firsts AS (SELECT day, COUNT(*) AS "
    "units, CAST(SUM(first_pass) AS BIGINT) AS first_passed, CAST(SUM(final_pass) AS BIGINT) AS final_passed FROM "
    "rf4ce_first_pass GROUP BY day) SELECT d.day, d.runs, "
    "d.units, d.passed, d.failed, d.runs - d.passed - d.failed AS cut_short, COALESCE(f.units, 0) AS "
    "units_with_verdict, COALESCE(f.first_passed, 0) AS first_passed, COALESCE(f.final_passed, 0) AS "
    "final_passed, CAST(100.0 * f.first_passed / f.units AS DOUBLE PRECISION) AS first_pass_yield, CAST(100.0 * "
    "f.final_passed / f.units AS DOUBLE PRECISION) AS final_yield FROM days d LEFT JOIN firsts f ON f.day = d.day");

// The run is joined strictly but the step loosely: a measurement without a matching steps row
// still appears, with NULL as its step.
const QString MeasurementsView = QStringLiteral(
    "CREATE VIEW rf4ce_measurements AS SELECT m.run_id, r.record_id, r.unit_id, r.day, r.started_at, r.station, "
    "r.operator, r.profile, s.name AS step, m.name, m.value, m.unit, m.limit_low, m.limit_high FROM measurements m "
    "JOIN runs r ON r.id = m.run_id LEFT JOIN steps s ON s.run_id = m.run_id AND s.step_index = m.step_index WHERE "
    "m.value IS NOT NULL");

// The body is cycleStatement()'s text, grouped by day and then station, so a change there changes
// this view's definition too. A view takes no bound values, so the condition is plain text, and '1
// = 1' holds for every row.
QString cycleTimeView()
{
    return QStringLiteral("CREATE VIEW rf4ce_cycle_time AS ") +
           cycleStatement({CycleGroup{QStringLiteral("r.day"), QStringLiteral("day")},
                           CycleGroup{QStringLiteral("r.station"), QStringLiteral("station")}},
                          QStringLiteral("1 = 1"));
}

} // namespace

// The order matters to whoever drops them: rf4ce_yield_by_day reads rf4ce_first_pass, and
// PostgreSQL refuses to drop a view another one depends on, so dropping goes from the last name to
// the first.
QStringList ResultsViews::viewNames()
{
    return {QStringLiteral("rf4ce_first_pass"), QStringLiteral("rf4ce_yield_by_day"),
            QStringLiteral("rf4ce_measurements"), QStringLiteral("rf4ce_cycle_time")};
}

// The statements must run in this order. The limit columns come before the view that selects them,
// the tables before their indexes, and rf4ce_first_pass before rf4ce_yield_by_day, since
// PostgreSQL resolves the names in a view when it is created. The summary tables' keys span each
// column but the run count, so a day, station, operator, profile, version and duration share one
// row however many runs have them.
QStringList ResultsViews::schemaStatements()
{
    return {
        QStringLiteral("ALTER TABLE measurements ADD COLUMN limit_low %REAL%"),
        QStringLiteral("ALTER TABLE measurements ADD COLUMN limit_high %REAL%"),
        QStringLiteral("CREATE TABLE cycle_durations (day TEXT NOT NULL, station TEXT NOT NULL, operator TEXT NOT "
                       "NULL, profile TEXT NOT NULL, program_version TEXT NOT NULL, seconds BIGINT NOT NULL, runs "
                       "BIGINT NOT NULL, PRIMARY KEY (day, station, operator, profile, program_version, seconds))"),
        QStringLiteral("CREATE TABLE cycle_hours (day TEXT NOT NULL, started_hour TEXT NOT NULL, station TEXT NOT "
                       "NULL, operator TEXT NOT NULL, profile TEXT NOT NULL, program_version TEXT NOT NULL, runs "
                       "BIGINT NOT NULL, PRIMARY KEY (day, started_hour, station, operator, profile, "
                       "program_version))"),
        // The primary keys serve the days; a station's figures have an index of their own.
        QStringLiteral("CREATE INDEX cycle_durations_station ON cycle_durations (station, day)"),
        QStringLiteral("CREATE INDEX cycle_hours_station ON cycle_hours (station, day)"),
        FirstPassView,
        YieldByDayView,
        MeasurementsView,
        cycleTimeView(),
    };
}

// Works in two passes: the distinct validator texts are read into a list first, and the updates
// start once that query has delivered its rows.
bool ResultsViews::fillStoredRows(const QSqlDatabase &db, QString &error)
{
    // The measurements share few validator texts: each is read once and its limits set wherever it is.
    QStringList validators;
    if (!ResultsSql::run(db,
                         QStringLiteral("SELECT DISTINCT validators FROM measurements WHERE validators IS NOT NULL"),
                         {}, error, [&validators](const QSqlQuery &row) { validators << row.value(0).toString(); }))
        return false;
    for (const QString &text : validators) {
        // One update serves each text: 500 measurements with the same validators cost one parse
        // and one statement. A text without limits needs no update, as the new columns are NULL
        // already.
        const ValidatorLimits limits = validatorLimitsOf(text);
        if (limits.any() &&
            !ResultsSql::run(
                db,
                QStringLiteral("UPDATE measurements SET limit_low = ?, limit_high = ? WHERE "
                               "validators = ?"),
                {limitOrNull(limits.hasLower, limits.lower), limitOrNull(limits.hasUpper, limits.upper), text}, error))
            return false;
    }
    return fillCycleSummaries(db, error);
}

// Call it after the run's measurements are inserted: the limits are set by UPDATE, which matches
// no row and reports no error if they are not there yet. The loop indices s and m are the
// step_index and position of the rows, so storing must number both from 0 in the record's order.
bool ResultsViews::runStored(const QSqlDatabase &db, qlonglong runId, const OcpRecord &record, QString &error)
{
    QSqlQuery query(db);
    bool prepared = false;
    for (int s = 0; s < record.steps.size(); ++s) {
        const QVector<OcpMeasurement> &measurements = record.steps[s].measurements;
        for (int m = 0; m < measurements.size(); ++m) {
            const ValidatorLimits limits = validatorLimitsOf(measurements[m].validatorsJson);
            if (!limits.any())
                continue;
            // Prepared at the first measurement that has limits and reused for the rest; a record
            // without limits prepares nothing.
            if (!prepared && !query.prepare(SetLimits)) {
                error = query.lastError().text();
                return false;
            }
            prepared = true;
            const QVariantList values = {limitOrNull(limits.hasLower, limits.lower),
                                         limitOrNull(limits.hasUpper, limits.upper), runId, s, m};
            // All five values are bound again for each measurement, so a NULL or a limit from the
            // one before cannot carry over.
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values[i]);
            if (!query.exec()) {
                error = query.lastError().text();
                return false;
            }
        }
    }
    // Reached for a run without limits too, since the summaries count each stored run.
    return countRunInCycleSummaries(db, runId, 1, error);
}

// The same counting with -1, so a run stored and then removed leaves the counts as they were. Only
// the ID is passed on: what to subtract has to be found while the run's rows still exist.
bool ResultsViews::runRemoved(const QSqlDatabase &db, qlonglong runId, QString &error)
{
    return countRunInCycleSummaries(db, runId, -1, error);
}
