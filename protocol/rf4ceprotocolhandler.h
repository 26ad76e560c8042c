#ifndef RF4CEPROTOCOLHANDLER_H
#define RF4CEPROTOCOLHANDLER_H

#include "common/workerthread.h"
#include <QList>

#include <QMutex>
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

    // The next packet, or nullptr once the worker is to stop; sleeps until one of the two.
    QList<char> *waitForPacket();

    RF4CEAudioHandler *audioHandler;
    QMutex queueMutex;
    QWaitCondition queueChanged;
    QList<QList<char> *> packetQueue;
    unsigned char txPacket[258];
    unsigned char txFrame[520];
};

#endif // RF4CEPROTOCOLHANDLER_H
