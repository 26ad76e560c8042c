#ifndef SMALLFILESYSTEMS_H
#define SMALLFILESYSTEMS_H

#include <QByteArray>
#include <QString>

// Small file systems (tmpfs) for the tests of full and read-only disks, made in a mount namespace of the test
// process alone (root on Linux), under a temporary folder of its own; without one, those tests skip with
// the reason.
namespace SmallFileSystems {

// Enters the private mount namespace. Call first in main(): a namespace can only be entered before the
// process starts any thread.
void setUp();
// Why there are none; empty when there are.
QString unavailableReason();
// The folder that holds them.
QString root();
// A fresh tmpfs with `options` ("size=64k", "size=8k,mode=0755") at a new folder `name` under root().
bool make(const QString &name, const QByteArray &options, QString *folder);
// Takes it away, also while a file in it is still open.
void unmount(const QString &folder);

} // namespace SmallFileSystems

#endif // SMALLFILESYSTEMS_H
