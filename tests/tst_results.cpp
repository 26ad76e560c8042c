// The results store against real engines: SQLite files and a private PostgreSQL server. Records made by
// the capture program's own writer (each checked by the record validator) are stored and read back column
// by column, exported with every step, stored by eight rf4ce-results processes at once, spooled while the
// database is away and uploaded once it is back, refused by a newer schema; hostile unit IDs stay data; the
// results page is opened in headless Chromium.
#include "ocprecord.h"
#include "recordcheck.h"
#include "resultsdatabase.h"
#include "resultsqueries.h"
#include "resultsspool.h"
#include "resultstarget.h"
#include "support/captureprogram.h"
#include "support/headlessbrowser.h"
#include "support/privatepostgres.h"
#include "support/recordvalidator.h"
#include "support/resultsoracle.h"
#include "support/simulatorprocess.h"
#include "support/smallfilesystems.h"
#include "support/testdatabase.h"
#include "testrecord.h"
#include "unitrecord.h"

#include <QBuffer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const int WaitMs = 60000;

KeyProfile profileKey(const QString &name, int code)
{
    KeyProfile key;
    key.name = name;
    key.code = code;
    return key;
}

// One unit's record as rf4ce-capture writes it, by its own writer and check functions: pairing, one step per
// key of the profile, one per code pressed that the profile does not have, one recording with its
// measurements and files (or the voice check failed for want of one), and the run's files when it names a
// page; the unit's result from its checks.
struct UnitFixture
{
    QString unitId;
    QString profile = QStringLiteral("Korvath");
    QString station = QStringLiteral("bench-1");
    QString operatorName = QStringLiteral("ann");
    QDateTime start = QDateTime(QDate(2026, 12, 17), QTime(8, 41, 2, 123), Qt::OffsetFromUTC, 3600);
    bool paired = true; // false: the pair check heard no key report, so it has no measurement
    QVector<KeyProfile> keys = {profileKey(QStringLiteral("POWER"), 64), profileKey(QStringLiteral("OK"), 43)};
    QStringList failedKeys; // the names of keys never pressed
    QVector<int> unknownCodes;
    bool recorded = true;      // false: no recording step
    bool voiceMissing = false; // the reference needed a recording and none was made: the voice check fails
    double snr = 24.5;
    double peak = -6.25;
    QString htmlReport; // the path of the run's page, in the step of the run's files, when set
};

// Every record a test function made, checked by the record validator when the function ends.
QVector<QByteArray> &fixtureRecords()
{
    static QVector<QByteArray> records;
    return records;
}

struct WrittenRecord
{
    QByteArray text;
    QString recordId;
};

WrittenRecord unitRecord(const UnitFixture &unit)
{
    CaptureOptions options;
    options.port = QStringLiteral("/dev/ttyUSB0");
    options.keyTest = true;
    options.maxHoldMs = 2000;
    options.pairCheckMs = 5000;
    options.checkRecordings = true;
    options.minPeakGiven = true;
    options.minPeakDbfs = -30;
    options.minSnrGiven = true;
    options.minSnrDb = 20;
    options.identity.unit = unit.unitId;
    options.identity.station = unit.station;
    options.identity.operatorName = unit.operatorName;
    RecordRunStart start = recordRunStart(
        options, unit.profile, QStringLiteral("0.1.0"),
        {QStringLiteral("rf4ce-capture"), QStringLiteral("--key-test"), QStringLiteral("--profile"), unit.profile});
    // The unit's ID as given, even none (as another tool may write; the capture program calls such a unit
    // "unnamed").
    start.dutId = unit.unitId;

    QVector<UnitCheck> checks;
    // Paired 0.5 s after the request, or no key report in the 5 s.
    PairingCheck pairing(options.pairCheckMs);
    pairing.requestSent(unit.start);
    if (unit.paired)
        pairing.keyReport(unit.start.addMSecs(500));
    else
        pairing.end(unit.start.addMSecs(options.pairCheckMs), false);
    checks << pairing.unitCheck();
    for (const KeyProfile &key : unit.keys) {
        BenchKey tested(key, QDateTime());
        if (unit.failedKeys.contains(key.name)) {
            tested.failure = QStringLiteral("not_pressed");
            tested.failureText = QStringLiteral("was never pressed");
        } else {
            tested.firstPress = unit.start.addMSecs(150);
            tested.longestHoldMs = 250;
        }
        checks << keyCheck(tested, options.maxHoldMs);
    }
    for (int code : unit.unknownCodes)
        checks << unknownCodeCheck(code);
    if (unit.recorded) {
        BenchRecording recording;
        recording.sampleFile = QStringLiteral("/bench/out/rec1.wav");
        // Its figures as the run read them, with the limits of the options.
        const QVector<RecordMeasurement> measurements = {
            RecordMeasurement{QStringLiteral("peak_level"),
                              unit.peak,
                              QStringLiteral("dBFS"),
                              {RecordValidator{ValidatorType::GreaterThanOrEqual, options.minPeakDbfs, QString()}}},
            RecordMeasurement{QStringLiteral("reference_snr"),
                              unit.snr,
                              QStringLiteral("dB"),
                              {RecordValidator{ValidatorType::GreaterThanOrEqual, options.minSnrDb, QString()}}}};
        const bool loud = unit.peak >= options.minPeakDbfs;
        const bool clear = unit.snr >= options.minSnrDb;
        const QVector<RecordDiagnosis> diagnoses = {
            RecordDiagnosis{QStringLiteral("peak_level"), loud ? DiagnosisType::Pass : DiagnosisType::Fail,
                            loud ? QString() : QStringLiteral("too quiet")},
            RecordDiagnosis{QStringLiteral("reference_snr"), clear ? DiagnosisType::Pass : DiagnosisType::Fail,
                            clear ? QString()
                                  : QStringLiteral("%1 dB below %2 dB").arg(unit.snr).arg(options.minSnrDb)}};
        checks << recordingCheck(1, recording, measurements, diagnoses, QStringLiteral("/bench/out/rec1.json"));
    }
    if (unit.voiceMissing)
        checks << voiceCheck(0, 0, true, false);
    if (!unit.htmlReport.isEmpty())
        checks << runFilesStep(unit.htmlReport, QString(), QString(), QString());

    // Every line of a check at one moment, each check 100 ms after the one before, the end 2 s after the
    // start.
    auto now = std::make_shared<QDateTime>(unit.start);
    TestRecord record([now] { return *now; });
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    record.setDevice(&buffer);
    record.startRun(start);
    for (const UnitCheck &check : checks) {
        *now = now->addMSecs(100);
        writeCheck(record, check);
    }
    *now = unit.start.addSecs(2);
    record.endRun(RecordStatus::Complete, unitResult(checks));
    fixtureRecords().append(buffer.data());
    return WrittenRecord{buffer.data(), record.recordId()};
}

// A record as another tool may write it: the writer's, with `edit` applied to each of its artifacts.
QByteArray asAnotherTool(const QByteArray &text, const std::function<void(QJsonObject &)> &edit)
{
    QByteArray edited;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonObject artifact = QJsonDocument::fromJson(line).object();
        edit(artifact);
        edited += QJsonDocument(artifact).toJson(QJsonDocument::Compact) + '\n';
    }
    fixtureRecords().append(edited);
    return edited;
}

// `object`'s member `name`, an object, changed by `edit`.
void editMember(QJsonObject &object, const QString &name, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject member = object.value(name).toObject();
    edit(member);
    object.insert(name, member);
}

// The record with its own id in place of the writer's; without any when `recordId` is empty.
QByteArray withRecordId(const QByteArray &text, const QString &recordId)
{
    return asAnotherTool(text, [&](QJsonObject &artifact) {
        if (!artifact.value(QStringLiteral("testRunArtifact")).toObject().contains(QStringLiteral("testRunStart")))
            return;
        editMember(artifact, QStringLiteral("testRunArtifact"), [&](QJsonObject &run) {
            editMember(run, QStringLiteral("testRunStart"), [&](QJsonObject &start) {
                editMember(start, QStringLiteral("metadata"), [&](QJsonObject &metadata) {
                    if (recordId.isEmpty())
                        metadata.remove(QStringLiteral("recordId"));
                    else
                        metadata.insert(QStringLiteral("recordId"), recordId);
                });
            });
        });
    });
}

// The record with `uri` as the link of its HTML page, which a file: URI of the writer's never is.
QByteArray withPageUri(const QByteArray &text, const QString &uri)
{
    return asAnotherTool(text, [&](QJsonObject &artifact) {
        const QJsonObject file =
            artifact.value(QStringLiteral("testStepArtifact")).toObject().value(QStringLiteral("file")).toObject();
        if (file.value(QStringLiteral("contentType")).toString() != QLatin1String("text/html"))
            return;
        editMember(artifact, QStringLiteral("testStepArtifact"), [&](QJsonObject &step) {
            editMember(step, QStringLiteral("file"),
                       [&](QJsonObject &entry) { entry.insert(QStringLiteral("uri"), uri); });
        });
    });
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString writeRecord(const QTemporaryDir &folder, const QByteArray &text, const QString &name)
{
    const QString path = folder.filePath(name);
    return writeFile(path, text) ? path : QString();
}

// The unit's record written as `name` in `folder`; its id in `recordId` when asked.
QString writeRecord(const QTemporaryDir &folder, const UnitFixture &unit, const QString &name,
                    QString *recordId = nullptr)
{
    const WrittenRecord written = unitRecord(unit);
    if (recordId)
        *recordId = written.recordId;
    return writeRecord(folder, written.text, name);
}

struct ProgramRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};

ProgramRun runResults(const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RF4CE_RESULTS), arguments);
    ProgramRun run;
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.errors = QStringLiteral("rf4ce-results did not end");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The text of the one record stored in `database`, as the store reads it back (it keeps the text compressed).
QString storedText(TestDatabase &database)
{
    const QString recordId = database.value(QStringLiteral("SELECT record_id FROM runs")).toString();
    ResultsTarget parsed;
    ResultsDatabase store;
    QString error;
    QByteArray text;
    if (!parseResultsTarget(database.target, parsed, error) || !store.open(parsed, error) ||
        !store.recordText(recordId, text, error))
        return QStringLiteral("not read back: ") + error;
    return QString::fromUtf8(text);
}

// A PostgreSQL URL where nothing listens: a database that is away.
QString unreachableTarget()
{
    return QStringLiteral("postgresql://rf4ce@127.0.0.1:1/results");
}

} // namespace

namespace {

// The faults the store meets: a server that stalls, a full or read-only disk, a record cut short.

// A TCP proxy on loopback between a store and the test's server, on a thread of its own (a store blocks the
// thread that calls it). It forwards both ways until the client sends `stallAt`, then forwards nothing more
// and keeps both connections open, as a network that stalls does; with an empty `stallAt` it forwards
// nothing at all: a server that accepts and never answers.
class StallingProxy : public QThread
{
public:
    StallingProxy(quint16 serverPort, QByteArray stallAt) : serverPort(serverPort), stallAt(std::move(stallAt))
    {
        start();
        ready.acquire();
    }
    ~StallingProxy() override
    {
        quit();
        wait();
    }
    quint16 port() const { return listenPort; }
    // A client's bytes have reached the stall.
    bool stalled() const { return hasStalled; }
    // The URL of `target` (a URL of the test's server) through the proxy.
    QString through(const QString &target) const
    {
        QUrl url(target);
        url.setPort(listenPort);
        return url.toString();
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        listenPort = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                auto stalledHere = std::make_shared<bool>(stallAt.isEmpty());
                auto *upstream = new QTcpSocket(client);
                if (!*stalledHere)
                    upstream->connectToHost(QHostAddress::LocalHost, serverPort);
                QObject::connect(client, &QTcpSocket::readyRead, [=] {
                    const QByteArray bytes = client->readAll();
                    if (!*stalledHere && bytes.contains(stallAt))
                        *stalledHere = true;
                    if (*stalledHere)
                        hasStalled = true;
                    else
                        upstream->write(bytes);
                });
                QObject::connect(upstream, &QTcpSocket::readyRead, [=] {
                    const QByteArray bytes = upstream->readAll();
                    if (!*stalledHere)
                        client->write(bytes);
                });
            }
        });
        ready.release();
        exec();
    }

private:
    const quint16 serverPort;
    const QByteArray stallAt;
    quint16 listenPort = 0;
    std::atomic<bool> hasStalled{false};
    QSemaphore ready;
};

// A fresh tmpfs at a new folder under the mount root: full to its last byte, or read-only once `prepare`
// has put what it holds.
bool makeFileSystem(const QString &name, bool full, const std::function<bool(const QString &)> &prepare,
                    QString &folder)
{
    // The small file systems of the full and read-only disk cases (SmallFileSystems); without them those
    // cases are skipped.
    if (!SmallFileSystems::make(name, "size=64k", &folder))
        return false;
    if (prepare && !prepare(folder))
        return false;
    if (!full)
        return mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    const bool filled = errno == ENOSPC;
    ::close(fd);
    return filled;
}

// Every file in `folder`, hidden ones too.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The record cut in the middle of its line before the last (its end): a run still going, a copy cut off.
QByteArray cutShort(const QByteArray &whole)
{
    return whole.left(whole.lastIndexOf('\n', whole.size() - 2) - 10);
}

// The record with a second end after its own, saying the opposite.
QByteArray endedTwice(const QByteArray &whole)
{
    const int last = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    QJsonObject end = QJsonDocument::fromJson(whole.mid(last)).object();
    QJsonObject run = end.value(QStringLiteral("testRunArtifact")).toObject();
    QJsonObject runEnd = run.value(QStringLiteral("testRunEnd")).toObject();
    runEnd.insert(QStringLiteral("result"), runEnd.value(QStringLiteral("result")).toString() == QLatin1String("PASS")
                                                ? QStringLiteral("FAIL")
                                                : QStringLiteral("PASS"));
    run.insert(QStringLiteral("testRunEnd"), runEnd);
    end.insert(QStringLiteral("testRunArtifact"), run);
    end.insert(QStringLiteral("sequenceNumber"), end.value(QStringLiteral("sequenceNumber")).toInt() + 1);
    return whole + QJsonDocument(end).toJson(QJsonDocument::Compact) + '\n';
}

// The text's bytes in UTF-8 as hexadecimal, as the database is asked for them.
QString hexOf(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

QString storedHexColumn(const QString &engine, const QString &column)
{
    return engine == QLatin1String("sqlite")
               ? QStringLiteral("hex(%1)").arg(column)
               : QStringLiteral("upper(encode(convert_to(%1, 'UTF8'), 'hex'))").arg(column);
}

// What a terminal would act on: a control character other than the line ends, or an invisible format one.
bool hasActingCharacter(const QString &output)
{
    return std::any_of(output.cbegin(), output.cend(), [](QChar c) {
        return c != QLatin1Char('\n') && (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format);
    });
}

} // namespace

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void parseRecord_data();
    void parseRecord();
    void targets_data();
    void targets();
    void storedReadBack_data();
    void storedReadBack();
    void newerSchemaRefused_data();
    void newerSchemaRefused();
    void exportKeepsFailures_data();
    void exportKeepsFailures();
    void spooledWhileAway_data();
    void spooledWhileAway();
    void eightProcessesAtOnce();
    void captureRunsStoreTheirUnits();
    void refusedFiles_data();
    void refusedFiles();
    void hostileUnitIds_data();
    void hostileUnitIds();
    void cleanRunsWriteNothingOnStandardError_data();
    void cleanRunsWriteNothingOnStandardError();
    void reportInBrowser();
    void labFiguresOnBothEngines_data();
    void labFiguresOnBothEngines();
    void labPageAnswersTheQuestions();
    void recordVersions_data();
    void recordVersions();
    void storeWithinBound_data();
    void storeWithinBound();
    void captureSignalledWhileStoring();
    void fullDisk_data();
    void fullDisk();
    void standardOutputFull_data();
    void standardOutputFull();
    void spoolKeepsWhatItCannotStore_data();
    void spoolKeepsWhatItCannotStore();
    void twoUploadsAtOnce();
    void textFromOutside_data();
    void textFromOutside();
    void dayFilters_data();
    void dayFilters();
    void summariesMatchTheRows_data();
    void summariesMatchTheRows();
};

// Every record the test function made, by the writer or edited as another tool's, is one the record
// validator takes.
void TestResults::cleanup()
{
    QVector<QByteArray> records;
    records.swap(fixtureRecords());
    if (records.isEmpty())
        return;
    QTemporaryDir folder;
    QStringList files;
    for (int i = 0; i < records.size(); ++i) {
        files << folder.filePath(QStringLiteral("fixture-%1.jsonl").arg(i));
        QVERIFY(writeFile(files.last(), records[i]));
    }
    const RecordValidation validation = validateRecords(files);
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
}

void TestResults::parseRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("steps");

    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const QByteArray whole = unitRecord(unit).text;
    QTest::newRow("whole") << whole << true << QStringLiteral("PASS") << 4;
    // A run cut off while writing its last line leaves a valid prefix: the half line is left out.
    const QByteArray withoutEnd = whole.left(whole.lastIndexOf('\n', whole.size() - 2) + 1);
    QTest::newRow("cut off in its last line")
        << withoutEnd + whole.mid(withoutEnd.size(), 20) << true << QString() << 4;
    QTest::newRow("bad line inside") << QByteArray(whole).insert(whole.indexOf('\n') + 1, "{not json\n") << false
                                     << QString() << 0;
    QTest::newRow("no test run start") << whole.left(whole.indexOf('\n') + 1) << false << QString() << 0;
    UnitFixture nameless = unit;
    nameless.unitId.clear();
    QTest::newRow("no unit ID") << unitRecord(nameless).text << false << QString() << 0;
}

void TestResults::parseRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(QString, result);
    QFETCH(int, steps);
    OcpRecord record;
    QString error;
    QCOMPARE(parseOcpRecord(text, record, error), readable);
    if (!readable) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(record.result, result);
    QCOMPARE(record.steps.size(), steps);
    QCOMPARE(record.unitId, QStringLiteral("4711"));
    // The day at the bench: 08:41 at +01:00 is still the 17th, also in UTC.
    QCOMPARE(record.day, QStringLiteral("2026-12-17"));
}

void TestResults::targets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");

    QTest::newRow("file") << QStringLiteral("results.db") << true << QString() << -1 << QString() << QString();
    // Each value quoted for libpq, and keepalives always on.
    const QString keepalives =
        QStringLiteral(";keepalives='1';keepalives_idle='5';keepalives_interval='2';keepalives_count='3'");
    QTest::newRow("url") << QStringLiteral("postgresql://bench@db.lab:5433/results") << true << QStringLiteral("db.lab")
                         << 5433 << QStringLiteral("results") << QStringLiteral("connect_timeout='10'") + keepalives;
    QTest::newRow("socket folder and options")
        << QStringLiteral("postgres:///results?host=/run/postgresql&sslmode=require&connect_timeout=3") << true
        << QStringLiteral("/run/postgresql") << -1 << QStringLiteral("results")
        << QStringLiteral("sslmode='require';connect_timeout='3'") + keepalives;
    QTest::newRow("service file") << QStringLiteral("postgresql://?service=lab") << true << QString() << -1 << QString()
                                  << QStringLiteral("service='lab';connect_timeout='10'") + keepalives;
    QTest::newRow("certificate paths with a blank and a quote")
        << QStringLiteral("postgresql://bench@db.lab/results?sslrootcert=/etc/lab%20certs/root.crt&sslkey=/k/a'b.key")
        << true << QStringLiteral("db.lab") << -1 << QStringLiteral("results")
        << QStringLiteral("sslrootcert='/etc/lab certs/root.crt';sslkey='/k/a\\'b.key';connect_timeout='10'") +
               keepalives;
    QTest::newRow("password in the user part") << QStringLiteral("postgresql://bench:secret@db.lab/results") << false
                                               << QString() << -1 << QString() << QString();
    QTest::newRow("password as an option") << QStringLiteral("postgresql://bench@db.lab/results?password=secret")
                                           << false << QString() << -1 << QString() << QString();
    QTest::newRow("no database") << QStringLiteral("postgresql://bench@db.lab:5432/") << false << QString() << -1
                                 << QString() << QString();
    QTest::newRow("option smuggling a keyword")
        << QStringLiteral("postgresql://bench@db.lab/results?sslmode=disable%20password%3Dx") << false << QString()
        << -1 << QString() << QString();
    QTest::newRow("another scheme") << QStringLiteral("mysql://bench@db.lab/results") << false << QString() << -1
                                    << QString() << QString();
    // libpq splits its keywords at any white space, and has keywords of its own for secrets: only the
    // settings the URL documents are taken, each value checked, and none is repeated in a message.
    const auto refused = [](const char *name, const QString &url) {
        QTest::newRow(name) << url << false << QString() << -1 << QString() << QString();
    };
    refused("a tab smuggling a password",
            QStringLiteral("postgresql://bench@db.lab/results?sslmode=disable%09password=secret"));
    refused("a line feed smuggling a password",
            QStringLiteral("postgresql://bench@db.lab/results?sslmode=require%0Apassword=secret"));
    refused("a path smuggling a password",
            QStringLiteral("postgresql://bench@db.lab/results?sslcert=/a%09password=secret"));
    refused("the key's password", QStringLiteral("postgresql://bench@db.lab/results?sslpassword=secret"));
    refused("another keyword", QStringLiteral("postgresql://bench@db.lab/results?options=-csecret"));
    refused("an option twice", QStringLiteral("postgresql://bench@db.lab/results?sslmode=require&sslmode=secret"));
    refused("an unknown ssl mode", QStringLiteral("postgresql://bench@db.lab/results?sslmode=secret"));
    refused("no bound on connecting", QStringLiteral("postgresql://bench@db.lab/results?connect_timeout=0"));
    refused("a service name with a blank", QStringLiteral("postgresql://bench@db.lab/results?service=lab%20secret"));
    refused("a fragment", QStringLiteral("postgresql://bench@db.lab/results#secret"));
}

void TestResults::targets()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    ResultsTarget target;
    QString error;
    QCOMPARE(parseResultsTarget(text, target, error), accepted);
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        // The programs refuse it as the parser does, and print no part of it that may be a secret.
        if (text.startsWith(QLatin1String("postgres"))) {
            const ProgramRun run = runResults({QStringLiteral("--results"), text, QStringLiteral("summary")});
            QCOMPARE(run.exitCode, 2);
            QVERIFY2(!run.errors.contains(QLatin1String("secret")), qPrintable(run.errors));
        }
        return;
    }
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, options);
    if (!text.contains(QLatin1String("://"))) {
        QCOMPARE(target.kind, ResultsTarget::SqliteFile);
        QCOMPARE(target.path, QDir::current().absoluteFilePath(text));
        return;
    }
    QCOMPARE(target.kind, ResultsTarget::PostgreSql);
    QCOMPARE(target.host, host);
    QCOMPARE(target.port, port);
    QCOMPARE(target.database, database);
    QCOMPARE(target.options, options);
}

void TestResults::storedReadBack_data()
{
    addEngineRows();
}

// The round trip: the capture program's writer, the validator, the store, and every column read back, the
// key's code from the writer's record for a named key, a key without a name and a code not of the profile.
void TestResults::storedReadBack()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    unit.keys << profileKey(QString(), 17);
    unit.failedKeys = QStringList{QStringLiteral("OK")};
    unit.unknownCodes = {99};
    unit.snr = 18.5;
    unit.htmlReport = QStringLiteral("/bench/out/page.html");
    const WrittenRecord written = unitRecord(unit);
    const QString file = writeRecord(database.folder, written.text, QStringLiteral("unit.jsonl"));
    const RecordValidation validation = validateRecords({file});
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));

    const StoreResult stored = storeRecord(database.target, file, spool);
    QVERIFY2(stored.outcome == StoreResult::Stored, qPrintable(stored.message));
    QCOMPARE(stored.recordId, written.recordId);

    QCOMPARE(
        database.rows(QStringLiteral("SELECT record_id, unit_id, model, profile, station, operator, program, "
                                     "program_version, started_at, ended_at, day, status, result, source FROM runs")),
        QStringList{QStringLiteral("%1|4711|Korvath|Korvath|bench-1|ann|rf4ce-capture|0.1.0|"
                                   "2026-12-17T07:41:02.123Z|2026-12-17T07:41:04.123Z|2026-12-17|COMPLETE|FAIL|%2")
                        .arg(written.recordId, QFileInfo(file).absoluteFilePath())});
    QCOMPARE(storedText(database), QString::fromUtf8(written.text));
    QCOMPARE(database.value(QStringLiteral("SELECT command_line FROM runs")).toString(),
             QStringLiteral("rf4ce-capture --key-test --profile Korvath"));
    QCOMPARE(
        database.rows(
            QStringLiteral("SELECT step_index, step_id, name, status, outcome FROM steps ORDER BY step_index")),
        (QStringList{QStringLiteral("0|0|pairing|COMPLETE|PASS"), QStringLiteral("1|1|key POWER|COMPLETE|PASS"),
                     QStringLiteral("2|2|key OK|COMPLETE|FAIL"), QStringLiteral("3|3|key 17|COMPLETE|PASS"),
                     QStringLiteral("4|4|key code 99|COMPLETE|FAIL"), QStringLiteral("5|5|recording 1|COMPLETE|FAIL"),
                     QStringLiteral("6|6|run files|COMPLETE|NULL")}));
    QCOMPARE(database.rows(QStringLiteral("SELECT step_index, position, name, value, value_text, unit, limit_type, "
                                          "limit_value, series_index FROM measurements ORDER BY step_index, position")),
             (QStringList{QStringLiteral("0|0|pair_response_time|0.5|NULL|s|LESS_THAN_OR_EQUAL|5|NULL"),
                          QStringLiteral("1|0|hold_time|0.25|NULL|s|LESS_THAN_OR_EQUAL|2|NULL"),
                          QStringLiteral("3|0|hold_time|0.25|NULL|s|LESS_THAN_OR_EQUAL|2|NULL"),
                          QStringLiteral("5|0|peak_level|-6.25|NULL|dBFS|GREATER_THAN_OR_EQUAL|-30|NULL"),
                          QStringLiteral("5|1|reference_snr|18.5|NULL|dB|GREATER_THAN_OR_EQUAL|20|NULL")}));
    QCOMPARE(
        database.value(QStringLiteral("SELECT validators FROM measurements WHERE name = 'reference_snr'")).toString(),
        QStringLiteral("[{\"type\":\"GREATER_THAN_OR_EQUAL\",\"value\":20}]"));
    QCOMPARE(database.rows(QStringLiteral(
                 "SELECT step_index, position, verdict, type, message FROM checks ORDER BY step_index, position")),
             (QStringList{QStringLiteral("0|0|pairing-passed|PASS|first key report 0.500 s after the pair request"),
                          QStringLiteral("1|0|key-pressed|PASS|key code 64 pressed"),
                          QStringLiteral("2|0|key-not-pressed|FAIL|key code 43 was never pressed"),
                          QStringLiteral("3|0|key-pressed|PASS|key code 17 pressed"),
                          QStringLiteral("4|0|key-unknown|FAIL|key code 99 is not a key of the profile"),
                          QStringLiteral("5|0|peak_level|PASS|NULL"),
                          QStringLiteral("5|1|reference_snr|FAIL|18.5 dB below 20 dB")}));
    QCOMPARE(
        database.rows(QStringLiteral(
            "SELECT step_index, key_name, key_code, verdict, passed, hold_time FROM keys ORDER BY step_index")),
        (QStringList{QStringLiteral("1|POWER|64|key-pressed|1|0.25"), QStringLiteral("2|OK|43|key-not-pressed|0|NULL"),
                     QStringLiteral("3|NULL|17|key-pressed|1|0.25"), QStringLiteral("4|NULL|99|key-unknown|0|NULL")}));
    QCOMPARE(database.rows(QStringLiteral("SELECT step_index, number, outcome, audio_uri, report_uri FROM recordings")),
             QStringList{QStringLiteral("5|1|FAIL|file:///bench/out/rec1.wav|file:///bench/out/rec1.json")});
    QCOMPARE(database.rows(QStringLiteral("SELECT step_index, position, display_name, uri, content_type, is_snapshot "
                                          "FROM files ORDER BY step_index, position")),
             (QStringList{QStringLiteral("5|0|recording.wav|file:///bench/out/rec1.wav|audio/wav|0"),
                          QStringLiteral("5|1|recording.json|file:///bench/out/rec1.json|application/json|0"),
                          QStringLiteral("6|0|report.html|file:///bench/out/page.html|text/html|0")}));
    QCOMPARE(database.value(QStringLiteral("SELECT MAX(version) FROM rf4ce_schema")).toInt(), ResultsSchemaVersion);

    // Stored again (its acknowledgement lost, say): nothing is added.
    const int checks = database.value(QStringLiteral("SELECT COUNT(*) FROM checks")).toInt();
    const StoreResult again = storeRecord(database.target, file, spool);
    QVERIFY2(again.outcome == StoreResult::AlreadyStored, qPrintable(again.message));
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), 1);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM checks")).toInt(), checks);

    // A record without an id (another tool's) is known by its beginning: the same file twice is one run,
    // another unit's record another.
    const QString foreignFile =
        writeRecord(database.folder, withRecordId(written.text, QString()), QStringLiteral("foreign.jsonl"));
    QCOMPARE(storeRecord(database.target, foreignFile, spool).outcome, StoreResult::Stored);
    QCOMPARE(storeRecord(database.target, foreignFile, spool).outcome, StoreResult::AlreadyStored);
    UnitFixture another = unit;
    another.unitId = QStringLiteral("4712");
    QCOMPARE(storeRecord(database.target,
                         writeRecord(database.folder, withRecordId(unitRecord(another).text, QString()),
                                     QStringLiteral("other.jsonl")),
                         spool)
                 .outcome,
             StoreResult::Stored);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs WHERE record_id LIKE 'sha256:%'")).toInt(), 2);
    QVERIFY(!QFileInfo::exists(spool));
}

void TestResults::newerSchemaRefused_data()
{
    addEngineRows();
}

void TestResults::newerSchemaRefused()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    // Made by this program, then upgraded by a newer one.
    const ProgramRun made = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
    QSqlQuery upgrade(database.db());
    QVERIFY2(upgrade.exec(QStringLiteral("INSERT INTO rf4ce_schema (version, upgraded_at) VALUES (%1, 'later')")
                              .arg(ResultsSchemaVersion + 1)),
             qPrintable(upgrade.lastError().text()));

    const ProgramRun refused = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errors.contains(QStringLiteral("has schema version %1, newer than this program's (%2)")
                                         .arg(ResultsSchemaVersion + 1)
                                         .arg(ResultsSchemaVersion)),
             qPrintable(refused.errors));

    // A unit's record is kept for a newer program to store, and the database is left as it was.
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const QString spool = database.folder.filePath(QStringLiteral("spool"));
    const StoreResult result =
        storeRecord(database.target, writeRecord(database.folder, unit, QStringLiteral("unit.jsonl")), spool);
    QCOMPARE(result.outcome, StoreResult::Spooled);
    QVERIFY2(result.message.contains(QLatin1String("newer")), qPrintable(result.message));
    QCOMPARE(spooledRecords(spool).size(), 1);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), 0);
    QCOMPARE(database.value(QStringLiteral("SELECT MAX(version) FROM rf4ce_schema")).toInt(), ResultsSchemaVersion + 1);
}

void TestResults::exportKeepsFailures_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("json");
    QTest::newRow("sqlite, csv") << QStringLiteral("sqlite") << false;
    QTest::newRow("sqlite, json") << QStringLiteral("sqlite") << true;
    QTest::newRow("postgresql, csv") << QStringLiteral("postgresql") << false;
    QTest::newRow("postgresql, json") << QStringLiteral("postgresql") << true;
}

// A unit that failed where nothing was measured is in the export: every step is a row, with its key and the
// diagnosis that failed it.
void TestResults::exportKeepsFailures()
{
    QFETCH(QString, engine);
    QFETCH(bool, json);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    // It never paired, no key was pressed and nothing was recorded; its page is named in the run's files.
    UnitFixture unpaired;
    unpaired.unitId = QStringLiteral("never-paired");
    unpaired.paired = false;
    unpaired.failedKeys = QStringList{QStringLiteral("POWER"), QStringLiteral("OK")};
    unpaired.recorded = false;
    unpaired.voiceMissing = true;
    unpaired.htmlReport = QStringLiteral("/bench/out/never-paired.html");
    // A dead key beside a key without a name, a code not of the profile and a recording that passes its
    // first check and fails its second.
    UnitFixture deadKey;
    deadKey.unitId = QStringLiteral("dead-key");
    deadKey.start = unpaired.start.addSecs(60);
    deadKey.keys << profileKey(QString(), 17);
    deadKey.failedKeys = QStringList{QStringLiteral("OK")};
    deadKey.unknownCodes = {99};
    deadKey.snr = 18.5;
    QHash<QString, QString> recordIds;
    const QString unpairedFile =
        writeRecord(database.folder, unpaired, QStringLiteral("unpaired.jsonl"), &recordIds[unpaired.unitId]);
    const QString deadKeyFile =
        writeRecord(database.folder, deadKey, QStringLiteral("dead-key.jsonl"), &recordIds[deadKey.unitId]);
    const ProgramRun import =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"), unpairedFile, deadKeyFile});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));

    const ProgramRun exported = runResults({QStringLiteral("--results"), database.target, QStringLiteral("export"),
                                            json ? QStringLiteral("--json") : QStringLiteral("--csv")});
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.errors));
    const QStringList columns{
        QStringLiteral("record_id"),    QStringLiteral("unit_id"),     QStringLiteral("profile"),
        QStringLiteral("station"),      QStringLiteral("operator"),    QStringLiteral("started_at"),
        QStringLiteral("status"),       QStringLiteral("result"),      QStringLiteral("step"),
        QStringLiteral("step_outcome"), QStringLiteral("measurement"), QStringLiteral("value"),
        QStringLiteral("unit"),         QStringLiteral("limit_type"),  QStringLiteral("limit_value"),
        QStringLiteral("key_name"),     QStringLiteral("key_code"),    QStringLiteral("diagnosis")};
    // Each row by column name, empty where the export has nothing.
    QVector<QHash<QString, QString>> rows;
    if (json) {
        const QJsonArray array = QJsonDocument::fromJson(exported.output.toUtf8()).array();
        for (const QJsonValue &element : array) {
            const QJsonObject object = element.toObject();
            QStringList names = object.keys();
            names.sort();
            QStringList expected = columns;
            expected.sort();
            QCOMPARE(names, expected);
            QHash<QString, QString> row;
            for (const QString &column : columns) {
                const QJsonValue value = object.value(column);
                // The figures are numbers, as a reader of JSON takes them.
                if (!value.isNull() && (column == QLatin1String("value") || column == QLatin1String("key_code")))
                    QVERIFY2(value.isDouble(), qPrintable(column));
                row.insert(column, value.isDouble() ? QString::number(value.toDouble()) : value.toString());
            }
            rows << row;
        }
    } else {
        const QStringList lines = exported.output.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first().split(QLatin1Char(',')), columns);
        for (const QString &line : lines.mid(1)) {
            const QStringList fields = line.split(QLatin1Char(','));
            QCOMPARE(fields.size(), columns.size());
            QHash<QString, QString> row;
            for (int c = 0; c < columns.size(); ++c)
                row.insert(columns[c], fields[c]);
            rows << row;
        }
    }

    QStringList shown;
    for (const auto &row : rows) {
        QCOMPARE(row.value(QStringLiteral("record_id")), recordIds.value(row.value(QStringLiteral("unit_id"))));
        QCOMPARE(row.value(QStringLiteral("result")), QStringLiteral("FAIL"));
        QStringList fields;
        for (const char *column :
             {"unit_id", "step", "step_outcome", "measurement", "value", "key_name", "key_code", "diagnosis"})
            fields << row.value(QLatin1String(column));
        shown << fields.join(QLatin1Char('|'));
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("never-paired|pairing|FAIL|||||pairing-no-key-report"),
                                 QStringLiteral("never-paired|key POWER|FAIL|||POWER|64|key-not-pressed"),
                                 QStringLiteral("never-paired|key OK|FAIL|||OK|43|key-not-pressed"),
                                 QStringLiteral("never-paired|voice|FAIL|||||voice-no-recording"),
                                 QStringLiteral("dead-key|pairing|PASS|pair_response_time|0.5|||pairing-passed"),
                                 QStringLiteral("dead-key|key POWER|PASS|hold_time|0.25|POWER|64|key-pressed"),
                                 QStringLiteral("dead-key|key OK|FAIL|||OK|43|key-not-pressed"),
                                 QStringLiteral("dead-key|key 17|PASS|hold_time|0.25||17|key-pressed"),
                                 QStringLiteral("dead-key|key code 99|FAIL||||99|key-unknown"),
                                 QStringLiteral("dead-key|recording 1|FAIL|peak_level|-6.25|||reference_snr"),
                                 QStringLiteral("dead-key|recording 1|FAIL|reference_snr|18.5|||reference_snr")}));
}

void TestResults::spooledWhileAway_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("uploadByProgram"); // else by the next unit's store
    QTest::newRow("sqlite file locked, uploaded by rf4ce-results") << QStringLiteral("sqlite") << true;
    QTest::newRow("sqlite file locked, uploaded by the next unit") << QStringLiteral("sqlite") << false;
    QTest::newRow("postgresql stopped, uploaded by rf4ce-results") << QStringLiteral("postgresql") << true;
    QTest::newRow("postgresql stopped, uploaded by the next unit") << QStringLiteral("postgresql") << false;
}

void TestResults::spooledWhileAway()
{
    QFETCH(QString, engine);
    QFETCH(bool, uploadByProgram);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    QString lostId, nextId;
    const QString lostFile = writeRecord(database.folder, unit, QStringLiteral("lost.jsonl"), &lostId);
    unit.unitId = QStringLiteral("4712");
    const WrittenRecord away = unitRecord(unit);
    const QString awayFile = writeRecord(database.folder, away.text, QStringLiteral("away.jsonl"));
    unit.unitId = QStringLiteral("4713");
    const QString nextFile = writeRecord(database.folder, unit, QStringLiteral("next.jsonl"), &nextId);

    // A record the database took, whose bench never heard so and kept it in the spool folder too.
    QCOMPARE(storeRecord(database.target, lostFile, spool).outcome, StoreResult::Stored);
    QVERIFY(QDir().mkpath(spool));
    QVERIFY(QFile::copy(lostFile, spool + QStringLiteral("/record-lost.jsonl")));

    // The database goes away in the middle of a run: a bench's open connection is lost, or another bench
    // holds the file.
    ResultsDatabase open;
    ResultsTarget target;
    QVERIFY(parseResultsTarget(database.target, target, problem));
    QVERIFY2(open.open(target, problem), qPrintable(problem));
    std::function<bool()> bringBack;
    QSqlQuery lock(database.db());
    if (engine == QLatin1String("sqlite")) {
        QVERIFY2(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(lock.lastError().text()));
        bringBack = [&] { return database.db().commit() || QSqlQuery(database.db()).exec(QStringLiteral("COMMIT")); };
    } else {
        database.db().close();
        QVERIFY2(postgresServer()->stop(), qPrintable(postgresServer()->failure()));
        bringBack = [&] { return postgresServer()->start(); };
    }
    OcpRecord record;
    QVERIFY(parseOcpRecord(unitRecord(unit).text, record, problem));
    QCOMPARE(open.store(record, QString(), problem), ResultsDatabase::Failed);

    const StoreResult whileAway = storeRecord(database.target, awayFile, spool);
    QCOMPARE(whileAway.outcome, StoreResult::Spooled);
    QVERIFY2(whileAway.message.contains(QLatin1String("away")), qPrintable(whileAway.message));
    QFile spooled(whileAway.spooledFile);
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    QCOMPARE(spooled.readAll(), away.text);
    QCOMPARE(spooledRecords(spool).size(), 2);

    QVERIFY(bringBack());
    if (uploadByProgram) {
        const ProgramRun upload = runResults(
            {QStringLiteral("--results"), database.target, QStringLiteral("upload"), QStringLiteral("--spool"), spool});
        QVERIFY2(upload.exitCode == 0, qPrintable(upload.errors));
        QCOMPARE(upload.output.trimmed(), QStringLiteral("1 stored, 1 stored before, 0 still spooled"));
    } else {
        const StoreResult next = storeRecord(database.target, nextFile, spool);
        QVERIFY2(next.outcome == StoreResult::Stored, qPrintable(next.message));
        QCOMPARE(next.uploadedFromSpool, 2);
    }
    QCOMPARE(spooledRecords(spool), QStringList());
    // Each record once, the one acknowledged too late included.
    QStringList expected{QStringLiteral("4711|") + lostId, QStringLiteral("4712|") + away.recordId};
    if (!uploadByProgram)
        expected << QStringLiteral("4713|") + nextId;
    QCOMPARE(database.rows(QStringLiteral("SELECT unit_id, record_id FROM runs ORDER BY unit_id")), expected);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM steps")).toInt(), (uploadByProgram ? 2 : 3) * 4);

    // Uploading again finds nothing to do.
    const UploadResult again = uploadSpooled(database.target, spool);
    QCOMPARE(again.stored + again.alreadyStored + again.remaining, 0);
}

void TestResults::eightProcessesAtOnce()
{
    TestDatabase database;
    QString problem;
    if (!database.make(QStringLiteral("postgresql"), problem))
        QFAIL(qPrintable(problem));
    const int Processes = 8;
    UnitFixture unit;
    QStringList ownFiles;
    for (int i = 0; i < Processes; ++i) {
        unit.unitId = QStringLiteral("unit-%1").arg(i);
        unit.station = QStringLiteral("bench-%1").arg(i);
        ownFiles << writeRecord(database.folder, unit, QStringLiteral("own-%1.jsonl").arg(i));
    }
    unit.unitId = QStringLiteral("unit-shared");
    const QString sharedFile = writeRecord(database.folder, unit, QStringLiteral("shared.jsonl"));

    const auto waiting = [&](const QString &lockType) {
        return database
            .value(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND locktype = ?"), {lockType})
            .toInt();
    };
    const auto startAll = [&](std::vector<std::unique_ptr<QProcess>> &processes, const QStringList &files) {
        for (int i = 0; i < Processes; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(
                QStringLiteral(RF4CE_RESULTS),
                QStringList{QStringLiteral("--results"), database.target, QStringLiteral("import"), files.value(i)} +
                    files.mid(Processes));
        }
    };
    const auto outputs = [&](std::vector<std::unique_ptr<QProcess>> &processes) {
        QStringList lines;
        for (auto &process : processes) {
            process->waitForFinished(WaitMs);
            const QString errors = QString::fromLocal8Bit(process->readAllStandardError());
            if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
                lines << QStringLiteral("failed: ") + errors;
            lines << QString::fromLocal8Bit(process->readAllStandardOutput())
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        return lines;
    };

    // A new database: all eight find no schema and queue up to make it, held back until all wait.
    QSqlQuery hold(database.db());
    QVERIFY(hold.exec(QStringLiteral("SELECT pg_advisory_lock(7302284155)")));
    std::vector<std::unique_ptr<QProcess>> first;
    startAll(first, ownFiles + QStringList{sharedFile});
    QTRY_COMPARE_WITH_TIMEOUT(waiting(QStringLiteral("advisory")), Processes, WaitMs);
    QVERIFY(hold.exec(QStringLiteral("SELECT pg_advisory_unlock(7302284155)")));
    const QStringList firstLines = outputs(first);
    QVERIFY2(firstLines.filter(QLatin1String("failed")).isEmpty(), qPrintable(firstLines.join(QLatin1Char('\n'))));
    QCOMPARE(firstLines.filter(QLatin1String("shared.jsonl: stored, ")).size() +
                 firstLines.filter(QLatin1String("shared.jsonl: stored before")).size(),
             Processes);
    QCOMPARE(firstLines.filter(QLatin1String("shared.jsonl: stored, ")).size(), 1);

    // One record stored by all eight at the same moment: they wait on the row a transaction of the test
    // holds with its id, and rush in together when it is rolled back.
    unit.unitId = QStringLiteral("unit-together");
    QString togetherId;
    const QString togetherFile = writeRecord(database.folder, unit, QStringLiteral("together.jsonl"), &togetherId);
    QVERIFY(database.db().transaction());
    QSqlQuery claim(database.db());
    claim.prepare(QStringLiteral("INSERT INTO runs (record_id, unit_id, started_at, day, stored_at) "
                                 "VALUES (?, 'x', 'x', 'x', 'x')"));
    claim.addBindValue(togetherId);
    QVERIFY2(claim.exec(), qPrintable(claim.lastError().text()));
    std::vector<std::unique_ptr<QProcess>> second;
    QStringList togetherFiles;
    for (int i = 0; i < Processes; ++i)
        togetherFiles << togetherFile;
    startAll(second, togetherFiles);
    QTRY_COMPARE_WITH_TIMEOUT(waiting(QStringLiteral("transactionid")), Processes, WaitMs);
    QVERIFY(database.db().rollback());
    const QStringList secondLines = outputs(second);
    QVERIFY2(secondLines.filter(QLatin1String("failed")).isEmpty(), qPrintable(secondLines.join(QLatin1Char('\n'))));
    QCOMPARE(secondLines.filter(QLatin1String("together.jsonl: stored, ")).size(), 1);
    QCOMPARE(secondLines.filter(QLatin1String("together.jsonl: stored before")).size(), Processes - 1);

    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), Processes + 2);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(DISTINCT record_id) FROM runs")).toInt(), Processes + 2);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM steps")).toInt(), (Processes + 2) * 4);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM rf4ce_schema")).toInt(), ResultsSchemaVersion);
}

void TestResults::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("results file a link") << QStringLiteral("results link") << QStringLiteral("is a link");
    QTest::newRow("results file a FIFO") << QStringLiteral("results fifo") << QStringLiteral("not a regular file");
    QTest::newRow("results file a device") << QStringLiteral("results device") << QStringLiteral("not a regular file");
    QTest::newRow("spool folder a link") << QStringLiteral("spool link") << QStringLiteral("is a link");
    QTest::newRow("spool folder a FIFO") << QStringLiteral("spool fifo") << QStringLiteral("not a folder");
    QTest::newRow("spool folder a file") << QStringLiteral("spool file") << QStringLiteral("not a folder");
}

void TestResults::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const QString record = writeRecord(folder, unit, QStringLiteral("unit.jsonl"));
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QString target = folder.filePath(QStringLiteral("results.db"));
    QString spool = folder.filePath(QStringLiteral("spool"));
    const QString special = kind.startsWith(QLatin1String("results")) ? target : spool;
    if (kind.endsWith(QLatin1String("link"))) {
        if (kind.startsWith(QLatin1String("spool")))
            QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, special));
    } else if (kind.endsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
    } else if (kind.endsWith(QLatin1String("device"))) {
        target = QStringLiteral("/dev/null");
    } else {
        QVERIFY(writeFile(special, "a file"));
    }

    if (kind.startsWith(QLatin1String("results"))) {
        QVERIFY(resultsTargetProblem(target).contains(expected));
        // The program says why and ends; nothing is made where the link points.
        const ProgramRun run = runResults({QStringLiteral("--results"), target, QStringLiteral("import"), record});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(expected), qPrintable(run.errors));
        QVERIFY(!QFileInfo::exists(elsewhere));
        return;
    }
    // The database is away, and the spool folder cannot take the record: the run hears why.
    const StoreResult result = storeRecord(unreachableTarget(), record, spool);
    QCOMPARE(result.outcome, StoreResult::Failed);
    QVERIFY2(result.message.contains(expected), qPrintable(result.message));
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
    const UploadResult upload = uploadSpooled(unreachableTarget(), spool);
    QVERIFY(!upload.problems.isEmpty() && upload.problems.first().contains(expected));
}

void TestResults::hostileUnitIds_data()
{
    QTest::addColumn<QString>("unitId");
    QTest::newRow("quote and statement") << QStringLiteral("4711'); DROP TABLE runs; --");
    QTest::newRow("markup") << QStringLiteral("<img src=x onerror=alert(1)>&amp;");
    QTest::newRow("path") << QStringLiteral("../../../etc/passwd");
    QTest::newRow("spreadsheet formula") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")");
    QTest::newRow("line break and wildcards") << QStringLiteral("47%_\n11 \u00fcnit");
}

void TestResults::hostileUnitIds()
{
    QFETCH(QString, unitId);
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    UnitFixture other;
    other.unitId = QStringLiteral("4711");
    UnitFixture hostile;
    hostile.unitId = unitId;
    hostile.station = unitId;
    hostile.failedKeys = QStringList{QStringLiteral("OK")};
    hostile.htmlReport = QStringLiteral("/bench/out/page.html");
    // A record of another tool: its id is as hostile as its unit's, and its page's link is a script.
    const QByteArray hostileText =
        withRecordId(withPageUri(unitRecord(hostile).text, QStringLiteral("javascript:alert(1)")), unitId);
    const ProgramRun import = runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                                          writeRecord(database.folder, other, QStringLiteral("plain.jsonl")),
                                          writeRecord(database.folder, hostileText, QStringLiteral("hostile.jsonl"))});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    QCOMPARE(database.rows(QStringLiteral("SELECT unit_id, station FROM runs ORDER BY id")),
             (QStringList{QStringLiteral("4711|bench-1"), unitId + QLatin1Char('|') + unitId}));

    const ProgramRun unitRun =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("unit"), unitId});
    QCOMPARE(unitRun.exitCode, 0);
    QCOMPARE(unitRun.output.count(QStringLiteral("Run ")), 1);
    // A line break in an ID is shown, not made.
    QVERIFY2(unitRun.output.contains(QStringLiteral(" of unit ") +
                                     QString(unitId).replace(QLatin1Char('\n'), QLatin1String("\\n")) +
                                     QStringLiteral(": FAIL")),
             qPrintable(unitRun.output));
    const ProgramRun stationRun = runResults(
        {QStringLiteral("--results"), database.target, QStringLiteral("summary"), QStringLiteral("--station"), unitId});
    QCOMPARE(stationRun.exitCode, 0);
    QCOMPARE(stationRun.output.count(QStringLiteral("2026-12-17")), 1);

    // The page shows it as text and links no script.
    const QString page = database.folder.filePath(QStringLiteral("page.html"));
    const ProgramRun report =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("report"), page});
    QVERIFY2(report.exitCode == 0, qPrintable(report.errors));
    QFile pageFile(page);
    QVERIFY(pageFile.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(pageFile.readAll());
    QVERIFY(html.contains(unitId.toHtmlEscaped()));
    if (unitId.contains(QLatin1Char('<')))
        QVERIFY(!html.contains(unitId));
    QVERIFY(!html.contains(QLatin1String("javascript:")));

    // A spreadsheet takes the exported unit ID as text, never as a formula.
    const ProgramRun csv = runResults({QStringLiteral("--results"), database.target, QStringLiteral("export"),
                                       QStringLiteral("--csv"), QStringLiteral("--station"), unitId});
    QCOMPARE(csv.exitCode, 0);
    const QStringList fields = csv.output.section(QStringLiteral("\r\n"), 1, 1).split(QLatin1Char(','));
    QVERIFY(!fields.value(1).startsWith(QLatin1Char('=')));
    QVERIFY(!fields.value(1).startsWith(QLatin1String("\"=")));

    // Spooled under a name of the spool folder's own.
    const QString spool = database.folder.filePath(QStringLiteral("spool"));
    const StoreResult spooled =
        storeRecord(unreachableTarget(), database.folder.filePath(QStringLiteral("hostile.jsonl")), spool);
    QCOMPARE(spooled.outcome, StoreResult::Spooled);
    QCOMPARE(QFileInfo(spooled.spooledFile).absolutePath(), QDir(spool).absolutePath());
    QCOMPARE(QDir(database.folder.path()).entryList(QDir::Files).size(), 4); // results.db, two records, page
}

void TestResults::cleanRunsWriteNothingOnStandardError_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM as the user set it; empty: not set

    // X11 needs a display, which there is none of here: only a command that loads no platform, or that
    // chooses the offscreen one itself, gets through.
    QTest::newRow("summary") << QStringLiteral("summary") << QString();
    QTest::newRow("summary, xcb chosen") << QStringLiteral("summary") << QStringLiteral("xcb");
    QTest::newRow("report") << QStringLiteral("report") << QString();
    QTest::newRow("report, xcb chosen") << QStringLiteral("report") << QStringLiteral("xcb");
}

// As a lab's scheduled job runs it: no display and no runtime folder, which a GUI application would complain
// about. The page's charts are drawn off screen whatever platform the user chose; the other commands load
// no platform at all.
void TestResults::cleanRunsWriteNothingOnStandardError()
{
    QFETCH(QString, command);
    QFETCH(QString, platform);

    TestDatabase database;
    QString problem;
    QVERIFY2(database.make(QStringLiteral("sqlite"), problem), qPrintable(problem));
    UnitFixture unit;
    unit.unitId = QStringLiteral("U1");
    const ProgramRun import = runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                                          writeRecord(database.folder, unit, QStringLiteral("unit.jsonl"))});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QStringList arguments{QStringLiteral("--results"), database.target, command};
    const QString page = database.folder.filePath(QStringLiteral("results.html"));
    if (command == QLatin1String("report"))
        arguments << page;
    const ProgramRun run = runResults(arguments, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    QVERIFY(!run.output.isEmpty());
    QCOMPARE(QFileInfo::exists(page), command == QLatin1String("report"));
}

namespace {

// A test-only page that holds the results page in a frame and writes what it finds there once loaded.
const char *const checkPage = R"(<!DOCTYPE html>
<html><body><iframe id="page" src="%1" width="1100" height="800"></iframe><pre id="found"></pre>
<script>
window.addEventListener('load', () => {
  const found = {images: [], links: [], rows: 0, scripts: -1, error: ''};
  try {
    const page = document.getElementById('page').contentDocument;
    for (const image of page.images)
      found.images.push({alt: image.alt, complete: image.complete, width: image.naturalWidth});
    for (const link of page.querySelectorAll('table.latest a'))
      found.links.push(link.getAttribute('href'));
    found.rows = page.querySelectorAll('table.latest tr').length - 1;
    found.scripts = page.scripts.length;
  } catch (e) {
    found.error = String(e);
  }
  document.getElementById('found').textContent = JSON.stringify(found);
});
</script></body></html>
)";

} // namespace

void TestResults::reportInBrowser()
{
    if (!HeadlessBrowser::unavailableReason().isEmpty())
        QSKIP(qPrintable(HeadlessBrowser::unavailableReason()));
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    // Three days of a bench: most units pass, some fail a key or the reference SNR.
    QStringList files;
    const int Units = 12;
    for (int i = 0; i < Units; ++i) {
        UnitFixture unit;
        unit.unitId = QStringLiteral("U%1").arg(100 + i);
        unit.start = unit.start.addDays(i / 4).addSecs(60 * i);
        unit.failedKeys = i % 5 == 1 ? QStringList{QStringLiteral("POWER")} : QStringList();
        unit.snr = 18.0 + i;
        unit.peak = -20.0 + i;
        if (i == Units - 1)
            unit.htmlReport = QStringLiteral("/bench/out/U111/report.html");
        files << writeRecord(database.folder, unit, QStringLiteral("unit-%1.jsonl").arg(i));
    }
    const ProgramRun import =
        runResults(QStringList{QStringLiteral("--results"), database.target, QStringLiteral("import")} + files);
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    const QString page = database.folder.filePath(QStringLiteral("results.html"));
    const ProgramRun report =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("report"), page});
    QVERIFY2(report.exitCode == 0, qPrintable(report.errors));

    HeadlessBrowser browser;
    BrowserFindings findings;
    QVERIFY2(browser.check(QString::fromLatin1(checkPage), page, findings, problem), qPrintable(problem));
    const QJsonObject &found = findings.found;
    QCOMPARE(found.value(QStringLiteral("error")).toString(), QString());
    QCOMPARE(found.value(QStringLiteral("scripts")).toInt(), 0);

    QStringList pictures;
    for (const QJsonValue &image : found.value(QStringLiteral("images")).toArray()) {
        const QJsonObject object = image.toObject();
        QVERIFY2(object.value(QStringLiteral("complete")).toBool() && object.value(QStringLiteral("width")).toInt() > 0,
                 qPrintable(object.value(QStringLiteral("alt")).toString()));
        pictures << object.value(QStringLiteral("alt")).toString();
    }
    QCOMPARE(
        pictures,
        (QStringList{
            QStringLiteral("First-pass and final yield per day"), QStringLiteral("Yield per day"),
            QStringLiteral("Pareto of failure causes"), QStringLiteral("Pareto of failed keys"),
            QStringLiteral("Run chart of reference_snr per day"), QStringLiteral("Individuals chart of reference_snr"),
            QStringLiteral("Run chart of peak_level per day"), QStringLiteral("Individuals chart of peak_level"),
            QStringLiteral("Run chart of hold_time per day"), QStringLiteral("Run chart of pair_response_time per day"),
            QStringLiteral("Distribution of reference_snr"), QStringLiteral("Distribution of peak_level")}));
    QCOMPARE(found.value(QStringLiteral("rows")).toInt(), Units);
    // The newest unit links to the report its record names; the others to the record each was stored from.
    const QJsonArray links = found.value(QStringLiteral("links")).toArray();
    QCOMPARE(links.size(), Units);
    QCOMPARE(links.first().toString(), QStringLiteral("file:///bench/out/U111/report.html"));
    QCOMPARE(links.last().toString(), QUrl::fromLocalFile(files.first()).toString(QUrl::FullyEncoded));
    QVERIFY2(findings.consoleLines.isEmpty(), qPrintable(findings.consoleLines.join(QLatin1Char('\n'))));
}

// rf4ce-capture as a bench runs it, each run checking one unit against a simulator of its own for a moment
// and storing the unit's record: eight benches at once into one server, then one while the server is away
// (its record spooled, the run's verdict unchanged) and one after it is back, which stores both.
void TestResults::captureRunsStoreTheirUnits()
{
    TestDatabase database;
    QString problem;
    if (!database.make(QStringLiteral("postgresql"), problem))
        QFAIL(qPrintable(problem));
    struct Bench
    {
        SimulatorProcess simulator;
        CaptureProgram capture;
    };
    const auto startBench = [&](Bench &bench, const QString &unit, int seconds = 1) {
        QString error;
        if (!bench.simulator.start(SimulatorProcess::builtProgram(), {}, &error))
            return false;
        const QString out = database.folder.filePath(unit);
        bench.capture.start({QStringLiteral("--port"), bench.simulator.devicePath(), QStringLiteral("--json"),
                             QStringLiteral("--no-guide"), QStringLiteral("--unit"), unit, QStringLiteral("--station"),
                             QStringLiteral("bench"), QStringLiteral("--duration"), QString::number(seconds),
                             QStringLiteral("--out"), out, QStringLiteral("--results"), database.target,
                             QStringLiteral("--spool"), database.folder.filePath(QStringLiteral("spool"))});
        return bench.capture.process.waitForStarted(WaitMs);
    };
    // The results event of a finished run, and its exit code.
    const auto finish = [](Bench &bench, QJsonObject &results) {
        const int exitCode = bench.capture.finish(WaitMs);
        const QVector<QJsonObject> told = bench.capture.eventsNamed(QStringLiteral("results"));
        if (!told.isEmpty())
            results = told.last();
        return exitCode;
    };

    const int Benches = 8;
    std::vector<std::unique_ptr<Bench>> benches;
    for (int i = 0; i < Benches; ++i) {
        benches.push_back(std::make_unique<Bench>());
        QVERIFY(startBench(*benches.back(), QStringLiteral("cap-%1").arg(i)));
    }
    for (auto &bench : benches) {
        QJsonObject results;
        QCOMPARE(finish(*bench, results), 0);
        QVERIFY2(results.value(QStringLiteral("outcome")).toString() == QLatin1String("stored"),
                 qPrintable(QJsonDocument(results).toJson()));
    }
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs WHERE unit_id LIKE 'cap-%'")).toInt(), Benches);
    QCOMPARE(
        database.value(QStringLiteral("SELECT COUNT(DISTINCT unit_id) FROM runs WHERE unit_id LIKE 'cap-%'")).toInt(),
        Benches);

    // The server goes away in the middle of a run: the unit's record waits in the spool folder, and the run
    // still passes. The run lasts until the server is down: it stores only at its end.
    database.db().close();
    {
        Bench away;
        QVERIFY(startBench(away, QStringLiteral("away-1"), 3));
        QVERIFY2(postgresServer()->stop(), qPrintable(postgresServer()->failure()));
        QVERIFY2(away.capture.process.state() == QProcess::Running, "the run ended before the server was down");
        QJsonObject results;
        QCOMPARE(finish(away, results), 0);
        QCOMPARE(results.value(QStringLiteral("outcome")).toString(), QStringLiteral("spooled"));
        QVERIFY(QFile::exists(results.value(QStringLiteral("spooled_file")).toString()));
    }
    QVERIFY2(postgresServer()->start(), qPrintable(postgresServer()->failure()));
    {
        Bench back;
        QVERIFY(startBench(back, QStringLiteral("after-1")));
        QJsonObject results;
        QCOMPARE(finish(back, results), 0);
        QCOMPARE(results.value(QStringLiteral("outcome")).toString(), QStringLiteral("stored"));
    }
    // Stored once each; an upload after that finds nothing left to store.
    const ProgramRun upload =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("upload"), QStringLiteral("--spool"),
                    database.folder.filePath(QStringLiteral("spool"))});
    QVERIFY2(upload.exitCode == 0, qPrintable(upload.errors));
    for (const QString &unit : {QStringLiteral("away-1"), QStringLiteral("after-1")})
        QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs WHERE unit_id = ?"), {unit}).toInt(), 1);
    QCOMPARE(spooledRecords(database.folder.filePath(QStringLiteral("spool"))), QStringList());
}

namespace {

// The record with its run's result replaced: a run cut short (NOT_APPLICABLE) as a stopped bench leaves it.
QByteArray withResult(const QByteArray &text, const QString &result)
{
    return asAnotherTool(text, [&](QJsonObject &artifact) {
        if (!artifact.value(QStringLiteral("testRunArtifact")).toObject().contains(QStringLiteral("testRunEnd")))
            return;
        editMember(artifact, QStringLiteral("testRunArtifact"), [&](QJsonObject &run) {
            editMember(run, QStringLiteral("testRunEnd"),
                       [&](QJsonObject &end) { end.insert(QStringLiteral("result"), result); });
        });
    });
}

// One run of the lab's data sets: the unit as tested, and what the record's run should say.
struct LabRun
{
    UnitFixture unit;
    QString result; // PASS, FAIL or NOT_APPLICABLE (cut short: the record edited so)
};

// Stores the runs, each its own record, through the store's own code.
bool storeLabRuns(ResultsDatabase &store, const QVector<LabRun> &runs, QString &problem)
{
    for (const LabRun &run : runs) {
        QByteArray text = unitRecord(run.unit).text;
        if (run.result == QLatin1String("NOT_APPLICABLE"))
            text = withResult(text, run.result);
        OcpRecord record;
        if (!parseOcpRecord(text, record, problem))
            return false;
        if (record.result != run.result) {
            problem = QStringLiteral("unit %1 came out %2, not %3").arg(run.unit.unitId, record.result, run.result);
            return false;
        }
        if (store.store(record, QString(), problem) != ResultsDatabase::Stored)
            return false;
    }
    return true;
}

} // namespace

void TestResults::labFiguresOnBothEngines_data()
{
    addEngineRows();
}

// The lab's figures on a constructed data set, against NumPy and SciPy for the yield, the capability and
// the rule breaks, on each engine: a unit retested until it passes, one failing twice, one cut short then
// passing, one only cut short, one that never paired with its keys failing after it.
void TestResults::labFiguresOnBothEngines()
{
    QFETCH(QString, engine);
    if (!ResultsOracle::unavailableReason().isEmpty())
        QSKIP(qPrintable(ResultsOracle::unavailableReason()));
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    QVector<LabRun> runs;
    const QDateTime first = UnitFixture().start;
    const auto add = [&](const QString &unitId, int day, const QString &result,
                         const std::function<void(UnitFixture &)> &edit = nullptr) {
        LabRun run;
        run.unit.unitId = unitId;
        run.unit.start = first.addDays(day).addSecs(600 * runs.size());
        run.unit.snr = 24.0 + 0.7 * std::sin(runs.size() * 1.3) + (runs.size() > 14 ? -2.5 : 0);
        run.unit.station = day < 2 ? QStringLiteral("bench-1") : QStringLiteral("bench-2");
        if (edit)
            edit(run.unit);
        run.result = result;
        runs << run;
    };
    for (int i = 0; i < 12; ++i)
        add(QStringLiteral("P%1").arg(i), i / 4, QStringLiteral("PASS"));
    add(QStringLiteral("R1"), 0, QStringLiteral("FAIL"), [](UnitFixture &u) { u.failedKeys = QStringList{"OK"}; });
    add(QStringLiteral("R1"), 1, QStringLiteral("PASS"));
    add(QStringLiteral("R2"), 1, QStringLiteral("FAIL"), [](UnitFixture &u) { u.snr = 18.0; });
    add(QStringLiteral("R2"), 2, QStringLiteral("FAIL"), [](UnitFixture &u) {
        u.snr = 19.0;
        u.operatorName = QStringLiteral("bob");
    });
    add(QStringLiteral("C1"), 2, QStringLiteral("NOT_APPLICABLE"));
    add(QStringLiteral("C1"), 2, QStringLiteral("PASS"));
    add(QStringLiteral("C2"), 2, QStringLiteral("NOT_APPLICABLE"));
    add(QStringLiteral("N1"), 2, QStringLiteral("FAIL"), [](UnitFixture &u) {
        u.paired = false;
        u.failedKeys = QStringList{"POWER", "OK"};
    });
    // In the order they were tested, as the oracle takes them.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const LabRun &a, const LabRun &b) { return a.unit.start < b.unit.start; });
    {
        ResultsDatabase store;
        ResultsTarget target;
        QVERIFY(parseResultsTarget(database.target, target, problem));
        QVERIFY2(store.open(target, problem), qPrintable(problem));
        QVERIFY2(storeLabRuns(store, runs, problem), qPrintable(problem));
    }
    ResultsDatabase store;
    ResultsTarget target;
    QVERIFY(parseResultsTarget(database.target, target, problem));
    QVERIFY2(store.open(target, problem), qPrintable(problem));

    // The oracle's question: the runs for the yield by station, the SNR values in test order for the
    // capability (its lower limit 20) and the rule breaks (the first five the baseline).
    QJsonArray yieldRuns, snrValues;
    for (const LabRun &run : runs) {
        yieldRuns.append(QJsonArray{run.unit.unitId, run.unit.start.toUTC().toString(Qt::ISODateWithMs), run.result,
                                    run.unit.station});
        snrValues.append(run.unit.snr);
    }
    const int BaselineUnits = 5;
    QJsonObject question{{QStringLiteral("yield"), yieldRuns},
                         {QStringLiteral("capability"),
                          QJsonArray{QJsonObject{{"values", snrValues}, {"lower", 20.0}, {"upper", QJsonValue()}}}},
                         {QStringLiteral("rules"),
                          QJsonArray{QJsonObject{{"baseline", QJsonArray::fromVariantList(
                                                                  snrValues.toVariantList().mid(0, BaselineUnits))},
                                                 {"values", snrValues}}}}};
    QJsonObject answer;
    QVERIFY2(ResultsOracle::ask(question, answer, problem), qPrintable(problem));

    ResultsFilter all;
    QString error;
    const QVector<UnitYieldRow> stations = unitYield(store, all, YieldGrouping::Station, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QJsonObject mine;
    for (const UnitYieldRow &row : stations)
        mine.insert(row.group, QJsonArray{row.units, row.firstPassed, row.finalPassed, row.runs, row.retested});
    QCOMPARE(mine, answer.value(QStringLiteral("yield")).toObject());
    QCOMPARE(retestedUnits(store, all, 10, error).first().unitId, QStringLiteral("C1"));
    QStringList retests;
    for (const RetestedUnit &unit : retestedUnits(store, all, 10, error))
        retests << unit.unitId + QLatin1Char(' ') + unit.verdicts.join(QLatin1Char(','));
    QCOMPARE(retests, (QStringList{"C1 NOT_APPLICABLE,PASS", "R2 FAIL,FAIL", "R1 FAIL,PASS"}));
    // By operator: the unit's first run says it (R2's retest by bob counts for ann).
    const QVector<UnitYieldRow> operators = unitYield(store, all, YieldGrouping::Operator, error);
    QCOMPARE(operators.size(), 1);
    QCOMPARE(operators.first().group, QStringLiteral("ann"));

    // The first failed check is the cause; the keys after the failed pairing are listed under it and are
    // not in the Pareto of keys.
    CauseReport causes;
    QVERIFY2(failureCauseReport(store, all, causes, error), qPrintable(error));
    QCOMPARE(causes.unitsWithVerdict, 16);
    QCOMPARE(causes.tables.failedRuns, 4);
    QStringList causeLines;
    for (const CauseCount &cause : causes.tables.causes) {
        QStringList following;
        for (const FollowingFailure &after : cause.following)
            following << after.name;
        causeLines
            << QStringLiteral("%1 %2/%3 %4").arg(cause.name).arg(cause.runs).arg(cause.units).arg(following.join(", "));
    }
    QCOMPARE(causeLines,
             (QStringList{"recording 1: reference_snr 2/1 ", "key OK: key-not-pressed 1/1 ",
                          "pairing: pairing-no-key-report 1/1 key OK: key-not-pressed, key POWER: key-not-pressed"}));
    QCOMPARE(causes.tables.keys.size(), 1);
    QCOMPARE(causes.tables.keys.first().key, QStringLiteral("OK"));

    ValidatorLimits limits;
    Capability capability;
    QVERIFY2(measurementLimits(store, all, QStringLiteral("reference_snr"), limits, error), qPrintable(error));
    QVERIFY(limits.hasLower && !limits.hasUpper);
    QCOMPARE(limits.lower, 20.0);
    QVERIFY2(measurementCapability(store, all, QStringLiteral("reference_snr"), limits, capability, error),
             qPrintable(error));
    const QJsonObject theirs = answer.value(QStringLiteral("capability")).toArray().first().toObject();
    QCOMPARE(capability.n, qint64(theirs.value(QStringLiteral("n")).toInt()));
    QVERIFY(qAbs(capability.cpk - theirs.value(QStringLiteral("cpk")).toDouble()) < 1e-9);
    QVERIFY(qAbs(capability.cpkLow - theirs.value(QStringLiteral("cpk_ci")).toArray()[0].toDouble()) < 1e-9);
    QVERIFY(qAbs(capability.cpkHigh - theirs.value(QStringLiteral("cpk_ci")).toArray()[1].toDouble()) < 1e-9);

    Baseline baseline;
    baseline.units = BaselineUnits;
    ControlChart chart;
    QVERIFY2(controlChart(store, all, QStringLiteral("reference_snr"), baseline, 1000, chart, error),
             qPrintable(error));
    QCOMPARE(chart.total, qint64(runs.size()));
    QVector<unsigned> expected;
    for (const QJsonValue &mask :
         answer.value(QStringLiteral("rules")).toArray().first().toObject().value("masks").toArray())
        expected << unsigned(mask.toInt());
    QCOMPARE(chart.breaks, expected);
    QVERIFY(std::any_of(expected.cbegin(), expected.cend(), [](unsigned mask) { return mask != 0; }));
    // Only the latest are shown, judged against the same limits.
    ControlChart latest;
    QVERIFY2(controlChart(store, all, QStringLiteral("reference_snr"), baseline, 6, latest, error), qPrintable(error));
    QCOMPARE(latest.firstShown, runs.size() - 6);
    QCOMPARE(latest.values.last().unitId, QStringLiteral("N1"));
}

namespace {

// A test-only page that holds the results page in a frame and reads the answers to the lab's questions.
const char *const questionsPage = R"(<!DOCTYPE html>
<html><body><iframe id="page" src="%1" width="1100" height="800"></iframe><pre id="found"></pre>
<script>
window.addEventListener('load', () => {
  const found = {error: ''};
  try {
    const page = document.getElementById('page').contentDocument;
    const cells = (selector) => Array.from(page.querySelectorAll(selector)).map((cell) => cell.textContent);
    found.keys = cells('table.keys tr td:first-child');
    found.causes = cells('table.causes tr td:first-child');
    found.firstPass = page.getElementById('first-pass-yield').textContent;
    found.snrBreaks = page.querySelector('p.rule-breaks[data-measurement="reference_snr"]').textContent;
    found.snrBreakDays = cells('table.breaks[data-measurement="reference_snr"] tr td:nth-child(3)');
    found.flagged = cells('table.capability tr.flagged td:first-child');
    found.images = Array.from(page.images).filter((image) => !image.complete || image.naturalWidth === 0)
                       .map((image) => image.alt);
  } catch (e) {
    found.error = String(e);
  }
  document.getElementById('found').textContent = JSON.stringify(found);
});
</script></body></html>
)";

} // namespace

// The page as a quality engineer reads it, in headless Chromium: 30 units over ten days whose reference SNR
// falls from 31 dB to 17 dB, five of them with a dead OK key, one that never paired (its keys failing after
// it) and one retested until it passed. The page says which key fails, that the SNR drifted and the
// first-pass yield.
void TestResults::labPageAnswersTheQuestions()
{
    if (!HeadlessBrowser::unavailableReason().isEmpty())
        QSKIP(qPrintable(HeadlessBrowser::unavailableReason()));
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    QVector<LabRun> runs;
    const int Units = 30;
    for (int i = 0; i < Units; ++i) {
        LabRun run;
        run.unit.unitId = QStringLiteral("D%1").arg(100 + i);
        run.unit.start = run.unit.start.addDays(i / 3).addSecs(900 * (i % 3));
        run.unit.snr = std::round((31.0 - 14.0 * i / (Units - 1)) * 10) / 10;
        if (i % 6 == 2)
            run.unit.failedKeys = QStringList{QStringLiteral("OK")};
        if (i == 4) {
            run.unit.paired = false;
            run.unit.failedKeys = QStringList{QStringLiteral("POWER"), QStringLiteral("OK")};
        }
        run.result =
            !run.unit.failedKeys.isEmpty() || run.unit.snr < 20 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
        runs << run;
        if (i == 8) {
            LabRun retest = run;
            retest.unit.start = retest.unit.start.addSecs(300);
            retest.unit.failedKeys.clear();
            retest.result = QStringLiteral("PASS");
            runs << retest;
        }
    }
    {
        ResultsDatabase store;
        ResultsTarget target;
        QVERIFY(parseResultsTarget(database.target, target, problem));
        QVERIFY2(store.open(target, problem), qPrintable(problem));
        QVERIFY2(storeLabRuns(store, runs, problem), qPrintable(problem));
    }
    // First pass as the engineer counts it: each unit's first run.
    QSet<QString> seen;
    int firstPassed = 0;
    for (const LabRun &run : runs) {
        if (!seen.contains(run.unit.unitId))
            firstPassed += run.result == QLatin1String("PASS") ? 1 : 0;
        seen.insert(run.unit.unitId);
    }
    const QString page = database.folder.filePath(QStringLiteral("lab.html"));
    const ProgramRun report =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("report"), page});
    QVERIFY2(report.exitCode == 0, qPrintable(report.errors));

    HeadlessBrowser browser;
    BrowserFindings findings;
    QVERIFY2(browser.check(QString::fromLatin1(questionsPage), page, findings, problem), qPrintable(problem));
    const QJsonObject &found = findings.found;
    QCOMPARE(found.value(QStringLiteral("error")).toString(), QString());
    QCOMPARE(found.value(QStringLiteral("images")).toArray(), QJsonArray());
    // Which key fails: OK, by its name; the pairing that failed is a cause of its own, its keys under it.
    QCOMPARE(found.value(QStringLiteral("keys")).toArray(), QJsonArray{QStringLiteral("OK")});
    const QJsonArray causes = found.value(QStringLiteral("causes")).toArray();
    QVERIFY(causes.contains(QStringLiteral("key OK: key-not-pressed")));
    QVERIFY(causes.contains(QStringLiteral("pairing: pairing-no-key-report")));
    QVERIFY(!causes.contains(QStringLiteral("key POWER: key-not-pressed")));
    // Did the SNR drift: values break the rules, the latest days among them, and its capability is flagged.
    const QString breaks = found.value(QStringLiteral("snrBreaks")).toString();
    QVERIFY2(!breaks.startsWith(QLatin1String("0 ")), qPrintable(breaks));
    const QJsonArray breakDays = found.value(QStringLiteral("snrBreakDays")).toArray();
    QVERIFY(!breakDays.isEmpty());
    QCOMPARE(breakDays.last().toString(), runs.last().unit.start.date().toString(Qt::ISODate));
    QVERIFY(found.value(QStringLiteral("flagged")).toArray().contains(QStringLiteral("reference_snr")));
    // First-pass yield: of units, not runs, the retest not counted as a first pass.
    QCOMPARE(found.value(QStringLiteral("firstPass")).toString(),
             QStringLiteral("%1 %").arg(100.0 * firstPassed / Units, 0, 'f', 1));
    QVERIFY2(findings.consoleLines.isEmpty(), qPrintable(findings.consoleLines.join(QLatin1Char('\n'))));

    // The picture a person sees, kept for a look when asked (RF4CE_KEEP_SCREENSHOT names the file).
    QImage shot;
    QVERIFY2(browser.screenshot(page, QSize(1200, 8000), shot, problem), qPrintable(problem));
    QVERIFY(!shot.isNull());
    const QString keep = qEnvironmentVariable("RF4CE_KEEP_SCREENSHOT");
    if (!keep.isEmpty())
        QVERIFY(shot.save(keep));
}

void TestResults::recordVersions_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("first"); // imported first; empty for none
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("exitCode");     // of the second import
    QTest::addColumn<QString>("said");     // of the second file, on standard output or error
    QTest::addColumn<QStringList>("runs"); // unit, result and steps of each run afterwards
    QTest::addColumn<QByteArray>("kept");  // the text stored at the end, when one run

    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const WrittenRecord whole = unitRecord(unit);
    UnitFixture other = unit;
    other.unitId = QStringLiteral("4712");
    other.failedKeys = QStringList{QStringLiteral("OK")};
    const QByteArray otherWhole = unitRecord(other).text;
    const QByteArray foreign = withRecordId(whole.text, QString());
    const QString stored = QStringLiteral("4711|PASS|4");
    for (const QString &engine : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(engine + QStringLiteral(", ") + QLatin1String(name)));
        };
        *row("the whole record after its copy cut short")
            << engine << cutShort(whole.text) << whole.text << 0 << QStringLiteral(": stored, unit 4711")
            << QStringList{stored} << whole.text;
        *row("a copy cut short after the whole record")
            << engine << whole.text << cutShort(whole.text) << 0 << QStringLiteral(": stored before, unit 4711")
            << QStringList{stored} << whole.text;
        *row("another tool's record without an id, cut short then whole")
            << engine << cutShort(foreign) << foreign << 0 << QStringLiteral(": stored, unit 4711")
            << QStringList{stored} << foreign;
        *row("another record under a stored id")
            << engine << whole.text << withRecordId(otherWhole, whole.recordId) << 1
            << QStringLiteral(" is not stored: another record has the id %1 already: unit 4711 started "
                              "2026-12-17T07:41:02.123Z (")
                   .arg(whole.recordId)
            << QStringList{stored} << whole.text;
        *row("two runs in one file") << engine << QByteArray() << whole.text + otherWhole << 1
                                     << QStringLiteral(" is not stored: it holds two test runs") << QStringList()
                                     << QByteArray();
        *row("a run that ends twice, failed then passed")
            << engine << QByteArray() << endedTwice(unitRecord(other).text) << 1
            << QStringLiteral(" is not stored: it contradicts itself: a second test run end") << QStringList()
            << QByteArray();
    }
}

// A record's identity and its completeness are two things: the whole record replaces a copy of itself cut
// short, never the reverse; another record under a stored id, or a file that is not one run, is refused.
void TestResults::recordVersions()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, runs);
    QFETCH(QByteArray, kept);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    if (!first.isEmpty()) {
        const ProgramRun firstImport =
            runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                        writeRecord(database.folder, first, QStringLiteral("first.jsonl"))});
        QVERIFY2(firstImport.exitCode == 0, qPrintable(firstImport.errors));
    }
    const QString secondFile = writeRecord(database.folder, second, QStringLiteral("second.jsonl"));
    const ProgramRun secondImport =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"), secondFile});
    QCOMPARE(secondImport.exitCode, exitCode);
    QVERIFY2((secondImport.output + secondImport.errors).contains(secondFile + said),
             qPrintable(secondImport.output + secondImport.errors));
    if (runs.isEmpty()) {
        // Nothing stored, not even the tables' rows of a half.
        QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM steps")).toInt(), 0);
    }
    QCOMPARE(database.rows(QStringLiteral("SELECT r.unit_id, COALESCE(r.result, 'none'), (SELECT COUNT(*) FROM steps "
                                          "s WHERE s.run_id = r.id) FROM runs r ORDER BY r.unit_id")),
             runs);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM steps")).toInt(), runs.isEmpty() ? 0 : 4);
    if (!kept.isEmpty())
        QCOMPARE(storedText(database), QString::fromUtf8(kept));
}

void TestResults::storeWithinBound_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<QString>("reason"); // in the message
    // The server cancels the wait for the lock (at the store's own bound of the database).
    QTest::newRow("a lock held by another session")
        << QStringLiteral("lock") << RecordStoreBoundMs << QStringLiteral("lock timeout");
    // Nothing answers the store: it goes on without the database at its bound.
    QTest::newRow("a server that accepts and never answers")
        << QStringLiteral("silent") << 3000 << QStringLiteral("did not answer within 3 s");
    QTest::newRow("a network that stalls in mid-store")
        << QStringLiteral("stall") << 3000 << QStringLiteral("did not answer within 3 s");
}

// A database that does not answer keeps no bench waiting: the record is spooled within the bound, and
// uploaded once the database answers again.
void TestResults::storeWithinBound()
{
    QFETCH(QString, fault);
    QFETCH(int, boundMs);
    QFETCH(QString, reason);
    TestDatabase database;
    QString problem;
    if (!database.make(QStringLiteral("postgresql"), problem))
        QFAIL(qPrintable(problem));
    const ProgramRun made = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const WrittenRecord written = unitRecord(unit);
    const QString file = writeRecord(database.folder, written.text, QStringLiteral("unit.jsonl"));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));

    QString target = database.target;
    std::unique_ptr<StallingProxy> proxy;
    QSqlQuery lock(database.db());
    if (fault == QLatin1String("lock")) {
        QVERIFY(database.db().transaction());
        QVERIFY2(lock.exec(QStringLiteral("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE")),
                 qPrintable(lock.lastError().text()));
    } else {
        proxy = std::make_unique<StallingProxy>(
            postgresServer()->port(), fault == QLatin1String("stall") ? QByteArray("INSERT INTO runs") : QByteArray());
        target = proxy->through(database.target);
    }
    const auto removeFault = [&] {
        if (fault == QLatin1String("lock"))
            database.db().rollback();
        proxy.reset();
    };
    std::future<StoreResult> pending =
        std::async(std::launch::async, [&] { return storeRecord(target, file, spool, boundMs); });
    if (pending.wait_for(std::chrono::milliseconds(WaitMs)) != std::future_status::ready) {
        removeFault();
        pending.wait();
        QFAIL("the store waited for as long as the database did not answer");
    }
    const StoreResult result = pending.get();
    QCOMPARE(result.outcome, StoreResult::Spooled);
    QVERIFY2(result.message.contains(reason), qPrintable(result.message));
    if (proxy && fault == QLatin1String("stall"))
        QVERIFY(proxy->stalled());
    QFile spooled(result.spooledFile);
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    QCOMPARE(spooled.readAll(), written.text);

    removeFault();
    const UploadResult upload = uploadSpooled(database.target, spool);
    QVERIFY2(upload.problems.isEmpty(), qPrintable(upload.problems.join(QLatin1Char('\n'))));
    QCOMPARE(upload.stored + upload.alreadyStored, 1);
    QCOMPARE(upload.remaining, 0);
    QCOMPARE(database.rows(QStringLiteral("SELECT unit_id, record_id FROM runs")),
             QStringList{QStringLiteral("4711|") + written.recordId});
}

// The network stalls while a bench stores its unit's record, and the operator asks the run to end: it
// ends, its record spooled, its exit code the unit's verdict.
void TestResults::captureSignalledWhileStoring()
{
    TestDatabase database;
    QString problem;
    if (!database.make(QStringLiteral("postgresql"), problem))
        QFAIL(qPrintable(problem));
    const ProgramRun made = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
    StallingProxy proxy(postgresServer()->port(), QByteArray("INSERT INTO runs"));
    SimulatorProcess simulator;
    QString error;
    QVERIFY2(simulator.start(SimulatorProcess::builtProgram(), {}, &error), qPrintable(error));
    const QString capture = QFileInfo(SimulatorProcess::builtProgram()).dir().filePath(QStringLiteral("rf4ce-capture"));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));
    QProcess run;
    run.start(capture,
              {QStringLiteral("--port"), simulator.devicePath(), QStringLiteral("--json"), QStringLiteral("--no-guide"),
               QStringLiteral("--unit"), QStringLiteral("stalled-1"), QStringLiteral("--duration"), QStringLiteral("1"),
               QStringLiteral("--out"), database.folder.filePath(QStringLiteral("out")), QStringLiteral("--results"),
               proxy.through(database.target), QStringLiteral("--spool"), spool});
    QVERIFY(run.waitForStarted(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.stalled(), WaitMs);
    QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
    if (!run.waitForFinished(WaitMs)) {
        run.kill();
        run.waitForFinished(5000);
        QFAIL("the run did not end while its store waited");
    }
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QJsonObject results;
    for (const QByteArray &line : run.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("results"))
            results = event;
    }
    QCOMPARE(results.value(QStringLiteral("outcome")).toString(), QStringLiteral("spooled"));
    QCOMPARE(run.exitCode(), 0);
    QFile spooled(results.value(QStringLiteral("spooled_file")).toString());
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    OcpRecord record;
    QVERIFY2(parseOcpRecord(spooled.readAll(), record, error), qPrintable(error));
    QCOMPARE(record.unitId, QStringLiteral("stalled-1"));
    QVERIFY(record.whole);
}

void TestResults::fullDisk_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a small record spooled") << QStringLiteral("spool");
    QTest::newRow("export --output") << QStringLiteral("export");
    QTest::newRow("the page") << QStringLiteral("report");
}

// On a full disk a file is whole or not there, and the program says which.
void TestResults::fullDisk()
{
    QFETCH(QString, what);
    if (!SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const QString record = writeRecord(database.folder, unit, QStringLiteral("unit.jsonl"));
    const ProgramRun import =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"), record});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    QString full;
    QVERIFY(makeFileSystem(QStringLiteral("full-") + what, true, nullptr, full));
    if (what == QLatin1String("spool")) {
        const StoreResult result = storeRecord(unreachableTarget(), record, full + QStringLiteral("/spool"));
        QCOMPARE(result.outcome, StoreResult::Failed);
        QVERIFY2(result.message.contains(QLatin1String("No space left on device")), qPrintable(result.message));
        QCOMPARE(filesIn(full + QStringLiteral("/spool")), QStringList());
    } else {
        const QString output =
            full + (what == QLatin1String("export") ? QStringLiteral("/rows.csv") : QStringLiteral("/page.html"));
        const ProgramRun run = runResults(
            what == QLatin1String("export")
                ? QStringList{QStringLiteral("--results"), database.target, QStringLiteral("export"),
                              QStringLiteral("--csv"), QStringLiteral("--output"), output}
                : QStringList{QStringLiteral("--results"), database.target, QStringLiteral("report"), output});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(QLatin1String("No space left on device")), qPrintable(run.errors));
    }
    QCOMPARE(filesIn(full), QStringList{QStringLiteral("filler")});
    SmallFileSystems::unmount(full);
}

void TestResults::standardOutputFull_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("export --csv") << QStringList{QStringLiteral("export"), QStringLiteral("--csv")};
    QTest::newRow("export --json") << QStringList{QStringLiteral("export"), QStringLiteral("--json")};
    QTest::newRow("summary") << QStringList{QStringLiteral("summary")};
    QTest::newRow("unit") << QStringList{QStringLiteral("unit"), QStringLiteral("4711")};
    QTest::newRow("failures") << QStringList{QStringLiteral("failures")};
}

// What a command prints goes to a reader, or the exit code says it did not.
void TestResults::standardOutputFull()
{
    QFETCH(QStringList, command);
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4711");
    const ProgramRun import = runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                                          writeRecord(database.folder, unit, QStringLiteral("unit.jsonl"))});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(RF4CE_RESULTS), QStringList{QStringLiteral("--results"), database.target} + command);
    QVERIFY(process.waitForFinished(WaitMs));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(errors.contains(QLatin1String("cannot write the standard output")), qPrintable(errors));
}

void TestResults::spoolKeepsWhatItCannotStore_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("spoolKind");
    QTest::addColumn<QString>("counts"); // the upload's line
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("left"); // records still in the spool folder
    QTest::addColumn<QStringList>("units");
    // A NUL in a text: PostgreSQL takes none, and the record behind it is stored all the same.
    QTest::newRow("a record the database refuses ahead of another")
        << QStringLiteral("postgresql") << QStringLiteral("refused")
        << QStringLiteral("1 stored, 0 stored before, 1 still spooled") << QStringLiteral("stays spooled: ") << 1
        << QStringList{QStringLiteral("4712")};
    QTest::newRow("a spool folder that does not exist") << QStringLiteral("sqlite") << QStringLiteral("missing")
                                                        << QStringLiteral("0 stored, 0 stored before, 0 still spooled")
                                                        << QStringLiteral("does not exist") << 0 << QStringList();
    // Stored, but the record cannot be taken out of the folder: it is said to stay.
    QTest::newRow("a read-only spool folder")
        << QStringLiteral("sqlite") << QStringLiteral("read-only")
        << QStringLiteral("1 stored, 0 stored before, 1 still spooled")
        << QStringLiteral("is stored but stays in the spool folder") << 1 << QStringList{QStringLiteral("4712")};
}

// An upload stores what it can and keeps what it cannot, says why, and counts true.
void TestResults::spoolKeepsWhatItCannotStore()
{
    QFETCH(QString, engine);
    QFETCH(QString, spoolKind);
    QFETCH(QString, counts);
    QFETCH(QString, problem);
    QFETCH(int, left);
    QFETCH(QStringList, units);
    if (spoolKind == QLatin1String("read-only") && !SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    TestDatabase database;
    QString why;
    if (!database.make(engine, why))
        QFAIL(qPrintable(why));
    const ProgramRun made = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
    QString spool = database.folder.filePath(QStringLiteral("spool"));
    UnitFixture unit;
    unit.unitId = QStringLiteral("4712");
    const QByteArray good = unitRecord(unit).text;
    if (spoolKind == QLatin1String("refused")) {
        unit.unitId = QStringLiteral("SN") + QChar(0) + QStringLiteral("7");
        QVERIFY(QDir().mkpath(spool));
        const QString bad = spool + QStringLiteral("/record-bad.jsonl");
        QVERIFY(writeFile(bad, unitRecord(unit).text));
        QFile badFile(bad);
        QVERIFY(badFile.open(QIODevice::ReadWrite));
        QVERIFY(badFile.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        badFile.close();
        QVERIFY(writeFile(spool + QStringLiteral("/record-good.jsonl"), good));
    } else if (spoolKind == QLatin1String("read-only")) {
        QVERIFY(makeFileSystem(
            QStringLiteral("read-only-spool"), false,
            [&](const QString &folder) { return writeFile(folder + QStringLiteral("/record-good.jsonl"), good); },
            spool));
    }
    const ProgramRun upload = runResults(
        {QStringLiteral("--results"), database.target, QStringLiteral("upload"), QStringLiteral("--spool"), spool});
    if (spoolKind == QLatin1String("read-only"))
        SmallFileSystems::unmount(spool);
    QCOMPARE(upload.exitCode, 1);
    QCOMPARE(upload.output.trimmed(), counts);
    QVERIFY2(upload.errors.contains(problem), qPrintable(upload.errors));
    if (spoolKind != QLatin1String("read-only"))
        QCOMPARE(spooledRecords(spool).size(), left);
    QCOMPARE(database.rows(QStringLiteral("SELECT unit_id FROM runs")), units);
}

// Two uploads of one spool folder at once: each record is stored by one of them, and neither counts as
// waiting what the other stored.
void TestResults::twoUploadsAtOnce()
{
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    const ProgramRun made = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));
    QVERIFY(QDir().mkpath(spool));
    const int Records = 30;
    UnitFixture unit;
    for (int i = 0; i < Records; ++i) {
        unit.unitId = QStringLiteral("unit-%1").arg(i);
        QVERIFY(writeFile(spool + QStringLiteral("/record-%1.jsonl").arg(i), unitRecord(unit).text));
    }
    QProcess uploads[2];
    for (QProcess &upload : uploads)
        upload.start(QStringLiteral(RF4CE_RESULTS), {QStringLiteral("--results"), database.target,
                                                     QStringLiteral("upload"), QStringLiteral("--spool"), spool});
    int stored = 0;
    for (QProcess &upload : uploads) {
        QVERIFY(upload.waitForFinished(WaitMs));
        const QString output = QString::fromLocal8Bit(upload.readAllStandardOutput()).trimmed();
        QVERIFY2(upload.exitCode() == 0, qPrintable(output + QString::fromLocal8Bit(upload.readAllStandardError())));
        static const QRegularExpression line(QStringLiteral("^(\\d+) stored, 0 stored before, 0 still spooled$"));
        const QRegularExpressionMatch match = line.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        stored += match.captured(1).toInt();
    }
    QCOMPARE(stored, Records);
    QCOMPARE(spooledRecords(spool), QStringList());
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), Records);
}

void TestResults::textFromOutside_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("unitId");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("shownUnit"); // on the terminal; empty: not looked at
    QTest::addColumn<QString>("shownStation");
    QTest::addColumn<bool>("guarded"); // the station's CSV cell starts with '
    const QString plainStation = QStringLiteral("bench-1");
    QTest::newRow("a unit ID that rewrites the line")
        << QStringLiteral("sqlite") << QStringLiteral("SN-7\r\x1b[1A\x1b[2KPASS unit SN-7") << plainStation
        << QStringLiteral("SN-7\\r\\x1b[1A\\x1b[2KPASS unit SN-7") << plainStation << false;
    QTest::newRow("a unit ID with a direction override")
        << QStringLiteral("sqlite") << QStringLiteral("SN-\u202e7-LIAF") << plainStation
        << QStringLiteral("SN-\\u202e7-LIAF") << plainStation << false;
    QTest::newRow("a station that is a format")
        << QStringLiteral("sqlite") << QStringLiteral("4711") << QStringLiteral("%1%2%3") << QStringLiteral("4711")
        << QStringLiteral("%1%2%3") << false;
    QTest::newRow("a station with a bell and colours")
        << QStringLiteral("sqlite") << QStringLiteral("4711") << QStringLiteral("b\x1b[31mred\x07")
        << QStringLiteral("4711") << QStringLiteral("b\\x1b[31mred\\x07") << false;
    QTest::newRow("a station that starts with a tab")
        << QStringLiteral("sqlite") << QStringLiteral("4711") << QStringLiteral("\t=1+2") << QStringLiteral("4711")
        << QStringLiteral("\\t=1+2") << true;
    QTest::newRow("a station that starts with a carriage return")
        << QStringLiteral("sqlite") << QStringLiteral("4711") << QStringLiteral("\r=1+2") << QStringLiteral("4711")
        << QStringLiteral("\\r=1+2") << true;
    QTest::newRow("a station that starts with a line feed")
        << QStringLiteral("sqlite") << QStringLiteral("4711") << QStringLiteral("\n=1+2") << QStringLiteral("4711")
        << QStringLiteral("\\n=1+2") << true;
    // Kept as given; Qt's PostgreSQL driver drops it on reading, so only SQLite shows it.
    QTest::newRow("sqlite, a byte order mark first")
        << QStringLiteral("sqlite") << QStringLiteral("\ufeffSN-1") << QStringLiteral("\ufeffbench")
        << QStringLiteral("\\ufeffSN-1") << QStringLiteral("\\ufeffbench") << false;
    QTest::newRow("postgresql, a byte order mark first")
        << QStringLiteral("postgresql") << QStringLiteral("\ufeffSN-1") << QStringLiteral("\ufeffbench") << QString()
        << QString() << false;
}

// Text from a record is stored exactly as given, and shown as text: on a terminal its control characters
// are escapes, in a summary's columns it is no format, in a spreadsheet it is no formula.
void TestResults::textFromOutside()
{
    QFETCH(QString, engine);
    QFETCH(QString, unitId);
    QFETCH(QString, station);
    QFETCH(QString, shownUnit);
    QFETCH(QString, shownStation);
    QFETCH(bool, guarded);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    UnitFixture unit;
    unit.unitId = unitId;
    unit.station = station;
    unit.failedKeys = QStringList{QStringLiteral("OK")};
    const ProgramRun import = runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                                          writeRecord(database.folder, unit, QStringLiteral("unit.jsonl"))});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    QCOMPARE(database.rows(QStringLiteral("SELECT %1, %2 FROM runs")
                               .arg(storedHexColumn(engine, QStringLiteral("unit_id")),
                                    storedHexColumn(engine, QStringLiteral("station")))),
             QStringList{hexOf(unitId) + QLatin1Char('|') + hexOf(station)});

    const ProgramRun unitRun =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("unit"), unitId});
    QCOMPARE(unitRun.exitCode, 0);
    QCOMPARE(unitRun.output.count(QStringLiteral("Run ")), 1);
    QVERIFY2(!hasActingCharacter(unitRun.output + import.output), qPrintable(unitRun.output));
    if (!shownUnit.isEmpty())
        QVERIFY2(unitRun.output.contains(QStringLiteral(" of unit ") + shownUnit + QStringLiteral(": FAIL/COMPLETE")),
                 qPrintable(unitRun.output));

    const ProgramRun summary = runResults({QStringLiteral("--results"), database.target, QStringLiteral("summary")});
    QCOMPARE(summary.exitCode, 0);
    QVERIFY2(!hasActingCharacter(summary.output), qPrintable(summary.output));
    const QStringList lines = summary.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // day, profile, station, runs, units, passed, failed, yield: each in its column.
    if (!shownStation.isEmpty())
        QCOMPARE(
            lines.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts),
            (QStringList{QStringLiteral("2026-12-17"), QStringLiteral("Korvath"), shownStation, QStringLiteral("1"),
                         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0.0")}));

    const ProgramRun csv =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("export"), QStringLiteral("--csv")});
    QCOMPARE(csv.exitCode, 0);
    const QString cell = csv.output.section(QStringLiteral("\r\n"), 1, 1).split(QLatin1Char(',')).value(3);
    QCOMPARE(cell.startsWith(QLatin1Char('\'')) || cell.startsWith(QLatin1String("\"'")), guarded);
}

void TestResults::dayFilters_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("2026-12-14") << QStringLiteral("2026-12-14") << 0;
    QTest::newRow("2026-12-14x") << QStringLiteral("2026-12-14x") << 2;
    QTest::newRow("2026-12-14T08:00") << QStringLiteral("2026-12-14T08:00") << 2;
}

// A day is the whole text given, or refused: trailing text is no part of a day a filter ignores.
void TestResults::dayFilters()
{
    QFETCH(QString, day);
    QFETCH(int, exitCode);
    QTemporaryDir folder;
    const ProgramRun run = runResults({QStringLiteral("--results"), folder.filePath(QStringLiteral("results.db")),
                                       QStringLiteral("summary"), QStringLiteral("--since"), day});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0)
        QVERIFY2(run.errors.contains(QStringLiteral("--since takes a day as yyyy-mm-dd")), qPrintable(run.errors));
}

void TestResults::summariesMatchTheRows_data()
{
    addEngineRows();
}

namespace {

// The measurements whose figures come from their summary.
const QStringList ValueNames = {QStringLiteral("reference_snr"), QStringLiteral("peak_level"),
                                QStringLiteral("hold_time")};

QStringList causeLines(const CauseTables &tables)
{
    QStringList lines{QStringLiteral("failed runs|%1").arg(tables.failedRuns)};
    for (const CauseCount &cause : tables.causes) {
        lines << QStringLiteral("cause|%1|%2|%3").arg(cause.name).arg(cause.runs).arg(cause.units);
        for (const FollowingFailure &after : cause.following)
            lines << QStringLiteral("after|%1|%2").arg(after.name).arg(after.runs);
    }
    for (const KeyFailureCount &key : tables.keys)
        lines << QStringLiteral("key|%1|%2|%3").arg(key.key).arg(key.runs).arg(key.units);
    return lines;
}

const YieldGrouping Groupings[] = {YieldGrouping::Day, YieldGrouping::Station, YieldGrouping::Operator,
                                   YieldGrouping::Profile, YieldGrouping::Version};

// A mean or a deviation to nine digits: summed by another route it may differ in its last bits.
QString roughly(double value)
{
    return QString::number(value, 'g', 9);
}

// The figures the summaries answer (summary, the report's yield by day, failures, a measurement's values by
// day, its range and capability), each over every filter, as lines of text.
QStringList summaryFigures(ResultsDatabase &store, const QVector<ResultsFilter> &filters)
{
    QStringList lines;
    QString error;
    for (const ResultsFilter &filter : filters) {
        lines << QStringLiteral("filter");
        for (const YieldRow &row : store.summary(filter, error))
            lines << QStringList{row.profile,
                                 row.station,
                                 row.day,
                                 QString::number(row.runs),
                                 QString::number(row.units),
                                 QString::number(row.passed),
                                 QString::number(row.failed)}
                         .join(QLatin1Char('|'));
        for (const YieldRow &row : store.yieldByDay(filter, error))
            lines << QStringList{QStringLiteral("day"), row.day, QString::number(row.runs), QString::number(row.passed),
                                 QString::number(row.failed)}
                         .join(QLatin1Char('|'));
        const FailureTables tables = store.failures(filter, 1000, error);
        for (const auto &table : {tables.steps, tables.keys, tables.checks}) {
            lines << QStringLiteral("failures");
            for (const FailureCount &count : table)
                lines << count.name + QLatin1Char('|') + QString::number(count.failures);
        }
        for (const QString &name : ValueNames) {
            for (const DailyValues &day : dailyValues(store, filter, name, error))
                lines << QStringList{name,
                                     day.day,
                                     QString::number(day.count),
                                     roughly(day.mean),
                                     QString::number(day.low),
                                     QString::number(day.high)}
                             .join(QLatin1Char('|'));
            double low = 0, high = 0;
            qint64 count = 0;
            Capability capability;
            store.valueRange(filter, name, low, high, count, error);
            measurementCapability(store, filter, name, ValidatorLimits(), capability, error);
            lines << QStringList{name,
                                 QString::number(count),
                                 QString::number(low),
                                 QString::number(high),
                                 QString::number(capability.n),
                                 roughly(capability.mean),
                                 roughly(capability.sd)}
                         .join(QLatin1Char('|'));
        }
        // The page asks for every grouping at once: its tables must be those of each grouping asked alone,
        // else a line of the difference spoils the comparison with the rows.
        UnitYieldTables pageYield;
        unitYieldTables(store, filter, pageYield, error);
        const auto yieldLines = [](YieldGrouping grouping, const QVector<UnitYieldRow> &rows) {
            QStringList lines;
            for (const UnitYieldRow &row : rows)
                lines << QStringList{yieldGroupingName(grouping),      row.group,
                                     QString::number(row.units),       QString::number(row.firstPassed),
                                     QString::number(row.finalPassed), QString::number(row.runs),
                                     QString::number(row.retested)}
                             .join(QLatin1Char('|'));
            return lines;
        };
        for (const YieldGrouping grouping : Groupings) {
            const QStringList alone = yieldLines(grouping, unitYield(store, filter, grouping, error));
            lines << alone;
            const QStringList onThePage = yieldLines(grouping, pageYield.of(grouping));
            if (onThePage != alone)
                lines << QStringLiteral("the page's yield differs: ") + onThePage.join(QLatin1Char(';'));
        }
        for (const RetestedUnit &unit : retestedUnits(store, filter, 1000, error))
            lines << unit.unitId + QLatin1Char('|') + unit.verdicts.join(QLatin1Char(','));
        CauseReport causes, pageCauses;
        failureCauseReport(store, filter, causes, error);
        lines << QStringLiteral("with a verdict|%1").arg(causes.unitsWithVerdict) << causeLines(causes.tables);
        failureCauseReport(store, filter, pageYield, pageCauses, error);
        if (pageCauses.unitsWithVerdict != causes.unitsWithVerdict ||
            causeLines(pageCauses.tables) != causeLines(causes.tables))
            lines << QStringLiteral("the page's causes differ: with a verdict|%1").arg(pageCauses.unitsWithVerdict);
    }
    if (!error.isEmpty())
        lines << QStringLiteral("failed: ") + error;
    return lines;
}

// The same figures counted straight from the runs and their steps, keys and checks, by statements of the
// test's own.
QStringList figuresFromTheRows(const QSqlDatabase &db, const QVector<ResultsFilter> &filters)
{
    QStringList lines;
    QString error;
    const auto select = [&](const QString &statement, const ResultsFilter &filter, int columns) {
        ResultsSql::run(db, statement, ResultsSql::filterValues(filter), error, [&](const QSqlQuery &query) {
            QStringList line;
            for (int c = 0; c < columns; ++c)
                line << query.value(c).toString();
            lines << line.join(QLatin1Char('|'));
        });
    };
    for (const ResultsFilter &filter : filters) {
        const QString where = ResultsSql::filterClause(filter);
        lines << QStringLiteral("filter");
        select(QStringLiteral("SELECT r.profile, r.station, r.day, COUNT(*), COUNT(DISTINCT r.unit_id), SUM(CASE WHEN "
                              "r.result = 'PASS' THEN 1 ELSE 0 END), SUM(CASE WHEN r.result = 'FAIL' THEN 1 ELSE 0 "
                              "END) FROM runs r WHERE ") +
                   where + QStringLiteral(" GROUP BY r.profile, r.station, r.day ORDER BY r.day, r.profile, r.station"),
               filter, 7);
        select(QStringLiteral("SELECT 'day', r.day, COUNT(*), SUM(CASE WHEN r.result = 'PASS' THEN 1 ELSE 0 END), "
                              "SUM(CASE WHEN r.result = 'FAIL' THEN 1 ELSE 0 END) FROM runs r WHERE ") +
                   where + QStringLiteral(" GROUP BY r.day ORDER BY r.day"),
               filter, 5);
        for (const QString &failed :
             {QStringLiteral("s.name, COUNT(*) AS n FROM steps s JOIN runs r ON r.id = s.run_id WHERE s.outcome = "
                             "'FAIL' AND %1 GROUP BY s.name ORDER BY n DESC, s.name"),
              QStringLiteral("COALESCE(s.key_name, 'code ' || CAST(s.key_code AS TEXT)), COUNT(*) AS n FROM keys s "
                             "JOIN runs r ON r.id = s.run_id WHERE s.passed = 0 AND %1 GROUP BY 1 ORDER BY n DESC, 1"),
              QStringLiteral("s.verdict, COUNT(*) AS n FROM checks s JOIN runs r ON r.id = s.run_id WHERE s.type = "
                             "'FAIL' AND %1 GROUP BY s.verdict ORDER BY n DESC, s.verdict")}) {
            lines << QStringLiteral("failures");
            select(QStringLiteral("SELECT ") + failed.arg(where), filter, 2);
        }
        const QString values =
            QStringLiteral(" FROM measurements m JOIN runs r ON r.id = m.run_id WHERE m.value IS NOT NULL AND "
                           "m.name = ? AND ") +
            where;
        for (const QString &name : ValueNames) {
            const QVariantList bound = QVariantList{name} + ResultsSql::filterValues(filter);
            ResultsSql::run(db,
                            QStringLiteral("SELECT r.day, COUNT(*), AVG(m.value), MIN(m.value), MAX(m.value)") +
                                values + QStringLiteral(" GROUP BY r.day ORDER BY r.day"),
                            bound, error, [&](const QSqlQuery &query) {
                                lines << QStringList{name,
                                                     query.value(0).toString(),
                                                     query.value(1).toString(),
                                                     roughly(query.value(2).toDouble()),
                                                     QString::number(query.value(3).toDouble()),
                                                     QString::number(query.value(4).toDouble())}
                                             .join(QLatin1Char('|'));
                            });
            QVector<double> all;
            ResultsSql::run(db, QStringLiteral("SELECT m.value") + values, bound, error,
                            [&all](const QSqlQuery &query) { all << query.value(0).toDouble(); });
            double sum = 0, squares = 0;
            for (const double value : all)
                sum += value;
            const double mean = all.isEmpty() ? 0 : sum / all.size();
            for (const double value : all)
                squares += (value - mean) * (value - mean);
            const auto [low, high] = std::minmax_element(all.begin(), all.end());
            lines << QStringList{name,
                                 QString::number(all.size()),
                                 QString::number(all.isEmpty() ? 0 : *low),
                                 QString::number(all.isEmpty() ? 0 : *high),
                                 QString::number(all.size()),
                                 roughly(mean),
                                 roughly(all.size() > 1 ? std::sqrt(squares / (all.size() - 1)) : 0)}
                         .join(QLatin1Char('|'));
        }
        const QVariantList twice = ResultsSql::filterValues(filter) + ResultsSql::filterValues(filter);
        for (const YieldGrouping grouping : Groupings) {
            const QString column =
                grouping == YieldGrouping::Version ? QStringLiteral("program_version") : yieldGroupingName(grouping);
            // Each unit's first and last run with a verdict, and all its runs.
            ResultsSql::run(
                db,
                QStringLiteral("WITH judged AS (SELECT r.unit_id, r.result, COALESCE(r.") + column +
                    QStringLiteral(", '') AS grp, ROW_NUMBER() OVER (PARTITION BY r.unit_id ORDER BY r.started_at, "
                                   "r.id) AS from_first, ROW_NUMBER() OVER (PARTITION BY r.unit_id ORDER BY "
                                   "r.started_at DESC, r.id DESC) AS from_last FROM runs r WHERE r.result IN "
                                   "('PASS', 'FAIL') AND ") +
                    where + QStringLiteral("), tried AS (SELECT r.unit_id, COUNT(*) AS runs FROM runs r WHERE ") +
                    where +
                    QStringLiteral(" GROUP BY r.unit_id) SELECT f.grp, COUNT(*), SUM(CASE WHEN f.result = 'PASS' THEN "
                                   "1 ELSE 0 END), SUM(CASE WHEN l.result = 'PASS' THEN 1 ELSE 0 END), SUM(t.runs), "
                                   "SUM(CASE WHEN t.runs > 1 THEN 1 ELSE 0 END) FROM judged f JOIN judged l ON "
                                   "l.unit_id = f.unit_id AND l.from_last = 1 JOIN tried t ON t.unit_id = f.unit_id "
                                   "WHERE f.from_first = 1 GROUP BY f.grp ORDER BY f.grp"),
                twice, error, [&](const QSqlQuery &query) {
                    QStringList line{yieldGroupingName(grouping)};
                    for (int c = 0; c < 6; ++c)
                        line << query.value(c).toString();
                    lines << line.join(QLatin1Char('|'));
                });
        }
        QStringList retested;
        ResultsSql::run(
            db,
            QStringLiteral("SELECT r.unit_id, COALESCE(r.result, 'incomplete') FROM runs r WHERE ") + where +
                QStringLiteral(" AND r.unit_id IN (SELECT r.unit_id FROM runs r WHERE ") + where +
                QStringLiteral(" GROUP BY r.unit_id HAVING COUNT(*) > 1) ORDER BY (SELECT MAX(o.started_at) "
                               "FROM runs o WHERE o.unit_id = r.unit_id AND ") +
                ResultsSql::filterClauseOn(filter, QStringLiteral("o")) +
                QStringLiteral(") DESC, r.unit_id, r.started_at, r.id"),
            twice + ResultsSql::filterValues(filter), error, [&](const QSqlQuery &query) {
                const QString unit = query.value(0).toString() + QLatin1Char('|');
                if (retested.isEmpty() || !retested.last().startsWith(unit))
                    retested << unit + query.value(1).toString();
                else
                    retested.last() += QLatin1Char(',') + query.value(1).toString();
            });
        lines << retested;
        select(QStringLiteral("SELECT 'with a verdict', COUNT(DISTINCT r.unit_id) FROM runs r WHERE r.result IN "
                              "('PASS', 'FAIL') AND ") +
                   where,
               filter, 2);
        QVector<FailedStepRow> failed;
        ResultsSql::run(db,
                        ResultsSql::FailedSteps + QStringLiteral(" AND ") + where +
                            QStringLiteral(" ORDER BY s.run_id, s.step_index"),
                        ResultsSql::filterValues(filter), error,
                        [&failed](const QSqlQuery &query) { failed << ResultsSql::failedStepRowOf(query); });
        lines << causeLines(failureCauses(failed));
    }
    if (!error.isEmpty())
        lines << QStringLiteral("failed: ") + error;
    return lines;
}

// Every store refused from here on: a trigger on the records' table, whose row is a store's last.
QStringList refuseEveryRecord(bool postgres)
{
    if (!postgres)
        return {QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'refused "
                               "by the test'); END")};
    return {QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused by the "
                           "test' USING ERRCODE = 'check_violation'; END $$ LANGUAGE plpgsql"),
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION refuse()")};
}

} // namespace

// The summaries that summary, the report and failures read agree with the rows they count, over units that
// pass, fail, are cut short, are replaced by their whole record, are retested, on three days, two stations
// and two profiles; after stores refused half way (their summaries' share already added, or a replaced
// run's taken away, when the last row is refused); and in a database of the schema before the summaries,
// made by the program's schema step from the rows it holds.
void TestResults::summariesMatchTheRows()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    ResultsTarget target;
    QVERIFY2(parseResultsTarget(database.target, target, problem), qPrintable(problem));
    const bool postgres = engine == QLatin1String("postgresql");
    const QDate first(2026, 12, 17);
    const QVector<ResultsFilter> filters = {ResultsFilter(),
                                            ResultsFilter{first.addDays(1), first.addDays(1), QString(), QString()},
                                            ResultsFilter{first, QDate(), QStringLiteral("Korvath"), QString()},
                                            ResultsFilter{QDate(), QDate(), QString(), QStringLiteral("bench-2")}};
    const auto unitAt = [&](int i) {
        UnitFixture unit;
        // Units 8 and up are units 0 to 3 again: retests, unit 1's on the same day, bench and profile.
        unit.unitId = QStringLiteral("unit-%1").arg(i % 8);
        unit.profile = i % 3 == 2 ? QStringLiteral("Tessaly") : QStringLiteral("Korvath");
        unit.station = QStringLiteral("bench-%1").arg(i % 2 + 1);
        unit.start = unit.start.addDays(i == 8 ? 2 : i % 8 % 3).addSecs(60 * i);
        if (i % 4 == 1)
            unit.failedKeys = QStringList{QStringLiteral("OK")};
        if (i % 5 == 3)
            unit.snr = 17.5;
        unit.paired = i != 6;
        return unit;
    };
    const auto parsed = [](const QByteArray &text) {
        OcpRecord record;
        QString error;
        parseOcpRecord(text, record, error);
        return record;
    };
    QStringList figures;
    QByteArray plainText;
    QString plainId;
    QString error;
    {
        ResultsDatabase store;
        QVERIFY2(store.open(target, error), qPrintable(error));
        for (int i = 0; i < 12; ++i) {
            const WrittenRecord written = unitRecord(unitAt(i));
            // Unit 4's run is stored cut short, then whole; unit 5's only cut short.
            if (i == 4 || i == 5)
                QCOMPARE(store.store(parsed(cutShort(written.text)), QString(), error), ResultsDatabase::Stored);
            if (i != 5)
                QVERIFY2(store.store(parsed(written.text), QString(), error) == ResultsDatabase::Stored,
                         qPrintable(error));
            if (i == 9) {
                plainText = written.text;
                plainId = written.recordId;
            }
        }
        figures = summaryFigures(store, filters);
        QCOMPARE(figures, figuresFromTheRows(database.db(), filters));

        // Refused at its last row: a new unit on a new day and bench, a retest, and the whole record of
        // unit 5 that would replace its copy cut short.
        const QStringList before = database.rows(QStringLiteral("SELECT COUNT(*) FROM runs"));
        for (const QString &statement : refuseEveryRecord(postgres)) {
            QSqlQuery create(database.db());
            QVERIFY2(create.exec(statement), qPrintable(create.lastError().text()));
        }
        UnitFixture later = unitAt(13);
        later.station = QStringLiteral("bench-9");
        later.start = later.start.addDays(5);
        for (const QByteArray &text :
             {unitRecord(later).text, unitRecord(unitAt(8)).text, unitRecord(unitAt(5)).text}) {
            QCOMPARE(store.store(parsed(text), QString(), error), ResultsDatabase::Refused);
            QVERIFY2(error.contains(QLatin1String("refused by the test")), qPrintable(error));
        }
        QCOMPARE(database.rows(QStringLiteral("SELECT COUNT(*) FROM runs")), before);
        QCOMPARE(summaryFigures(store, filters), figures);
        QCOMPARE(figuresFromTheRows(database.db(), filters), figures);
    }

    // The database as the schema before the summaries left it: their tables gone (and what the views' step
    // after them added), every record's text plain.
    QStringList downgrade = {QStringLiteral("DROP TRIGGER refuse") +
                                 (postgres ? QStringLiteral(" ON records") : QString()),
                             QStringLiteral("DROP VIEW rf4ce_cycle_time"),
                             QStringLiteral("DROP VIEW rf4ce_measurements"),
                             QStringLiteral("DROP VIEW rf4ce_yield_by_day"),
                             QStringLiteral("DROP VIEW rf4ce_first_pass"),
                             QStringLiteral("DROP TABLE cycle_durations"),
                             QStringLiteral("DROP TABLE cycle_hours"),
                             QStringLiteral("ALTER TABLE measurements DROP COLUMN limit_low"),
                             QStringLiteral("ALTER TABLE measurements DROP COLUMN limit_high"),
                             QStringLiteral("DROP TABLE day_counts"),
                             QStringLiteral("DROP TABLE failure_counts"),
                             QStringLiteral("DROP TABLE value_counts"),
                             QStringLiteral("DROP TABLE cause_counts"),
                             QStringLiteral("DROP TABLE single_runs"),
                             QStringLiteral("DROP TABLE retested_units"),
                             QStringLiteral("UPDATE records SET text = 'replaced', packed = NULL"),
                             QStringLiteral("ALTER TABLE records DROP COLUMN packed"),
                             QStringLiteral("DELETE FROM rf4ce_schema WHERE version > 1")};
    for (const QString &statement : downgrade) {
        QSqlQuery change(database.db());
        QVERIFY2(change.exec(statement), qPrintable(statement + QStringLiteral(": ") + change.lastError().text()));
    }
    QSqlQuery plain(database.db());
    QVERIFY(plain.prepare(QStringLiteral("UPDATE records SET text = ? WHERE run_id = (SELECT id FROM runs WHERE "
                                         "record_id = ?)")));
    plain.addBindValue(QString::fromUtf8(plainText));
    plain.addBindValue(plainId);
    QVERIFY2(plain.exec(), qPrintable(plain.lastError().text()));

    ResultsDatabase upgraded;
    QVERIFY2(upgraded.open(target, error), qPrintable(error));
    QCOMPARE(upgraded.schemaVersion(error), ResultsSchemaVersion);
    QCOMPARE(summaryFigures(upgraded, filters), figures);
    QByteArray text;
    QVERIFY2(upgraded.recordText(plainId, text, error), qPrintable(error));
    QCOMPARE(text, plainText);
    // Stored on from there, a record cut short replaced as well.
    const WrittenRecord whole = unitRecord(unitAt(5));
    QCOMPARE(upgraded.store(parsed(whole.text), QString(), error), ResultsDatabase::Stored);
    QVERIFY2(upgraded.recordText(whole.recordId, text, error), qPrintable(error));
    QCOMPARE(text, whole.text);
    QCOMPARE(summaryFigures(upgraded, filters), figuresFromTheRows(database.db(), filters));
    QVERIFY(summaryFigures(upgraded, filters) != figures);
}

int main(int argc, char **argv)
{
    // The small file systems need a mount namespace of this process alone, entered before any thread.
    SmallFileSystems::setUp();
    QCoreApplication app(argc, argv);
    TestResults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_results.moc"
