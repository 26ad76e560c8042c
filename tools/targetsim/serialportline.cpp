#include "simulatorline.h"

#include <QSerialPort>

namespace {

// On a serial port, the port object holds at most about this much of the output at a time.
const qint64 SerialPortChunk = 4096;

// A serial port that exists. Whether anything listens at the other end cannot be told there: the line
// counts as held by a tool all the time.
class SerialPortLine : public SimulatorLine
{
public:
    explicit SerialPortLine(const QString &portName) : port(portName, this)
    {
        port.setBaudRate(QSerialPort::Baud115200);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        connect(&port, &QSerialPort::readyRead, this, [this] { emit bytesRead(port.readAll()); });
        connect(&port, &QSerialPort::bytesWritten, this, &SimulatorLine::roomForBytes);
    }

    bool open(QString &error)
    {
        if (port.open(QIODevice::ReadWrite))
            return true;
        error = QStringLiteral("cannot open %1: %2").arg(port.portName(), port.errorString());
        return false;
    }

    QString name() const override { return port.portName(); }
    bool seesToolOpen() const override { return false; }
    bool toolHasLine() override { return true; }

    // The port takes whole writes while it holds less than a chunk; bytesWritten() tells of room.
    qint64 write(const char *data, qint64 size) override
    {
        if (port.bytesToWrite() >= SerialPortChunk)
            return 0;
        port.write(data, size);
        return size;
    }

    void setOutputWaiting(bool) override {}
    // What the port took is sent without the tool's help: waitForBytesWritten() at quit sees it leave.
    bool toolHasReadAll() override { return true; }

    bool writeAllAtQuit(const QList<QByteArray> &rest, int waitMs) override
    {
        for (const QByteArray &bytes : rest)
            port.write(bytes);
        port.waitForBytesWritten(waitMs);
        return true;
    }

private:
    QSerialPort port;
};

} // namespace

std::unique_ptr<SimulatorLine> openSerialPortLine(const QString &portName, QString &error)
{
    auto line = std::make_unique<SerialPortLine>(portName);
    if (!line->open(error))
        return nullptr;
    return line;
}
