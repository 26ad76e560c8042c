#include "protocol/packetrules.h"

#include "serial/framing.h"

namespace {

unsigned char byteAt(const QList<char> &packet, int index)
{
    return static_cast<unsigned char>(packet.at(index));
}

QString hex(unsigned int value)
{
    return QString::number(value, 16);
}

} // namespace

QString packetRejection(const QList<char> &packet, unsigned char checksum)
{
    if (packet.size() < PacketHeaderLength) {
        return QStringLiteral("Error in packet, too short for a header. Length=%1").arg(packet.size());
    }
    const unsigned char version = byteAt(packet, PacketVersionIndex);
    if (version != ProtocolVersion) {
        return QStringLiteral("Error in packet, unknown version. Version=0x%1, Expected=0x%2")
            .arg(hex(version), hex(ProtocolVersion));
    }
    if (checksum != 0)
        return QStringLiteral("Error in packet, checksum != 0x00. checksum=%1").arg(hex(checksum));
    const int headerLength = byteAt(packet, PacketLengthIndex);
    const int actualLength = packet.size() - PacketOverhead;
    if (headerLength != actualLength) {
        return QStringLiteral("Error in packet, header length (%1) != actual length (%2)")
            .arg(headerLength)
            .arg(actualLength);
    }
    return QString();
}

QString packetTraceLine(const QList<char> &packet)
{
    if (packet.size() < PacketHeaderLength)
        return QString();
    // The length byte of a checked packet always matches; the bound keeps an unchecked one in range.
    const int payloadLength = qMin<int>(byteAt(packet, PacketLengthIndex), packet.size() - PacketHeaderLength);
    QString line = QStringLiteral("PACKET -- Ver: 0x%1, Type: 0x%2, Len: %3: ")
                       .arg(hex(byteAt(packet, PacketVersionIndex)), hex(byteAt(packet, PacketTypeIndex)))
                       .arg(byteAt(packet, PacketLengthIndex));
    for (int i = 0; i < payloadLength; ++i) {
        line += QStringLiteral("0x");
        line += hex(byteAt(packet, PacketPayloadIndex + i));
        line += QStringLiteral(", ");
    }
    line += QStringLiteral("END");
    return line;
}

bool keyReportOf(const QList<char> &packet, KeyReport &report)
{
    if (packet.size() < PacketPayloadIndex + KeyEventMinimumPayload)
        return false;
    const int payloadLength = byteAt(packet, PacketLengthIndex);
    if (byteAt(packet, PacketTypeIndex) != KeyEventPacket || payloadLength < KeyEventMinimumPayload)
        return false;
    const unsigned char marker = byteAt(packet, PacketPayloadIndex + KeyEventMarkerIndex);
    const unsigned char code = byteAt(packet, PacketPayloadIndex + KeyEventCodeIndex);
    if (marker == VoiceMarker) {
        report.keyCode = code == VoiceStartCode ? VoiceStartKeyCode : VoiceEndKeyCode;
        report.keyFlags = VoiceMarkerKeyFlags;
    } else {
        // Key codes travel as signed bytes: 0x80 to 0xFF stand for -128 to -1.
        report.keyCode = static_cast<signed char>(code);
        report.keyFlags = byteAt(packet, PacketPayloadIndex + KeyEventFlagsIndex);
    }
    return true;
}

PacketOutcome processPacket(QList<char> &packet)
{
    PacketOutcome outcome;
    unsigned char checksum = 0;
    if (!unescapePacket(packet, checksum)) {
        outcome.rejection = QStringLiteral("Error in packet, escape byte 0x7e at the end with no byte to decode");
        return outcome;
    }
    outcome.rejection = packetRejection(packet, checksum);
    if (!outcome.rejection.isEmpty()) {
        const int payloadLength = packet.size() - PacketOverhead;
        if (packet.size() >= PacketHeaderLength && byteAt(packet, PacketTypeIndex) == VoiceDataPacket &&
            payloadLength >= 0 && payloadLength <= MaxPacketPayload)
            outcome.lostVoiceBytes = payloadLength;
        return outcome;
    }
    if (byteAt(packet, PacketTypeIndex) == VoiceDataPacket) {
        outcome.voiceData = true;
        return outcome;
    }
    outcome.hasKeyReport = keyReportOf(packet, outcome.keyReport);
    outcome.traceLine = packetTraceLine(packet);
    return outcome;
}

int writeIdentifyRequest(unsigned char *packet)
{
    // The two payload bytes mean something to the target only; they are sent as they are.
    const unsigned char request[] = {ProtocolVersion, IdentifyRequestPacket, 0x02, 0x0F, 0x08};
    for (unsigned int i = 0; i < sizeof request; ++i)
        packet[i] = request[i];
    return int(sizeof request);
}

int writePairRequest(unsigned char *packet)
{
    const unsigned char request[] = {ProtocolVersion, PairRequestPacket, 0x00};
    for (unsigned int i = 0; i < sizeof request; ++i)
        packet[i] = request[i];
    return int(sizeof request);
}
