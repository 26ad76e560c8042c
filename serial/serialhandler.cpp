#include "serial/serialhandler.h"

#include "common/receiverslots.h"
#include "common/threadhandoff.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/framing.h"

#include <QDateTime>
#include <QDebug>

#include <memory>
#include <new>

namespace {

constexpr qint32 TargetBaudRate = 115200;

// Stands in for the idle sleep of the read loop: returns as soon as bytes arrive.
constexpr int IdleWaitMs = 1;

// Frames still queued when the loop ends get this long to leave before the port changes hands.
constexpr int FinalWriteWaitMs = 100;

} // namespace

SerialHandler::SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler)
    : QThread(parent), running(false), waitingForStart(true), currentPacket(nullptr), protocolHandler(protocolHandler),
      portOnWorkerThread(false), portOwnerThread(nullptr)
{
}

SerialHandler::~SerialHandler()
{
    // The window closes the port before it is destroyed; closing here as well keeps a destroyed window
    // from taking a running thread with it.
    if (isRunning())
        closePort();
    resetReceiveState(waitingForStart, currentPacket);
}

bool SerialHandler::openPort(const QSerialPortInfo &portInfo)
{
    // The window always closes first; a second open must still not reach a port the worker holds.
    if (isRunning())
        closePort();
    serialPort.setPort(portInfo);
    return openSelectedPort();
}

bool SerialHandler::openPort(const QString &portNameOrPath)
{
    if (isRunning())
        closePort();
    serialPort.setPortName(portNameOrPath);
    return openSelectedPort();
}

QString SerialHandler::openErrorString() const
{
    return serialPort.errorString();
}

bool SerialHandler::openSelectedPort()
{
    serialPort.setBaudRate(TargetBaudRate, QSerialPort::AllDirections);
    serialPort.setParity(QSerialPort::NoParity);
    serialPort.setDataBits(QSerialPort::Data8);
    serialPort.setStopBits(QSerialPort::OneStop);
    serialPort.setFlowControl(QSerialPort::NoFlowControl);
    resetReceiveState(waitingForStart, currentPacket);
    if (!serialPort.open(QIODevice::ReadWrite))
        return false;

    portOwnerThread = serialPort.thread();
    {
        std::lock_guard<std::mutex> lock(pendingFramesMutex);
        pendingFrames.clear();
        portOnWorkerThread = true;
    }
    serialPort.moveToThread(this);
    running = true;
    start();
    return true;
}

void SerialHandler::closePort()
{
    running = false;
    while (isRunning()) {
    }
    markThreadJoined(this);
    serialPort.close();
}

int SerialHandler::writeFrame(const char *data, unsigned char length)
{
    {
        std::lock_guard<std::mutex> lock(pendingFramesMutex);
        if (portOnWorkerThread) {
            pendingFrames.append(QByteArray(data, length));
            return length;
        }
    }
    if (!serialPort.isOpen())
        return 0;
    return static_cast<int>(serialPort.write(data, length));
}

void SerialHandler::writePendingFrames()
{
    QList<QByteArray> frames;
    {
        std::lock_guard<std::mutex> lock(pendingFramesMutex);
        frames.swap(pendingFrames);
    }
    for (const QByteArray &frame : qAsConst(frames)) {
        if (serialPort.write(frame) != frame.size())
            qDebug().noquote() << "Error writing frame to serial port:" << serialPort.errorString();
        else if (reportTraffic)
            postTraffic(frame, false);
    }
    // Without an event loop on this thread the port's write notifier never fires: push the bytes out
    // here (and in waitForReadyRead, which also writes while bytes are pending).
    if (serialPort.bytesToWrite() > 0)
        serialPort.flush();
}

void SerialHandler::waitForTraffic()
{
    if (serialPort.waitForReadyRead(IdleWaitMs))
        return;
    // A line that fails at once (a hung-up device) must not turn the idle wait into a busy loop.
    const QSerialPort::SerialPortError error = serialPort.error();
    if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
        serialPort.clearError();
        msleep(IdleWaitMs);
    }
}

void SerialHandler::returnPortToOwner()
{
    writePendingFrames();
    while (serialPort.isOpen() && serialPort.bytesToWrite() > 0 && serialPort.waitForBytesWritten(FinalWriteWaitMs)) {
    }
    serialPort.moveToThread(portOwnerThread);
    // From here on the window's thread may use the port directly again. Frames queued after the last
    // write above can only come from a loop that ended because the port stopped being open.
    std::lock_guard<std::mutex> lock(pendingFramesMutex);
    portOnWorkerThread = false;
    pendingFrames.clear();
}

void SerialHandler::postTraffic(const QByteArray &bytes, bool fromTarget)
{
    QMetaObject::invokeMethod(parent(), "serialTraffic", Qt::QueuedConnection, Q_ARG(QByteArray, bytes),
                              Q_ARG(bool, fromTarget), Q_ARG(QDateTime, QDateTime::currentDateTime()));
}

void SerialHandler::run()
{
    const ThreadEndMark endMark(this);
    reportTraffic = receiverHasSlot(parent(), "serialTraffic(QByteArray,bool,QDateTime)");
    while (running) {
        if (!serialPort.isOpen())
            break;
        writePendingFrames();

        const qint32 available = static_cast<qint32>(serialPort.bytesAvailable());
        if (available == 0) {
            waitForTraffic();
            continue;
        }
        if (available < 0) {
            qDebug("Fatal Error! Should not be negative");
            msleep(IdleWaitMs);
            continue;
        }

        std::unique_ptr<char[]> buffer(new (std::nothrow) char[available]);
        if (!buffer) {
            qDebug("Error allocating memory for serial byte array");
            continue;
        }
        if (serialPort.read(buffer.get(), available) != available)
            continue;
        if (reportTraffic)
            postTraffic(QByteArray(buffer.get(), available), true);
        for (qint32 i = 0; i < available; ++i) {
            if (QList<char> *packet =
                    receiveByte(static_cast<unsigned char>(buffer[i]), waitingForStart, currentPacket))
                protocolHandler->enqueuePacket(packet);
        }
    }
    returnPortToOwner();
}
