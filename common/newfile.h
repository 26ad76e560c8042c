#ifndef NEWFILE_H
#define NEWFILE_H

#include "common/regularfile.h"

#include <QFile>
#include <QString>

#include <functional>

// Files the tool writes (recordings, trace logs) are created as new files only. A name that is taken by
// anything, a link that leads nowhere included, is never opened, so nothing a link points to is written.

// True when anything has this name: a file, a folder, or a link, even one that leads nowhere.
inline bool fileNameInUse(const QString &fileName)
{
    return pathKind(fileName) != PathKind::Missing;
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

// "<stamp>" for number 1, "<stamp>-<number>" from 2 on: the free forms of a stamped name.
inline QString numberedStamp(const QString &stamp, int number)
{
    return number < 2 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(number);
}

// Creates a new file under name(<stamp>), or else under name(<stamp>-2), name(<stamp>-3), ...: the first
// name that can be created, opened with `mode`. `stampTaken`, when given, rules out a stamp beforehand (a
// name that must stay free for another file of the same stamp). False with the reason when no file can be
// created; the file's name is then the one that failed.
inline bool openNewFileWithFreeName(QFile &file, const QString &stamp,
                                    const std::function<QString(const QString &)> &name, QString *reason,
                                    const std::function<bool(const QString &)> &stampTaken = nullptr,
                                    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered)
{
    // Beyond this many taken names something else is wrong (a folder that refuses every new file).
    constexpr int maxNameAttempts = 1000;
    for (int number = 1; number <= maxNameAttempts; ++number) {
        const QString candidate = numberedStamp(stamp, number);
        if (stampTaken && stampTaken(candidate))
            continue;
        file.setFileName(name(candidate));
        if (openNewFile(file, mode))
            return true;
        // Taken between the test and the open (or by a link planted there): the next name. Any other
        // failure (no room, no permission) would fail for every name.
        if (!fileNameInUse(file.fileName())) {
            *reason = file.errorString();
            return false;
        }
    }
    *reason = QStringLiteral("no free file name");
    return false;
}

#endif // NEWFILE_H
