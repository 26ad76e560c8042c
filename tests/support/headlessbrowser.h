#ifndef HEADLESSBROWSER_H
#define HEADLESSBROWSER_H

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What a test-only check page found in the page it looked at, and what the browser logged from the pages'
// consoles (a blocked resource, a script error).
struct BrowserFindings
{
    QJsonObject found;
    QStringList consoleLines;
};

// Debian's Chromium without a window, for the suites that look at a page the programs write as a person's
// browser shows it. Every run has this object's private profile, is bounded in time (killed and told about
// when it does not end, never left hanging) and runs without the browser's sandbox, which it refuses as
// root and which a container often cannot give it.
class HeadlessBrowser
{
public:
    // The browser's program; empty when it is not installed.
    static QString program();
    // Why a test cannot run here, for its QSKIP; empty when the browser is installed.
    static QString unavailableReason();

    // Opens `checkPage`, the HTML of a page with "%1" where the URL of the file `page` goes (in a frame,
    // say), once its scripts have run. Its script writes what it found as JSON into <pre id="found">.
    // False with `problem` set when the browser failed or the check page wrote nothing.
    bool check(const QString &checkPage, const QString &page, BrowserFindings &findings, QString &problem);

    // The file `page` as a window of `window` shows it, scrollbars hidden. False with `problem` set.
    bool screenshot(const QString &page, const QSize &window, QImage &shot, QString &problem);

private:
    // One run of the browser with `arguments` after the ones every run has: its standard output, and its
    // log (standard error) in `log`. False with `problem` set when it did not end well.
    bool run(const QStringList &arguments, QByteArray &output, QByteArray &log, QString &problem);

    QTemporaryDir scratch;
};

#endif // HEADLESSBROWSER_H
