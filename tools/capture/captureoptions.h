#ifndef CAPTUREOPTIONS_H
#define CAPTUREOPTIONS_H

#include "audio/codecsettings.h"
#include "runidentity.h"

#include <QString>
#include <QStringList>

// How a run of rf4ce-capture ends, as its exit code.
enum CaptureExitCode {
    ExitDone = 0,         // the run ended as asked: its duration, a signal, a passed key test
    ExitTestFailed = 1,   // the key test ended with keys never pressed, or a recording failed its checks
    ExitBadUsage = 2,     // the command line, a profile or a file named on it cannot be used
    ExitPortFailed = 3,   // the port could not be opened, or was lost during the run
    ExitOutputFailed = 4, // a file of the run could not be written whole, or standard output closed
};

// Which codec preset reads the voice blocks, as the tool's codec box offers them.
enum class CaptureCodec { Hardware, Software, Custom };

// The command line, checked for everything that needs no file.
struct CaptureOptions
{
    bool listPorts = false;
    QString port;
    bool heartbeats = false;
    bool json = false;
    QString profile;
    CaptureCodec codec = CaptureCodec::Hardware;
    QString outFolder; // empty: the working directory
    QString traceFile;
    QString captureFile;
    // The line as a pcapng capture for Wireshark, written as the run goes.
    QString pcapngFile;
    // Where the events go instead of standard output; in guided mode on a terminal a file in the --out folder
    // unless "-" (standard output) is given.
    QString eventsFile;
    // A line capture to convert to --pcapng instead of a run on a port.
    QString replayCaptureFile;
    bool pair = false;
    bool identify = false;
    bool keyTest = false;
    int timeoutMs = 0; // 0: the key test waits as long as the run lasts
    // A key held longer than this without its release fails the key test as stuck.
    int maxHoldMs = 10000;
    // --pair-check: the pair request is sent, and the first key report must come within this time (0: off).
    int pairCheckMs = 0;

    // Guided mode, for a person at the bench: asked for with --guide, or on when standard input and output
    // are a terminal (main decides that).
    bool guide = false;
    bool noGuide = false;
    // In guided mode, the time each key is given before it fails (0: as long as the run lasts).
    int keyTimeoutMs = 0;
    // The run ends at the first check that fails.
    bool failFast = false;
    // In guided mode, a failed pairing ends the check unless this is given.
    bool keepGoing = false;

    // The unit under test, the station and the operator: in every event, the reports and the names of the
    // run's files (--unit - asks for the ID on the terminal).
    RunIdentity identity;
    int durationMs = 0; // 0: the run lasts until a signal or the end of a key test

    // The bench report: an HTML page and JUnit results, written when the run ends.
    QString reportFile;
    QString junitFile;
    // The unit's test record (line-delimited JSON, OCP Test and Validation Output 2.0), written as the run
    // goes. With --unit it is on by default beside the report, or in the output folder.
    QString recordFile;
    bool noRecord = false;
    // Where the unit's record is stored when the run ends: a SQLite file or a PostgreSQL connection; a
    // record that cannot be stored waits in the spool folder (default: "spool" in the --out folder).
    QString resultsTarget;
    QString spoolFolder;
    // A recording of what is spoken into the remote, for comparing each recording with.
    QString referenceFile;
    // Each recording is checked (and a failed check fails the run) when any of --junit, --max-lost-blocks,
    // --min-peak-dbfs, --min-snr or --min-coverage is given.
    bool checkRecordings = false;
    int maxLostBlocks = 0;
    bool maxLostBlocksGiven = false;
    bool minPeakGiven = false;
    double minPeakDbfs = 0;
    bool minSnrGiven = false;
    double minSnrDb = 0;
    // How much of the reference each recording must cover; checked with --min-snr or --min-coverage.
    bool minCoverageGiven = false;
    double minCoveragePercent = 90;
};

enum class CaptureCommandLine { Run, ShowHelp, ShowVersion, Refused };

// Parses the arguments (the program name first). Refused: `error` holds one line that says what is wrong.
CaptureCommandLine parseCaptureCommandLine(const QStringList &arguments, CaptureOptions &options, QString &error);

// The text of --help: options, events and exit codes.
QString captureHelpText();

// The preset name of the tool's codec box for a codec choice.
QString codecPresetName(CaptureCodec codec);
// The settings the voice is read with for a codec choice: a built-in preset's, or the profile's custom ones.
CodecSettings codecSettingsOf(CaptureCodec codec, const CodecSettings &custom);

#endif // CAPTUREOPTIONS_H
