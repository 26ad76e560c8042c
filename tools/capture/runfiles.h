#ifndef RUNFILES_H
#define RUNFILES_H

#include "audio/recordingreport.h"
#include "captureevents.h"
#include "pcapngline.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

// The files of one run of rf4ce-capture: the --trace, --capture and --pcapng files written as the run goes, a report
// beside each recording, and the --report and --junit files when it ends. A write that fails is told through
// `fileFailed` in the user's words, once per file; the run then has a file that is not whole.
class RunFiles
{
public:
    using FileFailed = std::function<void(const QString &text)>;
    explicit RunFiles(FileFailed fileFailed);

    // Creates the --trace and --capture files (an empty path: none), an earlier file of the name emptied.
    // False with one line that says which cannot be written; nothing is told through `fileFailed` then.
    bool openStreams(const QString &tracePath, const QString &capturePath, QString *error);
    // The same with the --pcapng file too.
    bool openStreams(const QString &tracePath, const QString &capturePath, const QString &pcapngPath, QString *error);
    void closeStreams();

    // As the window saves its trace: lines joined by a line feed, none after the last.
    void writeTraceLine(const QTime &time, const QString &line);
    // The capture file's header; its records count their milliseconds from `start`.
    void writeCaptureHeader(const QDateTime &start, const QString &port);
    void writeCaptureRecord(const QByteArray &bytes, bool fromTarget, const QDateTime &when);
    // The --pcapng file's section and interface, then its packets: the line's bytes, notes of the run, and at
    // the end a frame still open, cut off. Times in microseconds since the epoch.
    void writePcapngHeader(const LineInterface &line, const QString &application);
    void writePcapngTraffic(const QByteArray &bytes, bool fromTarget, qint64 microseconds);
    void writePcapngNote(const QString &text, qint64 microseconds);
    void finishPcapng(qint64 microseconds);

    // A recording's JSON report, created new in `folder`: never over another file, never through a link. The
    // file's name, or empty when the recording has no audio or the file could not be written whole (nothing
    // is left of it then).
    QString writeReportFile(const QDir &folder, const RecordingReport &report, const EventFields &referenceFigures);

    // A file written at the end of the run whose contents say the exit code it ends with.
    struct ResultFile
    {
        QString path;
        // "report", "JUnit results": what the user is told cannot be written.
        QString what;
        std::function<QByteArray(int exitCode)> contents;
    };
    // Writes each file for the exit code `exitCode()` says, which a file that fails changes (to 4). Each
    // replaces an earlier file of its name whole, or leaves it as it was; every file that takes its name
    // says the code the run ends with.
    void writeResultFiles(const QVector<ResultFile> &files, const std::function<int()> &exitCode);

private:
    // Writes to a --trace or --capture file; the first failure is told once and that file is closed.
    void writeToFile(QFile &file, const QByteArray &bytes);

    struct StagedResult
    {
        ResultFile file;
        // Written beside its name, waiting to take it, for the exit code `writtenFor`.
        std::unique_ptr<QSaveFile> staged;
        int writtenFor = -1;
        bool failed = false;
    };
    void stageResultFile(StagedResult &result, int code);
    void resultFileFailed(StagedResult &result, const QString &reason);

    FileFailed fileFailed;
    QFile traceFile;
    bool traceStarted = false;
    QFile captureFile;
    QDateTime captureStart;
    QFile pcapngFile;
    std::unique_ptr<PcapngLineWriter> pcapng;
};

#endif // RUNFILES_H
