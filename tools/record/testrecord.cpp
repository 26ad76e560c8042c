/*
 * Turns the events of a test run into JSON lines and writes them to a file or another device. Free
 * functions build each artifact without number or time; TestRecord checks that a call fits the
 * state of the run, then passes the artifact to write(), where recordLine() cleans, numbers and
 * stamps it. Calls run in the order open() or setDevice(), startRun(), steps with their contents,
 * endRun(). The sequence number, the end of the last whole line and the list of open steps move on
 * only after a line is written, and the first failed write stops the record for good.
 */
#include "testrecord.h"

#include "common/regularfile.h"
#include "common/timestamps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

const QLatin1String TestRunArtifactKey("testRunArtifact");
const QLatin1String TestStepArtifactKey("testStepArtifact");

// Wraps the content twice, first under its kind and then under the run key: {"testRunArtifact":
// {"log": {...}}}.
QJsonObject runArtifact(const QString &kind, const QJsonObject &content)
{
    return QJsonObject{{TestRunArtifactKey, QJsonObject{{kind, content}}}};
}

// The step's id stands beside the content and is written as a string: step 3 gives "testStepId":
// "3".
QJsonObject stepArtifact(int stepId, const QString &kind, const QJsonObject &content)
{
    return QJsonObject{
        {TestStepArtifactKey, QJsonObject{{QStringLiteral("testStepId"), QString::number(stepId)}, {kind, content}}}};
}

// An empty or null text leaves the key out altogether, rather than writing "" for it.
void insertUnlessEmpty(QJsonObject &object, const QString &key, const QString &text)
{
    if (!text.isEmpty())
        object.insert(key, text);
}

void insertUnlessEmpty(QJsonObject &object, const QString &key, const QJsonObject &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

// Keeps proper surrogate pairs and puts U+FFFD in place of each half that stands alone. For D83D
// D83D DE00 the first unit is followed by another high half and is replaced; the second and third
// form a pair and stay. One unit always gives one unit, so the reserved size is exact.
QString withoutLoneSurrogates(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe.append(c);
            // Takes the low half along with the high one; without this step the next round would
            // see it alone and replace it.
            safe.append(text.at(++i));
        } else if (c.isSurrogate()) {
            safe.append(QChar(QChar::ReplacementCharacter));
        } else {
            safe.append(c);
        }
    }
    return safe;
}

} // namespace

// This switch and those below have no default, so a compiler that warns about unhandled
// enumerators can point to one added without its word. The empty string is returned only for a
// value outside the enum.
QString recordStatusName(RecordStatus status)
{
    switch (status) {
    case RecordStatus::Complete:
        return QStringLiteral("COMPLETE");
    case RecordStatus::Error:
        return QStringLiteral("ERROR");
    case RecordStatus::Skip:
        return QStringLiteral("SKIP");
    }
    return QString();
}

QString recordResultName(RecordResult result)
{
    switch (result) {
    case RecordResult::Pass:
        return QStringLiteral("PASS");
    case RecordResult::Fail:
        return QStringLiteral("FAIL");
    case RecordResult::NotApplicable:
        return QStringLiteral("NOT_APPLICABLE");
    }
    return QString();
}

QString diagnosisTypeName(DiagnosisType type)
{
    switch (type) {
    case DiagnosisType::Pass:
        return QStringLiteral("PASS");
    case DiagnosisType::Fail:
        return QStringLiteral("FAIL");
    case DiagnosisType::Unknown:
        return QStringLiteral("UNKNOWN");
    }
    return QString();
}

QString logSeverityName(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::Info:
        return QStringLiteral("INFO");
    case LogSeverity::Debug:
        return QStringLiteral("DEBUG");
    case LogSeverity::Warning:
        return QStringLiteral("WARNING");
    case LogSeverity::Error:
        return QStringLiteral("ERROR");
    case LogSeverity::Fatal:
        return QStringLiteral("FATAL");
    }
    return QString();
}

QString validatorTypeName(ValidatorType type)
{
    switch (type) {
    case ValidatorType::Equal:
        return QStringLiteral("EQUAL");
    case ValidatorType::NotEqual:
        return QStringLiteral("NOT_EQUAL");
    case ValidatorType::LessThan:
        return QStringLiteral("LESS_THAN");
    case ValidatorType::LessThanOrEqual:
        return QStringLiteral("LESS_THAN_OR_EQUAL");
    case ValidatorType::GreaterThan:
        return QStringLiteral("GREATER_THAN");
    case ValidatorType::GreaterThanOrEqual:
        return QStringLiteral("GREATER_THAN_OR_EQUAL");
    case ValidatorType::RegexMatch:
        return QStringLiteral("REGEX_MATCH");
    case ValidatorType::RegexNoMatch:
        return QStringLiteral("REGEX_NO_MATCH");
    case ValidatorType::InSet:
        return QStringLiteral("IN_SET");
    case ValidatorType::NotInSet:
        return QStringLiteral("NOT_IN_SET");
    }
    return QString();
}

QString recordTimestamp(const QDateTime &when)
{
    return timestampWithOffset(when);
}

QString recordFileUri(const QString &path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
}

// Walks arrays and objects recursively and returns a cleaned copy, so text at any depth is
// covered, keys included.
QJsonValue recordSafeValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return withoutLoneSurrogates(value.toString());
    case QJsonValue::Array: {
        QJsonArray safe;
        for (const QJsonValue &item : value.toArray())
            safe.append(recordSafeValue(item));
        return safe;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject safe;
        for (auto item = object.constBegin(); item != object.constEnd(); ++item)
            safe.insert(withoutLoneSurrogates(item.key()), recordSafeValue(item.value()));
        return safe;
    }
    default:
        // Numbers, booleans and null hold no text and pass unchanged.
        return value;
    }
}

// Null, undefined, arrays and objects are refused along with NaN and the infinities.
// addMeasurement() uses this to choose between a measurement and a warning, measurementArtifact()
// to filter limits.
bool isRecordableValue(const QJsonValue &value)
{
    return value.isString() || value.isBool() || (value.isDouble() && std::isfinite(value.toDouble()));
}

QJsonObject schemaVersionArtifact()
{
    return QJsonObject{
        {QStringLiteral("schemaVersion"), QJsonObject{{QStringLiteral("major"), 2}, {QStringLiteral("minor"), 0}}}};
}

QJsonObject runStartArtifact(const RecordRunStart &start, const QString &recordId)
{
    QJsonObject dutInfo{{QStringLiteral("dutInfoId"), start.dutId}};
    insertUnlessEmpty(dutInfo, QStringLiteral("name"), start.dutName);
    insertUnlessEmpty(dutInfo, QStringLiteral("metadata"), start.dutMetadata);
    QJsonObject metadata = start.metadata;
    // Inserted into a copy after the caller's entries, so a "recordId" the caller put there is
    // replaced and the line carries the same id that recordId() returns.
    metadata.insert(QStringLiteral("recordId"), recordId);
    return runArtifact(QStringLiteral("testRunStart"), QJsonObject{{QStringLiteral("name"), start.name},
                                                                   {QStringLiteral("version"), start.version},
                                                                   {QStringLiteral("commandLine"), start.commandLine},
                                                                   {QStringLiteral("parameters"), start.parameters},
                                                                   {QStringLiteral("dutInfo"), dutInfo},
                                                                   {QStringLiteral("metadata"), metadata}});
}

QJsonObject runEndArtifact(RecordStatus status, RecordResult result)
{
    return runArtifact(QStringLiteral("testRunEnd"), QJsonObject{{QStringLiteral("status"), recordStatusName(status)},
                                                                 {QStringLiteral("result"), recordResultName(result)}});
}

QJsonObject runLogArtifact(LogSeverity severity, const QString &message)
{
    return runArtifact(QStringLiteral("log"), QJsonObject{{QStringLiteral("severity"), logSeverityName(severity)},
                                                          {QStringLiteral("message"), message}});
}

QJsonObject runErrorArtifact(const QString &symptom, const QString &message)
{
    QJsonObject error{{QStringLiteral("symptom"), symptom}};
    // addRunError() may be called with a symptom alone; the error then has no "message" key.
    insertUnlessEmpty(error, QStringLiteral("message"), message);
    return runArtifact(QStringLiteral("error"), error);
}

QJsonObject stepStartArtifact(int stepId, const QString &name)
{
    return stepArtifact(stepId, QStringLiteral("testStepStart"), QJsonObject{{QStringLiteral("name"), name}});
}

QJsonObject stepEndArtifact(int stepId, RecordStatus status)
{
    return stepArtifact(stepId, QStringLiteral("testStepEnd"),
                        QJsonObject{{QStringLiteral("status"), recordStatusName(status)}});
}

// Writes the value as it is given: addMeasurement() has to refuse a value that cannot be recorded
// before it comes here.
QJsonObject measurementArtifact(int stepId, const RecordMeasurement &measurement)
{
    QJsonObject content{{QStringLiteral("name"), measurement.name}, {QStringLiteral("value"), measurement.value}};
    insertUnlessEmpty(content, QStringLiteral("unit"), measurement.unit);
    QJsonArray validators;
    for (const RecordValidator &validator : measurement.validators) {
        if (!isRecordableValue(validator.value))
            continue;
        QJsonObject object{{QStringLiteral("type"), validatorTypeName(validator.type)},
                           {QStringLiteral("value"), validator.value}};
        insertUnlessEmpty(object, QStringLiteral("name"), validator.name);
        validators.append(object);
    }
    // The key appears only when at least one limit is left after the filter: a measurement whose
    // sole limit is NaN is written as if it had none.
    if (!validators.isEmpty())
        content.insert(QStringLiteral("validators"), validators);
    insertUnlessEmpty(content, QStringLiteral("subcomponent"), measurement.subcomponent);
    insertUnlessEmpty(content, QStringLiteral("metadata"), measurement.metadata);
    return stepArtifact(stepId, QStringLiteral("measurement"), content);
}

QJsonObject diagnosisArtifact(int stepId, const RecordDiagnosis &diagnosis)
{
    QJsonObject content{{QStringLiteral("verdict"), diagnosis.verdict},
                        {QStringLiteral("type"), diagnosisTypeName(diagnosis.type)}};
    insertUnlessEmpty(content, QStringLiteral("message"), diagnosis.message);
    insertUnlessEmpty(content, QStringLiteral("subcomponent"), diagnosis.subcomponent);
    return stepArtifact(stepId, QStringLiteral("diagnosis"), content);
}

// Built from the description alone; the file is not opened here. "isSnapshot" is written even when
// false, unlike the optional texts below.
QJsonObject fileArtifact(int stepId, const RecordFile &file)
{
    QJsonObject content{{QStringLiteral("displayName"), file.displayName},
                        {QStringLiteral("uri"), recordFileUri(file.path)},
                        {QStringLiteral("isSnapshot"), file.isSnapshot}};
    insertUnlessEmpty(content, QStringLiteral("contentType"), file.contentType);
    insertUnlessEmpty(content, QStringLiteral("description"), file.description);
    insertUnlessEmpty(content, QStringLiteral("metadata"), file.metadata);
    return stepArtifact(stepId, QStringLiteral("file"), content);
}

QJsonObject stepLogArtifact(int stepId, LogSeverity severity, const QString &message)
{
    return stepArtifact(
        stepId, QStringLiteral("log"),
        QJsonObject{{QStringLiteral("severity"), logSeverityName(severity)}, {QStringLiteral("message"), message}});
}

QByteArray recordLine(const QJsonObject &artifact, qint64 sequenceNumber, const QDateTime &when)
{
    // Cleaning the whole artifact here lets the builders above take text as it comes. The number
    // and the time stamp are added at the top level, beside "testRunArtifact" or
    // "testStepArtifact".
    QJsonObject line = recordSafeValue(artifact).toObject();
    line.insert(QStringLiteral("sequenceNumber"), sequenceNumber);
    line.insert(QStringLiteral("timestamp"), recordTimestamp(when));
    // Compact JSON escapes every control character, a newline included: the line holds no "\n" but its end.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

QString recordPathProblem(const QString &path)
{
    return pathKindProblem(pathKind(path));
}

TestRecord::TestRecord(Clock clock)
    : clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

// Writes nothing: a record destroyed before endRun() has no testRunEnd line, and its open steps
// stay without an end.
TestRecord::~TestRecord() = default;

bool TestRecord::open(const QString &path, RecordFileMode mode)
{
    // Opened in a local first: when this fails, the device in use before stays in place. Such a
    // failure sets the error text but does not stop the record, so failed() remains false.
    auto file = std::make_unique<QFile>();
    QString reason;
    if (!openRegularFile(*file, path,
                         mode == RecordFileMode::CreateNew ? RegularFileMode::CreateNew : RegularFileMode::Replace,
                         reason)) {
        error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    ownFile = std::move(file);
    setDevice(ownFile.get());
    return true;
}

// Changes the target and clears the error text; the sequence number, the run state and a stop
// after a failed write carry over, so it belongs before startRun(). The caller must keep the
// device alive while the record writes to it.
void TestRecord::setDevice(QIODevice *newDevice)
{
    device = newDevice;
    // Counting starts at the device's current position, so what stands before it survives when a
    // cut line is taken back: at position 120, a failed first line is cut back to 120. A
    // sequential device has no position and starts at 0.
    wholeBytes = device && !device->isSequential() ? device->pos() : 0;
    error.clear();
}

void TestRecord::setFailureHandler(FailureHandler handler)
{
    failureHandler = std::move(handler);
}

bool TestRecord::startRun(const RecordRunStart &start)
{
    if (started || !device)
        return false;
    // Set before the lines are written, so a start that fails cannot be tried again on the same
    // object.
    started = true;
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The schema version has to come first. On a new record the two lines take numbers 0 and 1,
    // and && keeps the second from being tried when the first fails.
    return write(schemaVersionArtifact()) && write(runStartArtifact(start, id));
}

int TestRecord::startStep(const QString &name)
{
    if (!started || ended)
        return -1;
    const int stepId = nextStepId;
    if (!write(stepStartArtifact(stepId, name)))
        return -1;
    // The id is used up, and the step counted as open, only once its start line is written, so no
    // later line can name a step the record does not show.
    ++nextStepId;
    openSteps.append(stepId);
    return stepId;
}

bool TestRecord::addMeasurement(int stepId, const RecordMeasurement &measurement)
{
    if (!canWriteToStep(stepId))
        return false;
    if (!isRecordableValue(measurement.value)) {
        // The warning takes the measurement's place, and its unit and validators are not written.
        // The call returns true when the warning is written, so true does not prove that a
        // measurement line exists.
        return write(
            stepLogArtifact(stepId, LogSeverity::Warning,
                            QStringLiteral("%1 has no value: it was not a finite number").arg(measurement.name)));
    }
    return write(measurementArtifact(stepId, measurement));
}

bool TestRecord::addDiagnosis(int stepId, const RecordDiagnosis &diagnosis)
{
    return canWriteToStep(stepId) && write(diagnosisArtifact(stepId, diagnosis));
}

bool TestRecord::addFile(int stepId, const RecordFile &file)
{
    return canWriteToStep(stepId) && write(fileArtifact(stepId, file));
}

bool TestRecord::addStepLog(int stepId, LogSeverity severity, const QString &message)
{
    return canWriteToStep(stepId) && write(stepLogArtifact(stepId, severity, message));
}

bool TestRecord::addRunLog(LogSeverity severity, const QString &message)
{
    // Needs a run in progress but no step, and may come while steps are open.
    return started && !ended && write(runLogArtifact(severity, message));
}

bool TestRecord::addRunError(const QString &symptom, const QString &message)
{
    return started && !ended && write(runErrorArtifact(symptom, message));
}

bool TestRecord::endStep(int stepId, RecordStatus status)
{
    if (!canWriteToStep(stepId) || !write(stepEndArtifact(stepId, status)))
        return false;
    // Comes after the end line is written; from here on the id is refused, so a second endStep()
    // for it returns false and writes nothing.
    openSteps.removeOne(stepId);
    return true;
}

bool TestRecord::endRun(RecordStatus status, RecordResult result)
{
    if (!started || ended)
        return false;
    // Each successful endStep() removes the first entry, so the loop moves on through the steps in
    // the order they started; a failed one returns at once, since it would leave the list as it
    // was. With steps 0 and 2 open, 0 is ended, then 2, then the run.
    while (!openSteps.isEmpty()) {
        if (!endStep(openSteps.constFirst(), RecordStatus::Error))
            return false;
    }
    if (!write(runEndArtifact(status, result)))
        return false;
    // Set last, because endStep() and the other calls refuse to write once the run has ended.
    ended = true;
    return true;
}

QString TestRecord::recordId() const
{
    // Empty until startRun() has been accepted.
    return id;
}

bool TestRecord::runStarted() const
{
    return started;
}

bool TestRecord::runEnded() const
{
    return ended;
}

bool TestRecord::isStepOpen(int stepId) const
{
    return openSteps.contains(stepId);
}

bool TestRecord::failed() const
{
    // True after a failed write only; a call refused because it does not fit the run does not set
    // it.
    return stopped;
}

QString TestRecord::errorString() const
{
    return error;
}

qint64 TestRecord::linesWritten() const
{
    // Numbers start at 0 and rise by one with each whole line, so the next number is also the
    // count.
    return sequenceNumber;
}

bool TestRecord::canWriteToStep(int stepId) const
{
    // The -1 of a failed startStep() is never in the list, so passing it on is refused without a
    // write.
    return started && !ended && openSteps.contains(stepId);
}

// The single way to the device for all lines. A line counts when the device took all its bytes
// and, for a file, the flush worked too; then the end position and the number move on together.
bool TestRecord::write(const QJsonObject &artifact)
{
    if (stopped || !device)
        return false;
    const QByteArray line = recordLine(artifact, sequenceNumber, clock());
    qint64 done = 0;
    // A device may take part of the data: for a 200-byte line, 150 bytes and then 50. Zero ends
    // the loop like an error does, as repeating the call might never finish.
    while (done < line.size()) {
        const qint64 result = device->write(line.constData() + done, line.size() - done);
        if (result <= 0)
            break;
        done += result;
    }
    auto *file = qobject_cast<QFileDevice *>(device);
    if (done == line.size() && (!file || file->flush())) {
        wholeBytes += line.size();
        ++sequenceNumber;
        return true;
    }
    // Read before the file is resized, since resize() can clear or replace the device's error.
    const QString reason = device->errorString();
    // A line cut short by a full disk would end the record with broken JSON: it is taken back, so the file
    // stays the valid prefix it was before this line.
    if (file && done > 0)
        file->resize(wholeBytes);
    fail(reason.isEmpty() ? QStringLiteral("the line could not be written") : reason);
    return false;
}

void TestRecord::fail(const QString &reason)
{
    // The state is set before the handler runs: a handler that looks at failed() or errorString()
    // sees the failure, and one that tries to write is turned away at the top of write() instead
    // of coming back here. The handler runs inside the failing call, before that call returns
    // false.
    stopped = true;
    error = reason;
    if (failureHandler)
        failureHandler(error);
}
