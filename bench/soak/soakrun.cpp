// A long run of the tool's window against the target simulator, run by hand (see bench/README.md):
// heartbeats at 10 Hz, a key report every 100 ms, a voice recording every 20 s in alternating codecs and
// a disconnect and reconnect every 5 minutes. Afterwards it checks that every recording exists as a WAV
// file of the right length and that no key report or heartbeat was lost, and prints the memory taken
// over time beside the size of the trace, and the CPU the window's thread used in each minute.
#include "voicesignal.h"

#include "app/dialog.h"
#include "protocol/targetlink.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/ptyportmount.h"
#include "voiceplan.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtEndian>

#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct SoakPlan
{
    int minutes = 30;
    int reconnectSeconds = 300;
    int voiceSeconds = 20;
    int recordingSeconds = 3;
};

struct Simulator
{
    pid_t pid = -1;
    int input = -1;  // its standard input
    int output = -1; // its standard output
};

// Starts the simulator with both heartbeats at 10 Hz and returns its pseudo-terminal's path, the first
// line it prints. Runs before the application starts any thread.
bool startSimulator(const QString &program, Simulator &sim, QString &devicePath)
{
    int toSim[2];
    int fromSim[2];
    if (pipe(toSim) != 0 || pipe(fromSim) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toSim[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromSim[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toSim[1]);
    posix_spawn_file_actions_addclose(&actions, fromSim[0]);
    const QByteArray path = QFile::encodeName(program);
    const char *argv[] = {path.constData(), "--target-heartbeat", "100", "--controller-heartbeat", "100", nullptr};
    const int spawned = posix_spawn(&sim.pid, path.constData(), &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toSim[0]);
    close(fromSim[1]);
    if (spawned != 0)
        return false;
    sim.input = toSim[1];
    sim.output = fromSim[0];
    QByteArray line;
    char byte = 0;
    while (read(sim.output, &byte, 1) == 1 && byte != '\n')
        line.append(byte);
    devicePath = QString::fromLocal8Bit(line.trimmed());
    return devicePath.startsWith(QLatin1Char('/'));
}

void tellSimulator(const Simulator &sim, const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    if (write(sim.input, bytes.constData(), size_t(bytes.size())) != bytes.size())
        fprintf(stderr, "cannot write to the simulator\n");
}

QByteArray pcmWave(const QVector<int16_t> &samples)
{
    unsigned char header[44] = {};
    const quint32 dataSize = quint32(samples.size()) * 2;
    memcpy(header, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataSize, header + 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, header + 16);
    qToLittleEndian<quint16>(1, header + 20);
    qToLittleEndian<quint16>(1, header + 22);
    qToLittleEndian<quint32>(VoiceSampleRateHz, header + 24);
    qToLittleEndian<quint32>(VoiceSampleRateHz * 2, header + 28);
    qToLittleEndian<quint16>(2, header + 32);
    qToLittleEndian<quint16>(16, header + 34);
    memcpy(header + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, header + 40);
    QByteArray wave(reinterpret_cast<const char *>(header), sizeof header);
    for (int16_t sample : samples) {
        unsigned char bytes[2];
        qToLittleEndian<qint16>(sample, bytes);
        wave.append(reinterpret_cast<const char *>(bytes), 2);
    }
    return wave;
}

// CPU seconds the calling thread has used so far.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    SoakPlan plan;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        const int value = QByteArray(argv[i + 1]).toInt();
        if (option == "--minutes")
            plan.minutes = qMax(1, value);
        else if (option == "--reconnect-seconds")
            plan.reconnectSeconds = qMax(plan.voiceSeconds, value);
    }
    const QString here = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();

    // The pseudo-terminal must be mounted over a listed port before the application starts any thread.
    Simulator sim;
    QString devicePath;
    QString portName;
    QString reason;
    if (!startSimulator(here + QStringLiteral("/rf4ce-target-sim"), sim, devicePath)) {
        fprintf(stderr, "cannot start %s/rf4ce-target-sim\n", qPrintable(here));
        return 1;
    }
    if (!PtyPortMount::coverSerialPorts(devicePath, &portName, &reason)) {
        fprintf(stderr, "cannot reach the simulator through a serial port: %s\n", qPrintable(reason));
        kill(sim.pid, SIGTERM);
        return 1;
    }
    // The port's lock file would otherwise be shared with anything else on the machine that opens the
    // same port name (a connection test running meanwhile): a private lock folder inside our namespace.
    if (mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
        fprintf(stderr, "no private /run/lock (%s): a concurrent user of %s may block the connection\n",
                strerror(errno), qPrintable(portName));

    QApplication app(argc, argv);
    QTextStream out(stdout);
    // The debug output gets every trace line; keep only what is not routine.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg || message.startsWith(QLatin1String("Sequence")) ||
            message.startsWith(QLatin1String("Error")))
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    MessageBoxAnswerer answerer;

    QTemporaryDir workDir;
    workDir.setAutoRemove(false);
    QDir::setCurrent(workDir.path());
    const QVector<int16_t> voice = syntheticVoice(plan.recordingSeconds);
    QFile voiceFile(workDir.filePath(QStringLiteral("voice.wav")));
    if (!voiceFile.open(QIODevice::WriteOnly) || voiceFile.write(pcmWave(voice)) < 0)
        return 1;
    voiceFile.close();
    // The simulator pads the last block with silence.
    const qint64 msWaveSize = 44 + 2 * qint64(encodeVoiceBlocks(voice, MSADPCM, 103).size()) * 192;
    const qint64 imaWaveSize = 44 + 2 * qint64(encodeVoiceBlocks(voice, IMADPCM, 104).size()) * 200;

    auto *socketOutput = new QSocketNotifier(sim.output, QSocketNotifier::Read, &app);
    QByteArray simOutput;
    QObject::connect(socketOutput, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = read(sim.output, buffer, sizeof buffer);
        if (got > 0)
            simOutput.append(buffer, int(got));
        else
            socketOutput->setEnabled(false);
    });

    Dialog dialog;
    dialog.show();
    const DialogWidgets ui(dialog);
    ui.profileComboBox->setCurrentIndex(ui.profileComboBox->findText(QStringLiteral("Korvath")));
    ui.showHeartbeatCheckBox->setChecked(true);
    const int portIndex = ui.comPortComboBox->findText(portName);
    ui.comPortComboBox->setCurrentIndex(portIndex);
    if (!windowLink(dialog)->isOpen()) {
        out << "the window did not connect to " << portName << " (the simulator's " << devicePath << ")";
        for (const SeenMessageBox &box : answerer.seen())
            out << ": " << box.text;
        out << "\n";
        kill(sim.pid, SIGTERM);
        return 1;
    }
    out << "soak: " << plan.minutes << " min, reconnect every " << plan.reconnectSeconds << " s, recordings in "
        << workDir.path() << "\n";
    out << "minute | resident MB | trace lines | trace MB of text | window thread CPU\n";
    out.flush();

    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = qint64(plan.minutes) * 60000;
    int keysSent = 0;
    int reconnects = 0;
    QList<qint64> expectedWaveSizes;
    qint64 keysPausedUntil = 0;

    // Every 100 ms a key report, except around recordings and reconnects.
    QTimer keyTimer;
    QObject::connect(&keyTimer, &QTimer::timeout, [&] {
        if (clock.elapsed() < keysPausedUntil || clock.elapsed() >= endMs)
            return;
        tellSimulator(sim, QStringLiteral("key %1 3").arg(1 + keysSent % 60));
        ++keysSent;
    });
    keyTimer.start(100);

    // Every voiceSeconds: the matching codec preset, then a recording; every reconnectSeconds, halfway
    // between two recordings, a disconnect and a reconnect.
    int cycle = 0;
    QTimer cycleTimer;
    auto runCycle = [&] {
        if (clock.elapsed() + plan.voiceSeconds * 1000 > endMs) {
            cycleTimer.stop();
            return;
        }
        const bool ima = cycle % 2 == 1;
        keysPausedUntil = clock.elapsed() + (plan.recordingSeconds + 2) * 1000;
        ui.codecTypeComboBox->setCurrentIndex(ui.codecTypeComboBox->findText(
            ima ? QStringLiteral("Software Codec Settings") : QStringLiteral("Hardware Codec Settings")));
        QTimer::singleShot(500, [&, ima] {
            tellSimulator(sim, QStringLiteral("voice %1 codec=%2").arg(voiceFile.fileName(), ima ? "ima" : "ms"));
            expectedWaveSizes.append(ima ? imaWaveSize : msWaveSize);
        });
        const int cyclesPerReconnect = plan.reconnectSeconds / plan.voiceSeconds;
        if (cycle > 0 && cycle % cyclesPerReconnect == 0) {
            QTimer::singleShot(plan.voiceSeconds * 500, [&] {
                keysPausedUntil = clock.elapsed() + 2000;
                QTimer::singleShot(500, [&] {
                    ui.comPortComboBox->setCurrentIndex(0);
                    QTimer::singleShot(500, [&] {
                        ui.comPortComboBox->setCurrentIndex(portIndex);
                        ++reconnects;
                    });
                });
            });
        }
        ++cycle;
    };
    QObject::connect(&cycleTimer, &QTimer::timeout, runCycle);
    runCycle();
    cycleTimer.start(plan.voiceSeconds * 1000);

    long firstKb = residentKb();
    QTimer memoryTimer;
    // Runs on the window's thread: its CPU clock is the window thread's.
    double lastWindowCpu = threadCpuSeconds();
    qint64 lastSampleMs = clock.elapsed();
    auto sampleMemory = [&] {
        const QTextDocument *trace = ui.traceDataTextEdit->document();
        const double windowCpu = threadCpuSeconds();
        const qint64 sampleMs = clock.elapsed();
        const double windowShare =
            100.0 * (windowCpu - lastWindowCpu) * 1000.0 / double(qMax<qint64>(1, sampleMs - lastSampleMs));
        lastWindowCpu = windowCpu;
        lastSampleMs = sampleMs;
        out << qSetFieldWidth(6) << sampleMs / 60000 << qSetFieldWidth(0) << " | " << qSetFieldWidth(11)
            << QString::number(residentKb() / 1024.0, 'f', 1) << qSetFieldWidth(0) << " | " << qSetFieldWidth(11)
            << trace->blockCount() << qSetFieldWidth(0) << " | " << qSetFieldWidth(16)
            << QString::number(trace->characterCount() * 2 / 1048576.0, 'f', 1) << qSetFieldWidth(0) << " | "
            << QString::number(windowShare, 'f', 2) << " % of a core\n";
        out.flush();
    };
    QObject::connect(&memoryTimer, &QTimer::timeout, sampleMemory);
    memoryTimer.start(60000);

    QTimer::singleShot(int(endMs + 8000), &app, &QCoreApplication::quit);
    app.exec();
    sampleMemory();

    // Hand the simulator its quit and let the last frames arrive before disconnecting.
    tellSimulator(sim, QStringLiteral("quit"));
    int status = 0;
    waitpid(sim.pid, &status, 0);
    ui.comPortComboBox->setCurrentIndex(0);
    // The stop closes the open stream; let its queued trace line and list entry arrive.
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    app.exec();

    // What arrived, from the trace text as the user would save it.
    const QStringList lines = ui.traceDataTextEdit->toPlainText().split(QLatin1Char('\n'));
    int keyLines = 0;
    int audioLines = 0;
    int targetHeartbeats = 0;
    int controllerHeartbeats = 0;
    int controllerGaps = 0;
    int lastCounter = -1;
    const QRegularExpression controllerLine(QStringLiteral("Type: 0x1e, Len: 1: 0x([0-9a-f]+), END"));
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Type: 0xa, Len: 4: 0x3, 0x0, 0x0, ")))
            ++keyLines;
        else if (line.contains(QLatin1String("AUDIO -- ")))
            ++audioLines;
        else if (line.contains(QLatin1String("Type: 0x0, ")))
            ++targetHeartbeats;
        const QRegularExpressionMatch match = controllerLine.match(line);
        if (match.hasMatch()) {
            ++controllerHeartbeats;
            const int counter = match.captured(1).toInt(nullptr, 16);
            if (lastCounter >= 0 && counter != (lastCounter + 1) % 256)
                ++controllerGaps;
            lastCounter = counter;
        }
    }
    int wrongWaves = 0;
    for (int i = 0; i < ui.waveFileListWidget->count(); ++i) {
        const qint64 size = QFileInfo(ui.waveFileListWidget->item(i)->text()).size();
        if (i >= expectedWaveSizes.size() || size != expectedWaveSizes.at(i)) {
            out << "  " << ui.waveFileListWidget->item(i)->text() << ": " << size << " bytes\n";
            ++wrongWaves;
        }
    }
    const double runSeconds = double(clock.elapsed()) / 1000.0;
    out << "ran " << QString::number(runSeconds / 60.0, 'f', 1) << " min, " << reconnects << " reconnects\n";
    out << "key reports: sent " << keysSent << ", traced " << keyLines << "\n";
    out << "recordings: sent " << expectedWaveSizes.size() << ", WAV files listed " << ui.waveFileListWidget->count()
        << ", AUDIO lines " << audioLines << ", of the wrong size " << wrongWaves << "\n";
    out << "heartbeats traced: target " << targetHeartbeats << ", controller " << controllerHeartbeats
        << " (counter gaps " << controllerGaps << "); about " << int(runSeconds * 10) << " each at 10 Hz\n";
    out << "resident memory: " << QString::number(firstKb / 1024.0, 'f', 1) << " MB at the start, "
        << QString::number(residentKb() / 1024.0, 'f', 1) << " MB at the end\n";
    // The simulator reports every command it carried out; only what is anything else is worth a look.
    QStringList otherOutput;
    for (const QString &line : QString::fromLocal8Bit(simOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.endsWith(QLatin1String(" sent")) && !line.startsWith(QLatin1String("voice: ")))
            otherOutput << line.trimmed();
    }
    out << "other simulator output: " << (otherOutput.isEmpty() ? QStringLiteral("none") : otherOutput.join("; "))
        << "\n";
    const bool passed = keysSent == keyLines && wrongWaves == 0 &&
                        ui.waveFileListWidget->count() == expectedWaveSizes.size() && controllerGaps == 0;
    out << (passed ? "PASS" : "FAIL") << "\n";
    return passed ? 0 : 2;
}
