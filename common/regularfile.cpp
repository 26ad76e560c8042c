#include "common/regularfile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A name of these kinds is refused for what it is, before any reason the system might give.
bool isRefusedKind(PathKind kind)
{
    return kind == PathKind::Link || kind == PathKind::Folder || kind == PathKind::Special;
}

bool refuse(PathKind kind, const QString &systemReason, QString &reason, PathKind *found)
{
    if (found)
        *found = kind;
    reason = isRefusedKind(kind) ? pathKindProblem(kind) : systemReason;
    return false;
}

#ifdef Q_OS_UNIX
QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
#endif

} // namespace

PathKind pathKind(const QString &path, FinalLink finalLink)
{
    const QFileInfo info(path);
    if (finalLink == FinalLink::NotFollowed && (info.isSymLink() || info.isJunction()))
        return PathKind::Link;
    if (!info.exists())
        return PathKind::Missing;
    if (info.isDir())
        return PathKind::Folder;
    return info.isFile() ? PathKind::RegularFile : PathKind::Special;
}

QString pathKindProblem(PathKind kind)
{
    switch (kind) {
    case PathKind::Link:
        return QStringLiteral("it is a symbolic link, which is not followed");
    case PathKind::Folder:
        return QStringLiteral("it is a folder");
    case PathKind::Special:
        return QStringLiteral("it is not a regular file");
    case PathKind::Missing:
    case PathKind::RegularFile:
        break;
    }
    return QString();
}

bool openRegularFile(QFile &file, const QString &path, RegularFileMode mode, QString &reason, PathKind *found)
{
    const bool reading = mode == RegularFileMode::Read;
    const FinalLink finalLink = reading ? FinalLink::Followed : FinalLink::NotFollowed;
    const PathKind seen = pathKind(path, finalLink);
    if (found)
        *found = seen;
    if (isRefusedKind(seen))
        return refuse(seen, QString(), reason, found);
#ifdef Q_OS_UNIX
    // Without waiting: a FIFO put in the file's place since it was looked at opens at once (or fails when
    // written with no reader) and is refused below.
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (reading)
        flags |= O_RDONLY;
    else
        flags |= O_WRONLY | O_CREAT | O_NOFOLLOW | (mode == RegularFileMode::CreateNew ? O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        // The name tells better than the system's code (ELOOP, EISDIR, ENXIO) when it is no regular file.
        const int code = errno;
        return refuse(pathKind(path, finalLink), systemReason(code), reason, found);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(PathKind::RegularFile, systemReason(code), reason, found);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Special, QString(), reason, found);
    }
    // Emptied only now that it is known to be a regular file; blocking again for the reads and writes.
    if ((mode == RegularFileMode::Replace && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(PathKind::RegularFile, systemReason(code), reason, found);
    }
    const QIODevice::OpenMode openMode = reading ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!file.open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(PathKind::RegularFile, file.errorString(), reason, found);
    }
#else
    QIODevice::OpenMode openMode = QIODevice::ReadOnly;
    if (!reading)
        openMode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                   (mode == RegularFileMode::CreateNew ? QIODevice::NewOnly : QIODevice::Truncate);
    file.setFileName(path);
    if (!file.open(openMode))
        return refuse(pathKind(path, finalLink), file.errorString(), reason, found);
#endif
    if (found)
        *found = PathKind::RegularFile;
    return true;
}
