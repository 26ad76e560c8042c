#ifndef RESULTSQUERIES_H
#define RESULTSQUERIES_H

#include "resultsanalysis.h"
#include "resultsdatabase.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The lab's questions of the store, asked of either engine with the same statements: failure causes,
// first-pass and final yield by unit, and a measurement over time and against its limits. What can be
// counted is counted by the database; resultsanalysis.h computes the rest from the rows it returns.

// The failure causes of the failed runs that pass the filter (runs cut short are no failures), with the
// number of units that reached a verdict to take shares of.
struct CauseReport
{
    CauseTables tables;
    int unitsWithVerdict = 0;
    // A count's share of the units with a verdict, in percent; NaN without any.
    double unitShare(int units) const;
};

// What the first-pass and final yield are grouped by: the unit's first run with a verdict says its day,
// station, operator, profile and tool version.
enum class YieldGrouping { Day, Station, Operator, Profile, Version };
// "day", "station", "operator", "profile", "version"; false for another name.
bool yieldGroupingOf(const QString &name, YieldGrouping &grouping);
QString yieldGroupingName(YieldGrouping grouping);

// One group's units. A unit counts once: with a verdict when one of its runs passed or failed (runs cut
// short count as runs only); first pass when its first run with a verdict passed, final pass when its last
// one did.
struct UnitYieldRow
{
    QString group;
    int units = 0;
    int firstPassed = 0;
    int finalPassed = 0;
    int runs = 0;     // every run of those units, cut short or not
    int retested = 0; // units run more than once
    double firstPassPercent() const;
    double finalPercent() const;
};
QVector<UnitYieldRow> unitYield(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping,
                                QString &error);

// Every grouping, in the order the page shows them.
QVector<YieldGrouping> unitYieldGroupings();
// The yield of units by every grouping at once: the units run more than once are worked out from their runs
// once for all of them (the page's tables), with the same figures as unitYield() by each.
struct UnitYieldTables
{
    QVector<QVector<UnitYieldRow>> byGrouping; // in the order of unitYieldGroupings()
    QVector<UnitYieldRow> of(YieldGrouping grouping) const;
    // Every unit with a verdict once (each counts in one day).
    UnitYieldRow total() const;
};
bool unitYieldTables(ResultsDatabase &database, const ResultsFilter &filter, UnitYieldTables &tables, QString &error);

bool failureCauseReport(ResultsDatabase &database, const ResultsFilter &filter, CauseReport &report, QString &error);
// The same with the units with a verdict taken from the yield of units already worked out for the filter.
bool failureCauseReport(ResultsDatabase &database, const ResultsFilter &filter, const UnitYieldTables &yield,
                        CauseReport &report, QString &error);

// A unit tested more than once, with its runs' verdicts in order (PASS, FAIL, NOT_APPLICABLE for a run cut
// short, "incomplete" for a record cut off).
struct RetestedUnit
{
    QString unitId;
    QStringList verdicts;
    QString lastStarted;
};
// The `limit` units retested most recently, newest first.
QVector<RetestedUnit> retestedUnits(ResultsDatabase &database, const ResultsFilter &filter, int limit, QString &error);

// The measurements with limits that the lab follows, in the order the page shows them.
QStringList trackedMeasurements();

// One day's values of a measurement.
struct DailyValues
{
    QString day;
    qint64 count = 0;
    double mean = 0;
    double low = 0;
    double high = 0;
};
QVector<DailyValues> dailyValues(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                                 QString &error);

// The baseline of a control chart: the first `units` values, or every value up to and including `until`
// (a day at the bench) when that is valid.
struct Baseline
{
    int units = 25;
    QDate until;
};

// One value of a measurement in the order the units were tested.
struct MeasuredValue
{
    QString unitId;
    QString day;
    double value = 0;
};

// The values the `control` command judges at most: the latest, as many as a lab looks back over; older
// values are the baseline's or history (the page draws LabChartValues).
constexpr int ControlJudgedValues = 10000;

// An individuals chart: the limits from the baseline, and the latest `shown` values (all of them when
// there are fewer) with the rules each breaks.
struct ControlChart
{
    ControlLimits limits;
    qint64 total = 0; // values that pass the filter
    QVector<MeasuredValue> values;
    QVector<unsigned> breaks;
    int firstShown = 0; // the place of values[0] among all of them, from 0
};
bool controlChart(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                  const Baseline &baseline, int shown, ControlChart &chart, QString &error);

// The limits in force: those of the validators most of the latest 1000 values carry.
bool measurementLimits(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                       ValidatorLimits &limits, QString &error);
// Cp and Cpk over every value that passes the filter; mean and deviation from the database.
bool measurementCapability(ResultsDatabase &database, const ResultsFilter &filter, const QString &measurement,
                           const ValidatorLimits &limits, Capability &capability, QString &error);

#endif // RESULTSQUERIES_H
