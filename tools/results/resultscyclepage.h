#ifndef RESULTSCYCLEPAGE_H
#define RESULTSCYCLEPAGE_H

#include "resultscycle.h"

#include <QString>

// The results page's section on cycle time and throughput: a table by station and one by day, each with
// the figures of all the filtered runs below, as the `cycle` command gives them.
bool cyclePageSection(ResultsDatabase &database, const ResultsFilter &filter, QString &html, QString &error);

#endif // RESULTSCYCLEPAGE_H
