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

// The trace line and the key report are worked out the same way for a received packet, whose bytes are read
// in place, and for a packet already cut out for a program recording the line: `payloadByte(i)` gives byte
// i of the payload either way.
template <typename PayloadByte>
QString traceLineOf(unsigned char version, unsigned char type, unsigned char lengthByte, int payloadLength,
                    PayloadByte payloadByte)
{
    QString line = QStringLiteral("PACKET -- Ver: 0x%1, Type: 0x%2, Len: %3: ")
                       .arg(hex(version), hex(type))
                       .arg(lengthByte);
    for (int i = 0; i < payloadLength; ++i) {
        line += QStringLiteral("0x");
        line += hex(payloadByte(i));
        line += QStringLiteral(", ");
    }
    line += QStringLiteral("END");
    return line;
}

template <typename PayloadByte>
bool keyReportOf(unsigned char type, int payloadLength, PayloadByte payloadByte, KeyReport &report)
{
    if (type != KeyEventPacket || payloadLength < KeyEventMinimumPayload)
        return false;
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

// The payload bytes of a packet whose length byte may not have been checked, bounded by the bytes it has.
int boundedPayloadLength(const QList<char> &packet)
{
    return qMin<int>(byteAt(packet, PacketLengthIndex), packet.size() - PacketHeaderLength);
}

} // namespace

QString packetTraceLine(const QList<char> &packet)
{
    if (packet.size() < PacketHeaderLength)
        return QString();
    // The length byte of a checked packet always matches; the bound keeps an unchecked one in range.
    return traceLineOf(byteAt(packet, PacketVersionIndex), byteAt(packet, PacketTypeIndex),
                       byteAt(packet, PacketLengthIndex), boundedPayloadLength(packet),
                       [&packet](int i) { return byteAt(packet, PacketPayloadIndex + i); });
}

bool keyReportOf(const QList<char> &packet, KeyReport &report)
{
    if (packet.size() < PacketPayloadIndex + KeyEventMinimumPayload)
        return false;
    if (byteAt(packet, PacketLengthIndex) < KeyEventMinimumPayload)
        return false;
    return keyReportOf(byteAt(packet, PacketTypeIndex), boundedPayloadLength(packet),
                       [&packet](int i) { return byteAt(packet, PacketPayloadIndex + i); }, report);
}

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
    return traceLineOf(ProtocolVersion, packet.type, static_cast<unsigned char>(payload.size()), payload.size(),
                       [&payload](int i) { return static_cast<unsigned char>(payload.at(i)); });
}

bool keyReportOf(const ReceivedPacket &packet, KeyReport &report)
{
    const QByteArray &payload = packet.payload;
    return keyReportOf(packet.type, payload.size(),
                       [&payload](int i) { return static_cast<unsigned char>(payload.at(i)); }, report);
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
