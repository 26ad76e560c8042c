#ifndef SIMCOMMANDS_H
#define SIMCOMMANDS_H

#include "simkeymap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// Options of a voice recording sent by the simulator.
struct VoiceOptions
{
    int decodeType = 1;    // 1: Microsoft ADPCM, 0: IMA ADPCM
    int blockSize = 0;     // 0: the preset size of the codec (103 Microsoft, 104 IMA)
    int payloadSize = 32;  // voice bytes per packet, 1 to 255
    int dropEvery = 0;     // leave out every Nth block (0: none)
    int overflowEvery = 0; // set the overflow flag on every Nth block (0: none)
    int corruptEvery = 0;  // corrupt the checksum of every Nth voice packet (0: none)
    bool fast = false;     // send as fast as the line allows instead of at the audio rate
};

// One line of input, parsed.
struct SimCommand
{
    enum Kind { Nothing, Key, Press, Raw, Pause, Voice, Heartbeat, Quit, Help, Keys, Wait };
    // What a wait waits for: a tool to open the line, or the tool's next pair or identify request.
    enum Awaited { ToolOnLine, PairRequest, IdentifyRequest };

    Kind kind = Nothing;
    int keyCode = 0;
    int keyFlags = 0;
    int milliseconds = 0; // press: time until the release; pause: length; heartbeat: interval (0 off)
    QByteArray rawPacket; // raw: the packet without its checksum
    bool corruptChecksum = false;
    bool controllerHeartbeat = false;
    Awaited awaited = ToolOnLine;
    QString wavFile;
    // The bytes of wavFile, read and checked when the line is read, not when it runs; the samples are
    // taken out of them on the thread that encodes them.
    QByteArray wavBytes;
    int wavSampleCount = 0;
    VoiceOptions voice;
};

// Parses one command line. Blank lines and lines starting with '#' parse as Nothing. A key is given by its
// code or, when `keys` holds a profile, by its name in that profile; a word in double quotes may hold
// blanks, and inside the quotes \" is a double quote and \\ a backslash. On a bad line it returns false and
// says why in `error`.
bool parseSimCommand(const QString &line, SimCommand &command, QString &error, const SimKeyMap &keys = SimKeyMap());

// What the simulator prints once it has sent a key report, e.g. "key 12 (ok) flags 3 sent".
QString keyReportSentLine(int keyCode, int keyFlags, const SimKeyMap &keys);

// The list printed by the command "keys": a heading, then one line per key with its code and name.
QStringList keyListLines(const SimKeyMap &keys);

// One warning for each name that several keys of the profile share, without regard to case: a command
// can only reach the first of them by name.
QStringList duplicateKeyNameWarnings(const SimKeyMap &keys);

// The command reference printed by --help and by the command "help".
QString simCommandHelp();

#endif // SIMCOMMANDS_H
