/*
 * Fills a SimKeyMap from a profile or from the bytes of a key map and looks keys up in it, leaving
 * the reading and the label rules to the remote/ code; where several keys match, the first one
 * counts.
 */
#include "simkeymap.h"

#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"

#include <QDir>

bool SimKeyMap::findCode(const QString &name, int &code) const
{
    const KeyProfile *key = firstKeyWithLabel(keys, name);
    if (!key)
        return false;
    code = key->code;
    return true;
}

QString SimKeyMap::nameOf(int code) const
{
    const KeyProfile *key = firstKeyWithCode(keys, code);
    return key ? keyLabel(*key) : QString();
}

SimKeyMap simKeyMapFromRemoteIni(const QString &profileName, const QByteArray &remoteIni)
{
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(remoteIni, contents, codec);
    return SimKeyMap{profileName, contents.keys};
}

bool loadSimKeyMap(const QString &profile, const QString &profilesFolder, SimKeyMap &keyMap, QString &error)
{
    ProfileKeyMap loaded;
    if (!loadProfileKeyMap(profile, profilesFolder, loaded, error))
        return false;
    if (loaded.contents.keys.isEmpty()) {
        error = QStringLiteral("the key map %1 holds no keys")
                    .arg(QDir(loaded.folder).filePath(QLatin1String(keyMapFileName)));
        return false;
    }
    // Assigned only after both checks, so on failure the caller's map stays as it was. A
    // successful load holds at least one key.
    keyMap = SimKeyMap{loaded.name, loaded.contents.keys};
    return true;
}
