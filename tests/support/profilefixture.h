#ifndef PROFILEFIXTURE_H
#define PROFILEFIXTURE_H

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

// A key of a test profile: its code and its rectangle's edges, as the key map gives them.
struct FixtureKey
{
    int code;
    int left;
    int top;
    int right;
    int bottom;
};

// A profile folder for the window to load, as a user installs one: the remote's pictures and its key map in
// a sub-folder of the "profiles" folder beside the running test executable. Each test executable has a
// folder of its own, so tests never meet each other's profiles.
struct FixtureProfile
{
    QString name;
    QImage basePicture; // "remote.bmp", and "remotePressed.bmp", which the window never reads
    QImage litPicture;  // "remoteReleased.bmp"
    QVector<FixtureKey> keys;
    // The "TestTime=" value in the key map's units of 4 ms; none written when negative.
    int testTimeUnits = -1;
    // Lines written before the keys (codec lines, say).
    QByteArray extraLines;
};

// The profiles folder the window of this test executable reads.
QString fixtureProfilesPath();
// Removes every profile written so far; the window built next finds none.
bool removeFixtureProfiles();
// Writes the profile's folder. False, with the reason, when a file could not be written.
bool writeFixtureProfile(const FixtureProfile &profile, QString *error);

// Replaces every profile written so far by these.
bool writeFixtureProfiles(const QVector<FixtureProfile> &profiles, QString *error);

// The key map text of a profile's keys, with "SumKey=" and "TestTime=" lines.
QByteArray fixtureKeyMap(const FixtureProfile &profile);

QImage solidPicture(QSize size, QRgb colour);

// The colour of a remote where no key is lit.
constexpr QRgb bandedBaseColour = 0xff808080;

// A profile whose keys, with the given codes, are wide bands one under the other on a grey 300 x 900 remote
// (at most nine), each lit in a colour of its own: the painted remote tells which key is lit at any scale.
FixtureProfile bandedProfile(const QString &name, const QVector<int> &codes);
// The lit colour of band `index`.
QRgb bandColour(int index);
// The bands of a banded profile of `keyCount` keys whose lit colour shows somewhere in the picture.
QVector<int> litBandsShown(const QImage &shown, int keyCount);

// The smallest rectangle holding every pixel of the colour in the picture; empty when none has it.
QRect colourArea(const QImage &shown, QRgb colour);

#endif // PROFILEFIXTURE_H
