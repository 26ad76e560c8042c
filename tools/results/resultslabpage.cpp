/*
 * Builds the HTML of the lab page in four pieces: unit yield, failure causes, measurements over
 * time and capability. labPageSections() is the way in: it queries the database, hands the results
 * to one builder for each section and collects their text in a LabPageSections. The yield tables
 * come first, because the cause report takes them as input; after that each tracked measurement
 * gets its limits, its charts and its capability row. A failing query ends the work at once with
 * false and leaves the reason in the shared error string. Text stays plain until it is put into
 * markup, mostly by cell(), numberCell() and figure(), which do the escaping.
 */
#include "resultslabpage.h"

#include "reportplots.h"
#include "resultscharts.h"

#include <cmath>

namespace {

// Escapes the double quote as well as the angle brackets and the ampersand, so the result also
// fits inside a double-quoted attribute such as alt or data-measurement. It leaves the single
// quote alone, so attributes filled from it must keep double quotes.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Puts the picture into the page itself as a data URI, so the page needs no image files beside it.
// Callers pass alt and caption as plain text; escaping them beforehand would show entities to the
// reader.
QString figure(const QImage &image, const QString &alt, const QString &caption)
{
    // The three texts go in through one arg() call, which fills all places at once. With chained
    // calls a "%2" inside an alt text would be taken for the next place. Base64 has no characters
    // that need escaping.
    return QStringLiteral("<figure><img src=\"data:image/png;base64,%1\" alt=\"%2\"><figcaption>%3</figcaption>"
                          "</figure>\n")
        .arg(QString::fromLatin1(pngBytes(image).toBase64()), escaped(alt), escaped(caption));
}

// Expects a value already in percent, not a fraction: 66.67 gives "66.7 %". NaN stands for a share
// that has nothing to be a share of, and shows as a dash.
QString percent(double value)
{
    return std::isnan(value) ? QStringLiteral("—") : QStringLiteral("%1 %").arg(value, 0, 'f', 1);
}

// Four significant digits whatever the size of the value: 0.123456 gives "0.1235", while 123456
// gives "1.235e+05".
QString number(double value)
{
    return QString::number(value, 'g', 4);
}

QString cell(const QString &text)
{
    return QStringLiteral("<td>%1</td>").arg(escaped(text));
}

// Takes text rather than a number, so that each caller chooses the format: QString::number() for
// counts, number() for measured values, percent() for shares.
QString numberCell(const QString &text)
{
    return QStringLiteral("<td class=\"number\">%1</td>").arg(escaped(text));
}

// The axis titles of the measurements the page follows.
QString axisTitleOf(const QString &measurement)
{
    if (measurement == QLatin1String("reference_snr"))
        return QStringLiteral("Reference SNR (dB)");
    if (measurement == QLatin1String("peak_level"))
        return QStringLiteral("Peak level (dBFS)");
    if (measurement == QLatin1String("reference_coverage"))
        return QStringLiteral("Coverage (%)");
    if (measurement == QLatin1String("blocks_lost"))
        return QStringLiteral("Lost blocks");
    if (measurement == QLatin1String("hold_time"))
        return QStringLiteral("Hold time (s)");
    if (measurement == QLatin1String("pair_response_time"))
        return QStringLiteral("Pair response (s)");
    // A measurement without a title here goes by its own name, returned unescaped: the heading
    // escapes it, and the charts get it as plain text.
    return measurement;
}

// A limit is read only when its flag is set, so a limit of 0 still counts as one. A lower limit of
// 0.1 with an upper of 2 gives "at least 0.1, at most 2". The text is plain; the caption or cell
// that takes it escapes it.
QString limitsText(const ValidatorLimits &validated)
{
    QStringList parts;
    if (validated.hasLower)
        parts << QStringLiteral("at least %1").arg(number(validated.lower));
    if (validated.hasUpper)
        parts << QStringLiteral("at most %1").arg(number(validated.upper));
    return parts.isEmpty() ? QStringLiteral("no limits") : parts.join(QStringLiteral(", "));
}

// Replaces html rather than adding to it, unlike measurementSection(). The yield figures all come
// from the tables passed in; only the list of retested units needs a query here.
bool unitYieldSection(ResultsDatabase &database, const ResultsFilter &filter, const UnitYieldTables &yield,
                      QString &html, QString &error)
{
    html = QStringLiteral("<h2>First-pass and final yield</h2>\n");
    const QVector<UnitYieldRow> days = yield.of(YieldGrouping::Day);
    const UnitYieldRow total = yield.total();
    QStringList dayNames;
    QVector<double> firstPass, final;
    // The three lists grow together, so one index means the same day in each of them, as the chart
    // needs.
    for (const UnitYieldRow &day : days) {
        dayNames << day.group;
        firstPass << day.firstPassPercent();
        final << day.finalPercent();
    }
    // Without a day there is nothing to draw or tabulate, so the section ends with one sentence,
    // before the query for retested units.
    if (days.isEmpty()) {
        html += QStringLiteral("<p>No unit reached a verdict.</p>\n");
        return true;
    }
    html += QStringLiteral("<p>Of <span id=\"units-with-verdict\">%1</span> units with a verdict, "
                           "<span id=\"first-pass-yield\">%2</span> passed at their first test and "
                           "<span id=\"final-yield\">%3</span> at their last; %4 units were tested more than once "
                           "(%5 runs in all, runs cut short among them).</p>\n")
                .arg(total.units)
                .arg(percent(total.firstPassPercent()), percent(total.finalPercent()))
                .arg(total.retested)
                .arg(total.runs);
    html += figure(twoYieldChart(dayNames, firstPass, final), QStringLiteral("First-pass and final yield per day"),
                   QStringLiteral("Units by the day of their first test: passed at the first test, and at the last"));
    // One table for each grouping, all from the same yield tables. The grouping's name serves
    // three times: in the table's class, in its caption and, with a capital first letter, as the
    // column title ("station" becomes "Station"). It must not be empty, because its first
    // character is read.
    for (const YieldGrouping grouping : unitYieldGroupings()) {
        const QVector<UnitYieldRow> rows = yield.of(grouping);
        const QString name = yieldGroupingName(grouping);
        html +=
            QStringLiteral("<table class=\"yield-by-%1\"><caption>By %1 of the first test</caption>\n<tr><th>%2</th>"
                           "<th>Units</th><th>First pass</th><th>Final</th><th>Retested</th><th>Runs</th></tr>\n")
                .arg(name, name == QLatin1String("version") ? QStringLiteral("Tool version")
                                                            : name.at(0).toUpper() + name.mid(1));
        for (const UnitYieldRow &row : rows)
            html += QStringLiteral("<tr>") + cell(row.group) + numberCell(QString::number(row.units)) +
                    numberCell(percent(row.firstPassPercent())) + numberCell(percent(row.finalPercent())) +
                    numberCell(QString::number(row.retested)) + numberCell(QString::number(row.runs)) +
                    QStringLiteral("</tr>\n");
        html += QStringLiteral("</table>\n");
    }
    // The rows are the return value, so a failure shows only as text in error. Text left there by
    // an earlier step would end the section here too.
    const QVector<RetestedUnit> retested = retestedUnits(database, filter, LabRetestedUnits, error);
    if (!error.isEmpty())
        return false;
    if (!retested.isEmpty()) {
        // The caption gives the number of rows found, not the bound LabRetestedUnits, so it
        // matches the table when fewer units were retested.
        html += QStringLiteral("<table class=\"retests\"><caption>Units tested more than once (the latest %1)"
                               "</caption>\n<tr><th>Unit</th><th>Verdicts in order</th><th>Last run (UTC)</th></tr>\n")
                    .arg(retested.size());
        for (const RetestedUnit &unit : retested)
            html += QStringLiteral("<tr>") + cell(unit.unitId) + cell(unit.verdicts.join(QStringLiteral(", "))) +
                    cell(unit.lastStarted) + QStringLiteral("</tr>\n");
        html += QStringLiteral("</table>\n");
    }
    return true;
}

// Needs no database and cannot fail: it only formats a finished report. Each early return comes
// after the tables begun so far are closed, so the markup is whole in every case.
QString causesSection(const CauseReport &report)
{
    QString html = QStringLiteral("<h2>Failure causes</h2>\n");
    const CauseTables &tables = report.tables;
    if (tables.causes.isEmpty())
        return html + QStringLiteral("<p>No unit failed.</p>\n");
    html += QStringLiteral("<p>A failed run's cause is its first failed check; the failures after it are listed under "
                           "it. %1 failed runs; shares are of the %2 units with a verdict.</p>\n")
                .arg(tables.failedRuns)
                .arg(report.unitsWithVerdict);
    QStringList names;
    QVector<int> counts;
    // Names and counts are matched by index and keep the order of the report, which the table
    // below follows as well.
    for (const CauseCount &cause : tables.causes) {
        names << cause.name;
        counts << cause.runs;
    }
    html += figure(paretoPlot(names, counts), QStringLiteral("Pareto of failure causes"),
                   QStringLiteral("Failed runs by their first failed check, most frequent first, with the cumulative "
                                  "share"));
    html += QStringLiteral("<table class=\"causes\">\n<tr><th>Cause</th><th>Runs</th><th>Units</th><th>Share of units"
                           "</th><th>Failures after it</th></tr>\n");
    for (const CauseCount &cause : tables.causes) {
        QStringList following;
        // The number in brackets is the count of runs: a failure that followed this cause in 3
        // runs reads "name (3)".
        for (const FollowingFailure &after : cause.following)
            following << QStringLiteral("%1 (%2)").arg(after.name).arg(after.runs);
        html += QStringLiteral("<tr>") + cell(cause.name) + numberCell(QString::number(cause.runs)) +
                numberCell(QString::number(cause.units)) + numberCell(percent(report.unitShare(cause.units))) +
                cell(following.join(QStringLiteral(", "))) + QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n");
    html += QStringLiteral("<h3>Keys that failed</h3>\n");
    if (tables.keys.isEmpty())
        return html + QStringLiteral("<p>No key caused a failure.</p>\n");
    // The same two lists serve the second chart; without clearing them the causes would appear
    // among the keys.
    names.clear();
    counts.clear();
    for (const KeyFailureCount &key : tables.keys) {
        names << key.key;
        counts << key.runs;
    }
    html += figure(paretoPlot(names, counts), QStringLiteral("Pareto of failed keys"),
                   QStringLiteral("Keys that failed in runs whose cause is a key, by name, most frequent first"));
    html += QStringLiteral("<table class=\"keys\">\n<tr><th>Key</th><th>Runs</th><th>Units</th><th>Share of units</th>"
                           "</tr>\n");
    for (const KeyFailureCount &key : tables.keys)
        html += QStringLiteral("<tr>") + cell(key.key) + numberCell(QString::number(key.runs)) +
                numberCell(QString::number(key.units)) + numberCell(percent(report.unitShare(key.units))) +
                QStringLiteral("</tr>\n");
    return html + QStringLiteral("</table>\n");
}

// Adds one measurement's trend, control chart and table of rule breaks to html. Returning true
// with html unchanged means the filter left no values of it, which is no error.
bool measurementSection(ResultsDatabase &database, const ResultsFilter &filter, const Baseline &baseline,
                        const QString &name, const ValidatorLimits &validated, QString &html, QString &error)
{
    const QVector<DailyValues> days = dailyValues(database, filter, name, error);
    if (!error.isEmpty())
        return false;
    if (days.isEmpty())
        return true;
    ControlChart chart;
    // Both queries run before the first text is added, so a failure leaves no heading without its
    // charts in html.
    if (!controlChart(database, filter, name, baseline, LabChartValues, chart, error))
        return false;
    html += QStringLiteral("<h3 id=\"trend-%1\">%2</h3>\n").arg(escaped(name), escaped(axisTitleOf(name)));
    QStringList dayNames;
    QVector<double> means, lows, highs;
    for (const DailyValues &day : days) {
        dayNames << day.day;
        means << day.mean;
        lows << day.low;
        highs << day.high;
    }
    html += figure(dailyRunChart(dayNames, means, lows, highs, validated, axisTitleOf(name)),
                   QStringLiteral("Run chart of %1 per day").arg(name),
                   QStringLiteral("Each day's mean of %1, its lowest and highest value as a bar; limits: %2")
                       .arg(name, limitsText(validated)));
    QVector<double> values;
    int broken = 0;
    // value(i) gives 0 for an index past the end, so a breaks list shorter than the values counts
    // as unbroken there. A value that breaks several rules counts once.
    for (int i = 0; i < chart.values.size(); ++i) {
        values << chart.values[i].value;
        broken += chart.breaks.value(i) != 0 ? 1 : 0;
    }
    // A valid end date takes precedence over the number of units; the text must name the baseline
    // that the limits were worked out from.
    const QString baselineText = baseline.until.isValid()
                                     ? QStringLiteral("the values up to %1").arg(baseline.until.toString(Qt::ISODate))
                                     : QStringLiteral("the first %1 values").arg(baseline.units);
    // Without limits the individuals chart and the rule breaks are left out, but the run chart
    // above stays, as it does not depend on them.
    if (!chart.limits.valid) {
        html +=
            QStringLiteral("<p>No control limits: %1 give fewer than two values or no spread.</p>\n").arg(baselineText);
        return true;
    }
    // firstShown counts from 0 and the page from 1, hence the 1 added here and in the table below.
    html +=
        figure(individualsChart(values, chart.breaks, chart.limits, validated, chart.firstShown + 1, axisTitleOf(name)),
               QStringLiteral("Individuals chart of %1").arg(name),
               QStringLiteral("The latest %1 of %2 values of %3 in test order, with the moving ranges below; "
                              "control limits from %4 (shaded when shown): CL %5, LCL %6, UCL %7; values breaking "
                              "a Western Electric rule marked")
                   .arg(chart.values.size())
                   .arg(chart.total)
                   .arg(name, baselineText, number(chart.limits.center), number(chart.limits.lower),
                        number(chart.limits.upper)));
    html +=
        QStringLiteral("<p class=\"rule-breaks\" data-measurement=\"%1\">%2 of the values shown break a rule.</p>\n")
            .arg(escaped(name))
            .arg(broken);
    // The count is written even when it is 0, so the reader sees that the rules were applied; only
    // the table is dropped.
    if (broken == 0)
        return true;
    html += QStringLiteral("<table class=\"breaks\" data-measurement=\"%1\">\n<tr><th>Value no.</th><th>Unit</th>"
                           "<th>Day</th><th>Value</th><th>Rules broken</th></tr>\n")
                .arg(escaped(name));
    for (int i = 0; i < chart.values.size(); ++i) {
        if (chart.breaks.value(i) == 0)
            continue;
        const MeasuredValue &value = chart.values[i];
        // With firstShown at 300, the entry at i = 4 is value no. 305, its place among all the
        // values and not among those shown. Reading breaks[i] directly is within bounds, because
        // value(i) gave something other than 0.
        html += QStringLiteral("<tr>") + numberCell(QString::number(chart.firstShown + i + 1)) + cell(value.unitId) +
                cell(value.day) + numberCell(number(value.value)) + cell(ruleNames(chart.breaks[i])) +
                QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n");
    return true;
}

} // namespace

// Formats an index with its interval to two decimals: 1.333 with 1.1 and 1.567 gives "1.33 [1.10,
// 1.57]". When has is false the numbers are not looked at.
QString capabilityText(bool has, double value, double low, double high)
{
    return has ? QStringLiteral("%1 [%2, %3]")
                     .arg(QString::number(value, 'f', 2), QString::number(low, 'f', 2), QString::number(high, 'f', 2))
               : QStringLiteral("-");
}

// Empties sections first, so nothing of an earlier call remains. On false, sections may be partly
// filled, and error tells why; use them only after true.
bool labPageSections(ResultsDatabase &database, const ResultsFilter &filter, const Baseline &baseline,
                     LabPageSections &sections, QString &error)
{
    sections = LabPageSections();
    // The units run more than once are worked out from their runs: once for every table of yield, and their
    // count with a verdict shared with the causes.
    UnitYieldTables yield;
    // The order matters: the tables must be filled before the section reads them, and a failure of
    // the first call skips the second.
    if (!unitYieldTables(database, filter, yield, error) ||
        !unitYieldSection(database, filter, yield, sections.unitYield, error))
        return false;
    CauseReport causes;
    if (!failureCauseReport(database, filter, yield, causes, error))
        return false;
    sections.causes = causesSection(causes);

    sections.measurements = QStringLiteral("<h2>Measurements over time</h2>\n");
    // Only "%1" is a place for arg() to fill; the percent signs in "95 % CI" are followed by a
    // space and stay as they are.
    sections.capability =
        QStringLiteral("<h2>Capability</h2>\n<table class=\"capability\">\n<tr><th>Measurement</th><th>n</th>"
                       "<th>Mean</th><th>SD</th><th>Limits</th><th>Cp [95 % CI]</th><th>Cpk [95 % CI]</th>"
                       "<th>Below %1</th></tr>\n")
            .arg(CapabilityTarget);
    bool any = false;
    for (const QString &name : trackedMeasurements()) {
        ValidatorLimits validated;
        Capability capability;
        // The limits are fetched first because both the charts and the capability take them. The
        // measurement's charts are added before its capability is known, so a measurement skipped
        // below for n = 0 keeps any charts it has.
        if (!measurementLimits(database, filter, name, validated, error) ||
            !measurementSection(database, filter, baseline, name, validated, sections.measurements, error) ||
            !measurementCapability(database, filter, name, validated, capability, error))
            return false;
        if (capability.n == 0)
            continue;
        any = true;
        // The last cell has three states: "yes" below the target, "no" when there is a Cpk and it
        // is not below, and empty when there is no Cpk to judge by.
        sections.capability +=
            QStringLiteral("<tr class=\"%1\">")
                .arg(capability.belowTarget() ? QStringLiteral("flagged") : QStringLiteral("capable")) +
            cell(name) + numberCell(QString::number(capability.n)) + numberCell(number(capability.mean)) +
            numberCell(number(capability.sd)) + cell(limitsText(validated)) +
            numberCell(capabilityText(capability.hasCp, capability.cp, capability.cpLow, capability.cpHigh)) +
            numberCell(capabilityText(capability.hasCpk, capability.cpk, capability.cpkLow, capability.cpkHigh)) +
            cell(capability.belowTarget() ? QStringLiteral("yes")
                 : capability.hasCpk      ? QStringLiteral("no")
                                          : QString()) +
            QStringLiteral("</tr>\n");
    }
    sections.capability += QStringLiteral("</table>\n");
    if (!any) {
        // This sentence is added after any charts already written, whereas the capability text is
        // replaced as a whole, since its table would have a header and no rows.
        sections.measurements += QStringLiteral("<p>No unit has a measurement with limits.</p>\n");
        sections.capability = QStringLiteral("<h2>Capability</h2>\n<p>No unit has a measurement with limits.</p>\n");
    }
    return true;
}
