#ifndef TARGETSIMULATOR_H
#define TARGETSIMULATOR_H

#include "linecapture.h"
#include "simcommands.h"
#include "targetprotocol.h"
#include "voiceplan.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <functional>

// The target device as the tool sees it: heartbeats on timers, key reports, raw packets and voice
// recordings on command, and a report of every frame the tool sends.
class TargetSimulator : public QObject
{
    Q_OBJECT

public:
    explicit TargetSimulator(QObject *parent = nullptr);
    ~TargetSimulator() override;

    // Creates a pseudo-terminal and returns the path of its device for the tool to open.
    bool openPseudoTerminal(QString &devicePath, QString &error);
    // Opens an existing serial port at 115200 8N1.
    bool openSerialPort(const QString &portName, QString &error);

    void setHeartbeatInterval(bool controller, int milliseconds);
    void setDefaultVoiceFast(bool fast) { defaultFast = fast; }
    // The profile whose key names commands may use.
    void setKeyMap(const SimKeyMap &keys) { keyMap = keys; }

    // Reads one command line. A bad line is reported at once and skipped, and so is a voice recording
    // whose file cannot be used; "help" and "keys" print at once. Everything else is queued, and each
    // command prints what it did when it has run.
    void submitLine(const QString &line);
    // No further lines will come: quit once every queued command has run.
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
    void runNextCommand();
    void runCommand(const SimCommand &command);
    void sendPacket(const QByteArray &packet, bool corruptChecksum = false);
    void sendBytes(const QByteArray &bytes);
    void sendReplayChunksDue();
    void checkToolOpenedLine();
    void toolClosedLine();
    void sendVoicePacketsDue();
    void writePending();
    void readIncoming();
    void handleIncomingBytes(const QByteArray &bytes);
    void sendHeartbeat(bool controller);
    void quitWhenDrained();

    int masterFd = -1;
    int slaveFd = -1;
    QSerialPort *serialPort = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QByteArray pendingOutput;

    QTimer targetHeartbeatTimer;
    QTimer controllerHeartbeatTimer;
    unsigned char controllerHeartbeatCount = 0;

    QList<SimCommand> commandQueue;
    bool commandRunning = false;
    bool inputFinished = false;
    bool quitting = false;
    bool finishEmitted = false;
    bool defaultFast = false;
    SimKeyMap keyMap;

    QList<TimedPacket> voicePackets;
    QElapsedTimer voiceClock;
    QTimer voiceTimer;

    TargetProtocol::ToolFrameReader toolFrames;

    // A replay on the pseudo-terminal does not hold the line open itself: the line hangs up while the tool
    // has it closed, which is how the simulator sees the tool open it.
    bool toolHasLine = true;
    QTimer toolOpenCheck;
    bool replayWaitsForTool = false;
    QVector<ReplayChunk> replayChunks;
    int nextReplayChunk = 0;
    QElapsedTimer replayClock;
    QTimer replayTimer;
};

#endif // TARGETSIMULATOR_H
