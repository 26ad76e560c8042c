#ifndef SERIALHANDLER_H
#define SERIALHANDLER_H

#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <atomic>

class RF4CEProtocolHandler;

// Owns the serial port to the target. Its thread polls the port, recovers frames from the byte stream
// and hands each complete packet to the protocol worker.
class SerialHandler : public QThread
{
    Q_OBJECT

public:
    SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler);
    ~SerialHandler() override;

    bool openPort(const QSerialPortInfo &portInfo);
    void closePort();
    int writeFrame(const char *data, unsigned char length);

protected:
    void run() override;

private:
    // Tests observe the worker's private state through this one friend.
    friend class SerialHandlerInspector;

    std::atomic<bool> running;
    bool waitingForStart;
    QList<char> *currentPacket;
    QSerialPort serialPort;
    RF4CEProtocolHandler *protocolHandler;
};

#endif // SERIALHANDLER_H
