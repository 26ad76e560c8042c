#include "support/serialonpty.h"

#include "support/ptylink.h"
#include "targetprotocol.h"

const char TargetLineSettings[] = "115200 baud in and out, 8 data bits, no parity, 1 stop bit, no flow control";

QList<char> *receivedPacket(const QByteArray &packetWithoutChecksum, bool corruptChecksum)
{
    const QByteArray frame = TargetProtocol::buildTargetFrame(packetWithoutChecksum, corruptChecksum);
    auto *packet = new QList<char>;
    for (int i = 1; i < frame.size() - 1; ++i)
        packet->append(frame.at(i));
    return packet;
}

SerialOnPty::SerialOnPty(QObject *receiver, RF4CEAudioHandler *audioHandler)
    : protocol(receiver, audioHandler), serial(receiver, &protocol)
{
}

bool SerialOnPty::open(QString *problem)
{
    if (!pty.isOpen()) {
        *problem = QStringLiteral("no pseudo-terminal");
        return false;
    }
    if (!serial.openPort(pty.slavePath())) {
        *problem = QStringLiteral("cannot open %1: %2").arg(pty.slavePath(), serial.openErrorString());
        return false;
    }
    if (!serial.isRunning()) {
        *problem = QStringLiteral("the serial worker does not run after the open");
        return false;
    }
    const QString settings = pty.lineSettings();
    if (settings != QLatin1String(TargetLineSettings)) {
        *problem = QStringLiteral("line settings %1, not %2").arg(settings, QLatin1String(TargetLineSettings));
        return false;
    }
    return true;
}
