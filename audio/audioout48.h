#ifndef AUDIOOUT48_H
#define AUDIOOUT48_H

#include "audio/upsample.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

#include <cstdint>

// The source the audio output pulls 48 kHz mono 16-bit samples from. The audio worker pushes 16 kHz
// samples in; each becomes three output samples. An empty buffer reads as silence, so the output never
// runs dry.
//
// An audio output pulls only while there is something to play: the device asks for one with
// outputNeeded() when samples arrive and nothing pulls them, and says playedOut() once the output has
// pulled enough silence after the last sample to have played that sample too. The audio worker opens and
// closes the output on those requests, on the thread that owns the output.
class AudioOut48 : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioOut48(QObject *parent);
    ~AudioOut48() override;

    qint64 bytesAvailable() const override;

    // Zeroes the filter history; queued samples stay queued. An output that could not be opened is tried
    // again for the new stream.
    void beginStream();
    // Converts one sample and queues it; it neither asks for nor counts on an output (see pushSamples).
    void pushSample(short sample);
    // Converts a block of 16 kHz samples and queues the result under one lock. Asks for the output when
    // none is pulling; discards the samples while the output cannot be opened.
    void pushSamples(const int16_t *samples, int count);
    // Drops every queued sample: what is left from before live playback was switched off is not played
    // once it is switched on again.
    void discardQueued();

    // Silence the output must pull after the last sample before that sample has been played: about what
    // the output and the sound system buffer. Half a second until set.
    void setPlayOutTime(qint64 microseconds);
    // Whether an output should be pulling: from the first samples pushed until it has played out.
    bool outputWanted() const;
    // The output has played out and nothing new is queued: from now on it is not wanted, and the next
    // samples ask for it again. False when samples arrived since playedOut() was said.
    bool finishPlayout();
    // The output could not be opened: the queued samples are dropped, and so are the next ones until
    // another stream begins or playback is switched on again.
    void outputUnavailable();

signals:
    // Sent from the thread that pushes: samples are queued and no output pulls them.
    void outputNeeded();
    // Sent from the thread that pulls: the output has played everything queued.
    void playedOut();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // Converts and queues samples under one lock, leaving the output as it is.
    void queueWithoutOutput(const int16_t *samples, int count);

    enum class OutputState {
        Closed,      // nothing is pulling and nothing is queued for an output
        Wanted,      // an output is, or is about to be, pulling
        Unavailable, // the output could not be opened: pushed samples are discarded
    };

    mutable QMutex bufferMutex;
    // Queued 48 kHz samples from playPosition on; the bytes before it have been pulled. Empty exactly when
    // nothing is queued.
    QByteArray playBuffer;
    int playPosition = 0;
    OutputState outputState = OutputState::Closed;
    // Silence handed out since the buffer last ran empty, and how much makes a play-out.
    qint64 silenceRead = 0;
    qint64 playOutBytes = 0;
    bool playedOutSaid = false;
    // Used only on the audio worker's thread.
    UpsampleFilterState filterState;
    QByteArray converted;
};

// Beyond what the output says it buffers, the sound system may hold some more audio before the speakers:
// the output is closed only after it has pulled this much silence more, in microseconds.
constexpr qint64 PlayOutMargin = 250000;

// The toolkit's audio output as the audio worker drives it: created, started and destroyed on the thread
// that owns it, never on the worker's. Tests put a stand-in in its place.
class PlaybackOutput
{
public:
    // Stops the output.
    virtual ~PlaybackOutput() = default;
    // Starts pulling from `source` in pull mode; false when there is no output device or it cannot play.
    virtual bool start(QIODevice *source) = 0;
    // How much audio the output holds between a pull and the speakers, in microseconds.
    virtual qint64 bufferDuration() const = 0;
};

#endif // AUDIOOUT48_H
