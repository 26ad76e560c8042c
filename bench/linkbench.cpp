// The real serial, protocol and audio workers over a pseudo-terminal, with a stand-in window on the main
// thread that notes when each queued call reaches it. Prints the CPU the process and each of its threads
// use while idle, before connecting and connected; the latency from a key event frame written to the line
// until keyCodePressed runs on the window's thread, for reports one every few milliseconds and for a line
// filled with key reports, and the event loop's round trip under that full line; and the latency from
// the voice-end report until the recording's WAV file is announced through addWaveFile.
#include "fullline.h"
#include "voicesignal.h"

#include "audio/adpcmdecoder.h"
#include "audio/rf4ceaudiohandler.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"
#include "support/ptylink.h"
#include "support/ptypair.h"
#include "targetprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

qint64 nowNs()
{
    return benchNowNs();
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the main thread's event loop for the given time, as the window's thread would sit idle.
void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Stands in for the window: the three slots the workers invoke by name, noting when each call runs.
class BenchWindow : public QObject
{
    Q_OBJECT

public:
    RF4CEAudioHandler *audioHandler = nullptr;
    std::vector<qint64> keyArrivalNs;
    std::vector<int> keyCodes;
    std::atomic<int> keyCount{0};
    std::vector<qint64> waveArrivalNs;
    QStringList waveFiles;
    std::atomic<int> waveCount{0};
    int traceLines = 0;

public slots:
    void postTrace(QString) { ++traceLines; }
    void keyCodePressed(int keyCode, unsigned char)
    {
        keyArrivalNs.push_back(nowNs());
        keyCodes.push_back(keyCode);
        ++keyCount;
        // As the window does: the voice-end report closes the recording.
        if (keyCode == -2 && audioHandler)
            audioHandler->endAudioStream();
    }
    void addWaveFile(QString waveFileName)
    {
        waveArrivalNs.push_back(nowNs());
        waveFiles.append(waveFileName);
        ++waveCount;
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Idle CPU and latencies of the workers over a pseudo-terminal.");
    parser.addHelpOption();
    QCommandLineOption keysOption("keys", "Key reports to time (default 2000).", "count", "2000");
    QCommandLineOption gapOption("gap", "Milliseconds between key reports (default 5).", "ms", "5");
    QCommandLineOption recordingsOption("recordings", "Voice recordings to time (default 20).", "count", "20");
    QCommandLineOption idleOption("idle", "Seconds of each idle CPU measurement (default 10).", "seconds", "10");
    QCommandLineOption fullLineOption("full-line", "Seconds of a line full of key reports (default 5).", "seconds",
                                      "5");
    parser.addOptions({keysOption, gapOption, recordingsOption, idleOption, fullLineOption});
    parser.process(app);
    const int keyReports = qMax(1, parser.value(keysOption).toInt());
    const int gapMs = qMax(0, parser.value(gapOption).toInt());
    const int recordings = qMax(1, parser.value(recordingsOption).toInt());
    const int idleSeconds = qMax(1, parser.value(idleOption).toInt());
    const int fullLineSeconds = qMax(1, parser.value(fullLineOption).toInt());
    QTextStream out(stdout);
    benchNowNs();

    // Recordings land in the working directory.
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path())) {
        out << "cannot enter a temporary working directory\n";
        return 1;
    }
    PtyPair pty;
    if (!pty.isOpen()) {
        out << "cannot open a pseudo-terminal\n";
        return 1;
    }

    // Trace lines and conversion messages also go to the debug output; keep them out of the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });

    BenchWindow window;
    auto *audio = new RF4CEAudioHandler(&window, QStringLiteral("Hardware Codec Settings"));
    auto *protocol = new RF4CEProtocolHandler(&window, audio);
    auto *serial = new SerialHandler(&window, protocol);
    window.audioHandler = audio;

    out << "idle CPU, share of one core over " << idleSeconds << " s:\n";
    double cpuStart = processCpuSeconds();
    const QMap<QString, double> idleThreadsBefore = threadCpuSeconds();
    runEventLoopFor(idleSeconds * 1000);
    out << "  not connected (no worker running): "
        << QString::number(100.0 * (processCpuSeconds() - cpuStart) / idleSeconds, 'f', 2) << " %\n";
    out << "  by thread: " << threadShares(idleThreadsBefore, threadCpuSeconds(), idleSeconds) << "\n";
    out.flush();

    if (!serial->openPort(pty.slavePath())) {
        out << "the serial worker cannot open " << pty.slavePath() << "\n";
        return 1;
    }
    protocol->startWorker();
    audio->startWorker();
    runEventLoopFor(1000);
    cpuStart = processCpuSeconds();
    const QMap<QString, double> threadsBefore = threadCpuSeconds();
    runEventLoopFor(idleSeconds * 1000);
    out << "  connected, no traffic:              "
        << QString::number(100.0 * (processCpuSeconds() - cpuStart) / idleSeconds, 'f', 2) << " %\n";
    out << "  by thread: " << threadShares(threadsBefore, threadCpuSeconds(), idleSeconds) << "\n";
    out.flush();

    // Key reports, one every gapMs, written by a thread of their own while the main thread runs the
    // window's event loop.
    window.keyArrivalNs.reserve(size_t(keyReports));
    std::vector<qint64> keyWrittenNs(static_cast<size_t>(keyReports));
    std::vector<QByteArray> keyFrames;
    for (int i = 0; i < keyReports; ++i)
        keyFrames.push_back(TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(0x30 + i % 64, 1)));
    std::atomic<bool> writeFailed{false};
    std::thread keyWriter([&] {
        for (int i = 0; i < keyReports; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            keyWrittenNs[size_t(i)] = nowNs();
            if (!pty.write(keyFrames[size_t(i)]))
                writeFailed = true;
        }
    });
    const bool allKeys = runEventLoopUntil([&] { return window.keyCount >= keyReports; }, 60000 + keyReports * gapMs);
    keyWriter.join();
    std::vector<double> keyLatencyMs;
    int keyCodeMismatches = 0;
    for (int i = 0; i < int(window.keyArrivalNs.size()) && i < keyReports; ++i) {
        keyLatencyMs.push_back(double(window.keyArrivalNs[size_t(i)] - keyWrittenNs[size_t(i)]) / 1e6);
        keyCodeMismatches += window.keyCodes[size_t(i)] == 0x30 + i % 64 ? 0 : 1;
    }
    out << "key event frame written -> keyCodePressed on the window's thread (" << keyLatencyMs.size() << " of "
        << keyReports << " reports, one every " << gapMs << " ms):\n";
    out << "  " << percentileLine(keyLatencyMs) << "\n";
    if (!allKeys || writeFailed || keyCodeMismatches != 0)
        out << "  WARNING: reports lost or out of order (" << keyCodeMismatches << " mismatched key codes)\n";
    out.flush();

    // The line filled with key reports (1,152 a second), the window's event loop probed meanwhile.
    {
        FrameStream stream;
        std::vector<int> codes;
        for (int i = 0; stream.bytes.size() < fullLineSeconds * LineBytesPerSecond; ++i) {
            codes.push_back(0x30 + i % 64);
            stream.append(TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(0x30 + i % 64, 1)));
        }
        const int frames = stream.frameCount();
        const int keysBefore = window.keyCount;
        const size_t firstArrival = window.keyArrivalNs.size();
        EventLoopProbe probe;
        probe.start();
        LinePacer pacer(pty, stream);
        const bool allArrived = runEventLoopUntil([&] { return window.keyCount >= keysBefore + frames; }, 60000);
        pacer.join();
        probe.stop();
        std::vector<double> fullLineKeyMs;
        int mismatches = 0;
        for (size_t i = 0; i < size_t(frames) && firstArrival + i < window.keyArrivalNs.size(); ++i) {
            fullLineKeyMs.push_back(double(window.keyArrivalNs[firstArrival + i] - pacer.frameWrittenNs()[i]) / 1e6);
            mismatches += window.keyCodes[firstArrival + i] == codes[i] ? 0 : 1;
        }
        out << "a full line of key reports (" << frames << " in " << QString::number(stream.seconds(), 'f', 1)
            << " s):\n";
        out << "  event loop round trip: " << percentileLine(probe.roundTripsMs()) << " ("
            << probe.roundTripsMs().size() << " probes)\n";
        out << "  key event frame written -> keyCodePressed: " << percentileLine(fullLineKeyMs) << "\n";
        if (!allArrived || pacer.failed() || mismatches != 0)
            out << "  WARNING: reports lost or out of order (" << mismatches << " mismatched key codes)\n";
        out.flush();
    }

    // Voice recordings of two seconds each: start report, voice packets, a pause in which the worker
    // catches up, then the end report, timed until the WAV file is announced.
    const int voiceSeconds = 2;
    QByteArray voiceFrames;
    int voiceBlockCount = 0;
    {
        QByteArray voice;
        const QVector<QByteArray> blocks = voiceBlocks(syntheticVoice(voiceSeconds), MSADPCM);
        voiceBlockCount = blocks.size();
        for (const QByteArray &block : blocks)
            voice += block;
        for (int at = 0; at < voice.size(); at += 32)
            voiceFrames += TargetProtocol::buildTargetFrame(TargetProtocol::packet(VoiceDataPacket, voice.mid(at, 32)));
    }
    const qint64 expectedWaveSize = 44 + 2 * qint64(voiceBlockCount) * samplesPerBlock(MSADPCM, 103);
    const QByteArray startFrame = TargetProtocol::buildTargetFrame(TargetProtocol::voiceStartPacket());
    const QByteArray endFrame = TargetProtocol::buildTargetFrame(TargetProtocol::voiceEndPacket());
    std::vector<double> waveLatencyMs;
    int wrongSizes = 0;
    for (int r = 0; r < recordings; ++r) {
        const int wavesBefore = window.waveCount;
        pty.write(startFrame + voiceFrames);
        runEventLoopFor(400);
        const qint64 endWritten = nowNs();
        pty.write(endFrame);
        if (!runEventLoopUntil([&] { return window.waveCount > wavesBefore; }, 10000)) {
            out << "  recording " << r << " was never announced\n";
            continue;
        }
        waveLatencyMs.push_back(double(window.waveArrivalNs.back() - endWritten) / 1e6);
        wrongSizes += QFileInfo(window.waveFiles.last()).size() == expectedWaveSize ? 0 : 1;
        runEventLoopFor(100);
    }
    out << "voice-end frame written -> addWaveFile on the window's thread (" << waveLatencyMs.size() << " of "
        << recordings << " recordings of " << voiceSeconds << " s, Microsoft ADPCM):\n";
    out << "  median " << QString::number(percentile(waveLatencyMs, 0.5), 'f', 3) << " ms, max "
        << QString::number(percentile(waveLatencyMs, 1.0), 'f', 3) << " ms; WAV files of the wrong size: " << wrongSizes
        << "\n";

    audio->stopWorker();
    protocol->stopWorker();
    serial->closePort();
    delete protocol;
    return 0;
}

#include "linkbench.moc"
