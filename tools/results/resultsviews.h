#ifndef RESULTSVIEWS_H
#define RESULTSVIEWS_H

#include "ocprecord.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The views a lab's dashboard reads (the README lists their columns), the same on both engines, and what
// the store keeps for them: each measurement's lower and upper limit as its validators give them
// (validatorLimitsOf(), which SQL cannot read portably from the JSON), and the cycle summaries
// (resultscycle.h). One schema step makes them all.
//   rf4ce_first_pass     a unit with a verdict: the day, station, operator, profile and tool version of its
//                        first run with one, its first and last verdict, its runs
//   rf4ce_yield_by_day   a day's runs, units, passed, failed, cut short, and the first-pass and final yield
//                        of the units whose first verdict came that day
//   rf4ce_measurements   a number measured, with its run, unit, day, station and limits
//   rf4ce_cycle_time     a station's day: its runs, their median and p90 time, working hours, units per hour
namespace ResultsViews {

// The views' names, in the order they are made.
QStringList viewNames();

// The schema step's statements (with the schema's %REAL% placeholder), and what fills the new columns and
// summaries from the rows a database of the step before holds; in the step's transaction.
QStringList schemaStatements();
bool fillStoredRows(const QSqlDatabase &db, QString &error);

// In a record's store transaction: once its rows are stored (`runId` its run), and before a run's rows
// are deleted.
bool runStored(const QSqlDatabase &db, qlonglong runId, const OcpRecord &record, QString &error);
bool runRemoved(const QSqlDatabase &db, qlonglong runId, QString &error);

} // namespace ResultsViews

#endif // RESULTSVIEWS_H
