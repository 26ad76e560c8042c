#include "capturerun.h"

#include "audio/recordingfiles.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/newfile.h"
#include "common/tracelog.h"
#include "htmlreport.h"
#include "junitreport.h"
#include "linecapture.h"
#include "protocol/packetrules.h"
#include "protocol/targetlink.h"
#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "reportplots.h"
#include "voiceanalysis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// False when standard output no longer takes the line (a closed pipe).
bool printLine(const QByteArray &line)
{
    const bool written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout) ==
                             static_cast<size_t>(line.size()) &&
                         std::fputc('\n', stdout) != EOF;
    return std::fflush(stdout) == 0 && written;
}

void printWarning(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
}

// The bench report's own figures: --reference's comparison, read as a script reads the JSON.
QString referenceText(const ReferenceMatch &match)
{
    if (!match.valid)
        return QStringLiteral(", no match with the reference");
    return QStringLiteral(", reference delay %1 ms, correlation %2, SNR %3 dB, coverage %4")
        .arg(match.delayMs, 0, 'f', 2)
        .arg(match.correlation, 0, 'f', 3)
        .arg(match.snrDb, 0, 'f', 2)
        .arg(match.coverage, 0, 'f', 3);
}

// Why a file named on the command line cannot be written, or empty when it can. Nothing is created or
// changed. Only a regular file is taken: a FIFO nobody reads would hang the run, a device is no record.
QString fileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (info.isDir())
            return QStringLiteral("it is a folder");
        if (!info.isFile())
            return QStringLiteral("it is not a regular file");
        if (!info.isWritable())
            return QStringLiteral("it cannot be written to");
        return QString();
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("there is no folder %1").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 cannot be written to").arg(QDir::toNativeSeparators(folder.filePath()));
    return QString();
}

// As fileProblem(), for a file that is replaced whole when the run ends: a new file is written beside it and
// takes its name, so its folder must take a new file too.
QString replacedFileProblem(const QString &path)
{
    const QString problem = fileProblem(path);
    if (!problem.isEmpty())
        return problem;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 cannot be written to").arg(QDir::toNativeSeparators(folder.filePath()));
    return QString();
}

// The folders of `path` that do not exist yet, the outermost first; empty when it exists. Sets `problem`
// when the folder cannot be used or made.
QStringList missingFolders(const QString &path, QString &problem)
{
    QStringList missing;
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.exists()) {
        missing.prepend(info.absoluteFilePath());
        const QFileInfo parent(info.absolutePath());
        if (parent.absoluteFilePath() == info.absoluteFilePath())
            break;
        info = parent;
    }
    if (!info.exists())
        problem = QStringLiteral("no part of it exists");
    else if (!info.isDir())
        problem = missing.isEmpty() ? QStringLiteral("it is not a folder")
                                    : QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(info.filePath()));
    else if (!info.isWritable())
        problem = missing.isEmpty() ? QStringLiteral("it cannot be written to")
                                    : QStringLiteral("the folder %1 cannot be written to")
                                          .arg(QDir::toNativeSeparators(info.filePath()));
    return missing;
}

// Where a path leads: the canonical path of what exists, or for a file not made yet the canonical path of
// its folder and its name, so that a link or a "./" in the folder's part does not give one file two names.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// The same file for two options, also when named two ways: a link, "./", another case where the file
// system ignores case, or a second hard link to an existing file.
bool sameFile(const QString &first, const QString &second)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    if (resolvedPath(first).compare(resolvedPath(second), names) == 0)
        return true;
#ifdef Q_OS_UNIX
    struct stat a;
    struct stat b;
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
    return false;
}

} // namespace

CaptureRun::CaptureRun(const CaptureOptions &options, QObject *parent) : QObject(parent), options(options)
{
    durationTimer.setSingleShot(true);
    timeoutTimer.setSingleShot(true);
    connect(&durationTimer, &QTimer::timeout, this, [this] { finish(ExitDone, QStringLiteral("duration")); });
    connect(&timeoutTimer, &QTimer::timeout, this, [this] { finish(ExitDone, QStringLiteral("timeout")); });
}

CaptureRun::~CaptureRun()
{
    delete link;
}

bool CaptureRun::prepare(QString *error)
{
    if (!options.profile.isEmpty()) {
        ProfileKeyMap keyMap;
        if (!loadProfileKeyMap(options.profile, shippedProfilesFolder(), keyMap, *error))
            return false;
        profileName = keyMap.name;
        profileFolder = keyMap.folder;
        profileKeys = keyMap.contents.keys;
        customCodecAvailable = keyMap.codec.available;
        customCodec = keyMap.codec.settings;
    }
    if (options.codec == CaptureCodec::Custom) {
        if (!customCodecAvailable) {
            *error = QStringLiteral("profile %1 has no codec settings (AudioDecodeType=, AudioCompressedBufferSize=, "
                                    "Offset=, Gain=) for --codec custom")
                         .arg(profileName);
            return false;
        }
        const QString problem = blockSizeProblem(customCodec);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("the custom codec of profile %1 cannot be used: %2").arg(profileName, problem);
            return false;
        }
    }
    if (options.keyTest && profileKeys.isEmpty()) {
        *error = QStringLiteral("profile %1 has no keys to test").arg(profileName);
        return false;
    }

    // Files named on the command line are where the user stood, not in the output folder. They are only
    // checked here: nothing the user named is created or emptied before the port is open.
    const auto absolute = [](const QString &path) {
        return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    };
    tracePath = absolute(options.traceFile);
    capturePath = absolute(options.captureFile);
    reportPath = absolute(options.reportFile);
    junitPath = absolute(options.junitFile);
    referencePath = absolute(options.referenceFile);
    // No file of the run may be another one, nor the reference it reads.
    struct NamedFile
    {
        const char *option;
        const QString &given;
        const QString &path;
    };
    const NamedFile named[] = {{"--trace", options.traceFile, tracePath},
                               {"--capture", options.captureFile, capturePath},
                               {"--report", options.reportFile, reportPath},
                               {"--junit", options.junitFile, junitPath},
                               {"--reference", options.referenceFile, referencePath}};
    for (const NamedFile &first : named) {
        for (const NamedFile *second = &first + 1; second != std::end(named); ++second) {
            if (!first.path.isEmpty() && !second->path.isEmpty() && sameFile(first.path, second->path)) {
                *error = QStringLiteral("%1 and %2 name the same file %3")
                             .arg(QLatin1String(first.option), QLatin1String(second->option), first.given);
                return false;
            }
        }
    }
    for (const QString *path : {&tracePath, &capturePath, &reportPath, &junitPath}) {
        if (path->isEmpty())
            continue;
        const QString problem = path == &reportPath || path == &junitPath ? replacedFileProblem(*path)
                                                                          : fileProblem(*path);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(*path), problem);
            return false;
        }
    }
    if (!referencePath.isEmpty()) {
        QString problem;
        if (!readReferenceWave(referencePath, VoiceSampleRateHz, referenceSamples, problem) ||
            !(problem = referenceProblem(referenceSamples, VoiceSampleRateHz)).isEmpty()) {
            *error = QStringLiteral("cannot use %1 as the reference: %2")
                         .arg(QDir::toNativeSeparators(referencePath), problem);
            return false;
        }
    }
    const QString folder = options.outFolder.isEmpty() ? QDir::currentPath() : options.outFolder;
    // A file of the run named like the output folder would be made a folder, or keep the folder from being
    // made, only when the run is under way.
    for (const NamedFile &file : named) {
        if (!options.outFolder.isEmpty() && !file.path.isEmpty() && sameFile(file.path, folder)) {
            *error = QStringLiteral("--out and %1 name the same path %2").arg(QLatin1String(file.option), file.given);
            return false;
        }
    }
    QString problem;
    missingFolders(folder, problem);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("cannot use %1 as the output folder: %2").arg(folder, problem);
        return false;
    }
    outFolder = QDir(QFileInfo(folder).absoluteFilePath());
    return true;
}

bool CaptureRun::start(QString *error, int *code)
{
    const QString preset = codecPresetName(options.codec);
    link = new TargetLink;
    if (customCodecAvailable)
        link->setCustomCodecSettings(customCodec);
    link->selectCodecPreset(preset);
    link->audioHandler()->setRecordingFolder(outFolder.path());
    connect(link, &TargetLink::traceLine, this,
            [this](const QString &line) { writeTraceLine(QTime::currentTime(), line); });
    // Queued, each in its place among the trace lines and key reports: the workers emit from their threads.
    const LinkEvents *events = link->events();
    connect(events, &LinkEvents::packetReceived, this, &CaptureRun::handlePacket, Qt::QueuedConnection);
    connect(events, &LinkEvents::recordingFinished, this, &CaptureRun::handleRecording, Qt::QueuedConnection);
    connect(
        events, &LinkEvents::packetRejected, this,
        [this](const RejectedPacket &packet) { print(rejectedEvent(packet.readTime, packet.reason)); },
        Qt::QueuedConnection);
    connect(
        events, &LinkEvents::lineTraffic, this,
        [this](const LineTraffic &traffic) { handleTraffic(traffic.bytes, traffic.fromTarget, traffic.when); },
        Qt::QueuedConnection);
    connect(link, &TargetLink::portLost, this, &CaptureRun::handlePortLost);

    // The audio worker opens its first recording as soon as the link opens: the folder must be there. One
    // made here goes again should the port not open.
    QString problem;
    const QStringList madeFolders = missingFolders(outFolder.path(), problem);
    if (!madeFolders.isEmpty() && !QDir().mkpath(outFolder.path())) {
        *error = QStringLiteral("cannot use %1 as the output folder: it cannot be created").arg(outFolder.path());
        *code = ExitBadUsage;
        return false;
    }

    PortOpenFailure failure;
    // Taken before the open: the serial worker reads from the moment the port is open.
    captureStart = QDateTime::currentDateTime();
    if (!link->open(options.port, &failure)) {
        for (auto made = madeFolders.crbegin(); made != madeFolders.crend(); ++made)
            QDir().rmdir(*made);
        const QString reason = failure.heldElsewhere
                                   ? QStringLiteral("held by another program (%1)").arg(failure.systemReason)
                                   : failure.systemReason;
        *error = QStringLiteral("cannot open %1: %2").arg(options.port, reason);
        *code = ExitPortFailed;
        return false;
    }

    // Now the files: what the workers read meanwhile waits in the event queue.
    for (QFile *file : {&traceFile, &captureFile}) {
        const QString &path = file == &traceFile ? tracePath : capturePath;
        if (path.isEmpty())
            continue;
        file->setFileName(path);
        // Unbuffered: a write that fails (no room left) fails there, and what is on disk is what was written.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file->errorString());
            *code = ExitBadUsage;
            link->close();
            return false;
        }
    }
    writeToFile(captureFile, lineCaptureHeader(captureStart, options.port));
    bench.start = captureStart;
    bench.port = options.port;
    bench.profile = profileName;
    bench.codecPreset = preset;
    bench.referenceFile = referencePath;
    bench.referenceSamples = referenceSamples.size();
    bench.keyTest = options.keyTest;
    if (options.keyTest) {
        for (const KeyProfile &key : qAsConst(profileKeys))
            bench.keys.append(BenchKey{key, QDateTime()});
    }
    bench.checkRecordings = options.checkRecordings;
    bench.referenceRequired = options.minSnrGiven;
    print(connectedEvent(QDateTime::currentDateTime(), options.port, preset, profileName));

    if (options.pair)
        print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("pair"), link->sendPairRequest()));
    if (options.identify)
        print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("identify"), link->sendIdentifyRequest()));
    if (options.durationMs > 0)
        durationTimer.start(options.durationMs);
    if (options.keyTest && options.timeoutMs > 0)
        timeoutTimer.start(options.timeoutMs);
    return true;
}

void CaptureRun::requestStop(const QString &reason)
{
    finish(ExitDone, reason);
}

void CaptureRun::print(const CaptureEvent &event)
{
    // Nothing follows the stopped event, and nothing goes to an output that is gone.
    if (outputClosed || stoppedPrinted)
        return;
    if (printLine(options.json ? eventJsonLine(event) : eventTextLine(event).toLocal8Bit()))
        return;
    outputClosed = true;
    outputFailed = true;
    warn(QStringLiteral("standard output is closed; the run ends"));
    finish(ExitOutputFailed, QStringLiteral("output_closed"));
}

void CaptureRun::warn(const QString &text)
{
    printWarning(text);
    bench.warnings.append(text);
}

void CaptureRun::writeToFile(QFile &file, const QByteArray &bytes)
{
    if (!file.isOpen())
        return;
    // Written on until the system says why it takes no more: a short write alone gives no reason.
    if (writeAll(file, bytes.constData(), bytes.size()) == bytes.size())
        return;
    warn(QStringLiteral("cannot write %1: %2; nothing more is written to it")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    file.close();
    outputFailed = true;
}

void CaptureRun::writeTraceLine(const QTime &time, const QString &line)
{
    if (!traceFile.isOpen())
        return;
    // As the window saves its trace: lines joined by a line feed, none after the last.
    QByteArray bytes = traceStarted ? QByteArray("\n") : QByteArray();
    traceStarted = true;
    bytes += stampedTraceLine(time, line).toLocal8Bit();
    writeToFile(traceFile, bytes);
}

void CaptureRun::handlePacket(const ReceivedPacket &packet)
{
    // Voice data has no trace line and no event of its own: it makes the recordings.
    if (packet.type == VoiceDataPacket)
        return;
    const QString line = packetTraceLine(packet);
    const bool heartbeat = packet.type == TargetHeartbeatPacket || packet.type == ControllerHeartbeatPacket;
    // The window's rule: heartbeat packets reach the trace only while they are asked for.
    if (!heartbeat || options.heartbeats)
        writeTraceLine(packet.readTime.time(), line);

    KeyReport report;
    if (heartbeat) {
        if (options.heartbeats)
            print(heartbeatEvent(packet.readTime, packet.type == ControllerHeartbeatPacket, line));
    } else if (keyReportOf(packet, report)) {
        handleKey(report, packet.readTime);
    } else {
        print(packetEvent(packet.readTime, line));
    }
}

void CaptureRun::handleKey(const KeyReport &report, const QDateTime &readTime)
{
    if (report.keyCode == VoiceStartKeyCode) {
        voiceUnderWay = true;
        print(voiceEvent(readTime, true));
        // The window lights the microphone key for a voice start: for the key test it is that key's press.
        keyPressed(VoiceKeyCode, readTime);
    } else if (report.keyCode == VoiceEndKeyCode) {
        voiceUnderWay = false;
        print(voiceEvent(readTime, false));
    } else {
        print(keyEvent(readTime, namedKey(report.keyCode), report.keyFlags));
        if (report.keyFlags != ReleaseKeyFlags)
            keyPressed(report.keyCode, readTime);
    }
}

void CaptureRun::keyPressed(int keyCode, const QDateTime &readTime)
{
    if (!options.keyTest || finishing || keyCodesSeen.contains(keyCode))
        return;
    if (firstKeyWithCode(profileKeys, keyCode) == nullptr)
        return;
    keyCodesSeen.insert(keyCode);
    for (BenchKey &key : bench.keys) {
        if (key.key.code == keyCode)
            key.firstPress = readTime;
    }
    const int remaining = keysNotSeen().size();
    print(keySeenEvent(readTime, namedKey(keyCode), remaining));
    if (remaining > 0)
        return;
    // The last key may be the microphone's: the recording it starts is part of the test and ends first.
    if (voiceUnderWay)
        keyTestPassedDuringVoice = true;
    else
        finish(ExitDone, QStringLiteral("key_test_passed"));
}

QVector<KeyProfile> CaptureRun::keysNotSeen() const
{
    QVector<KeyProfile> missing;
    for (const KeyProfile &key : profileKeys) {
        if (!keyCodesSeen.contains(key.code))
            missing.append(key);
    }
    return missing;
}

KeyProfile CaptureRun::namedKey(int code) const
{
    if (const KeyProfile *key = firstKeyWithCode(profileKeys, code))
        return *key;
    KeyProfile unnamed;
    unnamed.code = code;
    return unnamed;
}

void CaptureRun::handleRecording(const RecordingReport &report)
{
    const RecordingResult &result = report.result;
    if (result.outcome == RecordingResult::RawKept || result.outcome == RecordingResult::Lost ||
        (result.outcome == RecordingResult::Saved && !result.reason.isEmpty()))
        outputFailed = true;

    BenchRecording recording;
    recording.report = report;
    const QString sampleName = recordingSampleFile(report);
    recording.name = sampleName.isEmpty() ? report.intendedWaveFileName : sampleName;
    recording.sampleFile = sampleName.isEmpty() ? QString() : outFolder.absoluteFilePath(sampleName);
    recording.rawSamples = result.outcome == RecordingResult::RawKept;
    recording.compared = !referencePath.isEmpty();
    // The samples are read back from the file: the report and the comparison are of what was kept.
    QVector<int16_t> samples;
    bool samplesRead = false;
    if ((recording.compared || !reportPath.isEmpty()) && !recording.sampleFile.isEmpty()) {
        samplesRead = readRecordingSamples(recording.sampleFile, samples, recording.pictureProblem);
        if (!samplesRead)
            warn(QStringLiteral("cannot read the recording %1 back: %2").arg(sampleName, recording.pictureProblem));
    }
    if (recording.compared && samplesRead)
        recording.match = matchReference(samples, referenceSamples, VoiceSampleRateHz);
    recording.checks = recordingChecks(report, recording.compared ? &recording.match : nullptr, options);

    const EventFields referenceFigures = recording.compared ? referenceFields(recording.match) : EventFields();
    const QString reportFile = writeReportFile(report, referenceFigures);
    CaptureEvent event = recordingEvent(QDateTime::currentDateTime(), report, reportFile);
    event.fields += referenceFigures;
    if (recording.compared)
        event.text += referenceText(recording.match);
    recording.figures = event.fields;
    print(event);

    if (!reportPath.isEmpty() && samplesRead && !samples.isEmpty())
        drawRecordingPictures(recording, samples, report.summary.silentRanges,
                              recording.compared ? &referenceSamples : nullptr);
    bench.recordings.append(recording);

    if (keyTestPassedDuringVoice && !voiceUnderWay)
        finish(ExitDone, QStringLiteral("key_test_passed"));
}

QString CaptureRun::writeReportFile(const RecordingReport &report, const EventFields &referenceFigures)
{
    if (report.result.outcome == RecordingResult::NoAudio)
        return QString();
    const QString name = recordingReportFileName(report);
    // Created new like the recordings themselves: never over another file, never through a link.
    QFile file(outFolder.filePath(name));
    if (!openNewFile(file, QIODevice::WriteOnly)) {
        warn(QStringLiteral("cannot write the report %1: %2").arg(file.fileName(), file.errorString()));
        outputFailed = true;
        return QString();
    }
    const QByteArray json = orderedJsonObject(recordingReportFields(report, name) + referenceFigures, true);
    if (file.write(json) != json.size() || !file.flush()) {
        warn(QStringLiteral("cannot write the report %1: %2").arg(file.fileName(), file.errorString()));
        file.close();
        file.remove();
        outputFailed = true;
        return QString();
    }
    return name;
}

void CaptureRun::handleTraffic(const QByteArray &bytes, bool fromTarget, const QDateTime &when)
{
    writeToFile(captureFile,
                lineCaptureRecordLine(LineCaptureRecord{qMax<qint64>(0, captureStart.msecsTo(when)), fromTarget, bytes}));
}

void CaptureRun::handlePortLost(const QString &reason)
{
    print(portLostEvent(QDateTime::currentDateTime(), options.port, reason));
    bench.portLostReason = reason;
    writeTraceLine(QTime::currentTime(), QStringLiteral("Serial port %1 lost: %2").arg(options.port, reason));
    finish(ExitPortFailed, QStringLiteral("port_lost"));
}

void CaptureRun::finish(int code, const QString &reason)
{
    if (finishing)
        return;
    finishing = true;
    exitCode = code;
    stopReason = reason;
    durationTimer.stop();
    timeoutTimer.stop();
    // Everything read so far is handled before the workers stop: the recording in progress is saved with all
    // that arrived, and its report and every other event the workers posted are queued ahead of this call.
    link->closeAfterLastRead();
    QMetaObject::invokeMethod(this, &CaptureRun::complete, Qt::QueuedConnection);
}

void CaptureRun::complete()
{
    if (options.keyTest) {
        const QVector<KeyProfile> missing = keysNotSeen();
        print(keyTestEvent(QDateTime::currentDateTime(), profileKeys.size(), missing));
    }
    // A failed check fails the run; a lost port or a file not whole says more.
    if (anyCheckFailed(bench) && exitCode == ExitDone)
        exitCode = ExitTestFailed;
    if (outputFailed && exitCode != ExitPortFailed)
        exitCode = ExitOutputFailed;
    bench.end = QDateTime::currentDateTime();
    bench.stopReason = stopReason;
    writeResultFiles();
    print(stoppedEvent(QDateTime::currentDateTime(), stopReason, exitCode));
    stoppedPrinted = true;
    if (outputClosed && exitCode != ExitPortFailed)
        exitCode = ExitOutputFailed;
    traceFile.close();
    captureFile.close();
    emit finished(exitCode);
}

void CaptureRun::fileNotWhole()
{
    outputFailed = true;
    if (exitCode != ExitPortFailed)
        exitCode = ExitOutputFailed;
}

void CaptureRun::writeResultFiles()
{
    if (options.keyTest && !reportPath.isEmpty()) {
        bench.keyPicturePng.clear();
        const QImage picture = keyTestPicture(profileFolder, keyCodesSeen, bench.keyPictureProblem);
        if (!picture.isNull())
            bench.keyPicturePng = pngBytes(picture);
    }
    // Both say the exit code the run ends with, and one that cannot be written makes that code 4. So each is
    // written beside its name first, and takes the name only once neither write changes the code any more: a
    // page that says "passed" never stands beside results that failed to be written. The page goes first:
    // should it fail, the JUnit results say so.
    std::vector<ResultFile> files;
    const auto add = [&files](const QString &path, const QString &what, std::function<QByteArray()> contents) {
        if (path.isEmpty())
            return;
        files.emplace_back();
        files.back().path = path;
        files.back().what = what;
        files.back().contents = std::move(contents);
    };
    add(reportPath, QStringLiteral("report"),
        [this] { return benchReportHtml(bench, QFileInfo(reportPath).absolutePath()); });
    add(junitPath, QStringLiteral("JUnit results"),
        [this] { return junitXml(junitSuiteOf(bench, QSysInfo::machineHostName())); });
    for (;;) {
        const int code = exitCode;
        bench.exitCode = code;
        for (ResultFile &file : files) {
            if (!file.failed && file.writtenFor != code)
                stageResultFile(file, code);
        }
        if (exitCode != code)
            continue;
        for (ResultFile &file : files) {
            if (!file.staged)
                continue;
            const std::unique_ptr<QSaveFile> staged = std::move(file.staged);
            if (!staged->commit())
                resultFileFailed(file, staged->errorString());
        }
        if (exitCode == code)
            return;
    }
}

void CaptureRun::stageResultFile(ResultFile &file, int code)
{
    // An earlier try goes first, and with it the room it took.
    if (file.staged)
        file.staged->cancelWriting();
    file.staged.reset();
    auto staged = std::make_unique<QSaveFile>(file.path);
    const QByteArray bytes = file.contents();
    // QSaveFile holds small writes back: a full disk shows only when they are flushed, which commit() does
    // without telling.
    if (!staged->open(QIODevice::WriteOnly) || staged->write(bytes) != bytes.size() || !staged->flush()) {
        const QString reason = staged->errorString();
        staged->cancelWriting();
        resultFileFailed(file, reason);
        return;
    }
    file.staged = std::move(staged);
    file.writtenFor = code;
}

void CaptureRun::resultFileFailed(ResultFile &file, const QString &reason)
{
    file.failed = true;
    warn(QStringLiteral("cannot write the %1 %2: %3").arg(file.what, QDir::toNativeSeparators(file.path), reason));
    fileNotWhole();
}
