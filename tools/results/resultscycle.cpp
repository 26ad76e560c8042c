/*
 * Keeps two tables of run counts, one by starting hour and one by whole-second duration, and reads
 * medians, 90th percentiles and units per hour back from them. On the write side a run's stored
 * row becomes a key and a timing, and these are added to or taken from both tables, either singly
 * or in one pass over the whole runs table. On the read side one SQL statement is assembled from a
 * filter and a list of groups; it ranks the durations, counts the station hours and joins the two
 * results. Both sides depend on the column orders fixed in the constants below, because values are
 * bound and read by position.
 */
#include "resultscycle.h"

#include <QDateTime>
#include <QHash>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// What a run is counted under in both summaries; none of it NULL (a run without a station is counted
// under ''), so that each row has one key.
struct SummaryKey
{
    QString day;
    QString station;
    QString operatorName;
    QString profile;
    QString version;
};

// Adds to the row already there instead of replacing it, so the same statement counts runs in and,
// with a negative number, out. The conflict target needs a unique key over exactly these six
// columns.
const QString HoursUpsert = QStringLiteral(
    "INSERT INTO cycle_hours (day, started_hour, station, operator, profile, program_version, runs) VALUES (?, ?, ?, "
    "?, ?, ?, ?) ON CONFLICT (day, started_hour, station, operator, profile, program_version) DO UPDATE SET runs = "
    "cycle_hours.runs + excluded.runs");
// Takes the first six values of the upsert in the same order. The condition on runs makes it
// harmless for a row that still has runs left.
const QString HoursEmptied =
    QStringLiteral("DELETE FROM cycle_hours WHERE day = ? AND started_hour = ? AND station = ? AND operator = ? AND "
                   "profile = ? AND program_version = ? AND runs <= 0");
// The seconds come after the version here, whereas the hour comes second in the other table, so
// the two value lists are not interchangeable.
const QString DurationsUpsert = QStringLiteral(
    "INSERT INTO cycle_durations (day, station, operator, profile, program_version, seconds, runs) VALUES (?, ?, ?, "
    "?, ?, ?, ?) ON CONFLICT (day, station, operator, profile, program_version, seconds) DO UPDATE SET runs = "
    "cycle_durations.runs + excluded.runs");
const QString DurationsEmptied =
    QStringLiteral("DELETE FROM cycle_durations WHERE day = ? AND station = ? AND operator = ? AND profile = ? AND "
                   "program_version = ? AND seconds = ? AND runs <= 0");

// The columns of a run that its key and timing come from, in the order keyOf() reads them.
const QString RunColumns =
    QStringLiteral("started_at, ended_at, day, COALESCE(station, ''), COALESCE(operator, ''), COALESCE(profile, ''), "
                   "COALESCE(program_version, '')");

// Reads by position from a query that selects RunColumns. Columns 0 and 1 are the start and end,
// which the callers pass to runTiming().
SummaryKey keyOf(const QSqlQuery &row)
{
    return SummaryKey{row.value(2).toString(), row.value(3).toString(), row.value(4).toString(),
                      row.value(5).toString(), row.value(6).toString()};
}

// Adds `delta` runs to the hour's row and, for a run with a time, to its time's row; a row that comes to
// no runs goes, so that an hour without runs is never a working hour.
bool adjustSummaries(const QSqlDatabase &db, const SummaryKey &key, const RunTiming &timing, qint64 delta,
                     QString &error)
{
    const QVariantList hour = {key.day, timing.startedHour, key.station, key.operatorName, key.profile, key.version};
    // The order matters when counting out: a row with 1 run is first brought to 0 and then
    // deleted. Deleting first would leave the 0 row behind, and the statement below would count it
    // as an hour worked.
    if (!ResultsSql::run(db, HoursUpsert, hour + QVariantList{delta}, error) ||
        (delta < 0 && !ResultsSql::run(db, HoursEmptied, hour, error)))
        return false;
    // A run without a time stays out of the durations, so a group's total runs can exceed its
    // timed runs.
    if (!timing.timed)
        return true;
    const QVariantList time = {key.day, key.station, key.operatorName, key.profile, key.version, timing.seconds};
    return ResultsSql::run(db, DurationsUpsert, time + QVariantList{delta}, error) &&
           (delta >= 0 || ResultsSql::run(db, DurationsEmptied, time, error));
}

// The summaries' column of a grouping: a fixed name, never text from the data.
QString groupColumn(YieldGrouping grouping)
{
    // The returned text goes into the SQL as it stands. There is no default case, so a compiler
    // can warn about an enumerator left out; the return after the switch covers values outside the
    // enumeration.
    switch (grouping) {
    case YieldGrouping::Day:
        return QStringLiteral("r.day");
    case YieldGrouping::Station:
        return QStringLiteral("r.station");
    case YieldGrouping::Operator:
        return QStringLiteral("r.operator");
    case YieldGrouping::Profile:
        return QStringLiteral("r.profile");
    case YieldGrouping::Version:
        return QStringLiteral("r.program_version");
    }
    return QStringLiteral("r.station");
}

// Made for no group or one: the figures start at the column after the groups, and only column 0 is
// kept as the group's text.
bool readCycleRows(ResultsDatabase &database, const ResultsFilter &filter, const QVector<CycleGroup> &groups,
                   QVector<CycleRow> &rows, QString &error)
{
    const int first = groups.size();
    const QVariantList values = ResultsSql::filterValues(filter);
    // The filter clause stands in the statement twice, first over the durations and then over the
    // hours, so its values are bound twice in the same order.
    return ResultsSql::run(database.connection(), cycleStatement(groups, ResultsSql::filterClause(filter)),
                           values + values, error, [&](const QSqlQuery &query) {
                               CycleRow row;
                               row.group = first > 0 ? query.value(0).toString() : QStringLiteral("all");
                               row.runs = query.value(first).toLongLong();
                               row.timedRuns = query.value(first + 1).toLongLong();
                               // Without timed runs the median and p90 are NULL and become 0 here;
                               // timedRuns tells that apart from a real time of 0 seconds.
                               row.medianSeconds = query.value(first + 2).toLongLong();
                               row.p90Seconds = query.value(first + 3).toLongLong();
                               row.workingHours = query.value(first + 4).toLongLong();
                               row.unitsPerHour = query.value(first + 5).isNull()
                                                      ? std::numeric_limits<double>::quiet_NaN()
                                                      : query.value(first + 5).toDouble();
                               rows.append(row);
                           });
}

} // namespace

qint64 cycleSeconds(qint64 milliseconds)
{
    // 1499 ms gives 1999 / 1000 = 1 and 1500 ms gives 2000 / 1000 = 2. This holds for values from
    // 0 up; integer division cuts towards zero, so negative ones would round differently.
    return (milliseconds + 500) / 1000;
}

RunTiming runTiming(const QString &startedAt, const QString &endedAt)
{
    RunTiming timing;
    // The stored form: the hour is the text up to the minutes.
    timing.startedHour = startedAt.left(13);
    if (endedAt.isEmpty())
        return timing;
    const QDateTime start = QDateTime::fromString(startedAt, Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(endedAt, Qt::ISODateWithMs);
    // An end equal to the start passes and counts as a timed run of 0 seconds.
    if (!start.isValid() || !end.isValid() || end < start)
        return timing;
    timing.timed = true;
    timing.seconds = cycleSeconds(start.msecsTo(end));
    return timing;
}

namespace {

// The groups as each step of a statement lists them: as selected from the summaries, by name, and matched up.
struct CycleGroupLists
{
    // Five parallel lists with one entry per group, in the same order. A group r.station named grp
    // gives "r.station AS grp", "grp", "r.station", "h.grp" and "q.grp = h.grp".
    QStringList selected, names, expressions, answered, matched;
    explicit CycleGroupLists(const QVector<CycleGroup> &groups)
    {
        for (const CycleGroup &group : groups) {
            selected << group.expression + QStringLiteral(" AS ") + group.name;
            names << group.name;
            expressions << group.expression;
            answered << QStringLiteral("h.") + group.name;
            matched << QStringLiteral("q.%1 = h.%1").arg(group.name);
        }
    }
    static QString list(const QStringList &items)
    {
        // The trailing comma lets the result stand directly before further columns, and an empty
        // list leaves no stray comma.
        return items.isEmpty() ? QString() : items.join(QStringLiteral(", ")) + QStringLiteral(", ");
    }
    QString groupedByName() const
    {
        // Without groups the clause is left out, so the aggregates run over everything and yield
        // one row even when no rows match.
        return names.isEmpty() ? QString() : QStringLiteral(" GROUP BY ") + names.join(QStringLiteral(", "));
    }
};

// The steps of a statement that rank the times of the groups' runs, up to `quantiles` (the groups, timed,
// median, p90); its values are those of `where` once.
QString quantileSteps(const CycleGroupLists &lists, const QString &where)
{
    // Without groups the window spans all rows. As an example, one run of 10 s, two of 20 s and
    // one of 40 s give reached 1, 3, 4 and timed 4. The median is 20, the first with 2 * reached
    // >= 4 (6), and p90 is 40, the first with 10 * reached >= 36 (40).
    const QString partition =
        lists.names.isEmpty() ? QString() : QStringLiteral("PARTITION BY ") + lists.names.join(QStringLiteral(", "));
    // The rank of a time among n: the number of times up to it (`reached`) is the first at least n / 2 (at
    // least 9n / 10), in whole numbers.
    return QStringLiteral("WITH durations AS (SELECT ") + CycleGroupLists::list(lists.selected) +
           QStringLiteral("r.seconds, SUM(r.runs) AS runs FROM cycle_durations r WHERE ") + where +
           QStringLiteral(" GROUP BY ") + CycleGroupLists::list(lists.expressions) +
           QStringLiteral("r.seconds), ranked AS (SELECT ") + CycleGroupLists::list(lists.names) +
           QStringLiteral("seconds, SUM(runs) OVER (") + partition +
           QStringLiteral(" ORDER BY seconds) AS reached, SUM(runs) OVER (") + partition +
           QStringLiteral(") AS timed FROM durations), quantiles AS (SELECT ") + CycleGroupLists::list(lists.names) +
           QStringLiteral("MAX(timed) AS timed, MIN(CASE WHEN 2 * reached >= timed THEN seconds END) AS median, "
                          "MIN(CASE WHEN 10 * reached >= 9 * timed THEN seconds END) AS p90 FROM ranked") +
           lists.groupedByName() + QStringLiteral(")");
}

} // namespace

QString cycleStatement(const QVector<CycleGroup> &groups, const QString &where)
{
    const CycleGroupLists lists(groups);
    const auto list = &CycleGroupLists::list;
    // Slots merges the rows of one station and hour within a group, so COUNT(*) counts station
    // hours: two operators with 3 and 2 runs in the same hour at one station make one slot of 5
    // runs when grouped by day. The join starts from the hours, since a group with only untimed
    // runs has no quantiles row and must still appear. Without groups each side has a single row,
    // and 1 = 1 pairs them.
    return quantileSteps(lists, where) + QStringLiteral(", slots AS (SELECT ") + list(lists.selected) +
           QStringLiteral("r.station AS slot_station, r.started_hour AS slot_hour, SUM(r.runs) AS runs FROM "
                          "cycle_hours r WHERE ") +
           where + QStringLiteral(" GROUP BY ") + list(lists.expressions) +
           QStringLiteral("r.station, r.started_hour), hours AS (SELECT ") + list(lists.names) +
           QStringLiteral("COUNT(*) AS hours, SUM(runs) AS runs FROM slots") + lists.groupedByName() +
           QStringLiteral(") SELECT ") + list(lists.answered) +
           QStringLiteral("CAST(COALESCE(h.runs, 0) AS BIGINT) AS runs, CAST(COALESCE(q.timed, 0) AS BIGINT) AS "
                          "timed_runs, q.median AS "
                          "median_seconds, q.p90 AS p90_seconds, h.hours AS working_hours, CAST(h.runs AS DOUBLE "
                          "PRECISION) / NULLIF(h.hours, 0) AS units_per_hour FROM hours h LEFT JOIN quantiles q ON ") +
           (lists.matched.isEmpty() ? QStringLiteral("1 = 1") : lists.matched.join(QStringLiteral(" AND ")));
}

QString cycleSecondsText(const CycleRow &row, qint64 seconds)
{
    // The row only decides whether there is a time to show; the caller passes its median or p90 as
    // the seconds.
    return row.timedRuns > 0 ? QString::number(seconds) : QStringLiteral("-");
}

QString unitsPerHourText(const CycleRow &row)
{
    return std::isnan(row.unitsPerHour) ? QStringLiteral("-") : QString::number(row.unitsPerHour, 'f', 1);
}

QVector<CycleRow> cycleTimes(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping,
                             QString &error)
{
    QVector<CycleRow> rows;
    // An empty result can also mean that no run matched the filter, so emptiness alone does not
    // signal a failure.
    if (!readCycleRows(database, filter, {CycleGroup{groupColumn(grouping), QStringLiteral("grp")}}, rows, error))
        return {};
    // Compares as text, so a group "10" comes before "9".
    std::sort(rows.begin(), rows.end(), [](const CycleRow &a, const CycleRow &b) { return a.group < b.group; });
    return rows;
}

bool overallCycleTime(ResultsDatabase &database, const ResultsFilter &filter, CycleRow &row, QString &error)
{
    QVector<CycleRow> rows;
    if (!readCycleRows(database, filter, {}, rows, error))
        return false;
    row = rows.value(0);
    row.group = QStringLiteral("all");
    return true;
}

// The rows must be grouped by station under the same filter. Grouped by operator, an hour that two
// operators shared at one station would be added twice.
bool overallCycleTime(ResultsDatabase &database, const ResultsFilter &filter, const QVector<CycleRow> &byStation,
                      CycleRow &row, QString &error)
{
    row = CycleRow();
    row.group = QStringLiteral("all");
    // A working hour is a station's: the stations' hours and runs add up to all of them.
    for (const CycleRow &station : byStation) {
        row.runs += station.runs;
        row.workingHours += station.workingHours;
    }
    // Divides the totals instead of averaging the rates: 10 runs in 1 hour and 10 runs in 4 hours
    // give 20 / 5 = 4, not the mean of 10 and 2.5.
    row.unitsPerHour =
        row.workingHours > 0 ? double(row.runs) / double(row.workingHours) : std::numeric_limits<double>::quiet_NaN();
    // Medians of stations cannot be combined into an overall one, so the durations are ranked
    // again. The filter clause appears once here, and so do its values.
    return ResultsSql::run(database.connection(),
                           quantileSteps(CycleGroupLists({}), ResultsSql::filterClause(filter)) +
                               QStringLiteral(" SELECT CAST(COALESCE(q.timed, 0) AS BIGINT), q.median, q.p90 FROM "
                                              "quantiles q"),
                           ResultsSql::filterValues(filter), error, [&row](const QSqlQuery &query) {
                               row.timedRuns = query.value(0).toLongLong();
                               row.medianSeconds = query.value(1).toLongLong();
                               row.p90Seconds = query.value(2).toLongLong();
                           });
}

bool countRunInCycleSummaries(const QSqlDatabase &db, qlonglong runId, int sign, QString &error)
{
    bool found = false;
    SummaryKey key;
    RunTiming timing;
    if (!ResultsSql::run(db, QStringLiteral("SELECT ") + RunColumns + QStringLiteral(" FROM runs WHERE id = ?"),
                         {runId}, error, [&](const QSqlQuery &row) {
                             found = true;
                             key = keyOf(row);
                             timing = runTiming(row.value(0).toString(), row.value(1).toString());
                         }))
        return false;
    // An id without a row changes nothing and counts as success.
    return !found || adjustSummaries(db, key, timing, sign, error);
}

// The upserts add to what is there, so the summaries must be empty beforehand or runs are counted
// twice. A failure returns at once with the earlier rows already written, which leaves undoing
// them to the caller's transaction.
bool fillCycleSummaries(const QSqlDatabase &db, QString &error)
{
    // Counted here first, so that each summary row is written once.
    struct Counted
    {
        SummaryKey key;
        RunTiming timing;
        qint64 runs = 0;
    };
    QHash<QString, Counted> hours, durations;
    if (!ResultsSql::run(db, QStringLiteral("SELECT ") + RunColumns + QStringLiteral(" FROM runs"), {}, error,
                         [&](const QSqlQuery &row) {
                             const SummaryKey key = keyOf(row);
                             const RunTiming timing = runTiming(row.value(0).toString(), row.value(1).toString());
                             // The null character keeps the parts apart: without a separator,
                             // station "A" with operator "BC" would share a key with "AB" and "C".
                             const QString name =
                                 QStringList{key.day, key.station, key.operatorName, key.profile, key.version}.join(
                                     QChar(0));
                             // Runs of different lengths share an hour's entry, so only the
                             // starting hour of this timing has a meaning there.
                             RunTiming untimed = timing;
                             untimed.timed = false;
                             Counted &hour = hours[name + QChar(0) + timing.startedHour];
                             hour.key = key;
                             hour.timing = untimed;
                             ++hour.runs;
                             if (!timing.timed)
                                 return;
                             // The hour is not part of this key: runs of equal length from
                             // different hours of a day share one entry.
                             Counted &time = durations[name + QChar(0) + QString::number(timing.seconds)];
                             time.key = key;
                             time.timing = timing;
                             ++time.runs;
                         }))
        return false;
    for (const Counted &hour : hours) {
        if (!ResultsSql::run(db, HoursUpsert,
                             {hour.key.day, hour.timing.startedHour, hour.key.station, hour.key.operatorName,
                              hour.key.profile, hour.key.version, hour.runs},
                             error))
            return false;
    }
    for (const Counted &time : durations) {
        if (!ResultsSql::run(db, DurationsUpsert,
                             {time.key.day, time.key.station, time.key.operatorName, time.key.profile, time.key.version,
                              time.timing.seconds, time.runs},
                             error))
            return false;
    }
    return true;
}
