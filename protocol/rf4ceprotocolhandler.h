#ifndef RF4CEPROTOCOLHANDLER_H
#define RF4CEPROTOCOLHANDLER_H

#include "common/workerthread.h"
#include <QList>

#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>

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

    void enqueuePacket(QList<char> *packet);
    // The serial worker's port went away after the packets queued so far: the loss is reported to the
    // receiver ("serialPortLost(QString)") once they are handled, so its report follows them as on the line.
    void enqueuePortLoss(const QString &reason);
    void startWorker();
    void stopWorker();

    int buildFrame(int length);
    int sendIdentifyRequest(SerialHandler *serialHandler);
    int sendPairRequest(SerialHandler *serialHandler);

protected:
    void run() override;
    void wakeWorker() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class ProtocolHandlerInspector;

    // Takes the next entry of the queue: a packet, or (packet nullptr) a port loss with its reason. False
    // once the worker is to stop; sleeps until one of the two.
    bool waitForPacket(QList<char> *&packet, QString &portLossReason);

    RF4CEAudioHandler *audioHandler;
    QMutex queueMutex;
    QWaitCondition queueChanged;
    // Received packets in line order; a nullptr entry stands for a port loss, whose reason is in portLosses.
    QList<QList<char> *> packetQueue;
    QStringList portLosses;
    unsigned char txPacket[258];
    unsigned char txFrame[520];
};

#endif // RF4CEPROTOCOLHANDLER_H
