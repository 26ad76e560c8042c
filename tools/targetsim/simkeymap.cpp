#include "simkeymap.h"

#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"

#include <QDir>

namespace {

SimKeyMap simKeyMapOf(const QString &profileName, const RemoteIniContents &contents)
{
    SimKeyMap keyMap;
    keyMap.profileName = profileName;
    for (const RemoteIniKey &key : contents.keys)
        keyMap.keys.append(SimKey{key.name.trimmed(), key.code});
    return keyMap;
}

} // namespace

bool SimKeyMap::findCode(const QString &name, int &code) const
{
    for (const SimKey &key : keys) {
        if (!key.name.isEmpty() && key.name.compare(name, Qt::CaseInsensitive) == 0) {
            code = key.code;
            return true;
        }
    }
    return false;
}

QString SimKeyMap::nameOf(int code) const
{
    for (const SimKey &key : keys) {
        if (key.code == code)
            return key.name;
    }
    return QString();
}

SimKeyMap simKeyMapFromRemoteIni(const QString &profileName, const QByteArray &remoteIni)
{
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(remoteIni, contents, codec);
    return simKeyMapOf(profileName, contents);
}

bool loadSimKeyMap(const QString &profile, const QString &profilesFolder, SimKeyMap &keyMap, QString &error)
{
    QString folder;
    RemoteIniContents contents;
    RemoteIniCodec codec;
    if (!findProfileFolder(profile, profilesFolder, folder, error) ||
        !readProfileKeyMap(folder, contents, codec, error))
        return false;
    keyMap = simKeyMapOf(QDir(folder).dirName(), contents);
    if (keyMap.isEmpty()) {
        error = QStringLiteral("the key map %1 holds no keys").arg(QDir(folder).filePath(QStringLiteral("remote.ini")));
        return false;
    }
    return true;
}
