#ifndef RF4CEPROTOCOLHANDLER_H
#define RF4CEPROTOCOLHANDLER_H

#include "common/workerthread.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>

class LinkEvents;
class RF4CEAudioHandler;
class SerialHandler;

// Takes the packets the serial worker collects, checks them, traces them and dispatches them by type.
// Also holds the buffers in which the window's thread builds outgoing frames.
class RF4CEProtocolHandler : public WorkerThread
{
    Q_OBJECT

public:
    RF4CEProtocolHandler(QObject *parent, RF4CEAudioHandler *audioHandler);
    ~RF4CEProtocolHandler() override;

    // A received packet, and when the read that brought its last byte returned (milliseconds since the epoch).
    void enqueuePacket(QList<char> *packet, qint64 readTimeMs = QDateTime::currentMSecsSinceEpoch());
    // The serial worker's port went away after the packets queued so far: the loss is reported (as a
    // `PortLoss` event) once they are handled, so its report follows them as on the line.
    void enqueuePortLoss(const QString &reason);
    // Where the valid and rejected packets and the port loss are reported, besides the calls on the Qt
    // parent; none (the default) reports nothing. Set before the worker starts.
    void setEvents(LinkEvents *events);
    void startWorker();
    void stopWorker();
    // Stops once every packet queued so far has been handled, as when nothing more will come.
    void stopWorkerAfterQueue();

    int buildFrame(int length);
    int sendIdentifyRequest(SerialHandler *serialHandler);
    int sendPairRequest(SerialHandler *serialHandler);

protected:
    void run() override;
    void wakeWorker() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class ProtocolHandlerInspector;

    // One entry of the queue: a packet, or (packet nullptr) a port loss, whose reason is in portLosses.
    struct QueuedPacket
    {
        QList<char> *packet;
        qint64 readTimeMs;
    };

    // Takes the next entry of the queue. False once the worker is to stop; sleeps until one of the two.
    bool waitForPacket(QueuedPacket &entry, QString &portLossReason);
    void handlePacket(QList<char> &packet, qint64 readTimeMs);

    RF4CEAudioHandler *audioHandler;
    QMutex queueMutex;
    QWaitCondition queueChanged;
    // Received packets in line order.
    QList<QueuedPacket> packetQueue;
    // Set by stopWorkerAfterQueue: the stop waits until the queue is empty.
    bool handleQueueBeforeStop = false;
    QStringList portLosses;
    LinkEvents *events = nullptr;
    // Whether anything takes the optional reports; looked up when the worker starts.
    bool reportPackets = false;
    bool reportRejections = false;
    unsigned char txPacket[258];
    unsigned char txFrame[520];
};

#endif // RF4CEPROTOCOLHANDLER_H
