/*
 * Keeps a first-in, first-out queue of byte blocks and feeds it to the line in partial writes.
 * Queueing and the line's news of room both end in the same write loop, which wakes waiting
 * callers through the event loop. A tool closing the line empties the queue and counts the unsent
 * command output as lost. Asking whether a tool has the line can itself trigger that emptying.
 */
#include "outgoingline.h"

OutgoingLine::OutgoingLine(QObject *parent) : QObject(parent) {}

OutgoingLine::~OutgoingLine() = default;

void OutgoingLine::setLine(std::unique_ptr<SimulatorLine> opened)
{
    serial = std::move(opened);
    if (!serial)
        return;
    connect(serial.get(), &SimulatorLine::roomForBytes, this, [this] {
        writeOutgoing();
        emit lineTookBytes();
    });
    connect(serial.get(), &SimulatorLine::toolClosed, this, [this] {
        dropWhatIsLeft();
        emit toolClosed();
    });
}

bool OutgoingLine::toolHasLineNow()
{
    return serial && serial->toolHasLine();
}

bool OutgoingLine::queue(const QByteArray &bytes, bool ofCommand)
{
    // This look may announce a close, so older blocks are dropped and counted before this one is
    // judged.
    if (!toolHasLineNow()) {
        if (ofCommand) {
            ++itemsLost;
            bytesLost += bytes.size();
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

bool OutgoingLine::hasRoom() const
{
    // Tested before a block is added, not against its size: with 16383 bytes pending, a block of
    // any length is still accepted.
    return outgoingBytes < MaximumPendingOutput;
}

bool OutgoingLine::hasRoomForHeartbeat() const
{
    return outgoingBytes < MaximumPendingOutput + HeartbeatAllowance;
}

void OutgoingLine::beginCommandOutput()
{
    itemsLost = 0;
    bytesLost = 0;
}

void OutgoingLine::whenCommandOutputLeft(const std::function<void()> &done)
{
    if (commandItemsOutgoing == 0)
        done();
    else
        afterCommandOutputLeft = done;
}

void OutgoingLine::whenRoom(const std::function<void()> &resume)
{
    resumeWhenRoom = resume;
}

void OutgoingLine::stopWaking()
{
    waking = false;
}

bool OutgoingLine::handOverAllAtQuit(int waitMs)
{
    QList<QByteArray> rest;
    // Only the first block can be partly written: if 4 of its 10 bytes have gone, the remaining 6
    // are handed over.
    for (int i = 0; i < outgoing.size(); ++i)
        rest << outgoing.at(i).bytes.mid(i == 0 ? firstOutgoingWritten : 0);
    if (!serial || !serial->writeAllAtQuit(rest, waitMs))
        return false;
    outgoing.clear();
    firstOutgoingWritten = 0;
    outgoingBytes = 0;
    return true;
}

bool OutgoingLine::toolHasReadAll()
{
    return !serial || serial->toolHasReadAll();
}

void OutgoingLine::dropWhatIsLeft()
{
    // What the line had not taken goes with the tool, as it does when a serial adapter is closed.
    for (int i = 0; i < outgoing.size(); ++i) {
        const OutgoingBytes &item = outgoing.at(i);
        if (item.ofCommand) {
            ++itemsLost;
            bytesLost += item.bytes.size() - (i == 0 ? firstOutgoingWritten : 0);
        }
    }
    outgoing.clear();
    firstOutgoingWritten = 0;
    outgoingBytes = 0;
    commandItemsOutgoing = 0;
    // With the queue empty no further write would wake these two, so they are woken here.
    callLater(afterCommandOutputLeft);
    callLater(resumeWhenRoom);
}

void OutgoingLine::writeOutgoing()
{
    while (!outgoing.isEmpty() && toolHasLineNow()) {
        const QByteArray &bytes = outgoing.first().bytes;
        const qint64 written =
            serial->write(bytes.constData() + firstOutgoingWritten, bytes.size() - firstOutgoingWritten);
        // None now (a full line), or the tool has gone and taken everything still to go with it.
        if (written <= 0)
            break;
        // If the line takes 60 of 100 bytes, the next pass offers the other 40.
        firstOutgoingWritten += static_cast<int>(written);
        outgoingBytes -= written;
        if (firstOutgoingWritten == bytes.size()) {
            if (outgoing.first().ofCommand)
                --commandItemsOutgoing;
            outgoing.removeFirst();
            firstOutgoingWritten = 0;
        }
    }
    // A write notifier keeps firing while there is room, so it is on only while something is
    // queued.
    if (serial)
        serial->setOutputWaiting(!outgoing.isEmpty());
    wakeThoseWaitingForTheLine();
}

void OutgoingLine::wakeThoseWaitingForTheLine()
{
    // Whoever wrote last: a heartbeat may take everything the line was behind with it, and the notifier
    // that would have told of the room is then off.
    if (commandItemsOutgoing == 0)
        callLater(afterCommandOutputLeft);
    if (outgoingBytes <= MaximumPendingOutput / 2)
        callLater(resumeWhenRoom);
}

void OutgoingLine::callLater(std::function<void()> &pending)
{
    if (!pending)
        return;
    const std::function<void()> call = std::move(pending);
    // Cleared before the call is posted, so each registration fires once and the callee may
    // register anew.
    pending = nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            if (waking)
                call();
        },
        Qt::QueuedConnection);
}
