#include "pcapngline.h"

#include "serial/framing.h"

namespace {

// The serial worker's line settings: the target's.
const char *const LineSettings = "115200 8N1";

} // namespace

TargetFrameSplitter::~TargetFrameSplitter()
{
    resetReceiveState(waitingForStart, currentPacket);
}

QVector<LineSegment> TargetFrameSplitter::add(const QByteArray &bytes)
{
    QVector<LineSegment> segments;
    QByteArray noise;
    for (const char byte : bytes) {
        const bool wasWaiting = waitingForStart;
        QList<char> *packet = receiveByte(static_cast<unsigned char>(byte), waitingForStart, currentPacket);
        if (wasWaiting) {
            if (waitingForStart) {
                noise.append(byte);
                continue;
            }
            if (!noise.isEmpty())
                segments.append(LineSegment{LineSegmentKind::Noise, noise});
            noise.clear();
            frame = QByteArray(1, byte);
            continue;
        }
        frame.append(byte);
        if (packet != nullptr) {
            delete packet;
            segments.append(LineSegment{LineSegmentKind::Frame, frame});
            frame.clear();
        } else if (waitingForStart) {
            // The receive step dropped the frame at this byte: it grew too long for any packet.
            segments.append(LineSegment{LineSegmentKind::CutTooLong, frame});
            frame.clear();
        }
    }
    if (!noise.isEmpty())
        segments.append(LineSegment{LineSegmentKind::Noise, noise});
    return segments;
}

QVector<LineSegment> TargetFrameSplitter::finish()
{
    QVector<LineSegment> segments;
    if (!waitingForStart)
        segments.append(LineSegment{LineSegmentKind::CutAtEnd, frame});
    frame.clear();
    resetReceiveState(waitingForStart, currentPacket);
    return segments;
}

QString lineInterfaceDescription(const LineInterface &line)
{
    QString description = line.port + QStringLiteral(", ") + QLatin1String(LineSettings);
    if (!line.profile.isEmpty())
        description += QStringLiteral(", profile ") + line.profile;
    if (!line.codecPreset.isEmpty())
        description += QStringLiteral(", codec preset %1 (%2, %3-byte blocks)")
                           .arg(line.codecPreset, decodeTypeName(line.codec.audioDecodeType))
                           .arg(line.codec.audioCompressedBufferSize);
    return description;
}

QString lineSegmentComment(LineSegmentKind kind)
{
    switch (kind) {
    case LineSegmentKind::Frame:
        break;
    case LineSegmentKind::Noise:
        return QStringLiteral("not a frame: bytes between frames, passed over by frame recovery");
    case LineSegmentKind::CutTooLong:
        return QStringLiteral("frame cut off: longer than %1 bytes once unescaped, dropped by frame recovery")
            .arg(MaxReceivedPacketLength);
    case LineSegmentKind::CutAtEnd:
        return QStringLiteral("frame cut off: the capture ended inside it");
    }
    return QString();
}

PcapngLineWriter::PcapngLineWriter(const LineInterface &line) : line(line) {}

QByteArray PcapngLineWriter::header(const QString &application) const
{
    PcapngInterface interface;
    interface.name = line.port;
    interface.description = lineInterfaceDescription(line);
    return pcapngSectionHeader(application) + pcapngInterfaceDescription(interface);
}

QByteArray PcapngLineWriter::packets(const QVector<LineSegment> &segments, bool fromTarget, qint64 microseconds) const
{
    QByteArray blocks;
    for (const LineSegment &segment : segments) {
        PcapngPacket packet;
        packet.microseconds = microseconds;
        packet.flags = fromTarget ? PcapngInbound : PcapngOutbound;
        if (segment.kind == LineSegmentKind::CutTooLong)
            packet.flags |= PcapngPacketTooLong;
        const QString comment = lineSegmentComment(segment.kind);
        if (!comment.isEmpty())
            packet.comments.append(comment);
        // Noise of a long read goes in packets of the longest size a packet holds.
        for (int at = 0; at < segment.bytes.size() || at == 0; at += int(PcapngSnapshotLength)) {
            packet.data = segment.bytes.mid(at, int(PcapngSnapshotLength));
            blocks += pcapngEnhancedPacket(packet);
        }
    }
    return blocks;
}

QByteArray PcapngLineWriter::traffic(const QByteArray &bytes, bool fromTarget, qint64 microseconds)
{
    // The tool writes whole frames, one at a time.
    if (!fromTarget)
        return packets({LineSegment{LineSegmentKind::Frame, bytes}}, false, microseconds);
    return packets(splitter.add(bytes), true, microseconds);
}

QByteArray PcapngLineWriter::note(const QString &text, qint64 microseconds) const
{
    PcapngPacket packet;
    packet.microseconds = microseconds;
    packet.comments.append(text);
    return pcapngEnhancedPacket(packet);
}

QByteArray PcapngLineWriter::finish(qint64 microseconds)
{
    return packets(splitter.finish(), true, microseconds);
}
