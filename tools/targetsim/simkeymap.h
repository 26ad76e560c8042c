#ifndef SIMKEYMAP_H
#define SIMKEYMAP_H

#include "remote/profilekey.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The keys of one remote profile, so that a command can name a key instead of giving its code. Empty when
// the simulator runs without a profile.
struct SimKeyMap
{
    QString profileName;
    QVector<KeyProfile> keys; // in key map order, as the key map reader gives them

    bool isEmpty() const { return keys.isEmpty(); }
    // The code of the first key of that name (its label), compared without regard to case; false when there
    // is none.
    bool findCode(const QString &name, int &code) const;
    // The label of the first key with that code; empty when there is none.
    QString nameOf(int code) const;
};

// The keys the tool itself reads from these "remote.ini" bytes.
SimKeyMap simKeyMapFromRemoteIni(const QString &profileName, const QByteArray &remoteIni);

// Reads the key map of a profile given as a folder, or as the name of a sub-folder of `profilesFolder`
// (the profiles shipped beside the simulator). On failure says why in `error`.
bool loadSimKeyMap(const QString &profile, const QString &profilesFolder, SimKeyMap &keyMap, QString &error);

#endif // SIMKEYMAP_H
