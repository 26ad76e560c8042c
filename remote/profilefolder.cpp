#include "remote/profilefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

const char *const profilesFolderName = "profiles";

namespace {

const QString keyMapFileName = QStringLiteral("remote.ini");

} // namespace

QStringList requiredProfileFiles()
{
    return {QStringLiteral("remote.bmp"), QStringLiteral("remotePressed.bmp"), QStringLiteral("remoteReleased.bmp"),
            QStringLiteral("remote.ini")};
}

QStringList sortProfileFolderNames(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QString lowerA = a.toLower();
        const QString lowerB = b.toLower();
        if (lowerA != lowerB)
            return lowerA < lowerB;
        return a < b;
    });
    return names;
}

QImage loadProfilePicture(const QString &path)
{
    // Only a regular file is read: opening a pipe of that name would wait for a writer for ever, and a
    // device could hand out bytes without end.
    if (!QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) > maxProfilePicturePixels)
        return QImage();
    QImage picture;
    if (!reader.read(&picture))
        return QImage();
    return picture;
}

QStringList profileNamesIn(const QString &profilesFolder)
{
    const QDir folder(profilesFolder);
    QStringList names;
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (QFileInfo(folder.filePath(name + QLatin1Char('/') + keyMapFileName)).isFile())
            names << name;
    }
    return sortProfileFolderNames(names);
}

bool findProfileFolder(const QString &profile, const QString &profilesFolder, QString &folder, QString &error)
{
    if (QFileInfo(profile).isDir()) {
        folder = QDir::cleanPath(QFileInfo(profile).absoluteFilePath());
        return true;
    }
    if (!profile.contains(QLatin1Char('/')) && !profile.isEmpty() &&
        QFileInfo(QDir(profilesFolder).filePath(profile)).isDir()) {
        folder = QDir(profilesFolder).filePath(profile);
        return true;
    }
    const QStringList shipped = profileNamesIn(profilesFolder);
    error = QStringLiteral("no profile '%1': it is neither a folder nor one of the profiles in %2 (%3)")
                .arg(profile, profilesFolder,
                     shipped.isEmpty() ? QStringLiteral("there are none") : shipped.join(QStringLiteral(", ")));
    return false;
}

bool readProfileKeyMap(const QString &folder, RemoteIniContents &contents, RemoteIniCodec &codec, QString &error)
{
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
    readRemoteIni(file.read(maxRemoteIniBytes), contents, codec);
    return true;
}
