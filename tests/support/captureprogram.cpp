/*
 * Runs the capture program as a child process and turns its standard output into lines that a test
 * can wait for or search. Bytes from the pipe gather in `partial`, and readOutput() moves the
 * finished lines to `outputLines`, which the waits and the event getters then look through.
 * start() comes first. stop() sends a signal and leaves the rest to finish(), which takes in what
 * is left of both output streams, so `errorLines` stays empty until then.
 */
#include "captureprogram.h"

#include "simulatorprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <signal.h>
#include <sys/types.h>

CaptureProgram::~CaptureProgram()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString CaptureProgram::program()
{
    return QFileInfo(SimulatorProcess::builtProgram()).dir().filePath(QStringLiteral("rf4ce-capture"));
}

void CaptureProgram::start(const QStringList &arguments, const QString &workingDirectory)
{
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program(), arguments);
}

bool CaptureProgram::waitForLine(const std::function<bool(const QString &)> &wanted, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        readOutput();
        for (; checked < outputLines.size(); ++checked) {
            if (wanted(outputLines.at(checked))) {
                // Step past the match before returning, so that the next wait begins behind it: a
                // match at index 2 leaves `checked` at 3.
                ++checked;
                return true;
            }
        }
        // Tested after reading, so that lines written just before the program ended are still
        // looked at.
        if (process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
            return false;
        process.waitForReadyRead(100);
    }
}

bool CaptureProgram::waitForEvent(const QString &name, int timeoutMs)
{
    return waitForLine([&name](const QString &line) { return eventOf(line).value("event").toString() == name; },
                       timeoutMs);
}

int CaptureProgram::stop(int signalNumber)
{
    return ::kill(pid_t(process.processId()), signalNumber) == 0 ? finish() : -1;
}

int CaptureProgram::finish(int timeoutMs)
{
    // waitForFinished() also returns false for a process that has already ended, so only one that
    // still runs counts as a failure.
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning)
        return -1;
    readOutput();
    errorLines += QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QJsonObject CaptureProgram::eventOf(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

QVector<QJsonObject> CaptureProgram::events() const
{
    QVector<QJsonObject> parsed;
    for (const QString &line : outputLines)
        parsed.append(eventOf(line));
    return parsed;
}

QVector<QJsonObject> CaptureProgram::eventsNamed(const QString &name) const
{
    QVector<QJsonObject> found;
    for (const QJsonObject &event : events()) {
        if (event.value("event").toString() == name)
            found.append(event);
    }
    return found;
}

QStringList CaptureProgram::ownErrorLines() const
{
    return errorLines.filter(QRegularExpression(QStringLiteral("^rf4ce-capture: ")));
}

void CaptureProgram::readOutput()
{
    partial += process.readAllStandardOutput();
    int newline;
    // Only whole lines are decoded, so a UTF-8 character split between two reads stays intact:
    // "ab\ncd" gives the line "ab" and keeps "cd" for the next read.
    while ((newline = partial.indexOf('\n')) >= 0) {
        outputLines.append(QString::fromUtf8(partial.left(newline)));
        partial.remove(0, newline + 1);
    }
}
