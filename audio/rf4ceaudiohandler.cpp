// PLACEHOLDER: replaced by the voice audio work.
#include "audio/rf4ceaudiohandler.h"

RF4CEAudioHandler::RF4CEAudioHandler(QObject *parent, QString)
    : QThread(parent), channelCount(1), sampleRate(16000), bytesPerSample(2), running(false),
      realtimePlayback(false), endOfStream(false), activeCodec{1, 103, 0, 1}, audioOutput(nullptr),
      audioOut48(nullptr), customCodec{1, 0, 0, 0}
{
}
RF4CEAudioHandler::~RF4CEAudioHandler() = default;
void RF4CEAudioHandler::startWorker() {}
void RF4CEAudioHandler::stopWorker() {}
void RF4CEAudioHandler::appendAudioByte(unsigned char byte)
{
    queueMutex.lock();
    audioQueue.append(static_cast<char>(byte));
    queueMutex.unlock();
}
void RF4CEAudioHandler::endAudioStream() {}
void RF4CEAudioHandler::setRealtimePlayback(bool) {}
void RF4CEAudioHandler::selectCodecSettings(QString) {}
void RF4CEAudioHandler::setCustomCodecSettings(QString, int, int, short, short) {}
void RF4CEAudioHandler::writeWaveFile(QString) {}
void RF4CEAudioHandler::run() {}
