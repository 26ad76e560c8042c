// The results store over many units: storing one record (as a bench does at the end of a unit), filling a
// database with N units, then `summary`, `failures`, `yield`, `capability`, `control` and `report` of rf4ce-results
// over all of them, on a SQLite file and on a private PostgreSQL server. The commands run as the real program, so their
// times include starting it; its peak memory is read after each (GNU time, Debian: time), to show whether it grows with
// the units.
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
// twenty fails a key, one in fifty the reference SNR.
QByteArray unitRecord(int n, std::mt19937 &random)
{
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
                        "\"metadata\":{\"recordId\":\"bench-%2\",\"station\":\"%3\",\"operator\":\"op\"}}}")
             .arg(profile)
             .arg(n)
             .arg(station));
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

bool benchEngine(const QString &name, const QString &target, const QString &folder, int units, const QString &program)
{
    std::mt19937 random(1234);
    std::printf("== %s, %d units\n", qPrintable(name), units);

    // One record at the end of a unit, as the capture program will store it: a new connection each time.
    QVector<double> single;
    for (int i = 0; i < 21; ++i) {
        const QString file = folder + QStringLiteral("/single.jsonl");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(unitRecord(units + i, random)) < 0)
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
    std::printf("store one record (connect, check schema, one transaction): median %.1f ms\n", medianOf(single));

    ResultsTarget parsed;
    QString error;
    ResultsDatabase database;
    if (!parseResultsTarget(target, parsed, error) || !database.open(parsed, error)) {
        std::printf("%s\n", qPrintable(error));
        return false;
    }
    const QVector<int> checkpoints = {units / 10, units};
    int stored = 0;
    QElapsedTimer fill;
    fill.start();
    for (const int checkpoint : checkpoints) {
        while (stored < checkpoint) {
            QVector<OcpRecord> batch;
            for (int i = 0; i < 1000 && stored + batch.size() < checkpoint; ++i) {
                OcpRecord record;
                if (!parseOcpRecord(unitRecord(stored + batch.size(), random), record, error))
                    return false;
                batch << record;
            }
            if (database.storeMany(batch, QStringLiteral("bench"), error) < 0) {
                std::printf("%s\n", qPrintable(error));
                return false;
            }
            stored += batch.size();
        }
        std::printf("filled to %d units: %.1f s so far\n", stored, fill.nsecsElapsed() / 1e9);
        // What a server's autovacuum (or SQLite's "PRAGMA optimize", which rf4ce-results runs as it closes)
        // would have done by the time a lab holds that many units: the planner's statistics.
        QSqlQuery analyze(database.connection());
        if (!analyze.exec(target.startsWith(QLatin1String("postgresql")) ? QStringLiteral("VACUUM ANALYZE")
                                                                         : QStringLiteral("ANALYZE"))) {
            std::printf("%s\n", qPrintable(analyze.lastError().text()));
            return false;
        }
        const QStringList commands[] = {{QStringLiteral("summary")},
                                        {QStringLiteral("failures")},
                                        {QStringLiteral("yield")},
                                        {QStringLiteral("capability")},
                                        {QStringLiteral("control"), QStringLiteral("reference_snr")},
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
            std::printf("  %-9s over %6d units: median %7.1f ms, peak memory %.1f MiB\n", qPrintable(command.first()),
                        stored, medianOf(times), peak);
        }
    }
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
    QTemporaryDir folder;
    if (!postgresOnly && !benchEngine(QStringLiteral("SQLite"), folder.filePath(QStringLiteral("results.db")),
                                      folder.path(), units, program))
        return 1;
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
