#ifndef AUDIOHANDLERACCESS_H
#define AUDIOHANDLERACCESS_H

#include "audio/audioout48.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/threadhandoff.h"

#include <QList>
#include <QThread>

#include <functional>
#include <memory>

// What a stand-in playback output went through, and how it is to behave. Declared before the worker, so
// that it outlives the output the worker destroys last.
struct StandInOutputRecord
{
    int created = 0;
    int started = 0;
    int destroyed = 0;
    // The thread of every creation, start and destruction, in order.
    QList<QThread *> threads;
    // The device the started output pulls from; null while none is started.
    QIODevice *source = nullptr;
    bool startSucceeds = true;

    bool open() const { return source != nullptr; }
};

// Stands in for the toolkit's audio output, so that no sound device is needed: it pulls nothing by itself
// (a test reads from `source` as the output would) and notes what happens to it.
class StandInPlaybackOutput : public PlaybackOutput
{
public:
    explicit StandInPlaybackOutput(StandInOutputRecord &record) : record(record)
    {
        ++record.created;
        record.threads << QThread::currentThread();
    }
    ~StandInPlaybackOutput() override
    {
        ++record.destroyed;
        record.threads << QThread::currentThread();
        record.source = nullptr;
    }
    bool start(QIODevice *source) override
    {
        record.threads << QThread::currentThread();
        if (!record.startSucceeds)
            return false;
        ++record.started;
        record.source = source;
        return true;
    }

private:
    StandInOutputRecord &record;
};

// Makes stand-in outputs that note into `record`, for the worker's constructor.
inline PlaybackOutputFactory standInOutput(StandInOutputRecord &record)
{
    return [&record] { return std::unique_ptr<PlaybackOutput>(new StandInPlaybackOutput(record)); };
}

// Reaches the audio worker's private state for tests; the worker names this class as its friend. Each member
// shows what nothing public does: the codec the worker decodes with and whether it plays live show only in
// what it writes or plays afterwards, which the tests that use these check as well, but only here at the
// moment the window changed them; the queue and the playback buffer are where a test holds the worker in a
// chosen order against its input or its output.
class AudioHandlerInspector
{
public:
    static CodecSettings activeCodec(RF4CEAudioHandler &h) { return h.activeCodec; }
    static bool realtimePlayback(RF4CEAudioHandler &h) { return h.realtimePlayback; }
    // The buffer live playback pulls from.
    static AudioOut48 *audioOut48(RF4CEAudioHandler &h) { return h.audioOut48; }
    // The live playback output while one plays, else null.
    static PlaybackOutput *playbackOutput(RF4CEAudioHandler &h) { return h.audioOutput.get(); }
    // The voice bytes queued, lost bytes and ends of stream left out.
    static QByteArray audioQueue(RF4CEAudioHandler &h)
    {
        HandOffLocker lock(&h.queueMutex);
        QByteArray bytes;
        for (const VoiceQueueItem &item : h.audioQueue.queued())
            bytes += item.bytes;
        return bytes;
    }
    // Voice bytes queued and not yet taken by the worker.
    static int queuedBytes(RF4CEAudioHandler &h)
    {
        HandOffLocker lock(&h.queueMutex);
        return h.audioQueue.byteCount();
    }
};

// Hands the worker voice bytes as the protocol worker does with a voice packet's payload.
inline void appendBytes(RF4CEAudioHandler &handler, const QByteArray &bytes)
{
    handler.appendAudioBytes(bytes.constData(), bytes.size());
}

#endif // AUDIOHANDLERACCESS_H
