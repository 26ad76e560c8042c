#ifndef CAPTURERUN_H
#define CAPTURERUN_H

#include "audio/codecsettings.h"
#include "audio/recordingreport.h"
#include "captureevents.h"
#include "captureoptions.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>

class CaptureSession;
class StopSignals;

// One run of rf4ce-capture: the profile and files the command line names, the workers' session, the
// events on standard output, and how and when the run ends.
class CaptureRun : public QObject
{
    Q_OBJECT

public:
    explicit CaptureRun(const CaptureOptions &options, QObject *parent = nullptr);
    ~CaptureRun() override;

    // Reads the profile, creates the output folder and moves into it, and creates the trace and capture
    // files. False with one line that says what is wrong (exit code 2).
    bool prepare(QString *error);
    // Opens the port and starts the workers, then sends the commands asked for. False with one line that
    // says why when the port cannot be opened (exit code 3).
    bool start(QString *error);

signals:
    // Every file is closed; the program may end with this exit code.
    void finished(int exitCode);

private:
    void print(const CaptureEvent &event);
    void writeTraceLine(const QString &line);
    void handleTraceLine(const QString &line);
    void handleKey(int keyCode, unsigned char keyFlags);
    void handleRecording(const RecordingReport &report);
    void handleTraffic(const QByteArray &bytes, bool fromTarget, const QDateTime &when);
    void handlePortLost(const QString &reason);
    void keyPressed(int keyCode);
    QVector<NamedKey> keysNotSeen() const;
    NamedKey namedKey(int code) const;
    QString writeReportFile(const RecordingReport &report);
    // Stops the workers; the run completes once what they posted while stopping has been handled.
    void finish(int exitCode, const QString &reason);
    void complete();

    CaptureOptions options;
    QString profileName;
    QVector<NamedKey> profileKeys;
    bool customCodecAvailable = false;
    CodecSettings customCodec;

    QFile traceFile;
    bool traceStarted = false;
    QFile captureFile;
    QDateTime captureStart;

    CaptureSession *session = nullptr;
    StopSignals *stopSignals = nullptr;
    QTimer durationTimer;
    QTimer timeoutTimer;

    QSet<int> keyCodesSeen;
    // A key report reached us; its packet's trace line is the next "PACKET -- " line.
    bool keyReportLineDue = false;
    bool finishing = false;
    int exitCode = ExitDone;
    QString stopReason;
};

#endif // CAPTURERUN_H
