#ifndef SERIALHANDLER_H
#define SERIALHANDLER_H

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <atomic>
#include <mutex>

class RF4CEProtocolHandler;

// Owns the serial port to the target. Its thread polls the port, recovers frames from the byte stream
// and hands each complete packet to the protocol worker.
//
// QSerialPort is not thread-safe and its read notifier runs in the thread the port object lives in, so
// while the worker runs the port belongs to the worker thread alone: openPort moves it there, run()
// moves it back before it returns, and frames written in the meantime wait in a small queue that run()
// writes out.
class SerialHandler : public QThread
{
    Q_OBJECT

public:
    SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler);
    ~SerialHandler() override;

    bool openPort(const QSerialPortInfo &portInfo);
    // Opens a port by the name the machine lists it under or by the path of any serial device, such as a
    // pseudo-terminal or a port the machine does not list.
    bool openPort(const QString &portNameOrPath);
    // Why the last open failed; asked only while the worker is not running.
    QString openErrorString() const;
    void closePort();
    int writeFrame(const char *data, unsigned char length);

protected:
    void run() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class SerialHandlerInspector;

    // Configures, opens and starts reading the port already selected in serialPort.
    bool openSelectedPort();
    void writePendingFrames();
    void waitForTraffic();
    void returnPortToOwner();
    // Hands the bytes of the line, with the moment they were read or written, to a receiver that has a slot
    // "serialTraffic(QByteArray,bool,QDateTime)" (a program that captures the line); the window has none.
    void postTraffic(const QByteArray &bytes, bool fromTarget);

    std::atomic<bool> running;
    bool reportTraffic = false;
    bool waitingForStart;
    QList<char> *currentPacket;
    QSerialPort serialPort;
    RF4CEProtocolHandler *protocolHandler;

    // Guards the two members below; held only to append, take or flip, never while touching the port.
    std::mutex pendingFramesMutex;
    bool portOnWorkerThread;
    QList<QByteArray> pendingFrames;
    QThread *portOwnerThread;
};

#endif // SERIALHANDLER_H
