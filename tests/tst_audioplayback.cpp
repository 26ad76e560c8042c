// Live playback: the block conversion of the playback device, when the audio worker opens and closes the
// audio output (with a stand-in output, so no sound device is needed), and real playback through a sound
// server: the test starts its own PulseAudio server with a null sink, plays decoded voice through the
// audio worker and records the sink's monitor. Where no server can be started, that case is skipped.
#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/rf4ceaudiohandler.h"
#include "audio/upsample.h"
#include "support/audiohandleraccess.h"
#include "support/audiomessagelog.h"
#include "support/audiowindowstub.h"
#include "support/voicetestdata.h"

#include <QAudioDeviceInfo>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const char *const sinkName = "rf4ce_playback_test";
constexpr int ImaBlockSize = 104;
// 48 kHz, 16-bit mono.
constexpr qint64 OutputBytesPerSecond = 96000;
// 10 ms of 48 kHz samples: the stretches of noise looked for in a recording of the speakers.
constexpr int PatternLength = 480;

// The private server of this run; empty when none could be started.
QString serverRuntimeDirectory;
QString serverFailure;

bool runQuietly(const QString &program, const QStringList &arguments, int timeoutMs, QString *errors = nullptr,
                QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill();
    process.waitForFinished(1000);
    if (errors != nullptr)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (output != nullptr)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Started before the application object exists, so the toolkit's audio back end sees this server only.
void startSoundServer(const QString &runtimeDirectory)
{
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
        serverFailure = "pulseaudio or parec is not installed";
        return;
    }
    qputenv("XDG_RUNTIME_DIR", runtimeDirectory.toLocal8Bit());
    qputenv("PULSE_SERVER", ("unix:" + runtimeDirectory + "/pulse/native").toLocal8Bit());
    // A private runtime directory lets the server run for this user (root included) beside any other.
    QString errors;
    const bool started =
        runQuietly("pulseaudio",
                   {"--daemonize=yes", "-n", "--exit-idle-time=-1", "--use-pid-file=yes", "--disable-shm=yes",
                    "--load=module-native-protocol-unix",
                    QString("--load=module-null-sink sink_name=%1 rate=48000 channels=1 format=s16le").arg(sinkName)},
                   15000, &errors);
    if (started && runQuietly("pactl", {"info"}, 5000))
        serverRuntimeDirectory = runtimeDirectory;
    else
        serverFailure = "the sound server did not start: " + errors.trimmed();
}

void stopSoundServer()
{
    if (!serverRuntimeDirectory.isEmpty())
        runQuietly("pulseaudio", {"--kill"}, 10000);
}

// The streams playing on the server, one line each.
QString serverPlaybackStreams()
{
    QString output;
    runQuietly("pactl", {"list", "short", "sink-inputs"}, 5000, nullptr, &output);
    return output.trimmed();
}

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

// Runs the event loop of this thread until everything posted to `receiver` before this call has run.
bool runPostedCalls(QObject *receiver)
{
    bool reached = false;
    QMetaObject::invokeMethod(
        receiver, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 30000);
}

// The audio worker with a stand-in window, recording IMA ADPCM into a folder of its own.
struct PlaybackWorker
{
    PlaybackWorker()
    {
        handler = new RF4CEAudioHandler(&window, QStringLiteral("Software Codec Settings"));
        handler->setRecordingFolder(folder.path());
    }
    ~PlaybackWorker() { handler->stopWorker(); }

    AudioOut48 *device() { return AudioHandlerInspector::audioOut48(*handler); }

    // Queues one recording and waits until it is listed. By then every block has been decoded and handed
    // to playback, and every call the playback device posted to this thread meanwhile has run: the worker
    // posted them before the listing.
    bool record(const QByteArray &blocks)
    {
        const int before = window.waveFiles.size();
        AudioHandlerInspector::append(*handler, blocks);
        handler->endAudioStream();
        return QTest::qWaitFor([&] { return window.waveFiles.size() > before; }, 30000);
    }

    QTemporaryDir folder;
    AudioWindowStub window;
    RF4CEAudioHandler *handler = nullptr;
};

struct Match
{
    double correlation = 0;
    int at = -1;
};

// The stretch of the recording starting at a lag in [from, to) that best matches the pattern, by
// normalised correlation. Stretches of pure silence, most of a recording, are skipped.
Match bestMatch(const QVector<double> &recording, const QVector<double> &pattern, int from = 0,
                int to = std::numeric_limits<int>::max())
{
    double patternEnergy = 0;
    for (double value : pattern)
        patternEnergy += value * value;
    Match best;
    const int end = qMin(to, recording.size() - pattern.size() + 1);
    int sounding = 0; // samples that are not silent in the stretch at `lag`
    for (int i = qMax(0, from); i < qMin(recording.size(), qMax(0, from) + pattern.size()); ++i)
        sounding += recording[i] != 0 ? 1 : 0;
    for (int lag = qMax(0, from); lag < end; ++lag) {
        if (lag > from)
            sounding += (recording[lag + pattern.size() - 1] != 0 ? 1 : 0) - (recording[lag - 1] != 0 ? 1 : 0);
        if (sounding == 0)
            continue;
        double product = 0;
        double energy = 0;
        for (int i = 0; i < pattern.size(); ++i) {
            product += recording[lag + i] * pattern[i];
            energy += recording[lag + i] * recording[lag + i];
        }
        if (energy > 0 && product / std::sqrt(energy * patternEnergy) > best.correlation) {
            best.correlation = product / std::sqrt(energy * patternEnergy);
            best.at = lag;
        }
    }
    return best;
}

QVector<double> pcmSamples(const QByteArray &bytes)
{
    QVector<double> samples(bytes.size() / 2);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

} // namespace

class TestAudioPlayback : public QObject
{
    Q_OBJECT

private slots:
    // First: it checks what the process has loaded so far.
    void playbackOffNeverTouchesAudioDevices();
    void pushedBlocksMatchSampleBySampleConversion_data();
    void pushedBlocksMatchSampleBySampleConversion();
    void outputOpensOnlyForVoiceWithPlaybackOn_data();
    void outputOpensOnlyForVoiceWithPlaybackOn();
    void outputClosesOnceItHasPlayedOut_data();
    void outputClosesOnceItHasPlayedOut();
    void earlierStreamIsNotPlayedAfterOffAndOn();
    void recordsWithoutAnOutputDevice();
    void voiceReachesTheSpeakers();
};

void TestAudioPlayback::playbackOffNeverTouchesAudioDevices()
{
    if (!QFile::exists("/proc/self/maps"))
        QSKIP("no memory map of the process to look at");
    QCOMPARE(loadedAudioBackEnds(), QStringList{});
    AudioMessageLog quiet;
    // The real output, not a stand-in: a program that never plays (the capture program) must not even look
    // for an output device, since the look-up alone connects to the sound server.
    PlaybackWorker worker;
    worker.handler->startWorker();
    QVERIFY(worker.record(imaBlocks(3, 1)));
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr);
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
    QSignalSpy asked(&device, &AudioOut48::outputNeeded);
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
    // The output is asked for once, by the first samples, not once per block.
    QCOMPARE(asked.count(), 1);
}

void TestAudioPlayback::outputOpensOnlyForVoiceWithPlaybackOn_data()
{
    QTest::addColumn<bool>("playing");

    QTest::newRow("playback off") << false;
    QTest::newRow("playback on") << true;
}

void TestAudioPlayback::outputOpensOnlyForVoiceWithPlaybackOn()
{
    QFETCH(bool, playing);
    AudioMessageLog quiet;
    StandInOutputRecord output;
    PlaybackWorker worker;
    AudioHandlerInspector::useStandInOutput(*worker.handler, output);
    worker.handler->setRealtimePlayback(playing);
    worker.handler->startWorker();
    const QByteArray blocks = imaBlocks(4, 10);

    // Waiting for voice, playing or not: no output.
    QVERIFY(runPostedCalls(worker.handler));
    QCOMPARE(output.created, 0);
    // The first block opens it when playing, without waiting for the rest of the recording.
    AudioHandlerInspector::append(*worker.handler, blocks.left(ImaBlockSize));
    if (playing)
        QTRY_COMPARE_WITH_TIMEOUT(output.started, 1, 30000);
    QVERIFY(worker.record(blocks.mid(ImaBlockSize)));

    QCOMPARE(output.created, playing ? 1 : 0);
    QCOMPARE(output.open(), playing);
    if (playing)
        QCOMPARE(output.source, static_cast<QIODevice *>(worker.device()));
    QCOMPARE(takeQueued(worker.device()), playing ? upsampledBytes(decodedSamples(blocks)) : QByteArray());
    // The output is made and started on the thread that owns the worker object, never on the worker's.
    for (QThread *thread : qAsConst(output.threads))
        QCOMPARE(thread, worker.handler->thread());
}

void TestAudioPlayback::outputClosesOnceItHasPlayedOut_data()
{
    QTest::addColumn<bool>("switchedOff");

    QTest::newRow("playback stays on") << false;
    QTest::newRow("playback switched off before the voice is played") << true;
}

void TestAudioPlayback::outputClosesOnceItHasPlayedOut()
{
    QFETCH(bool, switchedOff);
    AudioMessageLog quiet;
    StandInOutputRecord output;
    PlaybackWorker worker;
    output.bufferDuration = 100000;
    AudioHandlerInspector::useStandInOutput(*worker.handler, output);
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    const QByteArray blocks = imaBlocks(5, 20);
    QVERIFY(worker.record(blocks));
    QVERIFY(output.open());
    if (switchedOff)
        worker.handler->setRealtimePlayback(false);

    // What was queued plays out whole, also when playback was switched off meanwhile.
    const QByteArray voice = upsampledBytes(decodedSamples(blocks));
    QCOMPARE(pullFrom(output.source, voice.size()), voice);
    // Then silence: the output stays open until it has pulled as much silence as it and the sound system
    // hold, so the end of the voice reaches the speakers.
    const qint64 playOut = (output.bufferDuration + PlayOutMargin) * OutputBytesPerSecond / 1000000;
    QCOMPARE(pullFrom(output.source, playOut - 1), QByteArray(int(playOut - 1), '\0'));
    QVERIFY(runPostedCalls(worker.handler));
    QVERIFY(output.open());
    QCOMPARE(output.destroyed, 0);
    QCOMPARE(pullFrom(output.source, 1), QByteArray(1, '\0'));
    QTRY_COMPARE_WITH_TIMEOUT(output.destroyed, 1, 30000);
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr);

    // The next voice opens it again.
    if (switchedOff)
        worker.handler->setRealtimePlayback(true);
    QVERIFY(worker.record(imaBlocks(2, 30)));
    QCOMPARE(output.created, 2);
    QVERIFY(output.open());
    for (QThread *thread : qAsConst(output.threads))
        QCOMPARE(thread, worker.handler->thread());
}

void TestAudioPlayback::earlierStreamIsNotPlayedAfterOffAndOn()
{
    AudioMessageLog quiet;
    // An output that has not pulled yet (a slow one): the first recording is still queued when playback is
    // switched off and on again.
    StandInOutputRecord output;
    PlaybackWorker worker;
    AudioHandlerInspector::useStandInOutput(*worker.handler, output);
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    QVERIFY(worker.record(imaBlocks(4, 40)));
    QVERIFY(worker.device()->bytesAvailable() > 0);
    worker.handler->setRealtimePlayback(false);
    worker.handler->setRealtimePlayback(true);

    const QByteArray second = imaBlocks(3, 50);
    QVERIFY(worker.record(second));
    // Only the second recording, from a zero filter history.
    QCOMPARE(takeQueued(worker.device()), upsampledBytes(decodedSamples(second)));
}

void TestAudioPlayback::recordsWithoutAnOutputDevice()
{
    AudioMessageLog quiet;
    StandInOutputRecord output;
    PlaybackWorker worker;
    output.startSucceeds = false;
    AudioHandlerInspector::useStandInOutput(*worker.handler, output);
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();

    // The first block asks for the output, which cannot be opened; the blocks after it neither ask again
    // nor pile up for playback.
    const QByteArray blocks = imaBlocks(4, 60);
    AudioHandlerInspector::append(*worker.handler, blocks.left(ImaBlockSize));
    QTRY_COMPARE_WITH_TIMEOUT(output.created, 1, 30000);
    QVERIFY(worker.record(blocks.mid(ImaBlockSize)));
    QCOMPARE(output.created, 1);
    QCOMPARE(worker.device()->bytesAvailable(), qint64(0));
    // The recording is whole.
    QCOMPARE(readFile(QDir(worker.folder.path()).filePath(worker.window.waveFiles.first())).mid(44),
             savedSamples(blocks, ImaBlockSize, IMADPCM));

    // The next recording tries the output once more.
    QVERIFY(worker.record(imaBlocks(2, 70)));
    QCOMPARE(output.created, 2);
    QCOMPARE(output.started, 0);
    QCOMPARE(worker.device()->bytesAvailable(), qint64(0));
    for (QThread *thread : qAsConst(output.threads))
        QCOMPARE(thread, worker.handler->thread());
}

void TestAudioPlayback::voiceReachesTheSpeakers()
{
    if (serverRuntimeDirectory.isEmpty())
        QSKIP(qPrintable("no sound server for a real playback test: " + serverFailure));
    if (QAudioDeviceInfo::defaultOutputDevice().isNull())
        QSKIP("the sound server offers no output device to the toolkit");
    AudioMessageLog quiet;

    // About one second of noise-like voice, then a quarter of a second of other noise as a marker.
    const QByteArray voiceBlocks = imaBlocks(80, 100);
    const QByteArray markerBlocks = imaBlocks(20, 200);
    const QVector<double> voice = pcmSamples(upsampledBytes(decodedSamples(voiceBlocks)));
    const QVector<double> marker = pcmSamples(upsampledBytes(decodedSamples(markerBlocks)));

    QProcess recorder;
    recorder.start("parec", {"-d", QString("%1.monitor").arg(sinkName), "--format=s16le", "--rate=48000",
                             "--channels=1", "--raw", "--latency-msec=20"});
    QVERIFY(recorder.waitForStarted(10000));

    PlaybackWorker worker;
    worker.handler->setRealtimePlayback(true);
    worker.handler->startWorker();
    // Playback on, but nothing to play: nothing is playing on the server.
    QVERIFY(runPostedCalls(worker.handler));
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr);
    QCOMPARE(serverPlaybackStreams(), QString());

    QVERIFY(worker.record(voiceBlocks));
    QVERIFY(AudioHandlerInspector::playbackOutput(*worker.handler) != nullptr);
    // Once the voice has played out, the output closes and its stream leaves the server.
    QTRY_VERIFY_WITH_TIMEOUT(AudioHandlerInspector::playbackOutput(*worker.handler) == nullptr, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(serverPlaybackStreams(), QString(), 10000);

    // The marker, played after the output closed, is what proves that the recorder has taken in all of the
    // voice before it.
    QVERIFY(worker.record(markerBlocks));
    const QVector<double> markerPattern = marker.mid(marker.size() / 2, PatternLength);
    QByteArray recorded;
    QVector<double> recording;
    Match markerMatch;
    int searchedUpTo = 0;
    const bool markerHeard = QTest::qWaitFor(
        [&] {
            // Whole samples only; an odd byte waits for its other half.
            recorded += recorder.readAllStandardOutput();
            recording += pcmSamples(recorded.left(recorded.size() & ~1));
            recorded = recorded.right(recorded.size() & 1);
            // A little of the search at a time, so that the recorder's output is taken in as it comes.
            const int searchTo = qMin(searchedUpTo + 4800, recording.size() - markerPattern.size() + 1);
            if (searchTo > searchedUpTo) {
                const Match found = bestMatch(recording, markerPattern, searchedUpTo, searchTo);
                if (found.correlation > markerMatch.correlation)
                    markerMatch = found;
                searchedUpTo = searchTo;
            }
            return markerMatch.correlation > 0.9;
        },
        60000);
    recorder.terminate();
    QVERIFY(recorder.waitForFinished(10000));
    QVERIFY2(markerHeard, qPrintable(QString::number(markerMatch.correlation)));

    // The last 10 ms of the voice reached the speakers before the marker: its end was not cut off.
    const QVector<double> voiceEnd = voice.mid(voice.size() - PatternLength);
    const Match endMatch = bestMatch(recording.mid(0, markerMatch.at), voiceEnd);
    QVERIFY2(endMatch.correlation > 0.9, qPrintable(QString::number(endMatch.correlation)));
    const Match middleMatch = bestMatch(recording.mid(0, markerMatch.at), voice.mid(voice.size() / 2, PatternLength));
    QVERIFY2(middleMatch.correlation > 0.9 && middleMatch.at < endMatch.at,
             qPrintable(QString("%1 at %2").arg(middleMatch.correlation).arg(middleMatch.at)));
}

int main(int argc, char **argv)
{
    QTemporaryDir runtimeDirectory(QDir::tempPath() + "/rf4ce-pulse-XXXXXX");
    startSoundServer(runtimeDirectory.path());
    int result = 0;
    {
        QApplication app(argc, argv);
        TestAudioPlayback test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopSoundServer();
    return result;
}

#include "tst_audioplayback.moc"
