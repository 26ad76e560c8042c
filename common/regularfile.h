#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QFile>
#include <QString>

// The files the tool and its programs read whole or write (key maps, pictures, scripts, captures, records,
// results files) must be regular files. A FIFO would block the open or the read until someone is at its
// other end, a device could hand out bytes without end or be written to, a folder cannot be either, and a
// link where a file is written would write whatever it points to.

// What a name leads to.
enum class PathKind {
    Missing,     // nothing has the name (a link that leads nowhere when links are followed)
    RegularFile, // a file
    Link,        // a symbolic link (or on Windows a junction), whatever it leads to; never when followed
    Folder,      // a folder
    Special      // anything else: a FIFO, a device, a socket
};

// Whether a link as the path's last part is taken for itself or for what it leads to.
enum class FinalLink { NotFollowed, Followed };

// What `path` names. With FinalLink::NotFollowed a link is PathKind::Link whatever it leads to, a link that
// leads nowhere included; with FinalLink::Followed it is what the link leads to.
PathKind pathKind(const QString &path, FinalLink finalLink = FinalLink::NotFollowed);

// Why a name of this kind is no file to read or write, as the tail of a message ("cannot write x: ...").
// Empty for a regular file or a missing name, which are no reason in themselves.
QString pathKindProblem(PathKind kind);

enum class RegularFileMode {
    Read,     // an existing file, read only; a link is followed
    Replace,  // written, unbuffered: a new file, or a regular file of that name emptied; a link is not followed
    CreateNew // written, unbuffered: a new file only, and no name that anything has is opened
};

// Opens `path` in `file` as a regular file. Nothing else is opened to look at it when it can be seen
// beforehand, and what was opened is checked again (the name may have changed hands meanwhile): a FIFO is
// opened without waiting for its other end and then refused, no terminal becomes the program's, and only a
// checked regular file is emptied.
// False when it cannot be opened, with `reason` as the tail of a message: pathKindProblem() of what was
// found when the name is no regular file, else the system's reason. `found`, when given, is told what the
// name was found to be: Link, Folder or Special when that was the reason.
bool openRegularFile(QFile &file, const QString &path, RegularFileMode mode, QString &reason,
                     PathKind *found = nullptr);

#endif // REGULARFILE_H
