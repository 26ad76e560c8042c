#ifndef SIMKEYMAP_H
#define SIMKEYMAP_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One key of a remote profile as the simulator names it.
struct SimKey
{
    QString name; // as the key map gives it, without surrounding blanks
    int code = 0;
};

// The keys of one remote profile, so that a command can name a key instead of giving its code. Empty when
// the simulator runs without a profile.
struct SimKeyMap
{
    QString profileName;
    QVector<SimKey> keys; // in key map order

    bool isEmpty() const { return keys.isEmpty(); }
    // The code of the first key of that name, compared without regard to case; false when there is none.
    bool findCode(const QString &name, int &code) const;
    // The name of the first key with that code; empty when there is none.
    QString nameOf(int code) const;
};

// The keys the tool itself reads from these "remote.ini" bytes.
SimKeyMap simKeyMapFromRemoteIni(const QString &profileName, const QByteArray &remoteIni);

// Reads the key map of a profile given as a folder, or as the name of a sub-folder of `profilesFolder`
// (the profiles shipped beside the simulator). On failure says why in `error`.
bool loadSimKeyMap(const QString &profile, const QString &profilesFolder, SimKeyMap &keyMap, QString &error);

#endif // SIMKEYMAP_H
