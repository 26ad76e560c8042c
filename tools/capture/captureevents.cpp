#include "captureevents.h"

#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"
#include "common/timestamps.h"
#include "protocol/packetrules.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QByteArray jsonValueText(const QJsonValue &value)
{
    // Qt writes JSON documents only: wrap the value in an array and take the brackets off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QJsonValue timeOrNull(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(jsonTime(time)) : QJsonValue(QJsonValue::Null);
}

// A level in dBFS to two decimals; null for silence, which has none.
QJsonValue levelOrNull(double dbfs)
{
    if (!std::isfinite(dbfs))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(std::round(dbfs * 100) / 100);
}

QString levelText(double dbfs)
{
    return std::isfinite(dbfs) ? QStringLiteral("%1 dBFS").arg(dbfs, 0, 'f', 1) : QStringLiteral("-inf dBFS");
}

// A key's name in double quotes, a quote or backslash in it escaped with a backslash, so that the text
// form reads back unambiguously.
QString keyText(const KeyProfile &key)
{
    QString name = keyLabel(key);
    if (name.isEmpty())
        return QString::number(key.code);
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("%1 \"%2\"").arg(key.code).arg(name);
}

QString keyAction(unsigned char keyFlags)
{
    switch (keyFlags) {
    case ReleaseKeyFlags:
        return QStringLiteral("released");
    case HoldKeyFlags:
        return QStringLiteral("pressed");
    case TimedPressKeyFlags:
        return QStringLiteral("timed press");
    default:
        return QStringLiteral("flags %1").arg(keyFlags);
    }
}

QString outcomeName(const RecordingResult &result)
{
    switch (result.outcome) {
    case RecordingResult::NoAudio:
        return QStringLiteral("no_audio");
    case RecordingResult::Saved:
        return result.reason.isEmpty() ? QStringLiteral("saved") : QStringLiteral("incomplete");
    case RecordingResult::RawKept:
        return QStringLiteral("raw_kept");
    case RecordingResult::Lost:
        return QStringLiteral("lost");
    }
    return QString();
}

// Text given by a user (a unit's ID, a name) in double quotes, escaped as key names are, so that a line of
// the text form stays one line.
QString quotedText(const QString &text)
{
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\') + QString(c);
        else
            quoted += visibleText(QString(c));
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

CaptureEvent event(const QDateTime &time, const QString &name, const EventFields &fields, const QString &text)
{
    return CaptureEvent{time, name, fields, text};
}

} // namespace

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString jsonTime(const QDateTime &time)
{
    return timestampWithOffset(time);
}

QString visibleText(const QString &text)
{
    QString visible;
    visible.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // C0, DEL and C1: each can move the cursor, clear a line or start a sequence that rewrites what the
        // operator reads.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            visible += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            visible += c;
    }
    return visible;
}

QString eventTextLine(const CaptureEvent &event)
{
    return readableTime(event.time) + QLatin1Char(' ') + visibleText(event.text);
}

QByteArray orderedJsonObject(const EventFields &fields, bool indented)
{
    QByteArray json("{");
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            json.append(',');
        if (indented)
            json.append("\n    ");
        json.append(jsonValueText(fields.at(i).first));
        json.append(indented ? ": " : ":");
        json.append(jsonValueText(fields.at(i).second));
    }
    json.append(indented ? "\n}\n" : "}");
    return json;
}

QByteArray eventJsonLine(const CaptureEvent &event)
{
    EventFields fields{{QStringLiteral("time"), jsonTime(event.time)}, {QStringLiteral("event"), event.name}};
    fields += event.fields;
    return orderedJsonObject(fields);
}

CaptureEvent connectedEvent(const QDateTime &time, const QString &port, const QString &codecPreset,
                            const QString &profile, const RunIdentity &identity)
{
    EventFields fields{{QStringLiteral("port"), port},
                       {QStringLiteral("codec_preset"), codecPreset},
                       {QStringLiteral("profile"), textOrNull(profile)}};
    QString text =
        QStringLiteral("connected to %1 (%2%3)")
            .arg(port, codecPreset, profile.isEmpty() ? QString() : QStringLiteral(", profile %1").arg(profile));
    // Only when asked for: a run without them prints what it always did. The unit is a field of every event
    // (the run adds it), so only the text names it here.
    if (!identity.unit.isEmpty())
        text += QStringLiteral(", unit %1").arg(quotedText(identity.unit));
    const QVector<QPair<QString, QString>> named = {{QStringLiteral("station"), identity.station},
                                                    {QStringLiteral("operator"), identity.operatorName}};
    for (const auto &name : named) {
        if (name.second.isEmpty())
            continue;
        fields.append({name.first, name.second});
        text += QStringLiteral(", %1 %2").arg(name.first, quotedText(name.second));
    }
    if (!identity.version.isEmpty())
        fields.append({QStringLiteral("version"), identity.version});
    return event(time, QStringLiteral("connected"), fields, text);
}

CaptureEvent heartbeatEvent(const QDateTime &time, bool controller, const QString &traceLine)
{
    const QString source = controller ? QStringLiteral("controller") : QStringLiteral("target");
    return event(time, QStringLiteral("heartbeat"),
                 {{QStringLiteral("source"), source}, {QStringLiteral("packet"), traceLine}},
                 QStringLiteral("heartbeat %1").arg(source));
}

CaptureEvent keyEvent(const QDateTime &time, const KeyProfile &key, unsigned char keyFlags)
{
    return event(time, QStringLiteral("key"),
                 {{QStringLiteral("code"), key.code},
                  {QStringLiteral("name"), textOrNull(keyLabel(key))},
                  {QStringLiteral("flags"), int(keyFlags)},
                  {QStringLiteral("action"), keyAction(keyFlags)}},
                 QStringLiteral("key %1 %2").arg(keyText(key), keyAction(keyFlags)));
}

CaptureEvent voiceEvent(const QDateTime &time, bool start)
{
    return event(time, start ? QStringLiteral("voice_start") : QStringLiteral("voice_end"), {},
                 start ? QStringLiteral("voice start") : QStringLiteral("voice end"));
}

CaptureEvent packetEvent(const QDateTime &time, const QString &traceLine)
{
    return event(time, QStringLiteral("packet"), {{QStringLiteral("packet"), traceLine}},
                 QStringLiteral("packet %1").arg(traceLine));
}

CaptureEvent rejectedEvent(const QDateTime &time, const QString &reason)
{
    return event(time, QStringLiteral("rejected"), {{QStringLiteral("reason"), reason}},
                 QStringLiteral("rejected: %1").arg(reason));
}

CaptureEvent sentEvent(const QDateTime &time, const QString &command, int bytesWritten)
{
    return event(time, QStringLiteral("sent"),
                 {{QStringLiteral("command"), command}, {QStringLiteral("bytes_written"), bytesWritten}},
                 QStringLiteral("sent %1 request").arg(command));
}

CaptureEvent portLostEvent(const QDateTime &time, const QString &port, const QString &reason)
{
    return event(time, QStringLiteral("port_lost"),
                 {{QStringLiteral("port"), port}, {QStringLiteral("reason"), reason}},
                 QStringLiteral("port lost: %1: %2").arg(port, reason));
}

CaptureEvent keySeenEvent(const QDateTime &time, const KeyProfile &key, int remaining)
{
    return event(time, QStringLiteral("key_seen"),
                 {{QStringLiteral("code"), key.code},
                  {QStringLiteral("name"), textOrNull(keyLabel(key))},
                  {QStringLiteral("remaining"), remaining}},
                 QStringLiteral("key test: %1 seen, %2 %3")
                     .arg(keyText(key))
                     .arg(remaining)
                     .arg(remaining == 1 ? QStringLiteral("key remains") : QStringLiteral("keys remain")));
}

namespace {

// The keys not pressed, as the key_test event lists them: code and name each, and their names in words.
void listMissingKeys(const QVector<KeyProfile> &missing, QJsonArray &json, QStringList &text)
{
    for (const KeyProfile &key : missing) {
        json.append(
            QJsonObject{{QStringLiteral("code"), key.code}, {QStringLiteral("name"), textOrNull(keyLabel(key))}});
        text.append(keyText(key));
    }
}

} // namespace

CaptureEvent keyTestEvent(const QDateTime &time, int keyCount, const QVector<KeyProfile> &missing,
                          const QVector<KeyTestFailure> &failed)
{
    QJsonArray missingJson;
    QStringList missingText;
    listMissingKeys(missing, missingJson, missingText);
    QJsonArray failedJson;
    QStringList failedText;
    for (const KeyTestFailure &failure : failed) {
        failedJson.append(QJsonObject{{QStringLiteral("code"), failure.key.code},
                                      {QStringLiteral("name"), textOrNull(keyLabel(failure.key))},
                                      {QStringLiteral("reason"), failure.reason}});
        failedText.append(QStringLiteral("key %1 %2").arg(keyText(failure.key), failure.reasonText));
    }
    const bool passed = missing.isEmpty() && failed.isEmpty();
    QString text;
    if (passed) {
        text = QStringLiteral("key test passed: all %1 keys pressed").arg(keyCount);
    } else {
        QStringList parts;
        if (!missing.isEmpty())
            parts.append(QStringLiteral("%1 of %2 keys never pressed: %3")
                             .arg(missing.size())
                             .arg(keyCount)
                             .arg(missingText.join(QStringLiteral(", "))));
        parts += failedText;
        text = QStringLiteral("key test failed: ") + parts.join(QStringLiteral("; "));
    }
    EventFields fields{{QStringLiteral("result"), passed ? QStringLiteral("passed") : QStringLiteral("failed")},
                       {QStringLiteral("keys"), keyCount},
                       {QStringLiteral("missing"), missingJson}};
    fields.append({QStringLiteral("failed"), failedJson});
    return event(time, QStringLiteral("key_test"), fields, text);
}

CaptureEvent keyFailedEvent(const QDateTime &time, const KeyTestFailure &failure)
{
    return event(time, QStringLiteral("key_failed"),
                 {{QStringLiteral("code"), failure.key.code},
                  {QStringLiteral("name"), textOrNull(keyLabel(failure.key))},
                  {QStringLiteral("reason"), failure.reason}},
                 QStringLiteral("key test: key %1 failed: %2").arg(keyText(failure.key), failure.reasonText));
}

CaptureEvent keyReleasedUnpressedEvent(const QDateTime &time, const KeyProfile &key)
{
    return event(time, QStringLiteral("key_released_unpressed"),
                 {{QStringLiteral("code"), key.code}, {QStringLiteral("name"), textOrNull(keyLabel(key))}},
                 QStringLiteral("key test: key %1 released without a press").arg(keyText(key)));
}

CaptureEvent resultsEvent(const QDateTime &time, const QString &outcome, const QString &recordId,
                          const QString &spooledFile, const QString &message)
{
    return event(time, QStringLiteral("results"),
                 {{QStringLiteral("outcome"), outcome},
                  {QStringLiteral("record_id"), textOrNull(recordId)},
                  {QStringLiteral("spooled_file"), textOrNull(spooledFile)},
                  {QStringLiteral("message"), message}},
                 QStringLiteral("results: %1").arg(message));
}

CaptureEvent identifyCheckEvent(const QDateTime &time, bool found)
{
    return event(time, QStringLiteral("identify_check"),
                 {{QStringLiteral("result"), found ? QStringLiteral("passed") : QStringLiteral("failed")}},
                 found ? QStringLiteral("identify check passed: the operator saw the target found")
                       : QStringLiteral("identify check failed: the operator saw nothing found"));
}

CaptureEvent pairCheckEvent(const QDateTime &time, const PairingCheck &check)
{
    const QString result = check.passed()                                    ? QStringLiteral("passed")
                           : check.state() == PairingCheck::State::NotJudged ? QStringLiteral("not_judged")
                                                                             : QStringLiteral("failed");
    const double seconds = check.seconds();
    const QJsonValue after = seconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(std::round(seconds * 1000) / 1000);
    return event(time, QStringLiteral("pair_check"),
                 {{QStringLiteral("result"), result},
                  {QStringLiteral("seconds"), after},
                  {QStringLiteral("limit_s"), check.limitMs() / 1000.0}},
                 QStringLiteral("pair check %1: %2")
                     .arg(QString(result).replace(QLatin1Char('_'), QLatin1Char(' ')), check.message()));
}

CaptureEvent keyTestStoppedEvent(const QDateTime &time, int keyCount, const QVector<KeyProfile> &missing)
{
    QJsonArray missingJson;
    QStringList missingText;
    listMissingKeys(missing, missingJson, missingText);
    return event(time, QStringLiteral("key_test"),
                 {{QStringLiteral("result"), QStringLiteral("not_judged")},
                  {QStringLiteral("keys"), keyCount},
                  {QStringLiteral("missing"), missingJson},
                  {QStringLiteral("failed"), QJsonArray()}},
                 QStringLiteral("key test not judged: stopped with %1 of %2 keys not pressed yet: %3")
                     .arg(missing.size())
                     .arg(keyCount)
                     .arg(missingText.join(QStringLiteral(", "))));
}

CaptureEvent stoppedEvent(const QDateTime &time, const QString &reason, int exitCode)
{
    return event(time, QStringLiteral("stopped"),
                 {{QStringLiteral("reason"), reason}, {QStringLiteral("exit_code"), exitCode}},
                 QStringLiteral("stopped: %1 (exit code %2)").arg(reason).arg(exitCode));
}

QString recordingSampleFile(const RecordingReport &report)
{
    switch (report.result.outcome) {
    case RecordingResult::Saved:
        return report.result.waveFileName;
    case RecordingResult::RawKept:
        return report.result.keptFileName;
    case RecordingResult::NoAudio:
    case RecordingResult::Lost:
        break;
    }
    return QString();
}

QString recordingReportFileName(const RecordingReport &report)
{
    const QString named = recordingSampleFile(report);
    const QFileInfo file(named.isEmpty() ? report.intendedWaveFileName : named);
    return file.completeBaseName() + QStringLiteral(".json");
}

EventFields recordingReportFields(const RecordingReport &report, const QString &reportFile)
{
    const RecordingSummary &summary = report.summary;
    // The length and the sample count are of the file as it is: a disk that gave out keeps fewer samples than
    // arrived.
    const double seconds = double(report.result.samplesKept) / VoiceSampleRateHz;
    return {
        {QStringLiteral("file"), textOrNull(recordingSampleFile(report))},
        {QStringLiteral("outcome"), outcomeName(report.result)},
        {QStringLiteral("reason"), textOrNull(report.result.reason)},
        {QStringLiteral("report_file"), textOrNull(reportFile)},
        {QStringLiteral("first_voice_time"), timeOrNull(report.firstVoiceTime)},
        {QStringLiteral("last_voice_time"), timeOrNull(report.lastVoiceTime)},
        {QStringLiteral("duration_s"), std::round(seconds * 1000) / 1000},
        {QStringLiteral("codec"), decodeTypeName(report.codec.audioDecodeType)},
        {QStringLiteral("block_size"), report.codec.audioCompressedBufferSize},
        {QStringLiteral("offset"), report.codec.offset},
        {QStringLiteral("gain"), report.codec.gain},
        {QStringLiteral("blocks_decoded"), summary.blocksDecoded},
        {QStringLiteral("blocks_lost"), summary.blocksLost},
        {QStringLiteral("sequence_gaps"), summary.sequenceGaps},
        {QStringLiteral("overflow_flags"), summary.overflowFlags},
        {QStringLiteral("bytes_dropped"), double(summary.bytesDropped)},
        {QStringLiteral("samples"), double(report.result.samplesKept)},
        {QStringLiteral("peak_dbfs"), levelOrNull(levelInDbfs(summary.peak))},
        {QStringLiteral("rms_dbfs"), levelOrNull(summary.rmsLevel())},
        {QStringLiteral("clipped_samples"), double(summary.clipped)},
        {QStringLiteral("samples_received"), double(summary.samples)},
        {QStringLiteral("codec_mismatch_suspected"), codecMismatchSuspected(summary)},
    };
}

CaptureEvent recordingEvent(const QDateTime &time, const RecordingReport &report, const QString &reportFile)
{
    const RecordingResult &result = report.result;
    const RecordingSummary &summary = report.summary;
    QString outcome;
    switch (result.outcome) {
    case RecordingResult::NoAudio:
        outcome = QStringLiteral("no whole block received");
        break;
    case RecordingResult::Saved:
        outcome =
            result.reason.isEmpty() ? QStringLiteral("saved") : QStringLiteral("incomplete (%1)").arg(result.reason);
        break;
    case RecordingResult::RawKept:
        outcome = QStringLiteral("failed (%1), samples kept in %2").arg(result.reason, result.keptFileName);
        break;
    case RecordingResult::Lost:
        outcome = QStringLiteral("failed (%1), no samples kept").arg(result.reason);
        break;
    }
    const QString name = result.outcome == RecordingResult::Saved ? result.waveFileName : report.intendedWaveFileName;
    QString text = QStringLiteral("recording %1 %2: %3 blocks decoded, %4 lost (saved as silence), %5 sequence gaps, "
                                  "%6 overflow flags, %7 bytes dropped, %8 s, peak %9, RMS %10, %11 clipped samples")
                       .arg(name, outcome)
                       .arg(summary.blocksDecoded)
                       .arg(summary.blocksLost)
                       .arg(summary.sequenceGaps)
                       .arg(summary.overflowFlags)
                       .arg(summary.bytesDropped)
                       .arg(double(result.samplesKept) / VoiceSampleRateHz, 0, 'f', 3)
                       .arg(levelText(levelInDbfs(summary.peak)), levelText(summary.rmsLevel()))
                       .arg(summary.clipped);
    if (codecMismatchSuspected(summary))
        text += QStringLiteral("; the codec preset may not match the remote's codec");
    return event(time, QStringLiteral("recording"), recordingReportFields(report, reportFile), text);
}
