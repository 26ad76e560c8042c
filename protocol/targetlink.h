#ifndef TARGETLINK_H
#define TARGETLINK_H

#include "audio/audioout48.h"
#include "audio/codecsettings.h"
#include "audio/recordingreport.h"
#include "protocol/linkevents.h"
#include "protocol/packetrules.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

class RF4CEAudioHandler;
class RF4CEProtocolHandler;
class SerialHandler;

// Whether a port that refused to open is held by another program. Its hold shows as a refused permission
// (a lock file or an exclusive open on Unix, a sharing violation on Windows); on Unix a device node this user
// may not open fails the same way, and only an accessible one is held elsewhere.
bool portHeldElsewhere(QSerialPort::SerialPortError error, const QString &systemLocation);

// Why a port could not be opened.
struct PortOpenFailure
{
    QString portName;
    bool heldElsewhere = false;
    // The port's own words.
    QString systemReason;
};

// The link to the target device, the project's layer between the workers and a face: the serial, protocol
// and audio workers, created in that order of hand-down with this object as their Qt parent, opened on a
// port, started and stopped in order, and the two commands. The workers call its three public slots below
// by name and queued, as they would call the window's, and it hands what they report on as signals in the
// order they were posted. Everything else the workers report comes as typed values through `events()`,
// which a face connects to for the kinds it wants, before the link opens. The window and rf4ce-capture each
// hold one and only show or print what it reports.
class TargetLink : public QObject
{
    Q_OBJECT

public:
    // The audio worker starts with the hardware codec preset, and plays live through the output
    // `makePlaybackOutput` makes, from now until the link goes; without one, live playback plays nothing.
    explicit TargetLink(QObject *parent = nullptr, const PlaybackOutputFactory &makePlaybackOutput = {});
    ~TargetLink() override;

    // Opens the port and starts the workers in the order serial, protocol, audio. A link already open is
    // closed first. False when the port cannot be opened, with why in `failure`.
    bool open(const QSerialPortInfo &port, PortOpenFailure *failure);
    // A port by the name the machine lists it under or by the path of any serial device.
    bool open(const QString &portNameOrPath, PortOpenFailure *failure);
    // Stops the workers in the order audio, protocol, serial: the recording in progress is saved. What they
    // posted on the way reaches the signals afterwards, in order, from the event loop.
    void close();
    // Closes the port first, then lets the protocol and audio workers handle everything read so far before
    // they stop: the recording in progress is saved with all that arrived. For the end of a run that records
    // the line; the window stops its workers in the order of close().
    void closeAfterLastRead();
    bool isOpen() const { return connected; }

    // The two commands, each followed by its trace line; the result is the number of bytes handed to the
    // port (0 while closed, when nothing is sent and no line is traced).
    int sendPairRequest();
    int sendIdentifyRequest();

    // Offers `settings` under the custom preset's name.
    void setCustomCodecSettings(const CodecSettings &settings);
    // Changes the codec preset; while open, the audio worker alone is stopped and started again around it.
    void selectCodecPreset(const QString &presetName);
    void setRealtimePlayback(bool on);
    // The line speed from the next open on (115200, the target's, unless set).
    void setBaudRate(qint32 baudRate);

    // The typed reports of the workers: valid and rejected packets, line traffic, port loss, recordings.
    // While `packetReceived` is connected, a valid packet's trace line comes only as that event, not as a
    // `traceLine` as well.
    LinkEvents *events() const { return linkEvents; }

    RF4CEAudioHandler *audioHandler() const { return audio; }
    RF4CEProtocolHandler *protocolHandler() const { return protocol; }
    SerialHandler *serialHandler() const { return serial; }

signals:
    void traceLine(const QString &line);
    void keyReported(int keyCode, unsigned char keyFlags);
    void recordingAdded(const QString &waveFileName);
    // The port went away under the open link; the link is still open until the face closes it.
    void portLost(const QString &reason);

public slots:
    // Invoked by the workers, by name and queued (common/receivercalls.h).
    void postTrace(QString traceString);
    void keyCodePressed(int keyCode, unsigned char keyFlags);
    void addWaveFile(QString waveFileName);

private:
    // Tests that run a worker alone mark the link open through the window's inspector.
    friend class DialogInspector;

    bool startAfterOpen(bool opened, const QString &portName, const QString &systemLocation, PortOpenFailure *failure);
    void handlePortLoss(const PortLoss &loss);

    LinkEvents *linkEvents;
    RF4CEAudioHandler *audio;
    RF4CEProtocolHandler *protocol;
    SerialHandler *serial;
    bool connected = false;
};

#endif // TARGETLINK_H
