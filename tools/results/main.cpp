// rf4ce-results: the lab's store of unit records. Stores records into a SQLite file or a PostgreSQL
// database, uploads what was spooled while the database was away, and answers a quality engineer's
// questions: yield, one unit's history, what fails most, exports and a page with the history in pictures.

#include "common/regularfile.h"
#include "headlessapplication.h"
#include "inputfile.h"
#include "ocprecord.h"
#include "programversion.h"
#include "resultscycle.h"
#include "resultsdatabase.h"
#include "resultslabpage.h"
#include "resultsqueries.h"
#include "resultsreport.h"
#include "resultsspool.h"
#include "resultstarget.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A file rf4ce-results writes is a regular file or a new name, never a link, whatever the link leads to.
bool isFileToWrite(const QString &path)
{
    // One lookup answers both questions, so whatever pathKind() reports as neither missing nor
    // regular is refused. exportRows() and writeReport() ask this before they create a QSaveFile,
    // so a refused path has not been opened for writing.
    const PathKind kind = pathKind(path);
    return kind == PathKind::Missing || kind == PathKind::RegularFile;
}

// An answer with nothing in it also counts as done: an unknown unit, an empty summary or a
// measurement without values ends with 0, so a script can tell "no data" from "no database".
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1; // the database could not be used, or some records were not stored
// Besides the checks in runCommand(), exportRows() and writeReport() return this when the output
// path exists and is not a regular file.
constexpr int ExitBadUsage = 2;

// 64 MiB, that is 67,108,864 bytes, handed to readInputFile() as the bound for one imported file.
// The product still fits an int, so it is computed correctly before it widens to qint64.
constexpr qint64 MaximumRecordBytes = 64 * 1024 * 1024;

// A person at a command waits for the database longer than a bench at the end of a unit, and can end the
// wait with Ctrl-C.
constexpr int CommandAnswerBoundMs = 60000;

// The whole of what --help prints. The short descriptions given to the parser's options in
// runCommand() are not shown anywhere, so a new option or command has to be described here by
// hand. The rank rule in numbers: with 7 timed runs the median is the ceil(3.5) = 4th time and the
// p90 the ceil(6.3) = 7th, both times that really occurred and not averages of two.
const char *const helpText = R"(Usage: rf4ce-results --results TARGET COMMAND [options]

Stores units' test records (line-delimited OCP Test and Validation Output files, as rf4ce-capture writes
them) and answers questions about them.

TARGET is a SQLite file (made with its tables when new) or a PostgreSQL database:
  postgresql://user@host:port/database[?sslmode=require&...]
The URL takes no password: put it in the PostgreSQL password file (~/.pgpass or PGPASSFILE; on Windows
%APPDATA%\postgresql\pgpass.conf), a service file (?service=NAME) or PGPASSWORD.

Commands:
  import FILE...        store records made here or elsewhere; one already stored is not stored again
  upload --spool DIR    store the records spooled while the database was away
  summary               yield by profile, station and day
  unit ID               every run of one unit, with its steps, checks and measurements
  failures [--top N]    the causes of failed runs (each run's first failed check, the failures after it
                        listed under it) and the keys that failed, then the steps, keys and checks
                        that fail most (N each, 10 unless given)
  yield [--by WHAT] [--top N]
                        first-pass and final yield of units by day (or station, operator, profile,
                        version), and the N units retested most recently with their verdicts
  cycle [--by WHAT]     cycle time and throughput by station (or day, operator, profile, version):
                        runs, the median and p90 time of a run, working hours and units per hour,
                        then all the runs together. A run's time is its end less its start, to the
                        nearest second; a run without an end has none. Median and p90: the shortest
                        time that half (90 %) of the runs took no longer than, i.e. the ceil(n/2)-th
                        (ceil(9n/10)-th) of the n times sorted. A working hour is one station's hour
                        of the clock (UTC) in which a run of the group started on it; units per hour
                        are the runs over the working hours, retests and runs cut short included
  capability            Cp and Cpk with their 95 % intervals of each measurement with limits
  control NAME          the individuals chart of measurement NAME: its control limits and the values
                        that break a Western Electric rule
  export --csv|--json [--output FILE]
                        one row per measurement of each step, one for a step without any, with its
                        run, key and diagnosis (standard output unless --output)
  report FILE.html      one page: first-pass and final yield, yield over time, failure causes and the
                        keys that failed, each measurement over time with its control chart and
                        capability, the distributions of reference SNR and peak level, the latest units

Filters (summary, failures, yield, cycle, capability, control, export, report):
  --since DAY, --until DAY   days at the bench, yyyy-mm-dd, both included
  --profile NAME, --station NAME

Control limits (control, report): from the first N values (--baseline N, 25 unless given) or from the
values up to a day (--baseline-until DAY).

--version prints the program's version; --help this text.

Exit codes: 0 done, 1 the database could not be used or a record was not stored, 2 a wrong command line.
)";

// Text from the records (IDs, names, messages) as a terminal shows it, never as what it would do there:
// control characters (a line feed, an escape sequence, a carriage return that rewrites the line) and
// invisible formatting characters (direction overrides, a byte order mark) are written as escapes.
QString terminalText(const QString &text)
{
    // Works on UTF-16 units, one QChar at a time. The two halves of a surrogate pair have a
    // category of their own (Other_Surrogate), so both are copied unchanged and a character beyond
    // U+FFFF comes out whole.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        // The two separator categories hold U+2028 and U+2029, which break a line in some viewers
        // though they are not control characters. An ordinary space is Separator_Space and passes.
        if (category != QChar::Other_Control && category != QChar::Other_Format && category != QChar::Separator_Line &&
            category != QChar::Separator_Paragraph) {
            shown += c;
        } else if (c == QLatin1Char('\n')) {
            shown += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            shown += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            shown += QLatin1String("\\t");
        } else if (c.unicode() < 0x100) {
            // Two hex digits are enough below 0x100: an escape character (0x1b) is shown as \x1b.
            // The field width of 2 with '0' as fill keeps small codes at that length, so 0x07
            // gives \x07.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

// Messages go to the error stream, apart from the answers on standard output, so an export or a
// table sent into a file or a pipe holds no error text. The message may quote a file name or an
// argument, hence the escaping.
void printError(const QString &message)
{
    std::fprintf(stderr, "rf4ce-results: %s\n", qPrintable(terminalText(message)));
}

// Takes one line without its line feed: the text is escaped as a whole, so a "\n" inside it would
// be printed as two visible characters. A table is therefore printed with one call per row. The
// line is passed as an argument to "%s", so a '%' in a name is plain text to fprintf.
void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", terminalText(line).toLocal8Bit().constData());
}

// The report's pictures draw text, which needs a GUI application; every other command stays a core
// application. The command line is parsed properly later; here a look for the command will do.
bool reportAsked(int argc, char *argv[])
{
    // Compares every argument and not just the command's place, since options may stand before the
    // command. A unit ID or a station called "report" matches too; that merely selects the drawing
    // setup the report would use, and the command itself is still chosen from the parsed
    // arguments.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "report") == 0)
            return true;
    }
    return false;
}

// Fills `filter` from the four filter options and leaves the printing to the caller: on a bad day
// it returns false with the reason in `error`. The filter may be half filled then, so it must not
// be used.
bool readFilter(const QCommandLineParser &parser, ResultsFilter &filter, QString &error)
{
    // An option that is not given is a success that leaves its date as it was. The capital MM in
    // the format below is the month; mm would mean minutes to Qt.
    const auto day = [&](const QString &name, QDate &into) {
        if (!parser.isSet(name))
            return true;
        // The whole text is the day: Qt::ISODate would take "2026-12-14x" for the 14th.
        into = QDate::fromString(parser.value(name), QStringLiteral("yyyy-MM-dd"));
        if (!into.isValid()) {
            // Both texts go into one arg() call, which replaces the markers in a single pass. With
            // two chained calls a typed value such as "%2" could be taken for a marker itself.
            error = QStringLiteral("--%1 takes a day as yyyy-mm-dd, not '%2'").arg(name, parser.value(name));
            return false;
        }
        return true;
    };
    // The || stops at the first bad day, so with two bad ones the message is about --since.
    if (!day(QStringLiteral("since"), filter.since) || !day(QStringLiteral("until"), filter.until))
        return false;
    // value() gives an empty string for an option that is not set, so a missing --profile and an
    // empty one reach the queries alike.
    filter.profile = parser.value(QStringLiteral("profile"));
    filter.station = parser.value(QStringLiteral("station"));
    return true;
}

// --baseline N or --baseline-until DAY, one of them; false with the reason printed.
bool readBaseline(const QCommandLineParser &parser, Baseline &baseline)
{
    // With neither option given nothing is written to `baseline`, and the caller's defaults hold.
    const bool units = parser.isSet(QStringLiteral("baseline"));
    const bool until = parser.isSet(QStringLiteral("baseline-until"));
    if (units && until) {
        printError(QStringLiteral("--baseline and --baseline-until do not go together (see --help)"));
        return false;
    }
    if (units) {
        bool ok = false;
        baseline.units = parser.value(QStringLiteral("baseline")).toInt(&ok);
        // toInt() clears ok for trailing text ("25x") and for numbers too large for an int. Two is
        // the least because limits come from moving ranges, the differences between neighbouring
        // values: one value has no neighbour, two values give one range.
        if (!ok || baseline.units < 2) {
            printError(QStringLiteral("--baseline takes a whole number above 1, not '%1'")
                           .arg(parser.value(QStringLiteral("baseline"))));
            return false;
        }
    }
    if (until) {
        baseline.until = QDate::fromString(parser.value(QStringLiteral("baseline-until")), Qt::ISODate);
        if (!baseline.until.isValid()) {
            printError(QStringLiteral("--baseline-until takes a day as yyyy-mm-dd, not '%1'")
                           .arg(parser.value(QStringLiteral("baseline-until"))));
            return false;
        }
    }
    return true;
}

// One decimal, without the percent sign, since some tables carry the sign in their heading. A
// share that cannot be worked out arrives as NaN and is shown as "-", so it is not mistaken for
// 0.0.
QString percentText(double percent)
{
    return std::isnan(percent) ? QStringLiteral("-") : QString::number(percent, 'f', 1);
}

// A text column padded to `width`.
QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

// Takes the files one by one, and a bad one does not stop the rest: of three files with the second
// unreadable, the first and third are still stored and the exit code is 1. Nothing stored earlier
// is taken back. Importing the same files again is harmless, because a record stored before is
// counted as a success.
int importFiles(ResultsDatabase &database, const QStringList &files)
{
    int failures = 0;
    for (const QString &file : files) {
        const QString name = QDir::toNativeSeparators(file);
        QByteArray text;
        QString error;
        // Declared inside the loop, so a record starts empty for each file and nothing parsed from
        // the previous one can remain in it.
        OcpRecord record;
        // Parsing is tried only when reading succeeded. Both report through the same `error`, so
        // the message below fits whichever of them failed.
        if (!readInputFile(file, MaximumRecordBytes, text, error) || !parseOcpRecord(text, record, error)) {
            printError(QStringLiteral("%1 is not stored: %2").arg(name, error));
            ++failures;
            continue;
        }
        // The absolute path is what goes into the database as the record's source, since a
        // relative one would mean nothing once the command is run from another folder. The switch
        // has no default, which lets a compiler warn when a new outcome is added and not handled.
        switch (database.store(record, QFileInfo(file).absoluteFilePath(), error)) {
        case ResultsDatabase::Stored:
            printLine(QStringLiteral("%1: stored, unit %2").arg(name, record.unitId));
            break;
        case ResultsDatabase::AlreadyStored:
            printLine(QStringLiteral("%1: stored before, unit %2").arg(name, record.unitId));
            break;
        case ResultsDatabase::Refused:
        case ResultsDatabase::Failed:
            printError(QStringLiteral("%1 is not stored: %2").arg(name, error));
            ++failures;
            break;
        }
    }
    return failures == 0 ? ExitDone : ExitFailed;
}

// Prints one row for each YieldRow in the order the database returns them. The rows are walked
// twice: once to find how wide the name columns must be, then to print, so nothing is printed
// before the longest name is known.
int showSummary(ResultsDatabase &database, const ResultsFilter &filter)
{
    QString error;
    const QVector<YieldRow> rows = database.summary(filter, error);
    if (!error.isEmpty()) {
        printError(error);
        return ExitFailed;
    }
    // 7 is the length of the headings "profile" and "station", the least width that keeps the
    // heading aligned. With a longest station name of 12 characters the column becomes 12 wide.
    // Columns are counted in UTF-16 units.
    int profileWidth = 7, stationWidth = 7;
    for (const YieldRow &row : rows) {
        profileWidth = std::max(profileWidth, int(row.profile.size()));
        stationWidth = std::max(stationWidth, int(row.station.size()));
    }
    // The heading of the number columns is spelled out to match the rows: each number takes 6
    // places after one space, so "   runs" is 7 characters. A change of the width in number() has
    // to be repeated here.
    printLine(padded(QStringLiteral("day"), 10) + QLatin1Char(' ') + padded(QStringLiteral("profile"), profileWidth) +
              QLatin1Char(' ') + padded(QStringLiteral("station"), stationWidth) +
              QStringLiteral("   runs  units passed failed yield%"));
    // Joined, not formatted: a name is never read as a format ("%1" in a station's name stays as it is).
    const auto number = [](int value) { return QString::number(value).rightJustified(6, QLatin1Char(' ')); };
    for (const YieldRow &row : rows)
        printLine(QStringList{padded(row.day, 10), padded(row.profile, profileWidth), padded(row.station, stationWidth),
                              number(row.runs), number(row.units), number(row.passed), number(row.failed),
                              percentText(row.yieldPercent()).rightJustified(6, QLatin1Char(' '))}
                      .join(QLatin1Char(' ')));
    return ExitDone;
}

// Prints a unit's runs, each followed by its steps with their checks and measurements. The steps
// are queried run by run while printing, so a database that fails halfway leaves the earlier runs
// on the screen and ends with exit code 1.
int showUnit(ResultsDatabase &database, const QString &unitId)
{
    QString error;
    const QVector<RunRow> runs = database.unitRuns(unitId, error);
    if (!error.isEmpty()) {
        printError(error);
        return ExitFailed;
    }
    // Tested after `error`, because an empty list alone does not tell an unknown unit from a
    // failed query.
    if (runs.isEmpty()) {
        printLine(QStringLiteral("No run of unit %1 is stored.").arg(unitId));
        return ExitDone;
    }
    for (const RunRow &run : runs) {
        // An empty result marks a run that did not finish and is printed as "incomplete";
        // otherwise result and status are joined with a slash. All seven texts are given to one
        // arg() call, so an operator's name containing "%1" is printed as it is.
        printLine(
            QStringLiteral("Run %1 of unit %2: %3, started %4 (UTC), profile %5, station %6, operator %7")
                .arg(run.recordId, run.unitId,
                     run.result.isEmpty() ? QStringLiteral("incomplete") : run.result + QLatin1Char('/') + run.status,
                     run.startedAt, run.profile, run.station, run.operatorName));
        if (!run.source.isEmpty())
            printLine(QStringLiteral("  record: %1").arg(QDir::toNativeSeparators(run.source)));
        const QVector<ResultsDatabase::StepDetail> steps = database.runSteps(run.recordId, error);
        if (!error.isEmpty()) {
            printError(error);
            return ExitFailed;
        }
        for (const ResultsDatabase::StepDetail &step : steps) {
            printLine(QStringLiteral("  %1: %2%3")
                          .arg(step.name, step.status,
                               step.outcome.isEmpty() ? QString() : QStringLiteral(", ") + step.outcome));
            for (const QString &check : step.checks)
                printLine(QStringLiteral("    check %1").arg(check));
            for (const QString &measurement : step.measurements)
                printLine(QStringLiteral("    %1").arg(measurement));
        }
    }
    return ExitDone;
}

// Declared ahead because showFailures() prints this part first, while the definition stands
// further down.
bool showCauses(ResultsDatabase &database, const ResultsFilter &filter, int top);

// Gets the step, key and check counts before it prints anything, so a failure of that query leaves
// no half answer. showCauses() then runs its own query and prints its part, and the three lists
// follow. `top` bounds each list separately.
int showFailures(ResultsDatabase &database, const ResultsFilter &filter, int top)
{
    QString error;
    const FailureTables tables = database.failures(filter, top, error);
    if (!error.isEmpty()) {
        printError(error);
        return ExitFailed;
    }
    const auto list = [](const QString &title, const QVector<FailureCount> &counts) {
        printLine(title);
        if (counts.isEmpty())
            printLine(QStringLiteral("  none"));
        // The name is filled in last. Chained arg() calls search the text built so far, so a name
        // inserted earlier could have a "%2" of its own replaced by the next value.
        for (const FailureCount &count : counts)
            printLine(QStringLiteral("  %1  %2").arg(count.failures, 6).arg(count.name));
    };
    if (!showCauses(database, filter, top))
        return ExitFailed;
    list(QStringLiteral("Steps that failed most:"), tables.steps);
    list(QStringLiteral("Keys that failed most:"), tables.keys);
    list(QStringLiteral("Checks that failed most:"), tables.checks);
    return ExitDone;
}

// Turns one database value into one CSV field. The steps have an order: the apostrophe that marks
// text goes in first and the quotes around it last, so the apostrophe ends up inside the quotes. A
// null and an empty text both give an empty field.
QString csvField(const QVariant &value)
{
    QString text = value.isNull() ? QString() : value.toString();
    // A field a spreadsheet would take for a formula is kept as text. A tab or a line break first may hide
    // one (some spreadsheets drop it); a sign first is a formula unless the field is a number.
    if (!text.isEmpty() && value.type() == QVariant::String) {
        bool number = false;
        text.toDouble(&number);
        if (QStringLiteral("\t\r\n").contains(text.front()) ||
            (QStringLiteral("=+-@").contains(text.front()) && !number))
            text.prepend(QLatin1Char('\''));
    }
    // The usual CSV quoting: a field with a comma, a quote or a line break is enclosed in quotes
    // and its own quotes are doubled. The text a"b is written as "a""b". Doubling must come before
    // the enclosing quotes are added, or those would be doubled too.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

// A null becomes JSON null and not an empty string, so a reader can tell "no value" from an empty
// text. With `numeric` the value goes through its text, which works whether the database driver
// returned a number or a string; what does not parse as a number is kept as a string.
QJsonValue jsonValueOf(const QVariant &value, bool numeric)
{
    if (value.isNull())
        return QJsonValue();
    if (numeric) {
        bool ok = false;
        const double number = value.toString().toDouble(&ok);
        if (ok)
            return number;
    }
    return value.toString();
}

// Streams the rows to standard output or into a file, without gathering them in memory. The file
// is a QSaveFile, which writes beside the target and takes its name at commit(): a failed export
// leaves an earlier file of that name as it was. Standard output has no such way back, so there
// the exit code alone tells whether the export is whole.
int exportRows(ResultsDatabase &database, const ResultsFilter &filter, bool json, const QString &outputPath)
{
    std::unique_ptr<QSaveFile> saved;
    QFile standardOutput;
    QFileDevice *device = nullptr;
    if (outputPath.isEmpty()) {
        // Lines still held by the C library go out first, before QFile starts to write to the same
        // stream. QFile does not close a stream it was handed, so stdout is still usable for the
        // check in withStandardOutputWritten().
        std::fflush(stdout);
        standardOutput.open(stdout, QIODevice::WriteOnly);
        // `device` borrows whichever of the two was opened. Both are declared before it and live
        // to the end of the function, so the code below need not know where it writes.
        device = &standardOutput;
    } else {
        if (!isFileToWrite(outputPath)) {
            printError(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(outputPath)));
            return ExitBadUsage;
        }
        saved = std::make_unique<QSaveFile>(outputPath);
        if (!saved->open(QIODevice::WriteOnly)) {
            printError(
                QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(outputPath), saved->errorString()));
            return ExitFailed;
        }
        device = saved.get();
    }
    const QStringList columns = ResultsDatabase::exportColumns();
    // These columns are written to JSON as numbers, the others as text. They are found by name, so
    // their place in exportColumns() may change; a name that is not there gives -1, which matches
    // no column.
    const int valueColumn = columns.indexOf(QStringLiteral("value"));
    const int limitColumn = columns.indexOf(QStringLiteral("limit_value"));
    const int keyCodeColumn = columns.indexOf(QStringLiteral("key_code"));
    // Every write counts: the export is whole, or the program says it is not.
    bool written = true;
    // Once a write has failed, the && skips the later ones and the flag stays false. The error is
    // then reported once, after the rows.
    const auto write = [&](const QByteArray &bytes) { written = written && device->write(bytes) == bytes.size(); };
    bool first = true;
    if (json) {
        write("[");
    } else {
        QStringList header;
        for (const QString &column : columns)
            header << csvField(column);
        // CSV lines end in CR LF here on every platform, as the format's common definition has it.
        // The bytes are UTF-8 and not the local encoding that printLine() uses.
        write(header.join(QLatin1Char(',')).toUtf8() + "\r\n");
    }
    QString error;
    // The callback runs once per row, and a row's values must be in the order of exportColumns(),
    // since they are matched to the names by position. In JSON a row shorter than the columns gets
    // null for what is absent. QJsonObject sorts its members by name, so they do not follow the
    // column order.
    const bool read = database.forEachExportRow(
        filter,
        [&](const QVariantList &row) {
            if (json) {
                QJsonObject object;
                for (int c = 0; c < columns.size(); ++c)
                    object.insert(columns[c], jsonValueOf(row.value(c),
                                                          c == valueColumn || c == limitColumn || c == keyCodeColumn));
                // The separator goes before a row, because at the time of writing it is not known
                // whether another follows. Two rows give "[", "\n{...}", ",\n{...}", "\n]\n"; no
                // rows give "[\n]\n", still a valid empty array.
                write(first ? "\n" : ",\n");
                write(QJsonDocument(object).toJson(QJsonDocument::Compact));
            } else {
                QStringList fields;
                for (const QVariant &value : row)
                    fields << csvField(value);
                write(fields.join(QLatin1Char(',')).toUtf8() + "\r\n");
            }
            first = false;
        },
        error);
    if (json)
        write("\n]\n");
    // A read error is reported before any write error, and it prevents the commit: rows cut off in
    // the middle must not replace an earlier, whole export.
    if (!read) {
        if (saved)
            saved->cancelWriting();
        printError(error);
        return ExitFailed;
    }
    // QSaveFile and QFile hold small writes back: a full disk shows only when they are flushed.
    written = written && device->flush();
    // commit() is reached only when every write and the flush succeeded, because || stops at the
    // first failure. For standard output `saved` is null and the flush was the last step.
    if (!written || (saved && !saved->commit())) {
        const QString name = saved ? QDir::toNativeSeparators(outputPath) : QStringLiteral("the standard output");
        printError(QStringLiteral("cannot write %1: %2").arg(name, device->errorString()));
        if (saved)
            saved->cancelWriting();
        return ExitFailed;
    }
    return ExitDone;
}

// The causes of failed runs and the keys that failed, as the page shows them.
bool showCauses(ResultsDatabase &database, const ResultsFilter &filter, int top)
{
    // Both counts and shares come from one CauseReport. The shares are taken of the units with a
    // verdict, not of the failed runs, so they need not add up to 100 %: one unit can fail for
    // several causes in several runs.
    QString error;
    CauseReport report;
    if (!failureCauseReport(database, filter, report, error)) {
        printError(error);
        return false;
    }
    const CauseTables &tables = report.tables;
    printLine(QStringLiteral("Causes of failed runs (the first failed check), %1 failed runs, shares of %2 units "
                             "with a verdict:")
                  .arg(tables.failedRuns)
                  .arg(report.unitsWithVerdict));
    if (tables.causes.isEmpty())
        printLine(QStringLiteral("  none"));
    printLine(QStringLiteral("    runs  units  share  cause"));
    // size() is compared with `top` at each step, so a list shorter than `top` is printed whole.
    // The failures that followed a cause are listed in full beneath it and do not count towards
    // `top`.
    for (int i = 0; i < std::min(int(tables.causes.size()), top); ++i) {
        const CauseCount &cause = tables.causes[i];
        // The '%' after the share is followed by a space, so arg() does not take it for a marker.
        // The cause's name comes last, after which no further replacement is made in the line.
        printLine(QStringLiteral("  %1 %2 %3  %4")
                      .arg(cause.runs, 6)
                      .arg(cause.units, 6)
                      .arg(percentText(report.unitShare(cause.units)) + QLatin1Char('%'), 6)
                      .arg(cause.name));
        for (const FollowingFailure &after : cause.following)
            printLine(QStringLiteral("  %1                then %2").arg(after.runs, 6).arg(after.name));
    }
    printLine(QStringLiteral("Keys that failed in runs a key failed:"));
    if (tables.keys.isEmpty())
        printLine(QStringLiteral("  none"));
    for (int i = 0; i < std::min(int(tables.keys.size()), top); ++i) {
        const KeyFailureCount &key = tables.keys[i];
        printLine(QStringLiteral("  %1 %2 %3  %4")
                      .arg(key.runs, 6)
                      .arg(key.units, 6)
                      .arg(percentText(report.unitShare(key.units)) + QLatin1Char('%'), 6)
                      .arg(key.key));
    }
    return true;
}

// Prints the yield per group with a total, then the units tested more than once. `top` bounds the
// second list alone; the groups are all printed.
int showUnitYield(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping, int top)
{
    QString error;
    const QVector<UnitYieldRow> rows = unitYield(database, filter, grouping, error);
    // The second query is skipped when the first has failed, so `error` still holds the first
    // reason and one check below serves both.
    const QVector<RetestedUnit> retested =
        error.isEmpty() ? retestedUnits(database, filter, top, error) : QVector<RetestedUnit>();
    if (!error.isEmpty()) {
        printError(error);
        return ExitFailed;
    }
    int width = 10;
    for (const UnitYieldRow &row : rows)
        width = std::max(width, int(row.group.size()));
    printLine(padded(yieldGroupingName(grouping), width) + QStringLiteral("  units first%  final% retested   runs"));
    // Only counts are added up. The percentages of the last line come from the same methods as in
    // the other rows, applied to the sums, since averaging the groups' percentages would give a
    // group of 2 units the weight of one of 200.
    UnitYieldRow total;
    for (const UnitYieldRow &row : rows) {
        total.units += row.units;
        total.firstPassed += row.firstPassed;
        total.finalPassed += row.finalPassed;
        total.retested += row.retested;
        total.runs += row.runs;
    }
    total.group = QStringLiteral("all");
    for (const UnitYieldRow &row : rows + QVector<UnitYieldRow>{total})
        printLine(QStringLiteral("%1 %2 %3 %4 %5 %6")
                      .arg(padded(row.group, width))
                      .arg(row.units, 6)
                      .arg(percentText(row.firstPassPercent()), 7)
                      .arg(percentText(row.finalPercent()), 7)
                      .arg(row.retested, 8)
                      .arg(row.runs, 6));
    // The heading gives both numbers because the list is cut at `top`: with 34 retested units and
    // the default of 10 it says "the latest 10 of 34".
    printLine(
        QStringLiteral("Units tested more than once (the latest %1 of %2):").arg(retested.size()).arg(total.retested));
    if (retested.isEmpty())
        printLine(QStringLiteral("  none"));
    for (const RetestedUnit &unit : retested)
        printLine(QStringLiteral("  %1: %2").arg(unit.unitId, unit.verdicts.join(QStringLiteral(", "))));
    return ExitDone;
}

// Prints one row per group and a last row for all runs together. That row has a query of its own
// and is not summed from the others: a median cannot be derived from the groups' medians, and an
// hour in which two operators used one station is a working hour of both, yet one hour overall.
int showCycle(ResultsDatabase &database, const ResultsFilter &filter, YieldGrouping grouping)
{
    QString error;
    const QVector<CycleRow> rows = cycleTimes(database, filter, grouping, error);
    CycleRow all;
    // overallCycleTime() is called only if the first query left no error. Both must succeed before
    // the heading is printed.
    if (!error.isEmpty() || !overallCycleTime(database, filter, all, error)) {
        printError(error);
        return ExitFailed;
    }
    int width = 10;
    for (const CycleRow &row : rows)
        width = std::max(width, int(row.group.size()));
    printLine(padded(yieldGroupingName(grouping), width) +
              QStringLiteral("    runs   timed median s  p90 s  hours units/h"));
    // Joined, not formatted: a name is never read as a format.
    const auto column = [](const QString &text, int width) { return text.rightJustified(width, QLatin1Char(' ')); };
    for (const CycleRow &row : rows + QVector<CycleRow>{all})
        printLine(padded(row.group, width) + column(QString::number(row.runs), 8) +
                  column(QString::number(row.timedRuns), 8) + column(cycleSecondsText(row, row.medianSeconds), 9) +
                  column(cycleSecondsText(row, row.p90Seconds), 7) + column(QString::number(row.workingHours), 7) +
                  column(unitsPerHourText(row), 8));
    return ExitDone;
}

// Goes through the tracked measurements, fetches the limits of each and then the capability
// against those limits; the second query needs the result of the first. Rows are printed as they
// are ready, so an error at a later measurement leaves the earlier rows on the screen.
int showCapability(ResultsDatabase &database, const ResultsFilter &filter)
{
    printLine(QStringLiteral("measurement              n        mean          sd  limits                 "
                             "Cp [95% CI]         Cpk [95% CI]"));
    for (const QString &name : trackedMeasurements()) {
        QString error;
        ValidatorLimits limits;
        Capability capability;
        if (!measurementLimits(database, filter, name, limits, error) ||
            !measurementCapability(database, filter, name, limits, capability, error)) {
            printError(error);
            return ExitFailed;
        }
        // A measurement without a value under this filter has no mean or spread to print, so its
        // row is left out.
        if (capability.n == 0)
            continue;
        // Either bound may be absent. A lower limit of 3 alone is shown as ">= 3", both as ">= 3
        // <= 9", and neither as "none", padded to 22 places so that the next columns stay in line.
        QStringList bounds;
        if (limits.hasLower)
            bounds << QStringLiteral(">= %1").arg(limits.lower);
        if (limits.hasUpper)
            bounds << QStringLiteral("<= %1").arg(limits.upper);
        printLine(
            QStringLiteral("%1 %2 %3 %4  %5 %6 %7%8")
                .arg(padded(name, 18))
                .arg(capability.n, 8)
                .arg(capability.mean, 11, 'g', 6)
                .arg(capability.sd, 11, 'g', 6)
                .arg(padded(bounds.isEmpty() ? QStringLiteral("none") : bounds.join(QLatin1Char(' ')), 22))
                .arg(padded(capabilityText(capability.hasCp, capability.cp, capability.cpLow, capability.cpHigh), 20))
                .arg(capabilityText(capability.hasCpk, capability.cpk, capability.cpkLow, capability.cpkHigh))
                .arg(capability.belowTarget() ? QStringLiteral("  below %1").arg(CapabilityTarget) : QString()));
    }
    return ExitDone;
}

// Prints the limits and then just the values that break a rule, not the whole series. The cases
// are tested in order: no values at all, then values without usable limits, then the chart. The
// first two are answers, not failures, and end with exit code 0.
int showControl(ResultsDatabase &database, const ResultsFilter &filter, const QString &name, const Baseline &baseline)
{
    QString error;
    ControlChart chart;
    // The latest ControlJudgedValues values are judged, many more than the page draws: reading every value of
    // a year's units would take the command longer than a person waits.
    if (!controlChart(database, filter, name, baseline, ControlJudgedValues, chart, error)) {
        printError(error);
        return ExitFailed;
    }
    const ControlLimits &limits = chart.limits;
    if (chart.total == 0) {
        printLine(QStringLiteral("No unit has a %1 measurement.").arg(name));
        return ExitDone;
    }
    if (!limits.valid) {
        printLine(QStringLiteral("%1: %2 values; the baseline's %3 give no control limits (fewer than two or no "
                                 "spread)")
                      .arg(name)
                      .arg(chart.total)
                      .arg(limits.baselineCount));
        return ExitDone;
    }
    // Six significant digits ('g', 6) suit measurements of very different size alike: 0.00123457
    // and 1234.57 are both readable. Trailing zeros are dropped, so 2.5 is printed as 2.5.
    printLine(QStringLiteral("%1: %2 values, limits from the first %3: center %4, sigma %5, LCL %6, UCL %7, "
                             "moving range %8, its UCL %9")
                  .arg(name)
                  .arg(chart.total)
                  .arg(limits.baselineCount)
                  .arg(limits.center, 0, 'g', 6)
                  .arg(limits.sigma, 0, 'g', 6)
                  .arg(limits.lower, 0, 'g', 6)
                  .arg(limits.upper, 0, 'g', 6)
                  .arg(limits.movingRangeCenter, 0, 'g', 6)
                  .arg(limits.movingRangeUpper, 0, 'g', 6));
    if (chart.firstShown > 0)
        printLine(
            QStringLiteral("The latest %1 of the %2 values are judged.").arg(chart.values.size()).arg(chart.total));
    int broken = 0;
    // value(i) gives 0 when `breaks` is shorter than `values`, which reads as "no rule broken".
    // Past that test the index is known to be valid, so breaks[i] may be used directly.
    for (int i = 0; i < chart.values.size(); ++i) {
        if (chart.breaks.value(i) == 0)
            continue;
        ++broken;
        const MeasuredValue &value = chart.values[i];
        // The number printed is the value's place in the whole series, counted from 1. If 5000
        // values exist and the latest 2000 are judged, firstShown is 3000 and the first judged
        // value is printed as 3001.
        printLine(QStringLiteral("  %1  %2  %3  %4  %5")
                      .arg(chart.firstShown + i + 1, 6)
                      .arg(value.day, value.unitId)
                      .arg(value.value, 0, 'g', 6)
                      .arg(ruleNames(chart.breaks[i])));
    }
    printLine(QStringLiteral("%1 values break a rule.").arg(broken));
    return ExitDone;
}

// Builds the whole page in memory and then writes it in one go. The path is checked first, so an
// unusable name is refused before the queries for the page are run.
int writeReport(ResultsDatabase &database, const ResultsFilter &filter, const QString &path, const Baseline &baseline)
{
    if (!isFileToWrite(path)) {
        printError(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
        return ExitBadUsage;
    }
    QString error;
    const QByteArray html = resultsReportHtml(database, filter, error, baseline);
    // An empty page is how resultsReportHtml() signals failure; the reason is in `error`.
    if (html.isEmpty()) {
        printError(error);
        return ExitFailed;
    }
    // QSaveFile holds small writes back: a full disk shows only when they are flushed, which commit() does
    // without telling.
    QSaveFile file(path);
    // The steps run from left to right and stop at the first that fails, so commit() puts the new
    // page in place only after all bytes were written and flushed. Until then a page already there
    // under this name is untouched, and cancelWriting() discards the unfinished one.
    if (!file.open(QIODevice::WriteOnly) || file.write(html) != html.size() || !file.flush() || !file.commit()) {
        printError(QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        file.cancelWriting();
        return ExitFailed;
    }
    printLine(QStringLiteral("Wrote %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    return ExitDone;
}

// The command line as given. Qt's own decoding drops a U+FEFF that opens an argument, taking it for a byte
// order mark, and a unit ID may start with one. (Windows hands Qt the command line as UTF-16.)
QStringList commandLine(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // Each argument gets a new decoder, since a decoder keeps state: an incomplete multi-byte
    // character at the end of one argument would otherwise spill into the next. IgnoreHeader is
    // what keeps a leading U+FEFF as an ordinary character.
    QStringList arguments;
    QTextCodec *const codec = QTextCodec::codecForLocale();
    for (int i = 0; i < argc; ++i) {
        const std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder(QTextCodec::IgnoreHeader));
        arguments << decoder->toUnicode(argv[i], int(std::strlen(argv[i])));
    }
    return arguments;
#else
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    return QCoreApplication::arguments();
#endif
}

// What a command printed reached its reader, or the exit code says it did not (a full disk, /dev/full, a
// closed pipe): the C library holds the lines back until the end.
int withStandardOutputWritten(int code)
{
    // fflush() covers what is still held back, ferror() an error in an earlier write when the
    // buffer filled up. A long listing can fail in the middle and still have a final flush that
    // succeeds, so both are asked.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    printError(
        QStringLiteral("cannot write the standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // A failed output changes success into failure, 0 into 1, but does not hide an earlier reason:
    // a wrong command line stays 2.
    return code == ExitDone ? ExitFailed : code;
}

// Declared here so that main() can wrap it. Every way out of runCommand() returns its code instead
// of calling exit(), so the check of standard output also covers --help and --version.
int runCommand(int argc, char *argv[]);

} // namespace

int main(int argc, char *argv[])
{
    return withStandardOutputWritten(runCommand(argc, argv));
}

namespace {

// Checks the whole command line first and opens the database last. The order matters because
// opening a SQLite target that does not exist creates it: a mistyped option must not leave an
// empty database behind. Options are checked for every command, so a bad --top is refused even
// where it would not be used.
int runCommand(int argc, char *argv[])
{
    // The application object comes first and is destroyed last, since locals are destroyed in
    // reverse order. The database declared further down thus closes while Qt's application still
    // exists, which Qt's plugins, database drivers among them, rely on.
    const std::unique_ptr<QCoreApplication> app = makeHeadlessApplication(
        argc, argv,
        {QStringLiteral("rf4ce-results"),
         reportAsked(argc, argv) ? HeadlessDrawing::OffscreenWhereDisplayNeeded : HeadlessDrawing::None});

    QCommandLineParser parser;
    // A single dash before a word means the same as two: -top 5 is read as --top 5 and not as the
    // short options t, o and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Print the program's version."));
    parser.addOption(version);
    parser.addOption(
        {QStringLiteral("results"), QStringLiteral("Where results are stored."), QStringLiteral("TARGET")});
    parser.addOption({QStringLiteral("spool"), QStringLiteral("The spool folder to upload."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("since"), QStringLiteral("First day."), QStringLiteral("DAY")});
    parser.addOption({QStringLiteral("until"), QStringLiteral("Last day."), QStringLiteral("DAY")});
    parser.addOption({QStringLiteral("profile"), QStringLiteral("Only this profile."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("station"), QStringLiteral("Only this station."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("top"), QStringLiteral("How many of each."), QStringLiteral("N")});
    parser.addOption(
        {QStringLiteral("by"), QStringLiteral("What yield or cycle time is grouped by."), QStringLiteral("WHAT")});
    parser.addOption(
        {QStringLiteral("baseline"), QStringLiteral("Control limits from the first N values."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("baseline-until"), QStringLiteral("Control limits from the values up to DAY."),
                      QStringLiteral("DAY")});
    parser.addOption({QStringLiteral("csv"), QStringLiteral("Export as CSV.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Export as JSON.")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Export into this file."), QStringLiteral("FILE")});
    // parse() and not process(): process() prints its own message and ends the program by itself,
    // which would bypass printError() and the exit codes promised in the help.
    if (!parser.parse(commandLine(argc, argv))) {
        printError(parser.errorText() + QStringLiteral(" (see --help)"));
        return ExitBadUsage;
    }
    // Version and help are answered before a command or --results is demanded, so they work on
    // their own.
    if (parser.isSet(version))
        return printVersionLine("rf4ce-results");
    if (parser.isSet(help)) {
        // The text goes through "%s" because it contains percent signs ("90 %", "95 %") that
        // printf would take for conversions.
        std::printf("%s", helpText);
        return ExitDone;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) {
        printError(QStringLiteral("no command given (see --help)"));
        return ExitBadUsage;
    }
    const QString command = arguments.first();
    const QStringList commands = {QStringLiteral("import"),  QStringLiteral("upload"),   QStringLiteral("summary"),
                                  QStringLiteral("unit"),    QStringLiteral("failures"), QStringLiteral("export"),
                                  QStringLiteral("report"),  QStringLiteral("yield"),    QStringLiteral("capability"),
                                  QStringLiteral("control"), QStringLiteral("cycle")};
    // A new command needs an entry in this list, one in the argument counts below and a branch at
    // the end of the function.
    if (!commands.contains(command)) {
        printError(QStringLiteral("'%1' is no command (see --help)").arg(command));
        return ExitBadUsage;
    }
    // `arguments` includes the command, hence the minus 1: for "unit A B" it holds 3 entries, 2 of
    // them after the command, and a count of 1 is refused. A negative count stands for "one or
    // more", as import needs.
    const auto wantArguments = [&](int count, const QString &what) {
        if (arguments.size() - 1 == count || (count < 0 && arguments.size() > 1))
            return true;
        printError(QStringLiteral("%1 %2 (see --help)").arg(command, what));
        return false;
    };
    // After this check the dispatch below may use arguments.at(1) for unit, report and control
    // without testing the size again. The && before each call keeps wantArguments() from printing
    // a message about a command that was not given.
    if ((command == QLatin1String("import") && !wantArguments(-1, QStringLiteral("needs the files to store"))) ||
        (command == QLatin1String("unit") && !wantArguments(1, QStringLiteral("takes one unit ID"))) ||
        (command == QLatin1String("report") && !wantArguments(1, QStringLiteral("takes one file to write"))) ||
        (command == QLatin1String("control") && !wantArguments(1, QStringLiteral("takes one measurement's name"))) ||
        ((command == QLatin1String("upload") || command == QLatin1String("summary") ||
          command == QLatin1String("failures") || command == QLatin1String("export") ||
          command == QLatin1String("yield") || command == QLatin1String("capability") ||
          command == QLatin1String("cycle")) &&
         !wantArguments(0, QStringLiteral("takes no further arguments"))))
        return ExitBadUsage;
    // The two flags are equal when both are given and when neither is, which are the two wrong
    // cases.
    if (command == QLatin1String("export") &&
        parser.isSet(QStringLiteral("csv")) == parser.isSet(QStringLiteral("json"))) {
        printError(QStringLiteral("export takes one of --csv and --json (see --help)"));
        return ExitBadUsage;
    }
    if (command == QLatin1String("upload") && !parser.isSet(QStringLiteral("spool"))) {
        printError(QStringLiteral("upload needs the spool folder: --spool DIR (see --help)"));
        return ExitBadUsage;
    }
    int top = 10;
    if (parser.isSet(QStringLiteral("top"))) {
        bool ok = false;
        top = parser.value(QStringLiteral("top")).toInt(&ok);
        if (!ok || top < 1) {
            printError(QStringLiteral("--top takes a whole number above 0, not '%1'")
                           .arg(parser.value(QStringLiteral("top"))));
            return ExitBadUsage;
        }
    }
    // Day is the default for yield. cycle has another default and so asks again, at its own call,
    // whether --by was given: the value alone does not show whether Day was chosen or left over.
    YieldGrouping grouping = YieldGrouping::Day;
    if (parser.isSet(QStringLiteral("by")) && !yieldGroupingOf(parser.value(QStringLiteral("by")), grouping)) {
        printError(QStringLiteral("--by takes day, station, operator, profile or version, not '%1'")
                       .arg(parser.value(QStringLiteral("by"))));
        return ExitBadUsage;
    }
    Baseline baseline;
    if (!readBaseline(parser, baseline))
        return ExitBadUsage;
    ResultsFilter filter;
    QString error;
    if (!readFilter(parser, filter, error)) {
        printError(error + QStringLiteral(" (see --help)"));
        return ExitBadUsage;
    }
    if (!parser.isSet(QStringLiteral("results"))) {
        printError(QStringLiteral("no database given: --results TARGET (see --help)"));
        return ExitBadUsage;
    }
    const QString targetText = parser.value(QStringLiteral("results"));
    ResultsTarget target;
    // Done for upload too, although uploadSpooled() takes the text and not `target`: a malformed
    // target is thus a wrong command line (2) and not a failed upload (1).
    if (!parseResultsTarget(targetText, target, error)) {
        printError(error);
        return ExitBadUsage;
    }

    // Handled before the database is opened here, because uploadSpooled() is given the target and
    // the time bound itself. The problems go to the error stream and the counts are printed in any
    // case, so a partial upload shows what was achieved.
    if (command == QLatin1String("upload")) {
        const QString spoolFolder = parser.value(QStringLiteral("spool"));
        const UploadResult result = uploadSpooled(targetText, spoolFolder, CommandAnswerBoundMs);
        for (const QString &problem : result.problems)
            printError(problem);
        printLine(QStringLiteral("%1 stored, %2 stored before, %3 still spooled")
                      .arg(result.stored)
                      .arg(result.alreadyStored)
                      .arg(result.remaining));
        // Success needs both: nothing left in the spool and no problem reported. With 5 stored and
        // 1 still spooled the exit code is 1, and a script knows to try again.
        return result.remaining == 0 && result.problems.isEmpty() ? ExitDone : ExitFailed;
    }

    ResultsDatabase database;
    // Set before open(), so the bound is already in place when the connection is made.
    database.setAnswerBound(CommandAnswerBoundMs);
    if (!database.open(target, error)) {
        printError(error);
        return ExitFailed;
    }
    // mid(1) drops the command itself and leaves the files in the order given.
    if (command == QLatin1String("import"))
        return importFiles(database, arguments.mid(1));
    if (command == QLatin1String("summary"))
        return showSummary(database, filter);
    if (command == QLatin1String("unit"))
        return showUnit(database, arguments.at(1));
    if (command == QLatin1String("failures"))
        return showFailures(database, filter, top);
    if (command == QLatin1String("export"))
        return exportRows(database, filter, parser.isSet(QStringLiteral("json")),
                          parser.value(QStringLiteral("output")));
    if (command == QLatin1String("yield"))
        return showUnitYield(database, filter, grouping, top);
    if (command == QLatin1String("capability"))
        return showCapability(database, filter);
    if (command == QLatin1String("cycle"))
        return showCycle(database, filter, parser.isSet(QStringLiteral("by")) ? grouping : YieldGrouping::Station);
    // Without --by the cycle times are grouped by station, not by the Day that `grouping` starts
    // with.
    if (command == QLatin1String("control"))
        return showControl(database, filter, arguments.at(1), baseline);
    // What remains is report, as the list of commands admits no other. A command added to that
    // list without a branch above would end up here and have its argument taken for a file to
    // write.
    return writeReport(database, filter, arguments.at(1), baseline);
}

} // namespace
