// The simulator's WAV reader on arbitrary bytes, and a short recording planned from the samples it reads
// with options taken from the input's last bytes.
#include "voiceplan.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    int firstByte = 0;
    int sampleCount = 0;
    QString findError;
    const bool found = findVoiceWavSamples(bytes, firstByte, sampleCount, findError);
    QVector<int16_t> samples;
    QString error;
    const bool read = readVoiceWav(bytes, samples, error);
    if (found != read || (!read && (error.isEmpty() || error != findError)))
        std::abort();
    if (!read)
        return 0;
    // The samples lie inside the file, each the little-endian pair of bytes at its place.
    if (firstByte < 12 || sampleCount < 0 || qint64(firstByte) + 2 * qint64(sampleCount) > bytes.size() ||
        samples.size() != sampleCount)
        std::abort();
    for (int i = 0; i < sampleCount; i += 97) {
        if (samples.at(i) != qFromLittleEndian<qint16>(data + firstByte + 2 * i))
            std::abort();
    }

    const uint8_t last = data[size - 1];
    VoiceOptions options;
    options.decodeType = last & 1;
    options.blockSize = (last & 2) ? smallestBlockSize(options.decodeType) + (last >> 4) : 0;
    options.payloadSize = 1 + data[size - 2] % 255;
    options.dropEvery = (last >> 2) & 3;
    options.overflowEvery = (last >> 3) & 3;
    options.corruptEvery = (last >> 5) & 3;
    options.fast = last & 0x80;
    const QVector<int16_t> head = samples.mid(0, 3000);
    QList<TimedPacket> packets;
    if (!planVoiceRecording(head, options, packets, error) ||
        packets.size() != voicePacketCount(head.size(), options) + 2)
        std::abort();
    qint64 previous = 0;
    for (const TimedPacket &packet : packets) {
        if (packet.sendAtMs < previous || packet.packet.size() < 3 ||
            static_cast<unsigned char>(packet.packet.at(2)) != packet.packet.size() - 3)
            std::abort();
        previous = packet.sendAtMs;
    }
    return 0;
}
