#include "capturesession.h"

#include "audio/rf4ceaudiohandler.h"
#include "protocol/packetrules.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"

CaptureSession::CaptureSession(const QString &codecPresetName, const CodecSettings *customCodec, QObject *parent)
    : QObject(parent)
{
    // Built in the window's order: the audio worker with the hardware preset, the custom preset, then the
    // protocol and serial workers that hand data down to it.
    audioHandler = new RF4CEAudioHandler(this, QString::fromLatin1(HardwareCodecPreset.name));
    if (customCodec != nullptr)
        audioHandler->setCustomCodecSettings(QString::fromLatin1(CustomCodecPresetName), *customCodec);
    audioHandler->selectCodecSettings(codecPresetName);
    protocolHandler = new RF4CEProtocolHandler(this, audioHandler);
    serialHandler = new SerialHandler(this, protocolHandler);
}

CaptureSession::~CaptureSession()
{
    close();
    // The protocol worker goes first, as in the window: it points at the audio worker.
    delete protocolHandler;
    delete serialHandler;
    delete audioHandler;
}

bool CaptureSession::open(const QString &port, QString *reason)
{
    close();
    if (!serialHandler->openPort(port)) {
        *reason = serialHandler->openErrorString();
        return false;
    }
    protocolHandler->startWorker();
    audioHandler->startWorker();
    connected = true;
    return true;
}

void CaptureSession::close()
{
    if (!connected)
        return;
    audioHandler->stopWorker();
    protocolHandler->stopWorker();
    serialHandler->closePort();
    connected = false;
}

int CaptureSession::sendPairRequest()
{
    if (!connected)
        return 0;
    const int written = protocolHandler->sendPairRequest(serialHandler);
    postTrace(QStringLiteral("Pairing Request Sent"));
    return written;
}

int CaptureSession::sendIdentifyRequest()
{
    if (!connected)
        return 0;
    const int written = protocolHandler->sendIdentifyRequest(serialHandler);
    postTrace(QStringLiteral("Identify Request Sent"));
    return written;
}

void CaptureSession::postTrace(QString traceString)
{
    emit traceLine(traceString);
}

void CaptureSession::keyCodePressed(int keyCode, unsigned char keyFlags)
{
    // The protocol worker has already ended the recording in line order; this call is accounted for.
    if (keyCode == VoiceEndKeyCode)
        audioHandler->endAudioStream();
    emit keyReported(keyCode, keyFlags);
}

void CaptureSession::addWaveFile(QString waveFileName)
{
    // The recording's report follows with everything about it.
    Q_UNUSED(waveFileName)
}

void CaptureSession::recordingFinished(RecordingReport report)
{
    emit recordingReported(report);
}

void CaptureSession::packetRejected(QString reason)
{
    emit rejected(reason);
}

void CaptureSession::serialTraffic(QByteArray bytes, bool fromTarget, QDateTime when)
{
    emit traffic(bytes, fromTarget, when);
}

void CaptureSession::serialPortLost(QString reason)
{
    // A report from a connection closed since is stale.
    if (!connected || !serialHandler->portLost())
        return;
    emit portLost(reason);
}
