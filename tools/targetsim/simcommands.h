#ifndef SIMCOMMANDS_H
#define SIMCOMMANDS_H

#include <QByteArray>
#include <QString>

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
    enum Kind { Nothing, Key, Press, Raw, Pause, Voice, Heartbeat, Quit };

    Kind kind = Nothing;
    int keyCode = 0;
    int keyFlags = 0;
    int milliseconds = 0; // press: time until the release; pause: length; heartbeat: interval (0 off)
    QByteArray rawPacket; // raw: the packet without its checksum
    bool corruptChecksum = false;
    bool controllerHeartbeat = false;
    QString wavFile;
    VoiceOptions voice;
};

// Parses one command line. Blank lines and lines starting with '#' parse as Nothing. On a bad line it
// returns false and says why in `error`.
bool parseSimCommand(const QString &line, SimCommand &command, QString &error);

// The command reference printed by --help.
QString simCommandHelp();

#endif // SIMCOMMANDS_H
