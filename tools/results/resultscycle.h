#ifndef RESULTSCYCLE_H
#define RESULTSCYCLE_H

#include "resultsqueries.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// Cycle time and throughput of the stations, from two summaries the store keeps in each unit's store
// transaction (so they always hold exactly what the runs table holds):
//   cycle_durations  day, station, operator, profile, program_version, seconds, runs: how many runs took
//                    that many seconds
//   cycle_hours      day, started_hour, station, operator, profile, program_version, runs: how many runs
//                    started on that station in that hour of the clock
// A run's time is ended_at - started_at, to the nearest whole second (half a second up). A run without an
// end (a record cut off, a run still going) or with an end before its start has no time; it is counted as
// a run. Runs cut short and retests are runs like any other: each took the station's time.
// A working hour is one station's hour of the clock (UTC, "2026-12-17T07") in which at least one run of
// the group started on it. Units per hour is the group's runs over its working hours: per station, what
// came off it per hour it worked; over several stations, per station-hour.
// Median and p90 are the inverse of the empirical distribution of the runs' times: the shortest time that
// at least half (90 %) of the runs took no longer than; of n times sorted, the ceil(n / 2)-th (the
// ceil(9n / 10)-th).

// One run's place in the summaries, from its stored start and end ("yyyy-MM-ddTHH:mm:ss.zzzZ").
struct RunTiming
{
    bool timed = false; // it has an end, not before its start
    qint64 seconds = 0;
    QString startedHour; // "yyyy-MM-ddTHH" of the start, UTC
};
RunTiming runTiming(const QString &startedAt, const QString &endedAt);
// A time in milliseconds to the nearest whole second, half a second up.
qint64 cycleSeconds(qint64 milliseconds);

// The statement of the cycle figures grouped by `groups` (expressions over the summaries aliased r, each
// selected as the name beside it), for the rows `where` (over r) lets through; its values are those of
// `where` twice. Columns: the groups, then runs, timed_runs, median_seconds, p90_seconds, working_hours,
// units_per_hour. The view rf4ce_cycle_time is this statement by day and station.
struct CycleGroup
{
    QString expression;
    QString name;
};
QString cycleStatement(const QVector<CycleGroup> &groups, const QString &where);

struct CycleRow
{
    QString group;
    qint64 runs = 0;
    qint64 timedRuns = 0;
    qint64 medianSeconds = 0; // with timedRuns > 0
    qint64 p90Seconds = 0;
    qint64 workingHours = 0;
    double unitsPerHour = 0; // NaN without working hours
};
// The figures as both faces show them: whole seconds, units per hour to one decimal; "-" for none.
QString cycleSecondsText(const CycleRow &row, qint64 seconds);
QString unitsPerHourText(const CycleRow &row);

// The figures of each group of the filtered runs (by day, station, operator, profile or tool version).
QVector<CycleRow> cycleTimes(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping,
                             QString &error);
// The figures of all the filtered runs together; its group is "all".
bool overallCycleTime(ResultsDatabase &database, const ResultsFilter &filter, CycleRow &row, QString &error);
// The same from the figures by station of the same filter already read, without reading the hours again.
bool overallCycleTime(ResultsDatabase &database, const ResultsFilter &filter, const QVector<CycleRow> &byStation,
                      CycleRow &row, QString &error);

// The summaries' upkeep in a store transaction: a run counted in (`sign` 1) once its row is stored, or out
// (-1) before its row goes; read from its row, so both count the same.
bool countRunInCycleSummaries(const QSqlDatabase &db, qlonglong runId, int sign, QString &error);
// Fills the summaries from every stored run (a database made before they were kept).
bool fillCycleSummaries(const QSqlDatabase &db, QString &error);

#endif // RESULTSCYCLE_H
