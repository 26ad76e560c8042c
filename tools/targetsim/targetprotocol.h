#ifndef TARGETPROTOCOL_H
#define TARGETPROTOCOL_H

#include "protocol/packetrules.h"
#include "serial/framing.h"

#include <QByteArray>
#include <QString>

// The target's side of the serial protocol, as the simulator speaks it, with the byte values and packet
// types the tool defines. Frames the target sends start with 0xC0, end with 0xC1 and escape with the
// prefix 0x7E (the tool's ReceiveEscape); frames the tool sends escape with 0xC0 (its TransmitEscape).
namespace TargetProtocol {

// A packet without its checksum: version 0, the type, the payload length, the payload.
QByteArray packet(unsigned char type, const QByteArray &payload);

// The key event payload: flags, an unused byte, the marker byte and the key code.
QByteArray keyReportPacket(unsigned char keyCode, unsigned char keyFlags);
QByteArray voiceStartPacket();
QByteArray voiceEndPacket();

// Appends the XOR checksum (inverted when `corruptChecksum`) and frames the packet as the target does.
QByteArray buildTargetFrame(const QByteArray &packetWithoutChecksum, bool corruptChecksum = false);

// Recovers the frames the tool sends from a byte stream; feed it bytes as they arrive.
class ToolFrameReader
{
public:
    // Returns true when `byte` completed a frame; the frame's unescaped bytes, checksum included, are then
    // in `frame`.
    bool feed(unsigned char byte, QByteArray &frame);

private:
    bool inFrame = false;
    bool escaped = false;
    QByteArray current;
};

// What a frame the tool sent asks of the target.
enum class ToolRequest { Other, Pair, Identify };
// Of a whole frame, checksum included: Other for a frame with a bad checksum.
ToolRequest toolRequestOf(const QByteArray &frame);

// One line that names what a received tool frame asks for: "pair request", "identify request", the raw
// bytes of anything else, or a line that reports a bad checksum.
QString describeToolFrame(const QByteArray &frame);

} // namespace TargetProtocol

#endif // TARGETPROTOCOL_H
