#ifndef RESULTSLABPAGE_H
#define RESULTSLABPAGE_H

#include "resultsqueries.h"

#include <QString>

// The results page's sections for a quality engineer, each a piece of HTML with its pictures inline:
// first-pass and final yield of units, failure causes with the keys that failed, each measurement with
// limits over time (a run chart per day and an individuals chart with its rule breaks), and capability.
struct LabPageSections
{
    QString unitYield;
    QString causes;
    QString measurements;
    QString capability;
};

// How many values an individuals chart shows at most (the latest), and how many units the retests list.
constexpr int LabChartValues = 300;
constexpr int LabRetestedUnits = 20;

bool labPageSections(ResultsDatabase &database, const ResultsFilter &filter, const Baseline &baseline,
                     LabPageSections &sections, QString &error);

// A capability figure with its interval, "1.52 [1.21, 1.83]"; "-" when there is none.
QString capabilityText(bool has, double value, double low, double high);

#endif // RESULTSLABPAGE_H
