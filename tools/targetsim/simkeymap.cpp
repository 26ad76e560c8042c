#include "simkeymap.h"

#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString keyMapFileName = QStringLiteral("remote.ini");

// The sub-folders of the shipped profiles folder that hold a key map, in the tool's profile order.
QStringList shippedProfileNames(const QString &profilesFolder)
{
    const QDir folder(profilesFolder);
    QStringList names;
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (QFileInfo(folder.filePath(name + QLatin1Char('/') + keyMapFileName)).isFile())
            names << name;
    }
    return sortProfileFolderNames(names);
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
    SimKeyMap keyMap;
    keyMap.profileName = profileName;
    for (const RemoteIniKey &key : qAsConst(contents.keys))
        keyMap.keys.append(SimKey{key.name.trimmed(), key.code});
    return keyMap;
}

bool loadSimKeyMap(const QString &profile, const QString &profilesFolder, SimKeyMap &keyMap, QString &error)
{
    QString folder;
    if (QFileInfo(profile).isDir()) {
        folder = QDir::cleanPath(QFileInfo(profile).absoluteFilePath());
    } else if (!profile.contains(QLatin1Char('/')) && !profile.isEmpty() &&
               QFileInfo(QDir(profilesFolder).filePath(profile)).isDir()) {
        folder = QDir(profilesFolder).filePath(profile);
    } else {
        const QStringList shipped = shippedProfileNames(profilesFolder);
        error = QStringLiteral("no profile '%1': it is neither a folder nor one of the profiles in %2 (%3)")
                    .arg(profile, profilesFolder,
                         shipped.isEmpty() ? QStringLiteral("there are none") : shipped.join(QStringLiteral(", ")));
        return false;
    }

    // Only a regular file is read, as the tool does: a pipe of that name would wait for a writer for ever.
    const QString path = QDir(folder).filePath(keyMapFileName);
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1 holds no key map file %2").arg(folder, keyMapFileName);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    keyMap = simKeyMapFromRemoteIni(QDir(folder).dirName(), file.read(maxRemoteIniBytes));
    if (keyMap.isEmpty()) {
        error = QStringLiteral("the key map %1 holds no keys").arg(path);
        return false;
    }
    return true;
}
