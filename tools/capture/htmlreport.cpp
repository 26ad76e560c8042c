/*
 * Builds the bench report page as one HTML string and returns it as UTF-8. For a page with
 * pictures, drawRecordingPictures must first fill the PNG fields of each recording;
 * benchReportHtml then writes the verdict line and appends the summary, the run table, the key
 * test and a section for each recording. The section builders read the report and return pieces of
 * HTML, with no state shared between them. Verdicts are taken from the report's checks, and
 * verdictClass turns them into the CSS classes of the inline style. Text is escaped where a piece
 * is built, not where the pieces are joined.
 */
#include "htmlreport.h"

#include "audio/codecsettings.h"
#include "common/timestamps.h"
#include "reportplots.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Level windows of the level plot.
constexpr int LevelWindowMs = 20;

// Nothing leaves the page but the players' files; no script runs in it.
const char *const contentSecurityPolicy =
    "default-src 'none'; img-src data:; media-src 'self' file:; style-src 'unsafe-inline'";

// The class names here are the ones that verdictClass and the section builders write, so a rename
// has to be made in both places. benchReportHtml inserts the sheet as an argument and not as part
// of a pattern, so its percent signs, as in "100%", are not taken for place markers.
const char *const style = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; color: #111; background: #fff; margin: 1.5em auto;
       max-width: 1000px; padding: 0 1em; line-height: 1.35; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.3em; border-bottom: 2px solid #444; margin-top: 1.6em; }
h3 { font-size: 1.1em; margin-bottom: 0.3em; }
p, li, h3 { overflow-wrap: anywhere; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #aaa; padding: 2px 8px; text-align: left; vertical-align: top;
         overflow-wrap: anywhere; }
th { background: #eee; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.passed { color: #17702f; }
.failed { color: #b00020; font-weight: bold; }
.unchecked { color: #5a4a00; }
.verdict { font-size: 1.2em; padding: 0.4em 0.6em; border: 2px solid currentColor; display: inline-block; }
figure { margin: 0.8em 0; }
figure img { max-width: 100%; height: auto; display: block; border: 1px solid #ccc; }
figcaption { font-size: 0.9em; color: #333; }
section.recording { border-top: 1px solid #aaa; padding-top: 0.5em; }
.file { font-family: "DejaVu Sans Mono", monospace; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  audio { display: none; }
  section.recording, figure, table { break-inside: avoid; page-break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
  th { background: none; }
}
)";

// Replaces <, >, & and the double quote but leaves a single quote as it is, so an attribute that
// takes escaped text must stand in double quotes. A text must pass through here once only: a
// second pass would show "&amp;" as letters on the page.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Milliseconds are shown only below one minute; from there on the fraction is cut off, not
// rounded. 59999 gives "59.999 s" and 61500 gives "1 min 1 s". A negative duration, from an end
// before the start, also takes the first form.
QString durationText(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(milliseconds / 1000.0, 0, 'f', 3);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    // For 3725000 ms, 3725 / 3600 gives 1 h, 3725 / 60 = 62 and 62 % 60 gives 2 min, and 3725 % 60
    // gives 5 s. Hours are not split into days.
    return QStringLiteral("%1 h %2 min %3 s").arg(seconds / 3600).arg(seconds / 60 % 60).arg(seconds % 60);
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? readableTime(time) : QStringLiteral("—");
}

// Whether the run checked anything: the key test, or the recordings.
bool anythingChecked(const BenchReport &report)
{
    // The settings count here, not the outcome: a run that was to check its recordings but made
    // none still counts as checked.
    return report.keyTest || report.checkRecordings;
}

// A unit that failed no check, but whose run was stopped before one could be judged, has no verdict.
bool stoppedUnjudged(const BenchReport &report)
{
    const CheckTally tally = tallyChecks(report.checks);
    // One failed check is enough for a verdict and outweighs those left open: 1 failed and 3 not
    // judged gives false, 0 failed and 3 not judged gives true.
    return tally.failed == 0 && tally.notJudged > 0;
}

QString exitCodeMeaning(const BenchReport &report)
{
    // ExitTestFailed stands both for a failed check and for a run stopped too early, so the tally
    // chooses between the two texts. benchReportHtml makes the same distinction for the verdict
    // line; the two must change together or the page contradicts itself.
    switch (report.exitCode) {
    case ExitDone:
        return anythingChecked(report) ? QStringLiteral("passed") : QStringLiteral("recorded, not checked");
    case ExitTestFailed:
        return stoppedUnjudged(report) ? QStringLiteral("stopped before its checks were judged")
                                       : QStringLiteral("a check failed");
    case ExitPortFailed:
        return QStringLiteral("the port was lost");
    case ExitOutputFailed:
        return QStringLiteral("a file of the run is not whole");
    // Any code without a case of its own ends up as "bad usage", so a new exit code needs a case
    // above.
    default:
        break;
    }
    return QStringLiteral("bad usage");
}

// The class that shows a verdict: "passed", "failed", "unchecked" for a check not judged.
QString verdictClass(CheckVerdict verdict)
{
    // There is no default label, so a compiler can warn when a verdict is added without a class.
    // None gives an empty class, which leaves the element in the plain text colour.
    switch (verdict) {
    case CheckVerdict::Pass:
        return QStringLiteral("passed");
    case CheckVerdict::Fail:
        return QStringLiteral("failed");
    case CheckVerdict::NotJudged:
        return QStringLiteral("unchecked");
    case CheckVerdict::None:
        break;
    }
    return QString();
}

// A recording's check; one that was not checked has no verdict.
CheckVerdict recordingVerdict(const BenchReport &report, int index)
{
    // recordingCheckOf counts recordings from 1, while index runs from 0 as in report.recordings.
    // Without the + 1 a recording would be shown with the check of its neighbour.
    const UnitCheck *check = recordingCheckOf(report, index + 1);
    return check == nullptr ? CheckVerdict::None : checkVerdict(*check);
}

QString recordingAnchor(int index)
{
    // recordingSection uses this as the id and summarySection as the link target, so the links
    // work only while both call it. Index 0 gives "recording-1", in step with the numbers the
    // checks use.
    return QStringLiteral("recording-%1").arg(index + 1);
}

QString secondsText(qint64 samples)
{
    // The cast makes this a floating-point division whatever the type of the rate, so the three
    // decimals carry the real fraction: half a second of samples gives "0.500 s".
    return QStringLiteral("%1 s").arg(double(samples) / VoiceSampleRateHz, 0, 'f', 3);
}

QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("—");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QJsonValue::Double:
        // Twelve significant digits without trailing zeros hide the rounding noise of a double:
        // 0.30000000000000004 shows as "0.3" and 16000 as "16000". From 1e12 on the exponent form
        // appears, as in "1e+12".
        return QString::number(value.toDouble(), 'g', 12);
    default:
        break;
    }
    // A string comes out unchanged. For an array or an object toString gives an empty string, so
    // its cell stays blank.
    return value.toString();
}

QString row(const QString &name, const QString &valueHtml)
{
    // The name is plain text and is escaped here, but the value goes in as HTML so that a cell can
    // hold markup, as the reference's does. The caller must therefore escape any plain text it
    // passes as valueHtml.
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(escaped(name), valueHtml);
}

QString pngImage(const QByteArray &png, const QString &alt)
{
    // The security policy admits images only as data: URLs, so a picture linked as a file would
    // not load. Base64 contains no quote or angle bracket and needs no escaping; the alt text
    // does.
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" alt=\"%2\">")
        .arg(QString::fromLatin1(png.toBase64()), escaped(alt));
}

QString figure(const QByteArray &png, const QString &alt, const QString &caption)
{
    // pngImage has already escaped the alt text, so only the caption is escaped here. Both go in
    // with a single arg call, which keeps a "%2" inside the alt text from being taken for the
    // caption's place.
    return QStringLiteral("<figure>%1<figcaption>%2</figcaption></figure>\n").arg(pngImage(png, alt), escaped(caption));
}

QString checkList(const UnitCheck *check)
{
    // Returning nothing for a missing check or one without diagnoses keeps an empty list off the
    // page.
    if (check == nullptr || check->diagnoses.isEmpty())
        return QString();
    QString html = QStringLiteral("<ul class=\"checks\">\n");
    for (const RecordDiagnosis &diagnosis : check->diagnoses) {
        // Whatever is not a Fail is listed as passed, and its message is left out. junitSuiteOf
        // draws the line at the same place, so both reports agree on each diagnosis.
        html += diagnosis.type != DiagnosisType::Fail
                    ? QStringLiteral("<li class=\"passed\">%1: passed</li>\n").arg(escaped(diagnosis.verdict))
                    : QStringLiteral("<li class=\"failed\">%1: failed: %2</li>\n")
                          .arg(escaped(diagnosis.verdict), escaped(diagnosis.message));
    }
    return html + QStringLiteral("</ul>\n");
}

QString runSection(const BenchReport &report)
{
    QString html = QStringLiteral("<h2>Run</h2>\n<table>\n");
    html += row(QStringLiteral("Start"), escaped(timeText(report.start)));
    html += row(QStringLiteral("End"), escaped(timeText(report.end)));
    // msecsTo gives 0 when either time is invalid, so a report without an end shows a dash for the
    // end and "0.000 s" here.
    html += row(QStringLiteral("Duration"), escaped(durationText(report.start.msecsTo(report.end))));
    const QVector<QPair<QString, QString>> identity = {{QStringLiteral("Unit"), report.identity.unit},
                                                       {QStringLiteral("Station"), report.identity.station},
                                                       {QStringLiteral("Operator"), report.identity.operatorName},
                                                       {QStringLiteral("Version"), report.identity.version}};
    // An identity field that was not given leaves no row at all, unlike the profile below, which
    // keeps its row and says "none".
    for (const auto &named : identity) {
        if (!named.second.isEmpty())
            html += row(named.first, escaped(named.second));
    }
    html += row(QStringLiteral("Port"), escaped(report.port));
    html += row(QStringLiteral("Profile"), report.profile.isEmpty() ? QStringLiteral("none") : escaped(report.profile));
    html += row(QStringLiteral("Codec preset"), escaped(report.codecPreset));
    if (!report.referenceFile.isEmpty())
        html += row(QStringLiteral("Reference"), QStringLiteral("<span class=\"file\">%1</span> (%2)")
                                                     .arg(escaped(QDir::toNativeSeparators(report.referenceFile)),
                                                          escaped(secondsText(report.referenceSamples))));
    html += row(QStringLiteral("Exit code"),
                QStringLiteral("%1 (%2)").arg(report.exitCode).arg(escaped(exitCodeMeaning(report))));
    // The port's own reason is appended before the escaping, so that the whole text is escaped
    // exactly once.
    QString why = stopReasonText(report.stopReason);
    if (!report.portLostReason.isEmpty())
        why += QStringLiteral(": ") + report.portLostReason;
    html += row(QStringLiteral("Why it ended"), escaped(why));
    html += QStringLiteral("</table>\n");
    if (!report.warnings.isEmpty()) {
        html += QStringLiteral("<p>Told on standard error:</p>\n<ul>\n");
        for (const QString &warning : report.warnings)
            html += QStringLiteral("<li class=\"failed\">%1</li>\n").arg(escaped(warning));
        html += QStringLiteral("</ul>\n");
    }
    return html;
}

QString keyTestSection(const BenchReport &report)
{
    if (!report.keyTest)
        return QString();
    QString html = QStringLiteral("<h2>Key test</h2>\n");
    // None is grouped with Fail, since this point is reached only when the run had a key test.
    // summarySection groups the verdicts in the same way, and the two must stay alike for the top
    // of the page to match this section.
    switch (keyTestVerdict(report)) {
    case CheckVerdict::Pass:
        html += QStringLiteral("<p class=\"passed\">Passed: all %1 keys pressed.</p>\n").arg(report.keys.size());
        break;
    case CheckVerdict::NotJudged:
        html +=
            QStringLiteral("<p class=\"unchecked\">Not judged: %1.</p>\n").arg(escaped(keyTestShortVerdict(report)));
        break;
    case CheckVerdict::Fail:
    case CheckVerdict::None:
        html += QStringLiteral("<p class=\"failed\">Failed: %1.</p>\n").arg(escaped(keyTestShortVerdict(report)));
        break;
    }
    if (!report.keyPicturePng.isEmpty())
        html += figure(report.keyPicturePng, QStringLiteral("The remote with its keys marked"),
                       QStringLiteral("The remote: the keys pressed and the keys never pressed, outlined as the "
                                      "legend below it shows."));
    else
        html += QStringLiteral("<p>No picture of the remote: %1</p>\n").arg(escaped(report.keyPictureProblem));
    html += QStringLiteral("<table>\n<tr><th>Key</th><th>Code</th><th>First pressed</th><th>Longest hold</th>"
                           "<th>Failed</th></tr>\n");
    for (const BenchKey &key : report.keys) {
        const bool pressed = key.firstPress.isValid();
        const UnitCheck *check = keyCheckOf(report, key.key.code);
        // A key that has no check of its own is shown as failed, and the text in the last column
        // is then its failureText.
        const CheckVerdict verdict = check == nullptr ? CheckVerdict::Fail : checkVerdict(*check);
        const QString why = verdict == CheckVerdict::NotJudged
                                ? QStringLiteral("not judged: not pressed before the run was stopped")
                                : key.failureText;
        // A negative longest hold leaves its cell blank, while 0 is a value and shows as "0.000
        // s"; 1250 shows as "1.250 s". An invalid first press reads "never" instead of the dash
        // that timeText would give.
        html += QStringLiteral("<tr class=\"%1\"><td>%2</td><td class=\"number\">%3</td><td>%4</td>"
                               "<td class=\"number\">%5</td><td>%6</td></tr>\n")
                    .arg(verdictClass(verdict), escaped(keyLabel(key.key)))
                    .arg(key.key.code)
                    .arg(pressed ? escaped(timeText(key.firstPress)) : QStringLiteral("never"),
                         key.longestHoldMs < 0 ? QString()
                                               : QStringLiteral("%1 s").arg(key.longestHoldMs / 1000.0, 0, 'f', 3),
                         escaped(why));
    }
    // Codes that match no key of the profile follow in the same table. The empty cells keep the
    // code and the reason under their headings.
    for (const int code : report.unknownCodes)
        html += QStringLiteral("<tr class=\"failed\"><td></td><td class=\"number\">%1</td><td></td><td></td>"
                               "<td>not a key of the profile</td></tr>\n")
                    .arg(code);
    html += QStringLiteral("</table>\n");
    if (report.releasesWithoutPress > 0)
        html += QStringLiteral("<p>Releases of keys that were not down: %1 (told, not failed).</p>\n")
                    .arg(report.releasesWithoutPress);
    return html;
}

// What was checked, at the top of the page: the key test and which recordings failed, linked to them.
QString summarySection(const BenchReport &report)
{
    QString html = QStringLiteral("<ul class=\"summary\">\n");
    // This list fixes the order on the page, pairing before identify, whatever their order in the
    // report. A kind without checks adds no line. The labels are literals and go in unescaped.
    for (const auto &step : {qMakePair(RecordStepKind::Pairing, QStringLiteral("Pairing")),
                             qMakePair(RecordStepKind::Identify, QStringLiteral("Identify"))}) {
        for (const UnitCheck &check : checksOfKind(report, step.first))
            html += QStringLiteral("<li class=\"%1\">%2: %3</li>\n")
                        .arg(verdictClass(checkVerdict(check)), step.second, escaped(checkMessage(check)));
    }
    if (report.keyTest) {
        switch (keyTestVerdict(report)) {
        case CheckVerdict::Pass:
            html += QStringLiteral("<li class=\"passed\">Key test: passed</li>\n");
            break;
        case CheckVerdict::NotJudged:
            html += QStringLiteral("<li class=\"unchecked\">Key test: not judged, %1</li>\n")
                        .arg(escaped(keyTestShortVerdict(report)));
            break;
        case CheckVerdict::Fail:
        case CheckVerdict::None:
            html += QStringLiteral("<li class=\"failed\">Key test: failed, %1</li>\n")
                        .arg(escaped(keyTestShortVerdict(report)));
            break;
        }
    }
    // Whether there was voice to judge: shown when the check found something wrong, or could not say.
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Voice))
        html += QStringLiteral("<li class=\"%1\">Voice: %2</li>\n")
                    .arg(verdictClass(checkVerdict(check)), escaped(checkMessage(check)));
    const int count = report.recordings.size();
    // The order of the tests matters: a run without recordings goes to "none" whether or not
    // checking was on, so neither "0, recorded, not checked" nor "all 0 passed" can appear.
    if (!report.checkRecordings && count > 0) {
        html += QStringLiteral("<li class=\"unchecked\">Recordings: %1, recorded, not checked</li>\n").arg(count);
    } else if (count == 0) {
        html += QStringLiteral("<li>Recordings: none</li>\n");
    } else {
        // Holds finished links whose names are already escaped, so the joined text must not be
        // escaped again. It is inserted after the two counts, because a later arg call could take
        // a "%1" in a recording's name for a place marker.
        QStringList failed;
        for (int i = 0; i < count; ++i) {
            if (recordingVerdict(report, i) == CheckVerdict::Fail)
                failed << QStringLiteral("<a href=\"#%1\">%2</a>")
                              .arg(recordingAnchor(i), escaped(report.recordings.at(i).name));
        }
        html += failed.isEmpty()
                    ? QStringLiteral("<li class=\"passed\">Recordings: all %1 passed their checks</li>\n").arg(count)
                    : QStringLiteral("<li class=\"failed\">Recordings: %1 of %2 failed a check: %3</li>\n")
                          .arg(failed.size())
                          .arg(count)
                          .arg(failed.join(QStringLiteral(", ")));
    }
    return html + QStringLiteral("</ul>\n");
}

// How the recording lines up with the reference: where, and how much of the reference it covers.
QString referenceOverlapText(const BenchRecording &recording)
{
    // Nothing is written when no comparison was made, which keeps that case apart from a
    // comparison that found no match.
    if (!recording.compared)
        return QString();
    const ReferenceMatch &match = recording.match;
    if (!match.valid)
        return QStringLiteral("<p>No match with the reference: silence, or no overlap.</p>\n");
    // The coverage is a fraction of 1, so 0.25 shows as "25.0 %". The percent sign after %4 has no
    // digit behind it, so arg leaves it in the text.
    return QStringLiteral("<p>Lined up with the reference at a delay of %1 ms, the recording covers %2 of the "
                          "reference's %3 (%4 %).</p>\n")
        .arg(match.delayMs, 0, 'f', 2)
        .arg(escaped(secondsText(match.overlapSamples)), escaped(secondsText(match.referenceSamples)))
        .arg(match.coverage * 100, 0, 'f', 1);
}

QString recordingSection(const BenchReport &report, int index, const QString &reportFolder)
{
    const BenchRecording &recording = report.recordings.at(index);
    const CheckVerdict verdict = recordingVerdict(report, index);
    QString html = QStringLiteral("<section class=\"recording\" id=\"%1\">\n<h3 class=\"%2\">%3</h3>\n")
                       .arg(recordingAnchor(index), verdictClass(verdict), escaped(recording.name));
    if (verdict == CheckVerdict::None)
        html += QStringLiteral("<p class=\"unchecked\">recorded, not checked</p>\n");
    html += checkList(recordingCheckOf(report, index + 1));
    // Looks for one field among the figures and repeats it as a warning above the player; it still
    // appears in the table at the end of the section. toBool gives false for a value that is not a
    // boolean, so a number or a string under this name raises no warning.
    for (const auto &field : recording.figures) {
        if (field.first == QLatin1String("codec_mismatch_suspected") && field.second.toBool())
            html += QStringLiteral("<p class=\"failed\">Most blocks came out of sequence with the overflow flag set: "
                                   "the codec preset may not match the remote's codec.</p>\n");
    }
    html += referenceOverlapText(recording);
    if (!recording.sampleFile.isEmpty()) {
        // Percent-encoding makes the path fit for a URL; the escaping on top makes it fit for the
        // attribute, since a file: URL may still hold an "&". The visible name is taken from the
        // path and not from the link, so "a b.wav" is not shown as "a%20b.wav".
        const QString link = escaped(fileLink(reportFolder, recording.sampleFile));
        const QString name = escaped(QFileInfo(recording.sampleFile).fileName());
        if (recording.rawSamples)
            html += QStringLiteral("<p>The WAV file could not be written; the samples are in the raw file "
                                   "<a class=\"file\" href=\"%1\">%2</a> (signed 16-bit little-endian, %3 Hz, "
                                   "mono, no header), which no player reads.</p>\n")
                        .arg(link, name)
                        .arg(VoiceSampleRateHz);
        else
            html += QStringLiteral("<p><audio controls preload=\"metadata\" src=\"%1\"></audio><br>"
                                   "<a class=\"file\" href=\"%1\">%2</a></p>\n")
                        .arg(link, name);
    } else {
        html += QStringLiteral("<p>No samples were kept.</p>\n");
    }
    // The waveform stands for all three pictures, because drawRecordingPictures sets them
    // together. Code that fills only the waveform would leave the other two figures with empty
    // images. A picture problem is shown only when there is no waveform.
    if (!recording.waveformPng.isEmpty()) {
        html += figure(recording.waveformPng, QStringLiteral("Waveform of %1").arg(recording.name),
                       recording.compared
                           ? QStringLiteral("Waveform; blocks lost on the line, saved as silence, shaded. Below it the "
                                            "reference, shifted by the delay found.")
                           : QStringLiteral("Waveform; blocks lost on the line, saved as silence, shaded."));
        html += figure(recording.levelPng, QStringLiteral("Level of %1").arg(recording.name),
                       QStringLiteral("Level: RMS in dBFS per %1 ms.").arg(LevelWindowMs));
        html += figure(recording.spectrogramPng, QStringLiteral("Spectrogram of %1").arg(recording.name),
                       QStringLiteral("Spectrogram: level in dBFS by time and frequency."));
    } else if (!recording.pictureProblem.isEmpty()) {
        html += QStringLiteral("<p>No pictures: %1</p>\n").arg(escaped(recording.pictureProblem));
    }
    html += QStringLiteral("<table>\n");
    for (const auto &field : recording.figures)
        html += row(field.first, escaped(valueText(field.second)));
    return html + QStringLiteral("</table>\n</section>\n");
}

} // namespace

QString fileLink(const QString &reportFolder, const QString &filePath)
{
    // A relative filePath is resolved against the current folder of the process, not against
    // reportFolder.
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    const QString relative = QDir(reportFolder).relativeFilePath(absolute);
    // relativeFilePath hands back an absolute path when no relative one exists, as between two
    // Windows drives, so an absolute result is the sign to switch to a URL.
    if (QDir::isAbsolutePath(relative))
        return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
    // Every part encoded on its own: a '#', '?' or '%' in a name is part of the name, not of the URL.
    QStringList parts;
    // "takes/a b#1.wav" becomes "takes/a%20b%231.wav". The path is split first because
    // toPercentEncoding would also turn each '/' into "%2F"; the join puts the separators back. A
    // ".." part passes unchanged, since dots are not encoded.
    for (const QString &part : relative.split(QLatin1Char('/')))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

void drawRecordingPictures(BenchRecording &recording, const QVector<int16_t> &samples,
                           const QVector<SampleRange> &silence, const QVector<int16_t> *reference)
{
    // The comparison must have filled recording.match before this call. Without a valid match the
    // delay is 0, so a reference that is given all the same is drawn unshifted.
    const qint64 delay = recording.compared && recording.match.valid ? recording.match.delaySamples : 0;
    recording.waveformPng = pngBytes(waveformPlot(samples, VoiceSampleRateHz, silence, reference, delay).image);
    // The window length goes both to the measurement and to the plot, and recordingSection names
    // it in the caption. All three take the same constant, or the time axis and the caption would
    // not fit the levels.
    recording.levelPng = pngBytes(levelPlot(levelOverTime(samples, VoiceSampleRateHz, LevelWindowMs), LevelWindowMs));
    recording.spectrogramPng = pngBytes(spectrogramPlot(spectrogramOf(samples, VoiceSampleRateHz)));
}

QByteArray benchReportHtml(const BenchReport &report, const QString &reportFolder)
{
    // The exit code alone decides between passed and failed; the checks only decide whether the
    // page may say "Passed" at all or has to stay with "unchecked".
    const bool passed = report.exitCode == ExitDone;
    const bool checked = anythingChecked(report);
    // The charset named here has to match the toUtf8 at the end, or the dashes and any name
    // outside ASCII would be misread.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    html += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n")
                .arg(QString::fromLatin1(contentSecurityPolicy));
    html += QStringLiteral("<title>Bench report: %1 on %2, %3</title>\n")
                .arg(escaped(report.profile.isEmpty() ? QStringLiteral("remote") : report.profile),
                     escaped(report.port), escaped(timeText(report.start)));
    html += QStringLiteral("<style>%1</style>\n</head>\n<body>\n").arg(QString::fromLatin1(style));
    html += QStringLiteral("<h1>Bench report</h1>\n");
    // The verdict is the exit code's, and says "passed" only for what was checked; a unit whose run was
    // stopped before its checks were judged has none.
    if (stoppedUnjudged(report) && report.exitCode == ExitTestFailed)
        html += QStringLiteral("<p class=\"verdict unchecked\">Not judged: exit code %1, %2</p>\n")
                    .arg(report.exitCode)
                    .arg(escaped(exitCodeMeaning(report)));
    else if (passed && !checked)
        html += QStringLiteral("<p class=\"verdict unchecked\">Exit code 0: %1</p>\n")
                    .arg(escaped(exitCodeMeaning(report)));
    else
        html += QStringLiteral("<p class=\"verdict %1\">%2: exit code %3, %4</p>\n")
                    .arg(passed ? QStringLiteral("passed") : QStringLiteral("failed"),
                         passed ? QStringLiteral("Passed") : QStringLiteral("Failed"))
                    .arg(report.exitCode)
                    .arg(escaped(exitCodeMeaning(report)));
    html += summarySection(report);
    html += runSection(report);
    html += keyTestSection(report);
    html += QStringLiteral("<h2>Recordings</h2>\n");
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Voice))
        html += QStringLiteral("<p class=\"%1\">Voice: %2</p>\n")
                    .arg(verdictClass(checkVerdict(check)), escaped(checkMessage(check)));
    if (report.recordings.isEmpty())
        html += QStringLiteral("<p>No recording was made.</p>\n");
    // The index is passed, not the recording, because the section also needs it for its anchor and
    // to find its check.
    for (int i = 0; i < report.recordings.size(); ++i)
        html += recordingSection(report, i, reportFolder);
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}
