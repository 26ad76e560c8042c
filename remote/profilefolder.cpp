#include "remote/profilefolder.h"

#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

const char *const profilesFolderName = "profiles";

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
