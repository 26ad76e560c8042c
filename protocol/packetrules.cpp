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

namespace {

// The payload bytes of a packet whose length byte may not have been checked, bounded by the bytes it has.
int boundedPayloadLength(const QList<char> &packet)
{
    return qMin<int>(byteAt(packet, PacketLengthIndex), packet.size() - PacketHeaderLength);
}

} // namespace

QByteArray packetPayload(const QList<char> &packet)
{
    if (packet.size() < PacketHeaderLength)
        return QByteArray();
    const int payloadLength = boundedPayloadLength(packet);
    QByteArray payload;
    payload.reserve(payloadLength);
    for (int i = 0; i < payloadLength; ++i)
        payload.append(packet.at(PacketPayloadIndex + i));
    return payload;
}

QString packetTraceLine(const ReceivedPacket &packet)
{
    // A checked packet has the protocol's version and a length byte that matches its payload.
    const QByteArray &payload = packet.payload;
    QString line = QStringLiteral("PACKET -- Ver: 0x%1, Type: 0x%2, Len: %3: ")
                       .arg(hex(ProtocolVersion), hex(packet.type))
                       .arg(payload.size());
    for (const char byte : payload) {
        line += QStringLiteral("0x");
        line += hex(static_cast<unsigned char>(byte));
        line += QStringLiteral(", ");
    }
    line += QStringLiteral("END");
    return line;
}

bool keyReportOf(const ReceivedPacket &packet, KeyReport &report)
{
    const QByteArray &payload = packet.payload;
    if (packet.type != KeyEventPacket || payload.size() < KeyEventMinimumPayload)
        return false;
    const auto payloadByte = [&payload](int i) { return static_cast<unsigned char>(payload.at(i)); };
    if (payloadByte(KeyEventMarkerIndex) == VoiceMarker) {
        report.keyCode = payloadByte(KeyEventCodeIndex) == VoiceStartCode ? VoiceStartKeyCode : VoiceEndKeyCode;
        report.keyFlags = VoiceMarkerKeyFlags;
    } else {
        // Key codes travel as signed bytes: 0x80 to 0xFF stand for -128 to -1.
        report.keyCode = static_cast<signed char>(payloadByte(KeyEventCodeIndex));
        report.keyFlags = payloadByte(KeyEventFlagsIndex);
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
    outcome.packet.type = byteAt(packet, PacketTypeIndex);
    outcome.packet.payload = packetPayload(packet);
    if (outcome.packet.type == VoiceDataPacket) {
        outcome.voiceData = true;
        return outcome;
    }
    outcome.hasKeyReport = keyReportOf(outcome.packet, outcome.keyReport);
    outcome.traceLine = packetTraceLine(outcome.packet);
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
