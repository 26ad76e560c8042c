// rf4ce-target-sim: a stand-in for the target device, for trying, demonstrating and testing the tool
// without hardware.
#include "headlessapplication.h"
#include "linecapture.h"
#include "programversion.h"
#include "remote/profilefolder.h"
#include "simcommands.h"
#include "simkeymap.h"
#include "standardinputreader.h"
#include "targetsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Turns "off" into 0, the value that stands for no heartbeat from here on. A typed 0 is refused
// like a negative number or a word, so "250" gives 250, "off" gives 0, and "0" fails. On failure
// `milliseconds` may have been overwritten and must not be used.
bool parseInterval(const QString &text, int &milliseconds)
{
    if (text == QLatin1String("off")) {
        milliseconds = 0;
        return true;
    }
    bool ok = false;
    milliseconds = text.toInt(&ok);
    return ok && milliseconds > 0;
}

// A command line the simulator cannot use: what is wrong, then the whole usage text.
int refuseCommandLine(const QCommandLineParser &parser, const QString &problem)
{
    // Goes to standard error, as the warnings do, so that standard output carries nothing but the
    // simulator's own lines.
    std::fprintf(stderr, "error: %s\n\n%s", qPrintable(problem), qPrintable(parser.helpText()));
    return 2;
}

void printOutputLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered in blocks when it leads to a pipe or a file. Without the flush,
    // a program waiting for the port's path on the first line could wait for good.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Made before the parser asks for the arguments, and declared first so that it outlives the
    // simulator and the input reader, which are destroyed before it when main() returns.
    const std::unique_ptr<QCoreApplication> app =
        makeHeadlessApplication(argc, argv, {QStringLiteral("rf4ce-target-sim"), HeadlessDrawing::None});
    QCoreApplication &application = *app;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates an RF4CE target device on a serial line for the remote tool.\n"
                       "By default it creates a pseudo-terminal and prints its path on the first line;\n"
                       "open that port in the tool. It then sends heartbeats, and the commands below.\n\n") +
        simCommandHelp());
    parser.addHelpOption();
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print the simulator's version and exit."));
    parser.addOption(versionOption);
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Use an existing serial port (115200 8N1) instead of a "
                                                       "pseudo-terminal."),
                                        QStringLiteral("name"));
    const QCommandLineOption scriptOption(
        QStringLiteral("script"),
        QStringLiteral("Run the commands of a file once a tool has opened the line, as if it began with 'wait tool' "
                       "(on a --port, at once); commands typed meanwhile run after it. The whole file is checked "
                       "before the line is served: one line it cannot use, named as FILE:LINE, refuses it."),
        QStringLiteral("file"));
    const QCommandLineOption exitAfterScriptOption(
        QStringLiteral("exit-after-script"),
        QStringLiteral("End the simulator once the --script has run, as a 'quit' at its end would. Otherwise it "
                       "goes on, also once its standard input has ended, until 'quit' or a signal ends it."));
    const QCommandLineOption targetHeartbeatOption(
        QStringLiteral("target-heartbeat"),
        QStringLiteral("Target heartbeat (type 0x00) interval in milliseconds, or off (default 1000)."),
        QStringLiteral("ms|off"), QStringLiteral("1000"));
    const QCommandLineOption controllerHeartbeatOption(
        QStringLiteral("controller-heartbeat"),
        QStringLiteral("Controller heartbeat (type 0x1e) interval in milliseconds, or off (default 1000)."),
        QStringLiteral("ms|off"), QStringLiteral("1000"));
    const QCommandLineOption fastOption(QStringLiteral("fast"),
                                        QStringLiteral("Send voice recordings, and a --replay, as fast as the line "
                                                       "allows."));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play back the target's side of a line capture made by rf4ce-capture --capture, with its "
                       "original timing, once the tool has opened the pseudo-terminal (on a --port, at once). "
                       "The simulator's own heartbeats are off unless asked for; commands run after the replay. "
                       "A capture cut short while it was written is replayed up to its last whole record."),
        QStringLiteral("file"));
    const QCommandLineOption profileOption(
        QStringLiteral("profile"),
        QStringLiteral("Name keys as this remote does: a profile shipped in the profiles folder beside the "
                       "simulator, or any profile folder."),
        QStringLiteral("name|dir"));
    parser.addOption(portOption);
    parser.addOption(scriptOption);
    parser.addOption(exitAfterScriptOption);
    parser.addOption(targetHeartbeatOption);
    parser.addOption(controllerHeartbeatOption);
    parser.addOption(fastOption);
    parser.addOption(profileOption);
    parser.addOption(replayOption);
    // parse() only reports a mistake, where process() would end the program itself. That keeps the
    // wording and the exit status 2 with refuseCommandLine().
    if (!parser.parse(QCoreApplication::arguments()))
        return refuseCommandLine(parser, parser.errorText());
    // Help and version are answered before the remaining checks, so that --help still works beside
    // a stray argument or a bad interval.
    if (helpRequested(parser))
        return printHelp(parser);
    if (parser.isSet(versionOption))
        return printVersionLine(QCoreApplication::applicationName().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return refuseCommandLine(parser,
                                 QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    if (parser.isSet(exitAfterScriptOption) && !parser.isSet(scriptOption))
        return refuseCommandLine(parser, QStringLiteral("--exit-after-script needs a --script"));

    // Checked even when a replay follows that may set them to 0: a bad interval is refused in
    // either case. An option not given yields its default, "1000", and takes the same way.
    int targetInterval = 0;
    int controllerInterval = 0;
    if (!parseInterval(parser.value(targetHeartbeatOption), targetInterval) ||
        !parseInterval(parser.value(controllerHeartbeatOption), controllerInterval))
        return refuseCommandLine(parser, QStringLiteral("heartbeat intervals are milliseconds above 0, or off"));

    // A replay carries the heartbeats of the session it captured.
    QVector<ReplayChunk> replay;
    if (parser.isSet(replayOption)) {
        const QString path = parser.value(replayOption);
        QByteArray text;
        LineCapture capture;
        QString error;
        // If the file cannot be read, the second call is skipped and the reader's own reason
        // stands. Only a file that was read but is no capture gets the longer wording. Success has
        // to leave `error` empty, since that is what the next test goes by.
        if (readInputFile(path, MaximumCaptureBytes, text, error) && !readLineCapture(text, capture, error))
            error = QStringLiteral("not a usable line capture: %1").arg(error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "error: cannot replay %s: %s\n", qPrintable(path), qPrintable(error));
            return 2;
        }
        // A cut capture is still worth replaying, so this warns and goes on.
        if (capture.cutLine > 0)
            std::fprintf(stderr,
                         "warning: %s ends inside line %d, which was cut while it was written (a full disk?): the "
                         "replay stops at the record before it\n",
                         qPrintable(path), capture.cutLine);
        // --fast acts here, while the plan is made, so startReplay() needs no word of it.
        replay = replayPlan(capture, parser.isSet(fastOption));
        // isSet() is false for a value that is only the default. So a plain --replay silences the
        // heartbeat, while "--target-heartbeat 1000" keeps it, though both read as 1000 above.
        if (!parser.isSet(targetHeartbeatOption))
            targetInterval = 0;
        if (!parser.isSet(controllerHeartbeatOption))
            controllerInterval = 0;
    }

    // Stays as constructed without a --profile. The script's lines are prepared with it and the
    // simulator gets the same map later, so a key name means the same in a script and when typed.
    SimKeyMap keyMap;
    if (parser.isSet(profileOption)) {
        QString error;
        if (!loadSimKeyMap(parser.value(profileOption), shippedProfilesFolder(), keyMap, error)) {
            std::fprintf(stderr, "error: %s\n", qPrintable(error));
            return 2;
        }
        // Duplicate names are only warned about; the profile is used all the same.
        for (const QString &warning : duplicateKeyNameWarnings(keyMap))
            std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    }

    // The whole script is read and checked before the line is served: a script with a mistake is refused
    // like any other bad input, rather than run up to it.
    QList<SimCommand> scriptCommands;
    if (parser.isSet(scriptOption)) {
        const QString path = parser.value(scriptOption);
        QByteArray text;
        QString error;
        if (!readInputFile(path, MaximumScriptBytes, text, error)) {
            std::fprintf(stderr, "error: cannot read %s: %s\n", qPrintable(path), qPrintable(error));
            return 2;
        }
        const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
        // Cleared by a bad line without leaving the loop, so that one run names each line that
        // needs mending. The refusal comes after the last.
        bool scriptUsable = true;
        for (int i = 0; i < lines.size(); ++i) {
            SimCommand command;
            if (!prepareSimCommand(lines.at(i), keyMap, command, error)) {
                // The loop counts from 0, the message from 1 as editors do: the third line is
                // reported as FILE:3.
                std::fprintf(stderr, "error: %s:%d: %s\n", qPrintable(path), i + 1, qPrintable(error));
                scriptUsable = false;
            } else if (command.kind != SimCommand::Nothing) {
                // Lines that hold no command are left out of the queue, but they still count in
                // the line numbers.
                scriptCommands.append(command);
            }
        }
        if (!scriptUsable)
            return 2;
        // A script plays a unit: what it sends before any tool has the line would be lost.
        SimCommand waitForTool;
        waitForTool.kind = SimCommand::Wait;
        waitForTool.awaited = SimCommand::ToolOnLine;
        // Put in front even of a script without commands. With --exit-after-script such a run
        // becomes the wait and then the quit: it ends once a tool has come, not at once.
        scriptCommands.prepend(waitForTool);
        if (parser.isSet(exitAfterScriptOption)) {
            SimCommand quit;
            quit.kind = SimCommand::Quit;
            // Last in the queue, so it is submitted after every command of the script.
            scriptCommands.append(quit);
        }
    }

    TargetSimulator simulator;
    // Set before the line is opened, so the simulator has somewhere to print from its first step
    // on.
    simulator.printLine = printOutputLine;
    QString error;
    if (parser.isSet(portOption)) {
        // A line that cannot be opened ends with status 1, while input that cannot be used ends
        // with 2, so a calling script can tell the two apart.
        if (!simulator.openSerialPort(parser.value(portOption), error)) {
            std::fprintf(stderr, "error: %s\n", qPrintable(error));
            return 1;
        }
        // Printed for a given port as well, so that a caller can read the port's name from the
        // first line in either mode.
        printOutputLine(parser.value(portOption));
    } else {
        QString devicePath;
        if (!simulator.openPseudoTerminal(devicePath, error)) {
            std::fprintf(stderr, "error: %s\n", qPrintable(error));
            return 1;
        }
        printOutputLine(devicePath);
    }
    // The first argument picks the heartbeat: false for the target's, true for the controller's.
    simulator.setHeartbeatInterval(false, targetInterval);
    simulator.setHeartbeatInterval(true, controllerInterval);
    simulator.setDefaultVoiceFast(parser.isSet(fastOption));
    simulator.setKeyMap(keyMap);
    // Quitting ends the event loop with 0, which exec() passes on as the program's exit status.
    QObject::connect(&simulator, &TargetSimulator::finished, &application, &QCoreApplication::quit);
    // Started ahead of the commands below, because they are to run after the replay.
    if (parser.isSet(replayOption))
        simulator.startReplay(replay);

    // Submitted before standard input is read, so that typed commands line up behind the whole
    // script.
    for (const SimCommand &command : scriptCommands)
        simulator.submitCommand(command);

    // Standard input: one command per line. Its end leaves the simulator serving the line.
    StandardInputReader input;
    // Both signals are connected before start(), so that neither an early line nor an immediate
    // end of input is missed.
    QObject::connect(&input, &StandardInputReader::lineRead, &simulator, &TargetSimulator::submitLine);
    QObject::connect(&input, &StandardInputReader::ended, &simulator, &TargetSimulator::finishInput);
    input.start();

    return application.exec();
}
