#include "benchreport.h"

#include "audio/voiceblock.h"
#include "recordcheck.h"

#include <cmath>
#include <functional>

namespace {

RecordDiagnosis check(const QString &name, bool passed, const QString &message)
{
    return RecordDiagnosis{name, passed ? DiagnosisType::Pass : DiagnosisType::Fail, passed ? QString() : message};
}

QString decibels(double value)
{
    return QString::number(value, 'f', 1);
}

// The coverage as the report gives it, to a tenth of a percent: the check judges the figure the user reads.
double coveragePercent(const ReferenceMatch &match)
{
    return std::round(match.coverage * 1000) / 10;
}

} // namespace

QVector<RecordMeasurement> recordingMeasurements(const RecordingReport &report, const ReferenceMatch *match,
                                                 const CaptureOptions &options)
{
    QVector<RecordMeasurement> measurements;
    const RecordingSummary &summary = report.summary;
    const bool checked = options.checkRecordings;
    const auto limited = [](bool on, ValidatorType type, double value) {
        return on ? QVector<RecordValidator>{RecordValidator{type, value, QString()}} : QVector<RecordValidator>();
    };
    measurements.append(RecordMeasurement{QStringLiteral("blocks_lost"), summary.blocksLost, QString(),
                                          limited(checked, ValidatorType::LessThanOrEqual, options.maxLostBlocks)});
    measurements.append(RecordMeasurement{QStringLiteral("sequence_gaps"), summary.sequenceGaps, QString(),
                                          limited(checked, ValidatorType::Equal, 0)});
    // Silence has no level in decibels: its peak is not a number, which its check fails and the record tells.
    measurements.append(RecordMeasurement{
        QStringLiteral("peak_level"), roundedTo(levelInDbfs(summary.peak), 1), QStringLiteral("dBFS"),
        limited(checked && options.minPeakGiven, ValidatorType::GreaterThanOrEqual, options.minPeakDbfs)});
    if (match != nullptr && match->valid) {
        measurements.append(
            RecordMeasurement{QStringLiteral("reference_snr"), roundedTo(match->snrDb, 1), QStringLiteral("dB"),
                              limited(options.minSnrGiven, ValidatorType::GreaterThanOrEqual, options.minSnrDb)});
        measurements.append(RecordMeasurement{QStringLiteral("reference_coverage"), coveragePercent(*match),
                                              QStringLiteral("%"),
                                              limited(options.minSnrGiven || options.minCoverageGiven,
                                                      ValidatorType::GreaterThanOrEqual, options.minCoveragePercent)});
    }
    return measurements;
}

QVector<RecordDiagnosis> recordingDiagnoses(const RecordingReport &report, const ReferenceMatch *match,
                                            const CaptureOptions &options)
{
    QVector<RecordDiagnosis> checks;
    if (!options.checkRecordings)
        return checks;
    const RecordingResult &result = report.result;
    const RecordingSummary &summary = report.summary;
    if (result.outcome == RecordingResult::NoAudio) {
        checks.append(check(QStringLiteral("audio"), false, QStringLiteral("no whole voice block was received")));
        return checks;
    }
    // Each figure is judged by its limits alone, as the record keeps it.
    const QVector<RecordMeasurement> measured = recordingMeasurements(report, match, options);
    const auto passes = [&measured](const QString &name) {
        for (const RecordMeasurement &measurement : measured) {
            if (measurement.name == name)
                return measurementPasses(measurement);
        }
        return false;
    };
    const bool whole = result.outcome == RecordingResult::Saved && result.reason.isEmpty();
    checks.append(check(QStringLiteral("audio"), whole,
                        QStringLiteral("the recording was not saved whole: %1").arg(result.reason)));
    checks.append(check(QStringLiteral("blocks_lost"), passes(QStringLiteral("blocks_lost")),
                        QStringLiteral("%1 blocks lost (saved as silence); at most %2 allowed")
                            .arg(summary.blocksLost)
                            .arg(options.maxLostBlocks)));
    checks.append(check(QStringLiteral("sequence_gaps"), passes(QStringLiteral("sequence_gaps")),
                        QStringLiteral("%1 blocks out of sequence").arg(summary.sequenceGaps)));
    if (options.minPeakGiven) {
        const double peak = levelInDbfs(summary.peak);
        checks.append(check(
            QStringLiteral("peak_level"), passes(QStringLiteral("peak_level")),
            std::isfinite(peak)
                ? QStringLiteral("peak %1 dBFS is below %2 dBFS").arg(decibels(peak), decibels(options.minPeakDbfs))
                : QStringLiteral("the recording is silent")));
    }
    const QString noMatch = result.samplesKept == 0
                                ? QStringLiteral("no samples were kept to compare with the reference")
                                : QStringLiteral("the recording does not match the reference at all (silence, or no "
                                                 "overlap)");
    if (options.minSnrGiven) {
        QString message;
        if (match == nullptr || !match->valid)
            message = noMatch;
        else if (!passes(QStringLiteral("reference_snr")))
            message = QStringLiteral("SNR %1 dB against the reference is below %2 dB (correlation %3)")
                          .arg(decibels(match->snrDb), decibels(options.minSnrDb))
                          .arg(match->correlation, 0, 'f', 3);
        checks.append(check(QStringLiteral("reference_snr"), message.isEmpty(), message));
    }
    if (options.minSnrGiven || options.minCoverageGiven) {
        QString message;
        if (match == nullptr || !match->valid)
            message = noMatch;
        else if (!passes(QStringLiteral("reference_coverage")))
            message = QStringLiteral("the recording covers %1 % of the reference (%2 s of its %3 s); at least %4 % "
                                     "needed")
                          .arg(coveragePercent(*match), 0, 'f', 1)
                          .arg(double(match->overlapSamples) / VoiceSampleRateHz, 0, 'f', 3)
                          .arg(double(match->referenceSamples) / VoiceSampleRateHz, 0, 'f', 3)
                          .arg(options.minCoveragePercent);
        checks.append(check(QStringLiteral("reference_coverage"), message.isEmpty(), message));
    }
    return checks;
}

QVector<KeyProfile> keysNeverPressed(const BenchReport &report)
{
    QVector<KeyProfile> missing;
    for (const BenchKey &key : report.keys) {
        if (!key.firstPress.isValid() && (key.failure.isEmpty() || key.failure == QLatin1String("not_pressed")))
            missing.append(key.key);
    }
    return missing;
}

QVector<KeyTestFailure> keyTestFailures(const BenchReport &report)
{
    QVector<KeyTestFailure> failed;
    for (const BenchKey &key : report.keys) {
        if (!key.failure.isEmpty() && key.failure != QLatin1String("not_pressed"))
            failed.append(KeyTestFailure{key.key, key.failure, key.failureText});
    }
    for (const int code : report.unknownCodes) {
        KeyProfile unknown;
        unknown.code = code;
        failed.append(
            KeyTestFailure{unknown, QStringLiteral("unknown_code"), QStringLiteral("not a key of the profile")});
    }
    return failed;
}

CaptureEvent keyTestResult(const BenchReport &report, const QDateTime &time)
{
    return keyTestEvent(time, report.keys.size(), keysNeverPressed(report), keyTestFailures(report));
}

QVector<UnitCheck> checksOfKind(const BenchReport &report, RecordStepKind kind)
{
    QVector<UnitCheck> found;
    for (const UnitCheck &check : report.checks) {
        if (stepSubjectOf(check.name).kind == kind)
            found.append(check);
    }
    return found;
}

const UnitCheck *recordingCheckOf(const BenchReport &report, int number)
{
    for (const UnitCheck &check : report.checks) {
        const RecordStepSubject subject = stepSubjectOf(check.name);
        if (subject.kind == RecordStepKind::Recording && subject.recordingNumber == number)
            return &check;
    }
    return nullptr;
}

const UnitCheck *keyCheckOf(const BenchReport &report, int code)
{
    for (const UnitCheck &check : report.checks) {
        if (stepSubjectOf(check.name).kind != RecordStepKind::Key)
            continue;
        for (const RecordDiagnosis &diagnosis : check.diagnoses) {
            if (keyCodeOfSubcomponent(diagnosis.subcomponent) == code)
                return &check;
        }
    }
    return nullptr;
}

CheckVerdict keyTestVerdict(const BenchReport &report)
{
    return combinedVerdict(checksOfKind(report, RecordStepKind::Key) +
                           checksOfKind(report, RecordStepKind::UnknownCode));
}

QString checkMessage(const UnitCheck &check)
{
    return check.diagnoses.isEmpty() ? QString() : check.diagnoses.first().message;
}

QStringList failedDiagnosisNames(const UnitCheck &check)
{
    QStringList names;
    for (const RecordDiagnosis &diagnosis : check.diagnoses) {
        if (diagnosis.type == DiagnosisType::Fail)
            names.append(diagnosis.verdict);
    }
    return names;
}

namespace {

// The keys named, the first few: "(VOL+, MUTE)", "(one, two, three, four, five, and 19 more)".
QString keyNames(const QStringList &names)
{
    constexpr int Shown = 5;
    QStringList shown = names.mid(0, Shown);
    if (names.size() > Shown)
        shown.append(QStringLiteral("and %1 more").arg(names.size() - Shown));
    return QStringLiteral(" (%1)").arg(shown.join(QStringLiteral(", ")));
}

// The name a key's check gives its key: the profile's, or "key code <n>".
QString checkedKeyName(const UnitCheck &check)
{
    for (const RecordDiagnosis &diagnosis : check.diagnoses) {
        const QString name = diagnosis.subcomponent.value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            return name;
    }
    return check.name;
}

} // namespace

QString keyTestShortVerdict(const BenchReport &report)
{
    const QVector<UnitCheck> keys = checksOfKind(report, RecordStepKind::Key);
    // The keys whose check came out so, by name.
    const auto named = [&keys](const std::function<bool(const UnitCheck &)> &wanted) {
        QStringList names;
        for (const UnitCheck &key : keys) {
            if (wanted(key))
                names.append(checkedKeyName(key));
        }
        return names;
    };
    const auto failedAs = [](const QString &failure) {
        return [failure](const UnitCheck &key) {
            for (const RecordDiagnosis &diagnosis : key.diagnoses) {
                if (diagnosis.verdict == keyFailureVerdict(failure))
                    return true;
            }
            return false;
        };
    };
    if (keyTestVerdict(report) == CheckVerdict::NotJudged) {
        const QStringList waiting =
            named([](const UnitCheck &key) { return checkVerdict(key) == CheckVerdict::NotJudged; });
        return QStringLiteral("%1 of %2 keys not pressed before the run was stopped%3")
            .arg(waiting.size())
            .arg(keys.size())
            .arg(keyNames(waiting));
    }
    QStringList parts;
    const QStringList missing = named(failedAs(QStringLiteral("not_pressed")));
    if (!missing.isEmpty())
        parts.append(QStringLiteral("%1 of %2 keys never pressed%3")
                         .arg(missing.size())
                         .arg(keys.size())
                         .arg(keyNames(missing)));
    const QVector<QPair<QString, QString>> kinds = {{QStringLiteral("skipped"), QStringLiteral("skipped")},
                                                    {QStringLiteral("timed_out"), QStringLiteral("timed out")},
                                                    {QStringLiteral("stuck"), QStringLiteral("stuck")}};
    for (const auto &kind : kinds) {
        const QStringList failed = named(failedAs(kind.first));
        if (!failed.isEmpty())
            parts.append(QStringLiteral("%1 %2%3").arg(failed.size()).arg(kind.second, keyNames(failed)));
    }
    QStringList unknown;
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::UnknownCode))
        unknown.append(QString::number(stepSubjectOf(check.name).keyCode));
    if (!unknown.isEmpty())
        parts.append(QStringLiteral("%1 key codes not of the profile%2").arg(unknown.size()).arg(keyNames(unknown)));
    return parts.join(QStringLiteral(", "));
}

namespace {

// The summaries of the checks with this verdict, in the order the views list them.
QStringList checkSummaries(const BenchReport &report, CheckVerdict verdict)
{
    QStringList summaries;
    for (const auto &step : {qMakePair(RecordStepKind::Pairing, QStringLiteral("pairing")),
                             qMakePair(RecordStepKind::Identify, QStringLiteral("identify"))}) {
        for (const UnitCheck &check : checksOfKind(report, step.first)) {
            if (checkVerdict(check) == verdict)
                summaries.append(step.second + QStringLiteral(": ") + checkMessage(check));
        }
    }
    if (keyTestVerdict(report) == verdict)
        summaries.append(QStringLiteral("key test: ") + keyTestShortVerdict(report));
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Voice)) {
        if (checkVerdict(check) == verdict)
            summaries.append(QStringLiteral("voice: ") + checkMessage(check));
    }
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Recording)) {
        if (checkVerdict(check) == verdict)
            summaries.append(QStringLiteral("recording %1: %2")
                                 .arg(stepSubjectOf(check.name).recordingNumber)
                                 .arg(failedDiagnosisNames(check).join(QStringLiteral(", "))));
    }
    return summaries;
}

} // namespace

QStringList failedCheckSummaries(const BenchReport &report)
{
    return checkSummaries(report, CheckVerdict::Fail);
}

QStringList notJudgedCheckSummaries(const BenchReport &report)
{
    return checkSummaries(report, CheckVerdict::NotJudged);
}

bool anyCheckFailed(const BenchReport &report)
{
    const CheckTally tally = tallyChecks(report.checks);
    return tally.failed > 0 || tally.notJudged > 0;
}

bool stopLeavesChecksUnjudged(const QString &reason)
{
    static const QStringList fromOutside = {
        QStringLiteral("sigint"), QStringLiteral("sigterm"), QStringLiteral("sighup"), QStringLiteral("console_closed"),
        QStringLiteral("logoff"), QStringLiteral("shutdown"), QStringLiteral("close_requested"),
        QStringLiteral("port_lost"), QStringLiteral("output_closed"), QStringLiteral("input_ended"),
        QStringLiteral("window_closed"),
        // A failed check that ends the run leaves those not begun unjudged, not failed as well.
        QStringLiteral("fail_fast"), QStringLiteral("pairing_failed")};
    return fromOutside.contains(reason);
}

QString stopReasonText(const QString &reason)
{
    if (reason == QLatin1String("duration"))
        return QStringLiteral("its --duration ran out");
    if (reason == QLatin1String("sigint"))
        return QStringLiteral("it was interrupted (Ctrl-C, SIGINT)");
    if (reason == QLatin1String("sigterm"))
        return QStringLiteral("it was asked to end (SIGTERM)");
    if (reason == QLatin1String("sighup"))
        return QStringLiteral("its terminal was closed (SIGHUP)");
    if (reason == QLatin1String("console_closed"))
        return QStringLiteral("its console window was closed");
    if (reason == QLatin1String("logoff"))
        return QStringLiteral("the user logged off");
    if (reason == QLatin1String("shutdown"))
        return QStringLiteral("the system was shutting down");
    if (reason == QLatin1String("close_requested"))
        return QStringLiteral("it was asked to close (taskkill)");
    if (reason == QLatin1String("timeout"))
        return QStringLiteral("the key test's --timeout ran out");
    if (reason == QLatin1String("key_test_passed"))
        return QStringLiteral("every key of the key test was pressed");
    if (reason == QLatin1String("fail_fast"))
        return QStringLiteral("a check failed and --fail-fast ends the run there");
    if (reason == QLatin1String("key_test_failed"))
        return QStringLiteral("the key test was over with keys that failed");
    if (reason == QLatin1String("port_lost"))
        return QStringLiteral("the port was lost");
    if (reason == QLatin1String("output_closed"))
        return QStringLiteral("standard output was closed");
    if (reason == QLatin1String("window_closed"))
        return QStringLiteral("the station's window was closed");
    if (reason == QLatin1String("pairing_failed"))
        return QStringLiteral("the unit did not pair, which ends its check there (--keep-going goes on)");
    if (reason == QLatin1String("input_ended"))
        return QStringLiteral("the guide's standard input ended before the operator answered");
    return reason;
}

EventFields referenceFields(const ReferenceMatch &match)
{
    if (!match.valid)
        return {{QStringLiteral("reference_delay_ms"), QJsonValue(QJsonValue::Null)},
                {QStringLiteral("reference_correlation"), QJsonValue(QJsonValue::Null)},
                {QStringLiteral("reference_snr_db"), QJsonValue(QJsonValue::Null)},
                {QStringLiteral("reference_coverage"), QJsonValue(QJsonValue::Null)}};
    // A recording identical to its reference has no noise at all: its ratio has no number.
    const auto rounded = [](double value, double scale) {
        return std::isfinite(value) ? QJsonValue(std::round(value * scale) / scale) : QJsonValue(QJsonValue::Null);
    };
    return {{QStringLiteral("reference_delay_ms"), rounded(match.delayMs, 100)},
            {QStringLiteral("reference_correlation"), rounded(match.correlation, 1000)},
            {QStringLiteral("reference_snr_db"), rounded(match.snrDb, 100)},
            {QStringLiteral("reference_coverage"), rounded(match.coverage, 1000)}};
}
