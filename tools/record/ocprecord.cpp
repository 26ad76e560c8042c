#include "ocprecord.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>

#include <algorithm>

namespace {

QString compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString();
}

// A measurement's or validator's value: a number, a string or a boolean; anything else is kept as its JSON.
QVariant scalarOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Object:
    case QJsonValue::Array:
        return compactJson(value);
    default:
        return QVariant();
    }
}

OcpMeasurement measurementOf(const QJsonObject &object)
{
    OcpMeasurement measurement;
    measurement.name = object.value(QLatin1String("name")).toString();
    measurement.value = scalarOf(object.value(QLatin1String("value")));
    measurement.unit = object.value(QLatin1String("unit")).toString();
    const QJsonArray validators = object.value(QLatin1String("validators")).toArray();
    if (!validators.isEmpty()) {
        const QJsonObject first = validators.first().toObject();
        measurement.limitType = first.value(QLatin1String("type")).toString();
        measurement.limitValue = scalarOf(first.value(QLatin1String("value")));
        measurement.validatorsJson = compactJson(validators);
    }
    return measurement;
}

// A text of "station" or "operator" from the run's metadata, else from the unit's.
QString describedBy(const QJsonObject &start, const QString &key)
{
    const QString own = start.value(QLatin1String("metadata")).toObject().value(key).toString();
    if (!own.isEmpty())
        return own;
    return start.value(QLatin1String("dutInfo"))
        .toObject()
        .value(QLatin1String("metadata"))
        .toObject()
        .value(key)
        .toString();
}

// The key a step's diagnoses and measurements name, as the first of them names it.
struct KeyNamed
{
    bool named = false;
    QString name;
    int code = -1;
};

void noteKeyOf(const QJsonObject &artifact, KeyNamed &key)
{
    if (key.named)
        return;
    const QJsonObject subcomponent = artifact.value(QLatin1String("subcomponent")).toObject();
    const int code = keyCodeOfSubcomponent(subcomponent);
    if (code >= 0) {
        key.named = true;
        key.code = code;
        const QString name = subcomponent.value(QLatin1String("name")).toString();
        // A key without a name of its own is named by its code.
        if (name != keySubcomponent(QString(), code).value(QLatin1String("name")).toString())
            key.name = name;
        return;
    }
    // Records written before keys were subcomponents carry the code in the hold time's metadata.
    const QJsonValue oldCode = artifact.value(QLatin1String("metadata")).toObject().value(QLatin1String("keyCode"));
    if (oldCode.isDouble() && key.code < 0)
        key.code = oldCode.toInt();
}

RecordStepSubject subjectOf(const OcpStep &step, const KeyNamed &key)
{
    RecordStepSubject subject = stepSubjectOf(step.name);
    if (key.named) {
        // The subcomponent says which key; a key of the profile whose name starts like a code not of it
        // ("key code 5" for a key named "code 5") is told apart by it too.
        const bool unknown = std::any_of(step.diagnoses.cbegin(), step.diagnoses.cend(), [](const OcpDiagnosis &d) {
            return d.verdict == RecordNames::unknownKeyVerdict();
        });
        if (subject.kind == RecordStepKind::Key || subject.kind == RecordStepKind::UnknownCode) {
            subject.kind = unknown ? RecordStepKind::UnknownCode : RecordStepKind::Key;
            subject.keyName = unknown ? QString() : key.name;
            subject.keyCode = key.code;
        }
        return subject;
    }
    if (subject.kind == RecordStepKind::Key) {
        if (key.code >= 0)
            subject.keyCode = key.code;
        // "key 43" of an older record: a key the profile gave no name.
        if (subject.keyCode >= 0 && subject.keyName == QString::number(subject.keyCode))
            subject.keyName.clear();
    }
    return subject;
}

// Qt's JSON reader drops a U+FEFF that starts a string, taking it for a byte order mark; written as an
// escape it is kept. Only one that opens the line (the file) is a byte order mark.
QByteArray keptByteOrderMarks(QByteArray line)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    const int from = line.startsWith(mark) ? mark.size() : 0;
    if (line.indexOf(mark, from) < 0)
        return line;
    return line.left(from) + line.mid(from).replace(mark, "\\ufeff");
}

} // namespace

QDateTime parseOcpTimestamp(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time;
}

bool parseOcpRecord(const QByteArray &text, OcpRecord &record, QString &error)
{
    record = OcpRecord();
    record.text = text;
    QList<QByteArray> lines = text.split('\n');
    // A file that ends with its newline leaves an empty last piece; one without leaves the last line, which
    // is dropped below when it is not whole.
    const bool endsWithNewline = text.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();

    bool started = false;
    int startEnd = 0; // where the line of the test run start ends
    QString seriesName;
    QHash<QString, QString> seriesNames; // measurementSeriesId -> name
    QHash<QString, int> stepIndexOf;
    QVector<KeyNamed> keys; // by step index
    int lineStart = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineEnd = std::min(lineStart + int(lines[i].size()) + 1, int(text.size()));
        const QByteArray line = keptByteOrderMarks(lines[i].trimmed());
        lineStart = lineEnd;
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            if (i == lines.size() - 1 && !endsWithNewline)
                break;
            error = QStringLiteral("line %1 is not a JSON object: %2").arg(i + 1).arg(parseError.errorString());
            return false;
        }
        record.readBytes = lineEnd;
        const QJsonObject artifact = document.object();
        const QString stamp = artifact.value(QLatin1String("timestamp")).toString();
        // A record is one run, from its start to its end: anything else is two records in one file, or a
        // record that says two things of itself, and no one could tell which of them is the unit's.
        if (record.whole && artifact.contains(QLatin1String("testStepArtifact"))) {
            error = QStringLiteral("line %1 is a step after the test run end").arg(i + 1);
            return false;
        }
        if (artifact.contains(QLatin1String("testRunArtifact"))) {
            const QJsonObject run = artifact.value(QLatin1String("testRunArtifact")).toObject();
            if (run.contains(QLatin1String("testRunStart")) && started) {
                error = QStringLiteral("it holds two test runs (a second test run start on line %1)").arg(i + 1);
                return false;
            }
            if (run.contains(QLatin1String("testRunEnd")) && (record.whole || !started)) {
                error = record.whole
                            ? QStringLiteral("it contradicts itself: a second test run end on line %1").arg(i + 1)
                            : QStringLiteral("line %1 ends a test run that has not started").arg(i + 1);
                return false;
            }
            if (run.contains(QLatin1String("testRunStart"))) {
                startEnd = lineEnd;
                const QJsonObject start = run.value(QLatin1String("testRunStart")).toObject();
                const QJsonObject dut = start.value(QLatin1String("dutInfo")).toObject();
                const QJsonObject parameters = start.value(QLatin1String("parameters")).toObject();
                started = true;
                record.recordId =
                    start.value(QLatin1String("metadata")).toObject().value(QLatin1String("recordId")).toString();
                record.unitId = dut.value(QLatin1String("dutInfoId")).toString();
                record.model = dut.value(QLatin1String("name")).toString();
                record.profile = parameters.value(QLatin1String("profile")).toString();
                if (record.profile.isEmpty())
                    record.profile = record.model;
                record.station = describedBy(start, QStringLiteral("station"));
                record.operatorName = describedBy(start, QStringLiteral("operator"));
                record.program = start.value(QLatin1String("name")).toString();
                record.programVersion = start.value(QLatin1String("version")).toString();
                record.commandLine = start.value(QLatin1String("commandLine")).toString();
                record.parametersJson = compactJson(parameters);
                record.startedAt = parseOcpTimestamp(stamp);
            } else if (run.contains(QLatin1String("testRunEnd"))) {
                const QJsonObject end = run.value(QLatin1String("testRunEnd")).toObject();
                record.status = end.value(QLatin1String("status")).toString();
                record.result = end.value(QLatin1String("result")).toString();
                record.endedAt = parseOcpTimestamp(stamp);
                record.whole = true;
            }
        } else if (artifact.contains(QLatin1String("testStepArtifact"))) {
            const QJsonObject stepArtifact = artifact.value(QLatin1String("testStepArtifact")).toObject();
            const QString stepId = stepArtifact.value(QLatin1String("testStepId")).toString();
            auto found = stepIndexOf.constFind(stepId);
            if (found == stepIndexOf.constEnd()) {
                found = stepIndexOf.insert(stepId, record.steps.size());
                OcpStep step;
                step.stepId = stepId;
                record.steps.append(step);
                keys.append(KeyNamed());
            }
            OcpStep &step = record.steps[*found];
            if (stepArtifact.contains(QLatin1String("testStepStart"))) {
                const QJsonObject start = stepArtifact.value(QLatin1String("testStepStart")).toObject();
                step.name = start.value(QLatin1String("name")).toString();
            } else if (stepArtifact.contains(QLatin1String("testStepEnd"))) {
                step.status = stepArtifact.value(QLatin1String("testStepEnd"))
                                  .toObject()
                                  .value(QLatin1String("status"))
                                  .toString();
            } else if (stepArtifact.contains(QLatin1String("measurement"))) {
                const QJsonObject measurement = stepArtifact.value(QLatin1String("measurement")).toObject();
                noteKeyOf(measurement, keys[*found]);
                step.measurements.append(measurementOf(measurement));
            } else if (stepArtifact.contains(QLatin1String("measurementSeriesStart"))) {
                const QJsonObject start = stepArtifact.value(QLatin1String("measurementSeriesStart")).toObject();
                seriesNames.insert(start.value(QLatin1String("measurementSeriesId")).toString(),
                                   start.value(QLatin1String("name")).toString());
                seriesName = start.value(QLatin1String("name")).toString();
            } else if (stepArtifact.contains(QLatin1String("measurementSeriesElement"))) {
                const QJsonObject element = stepArtifact.value(QLatin1String("measurementSeriesElement")).toObject();
                OcpMeasurement measurement = measurementOf(element);
                measurement.name =
                    seriesNames.value(element.value(QLatin1String("measurementSeriesId")).toString(), seriesName);
                measurement.seriesIndex = element.value(QLatin1String("index")).toInt();
                step.measurements.append(measurement);
            } else if (stepArtifact.contains(QLatin1String("diagnosis"))) {
                const QJsonObject diagnosis = stepArtifact.value(QLatin1String("diagnosis")).toObject();
                noteKeyOf(diagnosis, keys[*found]);
                step.diagnoses.append(OcpDiagnosis{diagnosis.value(QLatin1String("verdict")).toString(),
                                                   diagnosis.value(QLatin1String("type")).toString(),
                                                   diagnosis.value(QLatin1String("message")).toString()});
            } else if (stepArtifact.contains(QLatin1String("file"))) {
                const QJsonObject file = stepArtifact.value(QLatin1String("file")).toObject();
                step.files.append(OcpFile{file.value(QLatin1String("displayName")).toString(),
                                          file.value(QLatin1String("uri")).toString(),
                                          file.value(QLatin1String("contentType")).toString(),
                                          file.value(QLatin1String("isSnapshot")).toBool()});
            }
        }
    }
    for (int i = 0; i < record.steps.size(); ++i)
        record.steps[i].subject = subjectOf(record.steps[i], keys[i]);
    if (!started) {
        error = QStringLiteral("it has no test run start");
        return false;
    }
    if (record.unitId.isEmpty()) {
        error = QStringLiteral("its test run start names no unit (dutInfo.dutInfoId)");
        return false;
    }
    if (!record.startedAt.isValid()) {
        error = QStringLiteral("its test run start has no valid time stamp");
        return false;
    }
    // The beginning of the record names it: the same in a copy cut short and in the whole record.
    if (record.recordId.isEmpty())
        record.recordId =
            QStringLiteral("sha256:") +
            QString::fromLatin1(QCryptographicHash::hash(text.left(startEnd), QCryptographicHash::Sha256).toHex());
    record.day = record.startedAt.date().toString(Qt::ISODate);
    return true;
}

RecordVersions compareRecordVersions(const OcpRecord &first, const OcpRecord &second)
{
    const QByteArray a = first.text.left(first.readBytes);
    const QByteArray b = second.text.left(second.readBytes);
    // A line cut short that was still read as a whole JSON object (its newline missing) is a prefix too.
    const auto cutShortOf = [](const QByteArray &shorter, const QByteArray &longer) {
        return longer.startsWith(shorter) && (shorter.endsWith('\n') || longer.at(shorter.size()) == '\n');
    };
    if (a == b)
        return RecordVersions::Same;
    if (a.size() < b.size() && cutShortOf(a, b))
        return RecordVersions::SecondLonger;
    if (b.size() < a.size() && cutShortOf(b, a))
        return RecordVersions::FirstLonger;
    return RecordVersions::Different;
}
