// The unit's test record: what TestRecord writes is checked line by line by tests/validate-ocp-record.py
// against the OCP output schema (in tests/ocp-output-schema/) and the record's own order, whole and cut
// off after every call; hostile text stays one valid line; a write that fails stops the record at its last
// whole line and says so once.
#include "support/recordvalidator.h"
#include "testrecord.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A constant in milliseconds, so 60000 stands for one minute.
constexpr int WaitMs = 60000;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A clock that moves 250 ms on each reading, from a fixed moment an hour east of UTC.
TestRecord::Clock steppingClock()
{
    // The moment lives on the heap because a std::function may be copied: all copies of the
    // returned clock then share and advance one time. With a plain captured value, each copy would
    // start again from 09:41:02.123.
    auto now = std::make_shared<QDateTime>(QDate(2026, 12, 17), QTime(9, 41, 2, 123), Qt::OffsetFromUTC, 3600);
    return [now] {
        // The reading is copied before the clock moves on, so the first caller gets the start
        // moment itself, 09:41:02.123+01:00, and the second gets 09:41:02.373. wholeRecordIsValid
        // relies on this for the timestamp of the first line.
        const QDateTime reading = *now;
        *now = now->addMSecs(250);
        return reading;
    };
}

// What the validator says about record files: its exit code and its complaint.
using Validation = RecordValidation;

QString python()
{
    return recordValidatorPython();
}

// With prefix set, a record that stops before its testRunEnd is accepted; without it, such a
// record is refused. Several files can go into one call, and their complaints then come back in
// one output text.
Validation validate(const QStringList &files, bool prefix = false)
{
    return validateRecords(files, prefix);
}

// This has to be a macro: QSKIP returns from the function it stands in, so inside a helper
// function it would end only the helper and the test would carry on without a validator.
#define SKIP_WITHOUT_PYTHON()                                                                                          \
    do {                                                                                                               \
        if (python().isEmpty())                                                                                        \
            QSKIP("skipped: python3 is missing, so the record validator cannot run");                                  \
    } while (false)

// A macro for the same reason as the one above, as QVERIFY2 leaves the test by returning from it.
// The preprocessor splits arguments at commas even inside braces, so a list of several files must
// be put in a variable first, as everyCutOffIsAValidPrefix does.
#define VERIFY_VALID(files, prefix)                                                                                    \
    do {                                                                                                               \
        const Validation validation = validate(files, prefix);                                                         \
        QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));                                             \
    } while (false)

// A file that cannot be opened reads as empty, with no error of its own. The checks that follow
// then fail on the content, for instance on a line count of 0.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> parseLines(const QByteArray &bytes)
{
    QList<QJsonObject> artifacts;
    // The record ends each line with a newline, so split() gives an empty last piece, which is
    // skipped. A line that is not a JSON object is still added, as an empty object, so index n in
    // the result stays line n of the record.
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.isEmpty())
            artifacts.append(QJsonDocument::fromJson(line).object());
    }
    return artifacts;
}

// The run start that the tests share. They change their own copy when they need hostile text or
// odd numbers in it, so a change here reaches nearly every test, and wholeRecordIsValid checks the
// unit id and minSnrDb word for word.
RecordRunStart sampleRunStart()
{
    RecordRunStart start;
    start.name = QStringLiteral("rf4ce-capture");
    start.version = QStringLiteral("0.1.0");
    start.commandLine = QStringLiteral("rf4ce-capture --port /dev/ttyUSB0 --unit SN-0042 --key-test");
    start.parameters = QJsonObject{{QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")},
                                   {QStringLiteral("profile"), QStringLiteral("Korvath")},
                                   {QStringLiteral("maxHoldS"), 10},
                                   {QStringLiteral("minSnrDb"), 12.5}};
    start.dutId = QStringLiteral("SN-0042");
    start.dutName = QStringLiteral("Korvath");
    start.dutMetadata = QJsonObject{{QStringLiteral("station"), QStringLiteral("bench 3")},
                                    {QStringLiteral("operator"), QStringLiteral("Ana")}};
    start.metadata = start.dutMetadata;
    return start;
}

// One call of the writer, so a record can be written call by call and looked at between calls.
using RecordCall = std::function<bool(TestRecord &)>;

// A record of the kind the capture program writes: pairing, two keys (one never pressed), a code the
// profile lacks, a recording with its files and a level that could not be measured.
QVector<RecordCall> sampleRecordCalls(const QString &folder)
{
    // The id of the current step is only known once startStep() has run, long after this list is
    // built. The calls therefore share this cell and read it when they are run. It holds one id,
    // so the calls must run in list order, and against one record at a time.
    auto step = std::make_shared<int>(-1);
    const auto startStep = [step](const QString &name) {
        // TestRecord::startStep() returns -1 when it refuses, which makes this call false like the
        // other refused calls. Running the list again on a second record overwrites the cell at
        // each step start, so fullFileKeepsAValidPrefix can use one list twice.
        return RecordCall([step, name](TestRecord &record) { return (*step = record.startStep(name)) >= 0; });
    };
    const auto inStep = [step](std::function<bool(TestRecord &, int)> call) {
        return RecordCall([step, call](TestRecord &record) { return call(record, *step); });
    };
    const auto endStep = [step](RecordStatus status) {
        return RecordCall([step, status](TestRecord &record) { return record.endStep(*step, status); });
    };
    // Builds a measurement with exactly one validator, whose text operand stays empty because the
    // limit is a number.
    const auto measurement = [](const QString &name, double value, const QString &unit, ValidatorType type,
                                double limit) {
        return RecordMeasurement{name, value, unit, {{type, limit, QString()}}, QJsonObject()};
    };
    // The list has 24 calls. The first writes two lines, the schema version and the run start, and
    // each other call writes one, which gives 25 lines. The tests that cut a record off depend on
    // this relation between calls and lines.
    return {
        [](TestRecord &record) { return record.startRun(sampleRunStart()); },
        startStep(QStringLiteral("pairing")),
        inStep([measurement](TestRecord &record, int id) {
            return record.addMeasurement(id, measurement(QStringLiteral("pair_response_time"), 1.75,
                                                         QStringLiteral("s"), ValidatorType::LessThanOrEqual, 30));
        }),
        inStep([](TestRecord &record, int id) {
            return record.addDiagnosis(id, {QStringLiteral("pairing-passed"), DiagnosisType::Pass, QString()});
        }),
        endStep(RecordStatus::Complete),
        startStep(QStringLiteral("key VOL+")),
        inStep([measurement](TestRecord &record, int id) {
            RecordMeasurement hold =
                measurement(QStringLiteral("hold_time"), 0.2, QStringLiteral("s"), ValidatorType::LessThanOrEqual, 10);
            hold.metadata = QJsonObject{{QStringLiteral("keyCode"), 65}};
            return record.addMeasurement(id, hold);
        }),
        inStep([](TestRecord &record, int id) {
            return record.addDiagnosis(id, {QStringLiteral("key-pressed"), DiagnosisType::Pass, QString()});
        }),
        endStep(RecordStatus::Complete),
        startStep(QStringLiteral("key MUTE")),
        inStep([](TestRecord &record, int id) {
            return record.addDiagnosis(
                id, {QStringLiteral("key-skipped"), DiagnosisType::Fail, QStringLiteral("the operator skipped it")});
        }),
        endStep(RecordStatus::Skip),
        startStep(QStringLiteral("key code 99")),
        inStep([](TestRecord &record, int id) {
            return record.addDiagnosis(id, {QStringLiteral("key-unknown"), DiagnosisType::Fail, QString()});
        }),
        endStep(RecordStatus::Complete),
        startStep(QStringLiteral("recording 1")),
        inStep([measurement](TestRecord &record, int id) {
            return record.addMeasurement(
                id, measurement(QStringLiteral("sequence_gaps"), 0, QString(), ValidatorType::Equal, 0));
        }),
        inStep([measurement](TestRecord &record, int id) {
            // Minus infinity cannot be written as a JSON number, yet this call must still succeed
            // and write one line: the record then holds a warning log in place of the measurement,
            // as numbersThatAreNotFinite checks.
            return record.addMeasurement(id, measurement(QStringLiteral("peak_level"), -Inf, QStringLiteral("dBFS"),
                                                         ValidatorType::GreaterThanOrEqual, -30));
        }),
        inStep([](TestRecord &record, int id) {
            return record.addDiagnosis(id, {QStringLiteral("peak_level"), DiagnosisType::Fail, QString()});
        }),
        inStep([folder](TestRecord &record, int id) {
            // The two files are named but never created here; the record only has to state their
            // paths. The space and the '#' in the name are deliberate test input: unescaped, the
            // '#' would start a URI fragment and the rest of the name would be lost when the URI
            // is read back.
            return record.addFile(id, {QStringLiteral("recording.wav"), folder + QStringLiteral("/SN-0042 #1.wav"),
                                       QStringLiteral("audio/wav"), QString(), false, QJsonObject()});
        }),
        inStep([folder](TestRecord &record, int id) {
            return record.addFile(id, {QStringLiteral("report"), folder + QStringLiteral("/SN-0042 #1.json"),
                                       QStringLiteral("application/json"), QString(), false, QJsonObject()});
        }),
        endStep(RecordStatus::Complete),
        [](TestRecord &record) { return record.addRunLog(LogSeverity::Info, QStringLiteral("unit SN-0042: FAIL")); },
        [](TestRecord &record) { return record.endRun(RecordStatus::Complete, RecordResult::Fail); },
    };
}

// A device that takes `capacity` bytes and then refuses every write, as a full disk does; it counts the
// writes it was asked for.
class FullDevice : public QIODevice
{
public:
    // The device opens itself, so it can be handed to setDevice() straight away. A capacity of 0
    // refuses the very first write.
    explicit FullDevice(qint64 capacity) : capacity(capacity) { open(QIODevice::WriteOnly); }
    QByteArray held;
    int writesAsked = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // A write that only partly fits is taken in part and reported as a short count, without an
    // error; the error comes with the next write. With 10 bytes of room and a line of 25, the
    // first call returns 10 and the one for the rest returns -1.
    qint64 writeData(const char *data, qint64 size) override
    {
        // Counted before the room is checked, so refused writes are included.
        // fullDeviceStopsTheRecord uses this to prove that the writer stops asking after a
        // failure.
        ++writesAsked;
        const qint64 room = capacity - held.size();
        // The error text must be set before returning -1, because it is the reason the test
        // expects to get back from the record's errorString() and its failure handler.
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        held.append(data, int(std::min(room, size)));
        return std::min(room, size);
    }

private:
    qint64 capacity;
};

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests share no members: each makes its own record and its own folder
// or device, so they can be run singly or in another order.
class TestRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void timestamps_data();
    void timestamps();
    void fileUris_data();
    void fileUris();
    void wholeRecordIsValid();
    void everyCutOffIsAValidPrefix();
    void validatorRefuses_data();
    void validatorRefuses();
    void hostileTextStaysOneValidLine_data();
    void hostileTextStaysOneValidLine();
    void numbersThatAreNotFinite_data();
    void numbersThatAreNotFinite();
    void callsThatDoNotFitAreRefused();
    void fullDeviceStopsTheRecord_data();
    void fullDeviceStopsTheRecord();
    void fullFileKeepsAValidPrefix();
    void refusedPaths_data();
    void refusedPaths();
    void replaceAndCreateNew();
};

void TestRecordTest::timestamps_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    // UTC has to come out as the numeric offset +00:00 and not as "Z", so that all timestamps have
    // the same form.
    QTest::newRow("utc") << QDateTime(QDate(2026, 12, 17), QTime(8, 41, 2, 123), Qt::UTC)
                         << "2026-12-17T08:41:02.123+00:00";
    // 19800 seconds are 5 * 3600 + 1800, hence +05:30. The 9 milliseconds check the padding to
    // three digits, .009.
    QTest::newRow("east, half hour") << QDateTime(QDate(2026, 1, 5), QTime(6, 7, 8, 9), Qt::OffsetFromUTC, 19800)
                                     << "2026-01-05T06:07:08.009+05:30";
    // The offset is -12600 seconds. Hours and minutes must both be taken from the absolute value,
    // with the sign written once: -03:30, not -03:-30 and not -04:30.
    QTest::newRow("west, half hour") << QDateTime(QDate(2026, 1, 5), QTime(23, 59, 59, 999), Qt::OffsetFromUTC,
                                                  -(3 * 3600 + 1800))
                                     << "2026-01-05T23:59:59.999-03:30";
    // A year below 1000 must be padded to four digits, or the timestamp would lose its fixed
    // width.
    QTest::newRow("early year") << QDateTime(QDate(999, 2, 3), QTime(0, 0), Qt::UTC) << "0999-02-03T00:00:00.000+00:00";
}

void TestRecordTest::timestamps()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(recordTimestamp(when), expected);
}

// Names in the root folder, so that the rows hold on Windows too, where the root has a drive letter.
void TestRecordTest::fileUris_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "data/unit/recording.wav"
                           << "data/unit/recording.wav";
    // The percent sign itself must be escaped too: "1#2%3?" becomes "1%232%253%3F", with # as %23,
    // % as %25 and ? as %3F. Left alone, "%3" could be taken for the start of an escape when the
    // URI is decoded.
    QTest::newRow("space, hash, percent, question") << "data/SN 1#2%3?.wav"
                                                    << "data/SN%201%232%253%3F.wav";
    // Characters outside ASCII are escaped byte by byte from their UTF-8 form: ü is the two bytes
    // C3 BC, so it becomes %C3%BC.
    QTest::newRow("not ASCII") << QString::fromUtf8("data/Prüfung.wav") << "data/Pr%C3%BCfung.wav";
}

void TestRecordTest::fileUris()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The root's own URI is the base of the expected value, so a drive letter needs no case of its
    // own. The check on the final slash matters, because the name is appended to the URI without a
    // separator.
    const QString root = recordFileUri(QDir::rootPath());
    QVERIFY2(root.startsWith(QLatin1String("file:///")) && root.endsWith(QLatin1Char('/')), qPrintable(root));
    QCOMPARE(recordFileUri(QDir::rootPath() + name), root + expected);
}

void TestRecordTest::wholeRecordIsValid()
{
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("SN-0042.ocp.jsonl"));
    TestRecord record(steppingClock());
    QVERIFY2(record.open(path), qPrintable(record.errorString()));
    for (const RecordCall &call : sampleRecordCalls(folder.path()))
        QVERIFY(call(record));
    QVERIFY(record.runEnded());
    VERIFY_VALID(QStringList{path}, false);

    const QList<QJsonObject> lines = parseLines(readAll(path));
    // Besides the count, this shows that no line was split or joined: the number of lines read
    // back must be the number the writer says it wrote.
    QCOMPARE(qint64(lines.size()), record.linesWritten());
    QCOMPARE(lines.first().value(QStringLiteral("timestamp")).toString(),
             QStringLiteral("2026-12-17T09:41:02.123+01:00"));
    const QJsonObject start = lines.at(1)[QStringLiteral("testRunArtifact")][QStringLiteral("testRunStart")].toObject();
    const QString recordId = start[QStringLiteral("metadata")][QStringLiteral("recordId")].toString();
    QCOMPARE(recordId, record.recordId());
    QVERIFY(!QUuid::fromString(recordId).isNull());
    QCOMPARE(start[QStringLiteral("dutInfo")][QStringLiteral("dutInfoId")].toString(), QStringLiteral("SN-0042"));
    QCOMPARE(start[QStringLiteral("parameters")][QStringLiteral("minSnrDb")].toDouble(), 12.5);

    // Steps are numbered as they start; the recording's file carries its path as a URI.
    QStringList stepNames;
    QString wavUri;
    for (const QJsonObject &line : lines) {
        const QJsonObject step = line[QStringLiteral("testStepArtifact")].toObject();
        // Reading a key that is missing gives an undefined value, not an error, so lines of other
        // kinds pass through both checks below without a match.
        if (step.contains(QStringLiteral("testStepStart")))
            stepNames << step[QStringLiteral("testStepId")].toString() + QLatin1Char(' ') +
                             step[QStringLiteral("testStepStart")][QStringLiteral("name")].toString();
        if (step[QStringLiteral("file")][QStringLiteral("contentType")] == QStringLiteral("audio/wav"))
            wavUri = step[QStringLiteral("file")][QStringLiteral("uri")].toString();
    }
    QCOMPARE(stepNames, QStringList({"0 pairing", "1 key VOL+", "2 key MUTE", "3 key code 99", "4 recording 1"}));
    // The URI is turned back into a path and compared with the original, which shows that the
    // space and the '#' in the name survive the round trip.
    QCOMPARE(QUrl(wavUri).toLocalFile(), folder.filePath(QStringLiteral("SN-0042 #1.wav")));

    // Each record has an id of its own.
    TestRecord second(steppingClock());
    // The second record gets a fresh clock that starts at the same moment and the same run start,
    // so an id made only from the time or the content would be equal in both and fail the last
    // check.
    QVERIFY(second.open(folder.filePath(QStringLiteral("second.jsonl"))));
    QVERIFY(second.startRun(sampleRunStart()));
    QVERIFY(second.recordId() != recordId);
}

void TestRecordTest::everyCutOffIsAValidPrefix()
{
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    TestRecord record(steppingClock());
    QVERIFY(record.open(path));
    // What a crash right after each call would leave on disk: the file as another reader sees it.
    QStringList cutOffs;
    const QVector<RecordCall> calls = sampleRecordCalls(folder.path());
    for (int i = 0; i < calls.size(); ++i) {
        QVERIFY(calls.at(i)(record));
        // The file is read through a separate handle while the record still has it open. This
        // passes only if each call has handed its bytes to the system before it returns; lines
        // held in a buffer would be missing here.
        const QByteArray onDisk = readAll(path);
        QCOMPARE(qint64(onDisk.count('\n')), record.linesWritten());
        const QString cutOff = folder.filePath(QStringLiteral("after-call-%1.jsonl").arg(i));
        // The copy is closed and flushed by its destructor at the end of each round, so all copies
        // are complete on disk before the validator is started.
        QFile copy(cutOff);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(onDisk) == onDisk.size());
        cutOffs << cutOff;
    }
    VERIFY_VALID(cutOffs, true);
    // Only the last is a whole record.
    const Validation whole = validate(cutOffs, false);
    // One refused file is enough for exit code 1. The complaint must appear once for each copy but
    // the last: 24 calls give 24 copies and 23 complaints.
    QCOMPARE(whole.exitCode, 1);
    QCOMPARE(whole.output.count(QStringLiteral("the record has no testRunEnd")), cutOffs.size() - 1);
}

// The validator is the oracle of the suites that write records: each row is a record it must refuse, with
// the words of its complaint.
void TestRecordTest::validatorRefuses_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("complaint");

    const QByteArray stamp = "\"timestamp\":\"2026-12-17T08:41:02.123+00:00\"";
    // Builds one line by hand, without TestRecord, so the rows can hold faults that the writer
    // would never produce. The caller picks the sequence number, and the newline is part of the
    // result.
    const auto line = [stamp](int number, const QByteArray &artifact) {
        return "{" + artifact + ",\"sequenceNumber\":" + QByteArray::number(number) + "," + stamp + "}\n";
    };
    const QByteArray head =
        line(0, "\"schemaVersion\":{\"major\":2,\"minor\":0}") +
        line(1, "\"testRunArtifact\":{\"testRunStart\":{\"name\":\"t\",\"version\":\"1\",\"commandLine\":\"t\","
                "\"parameters\":{},\"dutInfo\":{\"dutInfoId\":\"u\"}}}");
    const auto step = [line](int number, const char *id, const QByteArray &artifact) {
        return line(number, "\"testStepArtifact\":{\"testStepId\":\"" + QByteArray(id) + "\"," + artifact + "}");
    };
    const QByteArray runEnd = "\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"PASS\"}}";

    // Most rows are checked as a prefix, where a missing end is allowed, so that the complaint can
    // only come from the fault in the row. The rows about a missing run end or an unfinished step
    // are checked as whole records.
    QTest::newRow("sequence gap") << head + step(3, "0", "\"testStepStart\":{\"name\":\"s\"}") << true
                                  << "sequenceNumber is 3, expected 2";
    QTest::newRow("step never ended") << head + step(2, "0", "\"testStepStart\":{\"name\":\"s\"}") + line(3, runEnd)
                                      << false << "testRunEnd while steps 0 are not ended";
    QTest::newRow("artifact of a step not started")
        << head + step(2, "7", "\"log\":{\"severity\":\"INFO\",\"message\":\"m\"}") << true
        << "an artifact of step '7', which is not started";
    // The second end is numbered 3, as the sequence demands, so the validator has only its
    // position after the first end to object to.
    QTest::newRow("artifact after the end")
        << head + line(2, runEnd) + line(3, runEnd) << true << "an artifact after testRunEnd";
    QTest::newRow("no end") << head << false << "the record has no testRunEnd";
    // Only the final newline is removed. The JSON of the last line is still complete, but without
    // its newline the line counts as cut off.
    QTest::newRow("last line cut off") << head.chopped(1) << true << "the last line is cut off";
    QTest::newRow("not in the schema") << head + step(2, "0", "\"testStepStart\":{\"name\":\"s\",\"colour\":\"red\"}")
                                       << true << "'colour' was unexpected";
    // Python's json module accepts NaN by default, so the validator has to refuse it on purpose;
    // this row notices if that is lost.
    QTest::newRow("NaN") << head + step(2, "0", "\"testStepStart\":{\"name\":\"s\"}") +
                                step(3, "0", "\"measurement\":{\"name\":\"m\",\"value\":NaN}")
                         << true << "NaN is not JSON";
    QTest::newRow("lone surrogate") << head + step(2, "0", "\"testStepStart\":{\"name\":\"\\ud800\"}") << true
                                    << "lone surrogate";
    QTest::newRow("not UTF-8") << head + step(2, "0", "\"testStepStart\":{\"name\":\"\xff\"}") << true << "not UTF-8";
    // The month becomes 13, which still has the right pattern of digits, so a check of the format
    // alone would let it pass. The replacement is applied to the last line only, and the head
    // keeps its valid date.
    QTest::newRow("not a date") << head + line(2, runEnd).replace("12-17T", "13-17T") << true << "names no such date";
}

void TestRecordTest::validatorRefuses()
{
    SKIP_WITHOUT_PYTHON();
    QFETCH(QByteArray, record);
    QFETCH(bool, prefix);
    QFETCH(QString, complaint);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(record) == record.size());
    // Closing the file flushes it; the validator is another reader and would otherwise find an
    // empty or partial record.
    file.close();
    const Validation validation = validate({path}, prefix);
    QCOMPARE(validation.exitCode, 1);
    QVERIFY2(validation.output.contains(complaint), qPrintable(validation.output));
}

void TestRecordTest::hostileTextStaysOneValidLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString quotes = QStringLiteral("\"SN\\1\" '2'");
    QTest::newRow("quotes and backslash") << quotes << quotes;
    // U+2028 and U+2029 are included because JSON allows them unescaped in a string, while some
    // readers, such as Python's str.splitlines(), break lines at them.
    const QString breaks = QStringLiteral("SN\n1\r\n2\u2028 3\u2029");
    QTest::newRow("line breaks") << breaks << breaks;
    QString controls = QStringLiteral("SN");
    // The codes below 0x20 must be escaped in JSON. 0x7f and 0x85 need not be, but have to come
    // back unchanged as well. The text is built by appending because it contains a NUL, which
    // would end a C string.
    for (ushort code : {0x00, 0x01, 0x08, 0x0c, 0x1b, 0x1f, 0x7f, 0x85})
        controls += QChar(code);
    QTest::newRow("control characters") << controls << controls;
    const QString pair = QStringLiteral("SN \U0001F600");
    QTest::newRow("surrogate pair") << pair << pair;
    QTest::newRow("lone high surrogate") << QStringLiteral("SN") + QChar(0xD83D) + QStringLiteral("1")
                                         << QStringLiteral("SN\uFFFD1");
    QTest::newRow("lone low surrogate at the end")
        << QStringLiteral("SN") + QChar(0xDE00) << QStringLiteral("SN\uFFFD");
    // A low surrogate followed by a high one is not a pair, so each is replaced on its own and the
    // result has two U+FFFD.
    QTest::newRow("pair the wrong way round")
        << QStringLiteral("SN") + QChar(0xDE00) + QChar(0xD83D) << QStringLiteral("SN\uFFFD\uFFFD");
}

void TestRecordTest::hostileTextStaysOneValidLine()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    TestRecord record(steppingClock());
    QVERIFY(record.open(path));
    RecordRunStart start = sampleRunStart();
    start.dutId = text;
    start.commandLine = text;
    // The text serves as a key as well as a value, since object keys must be escaped and repaired
    // in the same way; the check further down looks it up under its expected form.
    start.parameters.insert(text, text);
    QVERIFY(record.startRun(start));
    const int step = record.startStep(text);
    QVERIFY(record.addMeasurement(step, {text, text, text, {{ValidatorType::RegexMatch, text, text}}, {}}));
    QVERIFY(record.addDiagnosis(step, {text, DiagnosisType::Unknown, text}));
    // A path holds anything but NUL.
    const QString fileName = QString(text).remove(QChar(0));
    QVERIFY(record.addFile(step, {text, QStringLiteral("/data/") + fileName, text, text, false, {{text, text}}}));
    QVERIFY(record.addStepLog(step, LogSeverity::Debug, text));
    QVERIFY(record.addRunError(text, text));
    // The step is left open on purpose of brevity in the calls: ending the run also ends it, so
    // the record is whole and can be validated as such.
    QVERIFY(record.endRun(RecordStatus::Complete, RecordResult::NotApplicable));

    const QByteArray bytes = readAll(path);
    // A line break written raw would add a newline to the file without adding to the writer's
    // count, so the two numbers would differ.
    QCOMPARE(qint64(bytes.count('\n')), record.linesWritten());
    // The validator where python3 is; what Qt reads back everywhere.
    if (!python().isEmpty())
        VERIFY_VALID(QStringList{path}, false);
    const QList<QJsonObject> lines = parseLines(bytes);
    const QJsonObject runStart =
        lines.at(1)[QStringLiteral("testRunArtifact")][QStringLiteral("testRunStart")].toObject();
    QCOMPARE(runStart[QStringLiteral("dutInfo")][QStringLiteral("dutInfoId")].toString(), expected);
    QCOMPARE(runStart[QStringLiteral("parameters")][expected].toString(), expected);
    const QJsonObject stepStart =
        lines.at(2)[QStringLiteral("testStepArtifact")][QStringLiteral("testStepStart")].toObject();
    QCOMPARE(stepStart[QStringLiteral("name")].toString(), expected);
}

void TestRecordTest::numbersThatAreNotFinite_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("limit");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<int>("validators");
    // If the value is not finite, there is no measurement at all and the expected validator count
    // is not looked at. If only the limit is not finite, the measurement stays and loses that
    // validator: -12 against NaN gives 0 validators, -12 against -30 gives 1.
    QTest::newRow("NaN value") << NaN << -30.0 << false << 0;
    QTest::newRow("infinite value") << Inf << -30.0 << false << 0;
    QTest::newRow("minus infinity") << -Inf << -30.0 << false << 0;
    QTest::newRow("NaN limit") << -12.0 << NaN << true << 0;
    QTest::newRow("finite both") << -12.0 << -30.0 << true << 1;
}

void TestRecordTest::numbersThatAreNotFinite()
{
    QFETCH(double, value);
    QFETCH(double, limit);
    QFETCH(bool, measured);
    QFETCH(int, validators);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    TestRecord record(steppingClock());
    QVERIFY(record.open(path));
    RecordRunStart start = sampleRunStart();
    // The same numbers also go into the parameters and metadata, which are free JSON objects, so
    // the run start line is tested with them as well.
    start.parameters.insert(QStringLiteral("minPeakDbfs"), limit);
    start.metadata.insert(QStringLiteral("peak"), value);
    QVERIFY(record.startRun(start));
    const int step = record.startStep(QStringLiteral("recording 1"));
    QVERIFY(record.addMeasurement(step, {QStringLiteral("peak_level"),
                                         value,
                                         QStringLiteral("dBFS"),
                                         {{ValidatorType::GreaterThanOrEqual, limit, QString()}},
                                         {}}));
    QVERIFY(record.endRun(RecordStatus::Complete, RecordResult::Fail));
    // The validator where python3 is; what Qt reads back everywhere.
    if (!python().isEmpty())
        VERIFY_VALID(QStringList{path}, false);

    // Index 3 is the line of the measurement, after the schema version, the run start and the step
    // start. A log that replaces it takes the same place, so the index holds for all rows.
    const QJsonObject artifact = parseLines(readAll(path)).at(3)[QStringLiteral("testStepArtifact")].toObject();
    QCOMPARE(artifact.contains(QStringLiteral("measurement")), measured);
    if (measured) {
        QCOMPARE(artifact[QStringLiteral("measurement")][QStringLiteral("value")].toDouble(), value);
        // A missing "validators" key reads as an empty array, so the expected 0 is met whether the
        // writer leaves the key out or writes an empty list.
        QCOMPARE(artifact[QStringLiteral("measurement")][QStringLiteral("validators")].toArray().size(), validators);
    } else {
        // The replacement must name the measurement, or a reader of the record could not tell
        // which value was lost.
        QCOMPARE(artifact[QStringLiteral("log")][QStringLiteral("severity")].toString(), QStringLiteral("WARNING"));
        QVERIFY(artifact[QStringLiteral("log")][QStringLiteral("message")].toString().contains(
            QStringLiteral("peak_level")));
    }
}

void TestRecordTest::callsThatDoNotFitAreRefused()
{
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    TestRecord record(steppingClock());
    record.setDevice(&buffer);
    const RecordDiagnosis diagnosis{QStringLiteral("key-pressed"), DiagnosisType::Pass, QString()};

    QCOMPARE(record.startStep(QStringLiteral("early")), -1);
    QVERIFY(!record.endRun(RecordStatus::Skip, RecordResult::NotApplicable));
    // A refused call before the run has started must leave no trace, not even the schema version
    // line, which is written together with the run start.
    QCOMPARE(buffer.size(), 0);

    QVERIFY(record.startRun(sampleRunStart()));
    QVERIFY(!record.startRun(sampleRunStart()));
    const int first = record.startStep(QStringLiteral("key VOL+"));
    // Two steps are open at the same time here, which the record allows. The first is ended and
    // the second left open for endRun() to deal with.
    const int second = record.startStep(QStringLiteral("recording 1"));
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);
    QVERIFY(record.endStep(first, RecordStatus::Complete));
    // The size is kept so that the three refused calls below, two on an ended step and one on a
    // step that never existed, can be shown to write nothing.
    const qint64 size = buffer.size();
    QVERIFY(!record.addDiagnosis(first, diagnosis));
    QVERIFY(!record.endStep(first, RecordStatus::Complete));
    QVERIFY(!record.addDiagnosis(7, diagnosis));
    QCOMPARE(buffer.size(), size);
    // A call out of order is refused but does not count as a failure of the record: failed() is
    // kept for writes that went wrong, and the record can still go on.
    QVERIFY(!record.failed());

    // The run ends the step left open as one that never finished.
    QVERIFY(record.endRun(RecordStatus::Error, RecordResult::Fail));
    QVERIFY(!record.isStepOpen(second));
    QVERIFY(!record.addRunLog(LogSeverity::Info, QStringLiteral("late")));
    const QList<QJsonObject> lines = parseLines(buffer.data());
    // Seven lines: schema version, run start, two step starts, the end of step 0, the end of step
    // 1 added by endRun(), and the run end. The added end must come before the run end, since
    // nothing may follow that.
    QCOMPARE(lines.size(), 7);
    const QJsonObject closing = lines.at(5)[QStringLiteral("testStepArtifact")].toObject();
    QCOMPARE(closing[QStringLiteral("testStepId")].toString(), QStringLiteral("1"));
    QCOMPARE(closing[QStringLiteral("testStepEnd")][QStringLiteral("status")].toString(), QStringLiteral("ERROR"));
    QVERIFY(lines.at(6)[QStringLiteral("testRunArtifact")].toObject().contains(QStringLiteral("testRunEnd")));
}

// The device fills up at the start of a given line, or in its middle: the call that wrote it fails, the
// reason is given once, and the writer asks the device for nothing more.
void TestRecordTest::fullDeviceStopsTheRecord_data()
{
    QTest::addColumn<int>("fullAtLine");
    QTest::addColumn<bool>("midLine");
    QTest::newRow("first line") << 0 << false;
    QTest::newRow("in the run start") << 1 << true;
    QTest::newRow("before a step's diagnosis") << 4 << false;
    QTest::newRow("in the run end") << 6 << true;
}

void TestRecordTest::fullDeviceStopsTheRecord()
{
    QFETCH(int, fullAtLine);
    QFETCH(bool, midLine);
    // The same record on a device with room, to learn where each line ends.
    const auto writeRecord = [](TestRecord &record, QVector<bool> &results) {
        results << record.startRun(sampleRunStart());
        const int step = record.startStep(QStringLiteral("key VOL+"));
        results << (step >= 0);
        results << record.addMeasurement(step, {QStringLiteral("hold_time"), 0.2, QStringLiteral("s"), {}, {}});
        results << record.addDiagnosis(step, {QStringLiteral("key-pressed"), DiagnosisType::Pass, QString()});
        results << record.endStep(step, RecordStatus::Complete);
        results << record.endRun(RecordStatus::Complete, RecordResult::Pass);
    };
    FullDevice roomy(1 << 20);
    TestRecord reference(steppingClock());
    reference.setDevice(&roomy);
    QVector<bool> referenceResults;
    writeRecord(reference, referenceResults);
    QVERIFY(!referenceResults.contains(false));
    const QList<QByteArray> lines = roomy.held.split('\n');
    qint64 capacity = 0;
    for (int i = 0; i < fullAtLine; ++i)
        capacity += lines.at(i).size() + 1;
    if (midLine)
        capacity += lines.at(fullAtLine).size() / 2;

    // The capacity was measured on another record, so it fits only because both have the same
    // clock readings, the same calls and ids of the same length.
    FullDevice full(capacity);
    TestRecord record(steppingClock());
    record.setDevice(&full);
    QStringList reasons;
    record.setFailureHandler([&reasons](const QString &reason) { reasons << reason; });
    QVector<bool> results;
    writeRecord(record, results);

    // Comparing the whole list also proves that the handler ran only once, although the calls
    // after the failing one fail as well.
    QCOMPARE(reasons, QStringList{QStringLiteral("No space left on device")});
    QVERIFY(record.failed());
    QCOMPARE(record.errorString(), QStringLiteral("No space left on device"));
    QCOMPARE(record.linesWritten(), qint64(fullAtLine));
    // What the device holds is the record up to where it filled (records differ only in their ids).
    QCOMPARE(QByteArray(full.held).replace(record.recordId().toLatin1(), reference.recordId().toLatin1()),
             roomy.held.left(int(capacity)));
    // Lines 0 and 1 come from the first call; each later call writes one line.
    const int failingCall = std::max(0, fullAtLine - 1);
    for (int call = 0; call < results.size(); ++call)
        QCOMPARE(results.at(call), call < failingCall);
    // One refused write (two when a line was cut), then nothing more is asked.
    QCOMPARE(full.writesAsked, fullAtLine + (midLine ? 2 : 1));
}

// A file that cannot grow past a limit, as on a full disk: the line cut off by the limit is
// taken back, so what stays on disk is the valid record up to the last whole line.
void TestRecordTest::fullFileKeepsAValidPrefix()
{
#ifndef Q_OS_UNIX
    QSKIP("skipped: the file size limit that stands in for a full disk is POSIX only");
#else
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QVector<RecordCall> calls = sampleRecordCalls(folder.path());
    // The whole record first, to set the limit in the middle of its seventh line (the sixth call's).
    const QString wholePath = folder.filePath(QStringLiteral("whole.jsonl"));
    TestRecord whole(steppingClock());
    QVERIFY(whole.open(wholePath));
    for (const RecordCall &call : calls)
        QVERIFY(call(whole));
    const QList<QByteArray> wholeLines = readAll(wholePath).split('\n');
    // Six whole lines come from five calls, as the first call writes two. The limit then falls in
    // the middle of the line that starts the step "key VOL+".
    constexpr int wholeLinesKept = 6;
    qint64 keptSize = 0;
    for (int i = 0; i < wholeLinesKept; ++i)
        keptSize += wholeLines.at(i).size() + 1;
    const qint64 limit = keptSize + wholeLines.at(wholeLinesKept).size() / 2;

    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    TestRecord record(steppingClock());
    QVERIFY(record.open(path));
    QStringList reasons;
    record.setFailureHandler([&reasons](const QString &reason) { reasons << reason; });

    // Writes past the limit fail with EFBIG instead of killing the process.
    struct rlimit previous;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
    // The signal must be ignored before the limit is set, because by default SIGXFSZ ends the
    // process at the first write past the limit.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = rlim_t(limit);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    int done = 0;
    // The limit holds for every file the process writes, so the loop ends with a break and not
    // with a QVERIFY, whose early return would leave the small limit in force for the tests that
    // follow. The checks wait until the limit and the signal handler are restored.
    for (const RecordCall &call : calls) {
        if (!call(record))
            break;
        ++done;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(record.failed());
    QCOMPARE(done, wholeLinesKept - 1);
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(!reasons.first().isEmpty(), "no reason given");
    const QByteArray onDisk = readAll(path);
    // Exactly the size of the six whole lines: the bytes of the seventh that still fitted under
    // the limit have been cut away again.
    QCOMPARE(qint64(onDisk.size()), keptSize);
    QCOMPARE(record.linesWritten(), qint64(wholeLinesKept));
    VERIFY_VALID(QStringList{path}, true);
    // The limit is lifted by now and the write would succeed, but a failed record stays failed. A
    // run end written here would follow a gap in the record.
    QVERIFY(!record.endRun(RecordStatus::Error, RecordResult::Fail));
    QCOMPARE(readAll(path), onDisk);
#endif
}

void TestRecordTest::refusedPaths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "it is a folder";
#ifdef Q_OS_UNIX
    QTest::newRow("link to a file") << "link"
                                    << "symbolic link";
    QTest::newRow("link that leads nowhere") << "dangling link"
                                             << "symbolic link";
    // Opening a FIFO for writing normally blocks until someone opens it for reading, so a writer
    // that does not look at the kind of file first would hang here instead of failing.
    QTest::newRow("FIFO nobody reads") << "fifo"
                                       << "not a regular file";
    QTest::newRow("device") << "device"
                            << "not a regular file";
#endif
}

void TestRecordTest::refusedPaths()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("target"));
    QString path = folder.filePath(QStringLiteral("record.jsonl"));
    const QByteArray earlier("earlier bytes\n");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("record.jsonl")));
    } else if (kind == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
        file.close();
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("dangling link")) {
        // The target does not exist. An ordinary open that creates files would follow the link and
        // make it, which the last check of this test rules out.
        QVERIFY(QFile::link(target, path));
#ifdef Q_OS_UNIX
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("device")) {
        // On Linux this device can be opened and fails only when written to, so the refusal has to
        // come from open() looking at the kind of file.
        path = QStringLiteral("/dev/full");
#endif
    }
    TestRecord record;
    QVERIFY(!record.open(path));
    QVERIFY2(record.errorString().contains(reason), qPrintable(record.errorString()));
    // After a refused open there is no device to write to, and the run must not start as if there
    // were.
    QVERIFY(!record.startRun(sampleRunStart()));
    // Nothing a link leads to is made or written.
    if (kind == QLatin1String("link"))
        QCOMPARE(readAll(target), earlier);
    if (kind == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(target));
}

void TestRecordTest::replaceAndCreateNew()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("record.jsonl"));
    QFile earlier(path);
    // The old content is far longer than what the new record writes, so a file that was
    // overwritten from the start but not emptied would still show a tail of x.
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(QByteArray(4096, 'x')) == 4096);
    earlier.close();

    TestRecord fresh;
    // CreateNew must refuse an existing file and leave its bytes untouched, which the next line
    // checks.
    QVERIFY(!fresh.open(path, RecordFileMode::CreateNew));
    QCOMPARE(readAll(path), QByteArray(4096, 'x'));

    TestRecord replacing(steppingClock());
    QVERIFY2(replacing.open(path, RecordFileMode::Replace), qPrintable(replacing.errorString()));
    QVERIFY(replacing.startRun(sampleRunStart()));
    const QByteArray written = readAll(path);
    QVERIFY(written.startsWith("{"));
    QCOMPARE(qint64(written.count('\n')), replacing.linesWritten());
    // A run of sixteen x does not occur in the sample run start, so finding one means that old
    // content was left behind.
    QVERIFY(!written.contains(QByteArray(16, 'x')));

    TestRecord created(steppingClock());
    QVERIFY(created.open(folder.filePath(QStringLiteral("new.jsonl")), RecordFileMode::CreateNew));
    QVERIFY(created.startRun(sampleRunStart()));
    // Two newlines, for the schema version and the run start, which startRun() writes together.
    QCOMPARE(readAll(folder.filePath(QStringLiteral("new.jsonl"))).count('\n'), 2);
}

QTEST_GUILESS_MAIN(TestRecordTest)
#include "tst_testrecord.moc"
