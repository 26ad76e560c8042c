#include "targetsimulator.h"

#include "common/threadhandoff.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

const QLatin1String noToolReason("no tool has the line");

void printEachLine(const std::function<void(const QString &)> &printLine, const QStringList &lines)
{
    for (const QString &line : lines)
        printLine(line);
}

// "key 12 (ok) flags 3 sent" as "key 12 (ok) flags 3 not sent: no tool has the line".
QString notSentLine(const QString &sentLine, const QString &reason = noToolReason)
{
    return sentLine.left(sentLine.size() - int(qstrlen("sent"))) + QStringLiteral("not sent: ") + reason;
}

QString rawPacketLine(const QByteArray &packet, bool corruptChecksum, bool sent)
{
    const QString hex = QString::fromLatin1(packet.toHex(' '));
    const QString checksum = corruptChecksum ? QStringLiteral(" with a wrong checksum") : QString();
    if (sent)
        return QStringLiteral("raw %1 sent%2").arg(hex, checksum);
    return QStringLiteral("raw %1%2 not sent: %3").arg(hex, checksum, noToolReason);
}

// The word of "wait WORD" for what a wait waits for.
QLatin1String awaitedWord(SimCommand::Awaited what)
{
    switch (what) {
    case SimCommand::PairRequest:
        return QLatin1String("pair");
    case SimCommand::IdentifyRequest:
        return QLatin1String("identify");
    case SimCommand::ToolOnLine:
        break;
    }
    return QLatin1String("tool");
}

} // namespace

bool prepareSimCommand(const QString &line, const SimKeyMap &keys, SimCommand &command, QString &error)
{
    if (!parseSimCommand(line, command, error, keys))
        return false;
    if (command.kind != SimCommand::Voice)
        return true;
    QString problem;
    if (!readInputFile(command.wavFile, MaximumVoiceWavBytes, command.wavBytes, problem)) {
        error = QStringLiteral("cannot read %1: %2").arg(command.wavFile, problem);
        return false;
    }
    int firstByte = 0;
    if (!findVoiceWavSamples(command.wavBytes, firstByte, command.wavSampleCount, problem)) {
        error = QStringLiteral("%1: %2").arg(command.wavFile, problem);
        return false;
    }
    return true;
}

// A recording being encoded on a thread of its own, so that a long one does not hold up the heartbeats or
// the commands. The thread writes `frames`, `error` and `planned`; the simulator reads them once the
// thread has ended. `cancelled` stops it early.
struct TargetSimulator::VoiceEncoding
{
    QByteArray wavBytes;
    VoiceOptions options;
    QString wavFile;
    std::atomic<bool> cancelled{false};
    QVector<PacedItem> frames;
    QString error;
    bool planned = false;
};

TargetSimulator::TargetSimulator(QObject *parent) : QObject(parent)
{
    targetHeartbeatTimer.setInterval(1000);
    controllerHeartbeatTimer.setInterval(1000);
    connect(&targetHeartbeatTimer, &QTimer::timeout, this, [this] { sendHeartbeat(false); });
    connect(&controllerHeartbeatTimer, &QTimer::timeout, this, [this] { sendHeartbeat(true); });
    connect(&output, &OutgoingLine::lineTookBytes, this, [this] {
        if (quitting)
            quitWhenDrained();
    });
    connect(&output, &OutgoingLine::toolClosed, this, [this] {
        if (quitting)
            quitWhenDrained();
    });
    connect(&voiceSender, &PacedSender::allQueued, this, &TargetSimulator::voiceQueued);
    connect(&replaySender, &PacedSender::allQueued, this, &TargetSimulator::replayQueued);
    pressTimer.setSingleShot(true);
    connect(&pressTimer, &QTimer::timeout, this, [this] {
        const int code = pressedKey;
        pressedKey = -1;
        sendKeyReport(code, ReleaseKeyFlags, [this] { commandFinished(); });
    });
    drainCheck.setInterval(10);
    connect(&drainCheck, &QTimer::timeout, this, &TargetSimulator::quitWhenDrained);
    pauseTimer.setSingleShot(true);
    connect(&pauseTimer, &QTimer::timeout, this, [this] {
        printLine(QStringLiteral("paused %1 ms").arg(pauseTimer.interval()));
        commandFinished();
    });
}

TargetSimulator::~TargetSimulator()
{
    if (encoding)
        encoding->cancelled = true;
    if (encoder) {
        encoder->wait();
        markThreadJoined(encoding.get());
        delete encoder;
    }
}

bool TargetSimulator::openPseudoTerminal(QString &devicePath, QString &error)
{
    if (!serveLine(openPseudoTerminalLine(error)))
        return false;
    devicePath = output.line()->name();
    return true;
}

bool TargetSimulator::openSerialPort(const QString &portName, QString &error)
{
    return serveLine(openSerialPortLine(portName, error));
}

bool TargetSimulator::serveLine(std::unique_ptr<SimulatorLine> opened)
{
    if (!opened)
        return false;
    output.setLine(std::move(opened));
    connect(output.line(), &SimulatorLine::bytesRead, this, &TargetSimulator::handleIncomingBytes);
    connect(output.line(), &SimulatorLine::toolOpened, this, &TargetSimulator::toolOpenedLine);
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
    if (output.line())
        timer.start();
}

void TargetSimulator::submitLine(const QString &line)
{
    SimCommand command;
    QString error;
    if (!prepareSimCommand(line, keyMap, command, error)) {
        printLine(QStringLiteral("error: %1").arg(error));
        return;
    }
    if (command.kind == SimCommand::Quit) {
        quitNow();
        return;
    }
    submitCommand(command);
}

void TargetSimulator::submitCommand(const SimCommand &command)
{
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
    if (quitting)
        return;
    commandQueue.append(command);
    runNextCommand();
}

void TargetSimulator::finishInput()
{
    // A unit stays on the line when whoever typed its commands goes: only a quit or a signal ends it.
    printLine(QStringLiteral("standard input ended: the simulator goes on until a quit in its script or a signal"));
}

void TargetSimulator::startReplay(const QVector<ReplayChunk> &chunks)
{
    QVector<PacedItem> items;
    items.reserve(chunks.size());
    replayBytesTotal = 0;
    for (const ReplayChunk &chunk : chunks) {
        items.append(PacedItem{chunk.bytes, chunk.atMilliseconds});
        replayBytesTotal += chunk.bytes.size();
    }
    replaySender.setItems(items);
    // Commands wait behind the replay as behind a voice recording.
    commandRunning = true;
    replaying = true;
    output.beginCommandOutput();
    printLine(QStringLiteral("replay: %1 bytes in %2 reads over %3 s")
                  .arg(replayBytesTotal)
                  .arg(chunks.size())
                  .arg(chunks.isEmpty() ? 0.0 : chunks.last().atMilliseconds / 1000.0, 0, 'f', 3));
    const SimulatorLine *line = output.line();
    if (!line || !line->seesToolOpen()) {
        replaySender.start();
        return;
    }
    replayWaitsForTool = true;
    printLine(QStringLiteral("replay: waiting for the tool to open the line"));
    if (output.toolHasLineNow() && replayWaitsForTool)
        beginReplay();
}

void TargetSimulator::beginReplay()
{
    replayWaitsForTool = false;
    printLine(QStringLiteral("replay: started"));
    replaySender.start();
}

void TargetSimulator::replayQueued()
{
    output.whenCommandOutputLeft([this] {
        replaying = false;
        replaySender.stop();
        const qint64 lost = output.commandBytesLost();
        if (lost == 0)
            printLine(QStringLiteral("replay: sent"));
        else if (lost == replayBytesTotal)
            printLine(QStringLiteral("replay: not sent: %1").arg(noToolReason));
        else
            printLine(QStringLiteral("replay: %1 of %2 bytes not sent: no tool had the line")
                          .arg(lost)
                          .arg(replayBytesTotal));
        commandFinished();
    });
}

void TargetSimulator::runNextCommand()
{
    // A command that ends at once calls back here through commandFinished(); the loop below goes on.
    if (runningCommands)
        return;
    runningCommands = true;
    while (!commandQueue.isEmpty() && !commandRunning && !quitting) {
        commandRunning = true;
        runCommand(commandQueue.takeFirst());
    }
    runningCommands = false;
}

void TargetSimulator::commandFinished()
{
    commandRunning = false;
    runNextCommand();
}

void TargetSimulator::runCommand(const SimCommand &command)
{
    switch (command.kind) {
    case SimCommand::Nothing:
    case SimCommand::Help:
    case SimCommand::Keys:
        commandFinished();
        break;
    case SimCommand::Key:
        sendKeyReport(command.keyCode, command.keyFlags, [this] { commandFinished(); });
        break;
    case SimCommand::Press: {
        const int milliseconds = command.milliseconds;
        pressedKey = command.keyCode;
        sendKeyReport(command.keyCode, HoldKeyFlags, [this, milliseconds] { pressTimer.start(milliseconds); });
        break;
    }
    case SimCommand::Raw: {
        const QByteArray packet = command.rawPacket;
        const bool corrupt = command.corruptChecksum;
        output.beginCommandOutput();
        sendPacket(packet, corrupt, true);
        output.whenCommandOutputLeft([this, packet, corrupt] {
            printLine(rawPacketLine(packet, corrupt, output.commandItemsLost() == 0));
            commandFinished();
        });
        break;
    }
    case SimCommand::Pause:
        pauseTimer.start(command.milliseconds);
        break;
    case SimCommand::Heartbeat:
        setHeartbeatInterval(command.controllerHeartbeat, command.milliseconds);
        printLine(QStringLiteral("%1 heartbeat %2")
                      .arg(command.controllerHeartbeat ? QStringLiteral("controller") : QStringLiteral("target"),
                           command.milliseconds > 0 ? QStringLiteral("every %1 ms").arg(command.milliseconds)
                                                    : QStringLiteral("off")));
        commandFinished();
        break;
    case SimCommand::Quit:
        // From a script: the commands before it have run.
        printLine(QStringLiteral("quitting"));
        commandQueue.clear();
        quitting = true;
        output.stopWaking();
        quitWhenDrained();
        break;
    case SimCommand::Voice:
        startVoiceEncoding(command);
        break;
    case SimCommand::Wait:
        startWaiting(command.awaited);
        break;
    }
}

void TargetSimulator::startWaiting(SimCommand::Awaited what)
{
    waiting = true;
    awaited = what;
    const bool over = (what == SimCommand::ToolOnLine && output.toolHasLineNow()) ||
                      (what == SimCommand::PairRequest && pairRequestsUnawaited > 0) ||
                      (what == SimCommand::IdentifyRequest && identifyRequestsUnawaited > 0);
    if (!over) {
        const char *waitingFor[] = {"a tool to open the line", "a pair request", "an identify request"};
        printLine(QStringLiteral("wait %1: waiting for %2").arg(awaitedWord(what), QLatin1String(waitingFor[what])));
    }
    endWaitIfOver();
}

void TargetSimulator::endWaitIfOver()
{
    if (!waiting || quitting)
        return;
    if (awaited == SimCommand::ToolOnLine) {
        if (!output.toolHasLineNow())
            return;
    } else {
        int &unawaited = awaited == SimCommand::PairRequest ? pairRequestsUnawaited : identifyRequestsUnawaited;
        if (unawaited == 0)
            return;
        --unawaited;
    }
    waiting = false;
    // The next command runs from the event loop: this may be called from inside a read or a send.
    QMetaObject::invokeMethod(
        this,
        [this, what = awaited] {
            if (quitting)
                return;
            printLine(QStringLiteral("wait %1: done").arg(awaitedWord(what)));
            commandFinished();
        },
        Qt::QueuedConnection);
}

void TargetSimulator::quitNow()
{
    if (quitting)
        return;
    // Say what the quit cut short, so that nobody takes it for sent.
    if (encoder || voiceSending) {
        const int handedToLine = voiceSending ? voicePacketsTotal - voiceSender.itemsLeft() : 0;
        printLine(QStringLiteral("voice: stopped by quit: %1 of %2 packets, voice start and end included, not sent")
                      .arg(voicePacketsTotal - handedToLine + output.commandItemsLost())
                      .arg(voicePacketsTotal));
    }
    if (replaying) {
        const qint64 notSent = output.commandBytesLost() + replaySender.bytesLeft();
        printLine(
            QStringLiteral("replay: stopped by quit: %1 of %2 bytes not sent").arg(notSent).arg(replayBytesTotal));
    }
    if (pressTimer.isActive())
        printLine(notSentLine(keyReportSentLine(pressedKey, 0, keyMap), QStringLiteral("quit came first")));
    const int notRun = commandQueue.size();
    commandQueue.clear();
    if (notRun == 0)
        printLine(QStringLiteral("quitting"));
    else
        printLine(QStringLiteral("quitting: %1 %2 not run")
                      .arg(notRun)
                      .arg(notRun == 1 ? QStringLiteral("command") : QStringLiteral("commands")));
    quitting = true;
    output.stopWaking();
    quitWhenDrained();
}

void TargetSimulator::sendKeyReport(int code, int flags, const std::function<void()> &then)
{
    output.beginCommandOutput();
    sendPacket(TargetProtocol::keyReportPacket(static_cast<unsigned char>(code), static_cast<unsigned char>(flags)),
               false, true);
    output.whenCommandOutputLeft([this, code, flags, then] {
        const QString sent = keyReportSentLine(code, flags, keyMap);
        printLine(output.commandItemsLost() == 0 ? sent : notSentLine(sent));
        then();
    });
}

void TargetSimulator::startVoiceEncoding(const SimCommand &command)
{
    VoiceOptions options = command.voice;
    options.fast = options.fast || defaultFast;
    const int voicePacketsPlanned = voicePacketCount(command.wavSampleCount, options);
    printLine(QStringLiteral("voice: %1 samples in %2 packets").arg(command.wavSampleCount).arg(voicePacketsPlanned));
    voicePacketsTotal = voicePacketsPlanned + 2;
    encoding = std::make_shared<VoiceEncoding>();
    encoding->wavBytes = command.wavBytes;
    encoding->options = options;
    encoding->wavFile = command.wavFile;
    const std::shared_ptr<VoiceEncoding> job = encoding;
    encoder = QThread::create([job] {
        // Everything this thread writes into the job is handed over when it ends.
        const ThreadEndMark endMark(job.get());
        QVector<int16_t> samples;
        QList<TimedPacket> packets;
        // The file's bytes are shared with the command that named them; they are let go on the simulator's
        // thread once this one has ended.
        job->planned = readVoiceWav(job->wavBytes, samples, job->error);
        job->planned = job->planned && planVoiceRecording(samples, job->options, packets, job->error, &job->cancelled);
        if (!job->planned)
            return;
        // Framed here too, so that a long recording costs the simulator's thread nothing but the sending.
        job->frames.reserve(packets.size());
        for (const TimedPacket &packet : qAsConst(packets))
            job->frames.append(
                PacedItem{TargetProtocol::buildTargetFrame(packet.packet, packet.corruptChecksum), packet.sendAtMs});
    });
    connect(encoder, &QThread::finished, this, &TargetSimulator::voiceEncoded);
    encoder->start();
}

void TargetSimulator::voiceEncoded()
{
    // The thread has handed over everything; this only waits for it to be gone.
    encoder->wait();
    markThreadJoined(encoding.get());
    delete encoder;
    encoder = nullptr;
    const std::shared_ptr<VoiceEncoding> job = std::move(encoding);
    if (quitting || job->cancelled)
        return;
    if (!job->planned) {
        printLine(QStringLiteral("error: %1: %2").arg(job->wavFile, job->error));
        commandFinished();
        return;
    }
    voicePacketsTotal = job->frames.size();
    voiceSender.setItems(job->frames);
    output.beginCommandOutput();
    voiceSending = true;
    voiceSender.start();
}

void TargetSimulator::voiceQueued()
{
    output.whenCommandOutputLeft([this] {
        voiceSending = false;
        voiceSender.stop();
        const int lost = output.commandItemsLost();
        if (lost == 0)
            printLine(QStringLiteral("voice: sent"));
        else if (lost == voicePacketsTotal)
            printLine(QStringLiteral("voice: not sent: %1").arg(noToolReason));
        else
            printLine(QStringLiteral("voice: %1 of %2 packets, voice start and end included, not sent: no tool had "
                                     "the line")
                          .arg(lost)
                          .arg(voicePacketsTotal));
        commandFinished();
    });
}

bool TargetSimulator::sendPacket(const QByteArray &packet, bool corruptChecksum, bool ofCommand)
{
    return output.queue(TargetProtocol::buildTargetFrame(packet, corruptChecksum), ofCommand);
}

void TargetSimulator::toolOpenedLine()
{
    if (replayWaitsForTool)
        beginReplay();
    endWaitIfOver();
}

void TargetSimulator::handleIncomingBytes(const QByteArray &bytes)
{
    QByteArray frame;
    for (char byte : bytes) {
        if (!toolFrames.feed(static_cast<unsigned char>(byte), frame))
            continue;
        printLine(QStringLiteral("received: %1").arg(TargetProtocol::describeToolFrame(frame)));
        switch (TargetProtocol::toolRequestOf(frame)) {
        case TargetProtocol::ToolRequest::Pair:
            ++pairRequestsUnawaited;
            break;
        case TargetProtocol::ToolRequest::Identify:
            ++identifyRequestsUnawaited;
            break;
        case TargetProtocol::ToolRequest::Other:
            break;
        }
        endWaitIfOver();
    }
}

void TargetSimulator::sendHeartbeat(bool controller)
{
    if (!output.hasRoomForHeartbeat())
        return;
    // The controller's counter counts the heartbeats that went out, so that a gap in it on the tool's side
    // means one was lost there.
    if (controller) {
        if (sendPacket(TargetProtocol::packet(ControllerHeartbeatPacket,
                                              QByteArray(1, static_cast<char>(controllerHeartbeatCount))),
                       false, false))
            ++controllerHeartbeatCount;
    } else {
        sendPacket(TargetProtocol::packet(TargetHeartbeatPacket, QByteArray()), false, false);
    }
}

void TargetSimulator::quitWhenDrained()
{
    if (finishEmitted)
        return;
    targetHeartbeatTimer.stop();
    controllerHeartbeatTimer.stop();
    voiceSender.stop();
    replaySender.stop();
    pressTimer.stop();
    pauseTimer.stop();
    voiceSending = false;
    waiting = false;
    replaying = false;
    replayWaitsForTool = false;
    if (encoding)
        encoding->cancelled = true;
    // A line that takes everything at once is given it, with up to two seconds to send it; any other gets
    // as long to take the rest as the tool reads it.
    output.handOverAllAtQuit(2000);
    // The end of the simulator may take with it what the tool has not read yet: that waits for the tool too.
    const bool allRead = output.toolHasReadAll();
    if (output.isEmpty() && allRead) {
        drainCheck.stop();
        finishEmitted = true;
        emit finished();
        return;
    }
    if (output.isEmpty())
        drainCheck.start();
    // Nobody may be reading the line: give the rest two seconds to leave and be read, then go anyway.
    if (drainDeadlineSet)
        return;
    drainDeadlineSet = true;
    QTimer::singleShot(2000, this, [this] {
        if (!finishEmitted) {
            drainCheck.stop();
            finishEmitted = true;
            emit finished();
        }
    });
}
