#include "audio/rf4ceaudiohandler.h"

#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/recordingfiles.h"
#include "audio/recordingreport.h"
#include "audio/voiceblock.h"
#include "common/receivercalls.h"
#include "common/threadhandoff.h"
#include "common/timestamps.h"
#include "protocol/linkevents.h"

#include <QDateTime>
#include <QDebug>

// One recording in progress: the settings it started with, its raw file and what it has received.
struct RF4CEAudioHandler::Stream
{
    CodecSettings codec;
    // Why blocks of these settings cannot be decoded; the stream's voice data is then discarded.
    QString refusal;
    std::unique_ptr<RawRecordingFile> file;
    VoiceBlockCutter cutter{1};
    RecordingSummary summary;
    int expectedSequence = 0;
    QDateTime firstVoiceTime;
    QDateTime lastVoiceTime;
};

RF4CEAudioHandler::RF4CEAudioHandler(QObject *parent, QString presetName, const PlaybackOutputFactory &makeOutput)
    : WorkerThread(parent), channelCount(1), sampleRate(VoiceSampleRateHz), bytesPerSample(2), realtimePlayback(false),
      endReportsExpected(0), activeCodec(HardwareCodecPreset.settings), audioOut48(nullptr)
{
    qRegisterMetaType<RecordingReport>();
    selectCodecSettings(presetName);

    audioOut48 = new AudioOut48(this);
    // Unbuffered: every pull reaches readData, so no read-ahead of silence delays the voice.
    audioOut48->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (makeOutput) {
        audioOutput = makeOutput();
        if (audioOutput && !audioOutput->start(audioOut48))
            audioOutput.reset();
    }
}

RF4CEAudioHandler::~RF4CEAudioHandler()
{
    // The window stops the worker before it goes; should it not, the recording is still written and the
    // thread is not destroyed while it runs.
    if (isRunning())
        stopWorker();
    audioOutput.reset();
    audioOut48->close();
    delete audioOut48;
    audioOut48 = nullptr;
}

void RF4CEAudioHandler::startWorker()
{
    {
        // Bytes queued while the worker was stopped belong to no recording. Emptied here rather than on the
        // worker's thread, so that nothing queued after this call is lost to a thread that starts late.
        HandOffLocker lock(&queueMutex);
        audioQueue.clear();
    }
    startRunning();
}

void RF4CEAudioHandler::stopWorker()
{
    stopRunning();
}

void RF4CEAudioHandler::wakeWorker()
{
    // Under the lock, so the worker is either before its test of `running` or already waiting.
    HandOffLocker lock(&queueMutex);
    queueChanged.wakeAll();
}

void RF4CEAudioHandler::appendAudioByte(unsigned char byte)
{
    const char data = static_cast<char>(byte);
    appendAudioBytes(&data, 1);
}

void RF4CEAudioHandler::appendAudioBytes(const char *data, int size)
{
    HandOffLocker lock(&queueMutex);
    audioQueue.appendBytes(data, size);
    queueChanged.wakeAll();
}

void RF4CEAudioHandler::appendLostAudioBytes(int count)
{
    HandOffLocker lock(&queueMutex);
    audioQueue.appendLostBytes(count);
    queueChanged.wakeAll();
}

void RF4CEAudioHandler::expectEndReport()
{
    ++endReportsExpected;
}

void RF4CEAudioHandler::appendEndOfStream()
{
    HandOffLocker lock(&queueMutex);
    audioQueue.appendEndOfStream();
    queueChanged.wakeAll();
}

void RF4CEAudioHandler::endAudioStream()
{
    int expected = endReportsExpected.load();
    while (expected > 0) {
        if (endReportsExpected.compare_exchange_weak(expected, expected - 1))
            return;
    }
    // A report that did not come through the protocol worker: the recording ends after what is queued.
    appendEndOfStream();
}

void RF4CEAudioHandler::setRealtimePlayback(bool on)
{
    // Switched off, what is already queued plays out.
    realtimePlayback = on;
}

void RF4CEAudioHandler::setRecordingFolder(const QString &folder)
{
    HandOffLocker lock(&queueMutex);
    recordingFolder = folder;
}

void RF4CEAudioHandler::selectCodecSettings(QString presetName)
{
    if (presetName == QLatin1String(HardwareCodecPreset.name))
        activeCodec = HardwareCodecPreset.settings;
    if (presetName == QLatin1String(SoftwareCodecPreset.name))
        activeCodec = SoftwareCodecPreset.settings;
    if (!customCodecName.isEmpty() && presetName == customCodecName)
        activeCodec = customCodec;
}

void RF4CEAudioHandler::setCustomCodecSettings(QString name, const CodecSettings &settings)
{
    customCodecName = name;
    customCodec = settings;
}

void RF4CEAudioHandler::run()
{
    const ThreadEndMark endMark(this);
    Stream stream;
    openStream(stream);
    // Once stopped, what was queued before the stop still goes into the recording; then it closes.
    bool stopping = false;
    while (!stopping) {
        for (const VoiceQueueItem &item : waitForQueuedItems(stopping)) {
            if (item.kind == VoiceQueueItem::EndOfStream) {
                closeStream(stream);
                openStream(stream);
            } else {
                addToStream(stream, item);
            }
        }
    }
    closeStream(stream);
}

QVector<VoiceQueueItem> RF4CEAudioHandler::waitForQueuedItems(bool &stopping)
{
    HandOffLocker lock(&queueMutex);
    while (running && audioQueue.isEmpty()) {
        markHandOff(&queueMutex);
        queueChanged.wait(&queueMutex);
        markTakeOver(&queueMutex);
    }
    stopping = !running;
    return audioQueue.takeAll();
}

void RF4CEAudioHandler::openStream(Stream &stream)
{
    stream.codec = activeCodec;
    stream.summary = RecordingSummary();
    stream.expectedSequence = 0;
    stream.firstVoiceTime = QDateTime();
    stream.lastVoiceTime = QDateTime();
    stream.file.reset();
    stream.refusal = blockSizeProblem(stream.codec);
    // Checked before anything of the block size is allocated.
    if (!stream.refusal.isEmpty()) {
        qDebug().noquote() << stream.refusal + QLatin1String(": voice data is discarded until another codec preset "
                                                             "is chosen");
        return;
    }

    stream.cutter = VoiceBlockCutter(stream.codec.audioCompressedBufferSize);
    audioOut48->beginStream();
    QString folder;
    {
        HandOffLocker lock(&queueMutex);
        folder = recordingFolder;
    }
    stream.file.reset(new RawRecordingFile);
    if (!stream.file->create(folder, fileTimeStamp(QDateTime::currentDateTime()))) {
        qDebug().noquote() << QStringLiteral("Cannot create %1: %2")
                                  .arg(rawRecordingName(stream.file->stamp()), stream.file->errorString());
    }
}

void RF4CEAudioHandler::addToStream(Stream &stream, const VoiceQueueItem &item)
{
    if (!stream.refusal.isEmpty())
        return;
    stream.lastVoiceTime = QDateTime::currentDateTime();
    if (!stream.firstVoiceTime.isValid())
        stream.firstVoiceTime = stream.lastVoiceTime;
    QVector<CutVoiceBlock> blocks;
    if (item.kind == VoiceQueueItem::LostBytes) {
        qDebug().noquote() << QStringLiteral("Lost %1 voice bytes with a rejected packet: the blocks they belong to "
                                             "are saved as silence")
                                  .arg(item.lostBytes);
        stream.cutter.addLostBytes(item.lostBytes, blocks);
    } else {
        stream.cutter.addBytes(item.bytes, blocks);
    }

    for (const CutVoiceBlock &block : qAsConst(blocks)) {
        const VoiceBlockResult result = block.spoiled
                                            ? silentVoiceBlock(stream.codec, stream.expectedSequence)
                                            : decodeVoiceBlock(block.bytes, stream.codec, stream.expectedSequence);
        for (const QString &message : voiceBlockMessages(result))
            qDebug().noquote() << message;
        if (realtimePlayback && audioOutput)
            audioOut48->pushSamples(result.samples.constData(), result.samples.size());
        stream.file->append(result.savedSamples);
        stream.summary.add(result);
        stream.expectedSequence = result.nextExpectedSequence;
    }
}

void RF4CEAudioHandler::closeStream(Stream &stream)
{
    if (!stream.refusal.isEmpty() || !stream.file)
        return;

    const QString intendedWave = waveRecordingName(stream.file->stamp());
    if (stream.cutter.pendingBytes() > 0) {
        stream.summary.bytesDropped = stream.cutter.pendingBytes();
        qDebug().noquote() << QStringLiteral("Dropped %1 voice bytes at the end of %2: not a whole %3-byte block")
                                  .arg(stream.cutter.pendingBytes())
                                  .arg(intendedWave)
                                  .arg(stream.codec.audioCompressedBufferSize);
    }

    const RecordingResult result = stream.file->finish(channelCount, sampleRate, bytesPerSample);
    stream.file.reset();
    if (result.outcome == RecordingResult::Saved) {
        qDebug().noquote() << QStringLiteral("Wrote audio stream to %1").arg(result.waveFileName);
        callPostTrace(parent(), QStringLiteral("AUDIO -- %1").arg(result.waveFileName));
        callAddWaveFile(parent(), result.waveFileName);
    }
    // A missing or incomplete recording: the same line for the debug output and the trace.
    const QString problem = recordingProblemLine(result, intendedWave);
    if (!problem.isEmpty()) {
        qDebug().noquote() << problem;
        callPostTrace(parent(), problem);
    }

    const RecordingSummary &summary = stream.summary;
    if (stream.firstVoiceTime.isValid()) {
        const QString name = result.outcome == RecordingResult::Saved ? result.waveFileName : intendedWave;
        qDebug().noquote() << recordingSummaryLine(name, summary, sampleRate);
        const QString mismatch = codecMismatchLine(name, summary);
        if (!mismatch.isEmpty())
            qDebug().noquote() << mismatch;
        postReport(stream, result, intendedWave);
    }
    qDebug().noquote() << QStringLiteral("Converted %1 buffers (%2 16-bit audio samples) for 16kSps playback!")
                              .arg(summary.blocksDecoded)
                              .arg(qint64(summary.blocksDecoded) *
                                   samplesPerBlock(stream.codec.audioDecodeType,
                                                   stream.codec.audioCompressedBufferSize));
}

void RF4CEAudioHandler::postReport(const Stream &stream, const RecordingResult &result, const QString &intendedWave)
{
    if (events == nullptr || !events->wants(LinkEvents::Recordings))
        return;
    RecordingReport report;
    report.result = result;
    report.intendedWaveFileName = intendedWave;
    report.codec = stream.codec;
    report.summary = stream.summary;
    report.firstVoiceTime = stream.firstVoiceTime;
    report.lastVoiceTime = stream.lastVoiceTime;
    emit events->recordingFinished(report);
}

void RF4CEAudioHandler::setEvents(LinkEvents *linkEvents)
{
    events = linkEvents;
}
