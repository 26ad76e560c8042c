#include "simulatorline.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_MACOS
#include <util.h>
#else
#include <pty.h>
#endif
#endif

namespace {

#ifdef Q_OS_UNIX

// While no tool has the line, it is looked at this often to see whether one opened it.
const int ToolOpenCheckMs = 10;

// A pseudo-terminal whose other end the simulator lets go of, so that the line hangs up whenever no tool
// has it open: that is how it sees a tool open and close it.
class PseudoTerminalLine : public SimulatorLine
{
public:
    PseudoTerminalLine()
    {
        connect(&toolOpenCheck, &QTimer::timeout, this, [this] { toolHasLine(); });
    }

    ~PseudoTerminalLine() override
    {
        delete readNotifier;
        delete writeNotifier;
        if (masterFd >= 0)
            ::close(masterFd);
    }

    bool open(QString &error)
    {
        int slaveFd = -1;
        char name[256] = {};
        if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
            error =
                QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // Raw mode keeps the terminal layer from touching the bytes before the tool configures the port
        // itself; the settings stay with the line.
        termios settings;
        if (::tcgetattr(slaveFd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::cfsetispeed(&settings, B115200);
            ::cfsetospeed(&settings, B115200);
            ::tcsetattr(slaveFd, TCSANOW, &settings);
        }
        ::close(slaveFd);
        ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
        ::fcntl(masterFd, F_SETFD, ::fcntl(masterFd, F_GETFD) | FD_CLOEXEC);
        readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read);
        readNotifier->setEnabled(false);
        connect(readNotifier, &QSocketNotifier::activated, this, [this] { readIncoming(); });
        writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write);
        writeNotifier->setEnabled(false);
        connect(writeNotifier, &QSocketNotifier::activated, this, &SimulatorLine::roomForBytes);
        slavePath = QString::fromLocal8Bit(name);
        toolOpenCheck.start(ToolOpenCheckMs);
        return true;
    }

    QString name() const override { return slavePath; }
    bool seesToolOpen() const override { return true; }

    bool toolHasLine() override
    {
        pollfd line{masterFd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&line, 1, 0);
        } while (ready < 0 && errno == EINTR);
        const bool hungUp = ready > 0 && (line.revents & POLLHUP);
        if (hungUp && toolHas)
            closed();
        else if (!hungUp && !toolHas)
            opened();
        return toolHas;
    }

    qint64 write(const char *data, qint64 size) override
    {
        for (;;) {
            const ssize_t written = ::write(masterFd, data, static_cast<size_t>(size));
            if (written >= 0)
                return written;
            if (errno == EINTR)
                continue;
            if (errno == EIO) {
                closed();
                return -1;
            }
            return 0;
        }
    }

    void setOutputWaiting(bool waiting) override { writeNotifier->setEnabled(toolHas && waiting); }

    // What the line has not taken leaves as the tool reads it, or not at all.
    bool writeAllAtQuit(const QList<QByteArray> &, int) override { return false; }

    bool toolHasReadAll() override
    {
        if (!toolHasLine())
            return true;
        // The tool's end holds what it has not read yet; a look from a second opening of it changes nothing.
        const int fd = ::open(QFile::encodeName(slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return true;
        int unread = 0;
        const bool known = ::ioctl(fd, FIONREAD, &unread) == 0;
        ::close(fd);
        return !known || unread == 0;
    }

private:
    void opened()
    {
        toolHas = true;
        toolOpenCheck.stop();
        readNotifier->setEnabled(true);
        emit toolOpened();
    }

    void closed()
    {
        toolHas = false;
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        dropStaleLineInput();
        toolOpenCheck.start(ToolOpenCheckMs);
        emit toolClosed();
    }

    // Bytes the line took that the tool never read wait in the line for whoever opens it next; a real
    // adapter loses them when it is closed, and so does this line.
    void dropStaleLineInput()
    {
        const int fd = ::open(QFile::encodeName(slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::tcflush(fd, TCIFLUSH);
            ::close(fd);
        }
    }

    void readIncoming()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
            if (count > 0) {
                emit bytesRead(QByteArray(buffer, static_cast<int>(count)));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            // Nobody holds the line any more: the tool closed it.
            if (count < 0 && errno == EIO)
                toolHasLine();
            break;
        }
    }

    int masterFd = -1;
    QString slavePath;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    bool toolHas = false;
    QTimer toolOpenCheck;
};

#endif

} // namespace

std::unique_ptr<SimulatorLine> openPseudoTerminalLine(QString &error)
{
#ifdef Q_OS_UNIX
    auto line = std::make_unique<PseudoTerminalLine>();
    if (!line->open(error))
        return nullptr;
    return line;
#else
    error = QStringLiteral("this system has no pseudo-terminals: give --port with one end of a null-modem pair");
    return nullptr;
#endif
}
