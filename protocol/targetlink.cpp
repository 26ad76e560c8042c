#include "protocol/targetlink.h"

#include "audio/rf4ceaudiohandler.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"

#include <QFileInfo>

bool portHeldElsewhere(QSerialPort::SerialPortError error, const QString &systemLocation)
{
    bool held = error == QSerialPort::PermissionError;
#ifdef Q_OS_UNIX
    const QFileInfo node(systemLocation);
    held = held && node.isReadable() && node.isWritable();
#else
    Q_UNUSED(systemLocation)
#endif
    return held;
}

TargetLink::TargetLink(QObject *parent, const PlaybackOutputFactory &makePlaybackOutput) : QObject(parent)
{
    linkEvents = new LinkEvents(this);
    // Each worker is handed the one it passes its data down to.
    audio = new RF4CEAudioHandler(this, QString::fromLatin1(HardwareCodecPreset.name), makePlaybackOutput);
    protocol = new RF4CEProtocolHandler(this, audio);
    serial = new SerialHandler(this, protocol);
    audio->setEvents(linkEvents);
    protocol->setEvents(linkEvents);
    serial->setEvents(linkEvents);
    // Queued from the protocol worker's thread, in its place among the workers' calls on this object.
    connect(linkEvents, &LinkEvents::portLost, this, &TargetLink::handlePortLoss);
}

TargetLink::~TargetLink()
{
    close();
    // Each goes before the one it points at.
    delete serial;
    delete protocol;
    delete audio;
}

bool TargetLink::open(const QSerialPortInfo &port, PortOpenFailure *failure)
{
    close();
    return startAfterOpen(serial->openPort(port), port.portName(), port.systemLocation(), failure);
}

bool TargetLink::open(const QString &portNameOrPath, PortOpenFailure *failure)
{
    close();
    // A bare name stands for the device of that name, as the serial port takes it.
    QString location = portNameOrPath;
#ifdef Q_OS_UNIX
    if (!location.contains(QLatin1Char('/')))
        location.prepend(QStringLiteral("/dev/"));
#endif
    return startAfterOpen(serial->openPort(portNameOrPath), portNameOrPath, location, failure);
}

bool TargetLink::startAfterOpen(bool opened, const QString &portName, const QString &systemLocation,
                                PortOpenFailure *failure)
{
    if (!opened) {
        if (failure != nullptr) {
            failure->portName = portName;
            failure->heldElsewhere = portHeldElsewhere(serial->openError(), systemLocation);
            failure->systemReason = serial->openErrorString();
        }
        return false;
    }
    protocol->startWorker();
    audio->startWorker();
    connected = true;
    return true;
}

void TargetLink::close()
{
    if (!connected)
        return;
    audio->stopWorker();
    protocol->stopWorker();
    serial->closePort();
    connected = false;
}

void TargetLink::closeAfterLastRead()
{
    if (!connected)
        return;
    serial->closePort();
    protocol->stopWorkerAfterQueue();
    audio->stopWorker();
    connected = false;
}

int TargetLink::sendPairRequest()
{
    if (!connected)
        return 0;
    const int written = protocol->sendPairRequest(serial);
    postTrace(QStringLiteral("Pairing Request Sent"));
    return written;
}

int TargetLink::sendIdentifyRequest()
{
    if (!connected)
        return 0;
    const int written = protocol->sendIdentifyRequest(serial);
    postTrace(QStringLiteral("Identify Request Sent"));
    return written;
}

void TargetLink::setCustomCodecSettings(const CodecSettings &settings)
{
    audio->setCustomCodecSettings(QString::fromLatin1(CustomCodecPresetName), settings);
}

void TargetLink::selectCodecPreset(const QString &presetName)
{
    if (connected)
        audio->stopWorker();
    audio->selectCodecSettings(presetName);
    if (connected)
        audio->startWorker();
}

void TargetLink::setBaudRate(qint32 baudRate)
{
    serial->setBaudRate(baudRate);
}

void TargetLink::setRealtimePlayback(bool on)
{
    audio->setRealtimePlayback(on);
}

void TargetLink::postTrace(QString traceString)
{
    emit traceLine(traceString);
}

void TargetLink::keyCodePressed(int keyCode, unsigned char keyFlags)
{
    // The protocol worker has already ended the recording where the report stood on the line; this call is
    // accounted for and ends nothing more.
    if (keyCode == VoiceEndKeyCode)
        audio->endAudioStream();
    emit keyReported(keyCode, keyFlags);
}

void TargetLink::addWaveFile(QString waveFileName)
{
    emit recordingAdded(waveFileName);
}

void TargetLink::handlePortLoss(const PortLoss &loss)
{
    // A report from a connection that has been closed since, or replaced by a new one, is stale.
    if (!connected || !serial->portLost())
        return;
    emit portLost(loss.reason);
}
