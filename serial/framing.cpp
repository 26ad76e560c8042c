#include "serial/framing.h"

#include <QDebug>

#include <new>

namespace {

bool needsTransmitEscape(unsigned char byte)
{
    return byte == FrameStart || byte == FrameEnd || byte == ReceiveEscape;
}

int writeEscaped(unsigned char byte, unsigned char *frame, int position)
{
    if (needsTransmitEscape(byte)) {
        frame[position++] = TransmitEscape;
        frame[position++] = byte ^ EscapeMask;
    } else {
        frame[position++] = byte;
    }
    return position;
}

// The length of a collected packet once its escapes are undone, an escape still waiting for its byte
// counted as one: every byte counts except the one that follows an escape.
int unescapedLength(const QList<char> &packet)
{
    int length = 0;
    for (int i = 0; i < packet.size(); ++i, ++length) {
        if (static_cast<unsigned char>(packet.at(i)) == ReceiveEscape)
            ++i;
    }
    return length;
}

} // namespace

int buildFrame(const unsigned char *packet, int length, unsigned char *frame)
{
    int position = 0;
    unsigned char checksum = 0;
    frame[position++] = FrameStart;
    for (int i = 0; i < length; ++i) {
        checksum ^= packet[i];
        position = writeEscaped(packet[i], frame, position);
    }
    position = writeEscaped(checksum, frame, position);
    frame[position++] = FrameEnd;
    return position;
}

QList<char> *receiveByte(unsigned char byte, bool &waitingForStart, QList<char> *&currentPacket)
{
    if (waitingForStart) {
        if (byte != FrameStart)
            return nullptr;
        delete currentPacket;
        currentPacket = new (std::nothrow) QList<char>;
        if (!currentPacket) {
            qDebug("Error creating packet\n");
            return nullptr;
        }
        waitingForStart = false;
        return nullptr;
    }
    if (byte == FrameEnd) {
        QList<char> *complete = currentPacket;
        currentPacket = nullptr;
        waitingForStart = true;
        return complete;
    }
    currentPacket->append(static_cast<char>(byte));
    // Only a frame of more received bytes than the longest packet can be too long: the escapes are counted
    // for those alone.
    if (currentPacket->size() > MaxReceivedPacketLength && unescapedLength(*currentPacket) > MaxReceivedPacketLength) {
        qDebug("Error in packet, frame longer than %d bytes: dropped", MaxReceivedPacketLength);
        resetReceiveState(waitingForStart, currentPacket);
    }
    return nullptr;
}

void resetReceiveState(bool &waitingForStart, QList<char> *&currentPacket)
{
    delete currentPacket;
    currentPacket = nullptr;
    waitingForStart = true;
}

bool unescapePacket(QList<char> &packet, unsigned char &checksum)
{
    // Decoding only ever shortens the packet, so the decoded bytes are written over the received ones
    // behind the read position and the tail is cut off at the end.
    checksum = 0;
    const int receivedLength = packet.size();
    int readPosition = 0;
    int writePosition = 0;
    bool complete = true;
    while (readPosition < receivedLength) {
        unsigned char byte = static_cast<unsigned char>(packet.at(readPosition++));
        if (byte == ReceiveEscape) {
            if (readPosition >= receivedLength) {
                complete = false;
                break;
            }
            byte = static_cast<unsigned char>(packet.at(readPosition++)) ^ EscapeMask;
        }
        packet[writePosition++] = static_cast<char>(byte);
        checksum ^= byte;
    }
    packet.erase(packet.begin() + writePosition, packet.end());
    return complete;
}
