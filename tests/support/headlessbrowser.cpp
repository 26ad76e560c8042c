/*
 * Runs Chromium once per call and hands back either what a check page found or a picture of a
 * page. check() and screenshot() each add their own arguments and go through run(), which starts
 * the browser, bounds its time and collects its two output streams. They share the scratch folder,
 * which holds the browser's profile, the check page and the screenshot. check() gets its result
 * from the DOM dump on standard output, screenshot() from a file the browser writes. A failure in
 * run() comes back in `problem`, and the caller puts its own words in front.
 */
#include "headlessbrowser.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {

// A run that takes longer than this has hung: a page that loads, runs its scripts and settles within the
// browser's own time budget takes a few seconds.
const int RunLimitMs = 60000;
// How much of the browser's log a problem quotes: the end, where it says why it gave up.
const int QuotedLogBytes = 2000;

QString fileUrl(const QString &file)
{
    // The path is made absolute because the browser gets it as a URL and the check page lies in
    // another folder. Full encoding keeps characters such as a space (%20) or # from breaking the
    // URL.
    return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

QString logEnd(const QByteArray &log)
{
    return QString::fromLocal8Bit(log.right(QuotedLogBytes));
}

// The text of <pre id="found">, as the DOM dump escapes it.
QString foundText(const QByteArray &dom)
{
    // The dot does not match a line break, so the JSON has to stand on one line. Without a match
    // the captured text is empty, which check() reports as nothing found.
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("<pre id=\"found\">(.*)</pre>")).match(QString::fromUtf8(dom));
    QString text = found.captured(1);
    // The ampersand comes last, so that each escape is undone only once: "&amp;lt;" becomes
    // "&lt;", where the other order would go on to turn it into "<".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

QString HeadlessBrowser::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

QString HeadlessBrowser::unavailableReason()
{
    return program().isEmpty() ? QStringLiteral("chromium is not installed (scripts/install-deps.sh test installs it)")
                               : QString();
}

bool HeadlessBrowser::run(const QStringList &arguments, QByteArray &output, QByteArray &log, QString &problem)
{
    // Without the folder there would be no private profile to give the browser.
    if (!scratch.isValid()) {
        problem = QStringLiteral("no scratch folder for the browser's profile: ") + scratch.errorString();
        return false;
    }
    QProcess browser;
    // No GPU on a test machine; the browser's own time limit comes before ours.
    browser.start(program(),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                              QStringLiteral("--user-data-dir=") + scratch.filePath(QStringLiteral("profile")),
                              QStringLiteral("--timeout=30000")} +
                      arguments);
    if (!browser.waitForStarted(RunLimitMs)) {
        problem = QStringLiteral("chromium did not start: ") + browser.errorString();
        return false;
    }
    const bool ended = browser.waitForFinished(RunLimitMs);
    // The second wait lets the killed process end, so that what it logged until then can be read
    // below. `ended` keeps the result of the first wait, since the process is gone by the time the
    // problem is put together.
    if (!ended) {
        browser.kill();
        browser.waitForFinished(5000);
    }
    output = browser.readAllStandardOutput();
    log = browser.readAllStandardError();
    if (!ended) {
        problem =
            QStringLiteral("chromium did not end within %1 s and was killed: ").arg(RunLimitMs / 1000) + logEnd(log);
        return false;
    }
    if (browser.exitStatus() != QProcess::NormalExit || browser.exitCode() != 0) {
        problem = QStringLiteral("chromium failed (exit code %1): ").arg(browser.exitCode()) + logEnd(log);
        return false;
    }
    return true;
}

bool HeadlessBrowser::check(const QString &checkPage, const QString &page, BrowserFindings &findings, QString &problem)
{
    const QString checkFile = scratch.filePath(QStringLiteral("check.html"));
    QFile file(checkFile);
    // The URL may hold percent signs of its own, such as %20; they stay as they are because arg()
    // is called only once.
    const QByteArray html = checkPage.arg(fileUrl(page)).toUtf8();
    // Flushing here brings out a write error, such as a full disk, while it can still be reported,
    // and puts the whole page on disk before the browser reads it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(html) != html.size() || !file.flush()) {
        problem = QStringLiteral("cannot write the check page: ") + file.errorString();
        return false;
    }
    file.close();
    QByteArray dom;
    QByteArray log;
    // The frame may read the page only with file access between files allowed; console messages reach the
    // log at level INFO as "CONSOLE".
    if (!run({QStringLiteral("--allow-file-access-from-files"), QStringLiteral("--enable-logging=stderr"),
              QStringLiteral("--v=0"), QStringLiteral("--virtual-time-budget=10000"), QStringLiteral("--dump-dom"),
              fileUrl(checkFile)},
             dom, log, problem)) {
        problem.prepend(QStringLiteral("the check page was not shown: "));
        return false;
    }
    // Text that is not valid JSON also gives an empty object, so a missing element, a broken
    // result and a bare "{}" all end in the failure below.
    findings.found = QJsonDocument::fromJson(foundText(dom).toUtf8()).object();
    if (findings.found.isEmpty()) {
        problem = QStringLiteral("the check page found nothing: ") + QString::fromUtf8(dom.left(QuotedLogBytes));
        return false;
    }
    // The caller may pass the same findings again; only this run's lines are to remain.
    findings.consoleLines.clear();
    for (const QString &line : QString::fromLocal8Bit(log).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(":CONSOLE")))
            findings.consoleLines << line;
    }
    return true;
}

bool HeadlessBrowser::screenshot(const QString &page, const QSize &window, QImage &shot, QString &problem)
{
    const QString shotFile = scratch.filePath(QStringLiteral("screenshot.png"));
    // Every screenshot uses the same file name. Were an earlier picture left in place, a run that
    // wrote none would pass it off as its own.
    QFile::remove(shotFile);
    QByteArray output;
    QByteArray log;
    if (!run({QStringLiteral("--hide-scrollbars"),
              QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height()),
              QStringLiteral("--screenshot=") + shotFile, fileUrl(page)},
             output, log, problem)) {
        problem.prepend(QStringLiteral("no screenshot was taken: "));
        return false;
    }
    // The browser can end normally without having written a readable picture, so loading it is the
    // real test, and the log's end is quoted for the reason.
    if (!shot.load(shotFile)) {
        problem = QStringLiteral("no screenshot was taken: ") + logEnd(log);
        return false;
    }
    return true;
}
