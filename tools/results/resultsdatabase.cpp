#include "resultsdatabase.h"

#include "common/regularfile.h"
#include "common/timestamps.h"
#include "resultsanalysis.h"
#include "resultsviews.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The summaries the questions by day, profile and station read instead of every run: kept by the store in
// the unit's own transaction, so that they always agree with the rows they count.
//   day_counts      per day, profile and station: runs, units (distinct unit IDs), passed, failed
//   failure_counts  per kind ('step', 'key', 'check'), day, profile, station and name: the failures
//   single_runs     the units run once, by the day, profile, station, operator and tool version of that run
//                   and its result (PASS or FAIL): a unit's first and last run with a verdict are that one
//   retested_units  the units run more than once, whose yield is worked out from their runs
//   cause_counts    the failure causes of the units run once (whose runs are their units): per day, profile
//                   and station, the runs of each cause (kind 'cause'), of each failure after it ('after',
//                   its name) and of each key that failed in a run whose cause is a key ('key', no cause);
//                   failureCauses() of the run's failed steps says them, as for the report (made by
//                   fillCauseCounts(), not a statement)
//   value_counts    per measurement, day, profile and station: the number of values, their sum and sum of
//                   squares about a value of their own (`shift`, which keeps the squares' precision where
//                   plain sums of squares would lose it), the lowest and the highest
// A key column cannot be NULL (two NULLs would make two rows of one group): a NULL profile, station or name
// is '' with its no_ flag set, which keeps it apart from a real ''. The values' questions take a NULL profile
// for '' anyway (a filter's name is never empty), so value_counts and single_runs have no flags (the yield by
// unit groups NULL and '' together too); a value without a name is never asked for.
const QString PlaceColumns =
    QStringLiteral("r.day, COALESCE(r.profile, ''), COALESCE(r.station, ''), CASE WHEN r.profile IS NULL THEN 1 ELSE "
                   "0 END, CASE WHEN r.station IS NULL THEN 1 ELSE 0 END");

// The failures of one kind: the table and its alias x, the name they are counted by, and what a failure is.
struct FailureKind
{
    QString kind;
    QString table;
    QString name;
    QString failed;
};
const FailureKind FailureKinds[] = {
    {QStringLiteral("step"), QStringLiteral("steps"), QStringLiteral("x.name"), QStringLiteral("x.outcome = 'FAIL'")},
    {QStringLiteral("key"), QStringLiteral("keys"),
     QStringLiteral("COALESCE(x.key_name, 'code ' || CAST(x.key_code AS TEXT))"), QStringLiteral("x.passed = 0")},
    {QStringLiteral("check"), QStringLiteral("checks"), QStringLiteral("x.verdict"), QStringLiteral("x.type = 'FAIL'")},
};

// The summary rows of one kind's failures: `count` what each group adds, `runs` which runs are counted.
QString failureRows(const FailureKind &kind, const QString &count, const QString &runs)
{
    return QStringLiteral("INSERT INTO failure_counts (kind, day, profile, station, no_profile, no_station, name, "
                          "no_name, failures) SELECT '%1', ")
               .arg(kind.kind) +
           PlaceColumns +
           QStringLiteral(", COALESCE(%1, ''), CASE WHEN %1 IS NULL THEN 1 ELSE 0 END, ").arg(kind.name) + count +
           QStringLiteral(" FROM %1 x JOIN runs r ON r.id = x.run_id WHERE ").arg(kind.table) + kind.failed + runs +
           QStringLiteral(" GROUP BY r.day, r.profile, r.station, ") + kind.name;
}

// The summaries made from every run: in the schema step that adds them, and again after a bulk fill.
const QStringList SummaryFill = {
    QStringLiteral("INSERT INTO day_counts (day, profile, station, no_profile, no_station, runs, units, passed, "
                   "failed) SELECT ") +
        PlaceColumns +
        QStringLiteral(", COUNT(*), COUNT(DISTINCT r.unit_id), SUM(CASE WHEN r.result = 'PASS' THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN r.result = 'FAIL' THEN 1 ELSE 0 END) FROM runs r GROUP BY r.day, r.profile, "
                       "r.station"),
    failureRows(FailureKinds[0], QStringLiteral("COUNT(*)"), QString()),
    failureRows(FailureKinds[1], QStringLiteral("COUNT(*)"), QString()),
    failureRows(FailureKinds[2], QStringLiteral("COUNT(*)"), QString()),
    QStringLiteral("INSERT INTO value_counts (name, day, profile, station, n, shift, shifted_sum, shifted_squares, "
                   "low, high) SELECT name, day, profile, station, COUNT(*), MIN(shift), SUM(value - shift), "
                   "SUM((value - shift) * (value - shift)), MIN(value), MAX(value) FROM (SELECT m.name, r.day, "
                   "COALESCE(r.profile, '') AS profile, COALESCE(r.station, '') AS station, m.value, MIN(m.value) "
                   "OVER (PARTITION BY m.name, r.day, COALESCE(r.profile, ''), COALESCE(r.station, '')) AS shift "
                   "FROM measurements m JOIN runs r ON r.id = m.run_id WHERE m.name IS NOT NULL AND m.value IS NOT "
                   "NULL) t GROUP BY name, day, profile, station"),
    QStringLiteral("INSERT INTO single_runs (day, profile, station, operator, program_version, result, units) SELECT "
                   "r.day, COALESCE(r.profile, ''), COALESCE(r.station, ''), COALESCE(r.operator, ''), "
                   "COALESCE(r.program_version, ''), r.result, COUNT(*) FROM runs r WHERE r.result IN ('PASS', "
                   "'FAIL') AND r.unit_id IN (SELECT o.unit_id FROM runs o GROUP BY o.unit_id HAVING COUNT(*) = 1) "
                   "GROUP BY 1, 2, 3, 4, 5, 6"),
    QStringLiteral("INSERT INTO retested_units (unit_id) SELECT unit_id FROM runs GROUP BY unit_id HAVING COUNT(*) > "
                   "1"),
};

// A run that is its unit's only one, added to the units run once (`sign` 1) or taken away (-1); bound: the
// sign, the run's id.
const QString SingleRunShare = QStringLiteral(
    "INSERT INTO single_runs (day, profile, station, operator, program_version, result, units) SELECT r.day, "
    "COALESCE(r.profile, ''), COALESCE(r.station, ''), COALESCE(r.operator, ''), COALESCE(r.program_version, ''), "
    "r.result, CAST(? AS INTEGER) FROM runs r WHERE r.id = ? AND r.result IN ('PASS', 'FAIL') ON CONFLICT (day, "
    "profile, station, operator, program_version, result) DO UPDATE SET units = single_runs.units + "
    "excluded.units");
// A run's failure causes added to their summary (a negative count takes them away): bound kind, day,
// profile, station, cause, name and count.
const QString CauseCountsShare = QStringLiteral(
    "INSERT INTO cause_counts (kind, day, profile, station, cause, name, runs) VALUES (?, ?, ?, ?, ?, ?, ?) ON "
    "CONFLICT (kind, day, profile, station, cause, name) DO UPDATE SET runs = cause_counts.runs + excluded.runs");

// The unit's runs: their ids, the unit's first.
const QString UnitRunIds = QStringLiteral("SELECT id FROM runs WHERE unit_id = ? ORDER BY id");

// A run's values of one measurement added to their summary row (a negative n takes them away): bound the
// row's key, then n, shift, shifted_sum and shifted_squares of those values (about their own shift), their
// lowest and highest. The sums move to the row's shift: with d the difference of the shifts,
// sum(x - s) = sum(x - s') + n d and sum((x - s)^2) = sum((x - s')^2) + 2 d sum(x - s') + n d^2. Taking values
// away leaves the row's lowest and highest to ValueBounds.
const QString ValueCountsShare = QStringLiteral(
    "INSERT INTO value_counts (name, day, profile, station, n, shift, shifted_sum, shifted_squares, low, high) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name, day, profile, station) DO UPDATE SET n = "
    "value_counts.n + excluded.n, shifted_sum = value_counts.shifted_sum + excluded.shifted_sum + excluded.n * "
    "(excluded.shift - value_counts.shift), shifted_squares = value_counts.shifted_squares + "
    "excluded.shifted_squares + 2 * (excluded.shift - value_counts.shift) * excluded.shifted_sum + excluded.n * "
    "(excluded.shift - value_counts.shift) * (excluded.shift - value_counts.shift), low = CASE WHEN excluded.n > 0 "
    "AND excluded.low < value_counts.low THEN excluded.low ELSE value_counts.low END, high = CASE WHEN excluded.n > "
    "0 AND excluded.high > value_counts.high THEN excluded.high ELSE value_counts.high END");
// A run's values, with its summary row's key.
const QString RunValues = QStringLiteral(
    "SELECT m.name, r.day, COALESCE(r.profile, ''), COALESCE(r.station, ''), m.value FROM measurements m JOIN runs r "
    "ON r.id = m.run_id WHERE m.run_id = ? AND m.name IS NOT NULL AND m.value IS NOT NULL ORDER BY m.step_index, "
    "m.position");
// The lowest and highest value of a summary row again from the runs, after a run of it went.
const QString ValueBounds = QStringLiteral(
    "UPDATE value_counts SET low = (SELECT MIN(m.value) FROM runs r JOIN measurements m ON m.run_id = r.id WHERE "
    "r.day = value_counts.day AND COALESCE(r.profile, '') = value_counts.profile AND COALESCE(r.station, '') = "
    "value_counts.station AND m.name = value_counts.name AND m.value IS NOT NULL), high = (SELECT MAX(m.value) FROM "
    "runs r JOIN measurements m ON m.run_id = r.id WHERE r.day = value_counts.day AND COALESCE(r.profile, '') = "
    "value_counts.profile AND COALESCE(r.station, '') = value_counts.station AND m.name = value_counts.name AND "
    "m.value IS NOT NULL) WHERE name = ? AND day = ? AND profile = ? AND station = ?");

// One run's share of the summaries, added (a sign of 1, after its rows are stored) or taken away (-1, before
// they are deleted): its runs, its result, and its unit when no other run of the unit is counted in the same
// day, profile and station. Bound: the sign four times, then the run's id.
const QString DayCountsShare =
    QStringLiteral("INSERT INTO day_counts (day, profile, station, no_profile, no_station, runs, units, passed, "
                   "failed) SELECT ") +
    PlaceColumns +
    QStringLiteral(", CAST(? AS INTEGER), CASE WHEN (SELECT COUNT(*) FROM runs o WHERE o.unit_id = r.unit_id AND "
                   "o.day = r.day AND o.profile %IS% r.profile AND o.station %IS% r.station) = 1 THEN CAST(? AS "
                   "INTEGER) ELSE 0 END, CASE WHEN r.result = 'PASS' THEN CAST(? AS INTEGER) ELSE 0 END, CASE WHEN "
                   "r.result = 'FAIL' THEN CAST(? AS INTEGER) ELSE 0 END FROM runs r WHERE r.id = ? ON CONFLICT "
                   "(day, profile, station, no_profile, no_station) DO UPDATE SET runs = day_counts.runs + "
                   "excluded.runs, units = day_counts.units + excluded.units, passed = day_counts.passed + "
                   "excluded.passed, failed = day_counts.failed + excluded.failed");
// Bound: the sign, then the run's id.
QString failureCountsShare(const FailureKind &kind)
{
    return failureRows(kind, QStringLiteral("CAST(? AS INTEGER) * COUNT(*)"), QStringLiteral(" AND x.run_id = ?")) +
           QStringLiteral(" ON CONFLICT (kind, day, profile, station, no_profile, no_station, name, no_name) DO "
                          "UPDATE SET failures = failure_counts.failures + excluded.failures");
}

// A statement with the two engines' differences filled in: %ID% the key of a new row, %REAL% a floating
// point column, %BLOB% a column of bytes, %IS% the comparison that takes two NULLs for equal.
QString forEngine(QString statement, bool postgres)
{
    return statement
        .replace(QLatin1String("%ID%"),
                 postgres ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY"))
        .replace(QLatin1String("%REAL%"), postgres ? QLatin1String("DOUBLE PRECISION") : QLatin1String("REAL"))
        .replace(QLatin1String("%BLOB%"), postgres ? QLatin1String("BYTEA") : QLatin1String("BLOB"))
        .replace(QLatin1String("%IS%"), postgres ? QLatin1String("IS NOT DISTINCT FROM") : QLatin1String("IS"));
}

// The failure causes of the units run once, worked out from their runs' failed steps.
bool fillCauseCounts(const QSqlDatabase &db, QString &error);

// The steps that bring a database from one schema version to the next: step n makes version n. The
// statements name the two engines' differences by forEngine()'s placeholders. A step may fill what it adds
// from the rows there already, in its transaction.
struct SchemaStep
{
    QStringList statements;
    bool (*fill)(const QSqlDatabase &db, QString &error) = nullptr;
};

const QVector<SchemaStep> &schemaSteps()
{
    static const QVector<SchemaStep> steps = {
        {{
            QStringLiteral("CREATE TABLE runs (id %ID%, record_id TEXT NOT NULL UNIQUE, unit_id TEXT NOT NULL, "
                           "model TEXT, profile TEXT, station TEXT, operator TEXT, program TEXT, "
                           "program_version TEXT, command_line TEXT, parameters TEXT, started_at TEXT NOT NULL, "
                           "ended_at TEXT, day TEXT NOT NULL, status TEXT, result TEXT, source TEXT, "
                           "stored_at TEXT NOT NULL)"),
            // The record's text apart from its run, so that the questions that scan runs never read it.
            QStringLiteral("CREATE TABLE records (run_id BIGINT PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE, "
                           "text TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE steps (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
                           "step_index INTEGER NOT NULL, step_id TEXT, name TEXT, status TEXT, outcome TEXT, "
                           "PRIMARY KEY (run_id, step_index))"),
            QStringLiteral("CREATE TABLE measurements (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE "
                           "CASCADE, step_index INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT, "
                           "value %REAL%, value_text TEXT, unit TEXT, limit_type TEXT, limit_value %REAL%, "
                           "validators TEXT, series_index INTEGER, PRIMARY KEY (run_id, step_index, position))"),
            QStringLiteral("CREATE TABLE checks (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
                           "step_index INTEGER NOT NULL, position INTEGER NOT NULL, verdict TEXT, type TEXT, "
                           "message TEXT, PRIMARY KEY (run_id, step_index, position))"),
            QStringLiteral("CREATE TABLE keys (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
                           "step_index INTEGER NOT NULL, key_name TEXT, key_code INTEGER, verdict TEXT, "
                           "passed INTEGER, hold_time %REAL%, PRIMARY KEY (run_id, step_index))"),
            QStringLiteral("CREATE TABLE recordings (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE "
                           "CASCADE, step_index INTEGER NOT NULL, number INTEGER, outcome TEXT, audio_uri TEXT, "
                           "report_uri TEXT, PRIMARY KEY (run_id, step_index))"),
            QStringLiteral("CREATE TABLE files (run_id BIGINT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, "
                           "step_index INTEGER NOT NULL, position INTEGER NOT NULL, display_name TEXT, uri TEXT, "
                           "content_type TEXT, is_snapshot INTEGER, PRIMARY KEY (run_id, step_index, position))"),
            // The queries: by day (summary, report), by profile or station and day (filters), a unit's
            // history, a measurement's values, and the failures, which are few beside the passes.
            QStringLiteral("CREATE INDEX runs_day ON runs (day, profile, station, result, unit_id)"),
            QStringLiteral("CREATE INDEX runs_profile_day ON runs (profile, day)"),
            QStringLiteral("CREATE INDEX runs_station_day ON runs (station, day)"),
            QStringLiteral("CREATE INDEX runs_unit ON runs (unit_id, started_at)"),
            QStringLiteral("CREATE INDEX runs_started ON runs (started_at)"),
            QStringLiteral("CREATE INDEX measurements_name ON measurements (name, run_id, value)"),
            QStringLiteral("CREATE INDEX steps_outcome ON steps (outcome, run_id)"),
            QStringLiteral("CREATE INDEX checks_type ON checks (type, run_id)"),
            QStringLiteral("CREATE INDEX keys_passed ON keys (passed, run_id)"),
        }},
        {{
             // A record's text compressed: about an eighth of its size. Rows stored before keep their plain text.
             QStringLiteral("ALTER TABLE records ADD COLUMN packed %BLOB%"),
             QStringLiteral("CREATE TABLE day_counts (day TEXT NOT NULL, profile TEXT NOT NULL, station TEXT NOT NULL, "
                            "no_profile INTEGER NOT NULL, no_station INTEGER NOT NULL, runs BIGINT NOT NULL, "
                            "units BIGINT NOT NULL, passed BIGINT NOT NULL, failed BIGINT NOT NULL, "
                            "PRIMARY KEY (day, profile, station, no_profile, no_station))"),
             QStringLiteral("CREATE TABLE failure_counts (kind TEXT NOT NULL, day TEXT NOT NULL, profile TEXT NOT "
                            "NULL, station TEXT NOT NULL, no_profile INTEGER NOT NULL, no_station INTEGER NOT NULL, "
                            "name TEXT NOT NULL, no_name INTEGER NOT NULL, failures BIGINT NOT NULL, "
                            "PRIMARY KEY (kind, day, profile, station, no_profile, no_station, name, no_name))"),
             QStringLiteral("CREATE TABLE value_counts (name TEXT NOT NULL, day TEXT NOT NULL, profile TEXT NOT NULL, "
                            "station TEXT NOT NULL, n BIGINT NOT NULL, shift %REAL% NOT NULL, shifted_sum %REAL% NOT "
                            "NULL, shifted_squares %REAL% NOT NULL, low %REAL%, high %REAL%, "
                            "PRIMARY KEY (name, day, profile, station))"),
             QStringLiteral("CREATE TABLE single_runs (day TEXT NOT NULL, profile TEXT NOT NULL, station TEXT NOT "
                            "NULL, operator TEXT NOT NULL, program_version TEXT NOT NULL, result TEXT NOT NULL, units "
                            "BIGINT NOT NULL, PRIMARY KEY (day, profile, station, operator, program_version, result))"),
             QStringLiteral("CREATE TABLE retested_units (unit_id TEXT PRIMARY KEY)"),
             QStringLiteral("CREATE TABLE cause_counts (kind TEXT NOT NULL, day TEXT NOT NULL, profile TEXT NOT NULL, "
                            "station TEXT NOT NULL, cause TEXT NOT NULL, name TEXT NOT NULL, runs BIGINT NOT NULL, "
                            "PRIMARY KEY (kind, day, profile, station, cause, name))"),
             SummaryFill[0],
             SummaryFill[1],
             SummaryFill[2],
             SummaryFill[3],
             SummaryFill[4],
             SummaryFill[5],
             SummaryFill[6],
         },
         fillCauseCounts},
        // The dashboards' views, the measurements' limits as columns and the cycle summaries.
        {ResultsViews::schemaStatements(), ResultsViews::fillStoredRows},
    };
    return steps;
}

// The database's own message says the most about a failed statement, so it comes first; the
// driver's text stands in when the database gave none, as when no connection was made, and Qt's
// combined text is the last resort.
QString errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

using RowHandler = std::function<void(const QSqlQuery &)>;

constexpr QChar ByteOrderMark(0xFEFF);

// One statement with its values bound by position: prepared on its first run and run again as it is, so a
// binder that stores many rows prepares once. Every value this file sends the database goes through here.
class BoundStatement
{
public:
    // `failure`, when given, receives the database's error of a run that fails.
    BoundStatement(const QSqlDatabase &db, QString statement, QSqlError *failure = nullptr)
        : query(db), text(std::move(statement)), sqlite(db.driverName() == QLatin1String("QSQLITE")),
          failureSink(failure)
    {
        query.setForwardOnly(true);
    }

    // Binds `values` in order and runs the statement, handing each row it selects to `row`; false with the
    // database's words in `error`.
    bool run(const QVariantList &values, QString &error, const RowHandler &row = nullptr)
    {
        if (!prepared && !query.prepare(text))
            return failed(error);
        prepared = true;
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, sqlite ? keptWhole(values[i]) : values[i]);
        if (!query.exec())
            return failed(error);
        if (row) {
            while (query.next())
                row(query);
            // Read to its end: a reader's lock (SQLite's) is not held over the next statement.
            query.finish();
        }
        return true;
    }
    int rowsAffected() const { return query.numRowsAffected(); }

private:
    bool failed(QString &error)
    {
        error = errorText(query.lastError());
        if (failureSink)
            *failureSink = query.lastError();
        return false;
    }
    // Qt's SQLite driver hands text over as UTF-16, whose first U+FEFF SQLite takes for a byte order mark and
    // drops: a text that starts with one gets one more, so that it is stored (and looked for) as it is.
    static QVariant keptWhole(const QVariant &value)
    {
        if (value.type() != QVariant::String || !value.toString().startsWith(ByteOrderMark))
            return value;
        return QString(ByteOrderMark) + value.toString();
    }

    QSqlQuery query;
    QString text;
    bool sqlite = false;
    bool prepared = false;
    QSqlError *failureSink = nullptr;
};

// A statement run once.
bool runBound(const QSqlDatabase &db, const QString &statement, const QVariantList &values, QString &error,
              const RowHandler &row = nullptr)
{
    return BoundStatement(db, statement).run(values, error, row);
}

// The WHERE clause of a filter over the rows of `alias`, runs or a summary (their day, profile and station),
// with its values bound in order from filterValues(). A summary's '' for a NULL profile or station is never
// matched: a filter's name is never empty.
QString filterClauseOn(const ResultsFilter &filter, const QString &alias)
{
    QStringList terms;
    if (filter.since.isValid())
        terms << alias + QStringLiteral(".day >= ?");
    if (filter.until.isValid())
        terms << alias + QStringLiteral(".day <= ?");
    if (!filter.profile.isEmpty())
        terms << alias + QStringLiteral(".profile = ?");
    if (!filter.station.isEmpty())
        terms << alias + QStringLiteral(".station = ?");
    return terms.isEmpty() ? QStringLiteral("1 = 1") : terms.join(QStringLiteral(" AND "));
}

// The filter over `runs` aliased r.
QString filterClause(const ResultsFilter &filter)
{
    return filterClauseOn(filter, QStringLiteral("r"));
}

// The runs a filter needs, joined to `alias`'s rows; nothing when the filter is empty, so that a question
// over all units reads only its own table.
QString runsJoin(const ResultsFilter &filter, const QString &alias)
{
    // This test has to cover every field that filterClause() looks at. A field added there but not
    // here would give a clause that names r in a query without the join, and the statement would
    // fail to prepare.
    const bool empty =
        !filter.since.isValid() && !filter.until.isValid() && filter.profile.isEmpty() && filter.station.isEmpty();
    return empty ? QString() : QStringLiteral(" JOIN runs r ON r.id = %1.run_id").arg(alias);
}

// The values of filterClause()'s placeholders, in their order.
QVariantList filterValues(const ResultsFilter &filter)
{
    QVariantList values;
    if (filter.since.isValid())
        values << filter.since.toString(Qt::ISODate);
    if (filter.until.isValid())
        values << filter.until.toString(Qt::ISODate);
    if (!filter.profile.isEmpty())
        values << filter.profile;
    if (!filter.station.isEmpty())
        values << filter.station;
    return values;
}

// A null string becomes SQL NULL, while an empty string that is not null is stored as empty text.
// The NULL carries the string type, so that the driver knows what kind of value is missing.
QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant(QVariant::String) : QVariant(text);
}

// One FAIL decides the step whatever else was diagnosed; otherwise a single PASS is enough, and
// UNKNOWN counts for neither side. PASS, UNKNOWN gives PASS; PASS, FAIL gives FAIL; UNKNOWN alone
// or no diagnosis gives a null string, stored as NULL so that such a step is counted neither as
// passed nor as failed.
QString stepOutcome(const OcpStep &step)
{
    bool passed = false;
    for (const OcpDiagnosis &diagnosis : step.diagnoses) {
        if (diagnosis.type == QLatin1String("FAIL"))
            return QStringLiteral("FAIL");
        passed = passed || diagnosis.type == QLatin1String("PASS");
    }
    return passed ? QStringLiteral("PASS") : QString();
}

// Tests the variant's type rather than converting it, as a string "12" or a boolean would convert
// to a number too and then enter the minimum, maximum and histogram. Infinite values and NaN
// become NULL for the same reason: one of them would spoil the range of a whole measurement.
QVariant numberOrNull(const QVariant &value)
{
    if (value.type() == QVariant::Double && std::isfinite(value.toDouble()))
        return value;
    return QVariant(QVariant::Double);
}

// The other half of numberOrNull(): a string or boolean goes to value_text, and a number leaves
// that column NULL. Readers can therefore take value when it is set and value_text otherwise, as
// runSteps() and the export do.
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.type() == QVariant::Double)
        return QString();
    if (value.type() == QVariant::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// The failed steps of one run (nothing for a run that did not fail), with its summary rows' day, profile and
// station after the columns failedStepRowOf() reads.
const QString FailedStepsOfRun = QStringLiteral(" AND s.run_id = ? ORDER BY s.step_index");

// A record's text as stored: in `packed`, compressed by qCompress() (its length in four bytes, most
// significant first, then a zlib stream), or as plain `text` in a row stored before the text was packed.
// Every reader of a record's text comes here.
QByteArray storedRecordText(const QVariant &text, const QVariant &packed)
{
    if (packed.isNull())
        return text.toString().toUtf8();
    return qUncompress(packed.toByteArray());
}

} // namespace

const QString ResultsSql::FailedSteps = QStringLiteral(
    "SELECT s.run_id, r.unit_id, s.step_index, s.name, (SELECT c.verdict FROM checks c WHERE c.run_id = s.run_id AND "
    "c.step_index = s.step_index AND c.type = 'FAIL' ORDER BY c.position LIMIT 1), CASE WHEN k.run_id IS NULL THEN 0 "
    "ELSE 1 END, k.key_name, k.key_code, r.day, COALESCE(r.profile, ''), COALESCE(r.station, '') FROM steps s JOIN "
    "runs r ON r.id = s.run_id LEFT JOIN keys k ON k.run_id = s.run_id AND k.step_index = s.step_index WHERE "
    "s.outcome = 'FAIL' AND r.result = 'FAIL'");

FailedStepRow ResultsSql::failedStepRowOf(const QSqlQuery &query)
{
    FailedStepRow row;
    row.runId = query.value(0).toLongLong();
    row.unitId = query.value(1).toString();
    row.stepIndex = query.value(2).toInt();
    row.stepName = query.value(3).toString();
    row.verdict = query.value(4).toString();
    row.isKey = query.value(5).toInt() != 0;
    row.keyName =
        query.value(6).isNull() ? QStringLiteral("code ") + query.value(7).toString() : query.value(6).toString();
    return row;
}

QString ResultsSql::filterClauseOn(const ResultsFilter &filter, const QString &alias)
{
    return ::filterClauseOn(filter, alias);
}

namespace {

// The failure causes' summary rows of runs as failureCauses() finds them in their failed steps: the kind,
// cause and name of each with its runs (the day, profile and station are the caller's).
QVector<QPair<QStringList, int>> causeRows(const CauseTables &tables)
{
    // An empty text, not NULL: a key column.
    const QString NoName = QStringLiteral("");
    QVector<QPair<QStringList, int>> rows;
    for (const CauseCount &cause : tables.causes) {
        rows.append({{QStringLiteral("cause"), cause.name, NoName}, cause.runs});
        for (const FollowingFailure &after : cause.following)
            rows.append({{QStringLiteral("after"), cause.name, after.name}, after.runs});
    }
    for (const KeyFailureCount &key : tables.keys)
        rows.append({{QStringLiteral("key"), NoName, key.key}, key.runs});
    return rows;
}

// The failure causes' summary made from the runs, after the units retested are listed (in the schema step
// that adds it, after a bulk fill): the failed runs of the units run once, each run's failed steps in order.
bool fillCauseCounts(const QSqlDatabase &db, QString &error)
{
    QMap<QStringList, qint64> counts; // kind, day, profile, station, cause, name
    QVector<FailedStepRow> run;
    QStringList place;
    const auto countRun = [&] {
        for (const auto &row : causeRows(failureCauses(run)))
            counts[QStringList{row.first[0]} + place + QStringList{row.first[1], row.first[2]}] += row.second;
        run.clear();
    };
    if (!runBound(
            db,
            ResultsSql::FailedSteps +
                QStringLiteral(" AND r.unit_id NOT IN (SELECT u.unit_id FROM retested_units u) ORDER BY "
                               "s.run_id, s.step_index"),
            {}, error, [&](const QSqlQuery &query) {
                const FailedStepRow row = ResultsSql::failedStepRowOf(query);
                if (!run.isEmpty() && run.last().runId != row.runId)
                    countRun();
                run << row;
                place = QStringList{query.value(8).toString(), query.value(9).toString(), query.value(10).toString()};
            }))
        return false;
    countRun();
    BoundStatement insert(db, CauseCountsShare);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        QVariantList values;
        for (const QString &column : it.key())
            values << column;
        if (!insert.run(values << it.value(), error))
            return false;
    }
    return true;
}

} // namespace

bool ResultsSql::run(const QSqlDatabase &db, const QString &statement, const QVariantList &values, QString &error,
                     const std::function<void(const QSqlQuery &)> &row)
{
    return runBound(db, statement, values, error, row);
}

QString ResultsSql::filterClause(const ResultsFilter &filter)
{
    return ::filterClause(filter);
}

QVariantList ResultsSql::filterValues(const ResultsFilter &filter)
{
    return ::filterValues(filter);
}

QString resultsFileProblem(const QString &path)
{
    const QString name = QDir::toNativeSeparators(path);
    switch (pathKind(path)) {
    case PathKind::Link:
        return QStringLiteral("the results file %1 is a link: name the file itself").arg(name);
    case PathKind::Folder:
    case PathKind::Special:
        return QStringLiteral("the results file %1 is not a regular file").arg(name);
    case PathKind::Missing:
    case PathKind::RegularFile:
        break;
    }
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return QStringLiteral("the folder of the results file %1 does not exist").arg(name);
    return QString();
}

// The share of passes among the judged runs only: 8 passed and 2 failed give 80 percent even if
// the row counts 12 runs, because two ended without PASS or FAIL. Without a judged run the result
// is NaN, not 0, so that "nothing judged" is not shown as "everything failed"; test it with isnan,
// as NaN compares unequal even to itself.
double YieldRow::yieldPercent() const
{
    const int judged = passed + failed;
    return judged > 0 ? 100.0 * passed / judged : std::numeric_limits<double>::quiet_NaN();
}

// Qt keeps connections in a registry by name for the whole process. The random part of the name
// lets several of these objects exist side by side without one replacing the other's connection.
ResultsDatabase::ResultsDatabase()
    : connectionName(QStringLiteral("rf4ce-results-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

// Does nothing if open() never came as far as registering a connection.
ResultsDatabase::~ResultsDatabase()
{
    if (db.isValid()) {
        // SQLite keeps the planner's statistics up to date only when asked; this asks, cheaply when nothing
        // changed much. A server does the same by itself.
        if (!postgres && db.isOpen())
            QSqlQuery(db).exec(QStringLiteral("PRAGMA optimize"));
        db.close();
        // removeDatabase() expects that no QSqlDatabase still refers to the connection, so the
        // member has to let go of it first; otherwise Qt warns that the connection is still in use
        // and the queries on it stop working.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
}

bool ResultsDatabase::isOpen() const
{
    return db.isValid() && db.isOpen();
}

bool ResultsDatabase::open(const ResultsTarget &target, QString &error)
{
    targetName = target.display;
    postgres = target.kind == ResultsTarget::PostgreSql;
    if (!postgres) {
        error = resultsFileProblem(target.path);
        if (!error.isEmpty())
            return false;
    }
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = postgres ? QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed "
                                          "(Debian: libqt5sql5-psql)")
                         : QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed (Debian: libqt5sql5-sqlite)");
        return false;
    }
    db = QSqlDatabase::addDatabase(driver, connectionName);
    if (postgres) {
        if (!target.host.isEmpty())
            db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        if (!target.user.isEmpty())
            db.setUserName(target.user);
        if (!target.database.isEmpty())
            db.setDatabaseName(target.database);
        db.setConnectOptions(target.options);
    } else {
        db.setDatabaseName(target.path);
        // Another bench writing the same file waits its turn for a while before this gives up.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(answerBoundMs));
    }
    if (!db.open()) {
        error = QStringLiteral("cannot open the results database %1: %2").arg(targetName, errorText(db.lastError()));
        return false;
    }
    QSqlQuery pragma(db);
    if (!postgres && !pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"))) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, errorText(pragma.lastError()));
        return false;
    }
    // A lock another session holds (a table locked by hand, a long maintenance) is waited for only so long.
    QString why;
    if (postgres && !runBound(db, QStringLiteral("SELECT set_config('lock_timeout', ?, false)"),
                              {QString::number(answerBoundMs)}, why)) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, why);
        return false;
    }
    return makeSchema(error);
}

void ResultsDatabase::setAnswerBound(int ms)
{
    answerBoundMs = std::max(1, ms);
}

bool ResultsDatabase::begin(QString &error)
{
    lastFailure = QSqlError();
    if (postgres) {
        if (!db.transaction()) {
            lastFailure = db.lastError();
            error = errorText(lastFailure);
            return false;
        }
        // A lock is waited for within the bound, and every statement of the transaction answers within
        // twice the bound, or the server cancels it, which ends the transaction: the record is then
        // spooled, never half stored.
        if (BoundStatement(db,
                           QStringLiteral("SELECT set_config('lock_timeout', ?, true), "
                                          "set_config('statement_timeout', ?, true)"),
                           &lastFailure)
                .run({QString::number(answerBoundMs), QString::number(2 * qint64(answerBoundMs))}, error,
                     [](const QSqlQuery &) {}))
            return true;
        rollback();
        return false;
    }
    // Taking the write lock at the start: a transaction that reads first and writes later could find
    // another writer in its way with no chance to wait.
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return true;
    lastFailure = query.lastError();
    error = errorText(lastFailure);
    return false;
}

bool ResultsDatabase::commit(QString &error)
{
    if (db.commit())
        return true;
    lastFailure = db.lastError();
    error = errorText(lastFailure);
    rollback();
    return false;
}

bool ResultsDatabase::failureIsTheRecords() const
{
    const QString code = lastFailure.nativeErrorCode();
    if (postgres) {
        // SQLSTATE classes 22 (a value it cannot hold), 23 (a constraint) and 42 (a statement the driver could
        // not send whole: it cuts a text's literal at a NUL).
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")) ||
               code.startsWith(QLatin1String("42"));
    }
    // SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_RANGE.
    static const QStringList recordCodes = {QStringLiteral("18"), QStringLiteral("19"), QStringLiteral("20"),
                                            QStringLiteral("25")};
    return recordCodes.contains(code);
}

void ResultsDatabase::rollback()
{
    // A connection lost on the way has no transaction left to roll back.
    if (db.isOpen())
        db.rollback();
}

int ResultsDatabase::schemaVersion(QString &error)
{
    // A database without the table (a new one) fails the query: version 0.
    int version = 0;
    runBound(db, QStringLiteral("SELECT MAX(version) FROM rf4ce_schema"), {}, error,
             [&version](const QSqlQuery &row) { version = row.value(0).toInt(); });
    return version;
}

bool ResultsDatabase::makeSchema(QString &error)
{
    QString why;
    // The usual case, a database of this very version, costs one query; anything else is looked at again
    // under the lock below.
    const int found = schemaVersion(why);
    if (found == ResultsSchemaVersion)
        return true;
    if (!begin(why)) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, why);
        return false;
    }
    QSqlQuery query(db);
    // Benches that open a new database at once make its schema one after the other: the first makes it,
    // the others find it made.
    // The server's notices ("relation already exists, skipping") are not for a bench's output.
    if (postgres && (!query.exec(QStringLiteral("SET LOCAL client_min_messages TO WARNING")) ||
                     !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7302284155)")))) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, errorText(query.lastError()));
        rollback();
        return false;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS rf4ce_schema (version INTEGER NOT NULL, "
                                   "upgraded_at TEXT NOT NULL)"))) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, errorText(query.lastError()));
        rollback();
        return false;
    }
    int version = 0;
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM rf4ce_schema"))) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, errorText(query.lastError()));
        rollback();
        return false;
    }
    if (query.next())
        version = query.value(0).toInt();
    query.finish();
    if (version > ResultsSchemaVersion) {
        rollback();
        error = QStringLiteral("the results database %1 has schema version %2, newer than this program's (%3): "
                               "use a newer rf4ce-results and rf4ce-capture with it")
                    .arg(targetName)
                    .arg(version)
                    .arg(ResultsSchemaVersion);
        return false;
    }
    // Steps that fill tables from the rows there are take as long as the rows ask for, more than a store's
    // bound: a server is not to cancel them (SQLite's busy time bounds only the wait for the lock).
    if (postgres && version < ResultsSchemaVersion && !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))) {
        error = QStringLiteral("cannot use the results database %1: %2").arg(targetName, errorText(query.lastError()));
        rollback();
        return false;
    }
    for (int step = version + 1; step <= ResultsSchemaVersion; ++step) {
        const SchemaStep &made = schemaSteps()[step - 1];
        for (const QString &statement : made.statements) {
            if (!query.exec(forEngine(statement, postgres))) {
                error = QStringLiteral("cannot make the schema of the results database %1: %2")
                            .arg(targetName, errorText(query.lastError()));
                rollback();
                return false;
            }
        }
        if ((made.fill && !made.fill(db, why)) ||
            !runBound(db, QStringLiteral("INSERT INTO rf4ce_schema (version, upgraded_at) VALUES (?, ?)"),
                      {step, utcTimestamp(QDateTime::currentDateTimeUtc())}, why)) {
            error = QStringLiteral("cannot make the schema of the results database %1: %2").arg(targetName, why);
            rollback();
            return false;
        }
    }
    if (!commit(why)) {
        error = QStringLiteral("cannot make the schema of the results database %1: %2").arg(targetName, why);
        return false;
    }
    return true;
}

ResultsDatabase::StoreOutcome ResultsDatabase::store(const OcpRecord &record, const QString &source, QString &error)
{
    if (!begin(error))
        return Failed;
    StoreOutcome outcome = storeInTransaction(record, source, error);
    if (outcome == Failed && failureIsTheRecords())
        outcome = Refused;
    if (outcome != Stored) {
        rollback();
        return outcome;
    }
    return commit(error) ? Stored : Failed;
}

int ResultsDatabase::storeMany(const QVector<OcpRecord> &records, const QString &source, QString &error)
{
    if (!begin(error))
        return -1;
    int stored = 0;
    for (const OcpRecord &record : records) {
        const StoreOutcome outcome = storeInTransaction(record, source, error);
        if (outcome == Failed || outcome == Refused) {
            rollback();
            return -1;
        }
        stored += outcome == Stored ? 1 : 0;
    }
    return commit(error) ? stored : -1;
}

namespace {

// The statements that store a record, one per table, with its binder below each: a binder takes one row's
// values from the record and runs its table's statement with them.
const QString InsertRun = QStringLiteral(
    "INSERT INTO runs (record_id, unit_id, model, profile, station, operator, program, program_version, "
    "command_line, parameters, started_at, ended_at, day, status, result, source, stored_at) VALUES (?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (record_id) DO NOTHING");
const QString SelectRunId = QStringLiteral("SELECT id FROM runs WHERE record_id = ?");
// The run stored under an id, with its text; locked on a server until the transaction ends, so that two
// benches replacing a copy cut short take turns.
const QString SelectStoredRun =
    QStringLiteral("SELECT r.id, r.unit_id, r.started_at, r.source, t.text, t.packed FROM runs r LEFT JOIN records t "
                   "ON t.run_id = r.id WHERE r.record_id = ?");
const QString DeleteRun = QStringLiteral("DELETE FROM runs WHERE id = ?");
const QString InsertRecord = QStringLiteral("INSERT INTO records (run_id, text, packed) VALUES (?, '', ?)");
// Stores of one unit's runs take turns on a server from where they count the unit's runs, so that each
// counts with the other's run in view (SQLite's stores take turns anyway). Taken once the run's own row is
// in: stores of one record wait on that row's id first, as before.
const QString LockUnit = QStringLiteral("SELECT pg_advisory_xact_lock(7302, hashtext(?))");
const QString InsertStep =
    QStringLiteral("INSERT INTO steps (run_id, step_index, step_id, name, status, outcome) VALUES (?, ?, ?, ?, ?, ?)");
const QString InsertMeasurement =
    QStringLiteral("INSERT INTO measurements (run_id, step_index, position, name, value, value_text, unit, limit_type, "
                   "limit_value, validators, series_index) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QString InsertCheck = QStringLiteral(
    "INSERT INTO checks (run_id, step_index, position, verdict, type, message) VALUES (?, ?, ?, ?, ?, ?)");
const QString InsertKey = QStringLiteral("INSERT INTO keys (run_id, step_index, key_name, key_code, verdict, passed, "
                                         "hold_time) VALUES (?, ?, ?, ?, ?, ?, ?)");
const QString InsertRecording = QStringLiteral("INSERT INTO recordings (run_id, step_index, number, outcome, "
                                               "audio_uri, report_uri) VALUES (?, ?, ?, ?, ?, ?)");
const QString InsertFile = QStringLiteral("INSERT INTO files (run_id, step_index, position, display_name, uri, "
                                          "content_type, is_snapshot) VALUES (?, ?, ?, ?, ?, ?, ?)");

struct RecordStatements
{
    RecordStatements(const QSqlDatabase &db, bool postgres, QSqlError *failure)
        : postgres(postgres), runs(db, InsertRun, failure), runId(db, SelectRunId, failure),
          storedRun(db, SelectStoredRun + (postgres ? QStringLiteral(" FOR UPDATE OF r") : QString()), failure),
          deleteRun(db, DeleteRun, failure), records(db, InsertRecord, failure), steps(db, InsertStep, failure),
          measurements(db, InsertMeasurement, failure), checks(db, InsertCheck, failure), keys(db, InsertKey, failure),
          recordings(db, InsertRecording, failure), files(db, InsertFile, failure), lockUnit(db, LockUnit, failure),
          dayCounts(db, forEngine(DayCountsShare, postgres), failure),
          stepFailures(db, failureCountsShare(FailureKinds[0]), failure),
          keyFailures(db, failureCountsShare(FailureKinds[1]), failure),
          checkFailures(db, failureCountsShare(FailureKinds[2]), failure), values(db, ValueCountsShare, failure),
          runValues(db, RunValues, failure), valueBounds(db, ValueBounds, failure),
          singleRun(db, SingleRunShare, failure), unitRuns(db, UnitRunIds, failure),
          addRetested(db, QStringLiteral("INSERT INTO retested_units (unit_id) VALUES (?) ON CONFLICT DO NOTHING"),
                      failure),
          removeRetested(db, QStringLiteral("DELETE FROM retested_units WHERE unit_id = ?"), failure),
          failedSteps(db, ResultsSql::FailedSteps + FailedStepsOfRun, failure), causes(db, CauseCountsShare, failure)
    {
    }
    bool postgres;
    BoundStatement runs, runId, storedRun, deleteRun, records, steps, measurements, checks, keys, recordings, files,
        lockUnit, dayCounts, stepFailures, keyFailures, checkFailures, values, runValues, valueBounds, singleRun,
        unitRuns, addRetested, removeRetested, failedSteps, causes;
};

// A unit's only run's failure causes added to their summary (`sign` 1) or taken away (-1); nothing for a
// run that did not fail.
bool countCauses(RecordStatements &statements, qlonglong runId, int sign, QString &error)
{
    QVector<FailedStepRow> rows;
    QVariantList place;
    if (!statements.failedSteps.run({runId}, error, [&](const QSqlQuery &row) {
            rows << ResultsSql::failedStepRowOf(row);
            place = {row.value(8), row.value(9), row.value(10)};
        }))
        return false;
    for (const auto &row : causeRows(failureCauses(rows))) {
        if (!statements.causes.run(QVariantList{row.first[0]} + place +
                                       QVariantList{row.first[1], row.first[2], sign * row.second},
                                   error))
            return false;
    }
    return true;
}

// The unit's share of the units run once and of those run more: a run added (`sign` 1, stored already) or
// taken away (-1, not deleted yet). A unit's only run is counted as such; a second run moves the unit to
// the retested ones and its first run out; taking one of two away moves the unit back.
bool countUnit(RecordStatements &statements, qlonglong runId, const QString &unitId, int sign, QString &error)
{
    QVector<qlonglong> runs;
    if (!statements.unitRuns.run({unitId}, error, [&runs](const QSqlQuery &row) { runs << row.value(0).toLongLong(); }))
        return false;
    if (runs.size() == 1)
        return statements.singleRun.run({sign, runId}, error) && countCauses(statements, runId, sign, error);
    if (runs.size() != 2)
        return true;
    const qlonglong other = runs[0] == runId ? runs[1] : runs[0];
    return statements.singleRun.run({-sign, other}, error) && countCauses(statements, other, -sign, error) &&
           (sign > 0 ? statements.addRetested.run({unitId}, error) : statements.removeRetested.run({unitId}, error));
}

// The values of one measurement in one summary row: the share a run adds to it.
struct ValueShare
{
    QVariantList key; // name, day, profile, station
    qint64 n = 0;
    double shift = 0;
    double shiftedSum = 0;
    double shiftedSquares = 0;
    double low = 0;
    double high = 0;
};

// A run's values, as stored, summed per measurement; about the first value of each.
bool runValueShares(RecordStatements &statements, qlonglong runId, QVector<ValueShare> &shares, QString &error)
{
    shares.clear();
    QHash<QString, int> byName;
    return statements.runValues.run({runId}, error, [&](const QSqlQuery &row) {
        const double value = row.value(4).toDouble();
        const QString name = row.value(0).toString();
        auto found = byName.constFind(name);
        if (found == byName.constEnd()) {
            found = byName.insert(name, shares.size());
            shares.append(ValueShare{{name, row.value(1), row.value(2), row.value(3)}, 0, value, 0, 0, value, value});
        }
        ValueShare &share = shares[*found];
        share.n += 1;
        share.shiftedSum += value - share.shift;
        share.shiftedSquares += (value - share.shift) * (value - share.shift);
        share.low = std::min(share.low, value);
        share.high = std::max(share.high, value);
    });
}

bool countValues(RecordStatements &statements, const QVector<ValueShare> &shares, int sign, QString &error)
{
    for (const ValueShare &share : shares) {
        if (!statements.values.run(share.key + QVariantList{sign * share.n, share.shift, sign * share.shiftedSum,
                                                            sign * share.shiftedSquares, share.low, share.high},
                                   error))
            return false;
    }
    return true;
}

// Adds a stored run's share to the summaries (`sign` 1) or takes it away (-1); its values' shares in `values`.
bool countRun(RecordStatements &statements, qlonglong runId, const QString &unitId, int sign,
              QVector<ValueShare> &values, QString &error)
{
    if (statements.postgres && !statements.lockUnit.run({unitId}, error, [](const QSqlQuery &) {}))
        return false;
    return statements.dayCounts.run({sign, sign, sign, sign, runId}, error) &&
           statements.stepFailures.run({sign, runId}, error) && statements.keyFailures.run({sign, runId}, error) &&
           statements.checkFailures.run({sign, runId}, error) && runValueShares(statements, runId, values, error) &&
           countValues(statements, values, sign, error) && countUnit(statements, runId, unitId, sign, error);
}

// A run stored before taken away: its share of the summaries first, then its rows, then the lowest and
// highest values of the summary rows it was in, from the runs that stay.
bool removeRun(RecordStatements &statements, qlonglong runId, const QString &unitId, QString &error)
{
    QVector<ValueShare> values;
    if (!countRun(statements, runId, unitId, -1, values, error) || !statements.deleteRun.run({runId}, error))
        return false;
    for (const ValueShare &share : values) {
        if (!statements.valueBounds.run(share.key, error))
            return false;
    }
    return true;
}

// What is stored under a record's id.
struct StoredRun
{
    qlonglong id = -1; // -1: nothing (it went while this looked)
    QString unitId;
    QString startedAt;
    QString source;
    OcpRecord record;
};

bool findStoredRun(RecordStatements &statements, const QString &recordId, StoredRun &stored, QString &error)
{
    stored = StoredRun();
    return statements.storedRun.run({recordId}, error, [&stored](const QSqlQuery &row) {
        stored.id = row.value(0).toLongLong();
        stored.unitId = row.value(1).toString();
        stored.startedAt = row.value(2).toString();
        stored.source = row.value(3).toString();
        const QByteArray text = storedRecordText(row.value(4), row.value(5));
        QString unreadable;
        if (!parseOcpRecord(text, stored.record, unreadable)) {
            // Stored by an older program that read it more loosely: only the very same text is the same.
            stored.record = OcpRecord();
            stored.record.text = text;
            stored.record.readBytes = text.size();
        }
    });
}

// The record as the database gives its text back (UTF-8 as Qt reads it), to compare with what is stored.
OcpRecord asStoredText(const OcpRecord &record)
{
    const QByteArray text = QString::fromUtf8(record.text).toUtf8();
    if (text == record.text)
        return record;
    OcpRecord normalised;
    QString unreadable;
    if (!parseOcpRecord(text, normalised, unreadable)) {
        normalised.text = text;
        normalised.readBytes = text.size();
    }
    return normalised;
}

QString describedRun(const QString &unitId, const QString &startedAt, const QString &source)
{
    return QStringLiteral("unit %1 started %2 (%3)")
        .arg(unitId, startedAt, source.isEmpty() ? QStringLiteral("no file") : QDir::toNativeSeparators(source));
}

// The run's row and its id; -1 in `runId` when the record is there already (stored before, its
// acknowledgement lost). Two benches storing it at once wait on the unique id, and the second finds the
// first's row.
bool addRun(RecordStatements &statements, const OcpRecord &record, const QString &source, qlonglong &runId,
            QString &error)
{
    runId = -1;
    if (!statements.runs.run({record.recordId, record.unitId, textOrNull(record.model), textOrNull(record.profile),
                              textOrNull(record.station), textOrNull(record.operatorName), textOrNull(record.program),
                              textOrNull(record.programVersion), textOrNull(record.commandLine),
                              textOrNull(record.parametersJson), utcTimestamp(record.startedAt),
                              textOrNull(utcTimestamp(record.endedAt)), record.day, textOrNull(record.status),
                              textOrNull(record.result), textOrNull(source),
                              utcTimestamp(QDateTime::currentDateTimeUtc())},
                             error))
        return false;
    if (statements.runs.rowsAffected() == 0)
        return true;
    if (!statements.runId.run({record.recordId}, error,
                              [&runId](const QSqlQuery &row) { runId = row.value(0).toLongLong(); }))
        return false;
    if (runId < 0) {
        error = QStringLiteral("the stored run is not found again");
        return false;
    }
    return true;
}

bool addRecordText(RecordStatements &statements, qlonglong runId, const OcpRecord &record, QString &error)
{
    // As UTF-8 the way Qt reads it, as the text column held it: asStoredText() compares with that.
    return statements.records.run({runId, qCompress(QString::fromUtf8(record.text).toUtf8())}, error);
}

// The binders of a step's rows: `index` is the step's place in the record.
bool addStep(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    return statements.steps.run(
        {runId, index, step.stepId, textOrNull(step.name), textOrNull(step.status), textOrNull(stepOutcome(step))},
        error);
}

bool addMeasurements(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    for (int m = 0; m < step.measurements.size(); ++m) {
        const OcpMeasurement &value = step.measurements[m];
        if (!statements.measurements.run(
                {runId, index, m, textOrNull(value.name), numberOrNull(value.value), textOrNull(valueText(value.value)),
                 textOrNull(value.unit), textOrNull(value.limitType), numberOrNull(value.limitValue),
                 textOrNull(value.validatorsJson),
                 value.seriesIndex >= 0 ? QVariant(value.seriesIndex) : QVariant(QVariant::Int)},
                error))
            return false;
    }
    return true;
}

bool addChecks(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    for (int d = 0; d < step.diagnoses.size(); ++d) {
        const OcpDiagnosis &diagnosis = step.diagnoses[d];
        if (!statements.checks.run({runId, index, d, textOrNull(diagnosis.verdict), textOrNull(diagnosis.type),
                                    textOrNull(diagnosis.message)},
                                   error))
            return false;
    }
    return true;
}

bool addFiles(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    for (int f = 0; f < step.files.size(); ++f) {
        const OcpFile &entry = step.files[f];
        if (!statements.files.run({runId, index, f, textOrNull(entry.displayName), textOrNull(entry.uri),
                                   textOrNull(entry.contentType), entry.isSnapshot ? 1 : 0},
                                  error))
            return false;
    }
    return true;
}

// The capture program's own steps: keys and recordings get rows of their own for the questions about them.
bool addKey(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    const RecordStepSubject &subject = step.subject;
    if (subject.kind != RecordStepKind::Key && subject.kind != RecordStepKind::UnknownCode)
        return true;
    QVariant hold(QVariant::Double);
    for (const OcpMeasurement &value : step.measurements) {
        if (value.name == QLatin1String("hold_time"))
            hold = numberOrNull(value.value);
    }
    const QString outcome = stepOutcome(step);
    return statements.keys.run(
        {runId, index, subject.keyName.isEmpty() ? QVariant(QVariant::String) : QVariant(subject.keyName),
         subject.keyCode >= 0 ? QVariant(subject.keyCode) : QVariant(QVariant::Int),
         step.diagnoses.isEmpty() ? QVariant(QVariant::String) : QVariant(step.diagnoses.first().verdict),
         outcome.isEmpty() ? QVariant(QVariant::Int) : QVariant(outcome == QLatin1String("PASS") ? 1 : 0), hold},
        error);
}

bool addRecording(RecordStatements &statements, qlonglong runId, int index, const OcpStep &step, QString &error)
{
    if (step.subject.kind != RecordStepKind::Recording)
        return true;
    QVariant audio(QVariant::String), report(QVariant::String);
    for (const OcpFile &entry : step.files) {
        if (entry.contentType == QLatin1String("audio/wav") && audio.isNull())
            audio = entry.uri;
        else if (entry.contentType == QLatin1String("application/json") && report.isNull())
            report = entry.uri;
    }
    return statements.recordings.run(
        {runId, index, step.subject.recordingNumber, textOrNull(stepOutcome(step)), audio, report}, error);
}

using StepBinder = bool (*)(RecordStatements &, qlonglong, int, const OcpStep &, QString &);
const StepBinder StepBinders[] = {addStep, addMeasurements, addChecks, addFiles, addKey, addRecording};

} // namespace

ResultsDatabase::StoreOutcome ResultsDatabase::storeInTransaction(const OcpRecord &record, const QString &source,
                                                                  QString &error)
{
    RecordStatements statements(db, postgres, &lastFailure);
    qlonglong runId = -1;
    // A record's id may be stored already: with the same record, with a copy of it cut short (stored while
    // its run was still going, or from a spool file cut off), or with another record. The whole one stays.
    // Another bench may replace the stored run while this one looks: then it looks again.
    for (int attempt = 0; runId < 0; ++attempt) {
        if (!addRun(statements, record, source, runId, error))
            return Failed;
        if (runId >= 0)
            break;
        StoredRun stored;
        if (!findStoredRun(statements, record.recordId, stored, error))
            return Failed;
        if (stored.id < 0) {
            if (attempt < 3)
                continue;
            error = QStringLiteral("the stored run is not found again");
            return Failed;
        }
        switch (compareRecordVersions(stored.record, asStoredText(record))) {
        case RecordVersions::Same:
        case RecordVersions::FirstLonger:
            return AlreadyStored;
        case RecordVersions::Different:
            error = QStringLiteral("another record has the id %1 already: %2; this one is %3")
                        .arg(record.recordId, describedRun(stored.unitId, stored.startedAt, stored.source),
                             describedRun(record.unitId, utcTimestamp(record.startedAt), source));
            return Refused;
        case RecordVersions::SecondLonger:
            if (!ResultsViews::runRemoved(db, stored.id, error) ||
                !removeRun(statements, stored.id, stored.unitId, error))
                return Failed;
            break;
        }
    }
    for (int s = 0; s < record.steps.size(); ++s) {
        for (const StepBinder bind : StepBinders) {
            if (!bind(statements, runId, s, record.steps[s], error))
                return Failed;
        }
    }
    QVector<ValueShare> values;
    return countRun(statements, runId, record.unitId, 1, values, error) &&
                   addRecordText(statements, runId, record, error) && ResultsViews::runStored(db, runId, record, error)
               ? Stored
               : Failed;
}

QVector<YieldRow> ResultsDatabase::summary(const ResultsFilter &filter, QString &error)
{
    QVector<YieldRow> rows;
    // A group whose runs were all replaced keeps its row with nothing in it.
    runBound(db,
             QStringLiteral("SELECT CASE WHEN d.no_profile = 1 THEN NULL ELSE d.profile END, CASE WHEN d.no_station = "
                            "1 THEN NULL ELSE d.station END, d.day, d.runs, d.units, d.passed, d.failed FROM "
                            "day_counts d WHERE d.runs > 0 AND ") +
                 filterClauseOn(filter, QStringLiteral("d")) + QStringLiteral(" ORDER BY d.day, 1, 2"),
             filterValues(filter), error, [&rows](const QSqlQuery &query) {
                 YieldRow row;
                 row.profile = query.value(0).toString();
                 row.station = query.value(1).toString();
                 row.day = query.value(2).toString();
                 row.runs = query.value(3).toInt();
                 row.units = query.value(4).toInt();
                 row.passed = query.value(5).toInt();
                 row.failed = query.value(6).toInt();
                 rows.append(row);
             });
    return rows;
}

QVector<YieldRow> ResultsDatabase::yieldByDay(const ResultsFilter &filter, QString &error)
{
    QVector<YieldRow> rows;
    runBound(db,
             QStringLiteral("SELECT d.day, SUM(d.runs), 0, SUM(d.passed), SUM(d.failed) FROM day_counts d WHERE "
                            "d.runs > 0 AND ") +
                 filterClauseOn(filter, QStringLiteral("d")) + QStringLiteral(" GROUP BY d.day ORDER BY d.day"),
             filterValues(filter), error, [&rows](const QSqlQuery &query) {
                 YieldRow row;
                 row.day = query.value(0).toString();
                 row.runs = query.value(1).toInt();
                 row.units = query.value(2).toInt();
                 row.passed = query.value(3).toInt();
                 row.failed = query.value(4).toInt();
                 rows.append(row);
             });
    return rows;
}

FailureTables ResultsDatabase::failures(const ResultsFilter &filter, int limit, QString &error)
{
    FailureTables tables;
    const QString where = filterClauseOn(filter, QStringLiteral("f"));
    const auto collect = [&](const QString &kind, QVector<FailureCount> &into) {
        return runBound(db,
                        QStringLiteral("SELECT CASE WHEN f.no_name = 1 THEN NULL ELSE f.name END, SUM(f.failures) AS "
                                       "n FROM failure_counts f WHERE f.kind = ? AND ") +
                            where +
                            QStringLiteral(" GROUP BY f.name, f.no_name HAVING SUM(f.failures) > 0 ORDER BY n DESC, "
                                           "1 LIMIT ?"),
                        QVariantList{kind} + filterValues(filter) << limit, error, [&into](const QSqlQuery &query) {
                            into.append(FailureCount{query.value(0).toString(), query.value(1).toInt(), 0});
                        });
    };
    if (!collect(QStringLiteral("step"), tables.steps) || !collect(QStringLiteral("key"), tables.keys) ||
        !collect(QStringLiteral("check"), tables.checks))
        return FailureTables();
    return tables;
}

bool ResultsDatabase::recordText(const QString &recordId, QByteArray &text, QString &error)
{
    text.clear();
    bool found = false;
    if (!runBound(db,
                  QStringLiteral("SELECT t.text, t.packed FROM records t JOIN runs r ON r.id = t.run_id WHERE "
                                 "r.record_id = ?"),
                  {recordId}, error, [&](const QSqlQuery &query) {
                      text = storedRecordText(query.value(0), query.value(1));
                      found = true;
                  }))
        return false;
    if (!found)
        error = QStringLiteral("no record has the id %1").arg(recordId);
    return found;
}

bool ResultsDatabase::rebuildSummaries(QString &error)
{
    if (!begin(error))
        return false;
    QSqlQuery query(db);
    // As long as the rows ask for, like the schema step that fills them first.
    if (postgres && !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))) {
        lastFailure = query.lastError();
        error = errorText(lastFailure);
        rollback();
        return false;
    }
    for (const QString &statement :
         QStringList{QStringLiteral("DELETE FROM day_counts"), QStringLiteral("DELETE FROM failure_counts"),
                     QStringLiteral("DELETE FROM value_counts"), QStringLiteral("DELETE FROM single_runs"),
                     QStringLiteral("DELETE FROM retested_units"), QStringLiteral("DELETE FROM cause_counts")} +
             SummaryFill) {
        if (!query.exec(statement)) {
            lastFailure = query.lastError();
            error = errorText(lastFailure);
            rollback();
            return false;
        }
    }
    // The dashboards' rows too: the measurements' limits and the cycle summaries.
    if (!fillCauseCounts(db, error) || !query.exec(QStringLiteral("DELETE FROM cycle_durations")) ||
        !query.exec(QStringLiteral("DELETE FROM cycle_hours")) || !ResultsViews::fillStoredRows(db, error)) {
        if (error.isEmpty())
            error = errorText(query.lastError());
        rollback();
        return false;
    }
    return commit(error);
}

namespace {

// The column order is a contract with runRowOf(), which reads by position, so a column added here
// needs its place there. The subquery rather than a join keeps one row per run even if several
// HTML files belong to it: MIN picks one of them, and a run without any gets NULL, which is read
// as an empty string.
const QString RunColumns = QStringLiteral(
    "r.record_id, r.unit_id, r.profile, r.station, r.operator, r.started_at, r.day, r.status, r.result, r.source, "
    "(SELECT MIN(f.uri) FROM files f WHERE f.run_id = r.id AND f.content_type = 'text/html')");

RunRow runRowOf(const QSqlQuery &query)
{
    RunRow row;
    row.recordId = query.value(0).toString();
    row.unitId = query.value(1).toString();
    row.profile = query.value(2).toString();
    row.station = query.value(3).toString();
    row.operatorName = query.value(4).toString();
    row.startedAt = query.value(5).toString();
    row.day = query.value(6).toString();
    row.status = query.value(7).toString();
    row.result = query.value(8).toString();
    row.source = query.value(9).toString();
    row.reportUri = query.value(10).toString();
    return row;
}

} // namespace

QVector<RunRow> ResultsDatabase::latestRuns(const ResultsFilter &filter, int limit, QString &error)
{
    QVector<RunRow> rows;
    runBound(db,
             QStringLiteral("SELECT ") + RunColumns + QStringLiteral(" FROM runs r WHERE ") + filterClause(filter) +
                 QStringLiteral(" ORDER BY r.started_at DESC, r.id DESC LIMIT ?"),
             filterValues(filter) << limit, error, [&rows](const QSqlQuery &query) { rows.append(runRowOf(query)); });
    return rows;
}

QVector<RunRow> ResultsDatabase::unitRuns(const QString &unitId, QString &error)
{
    QVector<RunRow> rows;
    runBound(db,
             QStringLiteral("SELECT ") + RunColumns +
                 QStringLiteral(" FROM runs r WHERE r.unit_id = ? ORDER BY r.started_at, r.id"),
             {unitId}, error, [&rows](const QSqlQuery &query) { rows.append(runRowOf(query)); });
    return rows;
}

QVector<ResultsDatabase::StepDetail> ResultsDatabase::runSteps(const QString &recordId, QString &error)
{
    QVector<StepDetail> steps;
    // Each check and measurement goes to the step of its index; one of an index without a step is left out.
    const auto stepAt = [&steps](const QSqlQuery &query) -> StepDetail * {
        const int index = query.value(0).toInt();
        return index >= 0 && index < steps.size() ? &steps[index] : nullptr;
    };
    if (!runBound(db,
                  QStringLiteral("SELECT s.step_index, s.name, s.status, s.outcome FROM steps s JOIN runs r ON "
                                 "r.id = s.run_id WHERE r.record_id = ? ORDER BY s.step_index"),
                  {recordId}, error,
                  [&steps](const QSqlQuery &query) {
                      steps.append(StepDetail{
                          query.value(1).toString(), query.value(2).toString(), query.value(3).toString(), {}, {}});
                  }) ||
        !runBound(db,
                  QStringLiteral("SELECT c.step_index, c.type, c.verdict, c.message FROM checks c JOIN runs r ON "
                                 "r.id = c.run_id WHERE r.record_id = ? ORDER BY c.step_index, c.position"),
                  {recordId}, error, [&stepAt](const QSqlQuery &query) {
                      StepDetail *step = stepAt(query);
                      if (!step)
                          return;
                      QString line = query.value(1).toString() + QLatin1Char(' ') + query.value(2).toString();
                      if (!query.value(3).toString().isEmpty())
                          line += QStringLiteral(": ") + query.value(3).toString();
                      step->checks << line;
                  }))
        return steps;
    runBound(db,
             QStringLiteral("SELECT m.step_index, m.name, m.value, m.value_text, m.unit, m.limit_type, "
                            "m.limit_value FROM measurements m JOIN runs r ON r.id = m.run_id WHERE "
                            "r.record_id = ? ORDER BY m.step_index, m.position"),
             {recordId}, error, [&stepAt](const QSqlQuery &query) {
                 StepDetail *step = stepAt(query);
                 if (!step)
                     return;
                 const QString value =
                     query.value(2).isNull() ? query.value(3).toString() : QString::number(query.value(2).toDouble());
                 QString line = query.value(1).toString() + QStringLiteral(" = ") + value;
                 if (!query.value(4).toString().isEmpty())
                     line += QLatin1Char(' ') + query.value(4).toString();
                 if (!query.value(5).toString().isEmpty())
                     line += QStringLiteral(" (%1 %2)")
                                 .arg(query.value(5).toString(), QString::number(query.value(6).toDouble()));
                 step->measurements << line;
             });
    return steps;
}

bool ResultsDatabase::valueRange(const ResultsFilter &filter, const QString &measurement, double &low, double &high,
                                 qint64 &count, QString &error)
{
    qint64 found = 0;
    if (!runBound(db,
                  QStringLiteral("SELECT MIN(v.low), MAX(v.high), SUM(v.n) FROM value_counts v WHERE v.name = ? AND "
                                 "v.n > 0 AND ") +
                      filterClauseOn(filter, QStringLiteral("v")),
                  QVariantList{measurement} + filterValues(filter), error, [&](const QSqlQuery &query) {
                      low = query.value(0).toDouble();
                      high = query.value(1).toDouble();
                      found = query.value(2).toLongLong();
                  }))
        return false;
    count = found;
    return true;
}

bool ResultsDatabase::histogram(const ResultsFilter &filter, const QString &measurement, double low, double high,
                                QVector<int> &bins, QString &error)
{
    if (bins.isEmpty() || !(high > low))
        return true;
    // The bin of a value: its distance from `low` in bin widths, rounded down (SQLite's cast truncates,
    // PostgreSQL's rounds, so it is told to floor); values outside the range are clamped below.
    const QString bin = postgres ? QStringLiteral("CAST(FLOOR((m.value - ?) / ?) AS INTEGER)")
                                 : QStringLiteral("CAST((m.value - ?) / ? AS INTEGER)");
    const double width = (high - low) / bins.size();
    return runBound(
        db,
        QStringLiteral("SELECT ") + bin + QStringLiteral(" AS bin, COUNT(*) FROM measurements m") +
            runsJoin(filter, QStringLiteral("m")) + QStringLiteral(" WHERE m.name = ? AND m.value IS NOT NULL AND ") +
            filterClause(filter) + QStringLiteral(" GROUP BY 1"),
        QVariantList{low, width, measurement} + filterValues(filter), error, [&bins](const QSqlQuery &query) {
            bins[std::clamp(query.value(0).toInt(), 0, int(bins.size()) - 1)] += query.value(1).toInt();
        });
}

bool ResultsDatabase::currentLimits(const ResultsFilter &filter, const QString &measurement, QStringList &limitTypes,
                                    QVector<double> &limits, QString &error)
{
    return runBound(db,
                    QStringLiteral("SELECT t.limit_type, t.limit_value, COUNT(*) AS n FROM (SELECT m.limit_type, "
                                   "m.limit_value FROM measurements m") +
                        runsJoin(filter, QStringLiteral("m")) +
                        QStringLiteral(" WHERE m.name = ? AND m.limit_value IS NOT NULL AND ") + filterClause(filter) +
                        QStringLiteral(" ORDER BY m.run_id DESC LIMIT 1000) t GROUP BY t.limit_type, t.limit_value "
                                       "ORDER BY n DESC LIMIT 3"),
                    QVariantList{measurement} + filterValues(filter), error, [&](const QSqlQuery &query) {
                        limitTypes << query.value(0).toString();
                        limits << query.value(1).toDouble();
                    });
}

QStringList ResultsDatabase::exportColumns()
{
    return {QStringLiteral("record_id"),    QStringLiteral("unit_id"),     QStringLiteral("profile"),
            QStringLiteral("station"),      QStringLiteral("operator"),    QStringLiteral("started_at"),
            QStringLiteral("status"),       QStringLiteral("result"),      QStringLiteral("step"),
            QStringLiteral("step_outcome"), QStringLiteral("measurement"), QStringLiteral("value"),
            QStringLiteral("unit"),         QStringLiteral("limit_type"),  QStringLiteral("limit_value"),
            QStringLiteral("key_name"),     QStringLiteral("key_code"),    QStringLiteral("diagnosis")};
}

bool ResultsDatabase::forEachExportRow(const ResultsFilter &filter,
                                       const std::function<void(const QVariantList &)> &take, QString &error)
{
    // Every step but the run's own files (no check of the unit) is a row, once per measurement or once
    // without any; its key from the keys table, its diagnosis the first that failed, else the first.
    const QString diagnosis = QStringLiteral("(SELECT c.verdict FROM checks c WHERE c.run_id = s.run_id AND "
                                             "c.step_index = s.step_index%1 ORDER BY c.position LIMIT 1)");
    const int columns = exportColumns().size();
    QVariantList row;
    return runBound(
        db,
        QStringLiteral("SELECT r.record_id, r.unit_id, r.profile, r.station, r.operator, r.started_at, r.status, "
                       "r.result, s.name, s.outcome, m.name, COALESCE(CAST(m.value AS TEXT), m.value_text), m.unit, "
                       "m.limit_type, m.limit_value, k.key_name, k.key_code, COALESCE(") +
            diagnosis.arg(QStringLiteral(" AND c.type = 'FAIL'")) + QStringLiteral(", ") + diagnosis.arg(QString()) +
            QStringLiteral(") FROM runs r JOIN steps s ON s.run_id = r.id LEFT JOIN measurements m ON m.run_id = "
                           "s.run_id AND m.step_index = s.step_index LEFT JOIN keys k ON k.run_id = s.run_id AND "
                           "k.step_index = s.step_index WHERE COALESCE(s.name, '') <> ? AND ") +
            filterClause(filter) + QStringLiteral(" ORDER BY r.started_at, r.id, s.step_index, m.position"),
        QVariantList{RecordNames::runFiles()} + filterValues(filter), error, [&](const QSqlQuery &query) {
            row.clear();
            for (int c = 0; c < columns; ++c)
                row << query.value(c);
            take(row);
        });
}
