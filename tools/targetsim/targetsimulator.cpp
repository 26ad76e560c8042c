#include "targetsimulator.h"

#include "common/threadhandoff.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

// Bytes the line has not taken yet. At this much a recording, a replay or the next command waits for the
// line, and goes on once half of it has left: the simulator never sends faster than the tool reads.
const qint64 MaximumPendingOutput = 16 * 1024;
// Heartbeats may go a little past it, so that they still come between the packets of a recording sent as
// fast as the line allows; a heartbeat that finds the line further behind than that is skipped.
const qint64 HeartbeatAllowance = 1024;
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

int timerStepFor(qint64 milliseconds)
{
    // A timer takes an int, and a capture's moments can lie weeks apart: a longer wait is taken in steps.
    const qint64 LongestTimerStepMs = 3600 * 1000;
    return static_cast<int>(qBound<qint64>(0, milliseconds, LongestTimerStepMs));
}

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
// the commands. The thread writes `packets`, `error` and `planned`; the simulator reads them once the
// thread has ended. `cancelled` stops it early.
struct TargetSimulator::VoiceEncoding
{
    QByteArray wavBytes;
    VoiceOptions options;
    QString wavFile;
    std::atomic<bool> cancelled{false};
    QList<TimedPacket> packets;
    QString error;
    bool planned = false;
};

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
    devicePath = line->name();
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
    line = std::move(opened);
    connect(line.get(), &SimulatorLine::bytesRead, this, &TargetSimulator::handleIncomingBytes);
    connect(line.get(), &SimulatorLine::roomForBytes, this, &TargetSimulator::lineTookBytes);
    connect(line.get(), &SimulatorLine::toolOpened, this, &TargetSimulator::toolOpenedLine);
    connect(line.get(), &SimulatorLine::toolClosed, this, &TargetSimulator::toolClosedLine);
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
    if (line)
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
    replayChunks = chunks;
    nextReplayChunk = 0;
    replayBytesTotal = 0;
    for (const ReplayChunk &chunk : chunks)
        replayBytesTotal += chunk.bytes.size();
    // Commands wait behind the replay as behind a voice recording.
    commandRunning = true;
    replaying = true;
    beginCommandOutput();
    printLine(QStringLiteral("replay: %1 bytes in %2 reads over %3 s")
                  .arg(replayBytesTotal)
                  .arg(chunks.size())
                  .arg(chunks.isEmpty() ? 0.0 : chunks.last().atMilliseconds / 1000.0, 0, 'f', 3));
    if (!line || !line->seesToolOpen()) {
        replayClock.start();
        sendReplayChunksDue();
        return;
    }
    replayWaitsForTool = true;
    printLine(QStringLiteral("replay: waiting for the tool to open the line"));
    if (toolHasLineNow() && replayWaitsForTool)
        beginReplay();
}

void TargetSimulator::beginReplay()
{
    replayWaitsForTool = false;
    printLine(QStringLiteral("replay: started"));
    replayClock.start();
    sendReplayChunksDue();
}

void TargetSimulator::sendReplayChunksDue()
{
    if (!replaying || replayWaitsForTool)
        return;
    const qint64 now = replayClock.elapsed();
    while (nextReplayChunk < replayChunks.size() && replayChunks.at(nextReplayChunk).atMilliseconds <= now) {
        if (!hasRoom()) {
            resumeWhenRoom = [this] { sendReplayChunksDue(); };
            return;
        }
        queueForLine(replayChunks.at(nextReplayChunk++).bytes, true);
    }
    if (nextReplayChunk < replayChunks.size()) {
        replayTimer.start(timerStepFor(replayChunks.at(nextReplayChunk).atMilliseconds - now));
        return;
    }
    whenCommandOutputLeft([this] {
        replaying = false;
        replayChunks.clear();
        if (commandBytesLost == 0)
            printLine(QStringLiteral("replay: sent"));
        else if (commandBytesLost == replayBytesTotal)
            printLine(QStringLiteral("replay: not sent: %1").arg(noToolReason));
        else
            printLine(QStringLiteral("replay: %1 of %2 bytes not sent: no tool had the line")
                          .arg(commandBytesLost)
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
        beginCommandOutput();
        sendPacket(packet, corrupt, true);
        whenCommandOutputLeft([this, packet, corrupt] {
            printLine(rawPacketLine(packet, corrupt, commandItemsLost == 0));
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
    const bool over = (what == SimCommand::ToolOnLine && toolHasLineNow()) ||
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
        if (!toolHasLineNow())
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
        const int handedToLine = voiceSending ? voicePacketsTotal - voicePackets.size() : 0;
        printLine(QStringLiteral("voice: stopped by quit: %1 of %2 packets, voice start and end included, not sent")
                      .arg(voicePacketsTotal - handedToLine + commandItemsLost)
                      .arg(voicePacketsTotal));
    }
    if (replaying) {
        qint64 notSent = commandBytesLost;
        for (int i = nextReplayChunk; i < replayChunks.size(); ++i)
            notSent += replayChunks.at(i).bytes.size();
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
    quitWhenDrained();
}

void TargetSimulator::beginCommandOutput()
{
    commandItemsLost = 0;
    commandBytesLost = 0;
}

void TargetSimulator::sendKeyReport(int code, int flags, const std::function<void()> &then)
{
    beginCommandOutput();
    sendPacket(TargetProtocol::keyReportPacket(static_cast<unsigned char>(code), static_cast<unsigned char>(flags)),
               false, true);
    whenCommandOutputLeft([this, code, flags, then] {
        const QString sent = keyReportSentLine(code, flags, keyMap);
        printLine(commandItemsLost == 0 ? sent : notSentLine(sent));
        then();
    });
}

void TargetSimulator::whenCommandOutputLeft(const std::function<void()> &done)
{
    if (commandItemsOutgoing == 0)
        done();
    else
        afterCommandOutputLeft = done;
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
        // The file's bytes are shared with the command that named them; they are let go on the simulator's
        // thread once this one has ended.
        job->planned = readVoiceWav(job->wavBytes, samples, job->error);
        job->planned =
            job->planned && planVoiceRecording(samples, job->options, job->packets, job->error, &job->cancelled);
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
    voicePackets = std::move(job->packets);
    voicePacketsTotal = voicePackets.size();
    beginCommandOutput();
    voiceSending = true;
    voiceClock.start();
    sendVoicePacketsDue();
}

void TargetSimulator::sendVoicePacketsDue()
{
    if (!voiceSending)
        return;
    const qint64 now = voiceClock.elapsed();
    while (!voicePackets.isEmpty() && voicePackets.first().sendAtMs <= now) {
        if (!hasRoom()) {
            resumeWhenRoom = [this] { sendVoicePacketsDue(); };
            return;
        }
        const TimedPacket next = voicePackets.takeFirst();
        sendPacket(next.packet, next.corruptChecksum, true);
    }
    if (!voicePackets.isEmpty()) {
        voiceTimer.start(timerStepFor(voicePackets.first().sendAtMs - now));
        return;
    }
    whenCommandOutputLeft([this] {
        voiceSending = false;
        if (commandItemsLost == 0)
            printLine(QStringLiteral("voice: sent"));
        else if (commandItemsLost == voicePacketsTotal)
            printLine(QStringLiteral("voice: not sent: %1").arg(noToolReason));
        else
            printLine(QStringLiteral("voice: %1 of %2 packets, voice start and end included, not sent: no tool had "
                                     "the line")
                          .arg(commandItemsLost)
                          .arg(voicePacketsTotal));
        commandFinished();
    });
}

bool TargetSimulator::sendPacket(const QByteArray &packet, bool corruptChecksum, bool ofCommand)
{
    return queueForLine(TargetProtocol::buildTargetFrame(packet, corruptChecksum), ofCommand);
}

bool TargetSimulator::queueForLine(const QByteArray &bytes, bool ofCommand)
{
    if (!toolHasLineNow()) {
        if (ofCommand) {
            ++commandItemsLost;
            commandBytesLost += bytes.size();
        }
        return false;
    }
    outgoing.append(OutgoingBytes{bytes, ofCommand});
    outgoingBytes += bytes.size();
    if (ofCommand)
        ++commandItemsOutgoing;
    writeOutgoing();
    return true;
}

bool TargetSimulator::hasRoom() const
{
    return outgoingBytes < MaximumPendingOutput;
}

bool TargetSimulator::toolHasLineNow()
{
    return line && line->toolHasLine();
}

void TargetSimulator::toolOpenedLine()
{
    if (replayWaitsForTool)
        beginReplay();
    endWaitIfOver();
}

void TargetSimulator::toolClosedLine()
{
    // What the line had not taken goes with the tool, as it does when a serial adapter is closed.
    for (int i = 0; i < outgoing.size(); ++i) {
        const OutgoingBytes &item = outgoing.at(i);
        if (item.ofCommand) {
            ++commandItemsLost;
            commandBytesLost += item.bytes.size() - (i == 0 ? firstOutgoingWritten : 0);
        }
    }
    outgoing.clear();
    firstOutgoingWritten = 0;
    outgoingBytes = 0;
    commandItemsOutgoing = 0;
    callLater(afterCommandOutputLeft);
    callLater(resumeWhenRoom);
    if (quitting)
        quitWhenDrained();
}

void TargetSimulator::writeOutgoing()
{
    while (!outgoing.isEmpty() && toolHasLineNow()) {
        const QByteArray &bytes = outgoing.first().bytes;
        const qint64 written =
            line->write(bytes.constData() + firstOutgoingWritten, bytes.size() - firstOutgoingWritten);
        // None now (a full line), or the tool has gone and taken everything still to go with it.
        if (written <= 0)
            break;
        firstOutgoingWritten += static_cast<int>(written);
        outgoingBytes -= written;
        if (firstOutgoingWritten == bytes.size()) {
            if (outgoing.first().ofCommand)
                --commandItemsOutgoing;
            outgoing.removeFirst();
            firstOutgoingWritten = 0;
        }
    }
    if (line)
        line->setOutputWaiting(!outgoing.isEmpty());
    wakeThoseWaitingForTheLine();
}

void TargetSimulator::wakeThoseWaitingForTheLine()
{
    // Whoever wrote last: a heartbeat may take everything the line was behind with it, and the notifier
    // that would have told of the room is then off.
    if (commandItemsOutgoing == 0)
        callLater(afterCommandOutputLeft);
    if (outgoingBytes <= MaximumPendingOutput / 2)
        callLater(resumeWhenRoom);
}

void TargetSimulator::lineTookBytes()
{
    writeOutgoing();
    if (quitting)
        quitWhenDrained();
}

void TargetSimulator::callLater(std::function<void()> &pending)
{
    if (!pending)
        return;
    // From the event loop, never from inside a send: the one waiting may send again at once.
    const std::function<void()> call = std::move(pending);
    pending = nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            if (!quitting)
                call();
        },
        Qt::QueuedConnection);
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
    if (outgoingBytes >= MaximumPendingOutput + HeartbeatAllowance)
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
    voiceTimer.stop();
    replayTimer.stop();
    pressTimer.stop();
    pauseTimer.stop();
    voiceSending = false;
    voicePackets.clear();
    waiting = false;
    replaying = false;
    replayWaitsForTool = false;
    if (encoding)
        encoding->cancelled = true;
    // A line that takes everything at once is given it, with up to two seconds to send it; any other gets
    // as long to take the rest as the tool reads it.
    QList<QByteArray> rest;
    for (int i = 0; i < outgoing.size(); ++i)
        rest << outgoing.at(i).bytes.mid(i == 0 ? firstOutgoingWritten : 0);
    if (line && line->writeAllAtQuit(rest, 2000)) {
        outgoing.clear();
        firstOutgoingWritten = 0;
        outgoingBytes = 0;
    }
    // The end of the simulator may take with it what the tool has not read yet: that waits for the tool too.
    const bool allRead = !line || line->toolHasReadAll();
    if (outgoing.isEmpty() && allRead) {
        drainCheck.stop();
        finishEmitted = true;
        emit finished();
        return;
    }
    if (outgoing.isEmpty())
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
