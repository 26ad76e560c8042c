/*
 * Turns the command line of the capture tool into a CaptureOptions, or into one line of error
 * text. parseCaptureCommandLine runs parseArguments on a freshly built CaptureParser, which holds
 * the option declarations, and escapes the error text of a refusal. Help and version are answered
 * first, then --list-ports and --replay-capture each take a short path of their own, and what
 * remains is checked as a run on a port. The checks go in order and stop at the first failure, so
 * options are complete when the result is Run. The functions at the end give the help text from
 * the same declarations and map a codec choice to its preset name and settings.
 */
#include "captureoptions.h"

#include "audio/codecsettings.h"
#include "voiceanalysis.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

// Timers count milliseconds in an int: a little over 24 days.
constexpr double LongestWaitSeconds = 2000000;

// CaptureParser decodes this with fromLatin1, so it has to stay within Latin-1: a dash typed as
// UTF-8 would show as three wrong characters. Qt prints a description as it stands, so the line
// breaks and the indent of the exit code table are set by hand here.
const char *const description =
    "Runs the remote tool's serial, protocol and audio workers without the window: prints what the target\n"
    "reports as it happens, saves voice recordings with a quality report each, and can capture the line,\n"
    "send pair and identify requests, test a remote's keys, compare each recording with a spoken reference\n"
    "and write a bench report (HTML) and JUnit results when the run ends.\n"
    "\n"
    "Events go to standard output, one line each, stamped with the date and time to the millisecond:\n"
    "connected, heartbeat (with --heartbeats), key, voice_start, voice_end, recording, rejected, packet,\n"
    "sent, pair_check, port_lost, key_seen, key_failed, key_released_unpressed, key_test and stopped. --json prints "
    "them as JSON Lines; the README lists\n"
    "their fields. Errors go to standard error. The workers' debug lines are off; set\n"
    "QT_LOGGING_RULES=\"default.debug=true\" to see them on standard error.\n"
    "\n"
    "Recording checks: with --junit, --max-lost-blocks, --min-peak-dbfs, --min-snr or --min-coverage every\n"
    "recording is checked: no more blocks lost than --max-lost-blocks (default 0), no sequence gaps, a peak of\n"
    "at least --min-peak-dbfs when given, a signal-to-noise ratio against --reference of at least --min-snr\n"
    "when given (a run with --min-snr and no recording fails too), and with --min-snr or --min-coverage at\n"
    "least --min-coverage percent of the reference covered (default 90). Without these options nothing is\n"
    "checked, and the report says \"recorded, not checked\".\n"
    "\n"
    "Exit codes:\n"
    "  0  the run ended as asked: --duration ran out, Ctrl-C or SIGTERM, or --key-test saw every key; and\n"
    "     every check passed\n"
    "  1  a check failed: --key-test ended with keys never pressed, a key stuck (held longer than --max-hold)\n"
    "     or a key code the profile does not have; --pair-check saw no key report in time; or a recording\n"
    "     failed a check\n"
    "  2  bad usage: an unknown option or value, a missing profile, a file that cannot be used\n"
    "  3  the port could not be opened, or it was lost during the run\n"
    "  4  a file of the run could not be written whole: a --trace or --capture write failed (told once on\n"
    "     standard error; nothing more is written to that file), a recording was lost or is incomplete, a\n"
    "     report (a recording's, --report or --junit) could not be written, or standard output was closed\n"
    "     (the run then ends as on Ctrl-C)\n"
    "A lost port (3) or a file not whole (4) says more than failed checks (1) and is the exit code then; the\n"
    "--junit file lists the failed checks and the run's own error alike, and has no failure when the exit\n"
    "code is 0.\n"
    "\n"
    "Ctrl-C and SIGTERM end the run cleanly: what was read is handled, a recording in progress is saved,\n"
    "the --report and --junit files are written and every file is closed. Nothing named on the command line\n"
    "is created or emptied before the port is open.\n"
    "SIGHUP (the terminal closed) ends a run as SIGTERM does; on Windows so do Ctrl-Break, closing the\n"
    "console window, logoff, shutdown and taskkill without /f.";

// Holds Qt's parser and the option objects together, so that parsing and the help text work from
// one set of declarations. Code that asks whether an option was given passes the member itself, as
// in parser.isSet(p.port), and a misspelt option is then a compile error instead of a name that
// quietly matches nothing.
struct CaptureParser
{
    // The member initialisers below have all run before this body starts, so the options are
    // complete when the parser copies them.
    CaptureParser()
    {
        parser.setApplicationDescription(QString::fromLatin1(description));
        // With this mode a word after a single dash is one long option: -port means --port and is
        // not read as the letters p, o, r and t.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Qt builds its own help option, with the short form -h as well. Keeping the returned
        // object makes isSet(p.help) true for either spelling.
        help = parser.addHelpOption();
        parser.addOption(version);
        // An option declared below but left out of this list is unknown to parse(), and a command
        // line that uses it is refused. The help text shows the options in this order.
        parser.addOptions({listPorts,    port,    heartbeats,  json,          profile,     codec,     out,
                           trace,        capture, pcapng,      replayCapture, events,      pair,      identify,
                           keyTest,      timeout, maxHold,     pairCheck,     duration,    report,    junit,
                           reference,    minSnr,  minCoverage, maxLostBlocks, minPeakDbfs, unit,      station,
                           operatorName, guide,   noGuide,     keyTimeout,    failFast,    keepGoing, record,
                           noRecord,     results, spool});
    }

    QCommandLineParser parser;
    // A placeholder that the constructor overwrites with the option Qt returns, which is why this
    // member is not const like the others. It needs a name because QCommandLineOption has no
    // default constructor.
    QCommandLineOption help{QStringLiteral("help")};
    // Declared by hand instead of through addVersionOption, which would add the short form -v too.
    // The parser just reports that it was asked for; printing is left to the caller.
    const QCommandLineOption version{QStringLiteral("version"),
                                     QStringLiteral("Print the program's version and exit.")};
    // Combines with --json and no other option. parseArguments returns for it before a port is
    // asked for.
    const QCommandLineOption listPorts{
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial ports of this machine: name, path, description, manufacturer, USB vendor "
                       "and product id, serial number, and whether another program holds the port (each port "
                       "is opened briefly to tell). Then exit.")};
    // Required for a run. Help, version, --list-ports and --replay-capture are settled before its
    // absence is checked.
    const QCommandLineOption port{QStringLiteral("port"),
                                  QStringLiteral("The target's serial port: a name --list-ports shows, or the "
                                                 "path of any serial device (a pseudo-terminal too)."),
                                  QStringLiteral("name|path")};
    const QCommandLineOption heartbeats{QStringLiteral("heartbeats"),
                                        QStringLiteral("Print heartbeat events and keep heartbeat lines in the "
                                                       "trace (off by default).")};
    const QCommandLineOption json{QStringLiteral("json"),
                                  QStringLiteral("Print events (and --list-ports) as JSON Lines.")};
    const QCommandLineOption profile{
        QStringLiteral("profile"),
        QStringLiteral("Remote profile: a folder under the shipped profiles, or any profile folder. Gives the "
                       "keys their names and the custom codec settings."),
        QStringLiteral("name|dir")};
    // The last argument is the default that value() returns when the option is absent, so an
    // absent --codec reads as "hardware" and passes the same comparison as a typed one.
    const QCommandLineOption codec{QStringLiteral("codec"),
                                   QStringLiteral("Codec preset of the voice recordings: hardware (Microsoft "
                                                  "ADPCM, 103-byte blocks, the default), software (IMA ADPCM, "
                                                  "104-byte blocks) or custom (the --profile's settings)."),
                                   QStringLiteral("hardware|software|custom"), QStringLiteral("hardware")};
    const QCommandLineOption out{QStringLiteral("out"),
                                 QStringLiteral("Folder for the recordings and their reports (created if "
                                                "missing; default: the working directory)."),
                                 QStringLiteral("dir")};
    const QCommandLineOption trace{QStringLiteral("trace"),
                                   QStringLiteral("Write the trace log, as the tool's \"Save to File\" does, "
                                                  "to this file as the run goes."),
                                   QStringLiteral("file")};
    const QCommandLineOption capture{QStringLiteral("capture"),
                                     QStringLiteral("Write every byte of the line, both directions, with its "
                                                    "time, to this file; rf4ce-target-sim --replay plays it back."),
                                     QStringLiteral("file")};
    const QCommandLineOption pcapng{
        QStringLiteral("pcapng"),
        QStringLiteral("Write every frame of the line, both directions, as read and as sent, to this file as a "
                       "pcapng capture for Wireshark and tshark (link type 147, USER0; the README says how to "
                       "install the dissector), as the run goes: microsecond time stamps, the direction, bytes "
                       "that are no frame marked, and the run's steps as packet comments."),
        QStringLiteral("file")};
    // The "-" is handed on in eventsFile as plain text; nothing in the parser gives it a meaning.
    const QCommandLineOption events{
        QStringLiteral("events"),
        QStringLiteral("Write the events to this file instead of standard output (text, or JSON lines with --json), "
                       "as the run goes. In guided mode on a terminal they go to events.txt in the --out folder "
                       "(named for the unit like its other files), so that the terminal shows only the guide; "
                       "'--events -' keeps them on standard output."),
        QStringLiteral("file")};
    // Its presence alone, even with an empty value, sends the command line to parseConversion,
    // where an empty value is then refused.
    const QCommandLineOption replayCapture{
        QStringLiteral("replay-capture"),
        QStringLiteral("Convert a line capture written by --capture to --pcapng instead of running on a port: the "
                       "same packets a run with --pcapng writes, timed by the capture's milliseconds. Goes with "
                       "--pcapng, and --profile and --codec for the interface's description."),
        QStringLiteral("file")};
    const QCommandLineOption pair{QStringLiteral("pair"), QStringLiteral("Send a pair request once connected.")};
    const QCommandLineOption identify{QStringLiteral("identify"),
                                      QStringLiteral("Send an identify (\"Find Me\") request once connected.")};
    const QCommandLineOption keyTest{QStringLiteral("key-test"),
                                     QStringLiteral("Test every key of the --profile: print each key when it is "
                                                    "first pressed and how many remain; exit 0 once all were "
                                                    "pressed, 1 when the run ends first.")};
    // Ends up as milliseconds in timeoutMs and is refused without --key-test. A limit for other
    // runs is --duration.
    const QCommandLineOption timeout{QStringLiteral("timeout"),
                                     QStringLiteral("With --key-test: give up after this many seconds."),
                                     QStringLiteral("seconds")};
    const QCommandLineOption maxHold{
        QStringLiteral("max-hold"),
        QStringLiteral("With --key-test: a key held (pressed with the hold flags) longer than this without its "
                       "release fails as stuck (default 10). The test waits for the release of a held key before "
                       "it ends."),
        QStringLiteral("seconds")};
    // Implies --pair: parseArguments sets options.pair when a check time was given, so giving both
    // is harmless.
    const QCommandLineOption pairCheck{
        QStringLiteral("pair-check"),
        QStringLiteral("Check pairing: send a pair request once connected; the check passes when the unit's first "
                       "key report arrives within this many seconds of it, and fails otherwise."),
        QStringLiteral("seconds")};
    // A lone "-" goes into identity.unit unchanged. Characters that a file name cannot hold are
    // accepted here too, so code that builds names from the unit has to escape them.
    const QCommandLineOption unit{
        QStringLiteral("unit"),
        QStringLiteral("The unit under test, usually its serial number: in every event, the reports and the JUnit "
                       "suite, and in the names of the files the command line names (--report, --junit, --trace, "
                       "--capture), each of which gets \"-<unit>-<date and time of the run>\" before its "
                       "extension so that no unit's files overwrite another's. Any character may be in it: one "
                       "that a file name cannot hold is written there as %XX. \"-\" asks for it on the terminal "
                       "(a barcode scanner types it and presses Enter)."),
        QStringLiteral("id")};
    const QCommandLineOption guide{
        QStringLiteral("guide"),
        QStringLiteral("Guide the operator step by step (on by itself when standard input and output are a "
                       "terminal): what to do before each step in words, the keys that remain, each recording's "
                       "verdict as soon as it is made, and one line PASS or FAIL for the unit at the end. Typing "
                       "s and Enter skips the key asked for (it fails, the check goes on); with --identify the "
                       "operator answers y or n. The guide writes to standard error.")};
    const QCommandLineOption noGuide{QStringLiteral("no-guide"), QStringLiteral("No guide, also on a terminal.")};
    // Tied to --key-test by the parser, but not to --guide: the guide may come on by itself on a
    // terminal, which is not looked at here.
    const QCommandLineOption keyTimeout{
        QStringLiteral("key-timeout"),
        QStringLiteral("In guided mode: each key asked for fails when it is not pressed within this many seconds, "
                       "and the guide goes on to the next."),
        QStringLiteral("seconds")};
    const QCommandLineOption failFast{QStringLiteral("fail-fast"),
                                      QStringLiteral("End the run at the first check that fails.")};
    const QCommandLineOption keepGoing{
        QStringLiteral("keep-going"),
        QStringLiteral("In guided mode: go on to the other checks when the unit fails pairing (without it, a unit "
                       "that does not pair ends its check there, the checks after it not judged).")};
    const QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Write the unit's test record to this file as the run goes: line-delimited JSON in the Open "
                       "Compute Project's Test and Validation Output format 2.0, one line per artifact, each "
                       "written whole, so a run cut short leaves a valid beginning. With --unit it is written by "
                       "default, beside the --report file (its name with .jsonl) or in the --out folder "
                       "(record-<unit>-<date and time>.jsonl)."),
        QStringLiteral("file.jsonl")};
    // Accepted as text without looking at whether it is a file or a URL. The parser checks just
    // that there will be a record to store.
    const QCommandLineOption results{
        QStringLiteral("results"),
        QStringLiteral("When the run ends, store the unit's test record in this results database, in one "
                       "transaction: a SQLite file (made with its tables when new) or "
                       "postgresql://user@host:port/database (the password from libpq's password file, service "
                       "file or environment, never the URL). When the database is away the record waits in the "
                       "--spool folder, the run says so and ends with its verdict; the next run that stores, or "
                       "rf4ce-results upload, stores it. Needs a record: --unit or --record."),
        QStringLiteral("file|url")};
    const QCommandLineOption spool{
        QStringLiteral("spool"),
        QStringLiteral("With --results: the folder where records wait while the database is away (default: spool "
                       "in the --out folder)."),
        QStringLiteral("dir")};
    const QCommandLineOption noRecord{QStringLiteral("no-record"),
                                      QStringLiteral("No test record, also for a named unit.")};
    const QCommandLineOption station{
        QStringLiteral("station"), QStringLiteral("The test station's name, for the reports."), QStringLiteral("name")};
    // The member cannot have the option's own name, because operator is a C++ keyword.
    const QCommandLineOption operatorName{
        QStringLiteral("operator"), QStringLiteral("The operator's name, for the reports."), QStringLiteral("name")};
    const QCommandLineOption duration{
        QStringLiteral("duration"), QStringLiteral("End the run after this many seconds."), QStringLiteral("seconds")};
    const QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("When the run ends (also on Ctrl-C, SIGTERM or a lost port), write one HTML page that any "
                       "browser opens without a network: the run, the key test with the remote's picture, and "
                       "for each recording its waveform, level, spectrogram, figures, checks and a player. The "
                       "players link to the recordings relative to this file: keep them together."),
        QStringLiteral("file.html")};
    // Naming this file is enough to switch the recording checks on, even when no limit is given.
    const QCommandLineOption junit{
        QStringLiteral("junit"),
        QStringLiteral("When the run ends, write JUnit XML for a CI server: one testsuite, a testcase for the key "
                       "test and for each check of each recording, a failure with its reason. Turns the "
                       "recording checks on."),
        QStringLiteral("file.xml")};
    const QCommandLineOption reference{
        QStringLiteral("reference"),
        QStringLiteral("A 16-bit PCM mono WAV at 16000 Hz of what is spoken into the remote, at least 1 s long and "
                       "not silent: each recording is compared with it (delay, correlation, signal-to-noise ratio "
                       "and how much of it the recording covers, in its report)."),
        QStringLiteral("file.wav")};
    // Refused without --reference and above the highest figure the analysis can give. Zero and
    // negative levels are accepted.
    const QCommandLineOption minSnr{
        QStringLiteral("min-snr"),
        QStringLiteral("Check: each recording's signal-to-noise ratio against --reference is at least this "
                       "many dB (up to 120); whatever the recording holds besides the reference counts as noise. "
                       "A run without a recording fails. Needs --reference; checks --min-coverage too."),
        QStringLiteral("dB")};
    const QCommandLineOption minCoverage{
        QStringLiteral("min-coverage"),
        QStringLiteral("Check: each recording covers at least this many percent of --reference (default 90 with "
                       "--min-snr). Needs --reference."),
        QStringLiteral("percent")};
    // Giving it switches the checks on even with the value 0, because parseArguments looks at
    // whether it was given and not at the number.
    const QCommandLineOption maxLostBlocks{
        QStringLiteral("max-lost-blocks"),
        QStringLiteral("Check: no recording lost more voice blocks than this (default 0 when checks are on)."),
        QStringLiteral("count")};
    // The values are mostly negative, and "--min-peak-dbfs -30" works as two words: Qt takes the
    // word after a value option as its value, even when that begins with a dash.
    const QCommandLineOption minPeakDbfs{
        QStringLiteral("min-peak-dbfs"),
        QStringLiteral("Check: each recording's peak level is at least this many dBFS (0 or below), i.e. the "
                       "remote heard something."),
        QStringLiteral("dBFS")};
};

// Converts a number of seconds, fractions allowed, to whole milliseconds. On failure it fills
// error, with the option's name put after the dashes, and leaves milliseconds as it was. Callers
// run it just for options that were given, since the empty text of an absent one would be refused.
bool parseSeconds(const QString &name, const QString &text, int &milliseconds, QString &error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > LongestWaitSeconds) {
        // The 'f' format with no decimals writes the limit as 2000000; the default format would
        // turn it into 2e+06.
        error = QStringLiteral("--%1 takes a number of seconds above 0 and up to %2, not '%3'")
                    .arg(name)
                    .arg(LongestWaitSeconds, 0, 'f', 0)
                    .arg(text);
        return false;
    }
    // A very short time must not round to 0, since a time above 0 is what marks a wait as asked
    // for: 0.0004 s is 0.4 ms, rounds to 0 and becomes 1. An ordinary value such as 2.5 gives
    // 2500.
    milliseconds = qMax(1, qRound(seconds * 1000));
    return true;
}

// A level in dB: any finite number, or for a level of the 16-bit range (dBFS) 0 or below.
bool parseDecibels(const QString &name, const QString &text, bool fullScale, double &decibels, QString &error)
{
    bool ok = false;
    decibels = text.toDouble(&ok);
    // fullScale selects the dBFS rule. Full scale is 0 dBFS and no sample lies above it, so "3" is
    // refused with fullScale set and accepted as a plain dB figure without it; "-20" passes either
    // way.
    if (!ok || !std::isfinite(decibels) || (fullScale && decibels > 0)) {
        error = fullScale ? QStringLiteral("--%1 takes a level in dBFS, 0 or below, not '%2'").arg(name, text)
                          : QStringLiteral("--%1 takes a number of dB, not '%2'").arg(name, text);
        return false;
    }
    return true;
}

} // namespace

namespace {

// The error line quotes what the user gave; a control character in it (a line feed, say) would break the
// line or the terminal, so it is shown escaped.
QString oneLine(const QString &text)
{
    // Builds a new string, since one character can become up to four: a line feed turns into a
    // backslash and an n, and an escape character (0x1b) into \x1b.
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            line += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// Declared ahead because parseCaptureCommandLine, which calls it, stands outside the unnamed
// namespace and before the definition. The namespace blocks of this source are one and the same,
// so the later definition matches this declaration.
CaptureCommandLine parseArguments(const QStringList &arguments, CaptureOptions &options, QString &error);

} // namespace

// The entry point. The arguments must begin with the program's name, as
// QCoreApplication::arguments() does, because Qt's parser skips the first one. Use options just
// when the result is Run: a refusal may come after some fields are filled.
CaptureCommandLine parseCaptureCommandLine(const QStringList &arguments, CaptureOptions &options, QString &error)
{
    const CaptureCommandLine result = parseArguments(arguments, options, error);
    // Escaping once here covers the messages of parseArguments, parseConversion and Qt alike, so
    // the code that writes a message can quote the user's text as it was typed.
    if (result == CaptureCommandLine::Refused)
        error = oneLine(error);
    return result;
}

namespace {

// --replay-capture converts a file and runs nothing: only the options that say what the interface was go
// with it.
CaptureCommandLine parseConversion(CaptureParser &p, CaptureOptions &options, QString &error)
{
    // Expects options to be reset and pcapngFile and replayCaptureFile to be filled by
    // parseArguments already. Here the profile and the codec are added and the combination is
    // checked.
    QCommandLineParser &parser = p.parser;
    // optionNames() lists the options that were given, in the order given, so the message names
    // the first one that does not belong. Testing against a list of allowed names refuses a newly
    // added option by default.
    for (const QString &name : parser.optionNames()) {
        if (name != QLatin1String("replay-capture") && name != QLatin1String("pcapng") &&
            name != QLatin1String("profile") && name != QLatin1String("codec")) {
            error = QStringLiteral("--replay-capture goes only with --pcapng, --profile and --codec, not with --%1")
                        .arg(name);
            return CaptureCommandLine::Refused;
        }
    }
    // An option given with an empty value counts as set, so isSet alone does not show that there
    // is something to use. --codec needs no entry here, because an empty codec matches no name
    // below and is refused there.
    for (const QCommandLineOption *option : {&p.replayCapture, &p.pcapng, &p.profile}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
            error = QStringLiteral("--%1 needs a value").arg(option->names().first());
            return CaptureCommandLine::Refused;
        }
    }
    // An empty --pcapng was refused above, so an empty name here means that the option is absent.
    if (options.pcapngFile.isEmpty()) {
        error = QStringLiteral("--replay-capture converts a line capture: give --pcapng FILE too");
        return CaptureCommandLine::Refused;
    }
    options.profile = parser.value(p.profile);
    const QString codec = parser.value(p.codec);
    if (codec == QLatin1String("software")) {
        options.codec = CaptureCodec::Software;
    } else if (codec == QLatin1String("custom")) {
        options.codec = CaptureCodec::Custom;
    } else if (codec != QLatin1String("hardware")) {
        // Reached for anything but the three names. For "hardware" no branch is taken, and codec
        // keeps the value that the reset to CaptureOptions() gave it.
        error = QStringLiteral("--codec takes hardware, software or custom, not '%1'").arg(codec);
        return CaptureCommandLine::Refused;
    }
    if (options.codec == CaptureCodec::Custom && options.profile.isEmpty()) {
        error = QStringLiteral("--codec custom takes its settings from a profile: give --profile too");
        return CaptureCommandLine::Refused;
    }
    return CaptureCommandLine::Run;
}

// Does the checking for both kinds of use. Options that allow no others beside them are settled
// first, then the values are read and tested in groups. A check that depends on another value
// stands after the line that reads it, so take care when moving one.
CaptureCommandLine parseArguments(const QStringList &arguments, CaptureOptions &options, QString &error)
{
    CaptureParser p;
    QCommandLineParser &parser = p.parser;
    // parse() and not process(): process() prints the error and ends the program itself, while
    // this leaves the message and the exit code to the caller.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return CaptureCommandLine::Refused;
    }
    // Tested before the stray arguments and missing options, so --help answers even when the rest
    // of the line is incomplete. An unknown option has been refused by parse() by then. With both
    // --help and --version, help wins.
    if (parser.isSet(p.help))
        return CaptureCommandLine::ShowHelp;
    if (parser.isSet(p.version))
        return CaptureCommandLine::ShowVersion;
    // The tool takes options alone, so a bare word is a mistake, such as a value left behind by a
    // stray space. The first one is quoted.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return CaptureCommandLine::Refused;
    }
    // A value option given twice would silently take one of them.
    for (const QCommandLineOption *option :
         {&p.port,      &p.profile,       &p.codec,       &p.out,           &p.trace,       &p.capture,
          &p.pcapng,    &p.replayCapture, &p.timeout,     &p.duration,      &p.report,      &p.junit,
          &p.reference, &p.minSnr,        &p.minCoverage, &p.maxLostBlocks, &p.minPeakDbfs, &p.maxHold,
          &p.pairCheck, &p.unit,          &p.station,     &p.operatorName}) {
        // values() also returns the default of an option that was not given, so an absent --codec
        // counts as one value and passes.
        if (parser.values(*option).size() > 1) {
            error = QStringLiteral("--%1 is given more than once").arg(option->names().first());
            return CaptureCommandLine::Refused;
        }
    }

    // Clears what the caller passed in, so that fields whose options are absent have their
    // defaults. Help, version and the refusals above return before this and leave the caller's
    // object untouched.
    options = CaptureOptions();
    options.listPorts = parser.isSet(p.listPorts);
    options.json = parser.isSet(p.json);
    if (options.listPorts) {
        // Ports are listed without a run, so an option that would have no effect is refused
        // instead of ignored. The remaining fields stay at their defaults.
        for (const QString &name : parser.optionNames()) {
            if (name != QLatin1String("list-ports") && name != QLatin1String("json")) {
                error = QStringLiteral("--list-ports goes only with --json, not with --%1").arg(name);
                return CaptureCommandLine::Refused;
            }
        }
        return CaptureCommandLine::Run;
    }

    options.port = parser.value(p.port);
    options.heartbeats = parser.isSet(p.heartbeats);
    options.profile = parser.value(p.profile);
    options.outFolder = parser.value(p.out);
    options.traceFile = parser.value(p.trace);
    options.captureFile = parser.value(p.capture);
    options.pair = parser.isSet(p.pair);
    options.identify = parser.isSet(p.identify);
    options.keyTest = parser.isSet(p.keyTest);
    // Read before the branch to parseConversion, which tests options.pcapngFile and would
    // otherwise find it empty.
    options.pcapngFile = parser.value(p.pcapng);
    options.eventsFile = parser.value(p.events);
    options.replayCaptureFile = parser.value(p.replayCapture);

    // Has to come before the port check, since a conversion opens no port and would be refused for
    // lacking one.
    if (parser.isSet(p.replayCapture))
        return parseConversion(p, options, error);
    // Catches both a missing --port and one with an empty value, as an unset shell variable in
    // quotes gives.
    if (!parser.isSet(p.port) || options.port.isEmpty()) {
        error = QStringLiteral("no port: give --port NAME|PATH (--list-ports shows the machine's ports)");
        return CaptureCommandLine::Refused;
    }
    const QString codec = parser.value(p.codec);
    if (codec == QLatin1String("hardware")) {
        options.codec = CaptureCodec::Hardware;
    } else if (codec == QLatin1String("software")) {
        options.codec = CaptureCodec::Software;
    } else if (codec == QLatin1String("custom")) {
        options.codec = CaptureCodec::Custom;
    } else {
        error = QStringLiteral("--codec takes hardware, software or custom, not '%1'").arg(codec);
        return CaptureCommandLine::Refused;
    }
    options.reportFile = parser.value(p.report);
    options.junitFile = parser.value(p.junit);
    options.referenceFile = parser.value(p.reference);
    // Later checks take an empty string to mean that the option is absent. Refusing empty values
    // here makes that true for the profile and the reference, and stops --junit "" from silently
    // leaving the checks off.
    for (const QCommandLineOption *option :
         {&p.profile, &p.out, &p.trace, &p.capture, &p.pcapng, &p.report, &p.junit, &p.reference}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
            error = QStringLiteral("--%1 needs a value").arg(option->names().first());
            return CaptureCommandLine::Refused;
        }
    }
    if (options.codec == CaptureCodec::Custom && options.profile.isEmpty()) {
        error = QStringLiteral("--codec custom takes its settings from a profile: give --profile too");
        return CaptureCommandLine::Refused;
    }
    if (options.keyTest && options.profile.isEmpty()) {
        error = QStringLiteral("--key-test tests the keys of a profile: give --profile too");
        return CaptureCommandLine::Refused;
    }
    // The dependency is tested before the number, so "--timeout abc" without --key-test is told
    // about the missing option and not about the value.
    if (parser.isSet(p.timeout) && !options.keyTest) {
        error = QStringLiteral("--timeout goes with --key-test (for a run of fixed length use --duration)");
        return CaptureCommandLine::Refused;
    }
    // The && keeps parseSeconds from running for an absent option, so timeoutMs then stays at its
    // default. The other time options work the same way.
    if (parser.isSet(p.timeout) &&
        !parseSeconds(QStringLiteral("timeout"), parser.value(p.timeout), options.timeoutMs, error))
        return CaptureCommandLine::Refused;
    if (parser.isSet(p.duration) &&
        !parseSeconds(QStringLiteral("duration"), parser.value(p.duration), options.durationMs, error))
        return CaptureCommandLine::Refused;
    if (parser.isSet(p.maxHold) && !options.keyTest) {
        error = QStringLiteral("--max-hold goes with --key-test");
        return CaptureCommandLine::Refused;
    }
    if (parser.isSet(p.maxHold) &&
        !parseSeconds(QStringLiteral("max-hold"), parser.value(p.maxHold), options.maxHoldMs, error))
        return CaptureCommandLine::Refused;
    if (parser.isSet(p.pairCheck) &&
        !parseSeconds(QStringLiteral("pair-check"), parser.value(p.pairCheck), options.pairCheckMs, error))
        return CaptureCommandLine::Refused;
    // A pair check sends the request itself.
    options.pair = options.pair || options.pairCheckMs > 0;
    // Both flags are kept because there are three states: guide asked for, guide forbidden, and
    // neither, where the caller decides from the terminal.
    options.guide = parser.isSet(p.guide);
    options.noGuide = parser.isSet(p.noGuide);
    if (options.guide && options.noGuide) {
        error = QStringLiteral("--guide and --no-guide contradict each other");
        return CaptureCommandLine::Refused;
    }
    if (parser.isSet(p.keyTimeout) && !options.keyTest) {
        error = QStringLiteral("--key-timeout goes with --key-test");
        return CaptureCommandLine::Refused;
    }
    if (parser.isSet(p.keyTimeout) &&
        !parseSeconds(QStringLiteral("key-timeout"), parser.value(p.keyTimeout), options.keyTimeoutMs, error))
        return CaptureCommandLine::Refused;
    options.failFast = parser.isSet(p.failFast);
    options.keepGoing = parser.isSet(p.keepGoing);
    options.recordFile = parser.value(p.record);
    options.noRecord = parser.isSet(p.noRecord);
    if (parser.isSet(p.record) && options.recordFile.isEmpty()) {
        error = QStringLiteral("--record needs a value");
        return CaptureCommandLine::Refused;
    }
    if (parser.isSet(p.record) && options.noRecord) {
        error = QStringLiteral("--record and --no-record contradict each other");
        return CaptureCommandLine::Refused;
    }
    options.identity.unit = parser.value(p.unit);
    options.identity.station = parser.value(p.station);
    options.identity.operatorName = parser.value(p.operatorName);
    // A name made of blanks is refused as well, but the trimming serves this test alone: " A1 " is
    // stored with its spaces.
    for (const QCommandLineOption *option : {&p.unit, &p.station, &p.operatorName}) {
        if (parser.isSet(*option) && parser.value(*option).trimmed().isEmpty()) {
            error = QStringLiteral("--%1 needs a value").arg(option->names().first());
            return CaptureCommandLine::Refused;
        }
    }
    options.resultsTarget = parser.value(p.results);
    options.spoolFolder = parser.value(p.spool);
    if (parser.isSet(p.spool) && options.resultsTarget.isEmpty()) {
        error = QStringLiteral("--spool goes with --results");
        return CaptureCommandLine::Refused;
    }
    // A record exists when the unit is named or a record file is given, and --no-record rules it
    // out. So --results with --record alone passes, while --results with --unit and --no-record is
    // refused.
    if (!options.resultsTarget.isEmpty() &&
        (options.noRecord || (options.identity.unit.isEmpty() && options.recordFile.isEmpty()))) {
        error = QStringLiteral("--results stores the unit's test record: name the unit (--unit) or give --record");
        return CaptureCommandLine::Refused;
    }

    if (parser.isSet(p.minSnr) && options.referenceFile.isEmpty()) {
        error = QStringLiteral("--min-snr checks each recording against a reference: give --reference too");
        return CaptureCommandLine::Refused;
    }
    // A flag of its own is needed because any finite level up to the limit, 0 included, is a valid
    // value and none is left over to mean "not given".
    options.minSnrGiven = parser.isSet(p.minSnr);
    if (options.minSnrGiven &&
        !parseDecibels(QStringLiteral("min-snr"), parser.value(p.minSnr), false, options.minSnrDb, error))
        return CaptureCommandLine::Refused;
    // The figure stops at 120 dB: a check above it could never pass.
    if (options.minSnrGiven && options.minSnrDb > HighestSnrDb) {
        error = QStringLiteral("--min-snr takes a number of dB up to %1, not '%2'")
                    .arg(HighestSnrDb)
                    .arg(parser.value(p.minSnr));
        return CaptureCommandLine::Refused;
    }
    if (parser.isSet(p.minCoverage) && options.referenceFile.isEmpty()) {
        error = QStringLiteral("--min-coverage checks each recording against a reference: give --reference too");
        return CaptureCommandLine::Refused;
    }
    options.minCoverageGiven = parser.isSet(p.minCoverage);
    if (options.minCoverageGiven) {
        bool ok = false;
        options.minCoveragePercent = parser.value(p.minCoverage).toDouble(&ok);
        // isfinite is needed beside the range, since "nan" converts and is neither below 0 nor
        // above 100. Both ends are allowed: 0 and 100 pass.
        if (!ok || !std::isfinite(options.minCoveragePercent) || options.minCoveragePercent < 0 ||
            options.minCoveragePercent > 100) {
            error = QStringLiteral("--min-coverage takes a percentage from 0 to 100, not '%1'")
                        .arg(parser.value(p.minCoverage));
            return CaptureCommandLine::Refused;
        }
    }
    options.minPeakGiven = parser.isSet(p.minPeakDbfs);
    if (options.minPeakGiven &&
        !parseDecibels(QStringLiteral("min-peak-dbfs"), parser.value(p.minPeakDbfs), true, options.minPeakDbfs, error))
        return CaptureCommandLine::Refused;
    if (parser.isSet(p.maxLostBlocks)) {
        bool ok = false;
        // toInt refuses fractions and numbers too large for an int, so "1.5" ends in the error
        // below and is not cut to 1.
        options.maxLostBlocks = parser.value(p.maxLostBlocks).toInt(&ok);
        if (!ok || options.maxLostBlocks < 0) {
            error = QStringLiteral("--max-lost-blocks takes a whole number of blocks, 0 or more, not '%1'")
                        .arg(parser.value(p.maxLostBlocks));
            return CaptureCommandLine::Refused;
        }
    }
    // Any single check option turns the checking of recordings on as a whole. The limit on lost
    // blocks is tested by its presence, since its value may equal the default. --reference alone
    // does not count: it compares but judges nothing.
    options.checkRecordings = !options.junitFile.isEmpty() || options.minSnrGiven || options.minCoverageGiven ||
                              options.minPeakGiven || parser.isSet(p.maxLostBlocks);
    options.maxLostBlocksGiven = parser.isSet(p.maxLostBlocks);
    return CaptureCommandLine::Run;
}

} // namespace

QString captureHelpText()
{
    // Builds a parser just for the text; helpText() returns a string of its own, so nothing refers
    // to the temporary afterwards. Qt takes the program's name in the usage line from the
    // application object, so that has to exist before this is called.
    return CaptureParser().parser.helpText();
}

QString codecPresetName(CaptureCodec codec)
{
    // The switch has no default label, so a compiler can warn when a codec is added and not
    // handled here. Custom leaves the switch and gets the name after it.
    switch (codec) {
    case CaptureCodec::Hardware:
        return QString::fromLatin1(HardwareCodecPreset.name);
    case CaptureCodec::Software:
        return QString::fromLatin1(SoftwareCodecPreset.name);
    case CaptureCodec::Custom:
        break;
    }
    return QString::fromLatin1(CustomCodecPresetName);
}

// The caller passes the custom settings whatever the codec is; they are returned for Custom and
// ignored for the two presets. They have to be loaded from the profile before this call when the
// codec is Custom.
CodecSettings codecSettingsOf(CaptureCodec codec, const CodecSettings &custom)
{
    switch (codec) {
    case CaptureCodec::Hardware:
        return HardwareCodecPreset.settings;
    case CaptureCodec::Software:
        return SoftwareCodecPreset.settings;
    case CaptureCodec::Custom:
        break;
    }
    return custom;
}
