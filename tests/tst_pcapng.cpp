// The pcapng capture of the line without a port: its blocks read back by a reader of the test's own,
// the target's bytes split as frame recovery splits them, and a file of the writer read by Debian's
// tshark, the format's own reader.
#include "pcapng.h"
#include "pcapngline.h"
#include "serial/framing.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// One block of a pcapng file as the format draws it, read without the writer's code.
struct ReadBlock
{
    // Kept as the number the bytes give when read little-endian. Nothing rejects an unknown type
    // here; the tests compare it themselves.
    quint32 type = 0;
    QByteArray body; // between the two lengths
};

// Reads little-endian whatever the host's own byte order, so the tests pin the byte order of the
// file itself. Like le32() it checks no bounds: the bytes from `at` on must be there.
quint16 le16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Every block of `file`; fails the test on a length that does not add up.
QVector<ReadBlock> readBlocks(const QByteArray &file)
{
    QVector<ReadBlock> blocks;
    int at = 0;
    while (at < file.size()) {
        // Type, length and repeated length take 4 bytes each, so 12 is a block with an empty body.
        // Checking it first also keeps the read of the length at `at + 4` inside the file.
        if (file.size() - at < 12) {
            qWarning("a block of fewer than 12 bytes at %d", at);
            return {};
        }
        const quint32 length = le32(file, at + 4);
        // The copy of the length at the block's end is read last, after the tests on its size and
        // on the end of the file.
        if (length % 4 != 0 || length < 12 || at + int(length) > file.size() ||
            le32(file, at + int(length) - 4) != length) {
            // A bad length drops the blocks already read as well: the callers compare the number
            // of blocks, so the empty list fails them there, with this warning to say where.
            qWarning("a block at %d whose total length %u does not hold", at, length);
            return {};
        }
        // The 12 bytes taken off are the type and the two lengths: a block of 32 bytes leaves a
        // body of 20, starting 8 bytes in.
        blocks.append(ReadBlock{le32(file, at), file.mid(at + 8, int(length) - 12)});
        at += int(length);
    }
    return blocks;
}

// The options after `from` in a block's body: code and value, in order, up to opt_endofopt.
QVector<QPair<quint16, QByteArray>> readOptions(const QByteArray &body, int from)
{
    // Only the loop's own reads are guarded: it also ends when fewer than 4 bytes are left, so a
    // body without options, or without the closing one, gives what was found up to there.
    QVector<QPair<quint16, QByteArray>> options;
    int at = from;
    while (at + 4 <= body.size()) {
        const quint16 code = le16(body, at);
        const quint16 length = le16(body, at + 2);
        if (code == 0)
            break;
        options.append({code, body.mid(at + 4, length)});
        // The stored length leaves out the padding, yet the next option starts on a multiple of 4:
        // a value of 5 bytes moves on by 4 + 8 = 12, an empty one by 4.
        at += 4 + (length + 3) / 4 * 4;
    }
    return options;
}

// The first option with this code wins, and a missing option looks the same as one with an empty
// value. Options that may repeat, as comments do, have to be walked through by the caller instead.
QByteArray optionValue(const QVector<QPair<quint16, QByteArray>> &options, quint16 code)
{
    for (const auto &option : options) {
        if (option.first == code)
            return option.second;
    }
    return QByteArray();
}

// Looks along the PATH; an empty string means tshark is not there, which the test that needs it
// turns into a skip.
QString tsharkProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

} // namespace

// A data table has a column of QVector<LineSegmentKind>, and Qt accepts a QVector as a metatype
// only once its element type is declared as one.
Q_DECLARE_METATYPE(LineSegmentKind)

class TestPcapng : public QObject
{
    Q_OBJECT

private slots:
    void sectionAndInterfaceSayWhatTheLineIs();
    void packetsKeepBytesTimeDirectionAndComments_data();
    void packetsKeepBytesTimeDirectionAndComments();
    void targetBytesAreSplitAsFrameRecoveryTakesThem_data();
    void targetBytesAreSplitAsFrameRecoveryTakesThem();
    void captureFilterKeepsItsGroups_data();
    void captureFilterKeepsItsGroups();
    void tsharkReadsWhatTheWriterWrote();
};

void TestPcapng::sectionAndInterfaceSayWhatTheLineIs()
{
    const PcapngLineWriter writer(LineInterface{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Korvath"),
                                                QString::fromLatin1(SoftwareCodecPreset.name),
                                                SoftwareCodecPreset.settings});
    // The header alone is already a readable file: the section block first, then the interface
    // that later packets refer to by number.
    const QVector<ReadBlock> blocks = readBlocks(writer.header(QStringLiteral("rf4ce-capture 0.1.0")));
    QCOMPARE(blocks.size(), 2);

    const ReadBlock &section = blocks.at(0);
    QCOMPARE(section.type, 0x0A0D0D0Au);
    // The byte-order mark comes out as this value only if the file was written little-endian;
    // big-endian bytes would read as 0x4D3C2B1A here.
    QCOMPARE(le32(section.body, 0), 0x1A2B3C4Du);
    QCOMPARE(le16(section.body, 4), quint16(1));
    QCOMPARE(le16(section.body, 6), quint16(0));
    // The options follow the mark (4 bytes), the two version numbers (2 each) and the section
    // length (8), hence offset 16.
    QCOMPARE(optionValue(readOptions(section.body, 16), 4), QByteArray("rf4ce-capture 0.1.0"));

    const ReadBlock &interface = blocks.at(1);
    QCOMPARE(interface.type, 1u);
    // The link type takes 2 bytes and is followed by 2 reserved ones, so the snapshot length
    // stands at 4 and the options start at 8.
    QCOMPARE(le16(interface.body, 0), quint16(147));
    QCOMPARE(le32(interface.body, 4), 65535u);
    const auto options = readOptions(interface.body, 8);
    QCOMPARE(optionValue(options, 2), QByteArray("/dev/ttyUSB0"));
    QCOMPARE(optionValue(options, 3), QByteArray("/dev/ttyUSB0, 115200 8N1, profile Korvath, codec preset Software "
                                                 "Codec Settings (IMA ADPCM, 104-byte blocks)"));
    // The time resolution is a power of ten: 6 means units of 10^-6 seconds, which is what the
    // packets' microsecond times rely on.
    QCOMPARE(optionValue(options, 9), QByteArray(1, '\x06'));
}

void TestPcapng::packetsKeepBytesTimeDirectionAndComments_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QStringList>("comments");

    // The lengths 0 to 5 pad the data to 4 bytes in every way there is.
    QTest::newRow("no bytes, a note") << QByteArray() << qint64(1709820309123456) << 0u
                                      << QStringList{QStringLiteral("sent: sent pair request")};
    QTest::newRow("c0") << QByteArray::fromHex("c0") << qint64(1) << quint32(PcapngInbound) << QStringList();
    // The time is 2^32, one past what the low half can hold: it must be stored as high half 1 and
    // low half 0, so swapped or lost halves show up.
    QTest::newRow("c000c1 outbound") << QByteArray::fromHex("c000c1") << qint64(0xFFFFFFFFLL) + 1
                                     << quint32(PcapngOutbound) << QStringList();
    // Two options with the same code must both survive, in order. The second has 19 characters but
    // 20 bytes in UTF-8, so a length counted in characters would cut it.
    QTest::newRow("c0000000 with two comments")
        << QByteArray::fromHex("c0000000") << qint64(1709820309000001) << quint32(PcapngInbound)
        << QStringList{QStringLiteral("first"), QStringLiteral("zweite Bemerkung, ä")};
    // Direction and error share one flags word, so both bits have to come back together.
    QTest::newRow("c0000000c1 too long") << QByteArray::fromHex("c0000000c1") << qint64(42)
                                         << quint32(PcapngInbound | PcapngPacketTooLong)
                                         << QStringList{QStringLiteral("frame cut off")};
}

void TestPcapng::packetsKeepBytesTimeDirectionAndComments()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, microseconds);
    QFETCH(quint32, flags);
    QFETCH(QStringList, comments);

    // readBlocks() has checked the block's padding and both its lengths before the fields are
    // looked at.
    const QVector<ReadBlock> blocks =
        readBlocks(pcapngEnhancedPacket(PcapngPacket{0, microseconds, data, flags, comments}));
    QCOMPARE(blocks.size(), 1);
    const QByteArray &body = blocks.at(0).body;
    QCOMPARE(blocks.at(0).type, 6u);
    QCOMPARE(le32(body, 0), 0u);
    // The high half is stored first. It is widened before the shift, since a 32-bit value cannot
    // be shifted by 32.
    QCOMPARE((qint64(le32(body, 4)) << 32) | le32(body, 8), microseconds);
    // Captured and original length must agree: a packet cut by frame recovery is marked by its
    // flags and comment, not by a shorter captured length.
    QCOMPARE(int(le32(body, 12)), data.size());
    QCOMPARE(int(le32(body, 16)), data.size());
    QCOMPARE(body.mid(20, data.size()), data);

    // The data starts at 20 and is padded to 4 bytes before the options: 5 bytes of data put them
    // at 28, no data at 20.
    const auto options = readOptions(body, 20 + (data.size() + 3) / 4 * 4);
    QStringList readComments;
    for (const auto &option : options) {
        if (option.first == 1)
            readComments.append(QString::fromUtf8(option.second));
    }
    QCOMPARE(readComments, comments);
    const QByteArray flagsValue = optionValue(options, 2);
    // A packet without the flags option counts as flags 0, so the note's row passes whether the
    // writer leaves the option out or writes a zero.
    QCOMPARE(flagsValue.isEmpty() ? 0u : le32(flagsValue, 0), flags);
}

void TestPcapng::targetBytesAreSplitAsFrameRecoveryTakesThem_data()
{
    // The reads, and the segments of each read (kind and bytes) in order, the segments of the end last.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QVector<LineSegmentKind>>("kinds");
    QTest::addColumn<QList<QByteArray>>("segments");

    using K = LineSegmentKind;
    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("c000000000c1") << QList<QByteArray>{hex("c000000000c1")} << QVector<K>{K::Frame}
                                  << QList<QByteArray>{hex("c000000000c1")};
    QTest::newRow("0102 then c000000000c1 c1")
        << QList<QByteArray>{hex("0102c000000000c1c1")} << QVector<K>{K::Noise, K::Frame, K::Noise}
        << QList<QByteArray>{hex("0102"), hex("c000000000c1"), hex("c1")};
    // Inside a frame only the end byte counts: a start byte is data, and so is the end byte after 7E.
    QTest::newRow("c000c0c1 and c07ec1") << QList<QByteArray>{hex("c000c0c1c07ec1")} << QVector<K>{K::Frame, K::Frame}
                                         << QList<QByteArray>{hex("c000c0c1"), hex("c07ec1")};
    // The frame's bytes are held back over the reads and come out whole with the third one, while
    // the noise before and after it forms segments of its own.
    QTest::newRow("a frame over three reads, noise at each end")
        << QList<QByteArray>{hex("ffc000"), hex("0a"), hex("04c1ee")} << QVector<K>{K::Noise, K::Frame, K::Noise}
        << QList<QByteArray>{hex("ff"), hex("c0000a04c1"), hex("ee")};
    QTest::newRow("noise of two reads stays two packets")
        << QList<QByteArray>{hex("01"), hex("02")} << QVector<K>{K::Noise, K::Noise}
        << QList<QByteArray>{hex("01"), hex("02")};
    // No read completes this frame, so its bytes can only come from finish().
    QTest::newRow("a frame open at the end")
        << QList<QByteArray>{hex("c00014")} << QVector<K>{K::CutAtEnd} << QList<QByteArray>{hex("c00014")};
    // Dropped at the byte that makes it longer than any packet; what follows up to a start byte is noise.
    const QByteArray tooLong = hex("c0") + QByteArray(MaxReceivedPacketLength + 1, '\x11');
    QTest::newRow("c0 and 260 bytes, then 22 and a frame")
        << QList<QByteArray>{tooLong + hex("22c0000000c1")} << QVector<K>{K::CutTooLong, K::Noise, K::Frame}
        << QList<QByteArray>{tooLong, hex("22"), hex("c0000000c1")};
    // 7E and its byte count as one: 259 escaped pairs are one packet of the longest size.
    QByteArray longest = hex("c0");
    // The packet is 520 bytes on the line, 2 * 259 plus start and end byte. A splitter that
    // compared raw bytes with the limit would cut it.
    for (int i = 0; i < MaxReceivedPacketLength; ++i)
        longest += hex("7e5e");
    longest += hex("c1");
    QTest::newRow("c0, 259 escaped bytes, c1")
        << QList<QByteArray>{longest} << QVector<K>{K::Frame} << QList<QByteArray>{longest};
}

void TestPcapng::targetBytesAreSplitAsFrameRecoveryTakesThem()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QVector<LineSegmentKind>, kinds);
    QFETCH(QList<QByteArray>, segments);

    TargetFrameSplitter splitter;
    QVector<LineSegment> found;
    // Segments are gathered in the order they are handed out, those of finish() last, because the
    // final comparison joins them and expects the reads back byte for byte.
    for (const QByteArray &read : reads)
        found += splitter.add(read);
    found += splitter.finish();
    // Kinds and bytes are compared as separate lists, so a failure tells a wrong label from a
    // wrong cut.
    QVector<LineSegmentKind> foundKinds;
    QList<QByteArray> foundBytes;
    for (const LineSegment &segment : found) {
        foundKinds.append(segment.kind);
        foundBytes.append(segment.bytes);
    }
    QCOMPARE(foundKinds, kinds);
    QCOMPARE(foundBytes, segments);
    // Nothing of the line is left out, nothing counted twice.
    QCOMPARE(foundBytes.join(), reads.join());
}

void TestPcapng::captureFilterKeepsItsGroups_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("fromTarget");
    QTest::addColumn<bool>("kept");

    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("no filter, noise") << QString() << hex("0102") << true << true;
    QTest::newRow("key: c0000a04010000 0c 07c1")
        << QStringLiteral("key") << hex("c0000a040100000c07c1") << true << true;
    // Up to the byte 04 this frame equals the key report above, so a filter going by the type byte
    // alone would keep it as a key.
    QTest::newRow("key: a voice marker is voice")
        << QStringLiteral("key") << hex("c0000a04030020725dc1") << true << false;
    QTest::newRow("voice: the voice marker") << QStringLiteral("voice") << hex("c0000a04030020725dc1") << true << true;
    // The type byte read once the target's escape is undone: 7e 3e stands for 1e.
    QTest::newRow("heartbeat: c0 00 7e3e 01 07 18 c1")
        << QStringLiteral("key heartbeat") << hex("c0007e3e010718c1") << true << true;
    QTest::newRow("heartbeat: a bad checksum is still one")
        << QStringLiteral("heartbeat") << hex("c000000000ffc1") << true << true;
    QTest::newRow("command: the tool's pair request")
        << QStringLiteral("command") << hex("c000350035c1") << false << true;
    // The same bytes as in the row before, under another word: this shows that the filter drops a
    // command and not just that it keeps one.
    QTest::newRow("voice: not the tool's pair request")
        << QStringLiteral("voice") << hex("c000350035c1") << false << false;
    // A single byte between start and end is still a frame, so it belongs to a group, unlike the
    // noise in the next row, which has a word of its own.
    QTest::newRow("other: c000c1 too short") << QStringLiteral("other") << hex("c000c1") << true << true;
    QTest::newRow("other: noise is not other") << QStringLiteral("other") << hex("0102") << true << false;
}

void TestPcapng::captureFilterKeepsItsGroups()
{
    QFETCH(QString, filter);
    QFETCH(QByteArray, frame);
    QFETCH(bool, fromTarget);
    QFETCH(bool, kept);

    LinePacketFilter packetFilter;
    QString error;
    QVERIFY2(packetFilter.parse(filter, error), qPrintable(error));
    // Each row holds exactly one segment, so its first byte is enough to tell the kind without
    // running the splitter.
    const LineSegmentKind kind = frame.startsWith('\xc0') ? LineSegmentKind::Frame : LineSegmentKind::Noise;
    QCOMPARE(packetFilter.keeps(LineSegment{kind, frame}, fromTarget), kept);
    // What the filter drops never reaches the capture; a note always does.
    PcapngLineWriter writer(LineInterface{}, packetFilter);
    // The same decision again through the writer, which splits the bytes itself. Each row is a
    // complete frame or plain noise, so what is kept comes out at once, without finish().
    QCOMPARE(writer.traffic(frame, fromTarget, 0).isEmpty(), !kept);
    QVERIFY(!writer.note(QStringLiteral("a step"), 0).isEmpty());

    // One unknown word refuses the whole filter even after a good one, and the message names the
    // word at fault.
    QVERIFY(!packetFilter.parse(QStringLiteral("key keys"), error));
    QCOMPARE(error, QStringLiteral("the capture filter takes the words heartbeat, key, voice, command, other, noise, "
                                   "not 'keys'"));
}

// The format's own reader takes every packet with its time to the microsecond, its direction, its
// comments and the interface it came in on, also from a file that ends after any whole block.
void TestPcapng::tsharkReadsWhatTheWriterWrote()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh test installs it)");
    // The fraction of .123456 seconds makes a lost or rounded microsecond visible in the times
    // expected below.
    const qint64 start = 1709820309123456;
    PcapngLineWriter writer(LineInterface{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Korvath"),
                                          QString::fromLatin1(HardwareCodecPreset.name), HardwareCodecPreset.settings});
    QByteArray file = writer.header(QStringLiteral("rf4ce-capture test"));
    file += writer.note(QStringLiteral("guide: press OK"), start);
    file += writer.traffic(QByteArray::fromHex("c000350035c1"), false, start + 1);
    // One read, two segments: aa is noise and gets a packet now, c0000a04 opens a frame that waits
    // for the next read.
    file += writer.traffic(QByteArray::fromHex("aac0000a04"), true, start + 1000);
    // Completes that frame: 4 + 6 = 10 bytes, one packet, with the time of this read, 123456 +
    // 2001 = 125457 microseconds, not of the read that began it.
    file += writer.traffic(QByteArray::fromHex("0000000c06c1"), true, start + 2001);
    file +=
        writer.traffic(QByteArray::fromHex("c0") + QByteArray(MaxReceivedPacketLength + 1, '\x11'), true, start + 2500);
    // Taken while five packets are written and no frame is open, so cutting here loses only what
    // follows.
    const int wholeBlocks = file.size();
    // The frame stays open, so its packet is written by finish() and carries that call's time,
    // start + 4000.
    file += writer.traffic(QByteArray::fromHex("c00000"), true, start + 3000);
    file += writer.finish(start + 4000);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("line.pcapng"));
    // Writes the bytes to the file afresh, has tshark print one line a packet and hands the text
    // back. False stands for a failed write, a tshark that did not start or finish in 30 seconds,
    // or a nonzero exit code.
    const auto tshark = [&path](const QByteArray &bytes, QString &output) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return false;
        // The bytes may still sit in QFile's buffer; closing puts them into the file before
        // another process reads it.
        out.close();
        QProcess process;
        // The fields come out in the order of the -e arguments, which is the order of the expected
        // lines. No shell is involved, so the bar needs no quoting.
        process.start(tsharkProgram(),
                      {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-E"),
                       QStringLiteral("separator=|"), QStringLiteral("-e"), QStringLiteral("frame.time_epoch"),
                       QStringLiteral("-e"), QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
                       QStringLiteral("frame.packet_flags_packet_too_error"), QStringLiteral("-e"),
                       QStringLiteral("frame.len"), QStringLiteral("-e"), QStringLiteral("frame.interface_name"),
                       QStringLiteral("-e"), QStringLiteral("frame.comment")});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return false;
        output = QString::fromUtf8(process.readAllStandardOutput());
        return true;
    };
    QString output;
    QVERIFY(tshark(file, output));
    // The note has no flags, hence its two empty fields. Direction 2 is outbound and 1 inbound,
    // and the packet cut as too long has 1 + 259 + 1 = 261 bytes with its error field set.
    QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({
                 QStringLiteral("1709820309.123456000|||0|/dev/ttyUSB0|guide: press OK"),
                 QStringLiteral("1709820309.123457000|0x00000002|0|6|/dev/ttyUSB0|"),
                 QStringLiteral("1709820309.124456000|0x00000001|0|1|/dev/ttyUSB0|") +
                     lineSegmentComment(LineSegmentKind::Noise),
                 QStringLiteral("1709820309.125457000|0x00000001|0|10|/dev/ttyUSB0|"),
                 QStringLiteral("1709820309.125956000|0x00000001|1|261|/dev/ttyUSB0|") +
                     lineSegmentComment(LineSegmentKind::CutTooLong),
                 QStringLiteral("1709820309.127456000|0x00000001|0|3|/dev/ttyUSB0|") +
                     lineSegmentComment(LineSegmentKind::CutAtEnd),
             }));
    // A run ended at any moment leaves its file after a whole block.
    QVERIFY(tshark(file.left(wholeBlocks), output));
    // tshark ends each packet's line with a newline, so the count is that of the packets before
    // the cut: the note, the pair request, the noise, the frame and the one too long.
    QCOMPARE(output.count(QLatin1Char('\n')), 5);
}

// Sets up a QCoreApplication, enough for QProcess, so no display is needed.
QTEST_GUILESS_MAIN(TestPcapng)

#include "tst_pcapng.moc"
