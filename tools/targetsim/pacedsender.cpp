#include "pacedsender.h"

#include "outgoingline.h"

int timerStepFor(qint64 milliseconds)
{
    // A timer takes an int, and a capture's moments can lie weeks apart: a longer wait is taken in steps.
    const qint64 LongestTimerStepMs = 3600 * 1000;
    return static_cast<int>(qBound<qint64>(0, milliseconds, LongestTimerStepMs));
}

PacedSender::PacedSender(OutgoingLine &output, QObject *parent) : QObject(parent), output(output)
{
    monotonic.start();
    clock = [this] { return monotonic.elapsed(); };
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &PacedSender::sendDue);
}

void PacedSender::setItems(const QVector<PacedItem> &newItems)
{
    items = newItems;
    next = 0;
}

void PacedSender::start()
{
    sending = true;
    startedAt = clock();
    sendDue();
}

void PacedSender::stop()
{
    sending = false;
    timer.stop();
    items.clear();
    next = 0;
}

qint64 PacedSender::bytesLeft() const
{
    qint64 bytes = 0;
    for (int i = next; i < items.size(); ++i)
        bytes += items.at(i).bytes.size();
    return bytes;
}

void PacedSender::sendDue()
{
    if (!sending)
        return;
    // This look decides what the sender waits for next.
    timer.stop();
    const qint64 now = clock() - startedAt;
    while (sending && next < items.size() && items.at(next).dueMs <= now) {
        if (!output.hasRoom()) {
            output.whenRoom([this] { sendDue(); });
            return;
        }
        // A copy: the line may call back into whoever stops this sender while it takes the bytes.
        const QByteArray bytes = items.at(next++).bytes;
        output.queue(bytes, true);
    }
    if (!sending)
        return;
    if (next < items.size()) {
        timer.start(timerStepFor(items.at(next).dueMs - now));
        return;
    }
    sending = false;
    emit allQueued();
}
