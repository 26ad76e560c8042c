#include "pcapng.h"

#include <QtEndian>

namespace {

constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t InterfaceDescriptionBlock = 0x00000001;
constexpr uint32_t EnhancedPacketBlock = 0x00000006;
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;

constexpr uint16_t EndOfOptions = 0;
constexpr uint16_t CommentOption = 1;
constexpr uint16_t ApplicationOption = 4; // shb_userappl
constexpr uint16_t InterfaceNameOption = 2;
constexpr uint16_t InterfaceDescriptionOption = 3;
constexpr uint16_t TimestampResolutionOption = 9;
constexpr uint16_t PacketFlagsOption = 2;

// if_tsresol: a power of ten, 10^-6 s.
constexpr char MicrosecondResolution = 6;

void append16(QByteArray &bytes, uint16_t value)
{
    char le[2];
    qToLittleEndian(value, le);
    bytes.append(le, 2);
}

void append32(QByteArray &bytes, uint32_t value)
{
    char le[4];
    qToLittleEndian(value, le);
    bytes.append(le, 4);
}

void padTo4(QByteArray &bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.append('\0');
}

// An option's value is at most 65535 bytes: a longer one is cut there.
void appendOption(QByteArray &bytes, uint16_t code, const QByteArray &value)
{
    const int length = qMin(value.size(), 0xFFFF);
    append16(bytes, code);
    append16(bytes, uint16_t(length));
    bytes.append(value.constData(), length);
    padTo4(bytes);
}

void appendText(QByteArray &bytes, uint16_t code, const QString &text)
{
    if (!text.isEmpty())
        appendOption(bytes, code, text.toUtf8());
}

void appendComments(QByteArray &options, const QStringList &comments)
{
    for (const QString &comment : comments)
        appendText(options, CommentOption, comment);
}

// The block around its body (fixed fields, then options without their end).
QByteArray block(uint32_t type, QByteArray body, const QByteArray &options)
{
    padTo4(body);
    if (!options.isEmpty()) {
        body += options;
        append16(body, EndOfOptions);
        append16(body, 0);
    }
    const uint32_t totalLength = uint32_t(body.size()) + 12;
    QByteArray bytes;
    bytes.reserve(int(totalLength));
    append32(bytes, type);
    append32(bytes, totalLength);
    bytes += body;
    append32(bytes, totalLength);
    return bytes;
}

} // namespace

QByteArray pcapngSectionHeader(const QString &application, const QStringList &comments)
{
    QByteArray body;
    append32(body, ByteOrderMagic);
    append16(body, 1); // major version
    append16(body, 0); // minor version
    // Section length: not known while the file grows.
    append32(body, 0xFFFFFFFFu);
    append32(body, 0xFFFFFFFFu);
    QByteArray options;
    appendComments(options, comments);
    appendText(options, ApplicationOption, application);
    return block(SectionHeaderBlock, body, options);
}

QByteArray pcapngInterfaceDescription(const PcapngInterface &interface)
{
    QByteArray body;
    append16(body, interface.linkType);
    append16(body, 0); // reserved
    append32(body, PcapngSnapshotLength);
    QByteArray options;
    appendComments(options, interface.comments);
    appendText(options, InterfaceNameOption, interface.name);
    appendText(options, InterfaceDescriptionOption, interface.description);
    appendOption(options, TimestampResolutionOption, QByteArray(1, MicrosecondResolution));
    return block(InterfaceDescriptionBlock, body, options);
}

QByteArray pcapngEnhancedPacket(const PcapngPacket &packet)
{
    const int captured = qMin<int>(packet.data.size(), int(PcapngSnapshotLength));
    const auto stamp = static_cast<uint64_t>(packet.microseconds);
    QByteArray body;
    append32(body, packet.interfaceId);
    append32(body, uint32_t(stamp >> 32));
    append32(body, uint32_t(stamp & 0xFFFFFFFFu));
    append32(body, uint32_t(captured));
    append32(body, uint32_t(packet.data.size()));
    body.append(packet.data.constData(), captured);
    QByteArray options;
    appendComments(options, packet.comments);
    if (packet.flags != 0) {
        QByteArray flags;
        append32(flags, packet.flags);
        appendOption(options, PacketFlagsOption, flags);
    }
    return block(EnhancedPacketBlock, body, options);
}
