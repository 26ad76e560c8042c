#ifndef SERIALHANDLER_H
#define SERIALHANDLER_H

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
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
    void closePort();
    int writeFrame(const char *data, unsigned char length);

    // Why the last openPort failed, in the port's own terms; NoError after an open that succeeded.
    QSerialPort::SerialPortError openError() const { return lastOpenError; }
    QString openErrorString() const { return lastOpenErrorString; }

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

    std::atomic<bool> running;
    bool waitingForStart;
    QList<char> *currentPacket;
    QSerialPort serialPort;
    RF4CEProtocolHandler *protocolHandler;
    QSerialPort::SerialPortError lastOpenError = QSerialPort::NoError;
    QString lastOpenErrorString;

    // Guards the two members below; held only to append, take or flip, never while touching the port.
    std::mutex pendingFramesMutex;
    bool portOnWorkerThread;
    QList<QByteArray> pendingFrames;
    QThread *portOwnerThread;
};

#endif // SERIALHANDLER_H
