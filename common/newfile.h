#ifndef NEWFILE_H
#define NEWFILE_H

#include <QFile>
#include <QFileInfo>
#include <QString>

// Files the tool writes (recordings, trace logs) are created as new files only. A name that is taken by
// anything, a link that leads nowhere included, is never opened, so nothing a link points to is written.

// True when anything has this name: a file, a folder, or a link, even one that leads nowhere.
inline bool fileNameInUse(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.exists() || info.isSymLink();
}

// Creates `file` (its name already set) and opens it with `mode`; fails when the name is in use.
inline bool openNewFile(QFile &file, QIODevice::OpenMode mode)
{
    // Exclusive creation: the open fails on any existing name and never follows a link.
    return file.open(mode | QIODevice::NewOnly);
}

// Writes as much of `data` as the file takes and returns how much that was. A short write is followed by
// another, so that a write that cannot go on fails with the system's reason in the file's error string.
inline qint64 writeAll(QFile &file, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 result = file.write(data + done, size - done);
        if (result <= 0)
            break;
        done += result;
    }
    return done;
}

#endif // NEWFILE_H
