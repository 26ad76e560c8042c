#include "support/ptyportmount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const char *const emptyNodeFile = "/tmp/rf4ce-test-empty-serial-node";

QString deviceNode(const QString &portName)
{
    return QStringLiteral("/dev/") + portName;
}

// The serial devices of the machine: tty class entries backed by a device, as a port enumeration sees
// them. The virtual consoles and the pseudo-terminal multiplexer have no device behind them.
QStringList serialDeviceNames()
{
    QStringList names;
    const QDir ttyClass(QStringLiteral("/sys/class/tty"));
    const QStringList entries = ttyClass.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : entries) {
        if (!QFileInfo::exists(ttyClass.filePath(name + QStringLiteral("/device"))))
            continue;
        struct stat node
        {
        };
        if (stat(QFile::encodeName(deviceNode(name)).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
            continue;
        names.append(name);
    }
    return names;
}

bool bindOver(const QString &source, const QString &target, QString *reason)
{
    if (mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
              nullptr) != 0) {
        *reason = QStringLiteral("bind mount of %1 over %2 failed: %3").arg(source, target, strerror(errno));
        return false;
    }
    return true;
}

bool sameDevice(const QString &a, const QString &b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return stat(QFile::encodeName(a).constData(), &first) == 0 &&
           stat(QFile::encodeName(b).constData(), &second) == 0 && S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) &&
           first.st_rdev == second.st_rdev;
}

} // namespace

bool PtyPortMount::coverSerialPorts(const QString &ptySlavePath, QString *portName, QString *reason)
{
    const QStringList names = serialDeviceNames();
    if (names.isEmpty()) {
        *reason = QStringLiteral("this machine lists no serial port whose device node could lead to a pty");
        return false;
    }
    QFile emptyFile(QString::fromLatin1(emptyNodeFile));
    if (!emptyFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *reason = QStringLiteral("cannot create %1").arg(emptyFile.fileName());
        return false;
    }
    emptyFile.close();
    if (unshare(CLONE_NEWNS) != 0) {
        *reason = QStringLiteral("no private mount namespace (needs root on Linux): %1").arg(strerror(errno));
        return false;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *reason = QStringLiteral("cannot make the mount namespace private: %1").arg(strerror(errno));
        return false;
    }
    // Everything below stays inside this process's namespace and vanishes with it.
    // The serial port's lock files live in a machine-wide folder: another test process that holds the
    // same port name (its own pseudo-terminal, in its own namespace) would otherwise block this one.
    const QString lockFolder = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath();
    if (!lockFolder.isEmpty() &&
        mount("tmpfs", QFile::encodeName(lockFolder).constData(), "tmpfs", 0, "mode=1777") != 0) {
        *reason = QStringLiteral("cannot give the namespace its own %1: %2").arg(lockFolder, strerror(errno));
        return false;
    }
    for (int i = 0; i < names.size(); ++i) {
        const QString source = i == 0 ? ptySlavePath : QString::fromLatin1(emptyNodeFile);
        if (!bindOver(source, deviceNode(names.at(i)), reason))
            return false;
    }
    if (!leadsTo(names.first(), ptySlavePath)) {
        *reason = QStringLiteral("%1 does not lead to the pty after the bind mount").arg(deviceNode(names.first()));
        return false;
    }
    *portName = names.first();
    return true;
}

bool PtyPortMount::leadsTo(const QString &portName, const QString &ptySlavePath)
{
    return sameDevice(deviceNode(portName), ptySlavePath);
}

bool PtyPortMount::coverWithPty(const QString &portName, const QString &ptySlavePath, QString *reason)
{
    uncover(portName);
    return bindOver(ptySlavePath, deviceNode(portName), reason) && leadsTo(portName, ptySlavePath);
}

bool PtyPortMount::coverWithFile(const QString &portName, QString *reason)
{
    return bindOver(QString::fromLatin1(emptyNodeFile), deviceNode(portName), reason);
}

bool PtyPortMount::uncover(const QString &portName)
{
    return umount2(QFile::encodeName(deviceNode(portName)).constData(), 0) == 0;
}
