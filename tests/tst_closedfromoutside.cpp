// The real tool closed from outside, as a desktop does at logout and shutdown and a user with kill: the
// program, connected to the target simulator through the port list, ends on SIGTERM, SIGINT or SIGHUP as
// by its close button. The recording in progress is saved as WAV, no raw file is left, no trace file is
// written, and the exit code is 0.
#include "audio/recordingfiles.h"
#include "protocol/packetrules.h"
#include "support/listedportpty.h"
#include "support/ptyportmount.h"
#include "support/simulatorprocess.h"
#include "support/voicetestdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int WaitMs = 30000;
constexpr int MsBlockSize = 103;
constexpr int VoicePayloadBytes = 32;

QString rawCommand(const QByteArray &packet)
{
    return QStringLiteral("raw ") + QString::fromLatin1(packet.toHex(' '));
}

// What the target sends for a recording that has not ended: the voice start key report, then the voice
// data packets.
QStringList recordingCommands(const QByteArray &blocks)
{
    QStringList commands{rawCommand(QByteArray::fromHex("000a0400002072"))};
    for (int at = 0; at < blocks.size(); at += VoicePayloadBytes) {
        const QByteArray payload = blocks.mid(at, VoicePayloadBytes);
        commands << rawCommand(QByteArray(1, char(ProtocolVersion)) + char(VoiceDataPacket) + char(payload.size()) +
                               payload);
    }
    return commands;
}

// The one raw recording file in the folder, or an empty name.
QString rawFileIn(const QDir &folder)
{
    const QStringList raw = folder.entryList({QStringLiteral("*.dat")}, QDir::Files);
    return raw.size() == 1 ? raw.first() : QString();
}

// The tool as a child process, started in its own working folder, that picks the port through the preloaded
// module and so connects as a user would.
class ToolProgram
{
public:
    ~ToolProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start(const QString &folder, const QString &portName)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(RF4CE_PICK_PORT_MODULE));
        environment.insert(QStringLiteral("RF4CE_PICK_PORT"), portName);
        // A build with the address checker wants its runtime first among the libraries; the module comes
        // first instead, which is harmless here.
        const QString checkerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), checkerOptions +
                                                               QLatin1String(checkerOptions.isEmpty() ? "" : ":") +
                                                               QLatin1String("verify_asan_link_order=0"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(RF4CE_REMOTE_TOOL), QStringList());
        return process.waitForStarted(WaitMs);
    }

    // Waits until the tool has written the line to standard error; false when it ends or time runs out.
    bool waitForLine(const QByteArray &line)
    {
        QElapsedTimer clock;
        clock.start();
        while (process.state() == QProcess::Running && clock.elapsed() < WaitMs) {
            process.waitForReadyRead(100);
            errorOutput += process.readAllStandardError();
            if (errorOutput.contains(line + '\n'))
                return true;
        }
        return false;
    }

    bool startConnected(const QString &folder, const QString &portName)
    {
        return start(folder, portName) && waitForLine("pick-port: connected");
    }

    // Sends the signal and waits for the program to end; its exit code, or -1 when it did not end normally.
    int stop(int signalNumber)
    {
        if (::kill(pid_t(process.processId()), signalNumber) != 0)
            return -1;
        if (!process.waitForFinished(WaitMs))
            return -1;
        errorOutput += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // For a check of the exit code: the code and what the tool wrote to standard error.
    QString endMessage(int exitCode) const
    {
        return QStringLiteral("exit code %1; standard error:\n%2")
            .arg(exitCode)
            .arg(QString::fromLocal8Bit(errorOutput));
    }

    QProcess process;
    QByteArray errorOutput;
};

} // namespace

class TestClosedFromOutside : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsAsItsCloseButtonDoes_data();
    void endsAsItsCloseButtonDoes();
    void endsWhileAMessageBoxWaitsForAnAnswer();
};

void TestClosedFromOutside::initTestCase()
{
    if (!ListedPortPty::get().skipReason.isEmpty())
        QSKIP(qPrintable(ListedPortPty::get().skipReason));
    QVERIFY2(QFileInfo(QStringLiteral(RF4CE_REMOTE_TOOL)).isExecutable(), RF4CE_REMOTE_TOOL);
    QVERIFY2(QFileInfo(SimulatorProcess::builtProgram()).isExecutable(), qPrintable(SimulatorProcess::builtProgram()));
}

void TestClosedFromOutside::endsAsItsCloseButtonDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("blocks"); // voice blocks received before the signal; 0: connected, nothing recorded

    QTest::newRow("SIGTERM during a recording") << int(SIGTERM) << 9;
    QTest::newRow("SIGINT during a recording") << int(SIGINT) << 9;
    QTest::newRow("SIGHUP during a recording") << int(SIGHUP) << 9;
    QTest::newRow("SIGTERM while connected, nothing recorded") << int(SIGTERM) << 0;
}

void TestClosedFromOutside::endsAsItsCloseButtonDoes()
{
    QFETCH(int, signalNumber);
    QFETCH(int, blocks);

    SimulatorProcess simulator;
    QString error;
    QVERIFY2(simulator.start(SimulatorProcess::builtProgram(),
                             {QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                              QStringLiteral("--controller-heartbeat"), QStringLiteral("off")},
                             &error),
             qPrintable(error));
    const QString portName = ListedPortPty::get().portName;
    QVERIFY2(PtyPortMount::coverWithPty(portName, simulator.devicePath(), &error), qPrintable(error));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir workingFolder(folder.path());
    ToolProgram tool;
    QVERIFY2(tool.startConnected(folder.path(), portName), tool.errorOutput.constData());

    // The audio worker waits for a recording with its raw file open, then writes each block to it as it
    // comes: the recording is under way once all of it is on disk.
    const QByteArray voice = randomMsBlocks(blocks, 11);
    const QByteArray saved = savedSamples(voice, MsBlockSize, MSADPCM);
    for (const QString &command : recordingCommands(voice))
        QVERIFY2(simulator.send(command), qPrintable(command));
    QTRY_VERIFY_WITH_TIMEOUT(!rawFileIn(workingFolder).isEmpty(), WaitMs);
    const QString rawName = rawFileIn(workingFolder);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(workingFolder.filePath(rawName)).size(), qint64(saved.size()), WaitMs);

    const int exitCode = tool.stop(signalNumber);

    // Nothing but the recording: no raw file, no trace log.
    const QStringList files = workingFolder.entryList(QDir::Files);
    if (blocks == 0) {
        QCOMPARE(files, QStringList());
    } else {
        const QString waveName = QFileInfo(rawName).completeBaseName() + QStringLiteral(".wav");
        QCOMPARE(files, QStringList{waveName});
        QFile wave(workingFolder.filePath(waveName));
        QVERIFY(wave.open(QIODevice::ReadOnly));
        QCOMPARE(wave.readAll(), waveFileHeader(saved.size(), 1, 16000, 2) + saved);
    }
    QVERIFY2(exitCode == 0, qPrintable(tool.endMessage(exitCode)));
}

// A message box runs an event loop of its own, and the window closed under it is not the last window: the
// box must give way too.
void TestClosedFromOutside::endsWhileAMessageBoxWaitsForAnAnswer()
{
    // A port that opens but is no serial line: the window says it cannot connect, and waits for OK.
    const QString portName = ListedPortPty::get().portName;
    QString error;
    // In place of the simulator's pseudo-terminal, gone with the simulator.
    PtyPortMount::uncover(portName);
    QVERIFY2(PtyPortMount::coverWithFile(portName, &error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ToolProgram tool;
    QVERIFY(tool.start(folder.path(), portName));
    QVERIFY2(tool.waitForLine("pick-port: message box: Error connecting to serial port, please try again"),
             tool.errorOutput.constData());

    const int exitCode = tool.stop(SIGTERM);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
    QVERIFY2(exitCode == 0, qPrintable(tool.endMessage(exitCode)));
    QVERIFY2(PtyPortMount::coverWithPty(portName, ListedPortPty::get().pty->slavePath(), &error), qPrintable(error));
}

RF4CE_TEST_MAIN_ON_LISTED_PORT_PTY(QCoreApplication, TestClosedFromOutside)

#include "tst_closedfromoutside.moc"
