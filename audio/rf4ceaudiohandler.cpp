#include "audio/rf4ceaudiohandler.h"

#include "app/threadhandoff.h"
#include "app/tracelog.h"
#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/recordingfiles.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMutexLocker>

#include <cstring>

namespace {

constexpr int PlaybackSampleRate = 48000;
constexpr unsigned char OverflowFlag = 0x80;
constexpr unsigned char SequenceMask = 0x7f;
constexpr qint64 CopyChunkSize = 64 * 1024;

const char *const hardwarePresetName = "Hardware Codec Settings";
const char *const softwarePresetName = "Software Codec Settings";

const CodecSettings hardwareCodec = {MSADPCM, 103, 0, 1};
const CodecSettings softwareCodec = {IMADPCM, 104, 0, 1};

QString rawFileName(const QString &stamp)
{
    return stamp + QLatin1String(".dat");
}

QString waveFileName(const QString &stamp)
{
    return stamp + QLatin1String(".wav");
}

} // namespace

RF4CEAudioHandler::RF4CEAudioHandler(QObject *parent, QString presetName)
    : QThread(parent), channelCount(1), sampleRate(16000), bytesPerSample(2), running(false), realtimePlayback(false),
      endOfStream(false), activeCodec(hardwareCodec), audioOutput(nullptr),
      audioOut48(nullptr), customCodec{MSADPCM, 0, 0, 0}
{
    selectCodecSettings(presetName);

    outputDevice = QAudioDeviceInfo::defaultOutputDevice();
    outputFormat.setChannelCount(channelCount);
    outputFormat.setSampleRate(PlaybackSampleRate);
    outputFormat.setSampleSize(bytesPerSample * 8);
    outputFormat.setCodec(QStringLiteral("audio/pcm"));
    outputFormat.setByteOrder(QAudioFormat::LittleEndian);
    outputFormat.setSampleType(QAudioFormat::SignedInt);

    audioOut48 = new AudioOut48(this);
    // Unbuffered: every pull reaches readData, so no read-ahead of silence delays the voice.
    audioOut48->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    // Without any output device (a headless machine) recording still works; only live playback is off.
    if (outputDevice.isNull()) {
        qDebug().noquote() << "No default audio output device: real-time playback is not available";
        return;
    }
    if (!outputDevice.isFormatSupported(outputFormat)) {
        qWarning().noquote() << "Default format not supported - trying to use nearest";
        outputFormat = outputDevice.nearestFormat(outputFormat);
    }
    audioOutput = new QAudioOutput(outputDevice, outputFormat, this);
    audioOutput->start(audioOut48);
}

RF4CEAudioHandler::~RF4CEAudioHandler()
{
    // The window stops the worker before it goes; should it not, the recording is still written and the
    // thread is not destroyed while it runs.
    if (isRunning())
        stopWorker();
    if (audioOutput != nullptr)
        audioOutput->stop();
    audioOut48->close();
    delete audioOutput;
    audioOutput = nullptr;
    delete audioOut48;
    audioOut48 = nullptr;
}

void RF4CEAudioHandler::startWorker()
{
    running = true;
    start();
}

void RF4CEAudioHandler::stopWorker()
{
    running = false;
    wait();
    markThreadJoined(this);
}

void RF4CEAudioHandler::appendAudioByte(unsigned char byte)
{
    HandOffLocker lock(&queueMutex);
    audioQueue.append(static_cast<char>(byte));
}

void RF4CEAudioHandler::endAudioStream()
{
    endOfStream = true;
}

void RF4CEAudioHandler::setRealtimePlayback(bool on)
{
    realtimePlayback = on;
}

void RF4CEAudioHandler::selectCodecSettings(QString presetName)
{
    if (presetName == QLatin1String(hardwarePresetName))
        activeCodec = hardwareCodec;
    if (presetName == QLatin1String(softwarePresetName))
        activeCodec = softwareCodec;
    if (!customCodecName.isEmpty() && presetName == customCodecName)
        activeCodec = customCodec;
}

void RF4CEAudioHandler::setCustomCodecSettings(QString name, int audioDecodeType, int audioCompressedBufferSize,
                                               short offset, short gain)
{
    customCodecName = name;
    customCodec.audioDecodeType = audioDecodeType;
    customCodec.audioCompressedBufferSize = audioCompressedBufferSize;
    customCodec.offset = offset;
    customCodec.gain = gain;
}

void RF4CEAudioHandler::run()
{
    const ThreadEndMark endMark(this);
    {
        HandOffLocker lock(&queueMutex);
        audioQueue.clear();
    }
    while (running)
        runStream();
}

void RF4CEAudioHandler::runStream()
{
    const int blockSize = activeCodec.audioCompressedBufferSize;
    if (activeCodec.audioDecodeType != IMADPCM)
        activeCodec.audioDecodeType = MSADPCM;
    const auto decodeType = static_cast<AudioDecodeType>(activeCodec.audioDecodeType);

    if (blockSize <= blockHeaderSize(decodeType)) {
        qDebug().noquote() << QStringLiteral("Audio block size %1 is not larger than the %2-byte %3 block header: "
                                             "voice data is discarded until another codec preset is chosen")
                                  .arg(blockSize)
                                  .arg(blockHeaderSize(decodeType))
                                  .arg(decodeType == IMADPCM ? QLatin1String("IMA ADPCM")
                                                             : QLatin1String("Microsoft ADPCM"));
        discardQueuedBytesUntilStreamEnds();
        return;
    }

    int expectedSequence = 0;
    int blockCount = 0;
    audioOut48->beginStream();
    const QString stamp = freeRecordingStamp(fileTimeStamp(QDateTime::currentDateTime()));
    QFile rawFile(rawFileName(stamp));
    const bool rawFileOpen = rawFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!rawFileOpen)
        qDebug().noquote() << QStringLiteral("Cannot create %1: %2").arg(rawFile.fileName(), rawFile.errorString());

    const int samplesInBlock = samplesPerBlock(decodeType, blockSize);
    QByteArray block(blockSize, '\0');
    QByteArray savedSamples(samplesInBlock * bytesPerSample, '\0');
    endOfStream = false;

    // The whole blocks already queued when the end is reported (or the worker is stopped) arrived before
    // it: they finish this recording instead of opening the next one. A partial block stays queued.
    int blocksBeforeEnd = -1;
    while (blocksBeforeEnd != 0) {
        if (blocksBeforeEnd < 0 && (!running || endOfStream)) {
            HandOffLocker lock(&queueMutex);
            blocksBeforeEnd = audioQueue.size() / blockSize;
            if (blocksBeforeEnd == 0)
                break;
        }
        bool haveBlock = false;
        {
            HandOffLocker lock(&queueMutex);
            if (audioQueue.size() >= blockSize) {
                std::memcpy(block.data(), audioQueue.constData(), static_cast<size_t>(blockSize));
                audioQueue.remove(0, blockSize);
                haveBlock = true;
            }
        }
        if (!haveBlock) {
            msleep(1);
            continue;
        }

        const auto header = static_cast<unsigned char>(block.at(0));
        if (header & OverflowFlag)
            qDebug().noquote() << "Microphone Driver reported a FIFO overflow!\r\n";
        const int received = header & SequenceMask;
        if (received != (expectedSequence & SequenceMask)) {
            qDebug().noquote() << QStringLiteral("Sequence mismatch: Expected %1, Received %2")
                                      .arg(expectedSequence & SequenceMask)
                                      .arg(received);
            expectedSequence = received;
        }

        char *out = savedSamples.data();
        decodeBlock(
            reinterpret_cast<const unsigned char *>(block.constData()), blockSize, decodeType, [&](int16_t sample) {
                if (realtimePlayback)
                    audioOut48->pushSample(sample);
                const auto saved = static_cast<uint16_t>(scaleSample(sample, activeCodec.offset, activeCodec.gain));
                *out++ = static_cast<char>(saved & 0xff);
                *out++ = static_cast<char>(saved >> 8);
            });
        // Flushed per block: what has been received is on disk even if the tool goes down mid-stream.
        if (rawFileOpen) {
            rawFile.write(savedSamples);
            rawFile.flush();
        }

        expectedSequence = (expectedSequence + 1) & SequenceMask;
        ++blockCount;
        if (blocksBeforeEnd > 0)
            --blocksBeforeEnd;
    }

    qint64 rawSize = 0;
    if (rawFileOpen) {
        rawFile.flush();
        rawSize = rawFile.size();
        rawFile.close();
    }
    if (rawFileOpen && rawSize == 0) {
        rawFile.remove();
    } else if (rawSize > 0 && writeWaveFile(stamp)) {
        qDebug().noquote() << QStringLiteral("Wrote audio stream to %1").arg(waveFileName(stamp));
        postToWindow("postTrace", QStringLiteral("AUDIO -- %1").arg(waveFileName(stamp)));
        postToWindow("addWaveFile", waveFileName(stamp));
    }

    qDebug().noquote() << QStringLiteral("Converted %1 buffers (%2 16-bit audio samples) for 16kSps playback!")
                              .arg(blockCount)
                              .arg(qint64(blockCount) * samplesInBlock);
}

void RF4CEAudioHandler::discardQueuedBytesUntilStreamEnds()
{
    endOfStream = false;
    while (running && !endOfStream) {
        {
            HandOffLocker lock(&queueMutex);
            audioQueue.clear();
        }
        msleep(1);
    }
}

bool RF4CEAudioHandler::writeWaveFile(QString stamp)
{
    QFile rawFile(rawFileName(stamp));
    if (!rawFile.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("Cannot read %1: %2").arg(rawFile.fileName(), rawFile.errorString());
        return false;
    }
    const qint64 rawSize = rawFile.size();

    QFile waveFile(waveFileName(stamp));
    bool written = waveFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        const QByteArray header = waveFileHeader(rawSize, channelCount, sampleRate, bytesPerSample);
        written = waveFile.write(header) == header.size();
        for (qint64 copied = 0; written && copied < rawSize;) {
            const QByteArray chunk = rawFile.read(qMin(CopyChunkSize, rawSize - copied));
            written = !chunk.isEmpty() && waveFile.write(chunk) == chunk.size();
            copied += chunk.size();
        }
        written = written && waveFile.flush();
    }
    if (!written) {
        const QString reason =
            waveFile.error() != QFileDevice::NoError ? waveFile.errorString() : rawFile.errorString();
        qDebug().noquote() << QStringLiteral("Cannot write %1: %2; the samples are kept in %3")
                                  .arg(waveFile.fileName(), reason, rawFile.fileName());
        if (waveFile.isOpen()) {
            waveFile.close();
            waveFile.remove();
        }
        return false;
    }
    waveFile.close();
    rawFile.close();
    rawFile.remove();
    return true;
}

void RF4CEAudioHandler::postToWindow(const char *slotName, const QString &argument)
{
    if (parent() != nullptr)
        QMetaObject::invokeMethod(parent(), slotName, Qt::QueuedConnection, Q_ARG(QString, argument));
}
