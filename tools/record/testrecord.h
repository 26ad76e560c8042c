#ifndef TESTRECORD_H
#define TESTRECORD_H

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <utility>

class QIODevice;

// The test record of one unit in the OCP Test and Validation Output 2.0 format: line-delimited JSON, one
// artifact per line, each with its sequence number (0, 1, 2, ... per file) and time stamp. Each line is
// written whole and flushed the moment it is made, so a run cut off at any point leaves a record that is
// valid up to its last line; test executives and result stores read it as it grows.
//
// The artifacts are built by the pure functions below (tests call them directly); TestRecord numbers them,
// stamps them and writes them in order.

enum class RecordStatus { Complete, Error, Skip };
enum class RecordResult { Pass, Fail, NotApplicable };
enum class DiagnosisType { Pass, Fail, Unknown };
enum class LogSeverity { Info, Debug, Warning, Error, Fatal };
enum class ValidatorType {
    Equal,
    NotEqual,
    LessThan,
    LessThanOrEqual,
    GreaterThan,
    GreaterThanOrEqual,
    RegexMatch,
    RegexNoMatch,
    InSet,
    NotInSet
};

// The words the format uses for each value ("COMPLETE", "NOT_APPLICABLE", "LESS_THAN_OR_EQUAL", ...).
QString recordStatusName(RecordStatus status);
QString recordResultName(RecordResult result);
QString diagnosisTypeName(DiagnosisType type);
QString logSeverityName(LogSeverity severity);
QString validatorTypeName(ValidatorType type);

// What the record says about the run when it starts.
struct RecordRunStart
{
    QString name;        // the program, "rf4ce-capture"
    QString version;     // the program's version
    QString commandLine; // as the program was started
    QJsonObject parameters;
    QString dutId;   // the unit's ID
    QString dutName; // the unit's model; left out when empty
    QJsonObject dutMetadata;
    // The record's own metadata; the writer adds "recordId".
    QJsonObject metadata;
};

// A limit a measurement is judged by. `value` is a number, a string or a boolean.
struct RecordValidator
{
    ValidatorType type = ValidatorType::Equal;
    QJsonValue value;
    QString name; // left out when empty
};

struct RecordMeasurement
{
    RecordMeasurement() = default;
    RecordMeasurement(QString name, QJsonValue value, QString unit = QString(),
                      QVector<RecordValidator> validators = {}, QJsonObject metadata = QJsonObject(),
                      QJsonObject subcomponent = QJsonObject())
        : name(std::move(name)), value(std::move(value)), unit(std::move(unit)), validators(std::move(validators)),
          metadata(std::move(metadata)), subcomponent(std::move(subcomponent))
    {
    }

    QString name;
    QJsonValue value; // a number, a string or a boolean; a number that is not finite is not a measurement
    QString unit;     // left out when empty
    QVector<RecordValidator> validators;
    QJsonObject metadata;     // left out when empty
    QJsonObject subcomponent; // the part of the unit it is about (a key: recordnames.h); left out when empty
};

struct RecordDiagnosis
{
    RecordDiagnosis() = default;
    RecordDiagnosis(QString verdict, DiagnosisType type, QString message = QString(),
                    QJsonObject subcomponent = QJsonObject())
        : verdict(std::move(verdict)), type(type), message(std::move(message)), subcomponent(std::move(subcomponent))
    {
    }

    QString verdict; // what was judged, e.g. "key-pressed"
    DiagnosisType type = DiagnosisType::Unknown;
    QString message;          // left out when empty
    QJsonObject subcomponent; // the part of the unit it is about (a key: recordnames.h); left out when empty
};

// A file of the run, named by its path on this machine: the record carries it as a file: URI.
struct RecordFile
{
    QString displayName;
    QString path;
    QString contentType; // left out when empty
    QString description; // left out when empty
    bool isSnapshot = false;
    QJsonObject metadata; // left out when empty
};

// The time stamp of an artifact: date and time with milliseconds and the offset from UTC,
// "2026-12-17T08:41:02.123+00:00", always with ASCII digits whatever the system's locale.
QString recordTimestamp(const QDateTime &when);

// The file: URI of a local path, made absolute, every character that a URI cannot carry percent-encoded.
QString recordFileUri(const QString &path);

// The value as a record can carry it: every string and key with lone UTF-16 surrogates replaced by U+FFFD
// (a lone surrogate has no UTF-8 form, and strict readers refuse its \u escape). A number that is not
// finite is written as null by Qt's JSON writer: JSON has no NaN or infinity.
QJsonValue recordSafeValue(const QJsonValue &value);

// True when the measurement's value can be written: a string, a boolean or a finite number.
bool isRecordableValue(const QJsonValue &value);

// The artifacts, without sequence number and time stamp. Step artifacts carry their step's id.
QJsonObject schemaVersionArtifact();
QJsonObject runStartArtifact(const RecordRunStart &start, const QString &recordId);
QJsonObject runEndArtifact(RecordStatus status, RecordResult result);
QJsonObject runLogArtifact(LogSeverity severity, const QString &message);
QJsonObject runErrorArtifact(const QString &symptom, const QString &message);
QJsonObject stepStartArtifact(int stepId, const QString &name);
QJsonObject stepEndArtifact(int stepId, RecordStatus status);
// A validator whose value is a number that is not finite is left out: it could judge nothing.
QJsonObject measurementArtifact(int stepId, const RecordMeasurement &measurement);
QJsonObject diagnosisArtifact(int stepId, const RecordDiagnosis &diagnosis);
QJsonObject fileArtifact(int stepId, const RecordFile &file);
QJsonObject stepLogArtifact(int stepId, LogSeverity severity, const QString &message);

// One line of the record: the artifact with its sequence number and time stamp, compact JSON that is valid
// UTF-8 whatever its strings hold, ended by "\n".
QByteArray recordLine(const QJsonObject &artifact, qint64 sequenceNumber, const QDateTime &when);

enum class RecordFileMode {
    Replace,  // creates the file, or empties a regular file of that name
    CreateNew // creates the file; fails when the name is taken
};

// Why `path` cannot be a record, or empty when it can: a symbolic link is never followed, and a FIFO or a
// device is no record (a FIFO nobody reads would hang the run).
QString recordPathProblem(const QString &path);

class TestRecord
{
public:
    using Clock = std::function<QDateTime()>;
    using FailureHandler = std::function<void(const QString &reason)>;

    // `clock` stamps each artifact; by default the current time in UTC.
    explicit TestRecord(Clock clock = Clock());
    ~TestRecord();
    TestRecord(const TestRecord &) = delete;
    TestRecord &operator=(const TestRecord &) = delete;

    // Opens the record's file for writing, unbuffered. False with the reason in errorString() when it is
    // a link, a FIFO, a device or a folder, or cannot be made.
    bool open(const QString &path, RecordFileMode mode = RecordFileMode::Replace);
    // Writes to a device the caller opened and keeps (a file made under a free name, a socket).
    void setDevice(QIODevice *device);

    // Called once, with the reason, when a line cannot be written; nothing is written after it.
    void setFailureHandler(FailureHandler handler);

    // Each call below writes one or more lines and returns true when they are all written. False when the
    // write failed (the writer has stopped: failed() and errorString()), or when the call does not fit the
    // record (no run started, a step that is not open, a run already ended): then nothing is written and
    // the record stays valid.

    // The schema version line and testRunStart, with a fresh UUID as metadata "recordId".
    bool startRun(const RecordRunStart &start);
    // testStepStart; the step's id (0, 1, 2, ... in the order steps start), or -1 when it was not written.
    int startStep(const QString &name);
    // A measurement whose value is not a string, a boolean or a finite number is written as a step log
    // (WARNING) that says it has no value, so the record stays valid JSON and says what is missing.
    bool addMeasurement(int stepId, const RecordMeasurement &measurement);
    bool addDiagnosis(int stepId, const RecordDiagnosis &diagnosis);
    bool addFile(int stepId, const RecordFile &file);
    bool addStepLog(int stepId, LogSeverity severity, const QString &message);
    bool addRunLog(LogSeverity severity, const QString &message);
    bool addRunError(const QString &symptom, const QString &message = QString());
    bool endStep(int stepId, RecordStatus status);
    // testRunEnd. A step still open is ended first with ERROR: its check never finished.
    bool endRun(RecordStatus status, RecordResult result);

    QString recordId() const;
    bool runStarted() const;
    bool runEnded() const;
    bool isStepOpen(int stepId) const;
    bool failed() const;
    QString errorString() const;
    // The lines written whole so far.
    qint64 linesWritten() const;

private:
    bool write(const QJsonObject &artifact);
    bool canWriteToStep(int stepId) const;
    void fail(const QString &reason);

    Clock clock;
    FailureHandler failureHandler;
    std::unique_ptr<QIODevice> ownFile;
    QIODevice *device = nullptr;
    qint64 wholeBytes = 0; // where the last whole line ends in the device
    qint64 sequenceNumber = 0;
    int nextStepId = 0;
    QVector<int> openSteps;
    QString id;
    bool started = false;
    bool ended = false;
    bool stopped = false;
    QString error;
};

#endif // TESTRECORD_H
