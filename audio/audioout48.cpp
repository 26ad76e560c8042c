#include "audio/audioout48.h"

#include "common/threadhandoff.h"

#include <QVector>
#include <QtEndian>

#include <cstring>

namespace {

constexpr qint64 OutputBytesPerSecond = 48000 * 2;
constexpr qint64 DefaultPlayOutTime = 500000;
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

} // namespace

AudioOut48::AudioOut48(QObject *parent) : QIODevice(parent)
{
    setPlayOutTime(DefaultPlayOutTime);
}

AudioOut48::~AudioOut48() = default;

qint64 AudioOut48::bytesAvailable() const
{
    HandOffLocker lock(&bufferMutex);
    return playBuffer.size() - playPosition;
}

void AudioOut48::beginStream()
{
    filterState = UpsampleFilterState();
    HandOffLocker lock(&bufferMutex);
    if (outputState == OutputState::Unavailable)
        outputState = OutputState::Closed;
}

void AudioOut48::pushSample(short sample)
{
    const int16_t one = sample;
    queueWithoutOutput(&one, 1);
}

void AudioOut48::queueWithoutOutput(const int16_t *samples, int count)
{
    converted.resize(count * 6);
    upsampleInto(filterState, samples, count, converted.data());
    HandOffLocker lock(&bufferMutex);
    playBuffer.append(converted.constData(), converted.size());
}

void AudioOut48::pushSamples(const int16_t *samples, int count)
{
    if (count <= 0)
        return;
    // Converted before the lock is taken, so that the output's pull never waits for the filter.
    converted.resize(count * 6);
    upsampleInto(filterState, samples, count, converted.data());
    bool askForOutput = false;
    {
        HandOffLocker lock(&bufferMutex);
        if (outputState == OutputState::Unavailable)
            return;
        playBuffer.append(converted.constData(), converted.size());
        askForOutput = outputState == OutputState::Closed;
        outputState = OutputState::Wanted;
    }
    if (askForOutput)
        emit outputNeeded();
}

void AudioOut48::discardQueued()
{
    HandOffLocker lock(&bufferMutex);
    playBuffer.clear();
    playPosition = 0;
    if (outputState == OutputState::Unavailable)
        outputState = OutputState::Closed;
}

void AudioOut48::setPlayOutTime(qint64 microseconds)
{
    HandOffLocker lock(&bufferMutex);
    playOutBytes = microseconds * OutputBytesPerSecond / 1000000;
}

bool AudioOut48::outputWanted() const
{
    HandOffLocker lock(&bufferMutex);
    return outputState == OutputState::Wanted;
}

bool AudioOut48::finishPlayout()
{
    HandOffLocker lock(&bufferMutex);
    playedOutSaid = false;
    if (outputState != OutputState::Wanted || !playBuffer.isEmpty() || silenceRead < playOutBytes)
        return false;
    outputState = OutputState::Closed;
    return true;
}

void AudioOut48::outputUnavailable()
{
    HandOffLocker lock(&bufferMutex);
    playBuffer.clear();
    playPosition = 0;
    outputState = OutputState::Unavailable;
}

qint64 AudioOut48::readData(char *data, qint64 maxlen)
{
    if (maxlen <= 0)
        return 0;
    bool sayPlayedOut = false;
    qint64 taken = maxlen;
    {
        HandOffLocker lock(&bufferMutex);
        if (playBuffer.isEmpty()) {
            std::memset(data, 0, static_cast<size_t>(maxlen));
            silenceRead += maxlen;
            if (outputState == OutputState::Wanted && !playedOutSaid && silenceRead >= playOutBytes) {
                playedOutSaid = true;
                sayPlayedOut = true;
            }
        } else {
            taken = qMin<qint64>(playBuffer.size() - playPosition, maxlen);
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
            silenceRead = 0;
        }
    }
    if (sayPlayedOut)
        emit playedOut();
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
    queueWithoutOutput(samples.constData(), samples.size());
    return taken;
}
