#include "inputfile.h"

#include "common/regularfile.h"

#include <QFile>

bool readInputFile(const QString &path, qint64 maximumBytes, QByteArray &bytes, QString &error)
{
    QFile file;
    PathKind found = PathKind::Missing;
    if (!openRegularFile(file, path, RegularFileMode::Read, error, &found)) {
        if (found == PathKind::Folder || found == PathKind::Special) {
#ifdef Q_OS_UNIX
            error = QStringLiteral("not a regular file (a FIFO, a device or a folder cannot be read as a whole)");
#else
            error = QStringLiteral("not a regular file (a device or a folder cannot be read as a whole)");
#endif
        }
        return false;
    }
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
