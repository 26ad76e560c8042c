#ifndef PROFILEFOLDER_H
#define PROFILEFOLDER_H

#include "remote/remoteinireader.h"

#include <QImage>
#include <QString>
#include <QStringList>

// The folder, next to the executable, that holds one sub-folder per remote.
extern const char *const profilesFolderName;

// The files a sub-folder must hold to be a profile, in the order they are looked for.
QStringList requiredProfileFiles();

// Sub-folder names in profile order: ascending, both names lower-cased before comparing. Names that differ
// only in case keep a fixed order among themselves.
QStringList sortProfileFolderNames(QStringList names);

// Pictures larger than this many pixels are not decoded: no remote needs one, and decoding a forged
// header's size could exhaust memory.
constexpr qint64 maxProfilePicturePixels = 16 * 1024 * 1024;

// Loads a picture with its format told by the file's contents. An empty picture when the file cannot be
// decoded, is too large or is not a regular file.
QImage loadProfilePicture(const QString &path);

// The sub-folders of a profiles folder that hold a key map file, in profile order.
QStringList profileNamesIn(const QString &profilesFolder);

// Finds the folder of a profile given by a user: any profile folder, or the name of a sub-folder of
// `profilesFolder` (the profiles shipped beside the program). On failure `error` says why and names the
// profiles there are.
bool findProfileFolder(const QString &profile, const QString &profilesFolder, QString &folder, QString &error);

// Reads the key map file of a profile folder on top of `contents` and `codec`. Only a regular file is read.
// On failure `error` says why.
bool readProfileKeyMap(const QString &folder, RemoteIniContents &contents, RemoteIniCodec &codec, QString &error);

#endif // PROFILEFOLDER_H
