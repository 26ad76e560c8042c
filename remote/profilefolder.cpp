#include "remote/profilefolder.h"

#include "common/regularfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace {

// A link to a profile's file is followed: what it leads to must be a regular file.
bool isRegularFile(const QString &path)
{
    return pathKind(path, FinalLink::Followed) == PathKind::RegularFile;
}

bool isProfileFolder(const QDir &folder, ProfileRule rule)
{
    if (rule == ProfileRule::KeyMapOnly)
        return isRegularFile(folder.filePath(QLatin1String(keyMapFileName)));

    // Present is enough here: a file that cannot be read leaves an empty picture, or a key map that
    // discards the profile when it is read.
    const QFileInfo info(folder.path());
    if (!info.isDir() || !info.isExecutable())
        return false;
    const QStringList required = requiredProfileFiles();
    return std::all_of(required.begin(), required.end(),
                       [&folder](const QString &file) { return QFileInfo::exists(folder.filePath(file)); });
}

} // namespace

QStringList requiredProfileFiles()
{
    return {QLatin1String(basePictureFileName), QLatin1String(pressedPictureFileName),
            QLatin1String(litPictureFileName), QLatin1String(keyMapFileName)};
}

QString shippedProfilesFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(profilesFolderName));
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

QStringList profileNamesIn(const QString &profilesFolder, ProfileRule rule)
{
    const QDir folder(profilesFolder);
    QStringList names;
    // Without QDir::Hidden the listing leaves out hidden folders; files and deeper levels are not candidates.
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (isProfileFolder(QDir(folder.filePath(name)), rule))
            names << name;
    }
    return sortProfileFolderNames(names);
}

QImage loadProfilePicture(const QString &path)
{
    // Only a regular file is read: opening a pipe of that name would wait for a writer for ever, and a
    // device could hand out bytes without end.
    QFile file;
    QString reason;
    if (!openRegularFile(file, path, RegularFileMode::Read, reason))
        return QImage();
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) > maxProfilePicturePixels)
        return QImage();
    QImage picture;
    if (!reader.read(&picture))
        return QImage();
    return picture;
}

bool readKeyMapFile(const QString &path, RemoteIniContents &contents, RemoteIniCodec &codec, QString *error)
{
    // Only a regular file is read: opening a pipe or device of that name could block or never end.
    QFile file;
    QString reason;
    PathKind found = PathKind::Missing;
    if (!openRegularFile(file, path, RegularFileMode::Read, reason, &found)) {
        if (error)
            *error = found == PathKind::RegularFile ? QStringLiteral("cannot read %1: %2").arg(path, reason)
                                                    : QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    readRemoteIni(file.read(maxRemoteIniBytes), contents, codec);
    return true;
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
    const QStringList shipped = profileNamesIn(profilesFolder, ProfileRule::KeyMapOnly);
    error = QStringLiteral("no profile '%1': it is neither a folder nor one of the profiles in %2 (%3)")
                .arg(profile, profilesFolder,
                     shipped.isEmpty() ? QStringLiteral("there are none") : shipped.join(QStringLiteral(", ")));
    return false;
}

bool readProfileKeyMap(const QString &folder, RemoteIniContents &contents, RemoteIniCodec &codec, QString &error)
{
    const QString path = QDir(folder).filePath(QLatin1String(keyMapFileName));
    if (!isRegularFile(path)) {
        error = QStringLiteral("%1 holds no key map file %2").arg(folder, QLatin1String(keyMapFileName));
        return false;
    }
    return readKeyMapFile(path, contents, codec, &error);
}

bool loadProfileKeyMap(const QString &profile, const QString &profilesFolder, ProfileKeyMap &keyMap, QString &error)
{
    ProfileKeyMap loaded;
    if (!findProfileFolder(profile, profilesFolder, loaded.folder, error) ||
        !readProfileKeyMap(loaded.folder, loaded.contents, loaded.codec, error))
        return false;
    loaded.name = QDir(loaded.folder).dirName();
    keyMap = loaded;
    return true;
}
