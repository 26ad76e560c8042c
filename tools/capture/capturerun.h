#ifndef CAPTURERUN_H
#define CAPTURERUN_H

#include "audio/codecsettings.h"
#include "audio/recordingreport.h"
#include "benchreport.h"
#include "captureevents.h"
#include "captureoptions.h"
#include "protocol/packetrules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class TargetLink;

// One run of rf4ce-capture: the profile and files the command line names, the link to the target, the
// events on standard output, and how and when the run ends.
class CaptureRun : public QObject
{
    Q_OBJECT

public:
    explicit CaptureRun(const CaptureOptions &options, QObject *parent = nullptr);
    ~CaptureRun() override;

    // Reads the profile and checks that the output folder and the files named can be written, without
    // creating or changing any of them. False with one line that says what is wrong (exit code 2).
    bool prepare(QString *error);
    // Opens the port and starts the workers, then creates the output folder and the files named, and sends
    // the commands asked for. False with one line that says why when the port cannot be opened (exit code 3)
    // or a file cannot be created after all (exit code 2); `exitCode` tells which.
    bool start(QString *error, int *exitCode);

    // Ends the run through its ordinary path (a signal). Signals reach the run through the event loop, which
    // runs only once the run has started, so one taken while starting ends it right after.
    void requestStop(const QString &reason);

signals:
    // Every file is closed; the program may end with this exit code.
    void finished(int exitCode);

private:
    void print(const CaptureEvent &event);
    void writeTraceLine(const QTime &time, const QString &line);
    // Writes to a --trace or --capture file; the first failure is told once and that file is closed.
    void writeToFile(QFile &file, const QByteArray &bytes);
    void handlePacket(const ReceivedPacket &packet);
    void handleKey(const KeyReport &report, const QDateTime &readTime);
    void handleRecording(const RecordingReport &report);
    void handleTraffic(const QByteArray &bytes, bool fromTarget, const QDateTime &when);
    void handlePortLost(const QString &reason);
    void keyPressed(int keyCode, const QDateTime &readTime);
    QVector<KeyProfile> keysNotSeen() const;
    // The profile's key with that code, or one with no name.
    KeyProfile namedKey(int code) const;
    QString writeReportFile(const RecordingReport &report, const EventFields &referenceFigures);
    // Tells on standard error, and keeps the line for the bench report.
    void warn(const QString &text);
    // The --report and --junit files, when the run ends: each replaces an earlier file of its name whole, or
    // leaves it as it was.
    struct ResultFile
    {
        QString path;
        QString what;
        std::function<QByteArray()> contents;
        // Written beside its name, waiting to take it, for the exit code `writtenFor`.
        std::unique_ptr<QSaveFile> staged;
        int writtenFor = -1;
        bool failed = false;
    };
    void writeResultFiles();
    void stageResultFile(ResultFile &file, int code);
    void resultFileFailed(ResultFile &file, const QString &reason);
    // A file of the run is not whole: exit code 4, unless the port was lost.
    void fileNotWhole();
    // Stops the workers after what was read; the run completes once what they posted while stopping has
    // been handled.
    void finish(int exitCode, const QString &reason);
    void complete();

    CaptureOptions options;
    QString profileName;
    QString profileFolder;
    QVector<KeyProfile> profileKeys;
    bool customCodecAvailable = false;
    CodecSettings customCodec;

    // Where the recordings and their reports go.
    QDir outFolder;
    QString tracePath;
    QString capturePath;
    QString reportPath;
    QString junitPath;
    QString referencePath;
    QVector<int16_t> referenceSamples;
    // What the run found, for --report and --junit.
    BenchReport bench;
    QFile traceFile;
    bool traceStarted = false;
    QFile captureFile;
    QDateTime captureStart;

    TargetLink *link = nullptr;
    QTimer durationTimer;
    QTimer timeoutTimer;

    QSet<int> keyCodesSeen;
    // A voice recording is under way on the line: between a voice start and its voice end.
    bool voiceUnderWay = false;
    // Every key has been seen during a recording: the run ends with the recording's report.
    bool keyTestPassedDuringVoice = false;
    bool finishing = false;
    bool outputClosed = false;
    bool stoppedPrinted = false;
    // A file of the run could not be written whole: a --trace or --capture write, or a recording.
    bool outputFailed = false;
    int exitCode = ExitDone;
    QString stopReason;
};

#endif // CAPTURERUN_H
