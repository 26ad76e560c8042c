#include "pcapngline.h"

#include "protocol/packetrules.h"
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

namespace {

const QStringList filterGroups{QStringLiteral("heartbeat"), QStringLiteral("key"),   QStringLiteral("voice"),
                               QStringLiteral("command"),   QStringLiteral("other"), QStringLiteral("noise")};

// The group of a frame, by its type byte once the escapes of its direction are undone; a rejected frame is
// in the group of its type all the same.
QString frameGroup(const QByteArray &frame, bool fromTarget)
{
    if (!fromTarget)
        return QStringLiteral("command");
    QList<char> packet;
    for (int i = 1; i + 1 < frame.size(); ++i)
        packet.append(frame.at(i));
    unsigned char checksum = 0;
    unescapePacket(packet, checksum);
    if (packet.size() < PacketHeaderLength)
        return QStringLiteral("other");
    const auto byte = [&packet](int i) { return static_cast<unsigned char>(packet.at(i)); };
    switch (byte(PacketTypeIndex)) {
    case TargetHeartbeatPacket:
    case ControllerHeartbeatPacket:
        return QStringLiteral("heartbeat");
    case VoiceDataPacket:
        return QStringLiteral("voice");
    case KeyEventPacket:
        return packet.size() > PacketPayloadIndex + KeyEventMarkerIndex &&
                       byte(PacketPayloadIndex + KeyEventMarkerIndex) == VoiceMarker
                   ? QStringLiteral("voice")
                   : QStringLiteral("key");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

bool LinePacketFilter::parse(const QString &text, QString &error)
{
    groups = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &group : qAsConst(groups)) {
        if (!filterGroups.contains(group)) {
            error = QStringLiteral("the capture filter takes the words %1, not '%2'")
                        .arg(filterGroups.join(QStringLiteral(", ")), group);
            groups.clear();
            return false;
        }
    }
    return true;
}

bool LinePacketFilter::keeps(const LineSegment &segment, bool fromTarget) const
{
    if (groups.isEmpty())
        return true;
    if (segment.kind != LineSegmentKind::Frame)
        return groups.contains(QStringLiteral("noise"));
    return groups.contains(frameGroup(segment.bytes, fromTarget));
}

PcapngLineWriter::PcapngLineWriter(const LineInterface &line, const LinePacketFilter &filter)
    : line(line), filter(filter)
{
}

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
        if (!filter.keeps(segment, fromTarget))
            continue;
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
