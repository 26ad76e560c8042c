#include "runfiles.h"

#include "common/newfile.h"
#include "common/tracelog.h"
#include "linecapture.h"

RunFiles::RunFiles(FileFailed fileFailed) : fileFailed(std::move(fileFailed)) {}

bool RunFiles::openStreams(const QString &tracePath, const QString &capturePath, QString *error)
{
    return openStreams(tracePath, capturePath, QString(), error);
}

bool RunFiles::openStreams(const QString &tracePath, const QString &capturePath, const QString &pcapngPath,
                           QString *error)
{
    for (QFile *file : {&traceFile, &captureFile, &pcapngFile}) {
        const QString &path = file == &traceFile ? tracePath : file == &captureFile ? capturePath : pcapngPath;
        if (path.isEmpty())
            continue;
        file->setFileName(path);
        // Unbuffered: a write that fails (no room left) fails there, and what is on disk is what was written.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file->errorString());
            closeStreams();
            return false;
        }
    }
    return true;
}

void RunFiles::closeStreams()
{
    traceFile.close();
    captureFile.close();
    pcapngFile.close();
}

void RunFiles::writeToFile(QFile &file, const QByteArray &bytes)
{
    if (!file.isOpen())
        return;
    // Written on until the system says why it takes no more: a short write alone gives no reason.
    if (writeAll(file, bytes.constData(), bytes.size()) == bytes.size())
        return;
    const QString text = QStringLiteral("cannot write %1: %2; nothing more is written to it")
                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    file.close();
    fileFailed(text);
}

void RunFiles::writeTraceLine(const QTime &time, const QString &line)
{
    if (!traceFile.isOpen())
        return;
    QByteArray bytes = traceStarted ? QByteArray("\n") : QByteArray();
    traceStarted = true;
    bytes += stampedTraceLine(time, line).toLocal8Bit();
    writeToFile(traceFile, bytes);
}

void RunFiles::writeCaptureHeader(const QDateTime &start, const QString &port)
{
    captureStart = start;
    writeToFile(captureFile, lineCaptureHeader(start, port));
}

void RunFiles::writeCaptureRecord(const QByteArray &bytes, bool fromTarget, const QDateTime &when)
{
    writeToFile(captureFile, lineCaptureRecordLine(
                                 LineCaptureRecord{qMax<qint64>(0, captureStart.msecsTo(when)), fromTarget, bytes}));
}

void RunFiles::writePcapngHeader(const LineInterface &line, const QString &application)
{
    if (!pcapngFile.isOpen())
        return;
    pcapng = std::make_unique<PcapngLineWriter>(line);
    writeToFile(pcapngFile, pcapng->header(application));
}

// The blocks of one read go out in one write, so that the file ends with a whole block whenever the run ends.
void RunFiles::writePcapngTraffic(const QByteArray &bytes, bool fromTarget, qint64 microseconds)
{
    if (pcapngFile.isOpen() && pcapng)
        writeToFile(pcapngFile, pcapng->traffic(bytes, fromTarget, microseconds));
}

void RunFiles::writePcapngNote(const QString &text, qint64 microseconds)
{
    if (pcapngFile.isOpen() && pcapng)
        writeToFile(pcapngFile, pcapng->note(text, microseconds));
}

void RunFiles::finishPcapng(qint64 microseconds)
{
    if (pcapngFile.isOpen() && pcapng)
        writeToFile(pcapngFile, pcapng->finish(microseconds));
}

QString RunFiles::writeReportFile(const QDir &folder, const RecordingReport &report,
                                  const EventFields &referenceFigures)
{
    if (report.result.outcome == RecordingResult::NoAudio)
        return QString();
    const QString name = recordingReportFileName(report);
    // Created new like the recordings themselves: never over another file, never through a link.
    QFile file(folder.filePath(name));
    if (!openNewFile(file, QIODevice::WriteOnly)) {
        fileFailed(QStringLiteral("cannot write the report %1: %2").arg(file.fileName(), file.errorString()));
        return QString();
    }
    const QByteArray json = orderedJsonObject(recordingReportFields(report, name) + referenceFigures, true);
    if (file.write(json) != json.size() || !file.flush()) {
        const QString text = QStringLiteral("cannot write the report %1: %2").arg(file.fileName(), file.errorString());
        file.close();
        file.remove();
        fileFailed(text);
        return QString();
    }
    return name;
}

void RunFiles::writeResultFiles(const QVector<ResultFile> &files, const std::function<int()> &exitCode)
{
    // Each says the exit code the run ends with, and one that cannot be written makes that code 4. So each is
    // written beside its name first, and takes the name only once neither write changes the code any more: a
    // page that says "passed" never stands beside results that failed to be written. They are written in
    // their order: should the first fail, the next say so.
    std::vector<StagedResult> results(static_cast<size_t>(files.size()));
    for (int i = 0; i < files.size(); ++i)
        results[static_cast<size_t>(i)].file = files.at(i);
    for (;;) {
        const int code = exitCode();
        for (StagedResult &result : results) {
            if (!result.failed && result.writtenFor != code)
                stageResultFile(result, code);
        }
        if (exitCode() != code)
            continue;
        for (StagedResult &result : results) {
            if (!result.staged)
                continue;
            const std::unique_ptr<QSaveFile> staged = std::move(result.staged);
            if (!staged->commit())
                resultFileFailed(result, staged->errorString());
        }
        if (exitCode() == code)
            return;
    }
}

void RunFiles::stageResultFile(StagedResult &result, int code)
{
    // An earlier try goes first, and with it the room it took.
    if (result.staged)
        result.staged->cancelWriting();
    result.staged.reset();
    auto staged = std::make_unique<QSaveFile>(result.file.path);
    const QByteArray bytes = result.file.contents(code);
    // QSaveFile holds small writes back: a full disk shows only when they are flushed, which commit() does
    // without telling.
    if (!staged->open(QIODevice::WriteOnly) || staged->write(bytes) != bytes.size() || !staged->flush()) {
        const QString reason = staged->errorString();
        staged->cancelWriting();
        resultFileFailed(result, reason);
        return;
    }
    result.staged = std::move(staged);
    result.writtenFor = code;
}

void RunFiles::resultFileFailed(StagedResult &result, const QString &reason)
{
    result.failed = true;
    fileFailed(QStringLiteral("cannot write the %1 %2: %3")
                   .arg(result.file.what, QDir::toNativeSeparators(result.file.path), reason));
}
