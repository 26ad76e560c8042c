#ifndef FRAMING_H
#define FRAMING_H

#include <QList>

// Byte values of the serial framing. Start and end are shared by both directions; the escape prefix is
// not: the target escapes with 0x7E, this tool escapes with 0xC0 (and also escapes 0x7E).
constexpr unsigned char FrameStart = 0xC0;
constexpr unsigned char FrameEnd = 0xC1;
constexpr unsigned char TransmitEscape = 0xC0;
constexpr unsigned char ReceiveEscape = 0x7E;
constexpr unsigned char EscapeMask = 0x20;

// The longest packet the target can send: 3 header bytes, 255 payload bytes and the checksum.
constexpr int MaxReceivedPacketLength = 3 + 255 + 1;

// Room a frame needs for a packet of `packetLength` bytes in the worst case: the start byte, every
// packet byte and the checksum escaped, the end byte.
constexpr int maxFrameLength(int packetLength)
{
    return 1 + 2 * ((packetLength > 0 ? packetLength : 0) + 1) + 1;
}

// Frames the first `length` bytes of `packet` for sending and returns the number of bytes written to
// `frame`, which must have room for maxFrameLength(length) bytes:
//
//   C0 | packet bytes, escaped | XOR of the packet bytes, escaped | C1
//
// A byte equal to C0, C1 or 7E is written as C0 followed by the byte XOR 20. A length of 0 or less
// gives the frame C0 00 C1.
int buildFrame(const unsigned char *packet, int length, unsigned char *frame);

// One step of frame recovery for one received byte. Between frames everything but a start byte is
// discarded; inside a frame only the end byte has a meaning (C0 and 7E are data here). Returns the
// completed packet, which the caller then owns, or nullptr. `currentPacket` is owned by the state: a
// packet still being collected is released by resetReceiveState.
//
// A frame that grows past MaxReceivedPacketLength bytes once its escapes are undone (7E and the byte
// after it count as one) can hold no valid packet: it is dropped at that byte, with one debug line, and
// recovery waits for the next start byte. So at most 2 * MaxReceivedPacketLength + 1 bytes are ever
// collected, whatever the line sends.
QList<char> *receiveByte(unsigned char byte, bool &waitingForStart, QList<char> *&currentPacket);

// Back to waiting for a start byte, releasing a packet that was still being collected.
void resetReceiveState(bool &waitingForStart, QList<char> *&currentPacket);

// Undoes the target's escapes in place (7E x stands for x XOR 20; a decoded byte is never examined
// again) and sets `checksum` to the XOR of the decoded bytes, 0 for a correct packet. A packet whose
// last byte is a lone 7E has lost the byte that followed: the 7E is removed and false is returned so
// that the caller rejects the packet; otherwise true.
bool unescapePacket(QList<char> &packet, unsigned char &checksum);

#endif // FRAMING_H
