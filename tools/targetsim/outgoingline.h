#ifndef OUTGOINGLINE_H
#define OUTGOINGLINE_H

#include "simulatorline.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

// Bytes the line has not taken yet. At this much a recording, a replay or the next command waits for the
// line, and goes on once half of it has left: the simulator never sends faster than the tool reads.
const qint64 MaximumPendingOutput = 16 * 1024;
// Heartbeats may go a little past it, so that they still come between the packets of a recording sent as
// fast as the line allows; a heartbeat that finds the line further behind than that is skipped.
const qint64 HeartbeatAllowance = 1024;

// The simulator's side of the line going out: the bytes accepted for it that it has not taken yet, in the
// order they go, written as fast as the line takes them.
//
// What is sent while no tool has the line is dropped, and so is what the line had not taken when the tool
// closed it. Of the running command's output (as against a heartbeat's) the items and bytes dropped so
// far are counted, so that the command can say whether it was sent. Two may wait for the line: a sender
// for room, and a command for its output to have left. They are called from the event loop, never from
// inside a send, since the one waiting may send again at once.
class OutgoingLine : public QObject
{
    Q_OBJECT

public:
    explicit OutgoingLine(QObject *parent = nullptr);
    ~OutgoingLine() override;

    // Takes the line just opened; anything before it goes nowhere.
    void setLine(std::unique_ptr<SimulatorLine> opened);
    // The line, or none while no line has been opened.
    SimulatorLine *line() const { return serial.get(); }

    // Whether a tool has the line now: looking may find that it opened or closed it.
    bool toolHasLineNow();

    // Queues bytes for the line and writes what it takes of them now. Returns false, dropping them, when
    // no tool has the line.
    bool queue(const QByteArray &bytes, bool ofCommand);
    // Whether a sender may queue more now.
    bool hasRoom() const;
    // Whether a heartbeat may go now: a little more than a sender.
    bool hasRoomForHeartbeat() const;
    // Nothing waits for the line.
    bool isEmpty() const { return outgoing.isEmpty(); }

    // A command starts: what it loses is counted from nothing.
    void beginCommandOutput();
    // What the running command sent that never reached the line: no tool had it, or it closed the line
    // before the bytes left.
    int commandItemsLost() const { return itemsLost; }
    qint64 commandBytesLost() const { return bytesLost; }

    // Calls `done` at once when none of the command's output waits for the line, and otherwise once it
    // has left or been dropped (replacing any call that waited for that before).
    void whenCommandOutputLeft(const std::function<void()> &done);
    // Calls `resume` once half of the room is free again, or the tool closed the line.
    void whenRoom(const std::function<void()> &resume);
    // At quit: nobody waiting is called any more, not even a call already on its way.
    void stopWaking();

    // At quit: hands the line everything still to go for it to send within `waitMs`. Returns false when the
    // line cannot take it all at once; it then keeps it and goes on writing as the line takes it.
    bool handOverAllAtQuit(int waitMs);
    // Whether the tool has read everything the line took (so too when there is no line).
    bool toolHasReadAll();

signals:
    // The line took bytes, and what it took now of the rest has been written.
    void lineTookBytes();
    // The tool closed the line; what the line had not taken has been dropped with it.
    void toolClosed();

private:
    struct OutgoingBytes
    {
        QByteArray bytes;
        bool ofCommand = false; // the running command's, rather than a heartbeat's
    };

    // Writes what the line takes now, and wakes whoever waits for room or for a command's bytes to leave.
    void writeOutgoing();
    void wakeThoseWaitingForTheLine();
    void dropWhatIsLeft();
    void callLater(std::function<void()> &pending);

    std::unique_ptr<SimulatorLine> serial;

    // The first may be partly written.
    QList<OutgoingBytes> outgoing;
    int firstOutgoingWritten = 0;
    qint64 outgoingBytes = 0;
    int commandItemsOutgoing = 0;
    int itemsLost = 0;
    qint64 bytesLost = 0;
    std::function<void()> resumeWhenRoom;
    std::function<void()> afterCommandOutputLeft;
    bool waking = true;
};

#endif // OUTGOINGLINE_H
