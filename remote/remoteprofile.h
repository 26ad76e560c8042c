#ifndef REMOTEPROFILE_H
#define REMOTEPROFILE_H

#include "remote/profilekey.h"
#include "remote/remoteinireader.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

// One remote control model read from a sub-folder of the profiles folder. Owns its keys, each a
// `KeyProfile` as the key map reader gives it.
class RemoteProfile : public QObject
{
public:
    ~RemoteProfile() override { qDeleteAll(keys); }

    QString name;
    QImage basePicture;
    QImage pressedPicture;
    QImage releasedPicture;
    int sumKey = 0;
    int testTime = defaultTestTime;
    QList<KeyProfile *> keys;
};

#endif // REMOTEPROFILE_H
