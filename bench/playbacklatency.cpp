// Live playback through a real sound server: how long a voice block waits between its arrival at the
// audio worker and its sound, and what the always-playing output costs while idle. Starts a private
// PulseAudio server with a null sink (as the playback test does), plays through the toolkit's default output
// as the window does, and listens to the sink's monitor in the same process. See bench/README.md.
//
// Usage: rf4ce-playback-latency [--blocks N] [--idle S]
#include "audio/rf4ceaudiohandler.h"
#include "support/audiohandleraccess.h"
#include "support/audiowindowstub.h"
#include "support/soundserver.h"
#include "support/voicetestdata.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int ImaBlockSize = 104;

// CPU time of a process so far ("self" for this one), in nanoseconds, from every thread's scheduler
// statistics.
qint64 processCpuNs(const QString &pid)
{
    qint64 total = 0;
    const QString tasks = "/proc/" + pid + "/task";
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + task + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

qint64 serverCpuNs(const QString &runtimeDirectory)
{
    QFile pidFile(runtimeDirectory + "/pulse/pid");
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    return processCpuNs(QString::fromLatin1(pidFile.readAll()).trimmed());
}

QAudioDeviceInfo monitorDevice()
{
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device.deviceName().contains(PrivateSoundServer::SinkName) && device.deviceName().contains("monitor"))
            return device;
    }
    return QAudioDeviceInfo();
}

} // namespace

// The worker's debug lines about each recording would bury the figures.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char **argv)
{
    QTemporaryDir runtimeDirectory(QDir::tempPath() + "/rf4ce-pulse-XXXXXX");
    // The server's watcher removes it once the server has stopped.
    runtimeDirectory.setAutoRemove(false);
    PrivateSoundServer server(runtimeDirectory.path());
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"blocks", "voice blocks to time", "N", "20"});
    parser.addOption({"idle", "seconds of idle playback to measure", "S", "20"});
    parser.process(app);
    if (!server.running()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.failure()));
        return 1;
    }
    const int blocks = parser.value("blocks").toInt();
    const int idleSeconds = parser.value("idle").toInt();

    QAudioFormat format;
    format.setChannelCount(1);
    format.setSampleRate(48000);
    format.setSampleSize(16);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    const QAudioDeviceInfo monitor = monitorDevice();
    if (monitor.isNull()) {
        std::fprintf(stderr, "no monitor of the null sink among the input devices\n");
        return 1;
    }
    QTemporaryDir folder;
    AudioWindowStub window;
    qInstallMessageHandler(dropMessage);
    auto *handler = new RF4CEAudioHandler(&window, "Software Codec Settings", defaultPlaybackOutput());
    handler->setRecordingFolder(folder.path());
    handler->setRealtimePlayback(true);

    // Idle: the output plays silence; the server mixes it.
    QTest::qWait(2000);
    const qint64 toolIdle0 = processCpuNs("self");
    const qint64 serverIdle0 = serverCpuNs(runtimeDirectory.path());
    QTest::qWait(idleSeconds * 1000);
    const double toolIdle = double(processCpuNs("self") - toolIdle0) / 1e9 / idleSeconds * 100;
    const double serverIdle = double(serverCpuNs(runtimeDirectory.path()) - serverIdle0) / 1e9 / idleSeconds * 100;

    QAudioInput listener(monitor, format);
    listener.setBufferSize(format.bytesForDuration(10000));
    QIODevice *heard = listener.start();
    QElapsedTimer clock;
    clock.start();
    qint64 pushedAt = -1;
    QVector<double> latencies;
    QObject::connect(heard, &QIODevice::readyRead, [&] {
        const QByteArray bytes = heard->readAll();
        if (pushedAt < 0)
            return;
        const qint64 now = clock.nsecsElapsed();
        for (int i = 0; i + 1 < bytes.size(); i += 2) {
            if (qFromLittleEndian<qint16>(bytes.constData() + i) != 0) {
                // The sample's own moment: the chunk arrived now, holding this many samples after it.
                const qint64 after = (bytes.size() - i) / 2;
                latencies << double(now - after * 1000000000LL / 48000 - pushedAt) / 1e6;
                pushedAt = -1;
                break;
            }
        }
    });
    handler->startWorker();
    QTest::qWait(500);
    for (int b = 0; b < blocks; ++b) {
        const int before = latencies.size();
        pushedAt = clock.nsecsElapsed();
        appendBytes(*handler, randomVoiceBlock(0, ImaBlockSize, quint32(b + 1)));
        if (!QTest::qWaitFor([&] { return latencies.size() > before; }, 5000))
            std::fprintf(stderr, "block %d was not heard within 5 s\n", b + 1);
        pushedAt = -1;
        handler->endAudioStream();
        // Played out and quiet again before the next one.
        QTest::qWait(400);
    }
    handler->stopWorker();
    listener.stop();
    delete handler;

    std::sort(latencies.begin(), latencies.end());
    std::printf("output buffer: %d ms\n", PlaybackBufferMs);
    std::printf("idle over %d s: tool %.3f %% of a core, server %.3f %%\n", idleSeconds, toolIdle, serverIdle);
    if (latencies.isEmpty()) {
        std::printf("start latency: no block was heard\n");
        return 1;
    }
    std::printf("start latency, block arrival to its first sound (%d blocks): min %.1f ms, median %.1f ms, "
                "max %.1f ms\n",
                int(latencies.size()), latencies.first(), latencies[latencies.size() / 2], latencies.last());
    return 0;
}
