#include "unitrun.h"

#include "audio/recordingfiles.h"
#include "audio/rf4ceaudiohandler.h"
#include "benchguide.h"
#include "htmlreport.h"
#include "junitreport.h"
#include "programversion.h"
#include "protocol/packetrules.h"
#include "protocol/targetlink.h"
#include "remote/profilefolder.h"
#include "reportplots.h"
#include "resultsspool.h"
#include "unitnames.h"
#include "unitrecord.h"
#include "voiceanalysis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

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

} // namespace

UnitRun::UnitRun(const CaptureOptions &options, UnitRunOutput &output, QObject *parent)
    : QObject(parent), options(options), output(output), files([this](const QString &text) {
          warn(text);
          outcome.fileNotWhole = true;
      })
{
    durationTimer.setSingleShot(true);
    timeoutTimer.setSingleShot(true);
    connect(&durationTimer, &QTimer::timeout, this, [this] { finish(RunEnd::Asked, QStringLiteral("duration")); });
    connect(&timeoutTimer, &QTimer::timeout, this, [this] { finish(RunEnd::Asked, QStringLiteral("timeout")); });
    holdTimer.setSingleShot(true);
    connect(&holdTimer, &QTimer::timeout, this, &UnitRun::checkHeldKeys);
    pairTimer.setSingleShot(true);
    connect(&pairTimer, &QTimer::timeout, this, [this] { endPairing(); });
    keyTimer.setSingleShot(true);
    // Not early: a time-out fires once the key's time has passed by the session's clock.
    keyTimer.setTimerType(Qt::PreciseTimer);
    connect(&keyTimer, &QTimer::timeout, this, [this] { carryOut(session.timePassed()); });
}

UnitRun::~UnitRun()
{
    delete link;
}

bool UnitRun::prepare(QString *error)
{
    // A unit's files carry its ID and the time of its run, so that no unit's files take another's names; a
    // run of the same unit within the same second takes the next number that names no file yet.
    const QDateTime runStart = QDateTime::currentDateTime();
    const QString &unit = options.identity.unit;
    // Standard output ("-") is no file.
    if (options.eventsFile == QLatin1String("-"))
        options.eventsFile.clear();
    QVector<QString *> named{&options.reportFile, &options.junitFile,  &options.traceFile, &options.captureFile,
                             &options.pcapngFile, &options.eventsFile, &options.recordFile};
    const QVector<QString> given{options.reportFile, options.junitFile,  options.traceFile, options.captureFile,
                                 options.pcapngFile, options.eventsFile, options.recordFile};
    const QDir folder(options.outFolder.isEmpty() ? QDir::currentPath() : options.outFolder);
    int runTake = 1;
    for (; !unit.isEmpty(); ++runTake) {
        bool taken = false;
        for (int i = 0; i < named.size(); ++i) {
            *named[i] = unitFileName(given[i], unit, runStart, runTake);
            taken = taken || (!named[i]->isEmpty() && QFileInfo::exists(*named[i]));
        }
        // The record where it goes by default: beside the report, or among the recordings.
        const QFileInfo report(options.reportFile);
        taken =
            taken ||
            (!options.reportFile.isEmpty() &&
             QFileInfo::exists(report.dir().filePath(report.completeBaseName() + QStringLiteral(".jsonl")))) ||
            QFileInfo::exists(unitFileName(folder.filePath(QStringLiteral("record.jsonl")), unit, runStart, runTake));
        if (!taken || runTake >= 1000)
            break;
    }
    if (!checkRunSetup(options, shippedProfilesFolder(), setup, *error))
        return false;
    outFolder = QDir(setup.outFolder);
    // A named unit gets its record unless asked not to: beside the report, or among the recordings.
    recordPath = options.recordFile;
    if (recordPath.isEmpty() && !options.identity.unit.isEmpty() && !options.noRecord) {
        if (!options.reportFile.isEmpty()) {
            const QFileInfo report(options.reportFile);
            recordPath = report.dir().filePath(report.completeBaseName() + QStringLiteral(".jsonl"));
        } else {
            recordPath = unitFileName(outFolder.filePath(QStringLiteral("record.jsonl")), unit, runStart, runTake);
        }
    }
    if (!recordPath.isEmpty()) {
        QString problem = recordPathProblem(recordPath);
        // Its folder, when not there yet, is made with the others.
        const QString folder = QFileInfo(recordPath).absolutePath();
        if (problem.isEmpty() && !QFileInfo(folder).exists()) {
            missingFolders(folder, problem);
            if (problem.isEmpty() && !setup.foldersToMake.contains(folder))
                setup.foldersToMake.append(folder);
        }
        if (!problem.isEmpty()) {
            *error = QStringLiteral("cannot write the test record %1: %2")
                         .arg(QDir::toNativeSeparators(recordPath), problem);
            return false;
        }
    }
    // A database no upload could ever reach is refused now, not found out after the unit was checked.
    if (!options.resultsTarget.isEmpty()) {
        QString problem = resultsTargetProblem(options.resultsTarget);
        if (options.spoolFolder.isEmpty())
            options.spoolFolder = outFolder.filePath(QStringLiteral("spool"));
        if (problem.isEmpty())
            problem = spoolFolderProblem(options.spoolFolder);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("--results: %1").arg(problem);
            return false;
        }
    }
    keyTest = KeyTest(setup.profileKeys, options.maxHoldMs);
    pairing = PairingCheck(options.pairCheckMs);
    return true;
}

bool UnitRun::start(QString *error, int *code)
{
    const bool customCodecAvailable = setup.customCodecAvailable;
    const CodecSettings &customCodec = setup.customCodec;
    const QString preset = codecPresetName(options.codec);
    link = new TargetLink;
    if (customCodecAvailable)
        link->setCustomCodecSettings(customCodec);
    link->selectCodecPreset(preset);
    link->audioHandler()->setRecordingFolder(outFolder.path());
    connect(link, &TargetLink::traceLine, this,
            [this](const QString &line) { files.writeTraceLine(QTime::currentTime(), line); });
    // Queued, each in its place among the trace lines and key reports: the workers emit from their threads.
    const LinkEvents *events = link->events();
    connect(events, &LinkEvents::packetReceived, this, &UnitRun::handlePacket, Qt::QueuedConnection);
    connect(events, &LinkEvents::recordingFinished, this, &UnitRun::handleRecording, Qt::QueuedConnection);
    connect(
        events, &LinkEvents::packetRejected, this,
        [this](const RejectedPacket &packet) { print(rejectedEvent(packet.readTime, packet.reason)); },
        Qt::QueuedConnection);
    connect(events, &LinkEvents::lineTraffic, this, &UnitRun::handleTraffic, Qt::QueuedConnection);
    connect(link, &TargetLink::portLost, this, &UnitRun::handlePortLost);

    // The audio worker opens its first recording as soon as the link opens: the folder must be there. One
    // made here goes again should the port not open.
    QString problem;
    QStringList madeFolders = missingFolders(outFolder.path(), problem);
    if (!madeFolders.isEmpty() && !QDir().mkpath(outFolder.path())) {
        *error = QStringLiteral("cannot use %1 as the output folder: it cannot be created").arg(outFolder.path());
        *code = ExitBadUsage;
        return false;
    }
    // So are the folders of the files named that are not there yet.
    for (const QString &folder : qAsConst(setup.foldersToMake)) {
        const QStringList missing = missingFolders(folder, problem);
        if (!missing.isEmpty() && !QDir().mkpath(folder)) {
            for (auto made = madeFolders.crbegin(); made != madeFolders.crend(); ++made)
                QDir().rmdir(*made);
            *error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
            *code = ExitBadUsage;
            return false;
        }
        madeFolders += missing;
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
    if (!files.openStreams(setup.tracePath, setup.capturePath, setup.pcapngPath, error)) {
        *code = ExitBadUsage;
        link->close();
        return false;
    }
    if (!recordPath.isEmpty()) {
        if (!record.open(recordPath)) {
            *error = record.errorString();
            *code = ExitBadUsage;
            link->close();
            return false;
        }
        record.setFailureHandler([this](const QString &reason) {
            warn(QStringLiteral("cannot write the test record %1: %2; nothing more is written to it")
                     .arg(QDir::toNativeSeparators(recordPath), reason));
            outcome.fileNotWhole = true;
        });
        record.startRun(recordRunStart(options, setup.profileName, QString::fromStdString(programVersion()),
                                       QCoreApplication::arguments()));
    }
    files.writeCaptureHeader(captureStart, options.port);
    files.writePcapngHeader(
        LineInterface{options.port, setup.profileName, preset, codecSettingsOf(options.codec, setup.customCodec)},
        QStringLiteral("rf4ce-capture ") + QString::fromStdString(programVersion()));
    bench.start = captureStart;
    bench.port = options.port;
    bench.profile = setup.profileName;
    bench.codecPreset = preset;
    bench.referenceFile = setup.referencePath;
    bench.referenceSamples = setup.referenceSamples.size();
    bench.keyTest = options.keyTest;
    bench.maxHoldMs = options.maxHoldMs;
    bench.identity = options.identity;
    bench.identity.version = QString::fromStdString(programVersion());
    bench.checkRecordings = options.checkRecordings;
    print(connectedEvent(QDateTime::currentDateTime(), options.port, preset, setup.profileName, bench.identity));

    // In guided mode the operator says when the remote is ready to pair, and confirms what identify did;
    // otherwise both requests go out now.
    if (options.guide) {
        session = GuidedSession(GuidedSession::Settings{options.pairCheckMs > 0, options.pairCheckMs, options.identify,
                                                        options.keyTest, options.keyTimeoutMs},
                                [] { return QDateTime::currentDateTime(); });
        carryOut(session.start(options.keyTest ? keyTest.keysNotSeen() : QVector<KeyProfile>()));
    } else {
        if (options.pair)
            sendPairRequest();
        if (options.identify)
            print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("identify"), link->sendIdentifyRequest()));
    }
    if (options.durationMs > 0)
        durationTimer.start(options.durationMs);
    if (options.keyTest && options.timeoutMs > 0)
        timeoutTimer.start(options.timeoutMs);
    return true;
}

void UnitRun::requestStop(const QString &reason)
{
    finish(RunEnd::Asked, reason);
}

void UnitRun::print(const CaptureEvent &event)
{
    // Nothing follows the stopped event, and nothing goes to an output that is gone.
    if (outputClosed || stoppedPrinted)
        return;
    CaptureEvent line = event;
    // What came over the line is in the capture already, as its packets.
    static const QStringList lineEvents{QStringLiteral("heartbeat"),   QStringLiteral("key"),
                                        QStringLiteral("voice_start"), QStringLiteral("voice_end"),
                                        QStringLiteral("rejected"),    QStringLiteral("packet")};
    if (!lineEvents.contains(event.name))
        notePcapng(event.text, event.time);
    // Every event of a unit's run says which unit it is about.
    if (!options.identity.unit.isEmpty())
        line.fields.prepend({QStringLiteral("unit"), options.identity.unit});
    if (output.runEvent(line))
        return;
    outputClosed = true;
    outcome.outputClosed = true;
    warn(QStringLiteral("standard output is closed; the run ends"));
    finish(RunEnd::OutputClosed, QStringLiteral("output_closed"));
}

void UnitRun::warn(const QString &text)
{
    output.warning(text);
    notePcapng(QStringLiteral("warning: ") + text, QDateTime::currentDateTime());
    bench.warnings.append(text);
}

void UnitRun::handlePacket(const ReceivedPacket &packet)
{
    // Voice data has no trace line and no event of its own: it makes the recordings.
    if (packet.type == VoiceDataPacket) {
        emit voiceDataReceived(packet);
        return;
    }
    const QString line = packetTraceLine(packet);
    const bool heartbeat = packet.type == TargetHeartbeatPacket || packet.type == ControllerHeartbeatPacket;
    // The window's rule: heartbeat packets reach the trace only while they are asked for.
    if (!heartbeat || options.heartbeats)
        files.writeTraceLine(packet.readTime.time(), line);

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

void UnitRun::handleKey(const KeyReport &report, const QDateTime &readTime)
{
    if (report.keyCode == VoiceStartKeyCode || report.keyCode == VoiceEndKeyCode)
        print(voiceEvent(readTime, report.keyCode == VoiceStartKeyCode));
    else
        print(keyEvent(readTime, keyTest.namedKey(report.keyCode), report.keyFlags));
    if (report.keyCode == VoiceStartKeyCode)
        ++voicesStarted;
    // Nothing counts for a check once the run is ending.
    if (finishing)
        return;
    emit keyReported(report);
    if (pairing.keyReport(readTime))
        pairingJudged();
    if (options.keyTest && !finishing)
        reportKeyTestStep(keyTest.keyReport(report, readTime), readTime);
}

void UnitRun::sendPairRequest()
{
    // Taken before the request goes out: a key report read from then on may answer it.
    const QDateTime requestTime = QDateTime::currentDateTime();
    print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("pair"), link->sendPairRequest()));
    pairing.requestSent(requestTime);
    if (pairing.waiting())
        pairTimer.start(
            int(qBound<qint64>(0, QDateTime::currentDateTime().msecsTo(pairing.deadline()), 24 * 3600 * 1000)));
}

void UnitRun::guide(const QString &line)
{
    notePcapng(QStringLiteral("guide: ") + line, QDateTime::currentDateTime());
    output.guideLine(line);
}

void UnitRun::carryOut(const QVector<GuidedSession::Action> &actions)
{
    for (const GuidedSession::Action &action : actions) {
        if (finishing)
            return;
        switch (action.kind) {
        case GuidedSession::Action::Ask:
            notePcapng(QStringLiteral("guide: ") + action.prompt.line, QDateTime::currentDateTime());
            output.prompt(action.prompt);
            break;
        case GuidedSession::Action::Tell:
            guide(action.text);
            break;
        case GuidedSession::Action::SendPairRequest:
            sendPairRequest();
            break;
        case GuidedSession::Action::SendIdentify:
            print(sentEvent(QDateTime::currentDateTime(), QStringLiteral("identify"), link->sendIdentifyRequest()));
            break;
        case GuidedSession::Action::IdentifyAnswered:
            print(identifyCheckEvent(QDateTime::currentDateTime(), action.found));
            recordCheck(identifyCheck(action.found));
            if (!action.found)
                checkFailed();
            break;
        case GuidedSession::Action::FailKey: {
            const QDateTime now = QDateTime::currentDateTime();
            if (options.keyTest && keyTest.skip(action.keyCode, now, action.failure))
                failKey(keyTest.namedKey(action.keyCode), action.failure, now);
            keysChanged();
            if (keyTest.over())
                keyTestOver();
            break;
        }
        case GuidedSession::Action::EndRun:
            guide(action.text);
            finish(RunEnd::Asked, QStringLiteral("input_ended"));
            break;
        }
    }
    scheduleKeyTimer();
}

void UnitRun::keysChanged()
{
    emit keyStatesChanged();
    if (options.guide && !finishing)
        carryOut(session.keysChanged(keyTest.keysNotSeen()));
}

void UnitRun::scheduleKeyTimer()
{
    const QDateTime deadline = session.deadline();
    if (finishing || !deadline.isValid()) {
        keyTimer.stop();
        return;
    }
    keyTimer.start(int(qBound<qint64>(0, QDateTime::currentDateTime().msecsTo(deadline), 24 * 3600 * 1000)));
}

void UnitRun::answer(const QString &line)
{
    if (!finishing)
        carryOut(session.answer(line));
}

void UnitRun::answersEnded()
{
    if (!finishing)
        carryOut(session.inputEnded());
}

void UnitRun::checkFailed()
{
    if (options.failFast)
        finish(RunEnd::Asked, QStringLiteral("fail_fast"));
}

void UnitRun::endPairing()
{
    if (pairing.end(QDateTime::currentDateTime(), finishing && stopLeavesChecksUnjudged(stopReason)))
        pairingJudged();
}

void UnitRun::pairingJudged()
{
    pairTimer.stop();
    print(pairCheckEvent(QDateTime::currentDateTime(), pairing));
    const UnitCheck check = pairing.unitCheck();
    recordCheck(check);
    if (pairing.state() == PairingCheck::State::NotJudged)
        return;
    if (options.guide)
        guide(checkVerdictLine(QStringLiteral("Pairing"), check));
    if (!pairing.passed())
        checkFailed();
    // A unit that does not pair cannot be checked further: at a bench the check ends there.
    if (!pairing.passed() && options.guide && !options.keepGoing)
        finish(RunEnd::Asked, QStringLiteral("pairing_failed"));
    if (options.guide && !finishing)
        carryOut(session.pairingJudged());
}

void UnitRun::reportKeyTestStep(const KeyTest::Step &step, const QDateTime &readTime)
{
    if (step.releaseWithoutPress) {
        ++bench.releasesWithoutPress;
        print(keyReleasedUnpressedEvent(readTime, step.key));
    }
    if (step.unknownCode)
        failKey(step.key, KeyTest::Failure::UnknownCode, readTime);
    if (step.stuck)
        failKey(step.key, KeyTest::Failure::Stuck, readTime);
    if (step.firstPress)
        print(keySeenEvent(readTime, step.key, step.remaining));
    scheduleHoldCheck();
    keysChanged();
    if (step.passed)
        keyTestOver();
}

void UnitRun::failKey(const KeyProfile &key, KeyTest::Failure failure, const QDateTime &when)
{
    const KeyTestFailure failed{key, keyFailureName(failure), keyFailureText(failure, options.maxHoldMs)};
    const CaptureEvent event = keyFailedEvent(when, failed);
    print(event);
    if (options.guide)
        guide(QStringLiteral("FAIL: ") + event.text.section(QStringLiteral(": "), 1));
    checkFailed();
}

void UnitRun::scheduleHoldCheck()
{
    const QDateTime deadline = keyTest.nextHoldDeadline();
    if (!deadline.isValid()) {
        holdTimer.stop();
        return;
    }
    // Just past it, so that the hold is longer than allowed when the timer fires.
    holdTimer.start(int(qBound<qint64>(1, QDateTime::currentDateTime().msecsTo(deadline) + 1, 24 * 3600 * 1000)));
}

void UnitRun::checkHeldKeys()
{
    if (finishing)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (const KeyProfile &key : keyTest.checkHolds(now))
        failKey(key, KeyTest::Failure::Stuck, now);
    scheduleHoldCheck();
    keysChanged();
    if (keyTest.over())
        keyTestOver();
}

void UnitRun::keyTestOver()
{
    finish(RunEnd::Asked, keyTest.anyFailed() ? QStringLiteral("key_test_failed") : QStringLiteral("key_test_passed"));
}

void UnitRun::handleRecording(const RecordingReport &report)
{
    const RecordingResult &result = report.result;
    if (result.outcome == RecordingResult::RawKept || result.outcome == RecordingResult::Lost ||
        (result.outcome == RecordingResult::Saved && !result.reason.isEmpty()))
        outcome.fileNotWhole = true;

    BenchRecording recording;
    recording.report = report;
    const QString sampleName = recordingSampleFile(report);
    recording.name = sampleName.isEmpty() ? report.intendedWaveFileName : sampleName;
    recording.sampleFile = sampleName.isEmpty() ? QString() : outFolder.absoluteFilePath(sampleName);
    recording.rawSamples = result.outcome == RecordingResult::RawKept;
    recording.compared = !setup.referencePath.isEmpty();
    // The samples are read back from the file: the report and the comparison are of what was kept.
    QVector<int16_t> samples;
    bool samplesRead = false;
    if ((recording.compared || !setup.reportPath.isEmpty()) && !recording.sampleFile.isEmpty()) {
        samplesRead = readRecordingSamples(recording.sampleFile, samples, recording.pictureProblem);
        if (!samplesRead)
            warn(QStringLiteral("cannot read the recording %1 back: %2").arg(sampleName, recording.pictureProblem));
    }
    if (recording.compared && samplesRead)
        recording.match = matchReference(samples, setup.referenceSamples, VoiceSampleRateHz);
    const ReferenceMatch *match = recording.compared ? &recording.match : nullptr;
    const QVector<RecordMeasurement> measurements = recordingMeasurements(report, match, options);
    const QVector<RecordDiagnosis> diagnoses = recordingDiagnoses(report, match, options);

    const EventFields referenceFigures = recording.compared ? referenceFields(recording.match) : EventFields();
    const QString reportFile = files.writeReportFile(outFolder, report, referenceFigures);
    CaptureEvent event = recordingEvent(QDateTime::currentDateTime(), report, reportFile);
    event.fields += referenceFigures;
    if (recording.compared)
        event.text += referenceText(recording.match);
    recording.figures = event.fields;
    print(event);

    if (!setup.reportPath.isEmpty() && samplesRead && !samples.isEmpty())
        drawRecordingPictures(recording, samples, report.summary.silentRanges,
                              recording.compared ? &setup.referenceSamples : nullptr);
    bench.recordings.append(recording);
    const UnitCheck check = recordingCheck(bench.recordings.size(), recording, measurements, diagnoses,
                                           reportFile.isEmpty() ? QString() : outFolder.absoluteFilePath(reportFile));
    recordCheck(check);
    if (options.guide)
        guide(recordingVerdictLine(check));
    if (checkVerdict(check) == CheckVerdict::Fail)
        checkFailed();

    if (options.keyTest && !finishing && keyTest.recordingReported())
        keyTestOver();
}

void UnitRun::handleTraffic(const LineTraffic &traffic)
{
    files.writeCaptureRecord(traffic.bytes, traffic.fromTarget, traffic.when);
    files.writePcapngTraffic(traffic.bytes, traffic.fromTarget, traffic.microseconds);
}

void UnitRun::notePcapng(const QString &text, const QDateTime &when)
{
    files.writePcapngNote(text, when.toMSecsSinceEpoch() * 1000);
}

void UnitRun::handlePortLost(const QString &reason)
{
    print(portLostEvent(QDateTime::currentDateTime(), options.port, reason));
    bench.portLostReason = reason;
    files.writeTraceLine(QTime::currentTime(), QStringLiteral("Serial port %1 lost: %2").arg(options.port, reason));
    finish(RunEnd::PortLost, QStringLiteral("port_lost"));
}

void UnitRun::finish(RunEnd end, const QString &reason)
{
    if (finishing)
        return;
    finishing = true;
    outcome.end = end;
    stopReason = reason;
    durationTimer.stop();
    timeoutTimer.stop();
    holdTimer.stop();
    keyTimer.stop();
    session.stop();
    // Everything read so far is handled before the workers stop: the recording in progress is saved with all
    // that arrived, and its report and every other event the workers posted are queued ahead of this call.
    link->closeAfterLastRead();
    QMetaObject::invokeMethod(this, &UnitRun::complete, Qt::QueuedConnection);
}

void UnitRun::complete()
{
    // The line is closed and everything read has been handled: a frame still open is cut off here.
    files.finishPcapng(QDateTime::currentMSecsSinceEpoch() * 1000);
    // A pair check still waiting has had its chance, or was stopped before it had.
    endPairing();
    if (options.keyTest) {
        bench.keys.clear();
        bench.unknownCodes.clear();
        for (const KeyProfile &key : keyTest.keys()) {
            BenchKey benchKey;
            benchKey.key = key;
            benchKey.firstPress = keyTest.firstPress(key.code);
            const KeyTest::Failure verdict = keyTest.verdict(key.code);
            benchKey.failure = keyFailureName(verdict);
            benchKey.failureText = keyFailureText(verdict, options.maxHoldMs);
            benchKey.longestHoldMs = keyTest.longestHoldMs(key.code);
            bench.keys.append(benchKey);
        }
        for (const KeyTest::KeyFailure &failure : keyTest.failures()) {
            if (failure.failure == KeyTest::Failure::UnknownCode)
                bench.unknownCodes.append(failure.key.code);
        }
        // Stopped from outside with keys still to press and none failed, the key test was not over: not
        // judged, where the keys would otherwise read as never pressed.
        const bool keysUnjudged = stopLeavesChecksUnjudged(stopReason) && keyTestFailures(bench).isEmpty() &&
                                  !keysNeverPressed(bench).isEmpty();
        print(keysUnjudged
                  ? keyTestStoppedEvent(QDateTime::currentDateTime(), bench.keys.size(), keysNeverPressed(bench))
                  : keyTestResult(bench, QDateTime::currentDateTime()));
        for (const BenchKey &key : qAsConst(bench.keys))
            recordCheck(keyCheck(key, options.maxHoldMs, stopLeavesChecksUnjudged(stopReason)));
        for (const int code : qAsConst(bench.unknownCodes))
            recordCheck(unknownCodeCheck(code));
    }
    // A recording's limits judge voice: a run with none to judge, or a voice that carried no audio (so that
    // no recording was made of it), fails them rather than pass.
    const bool voiceNeeded =
        options.minSnrGiven || options.minCoverageGiven || options.minPeakGiven || options.maxLostBlocksGiven;
    const UnitCheck voice =
        voiceCheck(voicesStarted, bench.recordings.size(), options.minSnrGiven, stopLeavesChecksUnjudged(stopReason));
    if (voiceNeeded && !voice.name.isEmpty())
        recordCheck(voice);
    outcome.checkFailed = anyCheckFailed(bench);
    bench.end = QDateTime::currentDateTime();
    bench.stopReason = stopReason;
    // The record ends before the report and the results are written, so that they say whether it was written
    // whole: its result is the unit's (any check failed), its status whether the run could do its job.
    // The unit's result is its checks' alone; what went wrong with the tool (a lost port, a file not whole)
    // is the run's status, not the unit's fault.
    if (record.runStarted()) {
        writeCheck(record, runFilesStep(setup.reportPath, setup.junitPath, setup.tracePath, setup.capturePath));
        const int code = exitCodeFor(outcome);
        const bool error = code == ExitPortFailed || code == ExitOutputFailed;
        record.endRun(error ? RecordStatus::Error : RecordStatus::Complete, unitResult(bench.checks));
    }
    if (!options.resultsTarget.isEmpty() && record.runStarted()) {
        storeResults();
        return;
    }
    completeAfterStore();
}

void UnitRun::completeAfterStore()
{
    writeResultFiles();
    print(stoppedEvent(QDateTime::currentDateTime(), stopReason, exitCodeFor(outcome)));
    stoppedPrinted = true;
    if (options.guide)
        guide(unitVerdictLine(bench, exitCodeFor(outcome)));
    files.closeStreams();
    emit finished(exitCodeFor(outcome));
}

void UnitRun::recordCheck(const UnitCheck &check)
{
    bench.checks.append(check);
    writeCheck(record, check);
}

void UnitRun::storeResults()
{
    // The thread owns its copies and its result; it ends by itself within the store's bound. Should the run
    // be gone by then (its program ends), the result goes nowhere: the record was spooled before the
    // database was asked, and waits there.
    const auto result = std::make_shared<StoreResult>();
    QThread *worker =
        QThread::create([result, target = options.resultsTarget, path = recordPath, spool = options.spoolFolder] {
            // One store at a time into a SQLite file: a station's fixtures store into the same one.
            const std::unique_lock<std::mutex> turn = takeResultsTurn(target);
            *result = storeRecord(target, path, spool);
        });
    emit recordStoreStarted();
    worker->setObjectName(QStringLiteral("RecordStore"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, result] { storeFinished(*result); });
    worker->start();
}

void UnitRun::storeFinished(const StoreResult &result)
{
    stored = result;
    storeTried = true;
    static const char *const outcomes[] = {"stored", "already_stored", "spooled", "failed"};
    print(resultsEvent(QDateTime::currentDateTime(), QString::fromLatin1(outcomes[stored.outcome]), stored.recordId,
                       stored.spooledFile, stored.message));
    switch (stored.outcome) {
    case StoreResult::Stored:
    case StoreResult::AlreadyStored:
        break;
    case StoreResult::Spooled:
        // Kept, to be stored later: the run says so and ends with its verdict.
        warn(stored.message);
        break;
    case StoreResult::Failed:
        // Neither stored nor kept for later: the run's results did not reach where they were to go.
        warn(QStringLiteral("the test record was not stored: %1").arg(stored.message));
        outcome.fileNotWhole = true;
        break;
    }
    completeAfterStore();
}

void UnitRun::writeResultFiles()
{
    if (options.keyTest && !setup.reportPath.isEmpty()) {
        bench.keyPicturePng.clear();
        const QImage picture = keyTestPicture(setup.profileFolder, keyTest.codesSeen(), bench.keyPictureProblem);
        if (!picture.isNull())
            bench.keyPicturePng = pngBytes(picture);
    }
    // The page goes first: should it fail, the JUnit results say so.
    QVector<RunFiles::ResultFile> results;
    if (!setup.reportPath.isEmpty())
        results.append({setup.reportPath, QStringLiteral("report"), [this](int code) {
                            bench.exitCode = code;
                            return benchReportHtml(bench, QFileInfo(setup.reportPath).absolutePath());
                        }});
    if (!setup.junitPath.isEmpty())
        results.append({setup.junitPath, QStringLiteral("JUnit results"), [this](int code) {
                            bench.exitCode = code;
                            return junitXml(junitSuiteOf(bench, QSysInfo::machineHostName()));
                        }});
    files.writeResultFiles(results, [this] { return exitCodeFor(outcome); });
    bench.exitCode = exitCodeFor(outcome);
}
