#ifndef PACKETRULES_H
#define PACKETRULES_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// Received packet, after unescaping:
//
//   [0] version (0x00) | [1] type | [2] payload length n | [3 .. 3+n-1] payload | [3+n] checksum
//
// The checksum is the XOR of the bytes before it, so a correct packet XORs to 0.
constexpr unsigned char ProtocolVersion = 0x00;
constexpr int PacketHeaderLength = 3;
constexpr int PacketVersionIndex = 0;
constexpr int PacketTypeIndex = 1;
constexpr int PacketLengthIndex = 2;
constexpr int PacketPayloadIndex = 3;
constexpr int PacketOverhead = PacketHeaderLength + 1; // header and checksum

enum PacketType : unsigned char {
    TargetHeartbeatPacket = 0x00,
    KeyEventPacket = 0x0A,
    VoiceDataPacket = 0x14,
    ControllerHeartbeatPacket = 0x1E,
    IdentifyRequestPacket = 0x29,
    PairRequestPacket = 0x35,
};

// Key event payload: [0] key flags, [1] unused, [2] marker, [3] key code. A marker of 0x20 turns the
// event into a voice marker: key code 'r' starts the voice input, anything else ends it.
constexpr int KeyEventMinimumPayload = 4;
constexpr int KeyEventFlagsIndex = 0;
constexpr int KeyEventMarkerIndex = 2;
constexpr int KeyEventCodeIndex = 3;
constexpr unsigned char VoiceMarker = 0x20;
constexpr unsigned char VoiceStartCode = 0x72;

// Key flags of a key report: a release, a press held until its release, and a timed press, which the
// receiver releases itself after the profile's test time.
constexpr unsigned char ReleaseKeyFlags = 0;
constexpr unsigned char HoldKeyFlags = 1;
constexpr unsigned char TimedPressKeyFlags = 3;

// The key codes a voice marker is reported as, with the flags of a timed press.
constexpr int VoiceStartKeyCode = -1;
constexpr int VoiceEndKeyCode = -2;
constexpr unsigned char VoiceMarkerKeyFlags = TimedPressKeyFlags;
// The code of the remote's microphone key, which stays lit while a voice recording runs.
constexpr int VoiceKeyCode = 11;

struct KeyReport
{
    int keyCode = 0;
    unsigned char keyFlags = 0;
};

// A packet that passed every check: its type, its payload, and when the read that brought its last byte
// returned (set by whoever knows it; the rules below do not need it). Made once from the received bytes; the
// trace line, the key report and the voice bytes are all taken from it.
struct ReceivedPacket
{
    unsigned char type = 0;
    QByteArray payload;
    QDateTime readTime;
};

// What the protocol worker does with one received packet, worked out without side effects.
struct PacketOutcome
{
    // Empty for a valid packet; otherwise the one debug line that explains why it was dropped.
    QString rejection;
    // A rejected packet whose type byte reads as voice data: the number of voice bytes it carried, counted
    // from the frame (the bytes between header and checksum), so the recording can keep their place.
    // -1 when the packet is valid, not voice data, or its length cannot be told.
    int lostVoiceBytes = -1;
    // A valid packet, without its read time.
    ReceivedPacket packet;
    // A valid voice packet: its payload goes to the audio worker and it gets no trace line.
    bool voiceData = false;
    bool hasKeyReport = false;
    KeyReport keyReport;
    // The trace line of a valid packet that is not voice data; empty otherwise.
    QString traceLine;
};

// The largest payload a packet's one-byte length can announce.
constexpr int MaxPacketPayload = 255;

// Unescapes `packet` in place, checks it and works out its dispatch. The checks run in this order and
// only the first failure is reported: a lone escape byte at the end, fewer bytes than a header,
// version, checksum, length.
PacketOutcome processPacket(QList<char> &packet);

// The debug line for a decoded packet that fails a check, or an empty string when it passes.
// `checksum` is the XOR of all its bytes.
QString packetRejection(const QList<char> &packet, unsigned char checksum);

// The payload of a checked packet (of an unchecked one, as many of the bytes its length byte announces as
// it has).
QByteArray packetPayload(const QList<char> &packet);
// "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END". Numbers in hexadecimal are lower case
// without leading zeros: the window's heartbeat read-outs look for the exact texts "Type: 0x0" and
// "Type: 0x1e".
QString packetTraceLine(const ReceivedPacket &packet);
// The key report of a key event packet; false for any other type or a payload too short to carry one.
bool keyReportOf(const ReceivedPacket &packet, KeyReport &report);

// The outgoing command packets, without checksum, written to `packet`; the result is their length.
int writeIdentifyRequest(unsigned char *packet);
int writePairRequest(unsigned char *packet);

Q_DECLARE_METATYPE(ReceivedPacket)

#endif // PACKETRULES_H
