/*
 * Writes profile folders for the window to load, and finds colours again in pictures of what it
 * shows. A profile becomes three BMP files and a key map. bandedProfile() paints each key in its
 * bandColour() and litBandsShown() searches for those same colours, so the two agree through that
 * one function. Only exact colours match: a pixel blended by scaling does not count.
 */
#include "support/profilefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

QString fixtureProfilesPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("profiles"));
}

bool removeFixtureProfiles()
{
    // A folder that was never made counts as removed.
    QDir folder(fixtureProfilesPath());
    return !folder.exists() || folder.removeRecursively();
}

QByteArray fixtureKeyMap(const FixtureProfile &profile)
{
    // The extra lines come first, above every [key] section, and must end in a newline of their
    // own since none is added.
    QByteArray text = profile.extraLines;
    text += "SumKey=" + QByteArray::number(profile.keys.size()) + '\n';
    // Zero is written too; 25 units give "TestTime=25", which stands for 100 ms.
    if (profile.testTimeUnits >= 0)
        text += "TestTime=" + QByteArray::number(profile.testTimeUnits) + '\n';
    // Sections count from 1 and the vector from 0: keys.at(0) becomes [key1] with the name "Key
    // 1".
    for (int i = 0; i < profile.keys.size(); ++i) {
        const FixtureKey &key = profile.keys.at(i);
        text += "[key" + QByteArray::number(i + 1) + "]\nname=Key " + QByteArray::number(i + 1) +
                "\ncode=" + QByteArray::number(key.code) + "\nLeft=" + QByteArray::number(key.left) +
                "\nTop=" + QByteArray::number(key.top) + "\nRight=" + QByteArray::number(key.right) +
                "\nBottom=" + QByteArray::number(key.bottom) + '\n';
    }
    return text;
}

bool writeFixtureProfile(const FixtureProfile &profile, QString *error)
{
    const QDir folder(QDir(fixtureProfilesPath()).filePath(profile.name));
    if (!QDir().mkpath(folder.path())) {
        *error = QStringLiteral("cannot make %1").arg(folder.path());
        return false;
    }
    const struct
    {
        const char *fileName;
        const QImage &picture;
    } pictures[] = {{"remote.bmp", profile.basePicture},
                    {"remotePressed.bmp", profile.basePicture},
                    {"remoteReleased.bmp", profile.litPicture}};
    for (const auto &picture : pictures) {
        const QString path = folder.filePath(QLatin1String(picture.fileName));
        // An empty picture is written as an empty file, which the window cannot decode.
        if (picture.picture.isNull()) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *error = file.errorString();
                return false;
            }
        } else if (!picture.picture.save(path, "BMP")) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    QFile keyMap(folder.filePath(QStringLiteral("remote.ini")));
    const QByteArray text = fixtureKeyMap(profile);
    // A short write counts as a failure too, so a cut-off key map is not taken for a whole one.
    if (!keyMap.open(QIODevice::WriteOnly | QIODevice::Truncate) || keyMap.write(text) != text.size()) {
        *error = keyMap.errorString();
        return false;
    }
    return true;
}

bool writeFixtureProfiles(const QVector<FixtureProfile> &profiles, QString *error)
{
    // The old folder goes first, or profiles of an earlier call would stay beside the new ones. A
    // later failure leaves those already written in place.
    if (!removeFixtureProfiles()) {
        *error = QStringLiteral("cannot remove %1").arg(fixtureProfilesPath());
        return false;
    }
    for (const FixtureProfile &profile : profiles) {
        if (!writeFixtureProfile(profile, error))
            return false;
    }
    return true;
}

QImage solidPicture(QSize size, QRgb colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

FixtureProfile bandedProfile(const QString &name, const QVector<int> &codes)
{
    Q_ASSERT(codes.size() <= 9);
    FixtureProfile profile;
    profile.name = name;
    profile.basePicture = solidPicture(QSize(300, 900), bandedBaseColour);
    profile.litPicture = profile.basePicture;
    for (int i = 0; i < codes.size(); ++i) {
        // Band 2 spans rows 210 to 290, and band 1 ends at row 190, so base colour shows between
        // them. The ninth band ends at row 890, inside the 900 rows.
        const FixtureKey key{codes.at(i), 10, 100 * i + 10, 290, 100 * i + 90};
        profile.keys.append(key);
        // Both edges belong to the key, hence <= here and for x.
        for (int y = key.top; y <= key.bottom; ++y) {
            for (int x = key.left; x <= key.right; ++x)
                profile.litPicture.setPixel(x, y, bandColour(i));
        }
    }
    return profile;
}

QRgb bandColour(int index)
{
    // Band 0 is (240, 16, 48) and band 8 is (112, 208, 48). The blue part of 48 keeps every band
    // apart from the grey base, whose blue is 128.
    return qRgb(0xf0 - 16 * index, 0x10 + 24 * index, 0x30);
}

QVector<int> litBandsShown(const QImage &shown, int keyCount)
{
    // In this format each pixel is one 32-bit word with alpha 0xff, just as qRgb() builds it, so
    // whole words can be compared.
    const QImage picture = shown.convertToFormat(QImage::Format_RGB32);
    QVector<bool> seen(keyCount, false);
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            for (int i = 0; i < keyCount; ++i) {
                if (line[x] == bandColour(i))
                    seen[i] = true;
            }
        }
    }
    // The result is in band order, whatever the order in which the pixels were met.
    QVector<int> bands;
    for (int i = 0; i < keyCount; ++i) {
        if (seen.at(i))
            bands.append(i);
    }
    return bands;
}

QRect colourArea(const QImage &shown, QRgb colour)
{
    const QImage picture = shown.convertToFormat(QImage::Format_RGB32);
    QRect area;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Uniting with an empty rectangle gives the other one, so the first match starts the
            // area. Matches at (3, 5) and (7, 6) give x 3, y 5, width 5, height 2.
            if (line[x] == colour)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}
