#include "unitrecord.h"

#include "audio/voiceblock.h"
#include "recordnames.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

RecordValidator limit(ValidatorType type, double value)
{
    return RecordValidator{type, value, QString()};
}

RecordDiagnosis diagnosis(bool passed, const QString &passVerdict, const QString &failVerdict, const QString &message)
{
    return RecordDiagnosis{passed ? passVerdict : failVerdict, passed ? DiagnosisType::Pass : DiagnosisType::Fail,
                           message};
}

} // namespace

QJsonObject recordParameters(const CaptureOptions &options, const QString &profile)
{
    QJsonObject parameters{{QStringLiteral("port"), options.port},
                           {QStringLiteral("profile"), profile},
                           {QStringLiteral("codec"), codecPresetName(options.codec)}};
    if (options.keyTest)
        parameters.insert(QStringLiteral("maxHoldS"), options.maxHoldMs / 1000.0);
    if (options.keyTimeoutMs > 0)
        parameters.insert(QStringLiteral("keyTimeoutS"), options.keyTimeoutMs / 1000.0);
    if (options.pairCheckMs > 0)
        parameters.insert(QStringLiteral("pairCheckS"), options.pairCheckMs / 1000.0);
    if (options.checkRecordings)
        parameters.insert(QStringLiteral("maxLostBlocks"), options.maxLostBlocks);
    if (options.minPeakGiven)
        parameters.insert(QStringLiteral("minPeakDbfs"), options.minPeakDbfs);
    if (options.minSnrGiven)
        parameters.insert(QStringLiteral("minSnrDb"), options.minSnrDb);
    if (options.minSnrGiven || options.minCoverageGiven)
        parameters.insert(QStringLiteral("minCoverage"), options.minCoveragePercent);
    return parameters;
}

RecordRunStart recordRunStart(const CaptureOptions &options, const QString &profile, const QString &version,
                              const QStringList &arguments)
{
    RecordRunStart start;
    start.name = QStringLiteral("rf4ce-capture");
    start.version = version;
    // Each argument quoted where it holds a space or a quote, so that the line reads back as it was given.
    QStringList quoted;
    for (const QString &argument : arguments) {
        if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\]"))))
            quoted.append(argument);
        else
            quoted.append(QLatin1Char('"') +
                          QString(argument)
                              .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                              .replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                          QLatin1Char('"'));
    }
    start.commandLine = quoted.join(QLatin1Char(' '));
    start.parameters = recordParameters(options, profile);
    // The format needs an ID for every unit: a run that names none says so.
    start.dutId = options.identity.unit.isEmpty() ? QStringLiteral("unnamed") : options.identity.unit;
    start.dutName = profile;
    QJsonObject who;
    if (!options.identity.station.isEmpty())
        who.insert(QStringLiteral("station"), options.identity.station);
    if (!options.identity.operatorName.isEmpty())
        who.insert(QStringLiteral("operator"), options.identity.operatorName);
    start.dutMetadata = who;
    start.metadata = who;
    return start;
}

UnitCheck identifyCheck(bool found)
{
    return UnitCheck{RecordNames::identify(),
                     {},
                     {diagnosis(found, QStringLiteral("identify-confirmed"), QStringLiteral("identify-not-seen"),
                                found ? QStringLiteral("the operator saw the target found")
                                      : QStringLiteral("the operator saw nothing found"))},
                     {}};
}

UnitCheck keyCheck(const BenchKey &key, qint64 maxHoldMs, bool stoppedEarly)
{
    const QString label = keyLabel(key.key);
    const QJsonObject which = keySubcomponent(label, key.key.code);
    UnitCheck check{keyStepName(label, key.key.code), {}, {}, {}};
    if (key.longestHoldMs >= 0)
        check.measurements.append(RecordMeasurement{QStringLiteral("hold_time"),
                                                    key.longestHoldMs / 1000.0,
                                                    QStringLiteral("s"),
                                                    {limit(ValidatorType::LessThanOrEqual, maxHoldMs / 1000.0)},
                                                    // Where records before the key's subcomponent kept its code.
                                                    QJsonObject{{QStringLiteral("keyCode"), key.key.code}},
                                                    which});
    if (key.failure.isEmpty()) {
        check.diagnoses.append(RecordDiagnosis{QStringLiteral("key-pressed"), DiagnosisType::Pass,
                                               QStringLiteral("key code %1 pressed").arg(key.key.code), which});
    } else if (stoppedEarly && key.failure == QLatin1String("not_pressed")) {
        check.diagnoses.append(RecordDiagnosis{
            QStringLiteral("key-not-judged"), DiagnosisType::Unknown,
            QStringLiteral("key code %1 not pressed before the run was stopped").arg(key.key.code), which});
    } else {
        check.diagnoses.append(RecordDiagnosis{keyFailureVerdict(key.failure), DiagnosisType::Fail,
                                               QStringLiteral("key code %1 %2").arg(key.key.code).arg(key.failureText),
                                               which});
    }
    return check;
}

UnitCheck unknownCodeCheck(int code)
{
    return UnitCheck{unknownCodeStepName(code),
                     {},
                     {RecordDiagnosis{RecordNames::unknownKeyVerdict(), DiagnosisType::Fail,
                                      QStringLiteral("key code %1 is not a key of the profile").arg(code),
                                      keySubcomponent(QString(), code)}},
                     {}};
}

UnitCheck recordingCheck(int number, const BenchRecording &recording, const QVector<RecordMeasurement> &measurements,
                         const QVector<RecordDiagnosis> &diagnoses, const QString &reportFile)
{
    UnitCheck check{recordingStepName(number), measurements, diagnoses, {}};
    if (!recording.sampleFile.isEmpty())
        check.files.append(
            RecordFile{QStringLiteral("recording.wav"), recording.sampleFile,
                       recording.rawSamples ? QStringLiteral("application/octet-stream") : QStringLiteral("audio/wav"),
                       QString(), false, QJsonObject()});
    if (!reportFile.isEmpty())
        check.files.append(RecordFile{QStringLiteral("recording.json"), reportFile, QStringLiteral("application/json"),
                                      QString(), false, QJsonObject()});
    return check;
}

UnitCheck voiceCheck(int voicesStarted, int recordings, bool reference, bool stoppedFromOutside)
{
    const auto check = [](const QString &verdict, DiagnosisType type, const QString &message) {
        return UnitCheck{RecordNames::voice(), {}, {RecordDiagnosis{verdict, type, message}}, {}};
    };
    if (recordings == 0 && voicesStarted == 0 && stoppedFromOutside)
        return check(QStringLiteral("voice-not-judged"), DiagnosisType::Unknown,
                     QStringLiteral("stopped before a voice came"));
    if (recordings == 0 && voicesStarted == 0)
        return check(QStringLiteral("voice-no-recording"), DiagnosisType::Fail,
                     reference ? QStringLiteral("no recording was made to compare with the reference")
                               : QStringLiteral("no recording was made to check"));
    if (voicesStarted > recordings)
        return check(QStringLiteral("voice-no-audio"), DiagnosisType::Fail,
                     QStringLiteral("%1 of %2 voices carried no audio: no recording was made of them")
                         .arg(voicesStarted - recordings)
                         .arg(voicesStarted));
    return UnitCheck();
}

UnitCheck runFilesStep(const QString &reportPath, const QString &junitPath, const QString &tracePath,
                       const QString &capturePath)
{
    UnitCheck step{RecordNames::runFiles(), {}, {}, {}};
    const auto add = [&step](const QString &path, const QString &name, const QString &type) {
        if (!path.isEmpty())
            step.files.append(RecordFile{name, path, type, QString(), false, QJsonObject()});
    };
    add(reportPath, QStringLiteral("report.html"), QStringLiteral("text/html"));
    add(junitPath, QStringLiteral("junit.xml"), QStringLiteral("application/xml"));
    add(tracePath, QStringLiteral("trace.txt"), QStringLiteral("text/plain"));
    add(capturePath, QStringLiteral("capture.txt"), QStringLiteral("text/plain"));
    return step;
}
