#include "audio/audioout48.h"

#include "common/threadhandoff.h"

#include <QMutexLocker>

#include <cstring>

AudioOut48::AudioOut48(QObject *parent) : QIODevice(parent) {}

AudioOut48::~AudioOut48() = default;

qint64 AudioOut48::bytesAvailable() const
{
    HandOffLocker lock(&bufferMutex);
    return playBuffer.size();
}

void AudioOut48::beginStream()
{
    filterState = UpsampleFilterState();
}

void AudioOut48::pushSample(short sample)
{
    short out[3];
    upsample16kTo48k(filterState, sample, out);
    char bytes[6];
    for (int i = 0; i < 3; ++i) {
        const auto value = static_cast<unsigned short>(out[i]);
        bytes[2 * i] = static_cast<char>(value & 0xff);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    HandOffLocker lock(&bufferMutex);
    playBuffer.append(bytes, sizeof bytes);
}

qint64 AudioOut48::readData(char *data, qint64 maxlen)
{
    if (maxlen <= 0)
        return 0;
    HandOffLocker lock(&bufferMutex);
    if (playBuffer.isEmpty()) {
        std::memset(data, 0, static_cast<size_t>(maxlen));
        return maxlen;
    }
    const int taken = static_cast<int>(qMin<qint64>(playBuffer.size(), maxlen));
    std::memcpy(data, playBuffer.constData(), static_cast<size_t>(taken));
    playBuffer.remove(0, taken);
    return taken;
}

qint64 AudioOut48::writeData(const char *data, qint64 len)
{
    if (len <= 0)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    for (qint64 i = 0; i + 1 < len; i += 2)
        pushSample(static_cast<short>(static_cast<unsigned short>(bytes[i] | (bytes[i + 1] << 8))));
    // A trailing odd byte is not a sample and is not taken.
    return len - len % 2;
}
