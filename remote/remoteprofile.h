#ifndef REMOTEPROFILE_H
#define REMOTEPROFILE_H

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

// One key of a remote: the code the target reports for it and its rectangle on the unscaled pictures.
class KeyProfile : public QObject
{
public:
    ~KeyProfile() override = default;

    QString name;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int code = 0;
};

// One remote control model read from a sub-folder of the profiles folder. Owns its keys.
class RemoteProfile : public QObject
{
public:
    ~RemoteProfile() override { qDeleteAll(keys); }

    QString name;
    QImage basePicture;
    QImage pressedPicture;
    QImage releasedPicture;
    int sumKey = 0;
    int testTime = 200;
    QList<KeyProfile *> keys;
};

#endif // REMOTEPROFILE_H
