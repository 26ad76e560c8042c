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
