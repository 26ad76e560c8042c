#include "app/dialog.h"

#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "remote/remoteprofile.h"

#include <QDir>

void Dialog::loadProfiles()
{
    const QDir profilesFolder(shippedProfilesFolder());
    for (const QString &name : profileNamesIn(profilesFolder.path(), ProfileRule::Complete)) {
        const QDir folder(profilesFolder.filePath(name));
        RemoteProfile *profile = new RemoteProfile;
        profile->sumKey = 0;
        profile->testTime = defaultTestTime;
        profile->name = name;
        profile->basePicture = loadProfilePicture(folder.filePath(QLatin1String(basePictureFileName)));
        // The lit look of a key is cut from "remoteReleased.bmp"; "remotePressed.bmp" is never read.
        profile->pressedPicture = loadProfilePicture(folder.filePath(QLatin1String(litPictureFileName)));
        // The unlit look is the base picture itself; a shared copy holds the same pixels as a second load.
        profile->releasedPicture = profile->basePicture;

        if (parseRemoteIni(profile, folder.filePath(QLatin1String(keyMapFileName))))
            remoteProfiles.append(profile);
        else
            delete profile;
    }
}

bool Dialog::parseRemoteIni(RemoteProfile *profile, QString fileName)
{
    RemoteIniContents contents;
    contents.sumKey = profile->sumKey;
    contents.testTime = profile->testTime;
    // The codec values belong to the whole program: every file read goes on from what the last one left.
    RemoteIniCodec codec;
    codec.available = customCodecAvailable;
    codec.settings = customCodec;
    if (!readKeyMapFile(fileName, contents, codec))
        return false;

    profile->sumKey = contents.sumKey;
    profile->testTime = contents.testTime;
    for (const KeyProfile &key : qAsConst(contents.keys))
        profile->keys.append(new KeyProfile(key));
    customCodecAvailable = codec.available;
    customCodec = codec.settings;
    return true;
}
