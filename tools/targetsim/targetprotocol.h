#ifndef TARGETPROTOCOL_H
#define TARGETPROTOCOL_H

#include <QByteArray>
#include <QString>

// The target's side of the serial protocol, as the simulator speaks it. Frames the target sends start
// with 0xC0, end with 0xC1 and escape with the prefix 0x7E; frames the tool sends escape with 0xC0.
namespace TargetProtocol {

enum : unsigned char {
    FrameStart = 0xC0,
    FrameEnd = 0xC1,
    TargetEscape = 0x7E,
    ToolEscape = 0xC0,
    EscapeMask = 0x20,
};

enum PacketType : unsigned char {
    TargetHeartbeat = 0x00,
    KeyEvent = 0x0A,
    VoiceData = 0x14,
    ControllerHeartbeat = 0x1E,
    IdentifyRequest = 0x29,
    PairRequest = 0x35,
};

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

// One line that names what a received tool frame asks for: "pair request", "identify request", the raw
// bytes of anything else, or a line that reports a bad checksum.
QString describeToolFrame(const QByteArray &frame);

} // namespace TargetProtocol

#endif // TARGETPROTOCOL_H
