// The dashboards' views and the cycle figures of the results store, on SQLite and a private PostgreSQL
// server: each view's rows against what the commands' own functions say on the same data (retests, runs cut
// short, a record cut off), the README's example queries run as a dashboard runs them, the cycle times and
// throughput against NumPy, a database of the schema before brought up to date with the same figures, and
// the page's cycle tables in headless Chromium.
#include "captureoptions.h"
#include "ocprecord.h"
#include "resultscycle.h"
#include "resultsdatabase.h"
#include "resultsqueries.h"
#include "resultstarget.h"
#include "resultsviews.h"
#include "support/headlessbrowser.h"
#include "support/resultsoracle.h"
#include "support/testdatabase.h"
#include "testrecord.h"
#include "unitrecord.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

const int WaitMs = 60000;
const int BenchOffsetSeconds = 3600;

// One run of a unit with a known time: its record is written by the record writer, a recording step with
// the reference SNR (at least 20 dB) and the peak level (from -30 to 0 dBFS), its end `durationMs` after its
// start.
struct TimedRun
{
    QString unitId;
    QString station = QStringLiteral("bench-1");
    QString operatorName = QStringLiteral("ann");
    QString profile = QStringLiteral("Korvath");
    QString version = QStringLiteral("0.1.0");
    QDateTime start; // at the bench, with its offset
    qint64 durationMs = 60000;
    bool ended = true;                       // false: the record is cut off before its end
    QString result = QStringLiteral("PASS"); // PASS, FAIL or NOT_APPLICABLE
    double snr = 24.5;
};

QDateTime benchTime(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, 14).addDays(day), QTime(hour, minute, second), Qt::OffsetFromUTC,
                     BenchOffsetSeconds);
}

QByteArray timedRecord(const TimedRun &run)
{
    CaptureOptions options;
    options.identity.unit = run.unitId;
    options.identity.station = run.station;
    options.identity.operatorName = run.operatorName;
    const RecordRunStart start = recordRunStart(options, run.profile, run.version, {QStringLiteral("rf4ce-capture")});
    auto now = std::make_shared<QDateTime>(run.start);
    TestRecord record([now] { return *now; });
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    record.setDevice(&buffer);
    record.startRun(start);
    const int step = record.startStep(QStringLiteral("recording 1"));
    record.addMeasurement(step, RecordMeasurement{QStringLiteral("reference_snr"),
                                                  run.snr,
                                                  QStringLiteral("dB"),
                                                  {RecordValidator{ValidatorType::GreaterThanOrEqual, 20, QString()}}});
    record.addMeasurement(step, RecordMeasurement{QStringLiteral("peak_level"),
                                                  -6.25,
                                                  QStringLiteral("dBFS"),
                                                  {RecordValidator{ValidatorType::GreaterThanOrEqual, -30, QString()},
                                                   RecordValidator{ValidatorType::LessThanOrEqual, 0, QString()}}});
    const bool passed = run.result != QLatin1String("FAIL");
    record.addDiagnosis(
        step, RecordDiagnosis{QStringLiteral("reference_snr"), passed ? DiagnosisType::Pass : DiagnosisType::Fail});
    record.endStep(step, RecordStatus::Complete);
    if (run.ended) {
        *now = run.start.addMSecs(run.durationMs);
        record.endRun(RecordStatus::Complete, run.result == QLatin1String("PASS")   ? RecordResult::Pass
                                              : run.result == QLatin1String("FAIL") ? RecordResult::Fail
                                                                                    : RecordResult::NotApplicable);
    }
    return buffer.data();
}

bool storeText(ResultsDatabase &store, const QByteArray &text, QString &problem)
{
    OcpRecord record;
    if (!parseOcpRecord(text, record, problem))
        return false;
    return store.store(record, QString(), problem) == ResultsDatabase::Stored;
}

bool storeRuns(ResultsDatabase &store, const QVector<TimedRun> &runs, QString &problem)
{
    for (const TimedRun &run : runs) {
        if (!storeText(store, timedRecord(run), problem))
            return false;
    }
    return true;
}

bool openStore(const TestDatabase &database, ResultsDatabase &store, QString &problem)
{
    ResultsTarget target;
    return parseResultsTarget(database.target, target, problem) && store.open(target, problem);
}

// Every row `statement` selects, its columns joined by '|': numbers of floating point to three decimals,
// whichever type the engine gives them, NULL as "NULL".
QStringList selected(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        return {QStringLiteral("query failed: ") + query.lastError().text()};
    QStringList rows;
    while (query.next()) {
        QStringList columns;
        for (int c = 0; c < query.record().count(); ++c) {
            const QVariant value = query.value(c);
            if (value.isNull())
                columns << QStringLiteral("NULL");
            else if (value.type() == QVariant::Double)
                columns << QString::number(value.toDouble(), 'f', 3);
            else
                columns << value.toString();
        }
        rows << columns.join(QLatin1Char('|'));
    }
    return rows;
}

QString percentOrNull(double percent)
{
    return std::isnan(percent) ? QStringLiteral("NULL") : QString::number(percent, 'f', 3);
}

// The lab's days for the views: retests that pass, fail twice and pass the same day, runs cut short (one
// unit never judged), a record cut off, and a last day on which no unit had its first verdict. No unit is
// tested at two stations on one day, so that the summary's rows of a day add up to its units.
QVector<TimedRun> viewRuns()
{
    QVector<TimedRun> runs;
    const auto add = [&runs](const QString &unit, int day, int minute, const QString &station, const QString &result,
                             const std::function<void(TimedRun &)> &edit = nullptr) {
        TimedRun run;
        run.unitId = unit;
        run.station = station;
        run.start = benchTime(day, 9, minute);
        run.durationMs = 40000 + 3100 * runs.size();
        run.result = result;
        run.snr = result == QLatin1String("FAIL") ? 18.5 : 24.0 + 0.5 * runs.size();
        if (edit)
            edit(run);
        runs << run;
    };
    const QString one = QStringLiteral("bench-1"), two = QStringLiteral("bench-2");
    add(QStringLiteral("P1"), 0, 0, one, QStringLiteral("PASS"));
    add(QStringLiteral("P2"), 0, 5, one, QStringLiteral("PASS"));
    add(QStringLiteral("R1"), 0, 10, one, QStringLiteral("FAIL"));
    add(QStringLiteral("R2"), 0, 15, one, QStringLiteral("FAIL"));
    add(QStringLiteral("C1"), 0, 20, one, QStringLiteral("NOT_APPLICABLE"));
    add(QStringLiteral("R1"), 1, 0, two, QStringLiteral("PASS"));
    add(QStringLiteral("R2"), 1, 5, two, QStringLiteral("FAIL"),
        [](TimedRun &run) { run.operatorName = QStringLiteral("bob"); });
    add(QStringLiteral("C1"), 1, 10, two, QStringLiteral("PASS"));
    add(QStringLiteral("Q1"), 1, 15, two, QStringLiteral("PASS"), [](TimedRun &run) { run.version = "0.2.0"; });
    add(QStringLiteral("X1"), 1, 20, two, QString(), [](TimedRun &run) { run.ended = false; });
    add(QStringLiteral("C2"), 2, 0, one, QStringLiteral("NOT_APPLICABLE"));
    add(QStringLiteral("Q2"), 2, 5, one, QStringLiteral("FAIL"), [](TimedRun &run) { run.profile = "Other"; });
    add(QStringLiteral("Q2"), 2, 10, one, QStringLiteral("PASS"), [](TimedRun &run) { run.profile = "Other"; });
    add(QStringLiteral("R2"), 3, 0, two, QStringLiteral("FAIL"));
    add(QStringLiteral("C2"), 3, 5, two, QStringLiteral("NOT_APPLICABLE"));
    return runs;
}

// The cycle's runs with known times over two days and three stations: times on either side of a half
// second, a run without an end and one whose end is before its start (neither has a time), a run cut short
// and a retest (both have one), runs in the first hour of a bench's day (the UTC hour before), several
// operators, profiles and tool versions.
QVector<TimedRun> cycleRuns()
{
    QVector<TimedRun> runs;
    const QStringList stations = {QStringLiteral("bench-1"), QStringLiteral("bench-2"), QStringLiteral("bench-3")};
    for (int i = 0; i < 40; ++i) {
        TimedRun run;
        run.unitId = QStringLiteral("T%1").arg(i);
        run.station = stations[i % 3];
        run.operatorName = i % 4 == 0 ? QStringLiteral("bob") : QStringLiteral("ann");
        run.profile = i % 5 == 0 ? QStringLiteral("Other") : QStringLiteral("Korvath");
        run.version = i < 25 ? QStringLiteral("0.1.0") : QStringLiteral("0.2.0");
        // Spread over the hours of two days, some in the bench's first hour after midnight.
        const int day = i / 20;
        const int hour = (i % 20) / 5 + (i % 7 == 0 ? -8 : 8);
        run.start = benchTime(day, std::max(0, hour), (i * 13) % 60, (i * 7) % 60);
        run.durationMs = 30000 + ((i * 7919) % 61) * 1000 + (i % 3 == 0 ? 499 : i % 3 == 1 ? 500 : 137);
        run.result = i % 6 == 5 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
        runs << run;
    }
    runs[7].ended = false;
    runs[11].durationMs = -2000;
    runs[13].result = QStringLiteral("NOT_APPLICABLE");
    TimedRun retest = runs[5];
    retest.start = retest.start.addSecs(600);
    retest.durationMs = 51500;
    retest.result = QStringLiteral("PASS");
    runs << retest;
    return runs;
}

// The oracle's view of a run: what the README says a run is counted by.
QJsonObject oracleRun(const TimedRun &run)
{
    const bool timed = run.ended && run.durationMs >= 0;
    return QJsonObject{{"station", run.station},
                       {"day", run.start.date().toString(Qt::ISODate)},
                       {"operator", run.operatorName},
                       {"profile", run.profile},
                       {"version", run.version},
                       {"started", run.start.toUTC().toString(Qt::ISODateWithMs)},
                       {"ms", timed ? QJsonValue(double(run.durationMs)) : QJsonValue()}};
}

// A row of figures as the oracle gives them: [runs, timed, median, p90, hours, units per hour].
QString figuresText(const QJsonArray &figures)
{
    const auto whole = [](const QJsonValue &value) {
        return value.isNull() ? QStringLiteral("-") : QString::number(value.toInt());
    };
    return QStringList{
        whole(figures[0]), whole(figures[1]),
        whole(figures[2]), whole(figures[3]),
        whole(figures[4]), figures[5].isNull() ? QStringLiteral("-") : QString::number(figures[5].toDouble(), 'f', 6)}
        .join(QLatin1Char(' '));
}

QString figuresText(const CycleRow &row)
{
    return QStringList{QString::number(row.runs),
                       QString::number(row.timedRuns),
                       cycleSecondsText(row, row.medianSeconds),
                       cycleSecondsText(row, row.p90Seconds),
                       QString::number(row.workingHours),
                       std::isnan(row.unitsPerHour) ? QStringLiteral("-") : QString::number(row.unitsPerHour, 'f', 6)}
        .join(QLatin1Char(' '));
}

// The README's example queries for dashboards, each after its marker, by name.
QVector<QPair<QString, QString>> readmeQueries()
{
    QFile readme(QStringLiteral(RF4CE_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    static const QRegularExpression marked(QStringLiteral("<!-- dashboard query: ([^>]+) -->\\s*```sql\\n(.*?)```"),
                                           QRegularExpression::DotMatchesEverythingOption);
    QVector<QPair<QString, QString>> queries;
    for (auto match = marked.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        queries.append({found.captured(1).trimmed(), found.captured(2).trimmed()});
    }
    return queries;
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

} // namespace

class TestResultsViews : public QObject
{
    Q_OBJECT
private slots:
    void viewsAgreeWithCommands_data();
    void viewsAgreeWithCommands();
    void readmeQueriesRun_data();
    void readmeQueriesRun();
    void cycleAgainstOracle_data();
    void cycleAgainstOracle();
    void olderSchemaBroughtUpToDate_data();
    void olderSchemaBroughtUpToDate();
    void cyclePageInBrowser();
};

void TestResultsViews::viewsAgreeWithCommands_data()
{
    addEngineRows();
}

void TestResultsViews::viewsAgreeWithCommands()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    ResultsDatabase store;
    QVERIFY2(openStore(database, store, problem), qPrintable(problem));
    QVERIFY2(storeRuns(store, viewRuns(), problem), qPrintable(problem));
    const ResultsFilter all;
    QString error;

    // Yield by day: the runs as the summary counts them, the units as `yield --by day` does.
    QMap<QString, YieldRow> days;
    for (const YieldRow &row : store.summary(all, error)) {
        YieldRow &day = days[row.day];
        day.day = row.day;
        day.runs += row.runs;
        day.units += row.units;
        day.passed += row.passed;
        day.failed += row.failed;
    }
    QMap<QString, UnitYieldRow> firsts;
    for (const UnitYieldRow &row : unitYield(store, all, YieldGrouping::Day, error))
        firsts.insert(row.group, row);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList expected;
    for (const YieldRow &day : days) {
        const UnitYieldRow first = firsts.value(day.day);
        expected << QStringList{day.day,
                                QString::number(day.runs),
                                QString::number(day.units),
                                QString::number(day.passed),
                                QString::number(day.failed),
                                QString::number(day.runs - day.passed - day.failed),
                                QString::number(first.units),
                                QString::number(first.firstPassed),
                                QString::number(first.finalPassed),
                                percentOrNull(first.firstPassPercent()),
                                percentOrNull(first.finalPercent())}
                        .join(QLatin1Char('|'));
    }
    QCOMPARE(selected(database.db(),
                      QStringLiteral("SELECT day, runs, units, passed, failed, cut_short, units_with_verdict, "
                                     "first_passed, final_passed, first_pass_yield, final_yield FROM "
                                     "rf4ce_yield_by_day ORDER BY day")),
             expected);
    // The data has what the view must get right: cut short runs, a day without a first verdict.
    QCOMPARE(expected.last(), QStringLiteral("2026-12-17|2|2|0|1|1|0|0|0|NULL|NULL"));
    QCOMPARE(expected.first(), QStringLiteral("2026-12-14|5|5|2|2|1|4|2|3|50.000|75.000"));

    // First pass per unit, grouped as `yield --by` groups.
    const QVector<QPair<YieldGrouping, QString>> groupings = {
        {YieldGrouping::Day, QStringLiteral("day")},
        {YieldGrouping::Station, QStringLiteral("station")},
        {YieldGrouping::Operator, QStringLiteral("operator")},
        {YieldGrouping::Profile, QStringLiteral("profile")},
        {YieldGrouping::Version, QStringLiteral("program_version")}};
    for (const auto &grouping : groupings) {
        QStringList theirs;
        for (const UnitYieldRow &row : unitYield(store, all, grouping.first, error))
            theirs << QStringLiteral("%1|%2|%3|%4|%5|%6")
                          .arg(row.group)
                          .arg(row.units)
                          .arg(row.firstPassed)
                          .arg(row.finalPassed)
                          .arg(row.runs)
                          .arg(row.retested);
        QCOMPARE(
            selected(database.db(),
                     QStringLiteral("SELECT %1, COUNT(*), CAST(SUM(first_pass) AS INTEGER), CAST(SUM(final_pass) AS "
                                    "INTEGER), CAST(SUM(runs) AS INTEGER), CAST(SUM(CASE WHEN runs > 1 THEN 1 "
                                    "ELSE 0 END) AS INTEGER) FROM rf4ce_first_pass GROUP BY %1 ORDER BY %1")
                         .arg(grouping.second)),
            theirs);
    }
    // The retested units' first and last verdicts, as `yield` lists their runs; C2, only ever cut short, has
    // none.
    QStringList retested;
    for (const RetestedUnit &unit : retestedUnits(store, all, 100, error)) {
        QStringList verdicts = unit.verdicts.filter(QRegularExpression(QStringLiteral("^(PASS|FAIL)$")));
        if (!verdicts.isEmpty())
            retested << QStringLiteral("%1|%2|%3|%4")
                            .arg(unit.unitId, verdicts.first(), verdicts.last())
                            .arg(unit.verdicts.size());
    }
    retested.sort();
    QCOMPARE(selected(database.db(), QStringLiteral("SELECT unit_id, first_verdict, last_verdict, runs FROM "
                                                    "rf4ce_first_pass WHERE runs > 1 ORDER BY unit_id")),
             retested);
    QCOMPARE(retested, (QStringList{"C1|PASS|PASS|2", "Q2|FAIL|PASS|2", "R1|FAIL|PASS|2", "R2|FAIL|FAIL|3"}));

    // The measurements: the export's values, and the limits the commands read from the validators.
    QStringList exported;
    const QStringList columns = ResultsDatabase::exportColumns();
    QVERIFY2(store.forEachExportRow(
                 all,
                 [&](const QVariantList &row) {
                     if (!row[columns.indexOf("measurement")].isNull())
                         exported << QStringLiteral("%1|%2|%3")
                                         .arg(row[columns.indexOf("record_id")].toString(),
                                              row[columns.indexOf("measurement")].toString(),
                                              QString::number(row[columns.indexOf("value")].toDouble(), 'f', 3));
                 },
                 error),
             qPrintable(error));
    exported.sort();
    QStringList viewed =
        selected(database.db(), QStringLiteral("SELECT record_id, name, value FROM rf4ce_measurements"));
    viewed.sort();
    QCOMPARE(viewed, exported);
    QCOMPARE(exported.size(), 2 * viewRuns().size());
    QStringList limits;
    for (const QString &name : {QStringLiteral("peak_level"), QStringLiteral("reference_snr")}) {
        ValidatorLimits current;
        QVERIFY2(measurementLimits(store, all, name, current, error), qPrintable(error));
        limits << QStringLiteral("%1|%2|%3")
                      .arg(name, current.hasLower ? QString::number(current.lower, 'f', 3) : "NULL",
                           current.hasUpper ? QString::number(current.upper, 'f', 3) : "NULL");
    }
    QCOMPARE(selected(database.db(), QStringLiteral("SELECT DISTINCT name, limit_low, limit_high FROM "
                                                    "rf4ce_measurements ORDER BY name")),
             limits);
    QCOMPARE(limits, (QStringList{"peak_level|-30.000|0.000", "reference_snr|20.000|NULL"}));

    // Cycle time: each station's day as `cycle --station S --since D --until D` gives it.
    const QStringList cycleRows = selected(
        database.db(), QStringLiteral("SELECT day, station, runs, timed_runs, median_seconds, p90_seconds, "
                                      "working_hours, units_per_hour FROM rf4ce_cycle_time ORDER BY day, station"));
    QStringList commands;
    for (const QString &row : cycleRows) {
        const QStringList key = row.split(QLatin1Char('|'));
        ResultsFilter filter;
        filter.since = filter.until = QDate::fromString(key[0], Qt::ISODate);
        filter.station = key[1];
        CycleRow figures;
        QVERIFY2(overallCycleTime(store, filter, figures, error), qPrintable(error));
        commands << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                        .arg(key[0], key[1])
                        .arg(figures.runs)
                        .arg(figures.timedRuns)
                        .arg(figures.timedRuns > 0 ? QString::number(figures.medianSeconds) : "NULL")
                        .arg(figures.timedRuns > 0 ? QString::number(figures.p90Seconds) : "NULL")
                        .arg(figures.workingHours)
                        .arg(QString::number(figures.unitsPerHour, 'f', 3));
    }
    QCOMPARE(cycleRows, commands);
    QCOMPARE(cycleRows.size(), 4);
}

void TestResultsViews::readmeQueriesRun_data()
{
    addEngineRows();
}

// The README's queries as a dashboard runs them, on the views' data: each answers, with rows; the median
// and p90 per station over days from the summary equal the `cycle` command's.
void TestResultsViews::readmeQueriesRun()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    ResultsDatabase store;
    QVERIFY2(openStore(database, store, problem), qPrintable(problem));
    QVERIFY2(storeRuns(store, viewRuns(), problem), qPrintable(problem));
    const QVector<QPair<QString, QString>> queries = readmeQueries();
    QVERIFY(queries.size() >= 5);
    for (const auto &query : queries) {
        const QStringList rows = selected(database.db(), query.second);
        QVERIFY2(!rows.isEmpty() && !rows.first().startsWith(QLatin1String("query failed")),
                 qPrintable(query.first + QStringLiteral(": ") + rows.value(0)));
    }
    const auto range = std::find_if(queries.cbegin(), queries.cend(), [](const QPair<QString, QString> &query) {
        return query.first == QLatin1String("cycle time per station over days");
    });
    QVERIFY(range != queries.cend());
    ResultsFilter filter;
    filter.since = QDate(2026, 12, 14);
    filter.until = QDate(2026, 12, 20);
    QString error;
    QStringList theirs;
    for (const CycleRow &row : cycleTimes(store, filter, YieldGrouping::Station, error))
        theirs << QStringLiteral("%1|%2|%3|%4")
                      .arg(row.group)
                      .arg(row.timedRuns)
                      .arg(row.medianSeconds)
                      .arg(row.p90Seconds);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A sum is a whole number on SQLite and a numeric on PostgreSQL: compared as numbers.
    QStringList answered;
    for (const QString &row : selected(database.db(), range->second)) {
        QStringList fields = row.split(QLatin1Char('|'));
        for (int i = 1; i < fields.size(); ++i)
            fields[i] = QString::number(fields[i].toDouble());
        answered << fields.join(QLatin1Char('|'));
    }
    QCOMPARE(answered, theirs);
}

void TestResultsViews::cycleAgainstOracle_data()
{
    addEngineRows();
}

// The cycle figures by every grouping and overall, with and without a filter, against NumPy; one record
// stored first cut short (its run still going) and then whole counts once, with its time.
void TestResultsViews::cycleAgainstOracle()
{
    QFETCH(QString, engine);
    if (!ResultsOracle::unavailableReason().isEmpty())
        QSKIP(qPrintable(ResultsOracle::unavailableReason()));
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    const QVector<TimedRun> runs = cycleRuns();
    {
        ResultsDatabase store;
        QVERIFY2(openStore(database, store, problem), qPrintable(problem));
        const QByteArray whole = timedRecord(runs[3]);
        QVERIFY2(storeText(store, whole.left(whole.lastIndexOf('\n', whole.size() - 2) + 1), problem),
                 qPrintable(problem));
        QVERIFY2(storeText(store, whole, problem), qPrintable(problem));
        QVERIFY2(storeRuns(store, runs.mid(0, 3) + runs.mid(4), problem), qPrintable(problem));
    }
    ResultsDatabase store;
    QVERIFY2(openStore(database, store, problem), qPrintable(problem));

    const QVector<QPair<YieldGrouping, QString>> groupings = {{YieldGrouping::Station, QStringLiteral("station")},
                                                              {YieldGrouping::Day, QStringLiteral("day")},
                                                              {YieldGrouping::Operator, QStringLiteral("operator")},
                                                              {YieldGrouping::Profile, QStringLiteral("profile")},
                                                              {YieldGrouping::Version, QStringLiteral("version")}};
    ResultsFilter secondDayAtTwo;
    secondDayAtTwo.since = QDate(2026, 12, 15);
    secondDayAtTwo.station = QStringLiteral("bench-2");
    for (const ResultsFilter &filter : {ResultsFilter(), secondDayAtTwo}) {
        QJsonArray asked;
        for (const TimedRun &run : runs) {
            if ((!filter.since.isValid() || run.start.date() >= filter.since) &&
                (filter.station.isEmpty() || run.station == filter.station))
                asked.append(oracleRun(run));
        }
        QJsonArray by;
        for (const auto &grouping : groupings)
            by.append(grouping.second);
        QJsonObject answer;
        QVERIFY2(ResultsOracle::ask({{"cycle", QJsonObject{{"runs", asked}, {"by", by}}}}, answer, problem),
                 qPrintable(problem));
        const QJsonObject theirs = answer.value(QStringLiteral("cycle")).toObject();
        QString error;
        for (const auto &grouping : groupings) {
            QStringList mine, expected;
            for (const CycleRow &row : cycleTimes(store, filter, grouping.first, error))
                mine << row.group + QLatin1Char(' ') + figuresText(row);
            const QJsonObject groups = theirs.value(grouping.second).toObject();
            for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
                expected << it.key() + QLatin1Char(' ') + figuresText(it.value().toArray());
            expected.sort();
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(mine, expected);
        }
        CycleRow overall;
        QVERIFY2(overallCycleTime(store, filter, overall, error), qPrintable(error));
        QCOMPARE(figuresText(overall), figuresText(theirs.value(QStringLiteral("all")).toArray()));
        // The page's, added up from the stations' figures.
        CycleRow fromStations;
        QVERIFY2(overallCycleTime(store, filter, cycleTimes(store, filter, YieldGrouping::Station, error), fromStations,
                                  error),
                 qPrintable(error));
        QCOMPARE(figuresText(fromStations), figuresText(theirs.value(QStringLiteral("all")).toArray()));
        QCOMPARE(fromStations.group, QStringLiteral("all"));
    }
    // The data has the cases that matter: runs without a time, more runs than timed ones.
    CycleRow overall;
    QString error;
    QVERIFY2(overallCycleTime(store, ResultsFilter(), overall, error), qPrintable(error));
    QCOMPARE(overall.runs, qint64(runs.size()));
    QCOMPARE(overall.timedRuns, qint64(runs.size() - 2));

    // The command prints the same figures, the whole lot last.
    const ProgramRun cycle = runResults({QStringLiteral("--results"), database.target, QStringLiteral("cycle")});
    QVERIFY2(cycle.exitCode == 0, qPrintable(cycle.errors));
    const QStringList lines = cycle.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first().simplified(), QStringLiteral("station runs timed median s p90 s hours units/h"));
    QCOMPARE(lines.last().simplified(), QStringLiteral("all %1 %2 %3 %4 %5 %6")
                                            .arg(overall.runs)
                                            .arg(overall.timedRuns)
                                            .arg(overall.medianSeconds)
                                            .arg(overall.p90Seconds)
                                            .arg(overall.workingHours)
                                            .arg(overall.unitsPerHour, 0, 'f', 1));
    QCOMPARE(lines.size(), 5);
}

void TestResultsViews::olderSchemaBroughtUpToDate_data()
{
    addEngineRows();
}

// A database of the schema before the views (as the step before made it: no limit columns, summaries or
// views) holding units is brought up to date when opened: its limits, summaries and views come out as the
// store keeps them.
void TestResultsViews::olderSchemaBroughtUpToDate()
{
    QFETCH(QString, engine);
    TestDatabase database;
    QString problem;
    if (!database.make(engine, problem))
        QFAIL(qPrintable(problem));
    {
        ResultsDatabase store;
        QVERIFY2(openStore(database, store, problem), qPrintable(problem));
        QVERIFY2(storeRuns(store, cycleRuns() + viewRuns(), problem), qPrintable(problem));
    }
    const QStringList snapshots = {
        QStringLiteral("SELECT * FROM cycle_durations ORDER BY day, station, operator, profile, program_version, "
                       "seconds"),
        QStringLiteral("SELECT * FROM cycle_hours ORDER BY day, started_hour, station, operator, profile, "
                       "program_version"),
        QStringLiteral("SELECT run_id, step_index, position, limit_low, limit_high FROM measurements ORDER BY run_id, "
                       "step_index, position"),
        QStringLiteral("SELECT * FROM rf4ce_yield_by_day ORDER BY day"),
        QStringLiteral("SELECT * FROM rf4ce_cycle_time ORDER BY day, station"),
    };
    QVector<QStringList> kept;
    for (const QString &statement : snapshots)
        kept << selected(database.db(), statement);
    QVERIFY(kept[0].size() > 10 && kept[1].size() > 10);
    QVERIFY(!kept[2].filter(QStringLiteral("|-30.000|0.000")).isEmpty());

    QSqlQuery query(database.db());
    for (const QString &statement :
         {QStringLiteral("DROP VIEW rf4ce_cycle_time"), QStringLiteral("DROP VIEW rf4ce_measurements"),
          QStringLiteral("DROP VIEW rf4ce_yield_by_day"), QStringLiteral("DROP VIEW rf4ce_first_pass"),
          QStringLiteral("DROP TABLE cycle_durations"), QStringLiteral("DROP TABLE cycle_hours"),
          QStringLiteral("ALTER TABLE measurements DROP COLUMN limit_low"),
          QStringLiteral("ALTER TABLE measurements DROP COLUMN limit_high"),
          QStringLiteral("DELETE FROM rf4ce_schema WHERE version = 3")})
        QVERIFY2(query.exec(statement), qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
    QCOMPARE(ResultsSchemaVersion, 3);

    ResultsDatabase store;
    QVERIFY2(openStore(database, store, problem), qPrintable(problem));
    QCOMPARE(store.schemaVersion(problem), ResultsSchemaVersion);
    for (int i = 0; i < snapshots.size(); ++i)
        QCOMPARE(selected(database.db(), snapshots[i]), kept[i]);
}

namespace {

// A test-only page that holds the results page in a frame and reads its cycle tables.
const char *const cyclePage = R"(<!DOCTYPE html>
<html><body><iframe id="page" src="%1" width="1100" height="800"></iframe><pre id="found"></pre>
<script>
window.addEventListener('load', () => {
  const found = {error: ''};
  try {
    const page = document.getElementById('page').contentDocument;
    const rows = (selector) => Array.from(page.querySelectorAll(selector + ' tr')).slice(1)
        .map((row) => Array.from(row.cells).map((cell) => cell.textContent).join(' '));
    found.stations = rows('table.cycle-by-station');
    found.days = rows('table.cycle-by-day');
  } catch (e) {
    found.error = String(e);
  }
  document.getElementById('found').textContent = JSON.stringify(found);
});
</script></body></html>
)";

} // namespace

// The page's cycle tables, read in headless Chromium: each group's figures and all of them, as `cycle`
// gives them.
void TestResultsViews::cyclePageInBrowser()
{
    if (!HeadlessBrowser::unavailableReason().isEmpty())
        QSKIP(qPrintable(HeadlessBrowser::unavailableReason()));
    TestDatabase database;
    QString problem;
    QVERIFY(database.make(QStringLiteral("sqlite"), problem));
    ResultsDatabase store;
    QVERIFY2(openStore(database, store, problem), qPrintable(problem));
    QVERIFY2(storeRuns(store, cycleRuns(), problem), qPrintable(problem));
    const QString page = database.folder.filePath(QStringLiteral("results.html"));
    const ProgramRun report =
        runResults({QStringLiteral("--results"), database.target, QStringLiteral("report"), page});
    QVERIFY2(report.exitCode == 0, qPrintable(report.errors));

    HeadlessBrowser browser;
    BrowserFindings findings;
    QVERIFY2(browser.check(QString::fromLatin1(cyclePage), page, findings, problem), qPrintable(problem));
    QCOMPARE(findings.found.value(QStringLiteral("error")).toString(), QString());
    QString error;
    CycleRow all;
    QVERIFY2(overallCycleTime(store, ResultsFilter(), all, error), qPrintable(error));
    for (const auto &table : {qMakePair(YieldGrouping::Station, QStringLiteral("stations")),
                              qMakePair(YieldGrouping::Day, QStringLiteral("days"))}) {
        QJsonArray expected;
        for (const CycleRow &row : cycleTimes(store, ResultsFilter(), table.first, error) + QVector<CycleRow>{all})
            expected.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                                .arg(row.group)
                                .arg(row.runs)
                                .arg(row.timedRuns)
                                .arg(row.medianSeconds)
                                .arg(row.p90Seconds)
                                .arg(row.workingHours)
                                .arg(row.unitsPerHour, 0, 'f', 1));
        QCOMPARE(findings.found.value(table.second).toArray(), expected);
    }
    QCOMPARE(findings.found.value(QStringLiteral("stations")).toArray().size(), 4);
    QVERIFY2(findings.consoleLines.isEmpty(), qPrintable(findings.consoleLines.join(QLatin1Char('\n'))));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestResultsViews test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resultsviews.moc"
