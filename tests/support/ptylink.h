#ifndef PTYLINK_H
#define PTYLINK_H

#include "common/threadhandoff.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// Reaches the serial worker's port. Nothing public shows which thread the port belongs to after a stop, nor
// whether a port whose other side is gone was closed: a pseudo-terminal can be opened again either way.
class SerialHandlerInspector
{
public:
    static QSerialPort &serialPort(SerialHandler &handler) { return handler.serialPort; }
};

// Reaches the protocol worker's queue and transmit buffers. The queue is all the serial worker hands on:
// reading it with the protocol worker stopped tests framing and hand-over without the packet rules; a
// count of queued entries is how a test holds the two workers in a chosen order. The transmit buffers are
// where the window's thread builds a command, whose bound nothing public can reach.
class ProtocolHandlerInspector
{
public:
    // Takes every queued packet off the queue, as byte arrays, and releases the packets.
    static QList<QByteArray> takeQueuedPackets(RF4CEProtocolHandler &handler)
    {
        QList<RF4CEProtocolHandler::QueuedPacket> taken;
        {
            HandOffLocker locker(&handler.queueMutex);
            taken.swap(handler.packetQueue);
        }
        QList<QByteArray> packets;
        for (const RF4CEProtocolHandler::QueuedPacket &entry : qAsConst(taken)) {
            QList<char> *packet = entry.packet;
            if (packet == nullptr) // a port loss
                continue;
            QByteArray bytes;
            for (char byte : qAsConst(*packet))
                bytes.append(byte);
            packets.append(bytes);
            delete packet;
        }
        return packets;
    }
    static int queuedPacketCount(RF4CEProtocolHandler &handler)
    {
        HandOffLocker locker(&handler.queueMutex);
        return handler.packetQueue.size();
    }
    static unsigned char *txPacket(RF4CEProtocolHandler &handler) { return handler.txPacket; }
    static unsigned char *txFrame(RF4CEProtocolHandler &handler) { return handler.txFrame; }
};

// Stands in for the window as the Qt parent of the workers: records, in order, every call the workers
// make by name.
class RecordingWindow : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString slot;
        QString traceString;
        int keyCode = 0;
        unsigned char keyFlags = 0;
    };

    QList<Call> calls;

    QStringList traceLines() const
    {
        QStringList lines;
        for (const Call &call : calls) {
            if (call.slot == QLatin1String("postTrace"))
                lines.append(call.traceString);
        }
        return lines;
    }

public slots:
    void postTrace(QString traceString) { calls.append({QStringLiteral("postTrace"), traceString, 0, 0}); }
    void keyCodePressed(int keyCode, unsigned char keyFlags)
    {
        calls.append({QStringLiteral("keyCodePressed"), QString(), keyCode, keyFlags});
    }
};

#endif // PTYLINK_H
