#ifndef RESULTSREPORT_H
#define RESULTSREPORT_H

#include "resultsdatabase.h"
#include "resultsqueries.h"

#include <QByteArray>
#include <QString>

// The results page: one self-contained HTML file (its pictures inline) with the first-pass and final yield
// of units, the yield of runs per day, the failure causes and the keys that failed, each measurement with
// limits over time and its capability, the stations' cycle time and throughput, the distributions of
// reference SNR and peak level with their limits, and the latest units linking to their own reports. Its
// pictures need a QGuiApplication (the offscreen platform will do).

// How many of the latest units the page lists.
constexpr int ReportLatestUnits = 50;

// The page for the runs that pass `filter`, its control limits from `baseline`; empty with `error` set when
// the database cannot be read.
QByteArray resultsReportHtml(ResultsDatabase &database, const ResultsFilter &filter, QString &error,
                             const Baseline &baseline = Baseline());

// Where a unit's row in the page links to: the HTML report its record names, else the record file it was
// stored from; empty when neither is known.
QString unitReportLink(const RunRow &run);

#endif // RESULTSREPORT_H
