// Frame building, frame recovery and unescaping, fed with byte strings.
#include "serial/framing.h"
#include "support/messagelog.h"

#include <QtTest>

namespace {

// The packet type of the receive side has no toHex(), so packets are turned into byte arrays
// before they are compared; a failing check can then show the bytes as text.
QByteArray bytesOf(const QList<char> &packet)
{
    QByteArray bytes;
    for (char byte : packet)
        bytes.append(byte);
    return bytes;
}

// The reverse of bytesOf(), needed because unescapePacket() changes a QList<char> in place.
QList<char> packetOf(const QByteArray &bytes)
{
    QList<char> packet;
    for (char byte : bytes)
        packet.append(byte);
    return packet;
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data only fills the table for
// the slot it is named after, which then runs once per row. The two directions escape differently.
// A built frame puts C0 before a special byte, a received one 7E, and in both the byte itself is
// XORed with 20: C1 goes out as C0 E1 and comes in as 7E E1.
class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void buildFrameEscapesAndChecksums_data();
    void buildFrameEscapesAndChecksums();
    void buildFrameOfNothing_data();
    void buildFrameOfNothing();
    void receiveStepRecoversPackets_data();
    void receiveStepRecoversPackets();
    void receiveStepAbandonsPacketOnReset();
    void unescapeDecodesInPlace_data();
    void unescapeDecodesInPlace();
};

void TestFraming::buildFrameEscapesAndChecksums_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("frame");

    // The packet's hex text doubles as the row name, so a failing row names its own input.
    const auto row = [](const char *packetHex, const char *frameHex) {
        QTest::newRow(packetHex) << QByteArray::fromHex(packetHex) << QByteArray::fromHex(frameHex);
    };
    // The two commands the tool sends.
    row("003500", "C000350035C1");
    // The checksum is the XOR of the unescaped packet bytes: 00 ^ 29 ^ 02 ^ 0F ^ 08 = 2C, placed
    // just before the end byte C1.
    row("0029020F08", "C00029020F082CC1");
    // A special value in the data, and the same value again as the checksum.
    row("00C0", "C000C0E0C0E0C1");
    row("00C1", "C000C0E1C0E1C1");
    row("007E", "C000C05EC05EC1");
    // Plain data whose checksum alone is special.
    row("4080", "C04080C0E0C1");
    row("4180", "C04180C0E1C1");
    row("3E40", "C03E40C05EC1");
    // The mask value and the other direction's escape pattern go out unchanged.
    row("0020", "C0002020C1");
    row("005E", "C0005E5EC1");

    // The longest packet the transmit buffer holds, every byte and the checksum escaped.
    QByteArray fullPacket(257, '\xC0');
    // The count of C0 bytes is odd, so they XOR to C0, and the closing 00 leaves that as it is.
    // With an even count the checksum would be 00 and need no escape.
    fullPacket.append('\0');
    QByteArray fullFrame("\xC0");
    for (int i = 0; i < 257; ++i)
        fullFrame.append("\xC0\xE0");
    // Appended as a char: the string literal "\0" would count as empty and add nothing.
    fullFrame.append('\0');
    fullFrame.append("\xC0\xE0\xC1");
    QTest::newRow("257 x C0, 00") << fullPacket << fullFrame;
}

void TestFraming::buildFrameEscapesAndChecksums()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, frame);

    // maxFrameLength() is the only bound on what buildFrame() may write here, so the buffer has
    // exactly that size.
    QByteArray buffer(maxFrameLength(packet.size()), '\xAA');
    const int written = buildFrame(reinterpret_cast<const unsigned char *>(packet.constData()), packet.size(),
                                   reinterpret_cast<unsigned char *>(buffer.data()));
    // Checked before the comparison because left() silently returns the whole buffer when asked
    // for more than it holds.
    QVERIFY(written <= maxFrameLength(packet.size()));
    QCOMPARE(buffer.left(written).toHex().toUpper(), frame.toHex().toUpper());
}

void TestFraming::buildFrameOfNothing_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("-300") << -300;
}

// A length of zero or below must give the frame of an empty packet: start byte, checksum 00, end
// byte.
void TestFraming::buildFrameOfNothing()
{
    QFETCH(int, length);
    // Not zero, so that reading this byte in spite of the length would change both the data and
    // the checksum.
    const unsigned char packet[1] = {0x55};
    // The four spare bytes keep the check behind the frame inside the array.
    unsigned char frame[maxFrameLength(0) + 4];
    std::fill(std::begin(frame), std::end(frame), 0xAA);
    const int written = buildFrame(packet, length, frame);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame), written).toHex().toUpper(), QByteArray("C000C1"));
    // The byte after the frame still has its fill value, so nothing was written past the returned
    // length.
    QCOMPARE(frame[written], 0xAA);
}

void TestFraming::receiveStepRecoversPackets_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<int>("dropped"); // frames dropped for their length

    const auto row = [](const char *name, const char *streamHex, const QList<QByteArray> &packets) {
        QTest::newRow(name) << QByteArray::fromHex(streamHex) << packets << 0;
    };
    row("C0001E017EE1DEC1 escapes stay for the unescape pass", "C0001E017EE1DEC1",
        {QByteArray::fromHex("001E017EE1DE")});
    // fromHex() skips the space in the text. The packet keeps its checksum, the last 35, since
    // only the start and end bytes are taken off.
    row("bytes before the start and C1 while waiting are discarded", "AA7EC1C1C0003500 35C1",
        {QByteArray::fromHex("00350035")});
    row("C0C1 gives an empty packet", "C0C1", {QByteArray()});
    row("C0 inside a frame is data", "C000C0C0C1", {QByteArray::fromHex("00C0C0")});
    row("two frames back to back", "C00102C1C00304C1", {QByteArray::fromHex("0102"), QByteArray::fromHex("0304")});
    row("garbage between frames", "C00102C1FF00C00304C1", {QByteArray::fromHex("0102"), QByteArray::fromHex("0304")});
    row("a lost end byte merges two frames", "C00102C00304C1", {QByteArray::fromHex("0102C00304")});
    row("a lost start byte loses the frame", "0102C1C00304C1", {QByteArray::fromHex("0304")});
    row("an unfinished frame gives nothing", "C0000000", {});

    // The longest packet is 259 bytes once the target's escapes (7E and the byte after it) are undone.
    const QByteArray start("\xC0");
    const QByteArray end("\xC1");
    const QByteArray pair("\x7E\x5E");
    // Placed behind a long frame to show that the receiver finds its way back after passing or
    // dropping it.
    const QByteArray next = QByteArray::fromHex("C00102C1");
    const QByteArray nextPacket = QByteArray::fromHex("0102");
    const auto longRow = [](const char *name, const QByteArray &stream, const QList<QByteArray> &packets, int dropped) {
        QTest::newRow(name) << stream << packets << dropped;
    };
    longRow("exactly 259 bytes pass", start + QByteArray(259, '\x11') + end + next,
            {QByteArray(259, '\x11'), nextPacket}, 0);
    longRow("260 bytes are dropped, the next frame arrives", start + QByteArray(260, '\x11') + end + next, {nextPacket},
            1);
    // 200 pairs and 59 plain bytes are 459 bytes on the line but count as 259.
    longRow("259 with escape pairs counted as one pass", start + pair.repeated(200) + QByteArray(59, '\x11') + end,
            {pair.repeated(200) + QByteArray(59, '\x11')}, 0);
    longRow("260 with escape pairs counted as one are dropped",
            start + pair.repeated(200) + QByteArray(60, '\x11') + end + next, {nextPacket}, 1);
    longRow("all 259 bytes escaped pass", start + pair.repeated(259) + end, {pair.repeated(259)}, 0);
    longRow("an escape after 259 bytes is a 260th", start + QByteArray(259, '\x11') + "\x7E" + end + next, {nextPacket},
            1);
    // Dropped at the 260th byte, not at the end byte: a start byte right behind begins a new frame.
    longRow("dropped as soon as it passes 259: a start byte behind opens a frame",
            start + QByteArray(260, '\x11') + next, {nextPacket}, 1);
    longRow("the rest of a dropped frame is noise up to the next start byte",
            start + QByteArray(300, '\x11') + QByteArray::fromHex("7E5EC1AA") + next, {nextPacket}, 1);
    longRow("a frame that never ends is dropped once", start + QByteArray(100000, '\x11'), {}, 1);
    // Each frame uses up 261 bytes, its start byte and the 260 C0 data bytes that get it dropped.
    // 3000 bytes hold 11 of these (2871), and the 129 left over are an unfinished frame that logs
    // nothing.
    longRow("a line of start bytes: each frame dropped in turn", QByteArray(3000, '\xC0'), {}, 11);
}

void TestFraming::receiveStepRecoversPackets()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, packets);
    QFETCH(int, dropped);

    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    QList<QByteArray> received;
    int mostCollected = 0;
    MessageLog log;
    for (char byte : qAsConst(stream)) {
        // Where char is signed, C0 would be a negative number, hence the cast. The two state
        // variables carry the frame from one call to the next.
        QList<char> *packet = receiveByte(static_cast<unsigned char>(byte), waitingForStart, currentPacket);
        if (packet) {
            received.append(bytesOf(*packet));
            // A finished packet belongs to the caller, who must delete it.
            delete packet;
        }
        if (currentPacket)
            mostCollected = qMax(mostCollected, currentPacket->size());
    }
    // Frees a packet still being collected. This comes before the checks because a failing
    // QCOMPARE returns from the function at once, and before the log is read so that a message
    // from the reset would be noticed too.
    resetReceiveState(waitingForStart, currentPacket);
    const QStringList debugLines = log.messages();

    QCOMPARE(received, packets);
    QStringList expectedLines;
    for (int i = 0; i < dropped; ++i)
        expectedLines << QStringLiteral("Error in packet, frame longer than 259 bytes: dropped");
    QCOMPARE(debugLines, expectedLines);
    // Whatever the line sends, no more is collected than 259 escape pairs and the byte that starts a 260th.
    QVERIFY2(mostCollected <= 2 * MaxReceivedPacketLength + 1, qPrintable(QString::number(mostCollected)));
}

void TestFraming::receiveStepAbandonsPacketOnReset()
{
    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    for (char byte : QByteArray::fromHex("C00102"))
        QVERIFY(!receiveByte(static_cast<unsigned char>(byte), waitingForStart, currentPacket));
    // Shows that a packet really is open, without which the checks after the reset would prove
    // nothing.
    QVERIFY(!waitingForStart);
    QVERIFY(currentPacket);

    resetReceiveState(waitingForStart, currentPacket);
    QVERIFY(waitingForStart);
    QVERIFY(!currentPacket);

    // The rest of the abandoned frame is noise now: only a new start byte opens a packet.
    QList<QByteArray> received;
    for (char byte : QByteArray::fromHex("0304C1C00506C1")) {
        if (QList<char> *packet = receiveByte(static_cast<unsigned char>(byte), waitingForStart, currentPacket)) {
            received.append(bytesOf(*packet));
            delete packet;
        }
    }
    QCOMPARE(received, QList<QByteArray>{QByteArray::fromHex("0506")});
}

void TestFraming::unescapeDecodesInPlace_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<int>("checksum");
    QTest::addColumn<bool>("complete");

    const auto row = [](const char *receivedHex, const char *decodedHex, int checksum, bool complete) {
        QTest::newRow(*receivedHex ? receivedHex : "empty")
            << QByteArray::fromHex(receivedHex) << QByteArray::fromHex(decodedHex) << checksum << complete;
    };
    // The checksum is taken over the decoded bytes including the sent checksum, so an intact
    // packet gives 00: 00 ^ 1E ^ 01 ^ C1 ^ DE = 00.
    row("001E017EE1DE", "001E01C1DE", 0x00, true);
    row("7EE07EE17E5E", "C0C17E", 0x7F, true);
    // A decoded byte is never looked at again.
    row("7E5E", "7E", 0x7E, true);
    row("7E5E7E5E", "7E7E", 0x00, true);
    // The second 7E is the escaped byte, not a new escape: it decodes to 5E, and the 5E after it
    // is plain data.
    row("7E7E5E", "5E5E", 0x00, true);
    // Any byte may be escaped, not only the special ones.
    row("7E00", "20", 0x20, true);
    row("7E20", "00", 0x00, true);
    row("0000000000", "0000000000", 0x00, true);
    row("", "", 0x00, true);
    // A lone escape at the end has lost its byte: it is dropped and the packet reported incomplete.
    row("00007E", "0000", 0x00, false);
    row("7E", "", 0x00, false);
    row("017E5E7E", "017E", 0x7F, false);
}

void TestFraming::unescapeDecodesInPlace()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, decoded);
    QFETCH(int, checksum);
    QFETCH(bool, complete);

    QList<char> packet = packetOf(received);
    // A fill value no complete row expects, so even the empty packet shows that the checksum was
    // set.
    unsigned char computed = 0xAA;
    QCOMPARE(unescapePacket(packet, computed), complete);
    QCOMPARE(bytesOf(packet).toHex().toUpper(), decoded.toHex().toUpper());
    // For an incomplete packet the checksum is left unchecked, so the values in those rows have no
    // effect.
    if (complete)
        QCOMPARE(int(computed), checksum);
}

// No application object is created; these tests run without an event loop.
QTEST_APPLESS_MAIN(TestFraming)
#include "tst_framing.moc"
