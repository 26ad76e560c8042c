#include "serial/serialhandler.h"

#include "common/threadhandoff.h"
#include "protocol/linkevents.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/framing.h"

#include <QDateTime>
#include <QDebug>

#include <chrono>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

constexpr qint32 TargetBaudRate = 115200;

// Frames still queued when the loop ends get this long to leave before the port changes hands.
constexpr int FinalWriteWaitMs = 100;

// The wall clock in microseconds since the epoch: line captures stamp bytes finer than a millisecond, and
// the packets' read times are this same reading cut to the millisecond.
qint64 microsecondsSinceEpoch()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 millisecondsOf(qint64 microseconds)
{
    return microseconds >= 0 ? microseconds / 1000 : (microseconds - 999) / 1000;
}

} // namespace

SerialHandler::SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler)
    : WorkerThread(parent), lineBaudRate(TargetBaudRate), waitingForStart(true), currentPacket(nullptr),
      protocolHandler(protocolHandler), portOnWorkerThread(false), portOwnerThread(nullptr)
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

bool SerialHandler::openSelectedPort()
{
    serialPort.setBaudRate(lineBaudRate, QSerialPort::AllDirections);
    serialPort.setParity(QSerialPort::NoParity);
    serialPort.setDataBits(QSerialPort::Data8);
    serialPort.setStopBits(QSerialPort::OneStop);
    serialPort.setFlowControl(QSerialPort::NoFlowControl);
    resetReceiveState(waitingForStart, currentPacket);
    if (!serialPort.open(QIODevice::ReadWrite)) {
        lastOpenError = serialPort.error();
        lastOpenErrorString = serialPort.errorString();
        return false;
    }
    lastOpenError = QSerialPort::NoError;
    lastOpenErrorString.clear();

    portOwnerThread = serialPort.thread();
    {
        std::lock_guard<std::mutex> lock(pendingFramesMutex);
        pendingFrames.clear();
        portOnWorkerThread = true;
    }
    lost = false;
    serialPort.moveToThread(this);
    startRunning();
    return true;
}

void SerialHandler::closePort()
{
    stopRunning();
    serialPort.close();
}

void SerialHandler::wakeWorker()
{
    // Ends the worker's event loop, also one that has not begun yet: it then returns at once.
    quit();
}

int SerialHandler::writeFrame(const char *data, unsigned char length)
{
    {
        std::lock_guard<std::mutex> lock(pendingFramesMutex);
        if (portOnWorkerThread) {
            pendingFrames.append(QByteArray(data, length));
            // Wakes the worker; a frame queued before its loop is up is written when the loop starts.
            if (loopContext != nullptr)
                QMetaObject::invokeMethod(
                    loopContext, [this] { writePendingFrames(); }, Qt::QueuedConnection);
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
            postTraffic(frame, false, microsecondsSinceEpoch());
    }
    // Out at once rather than at the write notifier's next turn of the loop.
    if (serialPort.bytesToWrite() > 0)
        serialPort.flush();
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

void SerialHandler::setEvents(LinkEvents *linkEvents)
{
    events = linkEvents;
}

void SerialHandler::postTraffic(const QByteArray &bytes, bool fromTarget, qint64 timeUs)
{
    emit events->lineTraffic(
        LineTraffic{bytes, fromTarget, QDateTime::fromMSecsSinceEpoch(millisecondsOf(timeUs)), timeUs});
}

void SerialHandler::readAvailableBytes()
{
    const QByteArray bytes = serialPort.readAll();
    if (bytes.isEmpty())
        return;
    // Every packet completed by this read was read by now.
    const qint64 readTimeUs = microsecondsSinceEpoch();
    const qint64 readTimeMs = millisecondsOf(readTimeUs);
    if (reportTraffic)
        postTraffic(bytes, true, readTimeUs);
    for (const char byte : bytes) {
        if (QList<char> *packet = receiveByte(static_cast<unsigned char>(byte), waitingForStart, currentPacket))
            protocolHandler->enqueuePacket(packet, readTimeMs);
    }
}

void SerialHandler::handlePortError(QSerialPort::SerialPortError error)
{
    // A port that is gone (a device removed, a line hung up for good) either reports a resource error or
    // keeps waking the reader with reads that fail, which would spin the loop; both end the connection.
    // Anything else (a failed write, a parity error) leaves it standing.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !running || lost)
        return;
    const QString reason = QStringLiteral("%1 (%2)").arg(error == QSerialPort::ResourceError
                                                             ? QStringLiteral("the device is no longer available")
                                                             : QStringLiteral("the device can no longer be read"),
                                                         systemReasonForLoss());
    qDebug().noquote() << QStringLiteral("Serial port %1 lost: %2").arg(serialPort.portName(), reason);
    lost = true;
    // Through the protocol worker's queue, so the report follows every packet that came before the loss.
    protocolHandler->enqueuePortLoss(reason);
    quit();
}

QString SerialHandler::systemReasonForLoss()
{
#ifdef Q_OS_UNIX
    // A read that finds the end of the line sets no error number, and the port's text is then only "Unknown
    // error"; the line itself tells whether the other side hung up.
    pollfd line{static_cast<int>(serialPort.handle()), POLLIN, 0};
    if (line.fd >= 0 && ::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP) != 0)
        return QStringLiteral("the other side hung up the line");
#endif
    return serialPort.errorString();
}

void SerialHandler::run()
{
    const ThreadEndMark endMark(this);
    reportTraffic = events != nullptr && events->wants(LinkEvents::Traffic);
    {
        QObject context;
        connect(&serialPort, &QSerialPort::readyRead, &context, [this] { readAvailableBytes(); });
        connect(&serialPort, &QSerialPort::errorOccurred, &context,
                [this](QSerialPort::SerialPortError error) { handlePortError(error); });
        {
            std::lock_guard<std::mutex> lock(pendingFramesMutex);
            loopContext = &context;
        }
        // Whatever arrived or was queued before the loop was up.
        writePendingFrames();
        readAvailableBytes();
        if (running && serialPort.isOpen())
            exec();
        {
            std::lock_guard<std::mutex> lock(pendingFramesMutex);
            loopContext = nullptr;
        }
    }
    returnPortToOwner();
}
