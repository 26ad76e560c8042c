#ifndef PROFILEFOLDER_H
#define PROFILEFOLDER_H

#include "remote/remoteinireader.h"

#include <QImage>
#include <QString>
#include <QStringList>

// Profile loading for the window and the console programs: where the profiles are, which sub-folders count,
// their pictures and their key maps. The window builds its `RemoteProfile` records from these pieces; the
// simulator and the capture program take a profile's key map whole.

// The folder, next to the executable, that holds one sub-folder per remote.
constexpr char profilesFolderName[] = "profiles";

// The files of a profile folder: the remote as drawn, the remote with every key pushed in (never read), the
// remote with every key lit, and the key map.
constexpr char basePictureFileName[] = "remote.bmp";
constexpr char pressedPictureFileName[] = "remotePressed.bmp";
constexpr char litPictureFileName[] = "remoteReleased.bmp";
constexpr char keyMapFileName[] = "remote.ini";

// The files a sub-folder must hold to be a profile in the window, in the order they are looked for.
QStringList requiredProfileFiles();

// The profiles folder beside the running program.
QString shippedProfilesFolder();

// Sub-folder names in profile order: ascending, both names lower-cased before comparing. Names that differ
// only in case keep a fixed order among themselves.
QStringList sortProfileFolderNames(QStringList names);

// Which sub-folders of a profiles folder are profiles. Hidden sub-folders and deeper levels never are.
enum class ProfileRule {
    // The window's: a sub-folder it can enter that holds every one of requiredProfileFiles().
    Complete,
    // The console programs', which draw nothing: a sub-folder with a key map file.
    KeyMapOnly,
};

// The names of the sub-folders of `profilesFolder` that the rule takes as profiles, in profile order. Empty
// when the folder is missing or cannot be read.
QStringList profileNamesIn(const QString &profilesFolder, ProfileRule rule = ProfileRule::KeyMapOnly);

// Pictures larger than this many pixels are not decoded: no remote needs one, and decoding a forged
// header's size could exhaust memory.
constexpr qint64 maxProfilePicturePixels = 16 * 1024 * 1024;

// Loads a picture with its format told by the file's contents. An empty picture when the file cannot be
// decoded, is too large or is not a regular file.
QImage loadProfilePicture(const QString &path);

// Reads a key map file on top of `contents` and `codec`. Only a regular file is read. False when the file
// cannot be read; `error`, when given, then says why. An empty file changes nothing.
bool readKeyMapFile(const QString &path, RemoteIniContents &contents, RemoteIniCodec &codec, QString *error = nullptr);

// Finds the folder of a profile given by a user: any profile folder, or the name of a sub-folder of
// `profilesFolder` (the profiles shipped beside the program). On failure `error` says why and names the
// profiles there are.
bool findProfileFolder(const QString &profile, const QString &profilesFolder, QString &folder, QString &error);

// Reads the key map file of a profile folder on top of `contents` and `codec`. On failure `error` says why.
bool readProfileKeyMap(const QString &folder, RemoteIniContents &contents, RemoteIniCodec &codec, QString &error);

// One profile's key map as a console program takes it.
struct ProfileKeyMap
{
    QString name;   // the profile folder's name
    QString folder; // where it was found
    RemoteIniContents contents;
    // The codec lines of this key map alone, on top of the values no file gives.
    RemoteIniCodec codec;
};

// Finds a profile given by a user (as findProfileFolder does) and reads its key map. On failure `error` says
// why.
bool loadProfileKeyMap(const QString &profile, const QString &profilesFolder, ProfileKeyMap &keyMap, QString &error);

#endif // PROFILEFOLDER_H
