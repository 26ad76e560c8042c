#ifndef RF4CEAUDIOHANDLER_H
#define RF4CEAUDIOHANDLER_H

#include "audio/codecsettings.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class QAudioOutput;
class AudioOut48;

// Cuts the voice byte stream into blocks, decodes them, writes each stream to a WAV recording and,
// when asked, feeds the decoded samples to live playback.
class RF4CEAudioHandler : public QThread
{
    Q_OBJECT

public:
    RF4CEAudioHandler(QObject *parent, QString presetName);
    ~RF4CEAudioHandler() override;

    void startWorker();
    void stopWorker();
    void appendAudioByte(unsigned char byte);
    void endAudioStream();
    void setRealtimePlayback(bool on);
    void selectCodecSettings(QString presetName);
    void setCustomCodecSettings(QString name, int audioDecodeType, int audioCompressedBufferSize, short offset,
                                short gain);
    // Converts "<stamp>.dat" into "<stamp>.wav" and deletes the raw file. When the WAV file cannot be
    // created or fully written, it reports why, removes the partial WAV file, keeps the raw file and
    // returns false.
    bool writeWaveFile(QString stamp);

protected:
    void run() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class AudioHandlerInspector;

    void runStream();
    void discardQueuedBytesUntilStreamEnds();
    void postToWindow(const char *slotName, const QString &argument);

    int channelCount;
    int sampleRate;
    int bytesPerSample;
    std::atomic<bool> running;
    std::atomic<bool> realtimePlayback;
    std::atomic<bool> endOfStream;
    CodecSettings activeCodec;
    QMutex queueMutex;
    QAudioDeviceInfo outputDevice;
    QAudioOutput *audioOutput;
    AudioOut48 *audioOut48;
    QAudioFormat outputFormat;
    QByteArray audioQueue;
    QString customCodecName;
    CodecSettings customCodec;
};

#endif // RF4CEAUDIOHANDLER_H
