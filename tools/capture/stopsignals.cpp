#include "stopsignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <csignal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#else
#include <atomic>
#endif

namespace {

QString signalName(int number)
{
    return number == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

#ifdef Q_OS_UNIX

int signalPipe[2] = {-1, -1};

extern "C" void writeSignalToPipe(int number)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    // Nothing to do if the pipe is full: a stop is already waiting.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

#else

std::atomic<int> caughtSignal{0};

extern "C" void rememberSignal(int number)
{
    caughtSignal = number;
}

#endif

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::pipe(signalPipe) == 0) {
        for (int fd : signalPipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignal);
        struct sigaction action = {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
#else
    std::signal(SIGINT, rememberSignal);
    std::signal(SIGTERM, rememberSignal);
    flagCheck = new QTimer(this);
    connect(flagCheck, &QTimer::timeout, this, &StopSignals::takeSignal);
    flagCheck->start(100);
#endif
}

StopSignals::~StopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef Q_OS_UNIX
    delete notifier;
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

void StopSignals::takeSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    // A second Ctrl-C ends the program at once, should the clean end hang.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    emit stopRequested(signalName(byte));
#else
    const int number = caughtSignal.exchange(0);
    if (number == 0)
        return;
    // A second Ctrl-C ends the program at once, should the clean end hang.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    emit stopRequested(signalName(number));
#endif
}
