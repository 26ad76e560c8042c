// rf4ce-station: the window in which a bench operator checks unit after unit, on one to four fixtures, with
// the checks, the record and the results store of rf4ce-capture.
#include "captureoptions.h"
#include "common/stoprequests.h"
#include "programversion.h"
#include "remote/profilefolder.h"
#include "resultsspool.h"
#include "runchecks.h"
#include "stationfile.h"
#include "stationwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

namespace {

const char helpText[] =
    "Usage: rf4ce-station [options] STATION-FILE\n"
    "The window in which a bench operator checks RF4CE remote units one after another: the operator signs\n"
    "in, scans each unit, and is guided through its checks on a picture of the remote (pairing, identify,\n"
    "each key, the voice), on one to four fixtures side by side. Each unit's record is written and stored as\n"
    "rf4ce-capture stores it (the results database, or its spool while the database is away).\n"
    "\n"
    "STATION-FILE is the INI file the bench engineer sets up once: the station's name, its fixtures (a name\n"
    "and a serial port each), the profile, the checks and their limits as rf4ce-capture takes them, the\n"
    "reference recording and the sentence to read, the output folder, the results target and spool, and the\n"
    "pattern unit IDs must match (the README has a complete example). A file that is wrong anywhere is\n"
    "refused at start with its line and the reason.\n"
    "\n"
    "Keys: F1 to F4 go to that fixture's scan field; Enter answers Ready, Y and N answer the identify\n"
    "question, S skips the key asked for (it fails).\n"
    "\n"
    "Exit codes: 0 the window was closed; 2 the station file or a file it names cannot be used.\n"
    "\n"
    "Options:\n"
    "  -h, --help             Show this help and exit.\n"
    "  --version              Print the program's version and exit.\n"
    "  --check                Read and check the station file, say what is wrong on standard error, and\n"
    "                         exit: 0 when the station can start with it, 2 when not.\n"
    "  --status-file <file>   For test rigs: append what each fixture shows (its step, the prompt, the\n"
    "                         unit's earlier runs, how the picture marks each key, the verdict with the\n"
    "                         failed checks, where the record went) to this file, one JSON object a line,\n"
    "                         as it changes.\n";

bool hasArgument(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// What the station file names, checked as rf4ce-capture checks its command line: the profile, the reference,
// the output folder, the results target and its spool. The line that names what is wrong, where one does.
bool checkStationFiles(const StationSettings &settings, StationProfile &profile, QString &error)
{
    CaptureOptions options;
    QString problem;
    const auto fail = [&](const QString &key, const QString &reason) {
        const int line = settings.lines.value(QStringLiteral("station/") + key, 0);
        error = line > 0 ? QStringLiteral("%1:%2: %3").arg(settings.file).arg(line).arg(reason)
                         : QStringLiteral("%1: %2").arg(settings.file, reason);
        return false;
    };
    if (!unitRunOptions(settings, settings.fixtures.first(), QStringLiteral("UNIT"), QStringLiteral("OPERATOR"),
                        settings.outputFolder, options, problem))
        return fail(QStringLiteral("checks"), problem);
    // Each unit's page goes into the unit's own folder, made when the unit starts: the output folder is what
    // is checked here.
    options.reportFile.clear();
    RunSetup setup;
    if (!checkRunSetup(options, shippedProfilesFolder(), setup, problem)) {
        QString key = QStringLiteral("checks");
        if (problem.contains(QLatin1String("profile")))
            key = QStringLiteral("profile");
        else if (problem.contains(QLatin1String("reference")) || problem.contains(settings.reference))
            key = QStringLiteral("reference");
        else if (problem.contains(QLatin1String("output folder")) || problem.contains(QLatin1String("--out")))
            key = QStringLiteral("output");
        return fail(key, problem);
    }
    if (!settings.resultsTarget.isEmpty()) {
        problem = resultsTargetProblem(settings.resultsTarget);
        if (!problem.isEmpty())
            return fail(QStringLiteral("results"), problem);
        problem = spoolFolderProblem(stationSpoolFolder(settings));
        if (!problem.isEmpty())
            return fail(settings.spoolFolder.isEmpty() ? QStringLiteral("output") : QStringLiteral("spool"), problem);
    }
    if (!options.keyTest && options.pairCheckMs <= 0 && !options.identify && !options.checkRecordings)
        return fail(QStringLiteral("checks"), QStringLiteral("checks: no check is asked for (--pair-check, --identify, "
                                                             "--key-test or a recording check)"));
    profile.name = setup.profileName;
    profile.folder = setup.profileFolder;
    profile.keys = setup.profileKeys;
    profile.basePicture = loadProfilePicture(QDir(setup.profileFolder).filePath(QLatin1String(basePictureFileName)));
    profile.litPicture = loadProfilePicture(QDir(setup.profileFolder).filePath(QLatin1String(litPictureFileName)));
    return true;
}

QtMessageHandler otherMessages = nullptr;

// The toolkit looks up a runtime folder the station does not use, and says so where none is set (a rig's
// shell); a clean start writes nothing on standard error.
void withoutRuntimeFolderNotice(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    otherMessages(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // Help and version need no display: a manual page is made from --help where there is none.
    if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")) {
        std::fputs(helpText, stdout);
        return ExitDone;
    }
    if (hasArgument(argc, argv, "--version"))
        return printVersionLine("rf4ce-station") == 0 ? ExitDone : ExitOutputFailed;
    const bool checkOnly = hasArgument(argc, argv, "--check");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Checking a file shows nothing: it runs where no display is.
    if (checkOnly)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    otherMessages = qInstallMessageHandler(withoutRuntimeFolderNotice);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rf4ce-station"));
    QApplication::setDesktopFileName(QStringLiteral("rf4ce-station"));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("station-file"), QStringLiteral("The station file."));
    parser.addOption({QStringLiteral("check"), QStringLiteral("Check the station file and exit.")});
    parser.addOption({QStringLiteral("status-file"), QStringLiteral("What each fixture shows, for test rigs."),
                      QStringLiteral("file")});
    if (!parser.parse(QApplication::arguments()) || parser.positionalArguments().size() != 1) {
        const QString error =
            parser.errorText().isEmpty() ? QStringLiteral("give one station file") : parser.errorText();
        std::fprintf(stderr, "rf4ce-station: %s (see --help)\n", qPrintable(error));
        return ExitBadUsage;
    }

    StationSettings settings;
    StationProfile profile;
    QString error;
    if (!readStationFile(parser.positionalArguments().constFirst(), settings, error) ||
        !checkStationFiles(settings, profile, error)) {
        std::fprintf(stderr, "rf4ce-station: %s\n", qPrintable(error));
        if (!checkOnly)
            QMessageBox::critical(nullptr, QStringLiteral("RF4CE station"),
                                  QStringLiteral("The station file cannot be used:\n%1").arg(error));
        return ExitBadUsage;
    }
    if (!checkOnly && !QDir().mkpath(settings.outputFolder)) {
        error = QStringLiteral("%1: cannot make the output folder %2").arg(settings.file, settings.outputFolder);
        std::fprintf(stderr, "rf4ce-station: %s\n", qPrintable(error));
        QMessageBox::critical(nullptr, QStringLiteral("RF4CE station"), error);
        return ExitBadUsage;
    }
    if (checkOnly) {
        std::printf("%s: the station can start with it (%d fixture%s)\n", qPrintable(settings.file),
                    int(settings.fixtures.size()), settings.fixtures.size() == 1 ? "" : "s");
        return ExitDone;
    }

    StationWindow window(settings, profile, parser.value(QStringLiteral("status-file")));
    // A stop from outside (SIGTERM, a closed session, logoff, shutdown) closes the window as its close button
    // does: every unit under way ends as a run cut short, its record whole.
    StopRequests stopRequests;
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &window,
                     [&window](const QString &cause) { window.closeWhenUnitsEnd(cause); });
    window.resize(1200, 900);
    window.show();
    return application.exec();
}
