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
    start.dutId = options.unit.isEmpty() ? QStringLiteral("unnamed") : options.unit;
    start.dutName = profile;
    QJsonObject who;
    if (!options.station.isEmpty())
        who.insert(QStringLiteral("station"), options.station);
    if (!options.operatorName.isEmpty())
        who.insert(QStringLiteral("operator"), options.operatorName);
    start.dutMetadata = who;
    start.metadata = who;
    return start;
}

RecordStep pairingStep(const BenchStep &pairing, double limitSeconds)
{
    RecordStep step{QStringLiteral("pairing"), {}, {}, {}};
    if (pairing.seconds >= 0)
        step.measurements.append(RecordMeasurement{QStringLiteral("pair_response_time"),
                                                   pairing.seconds,
                                                   QStringLiteral("s"),
                                                   {limit(ValidatorType::LessThanOrEqual, limitSeconds)},
                                                   QJsonObject()});
    step.diagnoses.append(diagnosis(pairing.passed, QStringLiteral("pairing-passed"),
                                    QStringLiteral("pairing-no-key-report"), pairing.message));
    return step;
}

RecordStep identifyStep(const BenchStep &identify)
{
    return RecordStep{QStringLiteral("identify"),
                      {},
                      {diagnosis(identify.passed, QStringLiteral("identify-confirmed"),
                                 QStringLiteral("identify-not-seen"), identify.message)},
                      {}};
}

RecordStep keyStep(const BenchKey &key, qint64 maxHoldMs)
{
    const QString label = keyLabel(key.key);
    const QJsonObject which = keySubcomponent(label, key.key.code);
    RecordStep step{keyStepName(label, key.key.code), {}, {}, {}};
    if (key.longestHoldMs >= 0) {
        RecordMeasurement hold{QStringLiteral("hold_time"),
                               key.longestHoldMs / 1000.0,
                               QStringLiteral("s"),
                               {limit(ValidatorType::LessThanOrEqual, maxHoldMs / 1000.0)},
                               // Where records before the key's subcomponent kept its code.
                               QJsonObject{{QStringLiteral("keyCode"), key.key.code}},
                               which};
        step.measurements.append(hold);
    }
    RecordDiagnosis verdict;
    if (key.failure.isEmpty()) {
        verdict = RecordDiagnosis{QStringLiteral("key-pressed"), DiagnosisType::Pass,
                                  QStringLiteral("key code %1 pressed").arg(key.key.code), which};
    } else {
        // "not_pressed" reads "key-not-pressed", "timed_out" "key-timed-out".
        verdict = RecordDiagnosis{
            QStringLiteral("key-") + QString(key.failure).replace(QLatin1Char('_'), QLatin1Char('-')),
            DiagnosisType::Fail, QStringLiteral("key code %1 %2").arg(key.key.code).arg(key.failureText), which};
    }
    step.diagnoses.append(verdict);
    return step;
}

RecordStep unknownCodeStep(int code)
{
    return RecordStep{unknownCodeStepName(code),
                      {},
                      {RecordDiagnosis{RecordNames::unknownKeyVerdict(), DiagnosisType::Fail,
                                       QStringLiteral("key code %1 is not a key of the profile").arg(code),
                                       keySubcomponent(QString(), code)}},
                      {}};
}

RecordStep recordingStep(int number, const BenchRecording &recording, const CaptureOptions &options,
                         const QString &reportFile)
{
    RecordStep step{QStringLiteral("recording %1").arg(number), {}, {}, {}};
    const RecordingSummary &summary = recording.report.summary;
    const bool checked = options.checkRecordings;
    const auto add = [&step](const QString &name, double value, const QString &unit, QVector<RecordValidator> limits) {
        if (std::isfinite(value))
            step.measurements.append(RecordMeasurement{name, value, unit, limits, QJsonObject()});
    };
    add(QStringLiteral("blocks_lost"), summary.blocksLost, QString(),
        checked ? QVector<RecordValidator>{limit(ValidatorType::LessThanOrEqual, options.maxLostBlocks)}
                : QVector<RecordValidator>());
    add(QStringLiteral("sequence_gaps"), summary.sequenceGaps, QString(),
        checked ? QVector<RecordValidator>{limit(ValidatorType::Equal, 0)} : QVector<RecordValidator>());
    add(QStringLiteral("peak_level"), levelInDbfs(summary.peak), QStringLiteral("dBFS"),
        checked && options.minPeakGiven
            ? QVector<RecordValidator>{limit(ValidatorType::GreaterThanOrEqual, options.minPeakDbfs)}
            : QVector<RecordValidator>());
    if (recording.compared && recording.match.valid) {
        add(QStringLiteral("reference_snr"), recording.match.snrDb, QStringLiteral("dB"),
            options.minSnrGiven ? QVector<RecordValidator>{limit(ValidatorType::GreaterThanOrEqual, options.minSnrDb)}
                                : QVector<RecordValidator>());
        add(QStringLiteral("reference_coverage"), recording.match.coverage * 100, QStringLiteral("%"),
            options.minSnrGiven || options.minCoverageGiven
                ? QVector<RecordValidator>{limit(ValidatorType::GreaterThanOrEqual, options.minCoveragePercent)}
                : QVector<RecordValidator>());
    }
    for (const BenchCheck &check : recording.checks)
        step.diagnoses.append(
            RecordDiagnosis{check.name, check.passed ? DiagnosisType::Pass : DiagnosisType::Fail, check.message});
    if (!recording.sampleFile.isEmpty())
        step.files.append(
            RecordFile{QStringLiteral("recording.wav"), recording.sampleFile,
                       recording.rawSamples ? QStringLiteral("application/octet-stream") : QStringLiteral("audio/wav"),
                       QString(), false, QJsonObject()});
    if (!reportFile.isEmpty())
        step.files.append(RecordFile{QStringLiteral("recording.json"), reportFile, QStringLiteral("application/json"),
                                     QString(), false, QJsonObject()});
    return step;
}

bool writeRecordStep(TestRecord &record, const RecordStep &step)
{
    const int id = record.startStep(step.name);
    if (id < 0)
        return false;
    bool written = true;
    for (const RecordMeasurement &measurement : step.measurements)
        written = record.addMeasurement(id, measurement) && written;
    for (const RecordDiagnosis &diagnosis : step.diagnoses)
        written = record.addDiagnosis(id, diagnosis) && written;
    for (const RecordFile &file : step.files)
        written = record.addFile(id, file) && written;
    return record.endStep(id, RecordStatus::Complete) && written;
}
