#ifndef PCAPNGLINE_H
#define PCAPNGLINE_H

#include "audio/codecsettings.h"
#include "pcapng.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// The serial line as a pcapng capture: one interface for the port, and one packet for every frame in either
// direction, as read and as sent (escapes and checksum still in), with the read or write time in
// microseconds and the direction in epb_flags. Bytes that are no frame are packets too, marked with a
// comment, never dropped. Notes of the run (a step, a verdict) are packets without bytes and without a
// direction, their text the packet's comment.

// What one packet of the capture holds.
enum class LineSegmentKind {
    Frame,      // a start byte, the frame's bytes and its end byte
    Noise,      // bytes between frames, which frame recovery passes over
    CutTooLong, // a frame that grew past the longest packet and was dropped at its last byte here
    CutAtEnd,   // a frame still open when the capture ended
};

struct LineSegment
{
    LineSegmentKind kind = LineSegmentKind::Frame;
    QByteArray bytes;
};

// Splits the target's bytes the way the serial worker recovers frames from them (the same receive step),
// so that every packet of the capture is what the tool took for a frame, or was not. Noise is given up to
// the end of each read; a frame waits for its end byte, however many reads it spans.
class TargetFrameSplitter
{
public:
    TargetFrameSplitter() = default;
    ~TargetFrameSplitter();
    TargetFrameSplitter(const TargetFrameSplitter &) = delete;
    TargetFrameSplitter &operator=(const TargetFrameSplitter &) = delete;

    // The segments that these bytes complete, in line order.
    QVector<LineSegment> add(const QByteArray &bytes);
    // The end of the capture: a frame still open is given as cut off.
    QVector<LineSegment> finish();

private:
    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    QByteArray frame;
};

// What the capture's interface says of the line: the port, the profile and the codec preset the voice was
// read with. Its description reads, e.g.:
//
//   /dev/ttyUSB0, 115200 8N1, profile Korvath, codec preset Hardware Codec Settings (Microsoft ADPCM,
//   103-byte blocks)
//
// The dissector takes the voice block size from the "N-byte blocks".
struct LineInterface
{
    QString port;
    // Empty when the run has none.
    QString profile;
    QString codecPreset;
    CodecSettings codec;
};

QString lineInterfaceDescription(const LineInterface &line);

// The comment that marks a packet that is no whole frame; empty for a frame.
QString lineSegmentComment(LineSegmentKind kind);

// Which of the line's packets a live capture keeps: a capture filter of words, each a group of packets,
// any of which a packet may be in to be kept. An empty filter keeps everything; notes are always kept.
//
//   heartbeat  the target's and the controller's heartbeats
//   key        key events (a voice marker is voice)
//   voice      voice data and the voice markers
//   command    what the tool sends: pair and identify requests
//   other      frames of any other type, and frames too short to have one
//   noise      bytes between frames and frames cut off
class LinePacketFilter
{
public:
    // False with why in `error` for a word that is none of the above.
    bool parse(const QString &text, QString &error);
    bool keeps(const LineSegment &segment, bool fromTarget) const;
    bool keepsEverything() const { return groups.isEmpty(); }

private:
    QStringList groups;
};

// A line capture, written as it goes: each call gives the blocks to append to the file, whole.
class PcapngLineWriter
{
public:
    explicit PcapngLineWriter(const LineInterface &line, const LinePacketFilter &filter = {});

    // The section header and the line's interface: the first bytes of the file. `application` names the
    // writing program.
    QByteArray header(const QString &application) const;
    // Bytes read from the target or written to it, at that moment.
    QByteArray traffic(const QByteArray &bytes, bool fromTarget, qint64 microseconds);
    // A note of the run at that moment.
    QByteArray note(const QString &text, qint64 microseconds) const;
    // The end of the capture: a frame still open is written as cut off, at that moment.
    QByteArray finish(qint64 microseconds);

private:
    QByteArray packets(const QVector<LineSegment> &segments, bool fromTarget, qint64 microseconds) const;

    LineInterface line;
    LinePacketFilter filter;
    TargetFrameSplitter splitter;
};

#endif // PCAPNGLINE_H
