#ifndef LINECAPTURE_H
#define LINECAPTURE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// A line capture: every byte that crossed the serial line in one session, in both directions, with the
// moment the tool read or wrote it. A text file, so that it can be read, mailed and diffed:
//
//   rf4ce-line-capture 1                          the format and its version
//   start 2024-03-07T14:05:09.123+01:00           when the tool opened the port
//   port /dev/ttyUSB0                             the port (informative)
//   0 rx c0 00 00 00 00 c1                        milliseconds since the start, direction, bytes in hex
//   1710 tx c0 00 35 00 35 c1
//
// "rx" bytes came from the target (in the chunks the tool read them), "tx" bytes are frames the tool wrote.
// Blank lines and lines starting with '#' are ignored; the header lines come before the first record.
// Every line ends with a line feed: a file that ends inside a line was cut while it was written (a full
// disk), and that unfinished line is left out.

struct LineCaptureRecord
{
    qint64 milliseconds = 0;
    bool fromTarget = true;
    QByteArray bytes;
};

struct LineCapture
{
    QDateTime start;
    QString port;
    QVector<LineCaptureRecord> records;
    // The number of the unfinished last line that was left out, or 0 when the file ends with a whole line.
    int cutLine = 0;
};

// The first lines of a capture file.
QByteArray lineCaptureHeader(const QDateTime &start, const QString &port);

// One record line, with its line feed.
QByteArray lineCaptureRecordLine(const LineCaptureRecord &record);

// Reads a whole capture file. On failure `error` names the line and what is wrong with it.
bool readLineCapture(const QByteArray &text, LineCapture &capture, QString &error);

// What a replay sends: the target's bytes, each at its moment in milliseconds after the replay starts.
struct ReplayChunk
{
    qint64 atMilliseconds = 0;
    QByteArray bytes;
};

// The target's side of a capture, at its original moments relative to the opening of the port, or all at
// once when `fast`. The tool's own frames are not part of it.
QVector<ReplayChunk> replayPlan(const LineCapture &capture, bool fast);

#endif // LINECAPTURE_H
