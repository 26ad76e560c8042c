#include "support/ptypair.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cerrno>
#include <cstring>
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

QByteArray PtyPair::takeWritten(int timeoutMs)
{
    // The tool's frames end with their end byte, never with this, so the marker is seen only once it came.
    static const QByteArray marker = QByteArrayLiteral("\x01rf4ce test marker\x02");
    QByteArray result;
    if (::write(slaveFd, marker.constData(), size_t(marker.size())) != marker.size())
        return result + QByteArrayLiteral("<no marker: ") + QByteArray(strerror(errno)) + '>';
    QElapsedTimer timer;
    timer.start();
    while (!result.endsWith(marker)) {
        if (timer.elapsed() > timeoutMs)
            return result + QByteArrayLiteral("<no marker>");
        result += readAvailable(10);
    }
    result.chop(marker.size());
    return result;
}

namespace {

QString baudName(speed_t speed)
{
    switch (speed) {
    case B0:
        return QStringLiteral("0");
    case B9600:
        return QStringLiteral("9600");
    case B19200:
        return QStringLiteral("19200");
    case B38400:
        return QStringLiteral("38400");
    case B57600:
        return QStringLiteral("57600");
    case B115200:
        return QStringLiteral("115200");
    case B230400:
        return QStringLiteral("230400");
    default:
        return QStringLiteral("speed code %1").arg(speed);
    }
}

} // namespace

QString PtyPair::lineSettings() const
{
    termios settings{};
    if (tcgetattr(slaveFd, &settings) != 0)
        return QStringLiteral("unreadable: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    const speed_t in = cfgetispeed(&settings);
    const speed_t out = cfgetospeed(&settings);
    // An input speed of 0 means "the same as the output speed".
    const QString speed = in == out || in == B0 ? QStringLiteral("%1 baud in and out").arg(baudName(out))
                                                : QStringLiteral("%1 baud in, %2 out").arg(baudName(in), baudName(out));
    int dataBits = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    const QString parity = !(settings.c_cflag & PARENB)  ? QStringLiteral("no parity")
                           : (settings.c_cflag & PARODD) ? QStringLiteral("odd parity")
                                                         : QStringLiteral("even parity");
    const QString stopBits = (settings.c_cflag & CSTOPB) ? QStringLiteral("2 stop bits") : QStringLiteral("1 stop bit");
    QStringList flow;
    if (settings.c_cflag & CRTSCTS)
        flow << QStringLiteral("hardware flow control");
    if (settings.c_iflag & (IXON | IXOFF))
        flow << QStringLiteral("software flow control");
    if (flow.isEmpty())
        flow << QStringLiteral("no flow control");
    return QStringLiteral("%1, %2 data bits, %3, %4, %5")
        .arg(speed)
        .arg(dataBits)
        .arg(parity, stopBits, flow.join(QStringLiteral(", ")));
}
