#ifndef CAPTUREPROGRAM_H
#define CAPTUREPROGRAM_H

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <csignal>
#include <functional>

// rf4ce-capture of the build tree as a child process: its standard output read line by line as it comes,
// its events parsed from those lines, every wait bounded, and whatever still runs killed when this object
// goes.
class CaptureProgram
{
public:
    // How long a wait lasts unless told otherwise: long enough for a loaded machine.
    static constexpr int WaitMs = 30000;

    CaptureProgram() = default;
    ~CaptureProgram();
    CaptureProgram(const CaptureProgram &) = delete;
    CaptureProgram &operator=(const CaptureProgram &) = delete;

    // The program beside the simulator of the build tree that holds this test executable.
    static QString program();

    // Starts the program in `workingDirectory` (empty: this process's). Set the process's environment, if
    // any, before.
    void start(const QStringList &arguments, const QString &workingDirectory = QString());

    // Waits until a line of standard output satisfies `wanted`, looking only at lines no earlier wait looked
    // at; false when the program ends or time runs out.
    bool waitForLine(const std::function<bool(const QString &)> &wanted, int timeoutMs = WaitMs);
    bool waitForEvent(const QString &name, int timeoutMs = WaitMs);

    // Sends a signal and waits for the program to end; its exit code, or -1 when it did not end normally.
    int stop(int signalNumber = SIGTERM);
    // Waits for the program to end; its exit code, or -1 when it did not end (in time) or not normally.
    // Collects the rest of its standard output and its standard error.
    int finish(int timeoutMs = WaitMs);

    // A line of --json output as an object; empty for any other line.
    static QJsonObject eventOf(const QString &line);
    QVector<QJsonObject> events() const;
    QVector<QJsonObject> eventsNamed(const QString &name) const;

    // The lines the program itself wrote to standard error (the platform's audio layer may add its own).
    QStringList ownErrorLines() const;

    QProcess process;
    QStringList outputLines;
    // Standard error, once finish() has read it.
    QStringList errorLines;

private:
    void readOutput();

    QByteArray partial;
    int checked = 0;
};

#endif // CAPTUREPROGRAM_H
