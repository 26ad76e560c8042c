#ifndef RESULTSDATABASE_H
#define RESULTSDATABASE_H

#include "ocprecord.h"
#include "resultstarget.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

// The results store: units' test records in a SQLite file or a PostgreSQL database, through Qt's SQL
// drivers (QSQLITE, QPSQL). The schema is the program's: made when the database is new, brought up to
// date by numbered steps, and a database of a newer schema is refused. Every statement is prepared with its
// values bound. One object is one connection, used from the thread that opened it.
//
// Schema (times in UTC as "yyyy-MM-ddTHH:mm:ss.zzzZ", which sorts as it reads; `day` is the
// date at the bench, from the record's own offset):
//   rf4ce_schema  version, upgraded_at: one row per step applied
//   runs          id, record_id (unique: storing a record twice keeps one row, and a whole record replaces a
//                 copy of itself cut short), unit_id, model, profile,
//                 station, operator, program, program_version, command_line, parameters (JSON), started_at,
//                 ended_at, day, status, result, source (the file stored), stored_at
//   records       run_id, packed: the record as it was read, every line of it, compressed (text: the same
//                 uncompressed, in rows stored by schema version 1; '' since)
//   steps         run_id, step_index, step_id, name, status, outcome (FAIL when a diagnosis of the step
//                 failed, PASS when one passed and none failed, else empty)
//   measurements  run_id, step_index, position, name, value (numbers), value_text (anything else), unit,
//                 limit_type, limit_value (the first validator), validators (all, JSON), series_index
//   checks        run_id, step_index, position, verdict, type (PASS, FAIL, UNKNOWN), message: the diagnoses
//   keys          run_id, step_index, key_name, key_code, verdict, passed, hold_time: the key steps
//   recordings    run_id, step_index, number, outcome, audio_uri, report_uri: the recording steps
//   files         run_id, step_index, position, display_name, uri, content_type, is_snapshot
//   day_counts, failure_counts, value_counts: the runs, units, failures and values per day, profile and
//                 station that the questions count, kept with every store (version 2; resultsdatabase.cpp)
// Version 3 adds measurements' limit_low and limit_high (the limits their validators give), the cycle
// summaries cycle_durations and cycle_hours (resultscycle.h) and the dashboards' views (resultsviews.h).

constexpr int ResultsSchemaVersion = 3;

// How long the database may keep a store waiting, by default: SQLite's busy time for a file another bench
// writes; on a server the time a lock held by another session is waited for (twice that for each statement
// of a store, before the server cancels it).
constexpr int ResultsAnswerBoundMs = 5000;

// Why `path` cannot be a SQLite results file (a link, a FIFO, a device, a folder, no folder to hold it), or
// empty when it can; it may not exist yet.
QString resultsFileProblem(const QString &path);

struct ResultsFilter
{
    QDate since; // days at the bench, both ends included; invalid for no bound
    QDate until;
    QString profile; // empty for any
    QString station;
};

struct YieldRow
{
    QString profile;
    QString station;
    QString day;
    int runs = 0;
    int units = 0; // distinct unit IDs
    int passed = 0;
    int failed = 0;
    // Runs that reached a verdict and passed, in percent; NaN when none reached one.
    double yieldPercent() const;
};

struct FailureCount
{
    QString name;
    int failures = 0;
    int runs = 0; // runs that had it at all
};

struct FailureTables
{
    QVector<FailureCount> steps;  // by step name
    QVector<FailureCount> keys;   // by key name (or "code <n>")
    QVector<FailureCount> checks; // by the failing diagnosis's verdict
};

struct RunRow
{
    QString recordId;
    QString unitId;
    QString profile;
    QString station;
    QString operatorName;
    QString startedAt;
    QString day;
    QString status;
    QString result;
    QString source;
    QString reportUri; // the first HTML file the record names, or empty
};

class ResultsDatabase
{
public:
    ResultsDatabase();
    ~ResultsDatabase();
    ResultsDatabase(const ResultsDatabase &) = delete;
    ResultsDatabase &operator=(const ResultsDatabase &) = delete;

    // Connects, and makes or upgrades the schema. False with one line in `error` when the target cannot be
    // used: not reachable, not a database, a newer schema, a file that is a link or no regular file.
    bool open(const ResultsTarget &target, QString &error);
    bool isOpen() const;
    QString display() const { return targetName; }

    // How long the database may keep this connection waiting (ResultsAnswerBoundMs unless set); before
    // open().
    void setAnswerBound(int ms);

    enum StoreOutcome {
        Stored,
        AlreadyStored, // the record, or a whole version of it, is there already
        Refused,       // the database answers but cannot take this record (see error): another record has its
                       // id, or it holds a value the database cannot store
        Failed,        // the database is away or did not answer in time
    };
    // Stores one record in one transaction. A record whose id is there already changes nothing, unless the
    // one there is a copy of it cut short: the whole record replaces it. `source` is the file it came from.
    StoreOutcome store(const OcpRecord &record, const QString &source, QString &error);

    // The schema version the database holds (0 when it has none or cannot be read).
    int schemaVersion(QString &error);

    QVector<YieldRow> summary(const ResultsFilter &filter, QString &error);
    // Yield per day over all profiles and stations that pass the filter, ordered by day (without counting
    // units: `units` stays 0).
    QVector<YieldRow> yieldByDay(const ResultsFilter &filter, QString &error);
    FailureTables failures(const ResultsFilter &filter, int limit, QString &error);
    // The newest runs first.
    QVector<RunRow> latestRuns(const ResultsFilter &filter, int limit, QString &error);
    // Every run of one unit, oldest first, with its steps, measurements and checks as lines of text.
    QVector<RunRow> unitRuns(const QString &unitId, QString &error);

    // The smallest and largest value of one measurement over the filtered runs, and their count.
    bool valueRange(const ResultsFilter &filter, const QString &measurement, double &low, double &high, qint64 &count,
                    QString &error);
    // Its values counted into `bins.size()` bins of equal width from `low` to `high` (values outside go into
    // the first or last), by the database: nothing grows with the number of units.
    bool histogram(const ResultsFilter &filter, const QString &measurement, double low, double high, QVector<int> &bins,
                   QString &error);
    // The limits (type and value) of its latest 1000 values, the most frequent first, at most three: the
    // limits in force now, even after a change.
    bool currentLimits(const ResultsFilter &filter, const QString &measurement, QStringList &limitTypes,
                       QVector<double> &limits, QString &error);

    // Rows of the export, streamed in the order of runs and their steps: one per measurement of a step, and
    // one with empty measurement columns for a step without any (a pairing that never came, a dead key);
    // the run's own files, which check nothing, are not rows. The columns are exportColumns(): the run's,
    // the step's, the measurement's, then the step's key (name and code, empty for other steps) and its
    // diagnosis (the first that failed, else the first).
    static QStringList exportColumns();
    bool forEachExportRow(const ResultsFilter &filter, const std::function<void(const QVariantList &)> &take,
                          QString &error);
    // One run's steps for the `unit` command: each step with its checks and measurements.
    struct StepDetail
    {
        QString name;
        QString status;
        QString outcome;
        QStringList checks;       // "FAIL key-not-pressed: message"
        QStringList measurements; // "hold_time = 0.2 s (LESS_THAN_OR_EQUAL 2)"
    };
    QVector<StepDetail> runSteps(const QString &recordId, QString &error);

    // Stores many records in one transaction (for filling a database in bulk, e.g. the benchmark); the
    // number stored, or -1 on failure.
    int storeMany(const QVector<OcpRecord> &records, const QString &source, QString &error);
    // Makes the summaries again from every run, in one transaction: after runs were added other than by
    // store() (the benchmark's bulk fill).
    bool rebuildSummaries(QString &error);

    // The text of the record stored under `recordId`, as it was read; false with the reason in `error`.
    bool recordText(const QString &recordId, QByteArray &text, QString &error);

    QSqlDatabase &connection() { return db; }
    bool isPostgres() const { return postgres; }

private:
    bool begin(QString &error);
    bool commit(QString &error);
    void rollback();
    bool makeSchema(QString &error);
    StoreOutcome storeInTransaction(const OcpRecord &record, const QString &source, QString &error);
    // Whether the last failure was the record's own (a value, a constraint) rather than the database's.
    bool failureIsTheRecords() const;

    QSqlDatabase db;
    QString connectionName;
    QString targetName;
    bool postgres = false;
    int answerBoundMs = ResultsAnswerBoundMs;
    QSqlError lastFailure;
};

class QSqlQuery;
struct FailedStepRow;

// This file's statement helper and filter, for the lab's queries kept beside it (resultsqueries.h).
namespace ResultsSql {
// Runs `statement` with `values` bound in order, handing each row it selects to `row`; false with the
// database's words in `error`.
bool run(const QSqlDatabase &db, const QString &statement, const QVariantList &values, QString &error,
         const std::function<void(const QSqlQuery &)> &row = nullptr);
// The WHERE terms of a filter over `runs` aliased r, and their values in order.
QString filterClause(const ResultsFilter &filter);
// The same terms over another table with day, profile and station columns (a summary), aliased `alias`.
QString filterClauseOn(const ResultsFilter &filter, const QString &alias);
// The failed steps of failed runs, each with its first failed diagnosis and its key (the columns
// failedStepRowOf() reads), then the run's day, profile and station (NULL as ''); more terms follow.
extern const QString FailedSteps;
FailedStepRow failedStepRowOf(const QSqlQuery &query);
QVariantList filterValues(const ResultsFilter &filter);
} // namespace ResultsSql

#endif // RESULTSDATABASE_H
