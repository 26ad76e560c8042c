// The receive path on an arbitrary byte stream: frame recovery, unescaping, the packet checks and the
// trace line, as the serial and protocol workers run them. Also frames every input as a command packet.
#include "protocol/packetrules.h"
#include "serial/framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    for (size_t i = 0; i < size; ++i) {
        QList<char> *packet = receiveByte(data[i], waitingForStart, currentPacket);
        // A frame too long for any packet is dropped before it can hold more than this.
        if (currentPacket && currentPacket->size() > 2 * MaxReceivedPacketLength + 1)
            std::abort();
        if (!packet)
            continue;
        const PacketOutcome outcome = processPacket(*packet);
        const bool valid = outcome.rejection.isEmpty();
        // A valid packet is either voice data or traced; a rejected one is neither.
        const bool traced = !outcome.traceLine.isEmpty();
        if (valid ? outcome.voiceData == traced : outcome.voiceData || traced)
            std::abort();
        if (valid && packet->size() != static_cast<unsigned char>(packet->at(PacketLengthIndex)) + PacketOverhead)
            std::abort();
        delete packet;
    }
    resetReceiveState(waitingForStart, currentPacket);
    if (currentPacket)
        std::abort();

    // Outgoing framing of up to a full packet: exact-size buffers catch any write past the frame.
    const int length = static_cast<int>(size < 258 ? size : 258);
    std::vector<unsigned char> frame(static_cast<size_t>(maxFrameLength(length)));
    const int written = buildFrame(data, length, frame.data());
    if (written < 3 || written > static_cast<int>(frame.size()))
        std::abort();
    return 0;
}
