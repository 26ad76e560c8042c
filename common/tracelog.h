#ifndef TRACELOG_H
#define TRACELOG_H

#include "common/timestamps.h"

#include <QDateTime>
#include <QFile>
#include <QString>

// Text rules of the trace view, kept free of widgets so they can be checked directly.

// "Type: 0x1e" anywhere in a posted line marks a controller heartbeat, "Type: 0x0" a target heartbeat.
// Both are plain, case-sensitive substring tests on the trace line the protocol worker writes.
bool isControllerHeartbeatLine(const QString &traceString);
bool isTargetHeartbeatLine(const QString &traceString);

// The line as shown: "hh:mm:ss:zzz | " followed by the posted text, substituted in one pass so that a
// percent sign in the text comes through unchanged.
QString stampedTraceLine(const QTime &time, const QString &traceString);

// "%1-trace_log.txt" with the file stamp of the moment of saving.
QString traceLogFileName(const QDateTime &dateTime);

// Creates the trace log file of the moment of saving as a new file, opened for writing: under the stamp's
// name when it is free, else "<stamp>-2-trace_log.txt", "<stamp>-3-..." (an earlier log of the same
// second is never replaced, and a link at the name is never followed). False with the reason otherwise;
// the file's name is then the one that failed.
bool createTraceLogFile(QFile &file, const QDateTime &dateTime, QString *reason);

// The bytes of a saved trace log: the trace view's text in the system's 8-bit encoding, as that system's
// text editors read a file without a mark (the ANSI code page on Windows, mostly UTF-8 elsewhere). A
// character the encoding lacks comes out as its replacement.
QByteArray traceLogBytes(const QString &traceText);

#endif // TRACELOG_H
