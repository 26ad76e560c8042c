#ifndef TARGETSIMULATOR_H
#define TARGETSIMULATOR_H

#include "inputfile.h"
#include "linecapture.h"
#include "simcommands.h"
#include "simulatorline.h"
#include "targetprotocol.h"
#include "voiceplan.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

// The most the simulator reads of each kind of input file. A file must also be a regular file: a FIFO or
// a device would block the read or never end it.
const qint64 MaximumScriptBytes = 16 * 1024 * 1024;
const qint64 MaximumCaptureBytes = 512 * 1024 * 1024;
// A little over two hours of 16-bit samples at 16 kHz.
const qint64 MaximumVoiceWavBytes = 256 * 1024 * 1024;

// A wait in milliseconds as the interval of one timer step: never below 0, and at most an hour, so that a
// wait of any length is taken in steps that a timer can hold.
int timerStepFor(qint64 milliseconds);

// Parses one command line as parseSimCommand does and reads the recording of a voice command, so that a
// missing or unusable file is found when the line is read rather than when the command's turn comes.
bool prepareSimCommand(const QString &line, const SimKeyMap &keys, SimCommand &command, QString &error);

// The target device as the tool sees it: heartbeats on timers, key reports, raw packets and voice
// recordings on command, and a report of every frame the tool sends.
//
// On the pseudo-terminal the simulator sees whether a tool has the line open. What it sends while no tool
// has it is dropped, as a real receiver's serial adapter drops it, and a command that sent nothing says so.
// Output leaves only as fast as the tool reads it: a recording or a replay waits for the line rather than
// piling up or being cut, and a command says "sent" only once its bytes have gone to the line.
class TargetSimulator : public QObject
{
    Q_OBJECT

public:
    explicit TargetSimulator(QObject *parent = nullptr);
    ~TargetSimulator() override;

    // Creates a pseudo-terminal and returns the path of its device for the tool to open.
    bool openPseudoTerminal(QString &devicePath, QString &error);
    // Opens an existing serial port at 115200 8N1. Whether anything listens at the other end cannot be
    // told there: the line counts as held by a tool all the time.
    bool openSerialPort(const QString &portName, QString &error);

    void setHeartbeatInterval(bool controller, int milliseconds);
    void setDefaultVoiceFast(bool fast) { defaultFast = fast; }
    // The profile whose key names commands may use.
    void setKeyMap(const SimKeyMap &keys) { keyMap = keys; }

    // Reads one line typed on standard input. A bad line is reported at once and skipped, and so is a voice
    // recording whose file cannot be used; "help" and "keys" print at once, and "quit" ends the simulator at
    // once, stopping whatever runs. Everything else is queued, and each command prints what it did when it
    // has run.
    void submitLine(const QString &line);
    // Queues a command read from a script: there "quit" waits for the commands before it like any other.
    void submitCommand(const SimCommand &command);
    // No further lines will come. The simulator goes on: it ends with a quit (from a script), or a signal.
    void finishInput();

    // Plays the target's side of a line capture. On the pseudo-terminal it waits until the tool opens the
    // line, so that the capture's moments count from the same point as when it was made; on a serial port
    // it starts at once. Commands read meanwhile run after it.
    void startReplay(const QVector<ReplayChunk> &chunks);

    // Each line of output: the first is the device path; then received frames, errors and notices.
    std::function<void(const QString &)> printLine;

signals:
    void finished();

private:
    struct VoiceEncoding;
    struct OutgoingBytes
    {
        QByteArray bytes;
        bool ofCommand = false; // the running command's, rather than a heartbeat's
    };

    void runNextCommand();
    void runCommand(const SimCommand &command);
    void commandFinished();
    void quitNow();
    void beginCommandOutput();
    void sendKeyReport(int code, int flags, const std::function<void()> &then);
    void whenCommandOutputLeft(const std::function<void()> &done);
    void startVoiceEncoding(const SimCommand &command);
    void voiceEncoded();
    void sendVoicePacketsDue();
    void beginReplay();
    void sendReplayChunksDue();
    void startWaiting(SimCommand::Awaited what);
    void endWaitIfOver();

    // Takes the line just opened (none: its opening failed).
    bool serveLine(std::unique_ptr<SimulatorLine> opened);

    bool sendPacket(const QByteArray &packet, bool corruptChecksum, bool ofCommand);
    bool queueForLine(const QByteArray &bytes, bool ofCommand);
    bool hasRoom() const;
    bool toolHasLineNow();
    void toolOpenedLine();
    void toolClosedLine();
    // Writes what the line takes now, and wakes whoever waits for room or for a command's bytes to leave.
    void writeOutgoing();
    void wakeThoseWaitingForTheLine();
    void lineTookBytes();
    void callLater(std::function<void()> &pending);
    void handleIncomingBytes(const QByteArray &bytes);
    void sendHeartbeat(bool controller);
    void quitWhenDrained();

    std::unique_ptr<SimulatorLine> line;

    // Bytes accepted for the line that it has not taken yet, in the order they go; the first may be
    // partly written.
    QList<OutgoingBytes> outgoing;
    int firstOutgoingWritten = 0;
    qint64 outgoingBytes = 0;
    int commandItemsOutgoing = 0;
    // What the running command sent that never reached the line: no tool had it, or it closed the line
    // before the bytes left.
    int commandItemsLost = 0;
    qint64 commandBytesLost = 0;
    // Who waits for the line: a sender for room, a command for its bytes to have left.
    std::function<void()> resumeWhenRoom;
    std::function<void()> afterCommandOutputLeft;

    QTimer targetHeartbeatTimer;
    QTimer controllerHeartbeatTimer;
    unsigned char controllerHeartbeatCount = 0;

    QList<SimCommand> commandQueue;
    bool commandRunning = false;
    bool runningCommands = false;
    bool quitting = false;
    bool finishEmitted = false;
    bool defaultFast = false;
    SimKeyMap keyMap;

    // A press waiting for its release, for the report when quit comes first.
    int pressedKey = -1;
    QTimer pressTimer;
    QTimer pauseTimer;
    // At quit: looks whether the tool has read everything, for as long as the quit waits for that.
    QTimer drainCheck;
    bool drainDeadlineSet = false;

    std::shared_ptr<VoiceEncoding> encoding;
    QThread *encoder = nullptr;
    QList<TimedPacket> voicePackets;
    int voicePacketsTotal = 0;
    bool voiceSending = false;
    QElapsedTimer voiceClock;
    QTimer voiceTimer;

    TargetProtocol::ToolFrameReader toolFrames;
    // The tool's requests that no wait has taken yet, and the wait that runs.
    int pairRequestsUnawaited = 0;
    int identifyRequestsUnawaited = 0;
    bool waiting = false;
    SimCommand::Awaited awaited = SimCommand::ToolOnLine;

    bool replayWaitsForTool = false;
    bool replaying = false;
    QVector<ReplayChunk> replayChunks;
    int nextReplayChunk = 0;
    qint64 replayBytesTotal = 0;
    QElapsedTimer replayClock;
    QTimer replayTimer;
};

#endif // TARGETSIMULATOR_H
