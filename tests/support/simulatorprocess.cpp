#include "support/simulatorprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

QString SimulatorProcess::builtProgram()
{
    // Test executables live in <build>/tests/<name>/, the simulator in <build>/.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QDir testDirectory = QFileInfo(self.symLinkTarget()).absoluteDir();
    return QDir::cleanPath(testDirectory.absoluteFilePath(QStringLiteral("../../rf4ce-target-sim")));
}

bool SimulatorProcess::start(const QString &program, const QStringList &arguments, QString *error, int timeoutMs)
{
    if (pid > 0) {
        *error = QStringLiteral("the simulator is already running");
        return false;
    }
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(errnoText());
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(errnoText());
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

    QList<QByteArray> argumentBytes;
    argumentBytes.append(QFile::encodeName(program));
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    QVector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.append(argument.data());
    argv.append(nullptr);

    const int spawnResult =
        ::posix_spawn(&pid, argumentBytes.first().constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    inputFd = input[1];
    outputFd = output[0];
    if (spawnResult != 0) {
        pid = -1;
        closeFd(inputFd);
        closeFd(outputFd);
        *error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawnResult)));
        return false;
    }
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    // Nobody may read the simulator's input any more after it quit: a write must fail, not kill us.
    ::signal(SIGPIPE, SIG_IGN);

    QElapsedTimer clock;
    clock.start();
    while (outputLines.isEmpty()) {
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd readable{outputFd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
            *error = QStringLiteral("%1 printed no first line within %2 ms").arg(program).arg(timeoutMs);
            stop(0);
            return false;
        }
        const int before = outputLines.size();
        readAvailable();
        if (outputLines.size() == before && (readable.revents & (POLLHUP | POLLERR))) {
            stop(0);
            *error = QStringLiteral("%1 ended before it printed its first line").arg(program);
            return false;
        }
    }
    firstLine = outputLines.takeFirst();
    return true;
}

bool SimulatorProcess::send(const QString &commandLine)
{
    if (inputFd < 0)
        return false;
    QByteArray bytes = commandLine.toLocal8Bit();
    bytes.append('\n');
    const char *next = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // The simulator stops reading commands while its own output is full: what it printed is taken
        // while its input has no room, or a long run of commands would hold both sides for good.
        pollfd ends[2] = {{inputFd, POLLOUT, 0}, {outputFd, POLLIN, 0}};
        const int ready = ::poll(ends, outputFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ends[1].revents & POLLIN)
            readAvailable();
        if (!(ends[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        const ssize_t written = ::write(inputFd, next, static_cast<size_t>(left));
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

void SimulatorProcess::readAvailable()
{
    if (outputFd < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(outputFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        partialLine.append(buffer, static_cast<int>(count));
    }
    int newline;
    while ((newline = partialLine.indexOf('\n')) >= 0) {
        outputLines.append(QString::fromLocal8Bit(partialLine.left(newline)));
        partialLine.remove(0, newline + 1);
    }
}

QStringList SimulatorProcess::lines()
{
    readAvailable();
    return outputLines;
}

QStringList SimulatorProcess::takeNewLines()
{
    readAvailable();
    const QStringList fresh = outputLines.mid(linesTaken);
    linesTaken = outputLines.size();
    return fresh;
}

void SimulatorProcess::closeInput()
{
    closeFd(inputFd);
}

bool SimulatorProcess::reap(int timeoutMs, int &status)
{
    pid_t ended = 0;
    QElapsedTimer clock;
    clock.start();
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < timeoutMs)
        ::usleep(10000);
    return ended == pid;
}

int SimulatorProcess::waitForExit(int timeoutMs)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    if (!reap(timeoutMs, status))
        return -1;
    readAvailable();
    closeFd(inputFd);
    closeFd(outputFd);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SimulatorProcess::stop(int timeoutMs)
{
    if (pid <= 0)
        return -1;
    if (inputFd >= 0)
        send(QStringLiteral("quit"));
    else
        ::kill(pid, SIGTERM);
    closeFd(inputFd);

    int status = 0;
    int result = -1;
    if (reap(timeoutMs, status)) {
        if (WIFEXITED(status))
            result = WEXITSTATUS(status);
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    readAvailable();
    closeFd(outputFd);
    pid = -1;
    return result;
}
