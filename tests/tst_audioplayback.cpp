// Real-time playback through a real sound server: the test starts its own PulseAudio server with a null
// sink, plays decoded voice through the audio worker and records the sink's monitor. Where no server can be
// started, the test is skipped.
#include "audio/adpcmdecoder.h"
#include "audio/rf4ceaudiohandler.h"
#include "audio/upsample.h"
#include "support/audiohandleraccess.h"
#include "support/audiomessagelog.h"
#include "support/audiowindowstub.h"

#include <QAudioDeviceInfo>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstdlib>

namespace {

const char *const sinkName = "rf4ce_playback_test";

// The private server of this run; empty when none could be started.
QString serverRuntimeDirectory;
QString serverFailure;

bool runQuietly(const QString &program, const QStringList &arguments, int timeoutMs, QString *errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill();
    process.waitForFinished(1000);
    if (errors != nullptr)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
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

QVector<double> pcmSamples(const QByteArray &bytes)
{
    QVector<double> samples(bytes.size() / 2);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

// Largest normalised correlation of the pattern with any stretch of the recording.
double bestCorrelation(const QVector<double> &recording, const QVector<double> &pattern)
{
    double patternEnergy = 0;
    for (double value : pattern)
        patternEnergy += value * value;
    double best = 0;
    for (int lag = 0; lag + pattern.size() <= recording.size(); ++lag) {
        double product = 0;
        double energy = 0;
        for (int i = 0; i < pattern.size(); ++i) {
            product += recording[lag + i] * pattern[i];
            energy += recording[lag + i] * recording[lag + i];
        }
        if (energy > 0)
            best = qMax(best, product / std::sqrt(energy * patternEnergy));
    }
    return best;
}

} // namespace

class TestAudioPlayback : public QObject
{
    Q_OBJECT

private slots:
    void voiceReachesTheSpeakers();
};

void TestAudioPlayback::voiceReachesTheSpeakers()
{
    if (serverRuntimeDirectory.isEmpty())
        QSKIP(qPrintable("no sound server for a real playback test: " + serverFailure));
    if (QAudioDeviceInfo::defaultOutputDevice().isNull())
        QSKIP("the sound server offers no output device to the toolkit");

    QTemporaryDir workDirectory;
    const QString previousDirectory = QDir::currentPath();
    QDir::setCurrent(workDirectory.path());
    AudioMessageLog quiet;

    // About one second of noise-like voice: IMA blocks with random codes.
    QRandomGenerator random(5);
    QByteArray blocks;
    for (int i = 0; i < 80; ++i) {
        QByteArray block(104, '\0');
        for (char &byte : block)
            byte = char(random.bounded(256));
        block[0] = char(i & 0x7f);
        block[1] = char(30 + random.bounded(20));
        blocks += block;
    }
    // What the speakers should receive: the unscaled samples through the filter from a zero history.
    QVector<double> expected;
    UpsampleFilterState state;
    for (int at = 0; at < blocks.size(); at += 104) {
        decodeBlock(reinterpret_cast<const unsigned char *>(blocks.constData() + at), 104, IMADPCM,
                    [&](int16_t sample) {
                        short out[3];
                        upsample16kTo48k(state, sample, out);
                        for (short value : out)
                            expected << value;
                    });
    }

    QProcess recorder;
    recorder.start("parec", {"-d", QString("%1.monitor").arg(sinkName), "--format=s16le", "--rate=48000",
                             "--channels=1", "--raw", "--latency-msec=20"});
    QVERIFY(recorder.waitForStarted(10000));
    QTest::qWait(300);

    {
        AudioWindowStub window;
        auto *handler = new RF4CEAudioHandler(&window, "Software Codec Settings");
        QVERIFY(AudioHandlerInspector::audioOutput(*handler) != nullptr);
        handler->setRealtimePlayback(true);
        handler->startWorker();
        QTRY_VERIFY_WITH_TIMEOUT(!QDir().entryList({"*.dat"}, QDir::Files).isEmpty(), 10000);
        AudioHandlerInspector::append(*handler, blocks);
        // Once the recording is listed, every block has been decoded and handed to playback.
        handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(window.waveFiles.size(), 1, 10000);
        // Wait until the output has pulled everything, then a little longer for the server's buffers.
        QTRY_COMPARE_WITH_TIMEOUT(AudioHandlerInspector::audioOut48(*handler)->bytesAvailable(), qint64(0), 20000);
        QTest::qWait(500);
        handler->stopWorker();
    }

    recorder.terminate();
    QVERIFY(recorder.waitForFinished(10000));
    const QVector<double> recording = pcmSamples(recorder.readAllStandardOutput());
    QDir::setCurrent(previousDirectory);
    QVERIFY2(recording.size() > expected.size(), qPrintable(QString::number(recording.size())));

    // A stretch from the middle of the signal must appear in the recording, whatever the delay.
    const QVector<double> pattern = expected.mid(expected.size() / 2, 2400);
    const double correlation = bestCorrelation(recording, pattern);
    QVERIFY2(correlation > 0.9, qPrintable(QString::number(correlation)));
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
