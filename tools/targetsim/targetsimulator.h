#ifndef TARGETSIMULATOR_H
#define TARGETSIMULATOR_H

#include "inputfile.h"
#include "linecapture.h"
#include "outgoingline.h"
#include "pacedsender.h"
#include "simcommands.h"
#include "simulatorline.h"
#include "targetprotocol.h"
#include "voiceplan.h"

#include <QByteArray>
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

    void runNextCommand();
    void runCommand(const SimCommand &command);
    void commandFinished();
    void quitNow();
    void sendKeyReport(int code, int flags, const std::function<void()> &then);
    void startVoiceEncoding(const SimCommand &command);
    void voiceEncoded();
    void voiceQueued();
    void beginReplay();
    void replayQueued();
    void startWaiting(SimCommand::Awaited what);
    void endWaitIfOver();

    // Takes the line just opened (none: its opening failed).
    bool serveLine(std::unique_ptr<SimulatorLine> opened);

    bool sendPacket(const QByteArray &packet, bool corruptChecksum, bool ofCommand);
    void toolOpenedLine();
    void handleIncomingBytes(const QByteArray &bytes);
    void sendHeartbeat(bool controller);
    void quitWhenDrained();

    // The line, and what waits to go on it.
    OutgoingLine output;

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
    // The recording's frames at the audio rate; `voiceSending` from the first of them until the command
    // has said what became of them.
    PacedSender voiceSender{output};
    int voicePacketsTotal = 0;
    bool voiceSending = false;

    TargetProtocol::ToolFrameReader toolFrames;
    // The tool's requests that no wait has taken yet, and the wait that runs.
    int pairRequestsUnawaited = 0;
    int identifyRequestsUnawaited = 0;
    bool waiting = false;
    SimCommand::Awaited awaited = SimCommand::ToolOnLine;

    bool replayWaitsForTool = false;
    bool replaying = false;
    PacedSender replaySender{output};
    qint64 replayBytesTotal = 0;
};

#endif // TARGETSIMULATOR_H
