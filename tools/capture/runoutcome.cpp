#include "runoutcome.h"

#include "captureoptions.h"

int exitCodeFor(const RunOutcome &outcome)
{
    if (outcome.end == RunEnd::PortLost)
        return ExitPortFailed;
    if (outcome.end == RunEnd::OutputClosed || outcome.outputClosed || outcome.fileNotWhole)
        return ExitOutputFailed;
    if (outcome.checkFailed)
        return ExitTestFailed;
    return ExitDone;
}
