// Live playback: the block conversion of the playback device, the audio output the worker starts with
// itself (a stand-in output, so no sound device is needed), and real playback through a sound server: the
// test starts its own PulseAudio server with a null sink, plays decoded voice through the audio worker and
// the toolkit's output, records the sink's monitor and finds in it every sample the filter made, in order.
// Where no server can be started, that case is skipped.
#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/rf4ceaudiohandler.h"
#include "audio/upsample.h"
#include "support/audiohandleraccess.h"
#include "support/audiomessagelog.h"
#include "support/audiowindowstub.h"
#include "support/soundserver.h"
#include "support/voicetestdata.h"

#include <QAudioDeviceInfo>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int ImaBlockSize = 104;

// The private server of this run; null when none could be started.
PrivateSoundServer *server = nullptr;

// The toolkit's audio back ends this process has loaded (its plugins, found in the memory map).
QStringList loadedAudioBackEnds()
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList loaded;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("/plugins/audio/"))
            loaded << QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    }
    loaded.removeDuplicates();
    return loaded;
}

QVector<int16_t> randomSamples(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QVector<int16_t> samples(count);
    for (int16_t &sample : samples)
        sample = int16_t(random.bounded(-32768, 32768));
    return samples;
}

// What the speakers should receive for these 16 kHz samples: each turned into three 48 kHz samples by the
// filter, one sample at a time, from a zero history; little-endian.
QByteArray upsampledBytes(const QVector<int16_t> &samples)
{
    QByteArray bytes;
    UpsampleFilterState state;
    for (const int16_t sample : samples) {
        short out[3];
        upsample16kTo48k(state, sample, out);
        for (const short value : out) {
            char pair[2];
            qToLittleEndian<qint16>(value, pair);
            bytes.append(pair, 2);
        }
    }
    return bytes;
}

// The unscaled samples of IMA ADPCM blocks, as the worker hands them to playback.
QVector<int16_t> decodedSamples(const QByteArray &blocks)
{
    QVector<int16_t> samples;
    for (int at = 0; at + ImaBlockSize <= blocks.size(); at += ImaBlockSize) {
        decodeBlock(reinterpret_cast<const unsigned char *>(blocks.constData() + at), ImaBlockSize, IMADPCM,
                    [&](int16_t sample) { samples << sample; });
    }
    return samples;
}

QByteArray imaBlocks(int count, quint32 seed)
{
    QByteArray blocks;
    for (int i = 0; i < count; ++i)
        blocks += randomVoiceBlock(i, ImaBlockSize, seed + quint32(i));
    return blocks;
}

// Reads `bytes` from the device in pulls of at most `pull` bytes, as the audio output does.
QByteArray pullFrom(QIODevice *device, qint64 bytes, qint64 pull = 960)
{
    QByteArray pulled;
    while (bytes > 0) {
        QByteArray chunk(int(qMin(bytes, pull)), '\0');
        const qint64 got = device->read(chunk.data(), chunk.size());
        if (got <= 0)
            break;
        pulled += chunk.left(int(got));
        bytes -= got;
    }
    return pulled;
}

// Everything the device holds, read at once.
QByteArray takeQueued(AudioOut48 *device)
{
    const qint64 queued = device->bytesAvailable();
    return queued > 0 ? pullFrom(device, queued, queued) : QByteArray();
}

// The audio worker with a stand-in window, recording IMA ADPCM into a folder of its own, with the live
// playback output `makeOutput` makes (none by default).
struct PlaybackWorker
{
    explicit PlaybackWorker(const PlaybackOutputFactory &makeOutput = {})
    {
        handler = new RF4CEAudioHandler(&window, QStringLiteral("Software Codec Settings"), makeOutput);
        handler->setRecordingFolder(folder.path());
    }
    ~PlaybackWorker() { handler->stopWorker(); }

    AudioOut48 *device() { return AudioHandlerInspector::audioOut48(*handler); }

    // Queues one recording and waits until it is listed. By then every block has been decoded and handed
    // to playback. With `blockGapMs`, the blocks come one by one that far apart, as a remote sends them.
    bool record(const QByteArray &blocks, int blockGapMs = 0)
    {
        const int before = window.waveFiles.size();
        if (blockGapMs <= 0) {
            appendBytes(*handler, blocks);
        } else {
            for (int at = 0; at < blocks.size(); at += ImaBlockSize) {
                appendBytes(*handler, blocks.mid(at, ImaBlockSize));
                QTest::qWait(blockGapMs);
            }
        }
        handler->endAudioStream();
        return QTest::qWaitFor([&] { return window.waveFiles.size() > before; }, 30000);
    }

    QTemporaryDir folder;
    AudioWindowStub window;
    RF4CEAudioHandler *handler = nullptr;
};

QVector<qint16> pcmSamples(const QByteArray &bytes)
{
    QVector<qint16> samples(bytes.size() / 2);
    qFromLittleEndian<qint16>(bytes.constData(), samples.size(), samples.data());
    return samples;
}

// How much of `expected` a recording of the speakers holds, with nothing lost, doubled or changed: the
// samples must follow one another in order, with nothing but silence between any two (the output plays
// silence where it finds nothing queued). The samples before the first sounding one are silence themselves
// and cannot be told apart from the silence before them.
struct Hearing
{
    int heard = 0;       // samples of `expected` found so far, in order
    bool broken = false; // a sample that is neither the next expected one nor silence
    QString why;
};

Hearing hearInRecording(const QVector<qint16> &recording, const QVector<qint16> &expected)
{
    Hearing hearing;
    int first = 0;
    while (first < expected.size() && expected[first] == 0)
        ++first;
    // The start: the first sounding samples, which must reach the speakers like all others.
    constexpr int StartLength = 8;
    const int startLength = qMin(StartLength, int(expected.size()) - first);
    int at = -1;
    for (int j = 0; j + startLength <= recording.size() && at < 0; ++j) {
        if (std::equal(expected.constBegin() + first, expected.constBegin() + first + startLength,
                       recording.constBegin() + j))
            at = j;
    }
    if (at < 0) {
        hearing.why = "the first sounding samples were not heard";
        // Sound in the recording that is not the start: the start was lost.
        hearing.broken = std::any_of(recording.constBegin(), recording.constEnd(), [](qint16 v) { return v != 0; });
        return hearing;
    }
    int i = first;
    for (int j = at; j < recording.size() && i < expected.size(); ++j) {
        if (recording[j] == expected[i]) {
            ++i;
        } else if (recording[j] != 0) {
            hearing.broken = true;
            hearing.why = QString("sample %1 of the voice is %2 in the recording, expected %3")
                              .arg(i)
                              .arg(recording[j])
                              .arg(expected[i]);
            break;
        }
    }
    hearing.heard = i;
    return hearing;
}

} // namespace

class TestAudioPlayback : public QObject
{
    Q_OBJECT

private slots:
    // First: it checks what the process has loaded so far.
    void workerWithoutOutputNeverTouchesAudioDevices();
    void pushedBlocksMatchSampleBySampleConversion_data();
    void pushedBlocksMatchSampleBySampleConversion();
    void outputPlaysForTheWorkersWholeLife_data();
    void outputPlaysForTheWorkersWholeLife();
    void queuedVoicePlaysOutAfterPlaybackIsSwitchedOff();
    void recordsWithoutAnOutputDevice();
    void everySampleReachesTheSpeakers_data();
    void everySampleReachesTheSpeakers();
};

void TestAudioPlayback::workerWithoutOutputNeverTouchesAudioDevices()
{
    if (!QFile::exists("/proc/self/maps"))
        QSKIP("no memory map of the process to look at");
    QCOMPARE(loadedAudioBackEnds(), QStringList{});
    AudioMessageLog quiet;
    // A program without live playback (the capture program) must not even look for an output device, since
    // the look-up alone connects to the sound server: also when playback is switched on.
    PlaybackWorker worker;
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    QVERIFY(worker.record(imaBlocks(3, 1)));
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr);
    // Nothing piles up for an output that does not exist.
    QCOMPARE(worker.device()->bytesAvailable(), qint64(0));
    QCOMPARE(loadedAudioBackEnds(), QStringList{});
}

void TestAudioPlayback::pushedBlocksMatchSampleBySampleConversion_data()
{
    QTest::addColumn<QVector<int>>("blockSizes");
    QTest::addColumn<int>("pullAfterEachBlock"); // bytes the output takes after each block; 0: none

    QTest::newRow("one block of 200 samples") << QVector<int>{200} << 0;
    QTest::newRow("1, 199 and 206: the filter history carries over") << QVector<int>{1, 199, 206} << 0;
    QTest::newRow("an empty block between two") << QVector<int>{100, 0, 100} << 0;
    QTest::newRow("the largest block, 8184 samples") << QVector<int>{8184} << 0;
    // 49,104 bytes arrive per block and 30,001 are pulled: a backlog of over a megabyte, pulled as it grows.
    QTest::newRow("a growing backlog pulled in odd sizes") << QVector<int>(60, 8184) << 30001;
}

void TestAudioPlayback::pushedBlocksMatchSampleBySampleConversion()
{
    QFETCH(QVector<int>, blockSizes);
    QFETCH(int, pullAfterEachBlock);
    int total = 0;
    for (int size : blockSizes)
        total += size;
    // Random samples over the whole range, so that the filter's clamping is met too.
    const QVector<int16_t> samples = randomSamples(total, 7);

    AudioOut48 device(nullptr);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    device.beginStream();
    QByteArray played;
    int at = 0;
    for (int size : blockSizes) {
        device.pushSamples(samples.constData() + at, size);
        at += size;
        if (pullAfterEachBlock > 0)
            played += pullFrom(&device, pullAfterEachBlock, pullAfterEachBlock);
    }
    played += takeQueued(&device);
    QVERIFY(played == upsampledBytes(samples));
    QCOMPARE(device.bytesAvailable(), qint64(0));
    // Drained, the device reads as silence of the length asked for.
    QCOMPARE(pullFrom(&device, 1001, 1001), QByteArray(1001, '\0'));
}

void TestAudioPlayback::outputPlaysForTheWorkersWholeLife_data()
{
    QTest::addColumn<bool>("playing");

    QTest::newRow("playback off") << false;
    QTest::newRow("playback on") << true;
}

void TestAudioPlayback::outputPlaysForTheWorkersWholeLife()
{
    QFETCH(bool, playing);
    AudioMessageLog quiet;
    StandInOutputRecord output;
    {
        PlaybackWorker worker(standInOutput(output));
        // Made and started with the worker, before any voice and before the worker runs, pulling from the
        // playback device: silence while nothing is queued.
        QCOMPARE(output.created, 1);
        QCOMPARE(output.started, 1);
        QCOMPARE(output.source, static_cast<QIODevice *>(worker.device()));
        QCOMPARE(pullFrom(output.source, 960), QByteArray(960, '\0'));

        worker.handler->setRealtimePlayback(playing);
        worker.handler->startWorker();
        const QByteArray blocks = imaBlocks(4, 10);
        QVERIFY(worker.record(blocks));
        // The voice from its first sample, right after the silence already pulled; nothing when not playing.
        QCOMPARE(takeQueued(worker.device()), playing ? upsampledBytes(decodedSamples(blocks)) : QByteArray());
        // The same output goes on playing between recordings.
        QVERIFY(worker.record(imaBlocks(2, 11)));
        QCOMPARE(output.created, 1);
        QCOMPARE(output.destroyed, 0);
        QVERIFY(output.open());
    }
    // Stopped with the worker, on the thread that made it.
    QCOMPARE(output.destroyed, 1);
    QCOMPARE(output.threads.size(), 3);
    for (QThread *thread : qAsConst(output.threads))
        QCOMPARE(thread, QThread::currentThread());
}

void TestAudioPlayback::queuedVoicePlaysOutAfterPlaybackIsSwitchedOff()
{
    AudioMessageLog quiet;
    // An output that has not pulled yet (a slow one): the first recording is still queued when playback is
    // switched off, and plays out whole; switched on again, the next recording follows it.
    StandInOutputRecord output;
    PlaybackWorker worker(standInOutput(output));
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    const QByteArray first = imaBlocks(4, 40);
    QVERIFY(worker.record(first));
    worker.handler->setRealtimePlayback(false);
    QVERIFY(worker.record(imaBlocks(2, 45)));
    worker.handler->setRealtimePlayback(true);
    const QByteArray second = imaBlocks(3, 50);
    QVERIFY(worker.record(second));
    // Each recording from a zero filter history; the one made with playback off is not played.
    QCOMPARE(takeQueued(worker.device()),
             upsampledBytes(decodedSamples(first)) + upsampledBytes(decodedSamples(second)));
}

void TestAudioPlayback::recordsWithoutAnOutputDevice()
{
    AudioMessageLog quiet;
    StandInOutputRecord output;
    output.startSucceeds = false;
    PlaybackWorker worker(standInOutput(output));
    // An output that cannot play is given up at once.
    QCOMPARE(output.created, 1);
    QCOMPARE(output.destroyed, 1);
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr);
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();

    const QByteArray blocks = imaBlocks(4, 60);
    QVERIFY(worker.record(blocks));
    // Nothing piles up for playback, and the recording is whole.
    QCOMPARE(worker.device()->bytesAvailable(), qint64(0));
    QCOMPARE(readFile(QDir(worker.folder.path()).filePath(worker.window.waveFiles.first())).mid(44),
             savedSamples(blocks, ImaBlockSize, IMADPCM));
    QCOMPARE(output.created, 1);
}

void TestAudioPlayback::everySampleReachesTheSpeakers_data()
{
    QTest::addColumn<int>("pauseBeforeMs");  // silence played between the worker's start and the voice
    QTest::addColumn<int>("blockGapMs");     // 0: the voice arrives in a burst
    QTest::addColumn<int>("recordings");     // back to back
    QTest::addColumn<int>("holdUpOutputMs"); // the output's thread kept busy that long in mid-voice

    QTest::newRow("first voice after the start, at the line's pace") << 0 << 12 << 1 << 0;
    QTest::newRow("first voice after the start, in a burst") << 0 << 0 << 1 << 0;
    QTest::newRow("voice after a long pause") << 3000 << 12 << 1 << 0;
    QTest::newRow("two recordings back to back") << 200 << 0 << 2 << 0;
    QTest::newRow("the output held up in mid-voice") << 200 << 12 << 1 << 400;
}

void TestAudioPlayback::everySampleReachesTheSpeakers()
{
    QFETCH(int, pauseBeforeMs);
    QFETCH(int, blockGapMs);
    QFETCH(int, recordings);
    QFETCH(int, holdUpOutputMs);
    if (!server->running())
        QSKIP(qPrintable("no sound server for a real playback test: " + server->failure()));
    if (QAudioDeviceInfo::defaultOutputDevice().isNull())
        QSKIP("the sound server offers no output device to the toolkit");
    AudioMessageLog quiet;

    // Noise-like voice of about half a second per recording, each from a zero filter history.
    QVector<QByteArray> voice;
    QVector<qint16> expected;
    for (int r = 0; r < recordings; ++r) {
        voice << imaBlocks(40, quint32(100 + 50 * r));
        expected += pcmSamples(upsampledBytes(decodedSamples(voice.last())));
    }

    QProcess recorder;
    recorder.start("parec", {"-d", QString("%1.monitor").arg(PrivateSoundServer::SinkName), "--format=s16le",
                             "--rate=48000", "--channels=1", "--raw", "--latency-msec=20"});
    QVERIFY(recorder.waitForStarted(10000));

    PlaybackWorker worker(defaultPlaybackOutput());
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) != nullptr);
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    // The output plays silence from the start: its stream is on the server before any voice.
    QTRY_VERIFY_WITH_TIMEOUT(!PrivateSoundServer::playbackStreams().isEmpty(), 10000);
    QTest::qWait(pauseBeforeMs);

    if (holdUpOutputMs > 0) {
        // Half the voice, then the output's thread (this one, where the toolkit's output pulls) is kept from
        // pulling while the rest arrives: the sound server runs dry meanwhile, and nothing may be lost.
        const QByteArray &blocks = voice.first();
        const int half = (blocks.size() / ImaBlockSize / 2) * ImaBlockSize;
        for (int at = 0; at < half; at += ImaBlockSize) {
            appendBytes(*worker.handler, blocks.mid(at, ImaBlockSize));
            QTest::qWait(blockGapMs);
        }
        appendBytes(*worker.handler, blocks.mid(half));
        QThread::msleep(ulong(holdUpOutputMs));
        worker.handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);
    } else {
        for (const QByteArray &blocks : qAsConst(voice))
            QVERIFY(worker.record(blocks, blockGapMs));
    }

    QByteArray recorded;
    Hearing hearing;
    // Until the whole voice is heard or a sample proves it cannot be: the hearing says which.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            recorded += recorder.readAllStandardOutput();
            hearing = hearInRecording(pcmSamples(recorded), expected);
            return hearing.broken || hearing.heard == expected.size();
        },
        30000));
    recorder.terminate();
    recorder.waitForFinished(10000);
    QVERIFY2(!hearing.broken, qPrintable(hearing.why));
    QVERIFY2(
        hearing.heard == expected.size(),
        qPrintable(QString("%1 of %2 samples heard; %3").arg(hearing.heard).arg(expected.size()).arg(hearing.why)));
}

int main(int argc, char **argv)
{
    QTemporaryDir runtimeDirectory(QDir::tempPath() + "/rf4ce-pulse-XXXXXX");
    // The server's watcher removes it once the server has stopped.
    runtimeDirectory.setAutoRemove(false);
    PrivateSoundServer soundServer(runtimeDirectory.path());
    server = &soundServer;
    int result = 0;
    {
        QApplication app(argc, argv);
        TestAudioPlayback test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_audioplayback.moc"
