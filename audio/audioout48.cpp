#include "audio/audioout48.h"

#include "common/threadhandoff.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QDebug>
#include <QVector>
#include <QtEndian>

#include <cstring>

namespace {

constexpr int PlaybackSampleRate = 48000;
constexpr int PlaybackChannelCount = 1;
constexpr int PlaybackSampleBits = 16;
// Played bytes are dropped from the front of the buffer once they are this many and at least half of it.
constexpr int CompactAfterBytes = 64 * 1024;

// Converts 16 kHz samples into little-endian 48 kHz samples, three for each, continuing the filter history.
void upsampleInto(UpsampleFilterState &state, const int16_t *samples, int count, char *out)
{
    for (int i = 0; i < count; ++i) {
        short converted[3];
        upsample16kTo48k(state, samples[i], converted);
        qToLittleEndian<qint16>(converted, 3, out);
        out += 6;
    }
}

class ToolkitPlaybackOutput : public PlaybackOutput
{
public:
    ~ToolkitPlaybackOutput() override
    {
        if (output)
            output->stop();
    }

    bool start(QIODevice *source) override
    {
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
        // Without any output device (a headless machine) recording still works; only live playback is off.
        if (device.isNull()) {
            qDebug().noquote() << "No default audio output device: real-time playback is not available";
            return false;
        }
        QAudioFormat format;
        format.setChannelCount(PlaybackChannelCount);
        format.setSampleRate(PlaybackSampleRate);
        format.setSampleSize(PlaybackSampleBits);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setSampleType(QAudioFormat::SignedInt);
        if (!device.isFormatSupported(format)) {
            qWarning().noquote() << "Default format not supported - trying to use nearest";
            format = device.nearestFormat(format);
        }
        output.reset(new QAudioOutput(device, format));
        output->setBufferSize(format.bytesForDuration(qint64(PlaybackBufferMs) * 1000));
        output->start(source);
        if (output->error() != QAudio::NoError) {
            qDebug().noquote() << QStringLiteral("The audio output cannot play (error %1): real-time playback is "
                                                 "not available")
                                      .arg(int(output->error()));
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<QAudioOutput> output;
};

} // namespace

PlaybackOutputFactory defaultPlaybackOutput()
{
    return [] { return std::unique_ptr<PlaybackOutput>(new ToolkitPlaybackOutput); };
}

AudioOut48::AudioOut48(QObject *parent) : QIODevice(parent) {}

AudioOut48::~AudioOut48() = default;

qint64 AudioOut48::bytesAvailable() const
{
    HandOffLocker lock(&bufferMutex);
    return playBuffer.size() - playPosition;
}

void AudioOut48::beginStream()
{
    filterState = UpsampleFilterState();
}

void AudioOut48::pushSample(short sample)
{
    const int16_t one = sample;
    pushSamples(&one, 1);
}

void AudioOut48::pushSamples(const int16_t *samples, int count)
{
    if (count <= 0)
        return;
    // Converted before the lock is taken, so that the output's pull never waits for the filter.
    converted.resize(count * 6);
    upsampleInto(filterState, samples, count, converted.data());
    HandOffLocker lock(&bufferMutex);
    playBuffer.append(converted.constData(), converted.size());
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
    const qint64 taken = qMin<qint64>(playBuffer.size() - playPosition, maxlen);
    std::memcpy(data, playBuffer.constData() + playPosition, static_cast<size_t>(taken));
    playPosition += static_cast<int>(taken);
    // Moving what is left to the front at every pull would cost as much as the backlog each time.
    if (playPosition == playBuffer.size()) {
        playBuffer.resize(0);
        playPosition = 0;
    } else if (playPosition >= CompactAfterBytes && 2 * playPosition >= playBuffer.size()) {
        playBuffer.remove(0, playPosition);
        playPosition = 0;
    }
    return taken;
}

qint64 AudioOut48::writeData(const char *data, qint64 len)
{
    if (len <= 0)
        return 0;
    // A trailing odd byte is not a sample and is not taken.
    const qint64 taken = len - len % 2;
    QVector<int16_t> samples(int(taken / 2));
    qFromLittleEndian<qint16>(data, samples.size(), samples.data());
    pushSamples(samples.constData(), samples.size());
    return taken;
}
