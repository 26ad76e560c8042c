#ifndef SIMULATORPROCESS_H
#define SIMULATORPROCESS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The target simulator as a child process, for end-to-end tests: its standard input takes commands, its
// standard output is collected line by line. The first line it prints is the path of the pseudo-terminal it
// serves. Started with posix_spawn rather than QProcess, because a test must often start it before the
// process starts any thread (a private mount namespace can only be entered then).
class SimulatorProcess
{
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // The simulator of the build tree that holds this test executable.
    static QString builtProgram();

    // Starts the program and waits up to timeoutMs for its first line. Returns false with the reason,
    // leaving no process behind.
    bool start(const QString &program, const QStringList &arguments, QString *error, int timeoutMs = 10000);

    bool isRunning() const { return pid > 0; }
    QString devicePath() const { return firstLine; }

    // Sends one command line; false when the simulator no longer reads them. While the simulator's input
    // is full, what it prints is taken in (it would stop reading its input with its output full). A caller
    // that lets it print much without sending should call takeNewLines() or lines() now and then.
    bool send(const QString &commandLine);
    // Ends the simulator's standard input: no command line follows.
    void closeInput();

    // Every line printed after the first so far (reads whatever has arrived, without waiting).
    QStringList lines();
    // The lines that arrived since the last call of takeNewLines().
    QStringList takeNewLines();

    // Waits up to timeoutMs for the simulator to end by itself. Returns its exit status, or -1 when it is
    // still running (or ended by a signal).
    int waitForExit(int timeoutMs);

    // Asks the simulator to quit (with SIGTERM once its input is closed) and waits up to timeoutMs for it;
    // ends it by force after that. Returns the exit status, or -1 when it had to be killed, ended by the
    // signal or was not running.
    int stop(int timeoutMs = 5000);

private:
    void readAvailable();
    // Waits up to timeoutMs for the process to end; true once it has, with the status it ended with.
    bool reap(int timeoutMs, int &status);

    pid_t pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    QString firstLine;
    QByteArray partialLine;
    QStringList outputLines;
    int linesTaken = 0;
};

#endif // SIMULATORPROCESS_H
