#ifndef SERIALHANDLER_H
#define SERIALHANDLER_H

#include "common/workerthread.h"

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

class LinkEvents;
class RF4CEProtocolHandler;

// Owns the serial port to the target. Its thread sleeps in an event loop until the port has bytes or a
// frame is to be written, recovers frames from the byte stream and hands each complete packet to the
// protocol worker.
//
// QSerialPort is not thread-safe and its notifiers run in the thread the port object lives in, so while the
// worker runs the port belongs to the worker thread alone: openPort moves it there, run() moves it back
// before it returns, and frames written in the meantime wait in a small queue that the worker writes out
// when it is woken for them.
//
// When the port goes away under a connection (an adapter pulled, the other side of a pseudo-terminal
// closed) the loop ends by itself and the worker reports it, behind the packets received before, through the
// protocol worker's queue, as a `PortLoss` event.
class SerialHandler : public WorkerThread
{
    Q_OBJECT

public:
    SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler);
    ~SerialHandler() override;

    bool openPort(const QSerialPortInfo &portInfo);
    // Opens a port by the name the machine lists it under or by the path of any serial device, such as a
    // pseudo-terminal or a port the machine does not list.
    bool openPort(const QString &portNameOrPath);
    void closePort();
    // The line speed of the next open: the target's 115200 unless a face offers another (8N1 either way).
    void setBaudRate(qint32 baudRate) { lineBaudRate = baudRate; }
    int writeFrame(const char *data, unsigned char length);
    // Where every byte read and written is reported (`LineTraffic`), when something is connected to it when
    // the worker starts; none (the default) reports nothing.
    void setEvents(LinkEvents *events);
    // True once the port went away under the running connection; cleared by the next open.
    bool portLost() const { return lost; }

    // Why the last openPort failed, in the port's own terms; NoError after an open that succeeded.
    QSerialPort::SerialPortError openError() const { return lastOpenError; }
    QString openErrorString() const { return lastOpenErrorString; }

protected:
    void run() override;
    void wakeWorker() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class SerialHandlerInspector;

    // Configures, opens and starts reading the port already selected in serialPort.
    bool openSelectedPort();
    void writePendingFrames();
    void readAvailableBytes();
    void handlePortError(QSerialPort::SerialPortError error);
    // Why the port went away, in the system's words.
    QString systemReasonForLoss();
    void returnPortToOwner();
    // Reports the bytes of the line, with the moment they were read or written in microseconds since the
    // epoch (to a program that captures the line; the window takes none).
    void postTraffic(const QByteArray &bytes, bool fromTarget, qint64 timeUs);

    std::atomic<bool> lost{false};
    LinkEvents *events = nullptr;
    bool reportTraffic = false;
    qint32 lineBaudRate;
    bool waitingForStart;
    QList<char> *currentPacket;
    QSerialPort serialPort;
    RF4CEProtocolHandler *protocolHandler;
    QSerialPort::SerialPortError lastOpenError = QSerialPort::NoError;
    QString lastOpenErrorString;

    // Guards the members below; held only to append, take, flip or post, never while touching the port.
    std::mutex pendingFramesMutex;
    bool portOnWorkerThread;
    QList<QByteArray> pendingFrames;
    // Lives on the worker's thread while its loop runs: wakes it for frames to write.
    QObject *loopContext = nullptr;
    QThread *portOwnerThread;
};

#endif // SERIALHANDLER_H
