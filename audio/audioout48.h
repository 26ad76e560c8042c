#ifndef AUDIOOUT48_H
#define AUDIOOUT48_H

#include "audio/upsample.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

#include <cstdint>
#include <functional>
#include <memory>

// The source the audio output pulls 48 kHz mono 16-bit samples from. The audio worker pushes 16 kHz
// samples in; each becomes three output samples. The output pulls all the time it exists: an empty buffer
// reads as silence, so the output never runs dry, and voice pushed at any moment is played from its first
// sample on, right after what the output already holds.
class AudioOut48 : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioOut48(QObject *parent);
    ~AudioOut48() override;

    qint64 bytesAvailable() const override;

    // Zeroes the filter history; queued samples stay queued.
    void beginStream();
    // Converts one sample and queues its three output samples.
    void pushSample(short sample);
    // Converts a block of 16 kHz samples and queues the result under one lock: what the audio worker does
    // with each decoded block.
    void pushSamples(const int16_t *samples, int count);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    mutable QMutex bufferMutex;
    // Queued 48 kHz samples from playPosition on; the bytes before it have been pulled. Empty exactly when
    // nothing is queued.
    QByteArray playBuffer;
    int playPosition = 0;
    // Used only on the audio worker's thread.
    UpsampleFilterState filterState;
    QByteArray converted;
};

// The toolkit's audio output as the audio worker holds it: created and started when the worker is built, on
// the thread that builds it, and stopped when the worker goes. Tests put a stand-in in its place.
class PlaybackOutput
{
public:
    // Stops the output.
    virtual ~PlaybackOutput() = default;
    // Starts pulling from `source` in pull mode; false when there is no output device or it cannot play.
    virtual bool start(QIODevice *source) = 0;
};

// Makes the output live playback plays through. An empty one stands for none: a program without live
// playback never touches the machine's audio devices.
using PlaybackOutputFactory = std::function<std::unique_ptr<PlaybackOutput>()>;

// The machine's default audio output at 48 kHz, 16-bit mono (or the nearest format the device supports).
PlaybackOutputFactory defaultPlaybackOutput();

// How much audio the default output buffers between a pull and the sound system, in milliseconds: what
// voice waits behind when it arrives. Larger buffers mean fewer pulls while idle and a longer delay.
constexpr int PlaybackBufferMs = 200;

#endif // AUDIOOUT48_H
