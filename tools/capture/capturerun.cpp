#include "capturerun.h"

#include "common/tracelog.h"
#include "audio/recordingfiles.h"
#include "capturesession.h"
#include "linecapture.h"
#include "protocol/packetrules.h"
#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

// A voice start lights the remote's microphone key in the window: for the key test it is that key's press.
constexpr int MicrophoneKeyCode = 11;

const QString packetLinePrefix = QStringLiteral("PACKET -- ");

void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printWarning(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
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
    delete session;
}

bool CaptureRun::prepare(QString *error)
{
    if (!options.profile.isEmpty()) {
        const QString shippedProfiles =
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(profilesFolderName));
        QString folder;
        RemoteIniContents contents;
        RemoteIniCodec codec;
        if (!findProfileFolder(options.profile, shippedProfiles, folder, *error) ||
            !readProfileKeyMap(folder, contents, codec, *error))
            return false;
        profileName = QDir(folder).dirName();
        for (const RemoteIniKey &key : qAsConst(contents.keys))
            profileKeys.append(NamedKey{key.code, key.name.trimmed()});
        customCodecAvailable = codec.available;
        customCodec = codec.settings;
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

    // Files named on the command line are where the user stood, not in the output folder.
    const QString tracePath = options.traceFile.isEmpty() ? QString() : QFileInfo(options.traceFile).absoluteFilePath();
    const QString capturePath =
        options.captureFile.isEmpty() ? QString() : QFileInfo(options.captureFile).absoluteFilePath();
    if (!options.outFolder.isEmpty()) {
        // The workers write their recordings into the working directory.
        if (!QDir().mkpath(options.outFolder) || !QDir::setCurrent(options.outFolder)) {
            *error = QStringLiteral("cannot use %1 as the output folder").arg(options.outFolder);
            return false;
        }
    }
    for (QFile *file : {&traceFile, &captureFile}) {
        const QString &path = file == &traceFile ? tracePath : capturePath;
        if (path.isEmpty())
            continue;
        file->setFileName(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
            return false;
        }
    }
    return true;
}

bool CaptureRun::start(QString *error)
{
    const QString preset = codecPresetName(options.codec);
    session = new CaptureSession(preset, customCodecAvailable ? &customCodec : nullptr);
    connect(session, &CaptureSession::traceLine, this, &CaptureRun::handleTraceLine);
    connect(session, &CaptureSession::keyReported, this, &CaptureRun::handleKey);
    connect(session, &CaptureSession::recordingReported, this, &CaptureRun::handleRecording);
    connect(session, &CaptureSession::rejected, this,
            [this](const QString &reason) { print(rejectedEvent(QDateTime::currentDateTime(), reason)); });
    connect(session, &CaptureSession::traffic, this, &CaptureRun::handleTraffic);
    connect(session, &CaptureSession::portLost, this, &CaptureRun::handlePortLost);

    QString reason;
    // Taken before the open: the serial worker reads from the moment the port is open.
    captureStart = QDateTime::currentDateTime();
    if (!session->open(options.port, &reason)) {
        *error = QStringLiteral("cannot open %1: %2").arg(options.port, reason);
        return false;
    }
    if (captureFile.isOpen()) {
        captureFile.write(lineCaptureHeader(captureStart, options.port));
        captureFile.flush();
    }
    stopSignals = new StopSignals(this);
    connect(stopSignals, &StopSignals::stopRequested, this,
            [this](const QString &name) { finish(ExitDone, name.toLower()); });
    print(connectedEvent(QDateTime::currentDateTime(), options.port, preset, profileName));

    if (options.pair)
        print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("pair"), session->sendPairRequest()));
    if (options.identify)
        print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("identify"), session->sendIdentifyRequest()));
    if (options.durationMs > 0)
        durationTimer.start(options.durationMs);
    if (options.keyTest && options.timeoutMs > 0)
        timeoutTimer.start(options.timeoutMs);
    return true;
}

void CaptureRun::print(const CaptureEvent &event)
{
    printLine(options.json ? eventJsonLine(event) : eventTextLine(event).toLocal8Bit());
}

void CaptureRun::writeTraceLine(const QString &line)
{
    if (!traceFile.isOpen())
        return;
    // As the window saves its trace: lines joined by a line feed, none after the last.
    if (traceStarted)
        traceFile.write("\n");
    traceStarted = true;
    traceFile.write(stampedTraceLine(QTime::currentTime(), line).toLocal8Bit());
    traceFile.flush();
}

void CaptureRun::handleTraceLine(const QString &line)
{
    // The window's heartbeat rule: heartbeat lines reach the trace only while they are asked for.
    const bool controllerHeartbeat = isControllerHeartbeatLine(line);
    const bool heartbeat = controllerHeartbeat || isTargetHeartbeatLine(line);
    if (!heartbeat || options.heartbeats)
        writeTraceLine(line);
    if (!line.startsWith(packetLinePrefix))
        return;
    // A key report's packet line follows the report itself, which has had its event.
    const bool keyReportLine = keyReportLineDue;
    keyReportLineDue = false;
    if (heartbeat) {
        if (options.heartbeats)
            print(heartbeatEvent(QDateTime::currentDateTime(), controllerHeartbeat, line));
    } else if (!keyReportLine) {
        print(packetEvent(QDateTime::currentDateTime(), line));
    }
}

void CaptureRun::handleKey(int keyCode, unsigned char keyFlags)
{
    keyReportLineDue = true;
    const QDateTime now = QDateTime::currentDateTime();
    if (keyCode == VoiceStartKeyCode) {
        print(voiceEvent(now, true));
        keyPressed(MicrophoneKeyCode);
    } else if (keyCode == VoiceEndKeyCode) {
        print(voiceEvent(now, false));
    } else {
        print(keyEvent(now, namedKey(keyCode), keyFlags));
        if (keyFlags != 0)
            keyPressed(keyCode);
    }
}

void CaptureRun::keyPressed(int keyCode)
{
    if (!options.keyTest || finishing || keyCodesSeen.contains(keyCode))
        return;
    const bool inProfile = std::any_of(profileKeys.begin(), profileKeys.end(),
                                       [keyCode](const NamedKey &key) { return key.code == keyCode; });
    if (!inProfile)
        return;
    keyCodesSeen.insert(keyCode);
    const int remaining = keysNotSeen().size();
    print(keySeenEvent(QDateTime::currentDateTime(), namedKey(keyCode), remaining));
    if (remaining == 0)
        finish(ExitDone, QStringLiteral("key_test_passed"));
}

QVector<NamedKey> CaptureRun::keysNotSeen() const
{
    QVector<NamedKey> missing;
    for (const NamedKey &key : profileKeys) {
        if (!keyCodesSeen.contains(key.code))
            missing.append(key);
    }
    return missing;
}

NamedKey CaptureRun::namedKey(int code) const
{
    for (const NamedKey &key : profileKeys) {
        if (key.code == code)
            return key;
    }
    return NamedKey{code, QString()};
}

void CaptureRun::handleRecording(const RecordingReport &report)
{
    print(recordingEvent(QDateTime::currentDateTime(), report, writeReportFile(report)));
}

QString CaptureRun::writeReportFile(const RecordingReport &report)
{
    if (report.result.outcome == RecordingResult::NoAudio)
        return QString();
    const QString name = recordingReportFileName(report);
    // Created new like the recordings themselves: never over another file, never through a link.
    QFile file(name);
    if (!openNewFile(file, QIODevice::WriteOnly)) {
        printWarning(QStringLiteral("cannot write the report %1: %2").arg(name, file.errorString()));
        return QString();
    }
    const QByteArray json = orderedJsonObject(recordingReportFields(report, name), true);
    if (file.write(json) != json.size() || !file.flush()) {
        printWarning(QStringLiteral("cannot write the report %1: %2").arg(name, file.errorString()));
        file.close();
        file.remove();
        return QString();
    }
    return name;
}

void CaptureRun::handleTraffic(const QByteArray &bytes, bool fromTarget, const QDateTime &when)
{
    if (!captureFile.isOpen())
        return;
    captureFile.write(
        lineCaptureRecordLine(LineCaptureRecord{qMax<qint64>(0, captureStart.msecsTo(when)), fromTarget, bytes}));
    captureFile.flush();
}

void CaptureRun::handlePortLost(const QString &reason)
{
    print(portLostEvent(QDateTime::currentDateTime(), options.port, reason));
    writeTraceLine(QStringLiteral("Serial port %1 lost: %2").arg(options.port, reason));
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
    session->close();
    // The workers posted their last reports (the recording in progress among them) while they stopped; they
    // are queued ahead of this call.
    QMetaObject::invokeMethod(this, &CaptureRun::complete, Qt::QueuedConnection);
}

void CaptureRun::complete()
{
    if (options.keyTest) {
        const QVector<NamedKey> missing = keysNotSeen();
        print(keyTestEvent(QDateTime::currentDateTime(), profileKeys.size(), missing));
        if (!missing.isEmpty() && exitCode == ExitDone)
            exitCode = ExitTestFailed;
    }
    print(stoppedEvent(QDateTime::currentDateTime(), stopReason, exitCode));
    traceFile.close();
    captureFile.close();
    emit finished(exitCode);
}
