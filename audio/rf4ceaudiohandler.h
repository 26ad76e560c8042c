#ifndef RF4CEAUDIOHANDLER_H
#define RF4CEAUDIOHANDLER_H

#include "audio/audioout48.h"
#include "audio/codecsettings.h"
#include "audio/voicequeue.h"
#include "common/workerthread.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class LinkEvents;
class RawRecordingFile;
struct RecordingResult;

// Cuts the voice byte stream into blocks, decodes them, writes each stream to a WAV recording and,
// when asked, feeds the decoded samples to live playback.
//
// The audio output of live playback is made and started when the worker is built, on the thread that builds
// it (the window's), and plays for the worker's whole life: silence while nothing is queued, the voice from
// its first sample while playback is on. A program built without an output (the capture program) never
// touches the machine's audio devices.
//
// Its input is one queue in line order: voice bytes, bytes lost with a rejected packet, and the end of a
// recording. The protocol worker puts the end where the voice-end report stood on the line, so the
// boundary between two recordings does not depend on when the window gets round to the report.
class RF4CEAudioHandler : public WorkerThread
{
    Q_OBJECT

public:
    // `makeOutput` makes the live playback output; empty, the worker has none and never pushes samples.
    RF4CEAudioHandler(QObject *parent, QString presetName, const PlaybackOutputFactory &makeOutput = {});
    ~RF4CEAudioHandler() override;

    void startWorker();
    void stopWorker();
    void appendAudioByte(unsigned char byte);
    // The payload of one voice packet, under one lock.
    void appendAudioBytes(const char *data, int size);
    // A packet that carried `count` voice bytes was rejected: their blocks are saved as silence.
    void appendLostAudioBytes(int count);
    // A voice-end report is on its way to the window; the window's endAudioStream for it is already
    // accounted for by the end the protocol worker queues with appendEndOfStream.
    void expectEndReport();
    // Ends the recording at this point of the queue.
    void appendEndOfStream();
    // The window's call for a voice-end report. Ends the recording only when no queued end accounts for
    // the report already, so a late call never ends a newer recording.
    void endAudioStream();
    void setRealtimePlayback(bool on);
    // The folder recordings are written to; empty (the default) is the process's working folder. It holds
    // for the streams opened after the call: the worker opens one when it starts and one after each
    // recording, so a program sets it before startWorker. The names the worker reports stay bare file
    // names.
    void setRecordingFolder(const QString &folder);
    void selectCodecSettings(QString presetName);
    void setCustomCodecSettings(QString name, const CodecSettings &settings);
    // Where each finished recording's report goes (`RecordingReport`), after its trace line and its call to
    // add the WAV file; none (the default) reports nothing. Set before the worker starts.
    void setEvents(LinkEvents *events);

protected:
    void run() override;
    void wakeWorker() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class AudioHandlerInspector;

    struct Stream;

    QVector<VoiceQueueItem> waitForQueuedItems(bool &stopping);
    void openStream(Stream &stream);
    void addToStream(Stream &stream, const VoiceQueueItem &item);
    void closeStream(Stream &stream);
    void postReport(const Stream &stream, const RecordingResult &result, const QString &intendedWave);

    LinkEvents *events = nullptr;
    int channelCount;
    int sampleRate;
    int bytesPerSample;
    std::atomic<bool> realtimePlayback;
    // Voice-end reports queued to the window whose endAudioStream call is still to come.
    std::atomic<int> endReportsExpected;
    CodecSettings activeCodec;
    QMutex queueMutex;
    QWaitCondition queueChanged;
    AudioOut48 *audioOut48;
    // The audio output pulling from audioOut48; null when there is none or it could not start, and then
    // nothing is pushed, since nothing would take it.
    std::unique_ptr<PlaybackOutput> audioOutput;
    VoiceQueue audioQueue;
    // Guarded by queueMutex.
    QString recordingFolder;
    QString customCodecName;
    CodecSettings customCodec;
};

#endif // RF4CEAUDIOHANDLER_H
