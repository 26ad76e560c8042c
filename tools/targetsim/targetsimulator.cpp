#include "targetsimulator.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_MACOS
#include <util.h>
#else
#include <pty.h>
#endif
#endif

namespace {

// Output that nobody reads (the tool not connected) is dropped beyond this, like bytes on an idle line.
const int MaximumPendingOutput = 1 << 20;

// While a replay waits for the tool, the line is looked at this often to see whether the tool opened it.
const int ToolOpenCheckMs = 10;

// Reads the recording of a voice command, so that a missing or unusable file is reported in the order of
// the lines rather than when the command's turn comes.
bool readVoiceSamples(SimCommand &command, QString &error)
{
    QFile file(command.wavFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(command.wavFile, file.errorString());
        return false;
    }
    QString problem;
    if (!readVoiceWav(file.readAll(), command.voiceSamples, problem)) {
        error = QStringLiteral("%1: %2").arg(command.wavFile, problem);
        return false;
    }
    return true;
}

void printEachLine(const std::function<void(const QString &)> &printLine, const QStringList &lines)
{
    for (const QString &line : lines)
        printLine(line);
}

} // namespace

TargetSimulator::TargetSimulator(QObject *parent) : QObject(parent)
{
    targetHeartbeatTimer.setInterval(1000);
    controllerHeartbeatTimer.setInterval(1000);
    connect(&targetHeartbeatTimer, &QTimer::timeout, this, [this] { sendHeartbeat(false); });
    connect(&controllerHeartbeatTimer, &QTimer::timeout, this, [this] { sendHeartbeat(true); });
    voiceTimer.setSingleShot(true);
    connect(&voiceTimer, &QTimer::timeout, this, &TargetSimulator::sendVoicePacketsDue);
    replayTimer.setSingleShot(true);
    connect(&replayTimer, &QTimer::timeout, this, &TargetSimulator::sendReplayChunksDue);
    connect(&toolOpenCheck, &QTimer::timeout, this, &TargetSimulator::checkToolOpenedLine);
}

TargetSimulator::~TargetSimulator()
{
    delete readNotifier;
    delete writeNotifier;
#ifdef Q_OS_UNIX
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
#endif
}

bool TargetSimulator::openPseudoTerminal(QString &devicePath, QString &error)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(devicePath)
    error = QStringLiteral("this system has no pseudo-terminals: give --port with one end of a null-modem pair");
    return false;
#else
    char name[256] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The slave stays open here too, so the line survives the tool closing and reopening it; raw mode
    // keeps the terminal layer from touching the bytes before the tool configures the port itself.
    termios settings;
    if (::tcgetattr(slaveFd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(slaveFd, TCSANOW, &settings);
    }
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read);
    connect(readNotifier, &QSocketNotifier::activated, this, &TargetSimulator::readIncoming);
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &TargetSimulator::writePending);
    devicePath = QString::fromLocal8Bit(name);
    targetHeartbeatTimer.start();
    controllerHeartbeatTimer.start();
    return true;
#endif
}

bool TargetSimulator::openSerialPort(const QString &portName, QString &error)
{
    serialPort = new QSerialPort(portName, this);
    serialPort->setBaudRate(QSerialPort::Baud115200);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (!serialPort->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("cannot open %1: %2").arg(portName, serialPort->errorString());
        return false;
    }
    connect(serialPort, &QSerialPort::readyRead, this, [this] { handleIncomingBytes(serialPort->readAll()); });
    targetHeartbeatTimer.start();
    controllerHeartbeatTimer.start();
    return true;
}

void TargetSimulator::setHeartbeatInterval(bool controller, int milliseconds)
{
    QTimer &timer = controller ? controllerHeartbeatTimer : targetHeartbeatTimer;
    if (milliseconds <= 0) {
        timer.stop();
        return;
    }
    timer.setInterval(milliseconds);
    if (masterFd >= 0 || serialPort)
        timer.start();
}

void TargetSimulator::submitLine(const QString &line)
{
    SimCommand command;
    QString error;
    if (!parseSimCommand(line, command, error, keyMap) ||
        (command.kind == SimCommand::Voice && !readVoiceSamples(command, error))) {
        printLine(QStringLiteral("error: %1").arg(error));
        return;
    }
    switch (command.kind) {
    case SimCommand::Nothing:
        return;
    case SimCommand::Help: {
        QStringList lines = simCommandHelp().split(QLatin1Char('\n'));
        if (lines.last().isEmpty())
            lines.removeLast();
        printEachLine(printLine, lines);
        return;
    }
    case SimCommand::Keys:
        printEachLine(printLine, keyListLines(keyMap));
        return;
    default:
        break;
    }
    commandQueue.append(command);
    if (!commandRunning)
        runNextCommand();
}

void TargetSimulator::finishInput()
{
    inputFinished = true;
    if (!commandRunning)
        runNextCommand();
}

void TargetSimulator::startReplay(const QVector<ReplayChunk> &chunks)
{
    replayChunks = chunks;
    nextReplayChunk = 0;
    // Commands wait behind the replay as behind a voice recording.
    commandRunning = true;
    qint64 bytes = 0;
    for (const ReplayChunk &chunk : chunks)
        bytes += chunk.bytes.size();
    printLine(QStringLiteral("replay: %1 bytes in %2 reads over %3 s")
                  .arg(bytes)
                  .arg(chunks.size())
                  .arg(chunks.isEmpty() ? 0.0 : chunks.last().atMilliseconds / 1000.0, 0, 'f', 3));
    if (masterFd < 0) {
        replayClock.start();
        sendReplayChunksDue();
        return;
    }
#ifdef Q_OS_UNIX
    // Let go of the line, so that it hangs up until the tool opens it.
    if (slaveFd >= 0) {
        ::close(slaveFd);
        slaveFd = -1;
    }
    replayWaitsForTool = true;
    printLine(QStringLiteral("replay: waiting for the tool to open the line"));
    toolClosedLine();
#endif
}

void TargetSimulator::checkToolOpenedLine()
{
#ifdef Q_OS_UNIX
    pollfd line{masterFd, POLLIN, 0};
    if (::poll(&line, 1, 0) < 0 || (line.revents & POLLHUP))
        return;
#endif
    toolOpenCheck.stop();
    toolHasLine = true;
    readNotifier->setEnabled(true);
    writePending();
    if (replayWaitsForTool) {
        replayWaitsForTool = false;
        printLine(QStringLiteral("replay: started"));
        replayClock.start();
        sendReplayChunksDue();
    }
}

void TargetSimulator::toolClosedLine()
{
    toolHasLine = false;
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    toolOpenCheck.start(ToolOpenCheckMs);
}

void TargetSimulator::sendReplayChunksDue()
{
    const qint64 now = replayClock.elapsed();
    while (nextReplayChunk < replayChunks.size() && replayChunks.at(nextReplayChunk).atMilliseconds <= now)
        sendBytes(replayChunks.at(nextReplayChunk++).bytes);
    if (nextReplayChunk >= replayChunks.size()) {
        replayChunks.clear();
        printLine(QStringLiteral("replay: sent"));
        runNextCommand();
        return;
    }
    replayTimer.start(static_cast<int>(qMax<qint64>(0, replayChunks.at(nextReplayChunk).atMilliseconds - now)));
}

void TargetSimulator::runNextCommand()
{
    commandRunning = false;
    while (!commandQueue.isEmpty() && !commandRunning && !quitting)
        runCommand(commandQueue.takeFirst());
    if (!commandRunning && commandQueue.isEmpty() && inputFinished && !quitting) {
        quitting = true;
        quitWhenDrained();
    }
}

void TargetSimulator::runCommand(const SimCommand &command)
{
    switch (command.kind) {
    case SimCommand::Nothing:
    case SimCommand::Help:
    case SimCommand::Keys:
        break;
    case SimCommand::Key:
        sendPacket(TargetProtocol::keyReportPacket(static_cast<unsigned char>(command.keyCode),
                                                   static_cast<unsigned char>(command.keyFlags)));
        printLine(keyReportSentLine(command.keyCode, command.keyFlags, keyMap));
        break;
    case SimCommand::Press: {
        const unsigned char code = static_cast<unsigned char>(command.keyCode);
        sendPacket(TargetProtocol::keyReportPacket(code, HoldKeyFlags));
        printLine(keyReportSentLine(code, HoldKeyFlags, keyMap));
        commandRunning = true;
        QTimer::singleShot(command.milliseconds, this, [this, code] {
            sendPacket(TargetProtocol::keyReportPacket(code, ReleaseKeyFlags));
            printLine(keyReportSentLine(code, ReleaseKeyFlags, keyMap));
            runNextCommand();
        });
        break;
    }
    case SimCommand::Raw:
        sendPacket(command.rawPacket, command.corruptChecksum);
        printLine(QStringLiteral("raw %1 sent%2")
                      .arg(QString::fromLatin1(command.rawPacket.toHex(' ')),
                           command.corruptChecksum ? QStringLiteral(" with a wrong checksum") : QString()));
        break;
    case SimCommand::Pause: {
        commandRunning = true;
        const int milliseconds = command.milliseconds;
        QTimer::singleShot(milliseconds, this, [this, milliseconds] {
            printLine(QStringLiteral("paused %1 ms").arg(milliseconds));
            runNextCommand();
        });
        break;
    }
    case SimCommand::Heartbeat:
        setHeartbeatInterval(command.controllerHeartbeat, command.milliseconds);
        printLine(QStringLiteral("%1 heartbeat %2")
                      .arg(command.controllerHeartbeat ? QStringLiteral("controller") : QStringLiteral("target"),
                           command.milliseconds > 0 ? QStringLiteral("every %1 ms").arg(command.milliseconds)
                                                    : QStringLiteral("off")));
        break;
    case SimCommand::Quit:
        printLine(QStringLiteral("quitting"));
        commandQueue.clear();
        quitting = true;
        quitWhenDrained();
        break;
    case SimCommand::Voice: {
        QString error;
        VoiceOptions options = command.voice;
        options.fast = options.fast || defaultFast;
        if (!planVoiceRecording(command.voiceSamples, options, voicePackets, error)) {
            printLine(QStringLiteral("error: %1: %2").arg(command.wavFile, error));
            break;
        }
        printLine(QStringLiteral("voice: %1 samples in %2 packets")
                      .arg(command.voiceSamples.size())
                      .arg(voicePackets.size() - 2));
        commandRunning = true;
        voiceClock.start();
        sendVoicePacketsDue();
        break;
    }
    }
}

void TargetSimulator::sendVoicePacketsDue()
{
    const qint64 now = voiceClock.elapsed();
    while (!voicePackets.isEmpty() && voicePackets.first().sendAtMs <= now) {
        const TimedPacket next = voicePackets.takeFirst();
        sendPacket(next.packet, next.corruptChecksum);
    }
    if (voicePackets.isEmpty()) {
        printLine(QStringLiteral("voice: sent"));
        runNextCommand();
        return;
    }
    voiceTimer.start(static_cast<int>(qMax<qint64>(0, voicePackets.first().sendAtMs - now)));
}

void TargetSimulator::sendPacket(const QByteArray &packet, bool corruptChecksum)
{
    sendBytes(TargetProtocol::buildTargetFrame(packet, corruptChecksum));
}

void TargetSimulator::sendBytes(const QByteArray &bytes)
{
    if (serialPort) {
        serialPort->write(bytes);
        return;
    }
    if (pendingOutput.size() + bytes.size() > MaximumPendingOutput)
        return;
    pendingOutput.append(bytes);
    writePending();
}

void TargetSimulator::writePending()
{
#ifdef Q_OS_UNIX
    while (toolHasLine && !pendingOutput.isEmpty()) {
        const ssize_t written = ::write(masterFd, pendingOutput.constData(), static_cast<size_t>(pendingOutput.size()));
        if (written > 0) {
            pendingOutput.remove(0, static_cast<int>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EIO && slaveFd < 0)
            toolClosedLine();
        break;
    }
#endif
    if (writeNotifier)
        writeNotifier->setEnabled(toolHasLine && !pendingOutput.isEmpty());
    if (quitting && pendingOutput.isEmpty())
        quitWhenDrained();
}

void TargetSimulator::readIncoming()
{
#ifdef Q_OS_UNIX
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
        if (count > 0) {
            handleIncomingBytes(QByteArray(buffer, static_cast<int>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // Nobody holds the line any more: the tool closed it during a replay.
        if (count < 0 && errno == EIO && slaveFd < 0)
            toolClosedLine();
        break;
    }
#endif
}

void TargetSimulator::handleIncomingBytes(const QByteArray &bytes)
{
    QByteArray frame;
    for (char byte : bytes) {
        if (toolFrames.feed(static_cast<unsigned char>(byte), frame))
            printLine(QStringLiteral("received: %1").arg(TargetProtocol::describeToolFrame(frame)));
    }
}

void TargetSimulator::sendHeartbeat(bool controller)
{
    if (controller)
        sendPacket(TargetProtocol::packet(ControllerHeartbeatPacket,
                                          QByteArray(1, static_cast<char>(controllerHeartbeatCount++))));
    else
        sendPacket(TargetProtocol::packet(TargetHeartbeatPacket, QByteArray()));
}

void TargetSimulator::quitWhenDrained()
{
    if (finishEmitted)
        return;
    targetHeartbeatTimer.stop();
    controllerHeartbeatTimer.stop();
    voiceTimer.stop();
    replayTimer.stop();
    toolOpenCheck.stop();
    if (serialPort)
        serialPort->waitForBytesWritten(2000);
    if (serialPort || pendingOutput.isEmpty()) {
        finishEmitted = true;
        emit finished();
        return;
    }
    // Nobody may be reading the line: give the rest two seconds to leave, then go anyway.
    QTimer::singleShot(2000, this, [this] {
        if (!finishEmitted) {
            finishEmitted = true;
            emit finished();
        }
    });
}
