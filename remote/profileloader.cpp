#include "app/dialog.h"

#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "remote/remoteprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

void Dialog::loadProfiles()
{
    QDir profilesDir(QCoreApplication::applicationDirPath());
    if (!profilesDir.cd(QString::fromLatin1(profilesFolderName)) || !profilesDir.isReadable())
        return;

    // Without QDir::Hidden the listing leaves out hidden folders; files and deeper levels are not candidates.
    const QStringList candidates =
        sortProfileFolderNames(profilesDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort));
    const QStringList requiredFiles = requiredProfileFiles();

    for (const QString &candidate : candidates) {
        QDir profileDir(profilesDir);
        if (!profileDir.cd(candidate) || !QFileInfo(profileDir.path()).isExecutable())
            continue;
        const bool complete = std::all_of(requiredFiles.begin(), requiredFiles.end(), [&](const QString &file) {
            return QFileInfo::exists(profileDir.filePath(file));
        });
        if (!complete)
            continue;

        RemoteProfile *profile = new RemoteProfile;
        profile->sumKey = 0;
        profile->testTime = 200;
        profile->name = candidate;
        profile->basePicture = loadProfilePicture(profileDir.filePath(QStringLiteral("remote.bmp")));
        // The lit look of a key is cut from "remoteReleased.bmp"; "remotePressed.bmp" is never read.
        profile->pressedPicture = loadProfilePicture(profileDir.filePath(QStringLiteral("remoteReleased.bmp")));
        // The unlit look is the base picture itself; a shared copy holds the same pixels as a second load.
        profile->releasedPicture = profile->basePicture;

        if (parseRemoteIni(profile, profileDir.filePath(QStringLiteral("remote.ini"))))
            remoteProfiles.append(profile);
        else
            delete profile;
    }
}

bool Dialog::parseRemoteIni(RemoteProfile *profile, QString fileName)
{
    // Only a regular file is read: opening a pipe or device of that name could block or never end.
    const QFileInfo info(fileName);
    if (!info.isFile())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(maxRemoteIniBytes);
    file.close();
    if (bytes.isEmpty())
        return true;

    RemoteIniContents contents;
    contents.sumKey = profile->sumKey;
    contents.testTime = profile->testTime;
    RemoteIniCodec codec;
    codec.available = customCodecAvailable;
    codec.settings = customCodec;

    readRemoteIni(bytes, contents, codec);

    profile->sumKey = contents.sumKey;
    profile->testTime = contents.testTime;
    for (const RemoteIniKey &iniKey : qAsConst(contents.keys)) {
        KeyProfile *key = new KeyProfile;
        key->name = iniKey.name;
        key->left = iniKey.left;
        key->top = iniKey.top;
        key->right = iniKey.right;
        key->bottom = iniKey.bottom;
        key->code = iniKey.code;
        profile->keys.append(key);
    }
    customCodecAvailable = codec.available;
    customCodec = codec.settings;
    return true;
}
