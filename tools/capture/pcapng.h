#ifndef PCAPNG_H
#define PCAPNG_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The blocks of a pcapng file, the capture format Wireshark and tshark read, as plain bytes: no file in
// sight, so that a program writes each block whole as it goes and a run cut off leaves a readable file up to
// its last block. Every block is written little-endian, as the section header's byte-order magic says:
//
//   block type (4) | block total length (4) | body, padded to 4 bytes | block total length (4)
//
// Options follow a block's fixed fields: code (2) | length (2) | value, padded to 4 bytes; the list ends
// with code 0, length 0.

// The link type of the serial line: the first of the range that libpcap keeps for private use (147 to 162,
// "DLT_USER0" to "DLT_USER15"). Wireshark hands it to a dissector through its "DLT User" table.
constexpr uint16_t PcapngUserLinkType = 147;

// Each packet carries no more than this many bytes; longer runs of bytes are split by the writer's caller.
constexpr uint32_t PcapngSnapshotLength = 65535;

// epb_flags: the direction in bits 0 and 1, link-layer errors in bits 24 to 31.
enum PcapngPacketFlag : uint32_t {
    PcapngInbound = 1u,
    PcapngOutbound = 2u,
    PcapngCrcError = 1u << 24,
    PcapngPacketTooLong = 1u << 25,
};

// One interface of the section: the capture's packets name it by its index, in the order the descriptions
// were written. Its time stamps count microseconds (if_tsresol 6).
struct PcapngInterface
{
    uint16_t linkType = PcapngUserLinkType;
    QString name;
    QString description;
    QStringList comments;
};

struct PcapngPacket
{
    uint32_t interfaceId = 0;
    // Since 1970-01-01 UTC.
    qint64 microseconds = 0;
    QByteArray data;
    // 0: no epb_flags option.
    uint32_t flags = 0;
    QStringList comments;
};

// The section header: byte-order magic, version 1.0, section length unknown, the writing program
// (shb_userappl) and comments.
QByteArray pcapngSectionHeader(const QString &application, const QStringList &comments = {});
QByteArray pcapngInterfaceDescription(const PcapngInterface &interface);
// An enhanced packet block; data longer than PcapngSnapshotLength is cut there.
QByteArray pcapngEnhancedPacket(const PcapngPacket &packet);

#endif // PCAPNG_H
