#include "support/ptypair.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        masterFd = slaveFd = -1;
        return;
    }
    slaveName = QString::fromLocal8Bit(name);
    // Raw both ways from the start: no echo, no line editing, no character translation, whoever
    // opens the slave and whatever it sets and restores.
    termios settings{};
    if (tcgetattr(slaveFd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(slaveFd, TCSANOW, &settings);
    }
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
}

void PtyPair::hangUp()
{
    if (masterFd >= 0)
        ::close(masterFd);
    masterFd = -1;
}

bool PtyPair::write(const QByteArray &bytes, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0) {
            written += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (timer.elapsed() > timeoutMs)
            return false;
        pollfd descriptor{masterFd, POLLOUT, 0};
        poll(&descriptor, 1, 10);
    }
    return true;
}

QByteArray PtyPair::readAvailable(int waitMs)
{
    QByteArray result;
    pollfd descriptor{masterFd, POLLIN, 0};
    if (poll(&descriptor, 1, waitMs) <= 0)
        return result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, int(n));
    }
    return result;
}

QByteArray PtyPair::readAtLeast(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray result;
    while (result.size() < count && timer.elapsed() < timeoutMs)
        result += readAvailable(10);
    return result;
}

QByteArray PtyPair::readUntilQuiet(int quietMs)
{
    QByteArray result;
    for (;;) {
        const QByteArray chunk = readAvailable(quietMs);
        if (chunk.isEmpty())
            return result;
        result += chunk;
    }
}
