/*
 * Builds an HTML fragment from cycle-time figures: heading, explanation, then one table per
 * grouping, with rows made by the helpers below. The station rows are fetched first, because the
 * overall row is worked out from them and they also fill the first table. Database failures come
 * back through `error` and a false result.
 */
#include "resultscyclepage.h"

namespace {

QString cell(const QString &text, bool number)
{
    // Both places are filled in one arg() call, so a group named "%1" is shown as it is.
    return QStringLiteral("<td%1>%2</td>")
        .arg(number ? QStringLiteral(" class=\"number\"") : QString(), text.toHtmlEscaped());
}

QString rowHtml(const CycleRow &row, const QString &rowClass)
{
    return QStringLiteral("<tr class=\"%1\">").arg(rowClass) + cell(row.group, false) +
           cell(QString::number(row.runs), true) + cell(QString::number(row.timedRuns), true) +
           cell(cycleSecondsText(row, row.medianSeconds), true) + cell(cycleSecondsText(row, row.p90Seconds), true) +
           cell(QString::number(row.workingHours), true) + cell(unitsPerHourText(row), true) +
           QStringLiteral("</tr>\n");
}

} // namespace

// `html` is replaced, not appended to, and may hold a half-made section when this returns false.
bool cyclePageSection(ResultsDatabase &database, const ResultsFilter &filter, QString &html, QString &error)
{
    // All of them from the stations' figures, which the page shows anyway: the hours are read twice, not three
    // times.
    const QVector<CycleRow> stations = cycleTimes(database, filter, YieldGrouping::Station, error);
    CycleRow all;
    // cycleTimes() returns rows, so its failure shows only in `error`, which should therefore come
    // in empty.
    if (!error.isEmpty() || !overallCycleTime(database, filter, stations, all, error))
        return false;
    html = QStringLiteral("<h2>Cycle time and throughput</h2>\n");
    if (all.runs == 0) {
        html += QStringLiteral("<p>No unit was tested.</p>\n");
        return true;
    }
    // By this wording, runs of 10, 20, 30 and 40 s have a median of 20, not 25, and a p90 of 40.
    html += QStringLiteral("<p>A run's time is from its start to its end, to the nearest second; runs without an end "
                           "have none. Median and p90: the shortest time that half (90 %) of the runs took no longer "
                           "than. A working hour is an hour of the clock (UTC) in which a run started on the station; "
                           "units per hour are runs per working hour (over several stations, per station-hour), "
                           "retests and runs cut short included.</p>\n");
    for (const YieldGrouping grouping : {YieldGrouping::Station, YieldGrouping::Day}) {
        const QVector<CycleRow> rows =
            grouping == YieldGrouping::Station ? stations : cycleTimes(database, filter, grouping, error);
        if (!error.isEmpty())
            return false;
        const QString name = yieldGroupingName(grouping);
        // The name must not be empty, as at(0) reads its first letter: "day" gives the class
        // cycle-by-day and the heading Day.
        html += QStringLiteral("<table class=\"cycle-by-%1\"><caption>By %1</caption>\n<tr><th>%2</th><th>Runs</th>"
                               "<th>With a time</th><th>Median (s)</th><th>p90 (s)</th><th>Working hours</th>"
                               "<th>Units per hour</th></tr>\n")
                    .arg(name, name.at(0).toUpper() + name.mid(1));
        for (const CycleRow &row : rows)
            html += rowHtml(row, QStringLiteral("group"));
        html += rowHtml(all, QStringLiteral("all")) + QStringLiteral("</table>\n");
    }
    return true;
}
