#ifndef REMOTEINIREADER_H
#define REMOTEINIREADER_H

#include "audio/codecsettings.h"
#include "remote/profilekey.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVector>

// How long a timed press stays lit, in milliseconds, when a key map has no "TestTime=" line.
constexpr int defaultTestTime = 200;

// What one "remote.ini" gives its profile. Starts with the values a fresh profile has.
struct RemoteIniContents
{
    int sumKey = 0;
    int testTime = defaultTestTime;
    QVector<KeyProfile> keys;
};

// The custom codec settings. They belong to the whole program: every file read updates the same values,
// so a later file overwrites what an earlier one set.
struct RemoteIniCodec
{
    bool available = false;
    // Values no file gives stay as they start: Microsoft ADPCM, block size 0, offset 0, gain 0.
    CodecSettings settings{MSADPCM, 0, 0, 0};
};

// Bounds that keep a broken or hostile file from exhausting memory. A real key map is a few kilobytes
// with a few dozen keys.
constexpr qint64 maxRemoteIniBytes = 16 * 1024 * 1024;
constexpr int maxRemoteIniKeys = 4096;

// A decimal integer with an optional sign and surrounding white space; anything else, and anything outside
// the signed 32-bit range, reads as 0.
int parseIniNumber(QStringView text);

// The text after the first '=' of a line, or the whole line when it has none.
QStringView iniLineValue(QStringView line);

// Reads "remote.ini" line by line. The format is line-oriented, not a general INI file: every top-level
// line is tested for each key word anywhere in it, and the six lines after a "[key" line belong to that
// key whatever they hold.
class RemoteIniReader
{
public:
    RemoteIniReader(const RemoteIniContents &contents, const RemoteIniCodec &codec);

    // Feeds one line without its line end. Returns false once reading must stop; later lines are ignored.
    bool readLine(const QString &line);
    // The end of the input: a key block still open is completed with empty lines.
    void finish();

    const RemoteIniContents &contents() const { return result; }
    const RemoteIniCodec &codec() const { return codecValues; }

private:
    void readTopLevelLine(const QString &line);
    void readKeyLine(const QString &line);
    void closeKeyBlock();
    bool wantsMoreLines() const;

    static constexpr int keyBlockLines = 6;

    RemoteIniContents result;
    RemoteIniCodec codecValues;
    KeyProfile openKey;
    int keyLinesLeft = 0;
    bool stopped = false;
};

// Reads a whole "remote.ini" held in memory (bytes as UTF-8, lines ending in LF or CR LF) on top of the
// given contents and codec values, both of which it updates.
void readRemoteIni(const QByteArray &bytes, RemoteIniContents &contents, RemoteIniCodec &codec);

#endif // REMOTEINIREADER_H
