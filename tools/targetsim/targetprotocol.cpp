/*
 * Builds the frames the simulated target sends and takes apart those the tool sends. A packet goes
 * from its payload through packet() to buildTargetFrame(), which adds the checksum and then
 * escapes and delimits the result. In the other direction ToolFrameReader gathers unescaped bytes
 * across calls, and the finished frame, checksum still on its end, goes to toolRequestOf() or
 * describeToolFrame(). Only the reader keeps state between calls.
 */
#include "targetprotocol.h"

namespace TargetProtocol {

namespace {

// Bytes followed by their own XOR come to 0, which is how a received frame is checked: 01 02 gives
// 03, and 01 02 03 gives 00.
unsigned char xorOf(const QByteArray &bytes)
{
    unsigned char checksum = 0;
    for (char byte : bytes)
        checksum ^= static_cast<unsigned char>(byte);
    return checksum;
}

void appendEscaped(QByteArray &frame, unsigned char byte)
{
    if (byte == FrameStart || byte == FrameEnd || byte == ReceiveEscape) {
        frame.append(static_cast<char>(ReceiveEscape));
        frame.append(static_cast<char>(byte ^ EscapeMask));
    } else {
        frame.append(static_cast<char>(byte));
    }
}

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray keyEventPayload(unsigned char keyFlags, unsigned char marker, unsigned char keyCode)
{
    QByteArray payload(KeyEventMinimumPayload, '\0');
    payload[KeyEventFlagsIndex] = static_cast<char>(keyFlags);
    payload[KeyEventMarkerIndex] = static_cast<char>(marker);
    payload[KeyEventCodeIndex] = static_cast<char>(keyCode);
    return payload;
}

// A command packet the tool sends, without its checksum.
QByteArray toolCommand(int (*write)(unsigned char *))
{
    unsigned char bytes[PacketHeaderLength + MaxPacketPayload];
    const int length = write(bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), length);
}

} // namespace

QByteArray packet(unsigned char type, const QByteArray &payload)
{
    // A longer payload is cut here, before the length byte is written, so that the length matches
    // the bytes carried.
    const QByteArray carried = payload.left(MaxPacketPayload);
    QByteArray bytes;
    bytes.append(static_cast<char>(ProtocolVersion));
    bytes.append(static_cast<char>(type));
    bytes.append(static_cast<char>(static_cast<unsigned char>(carried.size())));
    bytes.append(carried);
    return bytes;
}

QByteArray keyReportPacket(unsigned char keyCode, unsigned char keyFlags)
{
    return packet(KeyEventPacket, keyEventPayload(keyFlags, 0, keyCode));
}

QByteArray voiceStartPacket()
{
    return packet(KeyEventPacket, keyEventPayload(0, VoiceMarker, VoiceStartCode));
}

// Differs from the voice start only in its key code, 0.
QByteArray voiceEndPacket()
{
    return packet(KeyEventPacket, keyEventPayload(0, VoiceMarker, 0));
}

QByteArray buildTargetFrame(const QByteArray &packetWithoutChecksum, bool corruptChecksum)
{
    unsigned char checksum = xorOf(packetWithoutChecksum);
    // Flipping every bit makes the whole frame XOR to 0xFF instead of 0.
    if (corruptChecksum)
        checksum ^= 0xFF;
    QByteArray frame;
    // The worst case: every packet byte and the checksum escaped to two bytes, plus the two
    // delimiters. A 3-byte packet needs at most 10.
    frame.reserve(2 * packetWithoutChecksum.size() + 4);
    frame.append(static_cast<char>(FrameStart));
    for (char byte : packetWithoutChecksum)
        appendEscaped(frame, static_cast<unsigned char>(byte));
    // The checksum can equal a delimiter too, so it is escaped like the rest.
    appendEscaped(frame, checksum);
    frame.append(static_cast<char>(FrameEnd));
    return frame;
}

bool ToolFrameReader::feed(unsigned char byte, QByteArray &frame)
{
    if (!inFrame) {
        if (byte == FrameStart) {
            inFrame = true;
            escaped = false;
            current.clear();
        }
        return false;
    }
    // Tested before the delimiters, so that the byte after an escape is always data.
    if (escaped) {
        current.append(static_cast<char>(byte ^ EscapeMask));
        escaped = false;
        return false;
    }
    if (byte == TransmitEscape) {
        escaped = true;
        return false;
    }
    if (byte == FrameEnd) {
        inFrame = false;
        frame = current;
        current.clear();
        return true;
    }
    current.append(static_cast<char>(byte));
    return false;
}

ToolRequest toolRequestOf(const QByteArray &frame)
{
    // No bytes also XOR to 0, so an empty frame needs its own test.
    if (frame.isEmpty() || xorOf(frame) != 0)
        return ToolRequest::Other;
    const QByteArray body = frame.left(frame.size() - 1);
    if (body == toolCommand(writePairRequest))
        return ToolRequest::Pair;
    if (body == toolCommand(writeIdentifyRequest))
        return ToolRequest::Identify;
    return ToolRequest::Other;
}

QString describeToolFrame(const QByteArray &frame)
{
    if (frame.isEmpty())
        return QStringLiteral("empty frame");
    // Checked here as well because toolRequestOf() answers Other both for a bad checksum and for
    // an unknown request.
    if (xorOf(frame) != 0)
        return QStringLiteral("bad checksum: %1").arg(hexBytes(frame));
    switch (toolRequestOf(frame)) {
    case ToolRequest::Pair:
        return QStringLiteral("pair request");
    case ToolRequest::Identify:
        return QStringLiteral("identify request");
    case ToolRequest::Other:
        break;
    }
    return QStringLiteral("frame: %1").arg(hexBytes(frame));
}

} // namespace TargetProtocol
