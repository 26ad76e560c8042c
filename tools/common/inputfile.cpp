#include "inputfile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool readInputFile(const QString &path, qint64 maximumBytes, QByteArray &bytes, QString &error)
{
    QFile file;
#ifdef Q_OS_UNIX
    // Opened without waiting: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = QStringLiteral("not a regular file (a FIFO, a device or a folder cannot be read as a whole)");
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return false;
    }
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("not a regular file (a device or a folder cannot be read as a whole)");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
#endif
    const qint64 size = file.size();
    if (size > maximumBytes) {
        error = QStringLiteral("%1 bytes is too large: this file may hold at most %2 MiB")
                    .arg(size)
                    .arg(maximumBytes / (1024 * 1024));
        return false;
    }
    // What the file held when it was looked at: a file that grows meanwhile is not followed.
    bytes = file.read(size);
    if (bytes.size() != size) {
        error = file.error() != QFileDevice::NoError ? file.errorString()
                                                     : QStringLiteral("the file grew shorter while it was read");
        return false;
    }
    return true;
}
