// The simulator's command parser on arbitrary lines, with and without a profile's key names: what it
// accepts lies within the ranges the commands allow, and a key name written in quotes with its escapes
// reads back as that name.
#include "simcommands.h"
#include "voiceplan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool within(int value, int minimum, int maximum)
{
    return value >= minimum && value <= maximum;
}

void checkCommand(const SimCommand &command, const SimKeyMap &keys)
{
    switch (command.kind) {
    case SimCommand::Key:
        if (!within(command.keyCode, 0, 255) || !within(command.keyFlags, 0, 255) ||
            !keyReportSentLine(command.keyCode, command.keyFlags, keys).endsWith(QLatin1String(" sent")))
            std::abort();
        break;
    case SimCommand::Press:
    case SimCommand::Pause:
    case SimCommand::Heartbeat:
        if (!within(command.keyCode, 0, 255) || !within(command.milliseconds, 0, 3600000))
            std::abort();
        break;
    case SimCommand::Raw:
        if (command.rawPacket.isEmpty())
            std::abort();
        break;
    case SimCommand::Voice: {
        const VoiceOptions &options = command.voice;
        if (command.wavFile.isEmpty() || !within(options.decodeType, 0, 1) || !within(options.payloadSize, 1, 255) ||
            (options.blockSize != 0 && options.blockSize < smallestBlockSize(options.decodeType)))
            std::abort();
        // The packet count worked out without encoding is the one the plan makes.
        const QVector<int16_t> samples(700, 1000);
        QList<TimedPacket> packets;
        QString error;
        if (!planVoiceRecording(samples, options, packets, error) ||
            packets.size() != voicePacketCount(samples.size(), options) + 2)
            std::abort();
        break;
    }
    default:
        break;
    }
}

// The word as it is written inside double quotes.
QString quoted(const QString &word)
{
    QString text = word;
    text.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SimKeyMap profile = simKeyMapFromRemoteIni(
        QStringLiteral("Remote"), "[key]\nname=ok\ncode=12\n[key]\nname=digit 5\ncode=5\n[key]\nname=say \"hi\"\n"
                                  "code=7\n[key]\nname=back\\slash\ncode=300\n");
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    for (const SimKeyMap &keys : {SimKeyMap(), profile}) {
        SimCommand command;
        QString error;
        if (parseSimCommand(line, command, error, keys))
            checkCommand(command, keys);
        else if (error.isEmpty())
            std::abort();
    }

    // Any name without line breaks, as a remote's key map may give it, can be typed.
    const QString name = line.trimmed();
    bool number = false;
    name.toLongLong(&number, 0);
    if (name.isEmpty() || number || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
        return 0;
    KeyProfile key;
    key.name = name;
    key.code = 99;
    SimKeyMap named;
    named.profileName = QStringLiteral("Remote");
    named.keys.append(key);
    SimCommand command;
    QString error;
    if (!parseSimCommand(QStringLiteral("key %1 1").arg(quoted(name)), command, error, named) ||
        command.kind != SimCommand::Key || command.keyCode != 99)
        std::abort();
    return 0;
}
