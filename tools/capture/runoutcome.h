#ifndef RUNOUTCOME_H
#define RUNOUTCOME_H

// What decides the exit code of a run of rf4ce-capture, gathered as it goes. The run keeps it and asks
// exitCodeFor() whenever it says or writes the code: in the results files, the stopped event and at exit.

// What ended the run first; a later cause changes nothing.
enum class RunEnd {
    Asked,        // --duration ran out, --timeout, a signal, or the key test passed
    OutputClosed, // standard output no longer took a line
    PortLost,
};

struct RunOutcome
{
    RunEnd end = RunEnd::Asked;
    // A check of the run failed: the key test with keys never pressed, a recording's check, or no recording
    // where --min-snr asked for one.
    bool checkFailed = false;
    // A file of the run is not whole: a --trace or --capture write, a recording, a recording's report, the
    // --report or --junit file.
    bool fileNotWhole = false;
    // Standard output went away, also after the run had ended otherwise.
    bool outputClosed = false;
};

// The exit code (CaptureExitCode) for what happened: a lost port says most, then a file not whole or a
// closed output, then a failed check.
int exitCodeFor(const RunOutcome &outcome);

#endif // RUNOUTCOME_H
