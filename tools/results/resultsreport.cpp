#include "resultsreport.h"

#include "reportplots.h"
#include "resultscyclepage.h"
#include "resultslabpage.h"

#include <QDateTime>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

const char *const style = R"(
body { font-family: "DejaVu Sans", sans-serif; margin: 1.5em auto; max-width: 1100px; color: #202020; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #aaa; margin-top: 1.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; }
th { background: #eee; }
td.number { text-align: right; }
tr.failed td.result { color: #b00000; font-weight: bold; }
tr.passed td.result { color: #006000; }
img { max-width: 100%; height: auto; }
figure { margin: 0.5em 0; }
figcaption { font-size: 0.9em; color: #333; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  figure, table { break-inside: avoid; page-break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
}
)";

// A histogram of one measurement, counted by the database, so that memory stays flat over any number of
// units.
struct Distribution
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    qint64 count = 0;
    QVector<int> bins;
    QStringList limitTypes;
    QVector<double> limits;
};

constexpr int HistogramBins = 40;

bool distributionOf(ResultsDatabase &database, const ResultsFilter &filter, const QString &name,
                    Distribution &distribution, QString &error)
{
    if (!database.valueRange(filter, name, distribution.low, distribution.high, distribution.count, error) ||
        !database.currentLimits(filter, name, distribution.limitTypes, distribution.limits, error))
        return false;
    if (distribution.count == 0)
        return true;
    // The limits stay inside the picture, with a little room on both sides.
    for (const double limit : distribution.limits) {
        distribution.low = std::min(distribution.low, limit);
        distribution.high = std::max(distribution.high, limit);
    }
    const double margin = std::max(1.0, (distribution.high - distribution.low) * 0.05);
    distribution.low -= margin;
    distribution.high += margin;
    distribution.bins = QVector<int>(HistogramBins, 0);
    return database.histogram(filter, name, distribution.low, distribution.high, distribution.bins, error);
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString figure(const QImage &image, const QString &alt, const QString &caption)
{
    return QStringLiteral("<figure><img src=\"data:image/png;base64,%1\" alt=\"%2\"><figcaption>%3</figcaption>"
                          "</figure>\n")
        .arg(QString::fromLatin1(pngBytes(image).toBase64()), escaped(alt), escaped(caption));
}

QString filterText(const ResultsFilter &filter)
{
    QStringList parts;
    if (filter.since.isValid())
        parts << QStringLiteral("since %1").arg(filter.since.toString(Qt::ISODate));
    if (filter.until.isValid())
        parts << QStringLiteral("until %1").arg(filter.until.toString(Qt::ISODate));
    if (!filter.profile.isEmpty())
        parts << QStringLiteral("profile %1").arg(filter.profile);
    if (!filter.station.isEmpty())
        parts << QStringLiteral("station %1").arg(filter.station);
    return parts.isEmpty() ? QStringLiteral("all units") : parts.join(QStringLiteral(", "));
}

QString distributionSection(const Distribution &distribution, const QString &name, const QString &axisTitle,
                            const QString &title)
{
    QString html = QStringLiteral("<h2>%1</h2>\n").arg(escaped(title));
    if (distribution.count == 0)
        return html + QStringLiteral("<p>No unit has a %1 measurement.</p>\n").arg(escaped(name));
    QStringList limitTexts;
    for (int i = 0; i < distribution.limits.size(); ++i)
        limitTexts << QStringLiteral("%1 %2").arg(distribution.limitTypes.value(i)).arg(distribution.limits[i]);
    const QString caption =
        QStringLiteral("%1 values of %2%3")
            .arg(distribution.count)
            .arg(name, limitTexts.isEmpty() ? QString()
                                            : QStringLiteral("; limits: ") + limitTexts.join(QStringLiteral(", ")));
    return html +
           figure(histogramPlot(distribution.bins, distribution.low, distribution.high, axisTitle, distribution.limits),
                  QStringLiteral("Distribution of %1").arg(name), caption);
}

} // namespace

QString unitReportLink(const RunRow &run)
{
    // A record is data from any tool: only a file or web address becomes a link, never a script.
    const QString scheme = QUrl(run.reportUri).scheme().toLower();
    if (!run.reportUri.isEmpty() &&
        (scheme == QLatin1String("file") || scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return run.reportUri;
    if (!run.source.isEmpty())
        return QUrl::fromLocalFile(run.source).toString(QUrl::FullyEncoded);
    return QString();
}

QByteArray resultsReportHtml(ResultsDatabase &database, const ResultsFilter &filter, QString &error,
                             const Baseline &baseline)
{
    const QVector<YieldRow> days = database.yieldByDay(filter, error);
    if (!error.isEmpty())
        return QByteArray();
    LabPageSections lab;
    if (!labPageSections(database, filter, baseline, lab, error))
        return QByteArray();
    Distribution snr, peak;
    if (!distributionOf(database, filter, QStringLiteral("reference_snr"), snr, error) ||
        !distributionOf(database, filter, QStringLiteral("peak_level"), peak, error))
        return QByteArray();
    QString cycle;
    if (!cyclePageSection(database, filter, cycle, error))
        return QByteArray();
    const QVector<RunRow> latest = database.latestRuns(filter, ReportLatestUnits, error);
    if (!error.isEmpty())
        return QByteArray();

    int runs = 0, passed = 0, failed = 0;
    QStringList dayNames;
    QVector<double> yields;
    for (const YieldRow &day : days) {
        runs += day.runs;
        passed += day.passed;
        failed += day.failed;
        dayNames << day.day;
        yields << day.yieldPercent();
    }

    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<title>Results: %1</title>\n")
                .arg(escaped(filterText(filter)));
    html += QStringLiteral("<style>%1</style>\n</head>\n<body>\n").arg(QString::fromLatin1(style));
    html += QStringLiteral("<h1>Results</h1>\n<p>%1 in %2, made %3.</p>\n")
                .arg(escaped(filterText(filter)), escaped(database.display()),
                     QDateTime::currentDateTime().toString(Qt::ISODate));
    html += QStringLiteral("<table class=\"totals\"><tr><th>Runs</th><td class=\"number\">%1</td></tr>"
                           "<tr><th>Passed</th><td class=\"number\">%2</td></tr>"
                           "<tr><th>Failed</th><td class=\"number\">%3</td></tr>"
                           "<tr><th>Yield</th><td class=\"number\">%4</td></tr></table>\n")
                .arg(runs)
                .arg(passed)
                .arg(failed)
                .arg(passed + failed > 0 ? QStringLiteral("%1 %").arg(100.0 * passed / (passed + failed), 0, 'f', 1)
                                         : QStringLiteral("—"));

    html += lab.unitYield;

    html += QStringLiteral("<h2>Yield over time</h2>\n");
    if (days.isEmpty())
        html += QStringLiteral("<p>No unit was tested.</p>\n");
    else
        html += figure(yieldPlot(dayNames, yields), QStringLiteral("Yield per day"),
                       QStringLiteral("Runs that passed among those with a verdict, per day at the bench"));

    html += lab.causes;
    html += lab.measurements;
    html += lab.capability;
    html += cycle;

    html += distributionSection(snr, QStringLiteral("reference_snr"), QStringLiteral("Reference SNR (dB)"),
                                QStringLiteral("Reference SNR"));
    html += distributionSection(peak, QStringLiteral("peak_level"), QStringLiteral("Peak level (dBFS)"),
                                QStringLiteral("Peak level"));

    html += QStringLiteral("<h2>Latest units</h2>\n");
    if (latest.isEmpty()) {
        html += QStringLiteral("<p>No unit was tested.</p>\n");
    } else {
        html += QStringLiteral("<table class=\"latest\">\n<tr><th>Started (UTC)</th><th>Unit</th><th>Profile</th>"
                               "<th>Station</th><th>Operator</th><th>Result</th><th>Report</th></tr>\n");
        for (const RunRow &run : latest) {
            const QString link = unitReportLink(run);
            const QString result = run.result.isEmpty() ? QStringLiteral("incomplete") : run.result;
            html += QStringLiteral("<tr class=\"%1\"><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td>"
                                   "<td class=\"result\">%7</td><td>%8</td></tr>\n")
                        .arg(run.result == QLatin1String("PASS")   ? QStringLiteral("passed")
                             : run.result == QLatin1String("FAIL") ? QStringLiteral("failed")
                                                                   : QStringLiteral("other"),
                             escaped(run.startedAt), escaped(run.unitId), escaped(run.profile), escaped(run.station),
                             escaped(run.operatorName), escaped(result),
                             link.isEmpty() ? QStringLiteral("—")
                                            : QStringLiteral("<a href=\"%1\">report</a>").arg(escaped(link)));
        }
        html += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}
