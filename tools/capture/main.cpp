// rf4ce-capture: the remote tool's serial, protocol and audio workers without the window, for test rigs,
// scripts and bug reports.
#include "captureconversion.h"
#include "captureevents.h"
#include "captureoptions.h"
#include "capturerun.h"
#include "common/stoprequests.h"
#include "headlessapplication.h"
#include "portlisting.h"
#include "programversion.h"
#include "protocol/targetlink.h"
#include "remote/profilefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

void printError(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
}

// Whether a port can be opened now. Opening is the only way every platform can tell.
PortState portState(const QSerialPortInfo &info)
{
    QSerialPort port(info);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return PortState{PortState::Free, QString()};
    }
    if (portHeldElsewhere(port.error(), info.systemLocation()))
        return PortState{PortState::Held, QString()};
    return PortState{PortState::Unavailable, port.errorString()};
}

// How long the listing waits for a port to open: a port that does not answer (an idle UART under Wine, a
// Bluetooth link whose device is away, which Windows takes many seconds to give up on) must not hold it.
constexpr int PortAnswerMs = 2000;

// portState() within PortAnswerMs. The open runs on a thread of its own; one that does not come back in time
// is left to end with the process (nothing interrupts an open portably), and the port is listed as not
// answering.
PortState portStateInTime(const QSerialPortInfo &info)
{
    // The answer is handed over under a standard mutex, which every thread checker understands.
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        PortState state;
    };
    auto answer = std::make_shared<Answer>();
    // A thread of the toolkit's own: opening a port makes socket notifiers, which need one.
    QThread *opener = QThread::create([info, answer] {
        const PortState state = portState(info);
        const std::lock_guard<std::mutex> lock(answer->mutex);
        answer->state = state;
        answer->done = true;
        answer->given.notify_all();
    });
    opener->start();
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->given.wait_for(lock, std::chrono::milliseconds(PortAnswerMs), [&answer] { return answer->done; })) {
        // Kept where the process can still reach them: they end with it.
        static auto *const stillOpening = new std::vector<QThread *>;
        stillOpening->push_back(opener);
        return PortState{PortState::Unavailable,
                         QStringLiteral("it did not answer within %1 s").arg(PortAnswerMs / 1000.0)};
    }
    const PortState state = answer->state;
    lock.unlock();
    opener->wait();
    delete opener;
    return state;
}

int listPorts(bool json)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty() && !json)
        printError(QStringLiteral("this machine lists no serial ports"));
    for (const QSerialPortInfo &port : ports) {
        const PortState state = portStateInTime(port);
        const QByteArray line = json ? portListingJson(port, state) : portListingText(port, state).toLocal8Bit();
        std::printf("%s\n", line.constData());
    }
    std::fflush(stdout);
    return ExitDone;
}

// The bench report's pictures draw text, which needs a GUI application; a run without a report stays a core
// application. The command line is parsed properly later; here a look for the option will do.
bool reportAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strncmp(argument, "--report", 8) == 0 || std::strncmp(argument, "-report", 7) == 0)
            return true;
    }
    return false;
}

bool isTerminal(int fd)
{
#ifdef Q_OS_WIN
    return ::_isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

// One line from standard input, read a byte at a time so that nothing after it is taken from the operator's
// later answers. False at the end of the input before any line end.
bool readStandardInputLine(QByteArray &line)
{
    line.clear();
    for (;;) {
        char byte = 0;
#ifdef Q_OS_WIN
        const int got = ::_read(0, &byte, 1);
#else
        const int got = static_cast<int>(::read(0, &byte, 1));
#endif
        if (got != 1)
            return !line.isEmpty();
        if (byte == '\n')
            return true;
        if (byte != '\r')
            line.append(byte);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The report is drawn off screen, whatever display there may be.
    const std::unique_ptr<QCoreApplication> app = makeHeadlessApplication(
        argc, argv,
        {QStringLiteral("rf4ce-capture"),
         reportAsked(argc, argv) ? HeadlessDrawing::OffscreenWhereDisplayNeeded : HeadlessDrawing::None});
    QCoreApplication &application = *app;
    // The workers' debug lines are for developers; QT_LOGGING_RULES still turns them back on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    CaptureOptions options;
    QString error;
    switch (parseCaptureCommandLine(QCoreApplication::arguments(), options, error)) {
    case CaptureCommandLine::ShowHelp:
        std::printf("%s", qPrintable(captureHelpText()));
        return ExitDone;
    case CaptureCommandLine::ShowVersion:
        return printVersionLine(QCoreApplication::applicationName().toStdString()) == 0 ? ExitDone : ExitOutputFailed;
    case CaptureCommandLine::Refused:
        printError(error + QStringLiteral(" (see --help)"));
        return ExitBadUsage;
    case CaptureCommandLine::Run:
        break;
    }
    if (options.listPorts)
        return listPorts(options.json);
    if (!options.replayCaptureFile.isEmpty())
        return convertLineCapture(options, shippedProfilesFolder());

    // A person at a terminal is guided; a script that reads the output is not, unless it asks.
    if (!options.guide && !options.noGuide && isTerminal(0) && isTerminal(1))
        options.guide = true;
    // A guided operator's terminal shows the guide alone: the events go to a file beside the recordings.
    if (options.guide && isTerminal(1) && options.eventsFile.isEmpty())
        options.eventsFile = QDir(options.outFolder.isEmpty() ? QDir::currentPath() : options.outFolder)
                                 .filePath(QStringLiteral("events.txt"));
    // "--unit -": the unit's ID from the terminal, as a barcode scanner types it, once the rest of the command
    // line is known to be usable: an operator who scanned a unit is not then told the command was wrong.
    if (options.identity.unit == QLatin1String("-")) {
        CaptureRun probe(options);
        if (!probe.prepare(&error)) {
            printError(error);
            return ExitBadUsage;
        }
        std::fprintf(stderr, "Unit ID (scan or type it, then Enter): ");
        std::fflush(stderr);
        QByteArray line;
        const bool read = readStandardInputLine(line);
        // A NUL would cut the ID short wherever it goes (the text, a file name, the database): refused, not cut.
        if (line.contains('\0')) {
            printError(QStringLiteral("--unit -: the unit ID given on standard input holds a NUL byte"));
            return ExitBadUsage;
        }
        options.identity.unit = QString::fromLocal8Bit(line.constData(), line.size()).trimmed();
        if (!read || options.identity.unit.isEmpty()) {
            printError(QStringLiteral("--unit -: no unit ID was given on standard input"));
            return ExitBadUsage;
        }
    }

#ifdef SIGPIPE
    // A closed standard output (piped into head, say) is a failed write the run handles, not a killing signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CaptureRun run(options);
    // From here on a stop from outside (Ctrl-C, SIGTERM, SIGHUP; on Windows also the console closed, logoff
    // and shutdown) ends the run through its ordinary path, also one that comes while the run is still
    // starting: it then ends as soon as it has started. Once this object is gone (every return below), a
    // handler that waits for the run to close returns.
    StopRequests stopRequests;
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &run,
                     [&run](const QString &cause) { run.requestStop(cause); });
    if (!run.prepare(&error)) {
        printError(error);
        return ExitBadUsage;
    }
    QObject::connect(&run, &CaptureRun::finished, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    int exitCode = ExitPortFailed;
    if (!run.start(&error, &exitCode)) {
        printError(error);
        return exitCode;
    }
    return application.exec();
}
