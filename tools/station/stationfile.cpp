/*
 * Reads an INI text into the settings of a test station and builds from them the command line of
 * each unit's run. parseStationText first gathers raw values by section and key, then checks and
 * resolves them, and ends by passing a trial run through unitRunOptions, so that the capture
 * options parser judges the checks before a unit is scanned. The first fault ends the reading with
 * one message. The functions for runs, unit IDs and display lines expect settings filled this way,
 * with defaults put in, paths resolved and the ID pattern compiled.
 */
#include "stationfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

namespace {

// The settings of each section, each read once.
const QStringList stationKeys = {
    QStringLiteral("name"),      QStringLiteral("profile"),        QStringLiteral("checks"),
    QStringLiteral("reference"), QStringLiteral("sentence"),       QStringLiteral("output"),
    QStringLiteral("results"),   QStringLiteral("spool"),          QStringLiteral("unit_pattern"),
    QStringLiteral("key_order"), QStringLiteral("pairing_failure")};
// The parser takes just the keys of these two lists and prints the list when it refuses another
// one. A key added here must also be fetched from the gathered values in parseStationText, or it
// is accepted and has no effect.
const QStringList fixtureKeys = {QStringLiteral("name"), QStringLiteral("port")};

// Options of rf4ce-capture that the station gives each unit's run itself, by the setting that stands for
// them where there is one.
const QHash<QString, QString> &optionsTheStationSets()
{
    // The keys are option names without their dashes, and each value is the phrase shown in
    // brackets in the refusal. An option that unitRunArguments adds belongs here as well, or the
    // checks could give it a second time. The hash is built at the first call and shared after
    // that, so constFind and constEnd of two calls can be compared.
    static const QHash<QString, QString> options = {
        {QStringLiteral("port"), QStringLiteral("port in a [fixture] section")},
        {QStringLiteral("profile"), QStringLiteral("profile")},
        {QStringLiteral("reference"), QStringLiteral("reference")},
        {QStringLiteral("out"), QStringLiteral("output")},
        {QStringLiteral("results"), QStringLiteral("results")},
        {QStringLiteral("spool"), QStringLiteral("spool")},
        {QStringLiteral("unit"), QStringLiteral("the scanned unit ID")},
        {QStringLiteral("station"), QStringLiteral("name")},
        {QStringLiteral("operator"), QStringLiteral("the operator's name")},
        {QStringLiteral("report"), QStringLiteral("the unit's page in its folder")},
        {QStringLiteral("junit"), QStringLiteral("the unit's files in its folder")},
        {QStringLiteral("trace"), QStringLiteral("the unit's files in its folder")},
        {QStringLiteral("capture"), QStringLiteral("the unit's files in its folder")},
        {QStringLiteral("record"), QStringLiteral("the unit's record beside its page")},
        {QStringLiteral("no-record"), QStringLiteral("the unit's record beside its page")},
        {QStringLiteral("guide"), QStringLiteral("the station's window")},
        {QStringLiteral("no-guide"), QStringLiteral("the station's window")},
        {QStringLiteral("keep-going"), QStringLiteral("the station file's pairing setting")},
        {QStringLiteral("events"), QStringLiteral("the unit's files in its folder")},
        {QStringLiteral("json"), QStringLiteral("the station's window")},
        {QStringLiteral("list-ports"), QStringLiteral("the station's window")},
        {QStringLiteral("duration"), QStringLiteral("the station's window")},
        {QStringLiteral("help"), QStringLiteral("the station's window")},
        {QStringLiteral("help-all"), QStringLiteral("the station's window")},
        {QStringLiteral("version"), QStringLiteral("the station's window")},
        {QStringLiteral("fail-fast"), QStringLiteral("pairing_failure")},
    };
    return options;
}

// A path of the file taken against the station file's folder; empty stays empty, and a URL stays as it is.
QString pathFromFile(const QString &fileName, const QString &value)
{
    if (value.isEmpty() || value.contains(QLatin1String("://")))
        return value;
    // With the station file in /srv/line, "../out" becomes /srv/out. An absolute path keeps its
    // place and is only tidied. The current folder of the process plays no part unless the station
    // file's own name is relative.
    return QDir::cleanPath(QFileInfo(fileName).absoluteDir().absoluteFilePath(value));
}

struct Reader
{
    // Both members are references to the parser's own parameters, so a Reader must not outlive
    // that call.
    const QString &fileName;
    QString &error;

    // Returns false in each case, so the parser can write the message and refuse in a single
    // return statement.
    bool fail(int line, const QString &reason)
    {
        error = line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(reason)
                         : QStringLiteral("%1: %2").arg(fileName, reason);
        return false;
    }
};

// The line a setting was written on; 0 when it was not.
int lineOf(const StationSettings &settings, const QString &key)
{
    // Lines are counted from 1, so 0 cannot be a real one; handed on to Reader::fail, it leaves
    // the number out of the message.
    return settings.lines.value(key, 0);
}

} // namespace

bool parseStationText(const QByteArray &text, const QString &fileName, StationSettings &settings, QString &error)
{
    Reader reader{fileName, error};
    // All results go into this local object, which is copied to the caller's settings in the last
    // step. A refusal on the way therefore leaves the caller's settings as they were.
    StationSettings read;
    read.file = fileName;
    // Keyed by section and key, such as "fixture2/port". read.lines uses the same keys, so one
    // string finds both a value and the line it was written on.
    QHash<QString, QString> values;
    QString section;
    QSet<QString> sections;
    const QList<QByteArray> lines = text.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        QByteArray raw = lines.at(index);
        // The text is split at line feeds alone, so a file with Windows line ends still has a
        // carriage return here.
        if (raw.endsWith('\r'))
            raw.chop(1);
        // These three bytes are the UTF-8 byte order mark, which can stand only at the very start
        // of the text.
        if (index == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        // Only whole lines can be comments: a ; or # further along a line stays part of the value.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return reader.fail(lineNumber, QStringLiteral("a section's name ends with ]"));
            // Names are compared in lower case and without outer spaces, so [ Station ] is taken
            // as [station].
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            bool known = section == QLatin1String("station");
            if (section.startsWith(QLatin1String("fixture"))) {
                bool isNumber = false;
                const int number = section.mid(7).toInt(&isNumber);
                // toInt also reads "01" and "+1" as 1, so the name is built again from the number
                // and compared. That leaves one spelling for each fixture, which the check for
                // repeated sections below depends on.
                known = isNumber && number >= 1 && number <= MaxStationFixtures &&
                        section == QStringLiteral("fixture%1").arg(number);
                if (known) {
                    StationFixture fixture;
                    fixture.number = number;
                    fixture.line = lineNumber;
                    read.fixtures.append(fixture);
                }
            }
            if (!known)
                return reader.fail(lineNumber, QStringLiteral("unknown section [%1]: the sections are [station] and "
                                                              "[fixture1] to [fixture%2]")
                                                   .arg(section)
                                                   .arg(MaxStationFixtures));
            // A repeated fixture section has already been appended to read.fixtures at this point,
            // which does no harm because the refusal discards the whole of read.
            if (sections.contains(section))
                return reader.fail(lineNumber, QStringLiteral("[%1] is there twice").arg(section));
            sections.insert(section);
            continue;
        }
        // Only the first equals sign divides the line, so in "checks = --key-timeout=20" the value
        // keeps its own sign.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return reader.fail(lineNumber, QStringLiteral("not a setting (name = value) nor a [section]"));
        if (section.isEmpty())
            return reader.fail(lineNumber, QStringLiteral("a setting before the first section"));
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        const QStringList &known = section == QLatin1String("station") ? stationKeys : fixtureKeys;
        if (!known.contains(key))
            return reader.fail(lineNumber, QStringLiteral("unknown setting \"%1\" in [%2]; it takes %3")
                                               .arg(key, section, known.join(QStringLiteral(", "))));
        // The key is in lower case by now, so "Name" and "name" in one section count as the same
        // setting and the second is refused.
        const QString where = section + QLatin1Char('/') + key;
        if (values.contains(where))
            return reader.fail(lineNumber, QStringLiteral("\"%1\" is set twice in [%2] (first on line %3)")
                                               .arg(key, section)
                                               .arg(read.lines.value(where)));
        values.insert(where, value);
        read.lines.insert(where, lineNumber);
    }

    // Copies a value into its field and refuses when it is empty. The line tells the two causes
    // apart: a setting written without a value has a line and is reported there, while one that
    // was never written has none and is reported by its section.
    const auto required = [&](const QString &where, QString &into) {
        into = values.value(where);
        if (!into.isEmpty())
            return true;
        const int line = lineOf(read, where);
        const QString key = where.section(QLatin1Char('/'), 1);
        const QString inSection = where.section(QLatin1Char('/'), 0, 0);
        return line > 0 ? reader.fail(line, QStringLiteral("\"%1\" is empty").arg(key))
                        : reader.fail(0, QStringLiteral("[%1] has no \"%2\"").arg(inSection, key));
    };
    if (!sections.contains(QStringLiteral("station")))
        return reader.fail(0, QStringLiteral("there is no [station] section"));
    // The checks run from left to right and stop at the first failure, so the error names the
    // first of these four that is missing or empty.
    if (!required(QStringLiteral("station/name"), read.name) ||
        !required(QStringLiteral("station/profile"), read.profile) ||
        !required(QStringLiteral("station/checks"), read.checks) ||
        !required(QStringLiteral("station/output"), read.outputFolder))
        return false;
    read.outputFolder = pathFromFile(fileName, read.outputFolder);
    // A profile given as a path is a folder beside the station file; a bare name is a shipped profile.
    if (read.profile.contains(QLatin1Char('/')) || read.profile.contains(QLatin1Char('\\')))
        read.profile = pathFromFile(fileName, read.profile);
    // The optional settings stay empty when they are missing, also after pathFromFile, and the
    // code further down takes empty as not set.
    read.reference = pathFromFile(fileName, values.value(QStringLiteral("station/reference")));
    read.sentence = values.value(QStringLiteral("station/sentence"));
    read.resultsTarget = pathFromFile(fileName, values.value(QStringLiteral("station/results")));
    read.spoolFolder = pathFromFile(fileName, values.value(QStringLiteral("station/spool")));
    if (!read.spoolFolder.isEmpty() && read.resultsTarget.isEmpty())
        return reader.fail(lineOf(read, QStringLiteral("station/spool")),
                           QStringLiteral("a spool folder without \"results\" holds nothing"));

    // The fallback given to value() covers only a missing key. A key written with nothing after it
    // yields an empty string, which the next check turns into the same pattern, any ID of at least
    // one character.
    read.unitPattern = values.value(QStringLiteral("station/unit_pattern"), QStringLiteral(".+"));
    if (read.unitPattern.isEmpty())
        read.unitPattern = QStringLiteral(".+");
    // Anchoring makes the pattern cover the whole ID: AB\d{3} takes AB123 but neither AB1234 nor
    // XAB123. It is compiled once here and used again for each scanned ID.
    read.unitExpression = QRegularExpression(QRegularExpression::anchoredPattern(read.unitPattern));
    if (!read.unitExpression.isValid())
        return reader.fail(lineOf(read, QStringLiteral("station/unit_pattern")),
                           QStringLiteral("unit_pattern is no regular expression: %1 at character %2")
                               .arg(read.unitExpression.errorString())
                               .arg(read.unitExpression.patternErrorOffset() + 1));

    // "profile" stands in only when the key is missing; "key_order =" with no value gives an empty
    // word and is refused. The same holds for pairing_failure below.
    const QString order = values.value(QStringLiteral("station/key_order"), QStringLiteral("profile")).toLower();
    if (order != QLatin1String("profile") && order != QLatin1String("any"))
        return reader.fail(lineOf(read, QStringLiteral("station/key_order")),
                           QStringLiteral("key_order is \"profile\" or \"any\", not \"%1\"").arg(order));
    read.anyKeyOrder = order == QLatin1String("any");
    const QString pairing = values.value(QStringLiteral("station/pairing_failure"), QStringLiteral("stop")).toLower();
    if (pairing != QLatin1String("stop") && pairing != QLatin1String("continue"))
        return reader.fail(lineOf(read, QStringLiteral("station/pairing_failure")),
                           QStringLiteral("pairing_failure is \"stop\" or \"continue\", not \"%1\"").arg(pairing));
    read.stopWhenPairingFails = pairing == QLatin1String("stop");

    // The checks as rf4ce-capture reads them, without the options the station gives each run itself.
    const int checksLine = lineOf(read, QStringLiteral("station/checks"));
    // Splits at spaces but keeps text in double quotes together, so an option's value may contain
    // spaces.
    read.checkArguments = QProcess::splitCommand(read.checks);
    for (const QString &argument : qAsConst(read.checkArguments)) {
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        // Cuts off a value joined with an equals sign and then the dashes, so "--port=COM3" is
        // looked up as "port". An argument without a leading dash was skipped above, being a value
        // and not an option.
        QString option = argument.section(QLatin1Char('='), 0, 0);
        while (option.startsWith(QLatin1Char('-')))
            option.remove(0, 1);
        const auto set = optionsTheStationSets().constFind(option);
        if (set != optionsTheStationSets().constEnd())
            return reader.fail(
                checksLine,
                QStringLiteral("checks: --%1 is not a check; the station sets it (%2)").arg(option, set.value()));
    }

    if (read.fixtures.isEmpty())
        return reader.fail(0, QStringLiteral("there is no fixture: add a [fixture1] section with its name and port"));
    // The sections may stand in any order in the file. From here on the fixtures go by number, and
    // since repeated sections were refused, no two numbers are equal.
    std::sort(read.fixtures.begin(), read.fixtures.end(),
              [](const StationFixture &a, const StationFixture &b) { return a.number < b.number; });
    QHash<QString, int> portLines;
    QHash<QString, int> nameLines;
    for (StationFixture &fixture : read.fixtures) {
        const QString prefix = QStringLiteral("fixture%1/").arg(fixture.number);
        // The port has no default, so a fixture without one is refused here, with the message
        // naming its section.
        if (!required(prefix + QStringLiteral("port"), fixture.port))
            return false;
        fixture.name = values.value(prefix + QStringLiteral("name"));
        if (fixture.name.isEmpty())
            fixture.name = QStringLiteral("Fixture %1").arg(fixture.number);
        const int portLine = lineOf(read, prefix + QStringLiteral("port"));
        // The fixtures are visited by rising number, so the line quoted in brackets is that of the
        // fixture with the lower number, wherever it stands in the file.
        if (portLines.contains(fixture.port))
            return reader.fail(portLine, QStringLiteral("port %1 is that of another fixture too (line %2)")
                                             .arg(fixture.port)
                                             .arg(portLines.value(fixture.port)));
        portLines.insert(fixture.port, portLine);
        // Names are compared without regard to case, and the default names take part: if fixture 1
        // is called "fixture 2" and fixture 2 has no name, the two clash.
        const QString nameKey = fixture.name.toLower();
        if (nameLines.contains(nameKey))
            return reader.fail(lineOf(read, prefix + QStringLiteral("name")),
                               QStringLiteral("another fixture is named \"%1\" too").arg(fixture.name));
        nameLines.insert(nameKey, fixture.line);
    }

    // Every option the runs will get, read as rf4ce-capture reads them: the checks' values and limits.
    CaptureOptions options;
    QString problem;
    // A trial with a made-up unit and operator, whose options are thrown away. One fixture is
    // enough, because only the port differs between fixtures in the arguments. It has to come
    // after the steps above, which fill in the paths, the split checks and the sorted fixtures it
    // uses.
    if (!unitRunOptions(read, read.fixtures.first(), QStringLiteral("UNIT"), QStringLiteral("OPERATOR"),
                        read.outputFolder, options, problem)) {
        // Problems are blamed on the checks line by default. The reference recording has a setting
        // of its own yet reaches the parser as --reference, so a problem that names this option is
        // traced to that setting's line instead.
        int line = checksLine;
        if (problem.contains(QLatin1String("--reference")) && !read.checks.contains(QLatin1String("--reference")))
            line = lineOf(read, QStringLiteral("station/reference"));
        return reader.fail(line, QStringLiteral("checks: %1").arg(problem));
    }
    settings = read;
    return true;
}

bool readStationFile(const QString &fileName, StationSettings &settings, QString &error)
{
    QFile file(fileName);
    // The isFile test comes first, so a folder is turned away without an attempt to open it. The
    // file is opened without text mode, which leaves line ends for the parser to handle.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2")
                    .arg(fileName, QFileInfo::exists(fileName) ? file.errorString() : QStringLiteral("no such file"));
        return false;
    }
    return parseStationText(file.readAll(), fileName, settings, error);
}

QString stationSpoolFolder(const StationSettings &settings)
{
    // No results target means no spool, whatever else is set. Callers can take an empty return as
    // "no spool in use".
    if (settings.resultsTarget.isEmpty())
        return QString();
    if (!settings.spoolFolder.isEmpty())
        return settings.spoolFolder;
    return QDir(settings.outputFolder).filePath(QStringLiteral("spool"));
}

QStringList unitRunArguments(const StationSettings &settings, const StationFixture &fixture, const QString &unit,
                             const QString &operatorName, const QString &unitFolder)
{
    // The list opens with a program name, as the argument list of a process does, and the options
    // follow it.
    QStringList arguments = {QStringLiteral("rf4ce-station"), QStringLiteral("--port"), fixture.port,
                             QStringLiteral("--profile"), settings.profile};
    // The checks go in just as they were split. The parser has refused those that name an option
    // the station sets, so the options added around them do not repeat one from that table.
    arguments += settings.checkArguments;
    arguments += {QStringLiteral("--guide"),
                  QStringLiteral("--unit"),
                  unit,
                  QStringLiteral("--station"),
                  settings.name,
                  QStringLiteral("--operator"),
                  operatorName,
                  QStringLiteral("--out"),
                  unitFolder,
                  QStringLiteral("--report"),
                  QDir(unitFolder).filePath(QStringLiteral("report.html"))};
    if (!settings.reference.isEmpty())
        arguments += {QStringLiteral("--reference"), settings.reference};
    // A guided run ends at a failed pairing unless told to go on.
    if (!settings.stopWhenPairingFails)
        arguments += QStringLiteral("--keep-going");
    // The spool goes along only with a results target, and in that case stationSpoolFolder returns
    // the folder given or the default one under the output folder.
    if (!settings.resultsTarget.isEmpty())
        arguments += {QStringLiteral("--results"), settings.resultsTarget, QStringLiteral("--spool"),
                      stationSpoolFolder(settings)};
    return arguments;
}

bool unitRunOptions(const StationSettings &settings, const StationFixture &fixture, const QString &unit,
                    const QString &operatorName, const QString &unitFolder, CaptureOptions &options, QString &error)
{
    // Clears what an earlier run may have left in the caller's options before the new arguments
    // are read.
    options = CaptureOptions();
    switch (
        parseCaptureCommandLine(unitRunArguments(settings, fixture, unit, operatorName, unitFolder), options, error)) {
    case CaptureCommandLine::Run:
        return true;
    case CaptureCommandLine::ShowHelp:
    case CaptureCommandLine::ShowVersion:
        // A request for help or the version is no run, so it counts as a failure here and gets a
        // message of its own.
        error = QStringLiteral("no help or version among the checks");
        return false;
    case CaptureCommandLine::Refused:
        // The error already holds the parser's reason and is passed on as it is.
        break;
    }
    return false;
}

bool unitIdAccepted(const StationSettings &settings, const QString &unit)
{
    // A blank scan is refused even when the pattern would match nothing at all, as .* does. Spaces
    // around the ID are ignored for the match, but the caller's string is not changed, so a caller
    // that goes on to use the ID has to trim it itself.
    return !unit.trimmed().isEmpty() && settings.unitExpression.match(unit.trimmed()).hasMatch();
}

QStringList stationSettingsLines(const StationSettings &settings)
{
    // Shows the values in force after parsing, with defaults and resolved paths, and not the text
    // of the file. The spool line depends on the results target, just as the arguments of a run
    // do.
    QStringList lines = {
        QStringLiteral("Station file: %1").arg(QDir::toNativeSeparators(settings.file)),
        QStringLiteral("Station: %1").arg(settings.name),
        QStringLiteral("Profile: %1").arg(settings.profile),
        QStringLiteral("Checks: %1").arg(settings.checks),
        QStringLiteral("Key order: %1").arg(settings.anyKeyOrder ? QStringLiteral("any") : QStringLiteral("profile")),
        QStringLiteral("A unit that does not pair: %1")
            .arg(settings.stopWhenPairingFails ? QStringLiteral("its check ends there")
                                               : QStringLiteral("its check goes on")),
        QStringLiteral("Reference recording: %1")
            .arg(settings.reference.isEmpty() ? QStringLiteral("none") : QDir::toNativeSeparators(settings.reference)),
        QStringLiteral("Sentence: %1").arg(settings.sentence.isEmpty() ? QStringLiteral("none") : settings.sentence),
        QStringLiteral("Output folder: %1").arg(QDir::toNativeSeparators(settings.outputFolder)),
        QStringLiteral("Results: %1")
            .arg(settings.resultsTarget.isEmpty() ? QStringLiteral("not stored")
                                                  : QDir::toNativeSeparators(settings.resultsTarget)),
        QStringLiteral("Spool: %1")
            .arg(settings.resultsTarget.isEmpty() ? QStringLiteral("none")
                                                  : QDir::toNativeSeparators(stationSpoolFolder(settings))),
        QStringLiteral("Unit IDs: %1").arg(settings.unitPattern),
    };
    // Gives lines such as "Fixture 2: Left on COM4". Name and port are filled in by one arg call,
    // so a percent sign with a digit in the name is not taken for a place to fill.
    for (const StationFixture &fixture : settings.fixtures)
        lines.append(QStringLiteral("Fixture %1: %2 on %3").arg(fixture.number).arg(fixture.name, fixture.port));
    return lines;
}
