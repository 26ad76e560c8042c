// The results store against real engines: SQLite files and a private PostgreSQL server. Records are stored
// and read back column by column, stored by eight rf4ce-results processes at once, spooled while the
// database is away and uploaded once it is back, refused by a newer schema; hostile unit IDs stay data; the
// results page is opened in headless Chromium.
#include "ocprecord.h"
#include "resultsdatabase.h"
#include "resultsspool.h"
#include "resultstarget.h"
#include "support/privatepostgres.h"
#include "support/simulatorprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

const int WaitMs = 60000;

// One unit's record as rf4ce-capture writes it: pairing, one step per key, one recording with its
// measurements and files. A key named in `failedKey` was not pressed.
struct UnitSpec
{
    QString recordId; // empty: a record without one (as another tool may write)
    QString unitId;
    QString profile = QStringLiteral("Korvath");
    QString station = QStringLiteral("bench-1");
    QString operatorName = QStringLiteral("ann");
    QDateTime start = QDateTime(QDate(2026, 12, 17), QTime(8, 41, 2, 123), Qt::OffsetFromUTC, 3600);
    QString failedKey;
    double snr = 24.5;
    double peak = -6.25;
    QString htmlReport; // a file artifact of type text/html, when set
    bool ended = true;  // false: cut off before its test run end
};

QString stamp(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

QByteArray unitRecord(const UnitSpec &unit)
{
    QByteArray text;
    int sequence = 0;
    QDateTime time = unit.start;
    const auto line = [&](const char *kind, const QJsonObject &body) {
        QJsonObject artifact{{QLatin1String(kind), body},
                             {QStringLiteral("sequenceNumber"), sequence++},
                             {QStringLiteral("timestamp"), stamp(time)}};
        time = time.addMSecs(100);
        text += QJsonDocument(artifact).toJson(QJsonDocument::Compact) + '\n';
    };
    const auto step = [&](const QString &id, const QJsonObject &body) {
        QJsonObject object = body;
        object.insert(QStringLiteral("testStepId"), id);
        line("testStepArtifact", object);
    };
    const auto measurement = [&](const QString &id, const QString &name, double value, const QString &unitName,
                                 const QString &type, double limit) {
        step(id, {{QStringLiteral("measurement"),
                   QJsonObject{
                       {QStringLiteral("name"), name},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("unit"), unitName},
                       {QStringLiteral("validators"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), limit}}}}}}});
    };
    const auto diagnosis = [&](const QString &id, bool passed, const QString &verdict) {
        step(id, {{QStringLiteral("diagnosis"),
                   QJsonObject{{QStringLiteral("verdict"), verdict},
                               {QStringLiteral("type"), passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")}}}});
    };
    const auto end = [&](const QString &id) {
        step(id,
             {{QStringLiteral("testStepEnd"), QJsonObject{{QStringLiteral("status"), QStringLiteral("COMPLETE")}}}});
    };

    text += QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"),
                                       QJsonObject{{QStringLiteral("major"), 2}, {QStringLiteral("minor"), 0}}},
                                      {QStringLiteral("sequenceNumber"), sequence++},
                                      {QStringLiteral("timestamp"), stamp(time)}})
                .toJson(QJsonDocument::Compact) +
            '\n';
    QJsonObject metadata{{QStringLiteral("station"), unit.station}, {QStringLiteral("operator"), unit.operatorName}};
    if (!unit.recordId.isEmpty())
        metadata.insert(QStringLiteral("recordId"), unit.recordId);
    line("testRunArtifact",
         {{QStringLiteral("testRunStart"),
           QJsonObject{
               {QStringLiteral("name"), QStringLiteral("rf4ce-capture")},
               {QStringLiteral("version"), QStringLiteral("0.1.0")},
               {QStringLiteral("commandLine"), QStringLiteral("rf4ce-capture --key-test --profile ") + unit.profile},
               {QStringLiteral("parameters"), QJsonObject{{QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")},
                                                          {QStringLiteral("profile"), unit.profile},
                                                          {QStringLiteral("codec"), QStringLiteral("hardware")},
                                                          {QStringLiteral("minSnrDb"), 20},
                                                          {QStringLiteral("minPeakDbfs"), -30}}},
               {QStringLiteral("dutInfo"), QJsonObject{{QStringLiteral("dutInfoId"), unit.unitId},
                                                       {QStringLiteral("name"), unit.profile},
                                                       {QStringLiteral("metadata"),
                                                        QJsonObject{{QStringLiteral("station"), unit.station},
                                                                    {QStringLiteral("operator"), unit.operatorName}}}}},
               {QStringLiteral("metadata"), metadata}}}});
    step(QStringLiteral("0"),
         {{QStringLiteral("testStepStart"), QJsonObject{{QStringLiteral("name"), QStringLiteral("pairing")}}}});
    measurement(QStringLiteral("0"), QStringLiteral("pair_response_time"), 0.5, QStringLiteral("s"),
                QStringLiteral("LESS_THAN_OR_EQUAL"), 5);
    diagnosis(QStringLiteral("0"), true, QStringLiteral("pairing-passed"));
    end(QStringLiteral("0"));
    const QVector<QPair<QString, int>> keys = {{QStringLiteral("POWER"), 64}, {QStringLiteral("OK"), 43}};
    int id = 1;
    for (const auto &key : keys) {
        const QString stepId = QString::number(id++);
        step(stepId,
             {{QStringLiteral("testStepStart"),
               QJsonObject{{QStringLiteral("name"), QStringLiteral("key ") + key.first},
                           {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("keyCode"), key.second}}}}}});
        const bool pressed = key.first != unit.failedKey;
        if (pressed)
            measurement(stepId, QStringLiteral("hold_time"), 0.25, QStringLiteral("s"),
                        QStringLiteral("LESS_THAN_OR_EQUAL"), 2);
        diagnosis(stepId, pressed, pressed ? QStringLiteral("key-pressed") : QStringLiteral("key-not-pressed"));
        end(stepId);
    }
    const QString recordingStep = QString::number(id++);
    step(recordingStep,
         {{QStringLiteral("testStepStart"), QJsonObject{{QStringLiteral("name"), QStringLiteral("recording 1")}}}});
    measurement(recordingStep, QStringLiteral("peak_level"), unit.peak, QStringLiteral("dBFS"),
                QStringLiteral("GREATER_THAN_OR_EQUAL"), -30);
    measurement(recordingStep, QStringLiteral("reference_snr"), unit.snr, QStringLiteral("dB"),
                QStringLiteral("GREATER_THAN_OR_EQUAL"), 20);
    diagnosis(recordingStep, unit.peak >= -30, QStringLiteral("peak_level"));
    diagnosis(recordingStep, unit.snr >= 20, QStringLiteral("reference_snr"));
    step(recordingStep,
         {{QStringLiteral("file"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("recording.wav")},
                                               {QStringLiteral("uri"), QStringLiteral("file:///bench/out/rec1.wav")},
                                               {QStringLiteral("isSnapshot"), false},
                                               {QStringLiteral("contentType"), QStringLiteral("audio/wav")}}}});
    step(recordingStep,
         {{QStringLiteral("file"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("recording report")},
                                               {QStringLiteral("uri"), QStringLiteral("file:///bench/out/rec1.json")},
                                               {QStringLiteral("isSnapshot"), false},
                                               {QStringLiteral("contentType"), QStringLiteral("application/json")}}}});
    if (!unit.htmlReport.isEmpty())
        step(recordingStep,
             {{QStringLiteral("file"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("bench report")},
                                                   {QStringLiteral("uri"), unit.htmlReport},
                                                   {QStringLiteral("isSnapshot"), false},
                                                   {QStringLiteral("contentType"), QStringLiteral("text/html")}}}});
    end(recordingStep);
    if (unit.ended) {
        const bool passed = unit.failedKey.isEmpty() && unit.snr >= 20 && unit.peak >= -30;
        line("testRunArtifact",
             {{QStringLiteral("testRunEnd"),
               QJsonObject{{QStringLiteral("status"), QStringLiteral("COMPLETE")},
                           {QStringLiteral("result"), passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")}}}});
    }
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString writeRecord(const QTemporaryDir &folder, const UnitSpec &unit, const QString &name)
{
    const QString path = folder.filePath(name);
    return writeFile(path, unitRecord(unit)) ? path : QString();
}

struct ProgramRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};

ProgramRun runResults(const QStringList &arguments)
{
    QProcess process;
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

// The server of this test process, started on first use.
PrivatePostgres *postgresServer()
{
    static std::unique_ptr<PrivatePostgres> server;
    if (!server)
        server = std::make_unique<PrivatePostgres>();
    return server.get();
}

// A database to store into, made fresh for one test, with a plain connection of the test's own to read it
// back (not the store's code).
class TestDatabase
{
public:
    // `engine` is "sqlite" or "postgresql"; false with `problem` set when it cannot be made.
    bool make(const QString &engine, QString &problem)
    {
        connectionName = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
        if (engine == QLatin1String("sqlite")) {
            const QString path = folder.filePath(QStringLiteral("results.db"));
            target = path;
            raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            raw.setDatabaseName(path);
            raw.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000"));
        } else {
            PrivatePostgres *server = postgresServer();
            if (!server->running()) {
                problem = server->failure();
                return false;
            }
            const QString name = QStringLiteral("results_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            if (!server->createDatabase(name)) {
                problem = server->failure();
                return false;
            }
            target = server->url(name);
            raw = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
            raw.setHostName(QStringLiteral("127.0.0.1"));
            raw.setPort(server->port());
            raw.setUserName(QString::fromLatin1(PrivatePostgres::SuperUser));
            raw.setDatabaseName(name);
        }
        return true;
    }
    ~TestDatabase()
    {
        if (raw.isValid()) {
            raw.close();
            raw = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName);
        }
    }
    // The plain connection, opened on first use (after the store made the database).
    QSqlDatabase &db()
    {
        if (!raw.isOpen())
            raw.open();
        return raw;
    }
    // The one value `statement` selects, with `values` bound in order.
    QVariant value(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(db());
        query.prepare(statement);
        for (const QVariant &bound : values)
            query.addBindValue(bound);
        if (!query.exec() || !query.next())
            return QStringLiteral("query failed: ") + query.lastError().text();
        return query.value(0);
    }
    // Every row `statement` selects, its columns joined by '|'.
    QStringList rows(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(db());
        query.prepare(statement);
        for (const QVariant &bound : values)
            query.addBindValue(bound);
        QStringList all;
        if (!query.exec())
            return {QStringLiteral("query failed: ") + query.lastError().text()};
        while (query.next()) {
            QStringList columns;
            for (int c = 0; c < query.record().count(); ++c)
                columns << (query.value(c).isNull() ? QStringLiteral("NULL") : query.value(c).toString());
            all << columns.join(QLatin1Char('|'));
        }
        return all;
    }

    QTemporaryDir folder;
    QString target;

private:
    QString connectionName;
    QSqlDatabase raw;
};

void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// A PostgreSQL URL where nothing listens: a database that is away.
QString unreachableTarget()
{
    return QStringLiteral("postgresql://rf4ce@127.0.0.1:1/results");
}

} // namespace

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void parseRecord_data();
    void parseRecord();
    void targets_data();
    void targets();
    void storedReadBack_data();
    void storedReadBack();
    void newerSchemaRefused_data();
    void newerSchemaRefused();
    void spooledWhileAway_data();
    void spooledWhileAway();
    void eightProcessesAtOnce();
    void captureRunsStoreTheirUnits();
    void refusedFiles_data();
    void refusedFiles();
    void hostileUnitIds_data();
    void hostileUnitIds();
    void reportInBrowser();
};

void TestResults::parseRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("steps");

    UnitSpec unit;
    unit.recordId = QStringLiteral("id-1");
    unit.unitId = QStringLiteral("4711");
    const QByteArray whole = unitRecord(unit);
    QTest::newRow("whole") << whole << true << QStringLiteral("PASS") << 4;
    // A run cut off while writing its last line leaves a valid prefix: the half line is left out.
    const QByteArray withoutEnd = whole.left(whole.lastIndexOf('\n', whole.size() - 2) + 1);
    QTest::newRow("cut off in its last line")
        << withoutEnd + whole.mid(withoutEnd.size(), 20) << true << QString() << 4;
    QTest::newRow("bad line inside") << QByteArray(whole).insert(whole.indexOf('\n') + 1, "{not json\n") << false
                                     << QString() << 0;
    QTest::newRow("no test run start") << whole.left(whole.indexOf('\n') + 1) << false << QString() << 0;
    UnitSpec nameless = unit;
    nameless.unitId.clear();
    QTest::newRow("no unit ID") << unitRecord(nameless) << false << QString() << 0;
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
    QTest::newRow("url") << QStringLiteral("postgresql://bench@db.lab:5433/results") << true << QStringLiteral("db.lab")
                         << 5433 << QStringLiteral("results") << QStringLiteral("connect_timeout=10");
    QTest::newRow("socket folder and options")
        << QStringLiteral("postgres:///results?host=/run/postgresql&sslmode=require&connect_timeout=3") << true
        << QStringLiteral("/run/postgresql") << -1 << QStringLiteral("results")
        << QStringLiteral("sslmode=require;connect_timeout=3");
    QTest::newRow("service file") << QStringLiteral("postgresql://?service=lab") << true << QString() << -1 << QString()
                                  << QStringLiteral("service=lab;connect_timeout=10");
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

void TestResults::storedReadBack()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    UnitSpec unit;
    unit.recordId = QStringLiteral("0b6f6c1e-3a52-4f0e-9d55-2c0c2f6f0001");
    unit.unitId = QStringLiteral("4711");
    unit.failedKey = QStringLiteral("OK");
    unit.snr = 18.5;
    const QString file = writeRecord(database.folder, unit, QStringLiteral("unit.jsonl"));
    const QString spool = database.folder.filePath(QStringLiteral("spool"));

    const StoreResult stored = storeRecord(database.target, file, spool);
    QVERIFY2(stored.outcome == StoreResult::Stored, qPrintable(stored.message));
    QCOMPARE(stored.recordId, unit.recordId);

    QCOMPARE(
        database.rows(QStringLiteral("SELECT record_id, unit_id, model, profile, station, operator, program, "
                                     "program_version, started_at, ended_at, day, status, result, source FROM runs")),
        QStringList{QStringLiteral("%1|4711|Korvath|Korvath|bench-1|ann|rf4ce-capture|0.1.0|"
                                   "2026-12-17T07:41:02.123Z|2026-12-17T07:41:04.123Z|2026-12-17|COMPLETE|FAIL|%2")
                        .arg(unit.recordId, QFileInfo(file).absoluteFilePath())});
    QCOMPARE(database.value(QStringLiteral("SELECT text FROM records")).toString(),
             QString::fromUtf8(unitRecord(unit)));
    QCOMPARE(database.value(QStringLiteral("SELECT command_line FROM runs")).toString(),
             QStringLiteral("rf4ce-capture --key-test --profile Korvath"));
    QCOMPARE(
        database.rows(
            QStringLiteral("SELECT step_index, step_id, name, status, outcome FROM steps ORDER BY step_index")),
        (QStringList{QStringLiteral("0|0|pairing|COMPLETE|PASS"), QStringLiteral("1|1|key POWER|COMPLETE|PASS"),
                     QStringLiteral("2|2|key OK|COMPLETE|FAIL"), QStringLiteral("3|3|recording 1|COMPLETE|FAIL")}));
    QCOMPARE(database.rows(QStringLiteral("SELECT step_index, position, name, value, value_text, unit, limit_type, "
                                          "limit_value FROM measurements ORDER BY step_index, position")),
             (QStringList{QStringLiteral("0|0|pair_response_time|0.5|NULL|s|LESS_THAN_OR_EQUAL|5"),
                          QStringLiteral("1|0|hold_time|0.25|NULL|s|LESS_THAN_OR_EQUAL|2"),
                          QStringLiteral("3|0|peak_level|-6.25|NULL|dBFS|GREATER_THAN_OR_EQUAL|-30"),
                          QStringLiteral("3|1|reference_snr|18.5|NULL|dB|GREATER_THAN_OR_EQUAL|20")}));
    QCOMPARE(
        database.value(QStringLiteral("SELECT validators FROM measurements WHERE name = 'reference_snr'")).toString(),
        QStringLiteral("[{\"type\":\"GREATER_THAN_OR_EQUAL\",\"value\":20}]"));
    QCOMPARE(database.rows(QStringLiteral(
                 "SELECT step_index, position, verdict, type FROM checks ORDER BY step_index, position")),
             (QStringList{QStringLiteral("0|0|pairing-passed|PASS"), QStringLiteral("1|0|key-pressed|PASS"),
                          QStringLiteral("2|0|key-not-pressed|FAIL"), QStringLiteral("3|0|peak_level|PASS"),
                          QStringLiteral("3|1|reference_snr|FAIL")}));
    QCOMPARE(
        database.rows(
            QStringLiteral("SELECT key_name, key_code, verdict, passed, hold_time FROM keys ORDER BY step_index")),
        (QStringList{QStringLiteral("POWER|64|key-pressed|1|0.25"), QStringLiteral("OK|43|key-not-pressed|0|NULL")}));
    QCOMPARE(database.rows(QStringLiteral("SELECT number, outcome, audio_uri, report_uri FROM recordings")),
             QStringList{QStringLiteral("1|FAIL|file:///bench/out/rec1.wav|file:///bench/out/rec1.json")});
    QCOMPARE(database.rows(QStringLiteral("SELECT step_index, position, display_name, uri, content_type, is_snapshot "
                                          "FROM files ORDER BY position")),
             (QStringList{QStringLiteral("3|0|recording.wav|file:///bench/out/rec1.wav|audio/wav|0"),
                          QStringLiteral("3|1|recording report|file:///bench/out/rec1.json|application/json|0")}));
    QCOMPARE(database.value(QStringLiteral("SELECT MAX(version) FROM rf4ce_schema")).toInt(), ResultsSchemaVersion);

    // Stored again (its acknowledgement lost, say): nothing is added.
    const StoreResult again = storeRecord(database.target, file, spool);
    QVERIFY2(again.outcome == StoreResult::AlreadyStored, qPrintable(again.message));
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), 1);
    QCOMPARE(database.value(QStringLiteral("SELECT COUNT(*) FROM checks")).toInt(), 5);

    // A record without an id is known by its text: the same file twice is one run, another text another.
    UnitSpec foreign = unit;
    foreign.recordId.clear();
    const QString foreignFile = writeRecord(database.folder, foreign, QStringLiteral("foreign.jsonl"));
    QCOMPARE(storeRecord(database.target, foreignFile, spool).outcome, StoreResult::Stored);
    QCOMPARE(storeRecord(database.target, foreignFile, spool).outcome, StoreResult::AlreadyStored);
    foreign.unitId = QStringLiteral("4712");
    QCOMPARE(storeRecord(database.target, writeRecord(database.folder, foreign, QStringLiteral("other.jsonl")), spool)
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
    UnitSpec unit;
    unit.recordId = QStringLiteral("newer-schema-1");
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
    UnitSpec unit;
    unit.unitId = QStringLiteral("4711");
    unit.recordId = QStringLiteral("acknowledgement-lost");
    const QString lostFile = writeRecord(database.folder, unit, QStringLiteral("lost.jsonl"));
    unit.recordId = QStringLiteral("while-away");
    unit.unitId = QStringLiteral("4712");
    const QString awayFile = writeRecord(database.folder, unit, QStringLiteral("away.jsonl"));
    const QByteArray awayText = unitRecord(unit);
    unit.recordId = QStringLiteral("next-unit");
    unit.unitId = QStringLiteral("4713");
    const QString nextFile = writeRecord(database.folder, unit, QStringLiteral("next.jsonl"));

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
    QVERIFY(parseOcpRecord(unitRecord(unit), record, problem));
    QCOMPARE(open.store(record, QString(), problem), ResultsDatabase::Failed);

    const StoreResult away = storeRecord(database.target, awayFile, spool);
    QCOMPARE(away.outcome, StoreResult::Spooled);
    QVERIFY2(away.message.contains(QLatin1String("away")), qPrintable(away.message));
    QFile spooled(away.spooledFile);
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    QCOMPARE(spooled.readAll(), awayText);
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
    QStringList expected{QStringLiteral("acknowledgement-lost|1"), QStringLiteral("while-away|1")};
    if (!uploadByProgram)
        expected.insert(1, QStringLiteral("next-unit|1"));
    QCOMPARE(
        database.rows(QStringLiteral("SELECT record_id, COUNT(*) FROM runs GROUP BY record_id ORDER BY record_id")),
        expected);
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
    UnitSpec unit;
    QStringList ownFiles;
    for (int i = 0; i < Processes; ++i) {
        unit.recordId = QStringLiteral("own-%1").arg(i);
        unit.unitId = QStringLiteral("unit-%1").arg(i);
        unit.station = QStringLiteral("bench-%1").arg(i);
        ownFiles << writeRecord(database.folder, unit, QStringLiteral("own-%1.jsonl").arg(i));
    }
    unit.recordId = QStringLiteral("shared");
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
    unit.recordId = QStringLiteral("together");
    unit.unitId = QStringLiteral("unit-together");
    const QString togetherFile = writeRecord(database.folder, unit, QStringLiteral("together.jsonl"));
    QVERIFY(database.db().transaction());
    QSqlQuery claim(database.db());
    claim.prepare(QStringLiteral("INSERT INTO runs (record_id, unit_id, started_at, day, stored_at) "
                                 "VALUES ('together', 'x', 'x', 'x', 'x')"));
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
    UnitSpec unit;
    unit.recordId = QStringLiteral("refused-1");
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
    UnitSpec other;
    other.recordId = QStringLiteral("plain");
    other.unitId = QStringLiteral("4711");
    UnitSpec hostile;
    // The record's id is as hostile as its unit's.
    hostile.recordId = unitId;
    hostile.unitId = unitId;
    hostile.station = unitId;
    hostile.failedKey = QStringLiteral("OK");
    hostile.htmlReport = QStringLiteral("javascript:alert(1)");
    const ProgramRun import = runResults({QStringLiteral("--results"), database.target, QStringLiteral("import"),
                                          writeRecord(database.folder, other, QStringLiteral("plain.jsonl")),
                                          writeRecord(database.folder, hostile, QStringLiteral("hostile.jsonl"))});
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    QCOMPARE(database.rows(QStringLiteral("SELECT unit_id, station FROM runs ORDER BY id")),
             (QStringList{QStringLiteral("4711|bench-1"), unitId + QLatin1Char('|') + unitId}));

    const ProgramRun unitRun =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("unit"), unitId});
    QCOMPARE(unitRun.exitCode, 0);
    QCOMPARE(unitRun.output.count(QStringLiteral("Run ")), 1);
    QVERIFY(unitRun.output.contains(QStringLiteral(" of unit ") + unitId + QStringLiteral(": FAIL")));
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

namespace {

// Headless Chromium with a private profile, bounded in time.
bool runChromium(const QStringList &arguments, const QString &profile, QByteArray &output, QByteArray &errors)
{
    QProcess browser;
    // As root Chromium runs only without its sandbox; no GPU on a test machine.
    browser.start(QStandardPaths::findExecutable(QStringLiteral("chromium")),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                              QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--timeout=30000")} +
                      arguments);
    if (!browser.waitForFinished(WaitMs)) {
        browser.kill();
        browser.waitForFinished(5000);
        return false;
    }
    output = browser.readAllStandardOutput();
    errors = browser.readAllStandardError();
    return browser.exitStatus() == QProcess::NormalExit && browser.exitCode() == 0;
}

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
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QSKIP("chromium is not installed");
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    // Three days of a bench: most units pass, some fail a key or the reference SNR.
    QStringList files;
    const int Units = 12;
    for (int i = 0; i < Units; ++i) {
        UnitSpec unit;
        unit.recordId = QStringLiteral("page-%1").arg(i);
        unit.unitId = QStringLiteral("U%1").arg(100 + i);
        unit.start = unit.start.addDays(i / 4).addSecs(60 * i);
        unit.failedKey = i % 5 == 1 ? QStringLiteral("POWER") : QString();
        unit.snr = 18.0 + i;
        unit.peak = -20.0 + i;
        if (i == Units - 1)
            unit.htmlReport = QStringLiteral("file:///bench/out/U111/report.html");
        files << writeRecord(database.folder, unit, QStringLiteral("unit-%1.jsonl").arg(i));
    }
    const ProgramRun import =
        runResults(QStringList{QStringLiteral("--results"), database.target, QStringLiteral("import")} + files);
    QVERIFY2(import.exitCode == 0, qPrintable(import.errors));
    const QString page = database.folder.filePath(QStringLiteral("results.html"));
    const ProgramRun report =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("report"), page});
    QVERIFY2(report.exitCode == 0, qPrintable(report.errors));

    QTemporaryDir scratch;
    const QString check = scratch.filePath(QStringLiteral("check.html"));
    QVERIFY(writeFile(
        check, QString::fromLatin1(checkPage).arg(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)).toUtf8()));
    QByteArray dom, log;
    QVERIFY2(runChromium({QStringLiteral("--allow-file-access-from-files"), QStringLiteral("--enable-logging=stderr"),
                          QStringLiteral("--v=0"), QStringLiteral("--virtual-time-budget=10000"),
                          QStringLiteral("--dump-dom"), QUrl::fromLocalFile(check).toString(QUrl::FullyEncoded)},
                         scratch.filePath(QStringLiteral("profile")), dom, log),
             log.right(2000).constData());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<pre id=\"found\">(.*)</pre>")).match(QString::fromUtf8(dom));
    QString json = match.captured(1);
    json.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    const QJsonObject found = QJsonDocument::fromJson(json.toUtf8()).object();
    QVERIFY2(!found.isEmpty(), dom.left(2000).constData());
    QCOMPARE(found.value(QStringLiteral("error")).toString(), QString());
    QCOMPARE(found.value(QStringLiteral("scripts")).toInt(), 0);

    QStringList pictures;
    for (const QJsonValue &image : found.value(QStringLiteral("images")).toArray()) {
        const QJsonObject object = image.toObject();
        QVERIFY2(object.value(QStringLiteral("complete")).toBool() && object.value(QStringLiteral("width")).toInt() > 0,
                 qPrintable(object.value(QStringLiteral("alt")).toString()));
        pictures << object.value(QStringLiteral("alt")).toString();
    }
    QCOMPARE(pictures, (QStringList{QStringLiteral("Yield per day"), QStringLiteral("Pareto of failure causes"),
                                    QStringLiteral("Distribution of reference_snr"),
                                    QStringLiteral("Distribution of peak_level")}));
    QCOMPARE(found.value(QStringLiteral("rows")).toInt(), Units);
    // The newest unit links to the report its record names; the others to the record each was stored from.
    const QJsonArray links = found.value(QStringLiteral("links")).toArray();
    QCOMPARE(links.size(), Units);
    QCOMPARE(links.first().toString(), QStringLiteral("file:///bench/out/U111/report.html"));
    QCOMPARE(links.last().toString(), QUrl::fromLocalFile(files.first()).toString(QUrl::FullyEncoded));
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(!line.contains(":CONSOLE"), line.constData());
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
    const QString capture = QFileInfo(SimulatorProcess::builtProgram()).dir().filePath(QStringLiteral("rf4ce-capture"));
    struct Bench
    {
        SimulatorProcess simulator;
        QProcess capture;
    };
    const auto startBench = [&](Bench &bench, const QString &unit, int seconds = 1) {
        QString error;
        if (!bench.simulator.start(SimulatorProcess::builtProgram(), {}, &error))
            return false;
        const QString out = database.folder.filePath(unit);
        bench.capture.start(capture,
                            {QStringLiteral("--port"), bench.simulator.devicePath(), QStringLiteral("--json"),
                             QStringLiteral("--no-guide"), QStringLiteral("--unit"), unit, QStringLiteral("--station"),
                             QStringLiteral("bench"), QStringLiteral("--duration"), QString::number(seconds),
                             QStringLiteral("--out"), out, QStringLiteral("--results"), database.target,
                             QStringLiteral("--spool"), database.folder.filePath(QStringLiteral("spool"))});
        return bench.capture.waitForStarted(WaitMs);
    };
    // The results event of a finished run, and its exit code.
    const auto finish = [](Bench &bench, QJsonObject &results) {
        if (!bench.capture.waitForFinished(WaitMs))
            return -1;
        for (const QByteArray &line : bench.capture.readAllStandardOutput().split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("results"))
                results = event;
        }
        return bench.capture.exitCode();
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
        QVERIFY2(away.capture.state() == QProcess::Running, "the run ended before the server was down");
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

QTEST_GUILESS_MAIN(TestResults)
#include "tst_results.moc"
