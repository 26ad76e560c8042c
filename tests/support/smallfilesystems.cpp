/*
 * Moves the process into a mount namespace of its own and mounts tmpfs folders there. The outcome
 * of setUp() is kept as a text that starts as "not set up" and is cleared only when both steps
 * worked; make() does not look at it, so callers ask unavailableReason() first.
 */
#include "support/smallfilesystems.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

QString &reason()
{
    static QString why = QStringLiteral("the mount namespace was not set up");
    return why;
}

QTemporaryDir &folderOfMounts()
{
    static QTemporaryDir folder;
    return folder;
}

} // namespace

void SmallFileSystems::setUp()
{
    // The new namespace starts with copies of the old mounts; unless they are made private, mounts
    // under shared ones would spread back.
    if (unshare(CLONE_NEWNS) != 0)
        reason() = QStringLiteral("no private mount namespace (needs root on Linux): %1").arg(strerror(errno));
    else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        reason() = QStringLiteral("cannot make the mount namespace private: %1").arg(strerror(errno));
    else
        reason().clear();
}

QString SmallFileSystems::unavailableReason()
{
    return reason();
}

QString SmallFileSystems::root()
{
    return folderOfMounts().path();
}

bool SmallFileSystems::make(const QString &name, const QByteArray &options, QString *folder)
{
    *folder = root() + QLatin1Char('/') + name;
    return QDir().mkpath(*folder) &&
           mount("tmpfs", QFile::encodeName(*folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

void SmallFileSystems::unmount(const QString &folder)
{
    umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}
