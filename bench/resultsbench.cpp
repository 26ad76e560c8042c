// The results store over many units: filling a database with N units (the first 10,000 through the store,
// the rest copied from them in SQL), then `summary`, `failures`, `yield`, `capability`, `control`, `unit` and
// `report` of rf4ce-results over a tenth of them and over all, then storing one record at a time (as a bench does at
// the end of a unit) at that size, on a SQLite file and on a private PostgreSQL server. The commands run as the real
// program, so their times include starting it; its peak memory is read after each (GNU time, Debian: time), to show
// whether it grows with the units. Also the record text's size per unit as read and as stored, and the database's.
//
// Usage: rf4ce-results-bench [--units N] [--sqlite-only | --postgresql-only]
#include "ocprecord.h"
#include "resultsdatabase.h"
#include "resultsspool.h"
#include "resultstarget.h"
#include "support/privatepostgres.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

const char *const Profiles[] = {"Korvath", "Tessaly", "Brindle"};
const char *const Stations[] = {"bench-1", "bench-2", "bench-3", "bench-4"};
const char *const Keys[] = {"POWER", "OK", "UP", "DOWN", "LEFT", "RIGHT", "BACK", "HOME", "MIC", "VOL+"};

// One unit's record as rf4ce-capture writes it: pairing, ten keys, one recording. About one unit in
// twenty fails a key, one in fifty the reference SNR; every 33rd run is a retest of the unit before.
QByteArray unitRecord(int n, std::mt19937 &random)
{
    const int unit = n % 33 == 32 ? n - 1 : n;
    const QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::OffsetFromUTC, 3600).addSecs(qint64(n) * 180);
    const QString profile = QString::fromLatin1(Profiles[n % 3]);
    const QString station = QString::fromLatin1(Stations[(n / 3) % 4]);
    std::normal_distribution<double> snr(27.0, 3.0), peak(-9.0, 3.0);
    std::uniform_int_distribution<int> percent(0, 99);
    const int failedKey = percent(random) < 5 ? percent(random) % 10 : -1;
    const double snrValue = snr(random), peakValue = peak(random);
    QByteArray text;
    int sequence = 0;
    qint64 ms = 0;
    const auto line = [&](const QString &body) {
        text += QStringLiteral("{%1,\"sequenceNumber\":%2,\"timestamp\":\"%3\"}\n")
                    .arg(body)
                    .arg(sequence++)
                    .arg(start.addMSecs(ms += 150).toString(Qt::ISODateWithMs))
                    .toUtf8();
    };
    line(QStringLiteral("\"schemaVersion\":{\"major\":2,\"minor\":0}"));
    line(QStringLiteral("\"testRunArtifact\":{\"testRunStart\":{\"name\":\"rf4ce-capture\",\"version\":\"0.1.0\","
                        "\"commandLine\":\"rf4ce-capture --key-test\",\"parameters\":{\"profile\":\"%1\","
                        "\"minSnrDb\":20,\"minPeakDbfs\":-30},\"dutInfo\":{\"dutInfoId\":\"SN%2\",\"name\":\"%1\"},"
                        "\"metadata\":{\"recordId\":\"bench-%4\",\"station\":\"%3\",\"operator\":\"op\"}}}")
             .arg(profile)
             .arg(unit)
             .arg(station)
             .arg(n));
    const auto step = [&](int id, const QString &body) {
        line(QStringLiteral("\"testStepArtifact\":{\"testStepId\":\"%1\",%2}").arg(id).arg(body));
    };
    step(0, QStringLiteral("\"testStepStart\":{\"name\":\"pairing\"}"));
    step(0, QStringLiteral("\"diagnosis\":{\"verdict\":\"pairing-passed\",\"type\":\"PASS\"}"));
    step(0, QStringLiteral("\"testStepEnd\":{\"status\":\"COMPLETE\"}"));
    for (int k = 0; k < 10; ++k) {
        step(k + 1, QStringLiteral("\"testStepStart\":{\"name\":\"key %1\",\"metadata\":{\"keyCode\":%2}}")
                        .arg(QString::fromLatin1(Keys[k]))
                        .arg(40 + k));
        if (k == failedKey) {
            step(k + 1, QStringLiteral("\"diagnosis\":{\"verdict\":\"key-not-pressed\",\"type\":\"FAIL\"}"));
        } else {
            step(k + 1, QStringLiteral("\"measurement\":{\"name\":\"hold_time\",\"value\":0.2,\"unit\":\"s\","
                                       "\"validators\":[{\"type\":\"LESS_THAN_OR_EQUAL\",\"value\":2}]}"));
            step(k + 1, QStringLiteral("\"diagnosis\":{\"verdict\":\"key-pressed\",\"type\":\"PASS\"}"));
        }
        step(k + 1, QStringLiteral("\"testStepEnd\":{\"status\":\"COMPLETE\"}"));
    }
    step(11, QStringLiteral("\"testStepStart\":{\"name\":\"recording 1\"}"));
    step(11, QStringLiteral("\"measurement\":{\"name\":\"peak_level\",\"value\":%1,\"unit\":\"dBFS\","
                            "\"validators\":[{\"type\":\"GREATER_THAN_OR_EQUAL\",\"value\":-30}]}")
                 .arg(peakValue));
    step(11, QStringLiteral("\"measurement\":{\"name\":\"reference_snr\",\"value\":%1,\"unit\":\"dB\","
                            "\"validators\":[{\"type\":\"GREATER_THAN_OR_EQUAL\",\"value\":20}]}")
                 .arg(snrValue));
    step(11, QStringLiteral("\"diagnosis\":{\"verdict\":\"reference_snr\",\"type\":\"%1\"}")
                 .arg(snrValue >= 20 ? QStringLiteral("PASS") : QStringLiteral("FAIL")));
    step(11, QStringLiteral("\"file\":{\"displayName\":\"recording.wav\",\"uri\":\"file:///bench/SN%1/rec1.wav\","
                            "\"isSnapshot\":false,\"contentType\":\"audio/wav\"}")
                 .arg(n));
    step(11, QStringLiteral("\"testStepEnd\":{\"status\":\"COMPLETE\"}"));
    const bool passed = failedKey < 0 && snrValue >= 20 && peakValue >= -30;
    line(QStringLiteral("\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"%1\"}}")
             .arg(passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")));
    return text;
}

double medianOf(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Runs rf4ce-results under GNU time, its output thrown away; its wall time in ms, and its own peak resident
// memory in MiB (as time reads it from its child: a child of the bench itself would count the bench's
// memory too, as Linux keeps a process's peak across exec).
bool timeProgram(const QString &program, const QStringList &arguments, const QString &folder, double &ms,
                 double &peakMiB)
{
    const QString peakFile = folder + QStringLiteral("/peak.txt");
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile, program} +
                      arguments);
    if (!process.waitForFinished(600000))
        return false;
    ms = timer.nsecsElapsed() / 1e6;
    QFile peak(peakFile);
    if (!peak.open(QIODevice::ReadOnly))
        return false;
    peakMiB = QString::fromLatin1(peak.readAll()).trimmed().toDouble() / 1024.0;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The bench's bulk path: the units stored so far copied in SQL, each copy a later stretch of days with its
// own record and unit IDs, until there are `target`. The runs' ids run from 1 without a gap (the database
// holds nothing the bench did not fill), so a copy's ids are the originals' plus the count. The summaries
// are made again afterwards, as the schema step that adds them does.
struct CopiedTable
{
    const char *name;
    const char *columns; // after run_id
};
const CopiedTable ChildTables[] = {
    {"records", "text, packed"},
    {"steps", "step_index, step_id, name, status, outcome"},
    {"measurements", "step_index, position, name, value, value_text, unit, limit_type, limit_value, validators, "
                     "series_index"},
    {"checks", "step_index, position, verdict, type, message"},
    {"keys", "step_index, key_name, key_code, verdict, passed, hold_time"},
    {"recordings", "step_index, number, outcome, audio_uri, report_uri"},
    {"files", "step_index, position, display_name, uri, content_type, is_snapshot"},
};

bool execute(QSqlDatabase &db, const QString &statement, QString &error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    error = query.lastError().text() + QStringLiteral(" in ") + statement.left(200);
    return false;
}

qint64 countOf(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    return query.exec(statement) && query.next() ? query.value(0).toLongLong() : -1;
}

bool copyUnits(ResultsDatabase &database, qint64 target, int copy, QString &error)
{
    QSqlDatabase &db = database.connection();
    const bool postgres = database.isPostgres();
    const qint64 have = countOf(db, QStringLiteral("SELECT COUNT(*) FROM runs"));
    const qint64 take = std::min(have, target - have);
    if (take <= 0)
        return true;
    // The copy starts the day after the last one stored.
    const qint64 days = countOf(db, postgres ? QStringLiteral("SELECT MAX(day::date) - MIN(day::date) + 1 FROM runs")
                                             : QStringLiteral("SELECT CAST(julianday(MAX(day)) - julianday(MIN(day)) "
                                                              "AS INTEGER) + 1 FROM runs"));
    const QString later = postgres
                              ? QStringLiteral("to_char((%1::timestamptz + interval '%2 days') AT TIME ZONE 'UTC', "
                                               "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                              : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', %1, '+%2 days')");
    const QString laterDay = postgres ? QStringLiteral("to_char(day::date + %1, 'YYYY-MM-DD')").arg(days)
                                      : QStringLiteral("date(day, '+%1 days')").arg(days);
    const QString suffix = QStringLiteral("'-c%1'").arg(copy);
    if (!execute(db, QStringLiteral("BEGIN"), error))
        return false;
    QStringList statements = {
        QStringLiteral("INSERT INTO runs (id, record_id, unit_id, model, profile, station, operator, program, "
                       "program_version, command_line, parameters, started_at, ended_at, day, status, result, source, "
                       "stored_at) SELECT id + %1, record_id || %2, unit_id || %2, model, profile, station, operator, "
                       "program, program_version, command_line, parameters, %3, %4, %5, status, result, source, "
                       "stored_at FROM runs WHERE id <= %6")
            .arg(have)
            .arg(suffix, later.arg(QStringLiteral("started_at")).arg(days),
                 later.arg(QStringLiteral("ended_at")).arg(days), laterDay)
            .arg(take)};
    for (const CopiedTable &table : ChildTables)
        statements << QStringLiteral("INSERT INTO %1 (run_id, %2) SELECT run_id + %3, %2 FROM %1 WHERE run_id <= %4")
                          .arg(QLatin1String(table.name), QLatin1String(table.columns))
                          .arg(have)
                          .arg(take);
    if (postgres)
        statements << QStringLiteral("SELECT setval(pg_get_serial_sequence('runs', 'id'), (SELECT MAX(id) FROM runs))");
    for (const QString &statement : statements) {
        if (!execute(db, statement, error)) {
            execute(db, QStringLiteral("ROLLBACK"), error);
            return false;
        }
    }
    return execute(db, QStringLiteral("COMMIT"), error);
}

double percentileOf(QVector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min(int(values.size()) - 1, int(p * values.size()))];
}

// The bytes the database takes on disk, tables and indexes.
qint64 storedBytes(ResultsDatabase &database, const QString &file)
{
    if (!database.isPostgres())
        return QFileInfo(file).size();
    return countOf(database.connection(), QStringLiteral("SELECT pg_database_size(current_database())"));
}

bool benchEngine(const QString &name, const QString &target, const QString &folder, int units, const QString &program)
{
    std::mt19937 random(1234);
    std::printf("== %s, %d units\n", qPrintable(name), units);

    ResultsTarget parsed;
    QString error;
    ResultsDatabase database;
    if (!parseResultsTarget(target, parsed, error) || !database.open(parsed, error)) {
        std::printf("%s\n", qPrintable(error));
        return false;
    }
    // The first units through the real store, 1,000 to a transaction; the rest copied from them.
    const int stored = std::min(units, 10000);
    qint64 textBytes = 0;
    QElapsedTimer fill;
    fill.start();
    for (int done = 0; done < stored;) {
        QVector<OcpRecord> batch;
        for (int i = 0; i < 1000 && done + batch.size() < stored; ++i) {
            OcpRecord record;
            const QByteArray text = unitRecord(done + batch.size(), random);
            textBytes += text.size();
            if (!parseOcpRecord(text, record, error))
                return false;
            batch << record;
        }
        if (database.storeMany(batch, QStringLiteral("bench"), error) < 0) {
            std::printf("%s\n", qPrintable(error));
            return false;
        }
        done += batch.size();
    }
    std::printf("stored %d units through the store: %.1f s\n", stored, fill.nsecsElapsed() / 1e9);
    const qint64 packedBytes = countOf(
        database.connection(), database.isPostgres() ? QStringLiteral("SELECT SUM(octet_length(packed)) FROM records")
                                                     : QStringLiteral("SELECT SUM(LENGTH(packed)) FROM records"));
    std::printf("record text per unit: %.0f bytes as read, %.0f bytes compressed\n", double(textBytes) / stored,
                double(packedBytes) / stored);

    const QVector<int> checkpoints = {units / 10, units};
    int copy = 0;
    for (const int checkpoint : checkpoints) {
        fill.restart();
        while (countOf(database.connection(), QStringLiteral("SELECT COUNT(*) FROM runs")) < checkpoint) {
            if (!copyUnits(database, checkpoint, ++copy, error)) {
                std::printf("%s\n", qPrintable(error));
                return false;
            }
        }
        if (!database.rebuildSummaries(error)) {
            std::printf("%s\n", qPrintable(error));
            return false;
        }
        // What a server's autovacuum (or SQLite's "PRAGMA optimize", which rf4ce-results runs as it closes)
        // would have done by the time a lab holds that many units: the planner's statistics.
        QSqlQuery analyze(database.connection());
        if (!analyze.exec(database.isPostgres() ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"))) {
            std::printf("%s\n", qPrintable(analyze.lastError().text()));
            return false;
        }
        const qint64 have = countOf(database.connection(), QStringLiteral("SELECT COUNT(*) FROM runs"));
        std::printf("copied to %lld units: %.1f s; %.0f bytes stored per unit\n", have, fill.nsecsElapsed() / 1e9,
                    double(storedBytes(database, parsed.path)) / have);
        const QStringList commands[] = {{QStringLiteral("summary")},
                                        {QStringLiteral("failures")},
                                        {QStringLiteral("yield")},
                                        {QStringLiteral("capability")},
                                        {QStringLiteral("control"), QStringLiteral("reference_snr")},
                                        {QStringLiteral("unit"), QStringLiteral("SN77")},
                                        {QStringLiteral("summary"), QStringLiteral("--profile"),
                                         QStringLiteral("Tessaly"), QStringLiteral("--since"),
                                         QStringLiteral("2027-01-01")},
                                        {QStringLiteral("report"), folder + QStringLiteral("/report.html")}};
        for (const QStringList &command : commands) {
            QVector<double> times;
            double peak = 0;
            for (int run = 0; run < 3; ++run) {
                double ms = 0, runPeak = 0;
                if (!timeProgram(program, QStringList{QStringLiteral("--results"), target} + command, folder, ms,
                                 runPeak))
                    return false;
                times << ms;
                peak = std::max(peak, runPeak);
            }
            std::printf(
                "  %-30s over %7lld units: median %7.1f ms, peak memory %.1f MiB\n",
                qPrintable(command.mid(0, command.first() == QLatin1String("report") ? 1 : 5).join(QLatin1Char(' '))),
                have, medianOf(times), peak);
        }
    }

    // One record at the end of a unit, as the capture program stores it: a new connection each time.
    QVector<double> single;
    for (int i = 0; i < 101; ++i) {
        const QString file = folder + QStringLiteral("/single.jsonl");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(unitRecord(2 * units + i, random)) < 0)
            return false;
        out.close();
        QElapsedTimer timer;
        timer.start();
        const StoreResult result = storeRecord(target, file, folder + QStringLiteral("/spool"));
        single << timer.nsecsElapsed() / 1e6;
        if (result.outcome != StoreResult::Stored) {
            std::printf("not stored: %s\n", qPrintable(result.message));
            return false;
        }
    }
    std::printf("store one record at %d units (connect, check schema, one transaction): p50 %.1f ms, p99 %.1f ms\n",
                units, percentileOf(single, 0.5), percentileOf(single, 0.99));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int units = 100000;
    bool sqliteOnly = false;
    bool postgresOnly = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--units") && i + 1 < arguments.size())
            units = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--sqlite-only"))
            sqliteOnly = true;
        else if (arguments[i] == QLatin1String("--postgresql-only"))
            postgresOnly = true;
    }
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/rf4ce-results");
    if (!postgresOnly) {
        // Its folder goes before the server's is filled.
        QTemporaryDir folder;
        if (!benchEngine(QStringLiteral("SQLite"), folder.filePath(QStringLiteral("results.db")), folder.path(), units,
                         program))
            return 1;
    }
    if (sqliteOnly)
        return 0;
    PrivatePostgres server;
    if (!server.running() || !server.createDatabase(QStringLiteral("bench"))) {
        std::printf("no PostgreSQL server: %s\n", qPrintable(server.failure()));
        return 1;
    }
    QTemporaryDir postgresFolder;
    return benchEngine(QStringLiteral("PostgreSQL"), server.url(QStringLiteral("bench")), postgresFolder.path(), units,
                       program)
               ? 0
               : 1;
}
