#ifndef CAPTURECONVERSION_H
#define CAPTURECONVERSION_H

#include "captureoptions.h"

#include <QString>

// rf4ce-capture --replay-capture FILE --pcapng OUT: a line capture written by --capture, converted to the
// pcapng capture a run with --pcapng writes. The target's reads go through the same frame recovery, so the
// packets are the same; their times are the capture's, to the millisecond. The pcapng file follows the
// rules of a run's files: a regular file, not the capture itself, and nothing written when the capture
// cannot be read. Warnings and errors go to standard error as one line each. The exit code: 0 done,
// 2 a file that cannot be used, 4 the pcapng file not written whole.
int convertLineCapture(const CaptureOptions &options, const QString &profilesFolder);

#endif // CAPTURECONVERSION_H
