#ifndef PACEDSENDER_H
#define PACEDSENDER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

class OutgoingLine;

// A wait in milliseconds as the interval of one timer step: never below 0, and at most an hour, so that a
// wait of any length is taken in steps that a timer can hold.
int timerStepFor(qint64 milliseconds);

// One item of a paced send: the bytes as they go on the line, and when, in milliseconds from the start.
struct PacedItem
{
    QByteArray bytes;
    qint64 dueMs = 0;
};

// Items each due at a moment after a start (a recording's frames at the audio rate, a capture's reads at
// the moments they were made), queued on the outgoing line as the running command's output once they are
// due and while the line has room. An item that comes due while the line has none goes as soon as it has:
// the ones after it are late by as much, never reordered or dropped here.
class PacedSender : public QObject
{
    Q_OBJECT

public:
    explicit PacedSender(OutgoingLine &output, QObject *parent = nullptr);

    // What the next start sends; nothing goes before it.
    void setItems(const QVector<PacedItem> &items);
    // Starts the clock, and sends what is due at once.
    void start();
    // Nothing more is sent, and the items not sent yet are let go.
    void stop();

    // The items not queued on the line yet, and their bytes.
    int itemsLeft() const { return items.size() - next; }
    qint64 bytesLeft() const;

    // Milliseconds from an arbitrary moment, for the tests to set; a monotonic clock unless set.
    void setClock(const std::function<qint64()> &now) { clock = now; }
    // Sends every item due now while the line has room, then waits for room or for the next one's moment.
    void sendDue();
    // How long the sender waits for the next item's moment, -1 while it does not wait for time.
    int timerStepMs() const { return timer.isActive() ? timer.interval() : -1; }

signals:
    // Every item is on the line's queue (which is not yet: has left it).
    void allQueued();

private:
    OutgoingLine &output;
    QVector<PacedItem> items;
    int next = 0;
    bool sending = false;
    QElapsedTimer monotonic;
    std::function<qint64()> clock;
    qint64 startedAt = 0;
    QTimer timer;
};

#endif // PACEDSENDER_H
