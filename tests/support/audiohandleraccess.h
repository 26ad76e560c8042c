#ifndef AUDIOHANDLERACCESS_H
#define AUDIOHANDLERACCESS_H

#include "audio/audioout48.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/threadhandoff.h"

// Reaches the audio worker's private state for tests; the worker names this class as its friend.
class AudioHandlerInspector
{
public:
    static CodecSettings activeCodec(RF4CEAudioHandler &h) { return h.activeCodec; }
    static QString customCodecName(RF4CEAudioHandler &h) { return h.customCodecName; }
    static CodecSettings customCodec(RF4CEAudioHandler &h) { return h.customCodec; }
    static bool running(RF4CEAudioHandler &h) { return h.running; }
    static bool realtimePlayback(RF4CEAudioHandler &h) { return h.realtimePlayback; }
    static AudioOut48 *audioOut48(RF4CEAudioHandler &h) { return h.audioOut48; }
    static QAudioOutput *audioOutput(RF4CEAudioHandler &h) { return h.audioOutput; }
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
    static void append(RF4CEAudioHandler &h, const QByteArray &bytes)
    {
        h.appendAudioBytes(bytes.constData(), bytes.size());
    }
};

#endif // AUDIOHANDLERACCESS_H
