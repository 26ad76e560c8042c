#ifndef CAPTURESESSION_H
#define CAPTURESESSION_H

#include "audio/codecsettings.h"
#include "audio/recordingreport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class RF4CEAudioHandler;
class RF4CEProtocolHandler;
class SerialHandler;

// The three workers of the tool with this object in the window's place: it is their Qt parent, they reach
// it through the slots below (invoked by name, queued), and it hands what they report on as signals. It
// starts and stops them in the window's order and forwards a voice-end report to the audio worker as the
// window does.
class CaptureSession : public QObject
{
    Q_OBJECT

public:
    // `customCodec` is offered under the custom preset's name when given.
    CaptureSession(const QString &codecPresetName, const CodecSettings *customCodec, QObject *parent = nullptr);
    ~CaptureSession() override;

    // Opens the port (a listed name or a device path) and starts the workers. False with the reason when
    // the port cannot be opened.
    bool open(const QString &port, QString *reason);
    // Stops the workers: the recording in progress is saved. What they posted on the way reaches the slots
    // afterwards, in order, from the event loop.
    void close();
    bool isOpen() const { return connected; }

    // Send the two commands; the result is the number of bytes handed to the port.
    int sendPairRequest();
    int sendIdentifyRequest();

signals:
    void traceLine(const QString &line);
    void keyReported(int keyCode, unsigned char keyFlags);
    void recordingReported(const RecordingReport &report);
    void rejected(const QString &reason);
    void traffic(const QByteArray &bytes, bool fromTarget, const QDateTime &when);
    void portLost(const QString &reason);

public slots:
    void postTrace(QString traceString);
    void keyCodePressed(int keyCode, unsigned char keyFlags);
    void addWaveFile(QString waveFileName);
    void recordingFinished(RecordingReport report);
    void packetRejected(QString reason);
    void serialTraffic(QByteArray bytes, bool fromTarget, QDateTime when);
    void serialPortLost(QString reason);

private:
    RF4CEAudioHandler *audioHandler;
    RF4CEProtocolHandler *protocolHandler;
    SerialHandler *serialHandler;
    bool connected = false;
};

#endif // CAPTURESESSION_H
