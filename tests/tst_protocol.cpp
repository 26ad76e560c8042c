// Packet checks, trace lines, key reports and dispatch of the protocol worker.
#include "audio/rf4ceaudiohandler.h"
#include "protocol/packetrules.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "support/audiohandleraccess.h"
#include "support/ptylink.h"

#include <QtTest>

namespace {

// Copies the bytes unchanged into the list type that processPacket() and enqueuePacket() take. The
// C0 and C1 around a frame are not part of a packet.
QList<char> packetOf(const QByteArray &bytes)
{
    QList<char> packet;
    for (char byte : bytes)
        packet.append(byte);
    return packet;
}

// Appends the XOR of all bytes, so that the XOR over the whole result is 0, the condition a
// received packet must meet: 00 1E 01 FF gets E0. Pass unescaped bytes, because the checksum
// covers the decoded packet.
QByteArray withChecksum(QByteArray bytes)
{
    char checksum = 0;
    for (char byte : qAsConst(bytes))
        checksum ^= byte;
    return bytes.append(checksum);
}

} // namespace

// Tests decoding and frame building as plain calls first, then the same packet rules through the
// running worker, with a recording window as its receiver.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void processPacket_data();
    void processPacket();
    void commandFramesAreExact();
    void workerDispatchesInOrder();
    void workerKeepsQueueAcrossStop();
};

void TestProtocol::processPacket_data()
{
    QTest::addColumn<QByteArray>("received");
    // Empty for an accepted packet. The exact text matters, because for a packet with two errors
    // it shows which check comes first.
    QTest::addColumn<QString>("rejection");
    QTest::addColumn<bool>("voiceData");
    QTest::addColumn<bool>("hasKeyReport");
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("keyFlags");
    // Empty for rejected packets and also for voice data, which is accepted without a trace.
    QTest::addColumn<QString>("traceLine");

    // The hex text doubles as the row name. QByteArray::fromHex skips characters that are not hex
    // digits, so blanks in a row only help reading.
    const auto valid = [](const char *hex, const char *traceLine) {
        QTest::newRow(hex) << QByteArray::fromHex(hex) << QString() << false << false << 0 << 0
                           << QString::fromLatin1(traceLine);
    };
    const auto key = [](const char *hex, int keyCode, int keyFlags, const char *traceLine) {
        QTest::newRow(hex) << QByteArray::fromHex(hex) << QString() << false << true << keyCode << keyFlags
                           << QString::fromLatin1(traceLine);
    };
    const auto rejected = [](const char *name, const char *hex, const char *message) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QString::fromLatin1(message) << false << false << 0 << 0
                            << QString();
    };

    // The smallest valid packet is version, type, length and checksum. The trace prints the length
    // in decimal and the other numbers in hex without leading zeros.
    valid("00000000", "PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END");
    valid("001E00 1E", "PACKET -- Ver: 0x0, Type: 0x1e, Len: 0: END");
    valid("001E01FFE0", "PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0xff, END");
    // 7E E1 decodes to E1 ^ 20 = C1. Length and checksum count the decoded byte: one payload byte,
    // and 1E ^ 01 ^ C1 = DE.
    valid("001E017EE1DE", "PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0xc1, END");
    // A bare C0 is kept as data, and the 7E decoded from 7E 5E does not start another escape.
    valid("00330401C07E5EFF77", "PACKET -- Ver: 0x0, Type: 0x33, Len: 4: 0x1, 0xc0, 0x7e, 0xff, END");
    // Type 0x0a with only three payload bytes is valid and traced but gives no key report; the
    // fourth byte would be the key code.
    valid("000A030300000A", "PACKET -- Ver: 0x0, Type: 0xa, Len: 3: 0x3, 0x0, 0x0, END");

    // The first payload byte holds the flags and the fourth the key code: 03 and 2D give flags 3
    // and key 45.
    key("000A0403 00002D20", 45, 3, "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END");
    // The key code is a signed byte, so 0x90 becomes 144 - 256 = -112.
    key("000A040100009 09F", -112, 1, "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x90, END");
    key("000A04030000000D", 0, 3, "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x0, END");
    // With 20 in the third payload byte, 72 in the fourth reports -1 and 00 reports -2. Both rows
    // expect flags 3 although the flags byte received is 0.
    key("000A04000020725C", -1, 3, "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x72, END");
    key("000A04000020002E", -2, 3, "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x0, END");
    key("000A050300002DAA8B", 45, 3, "PACKET -- Ver: 0x0, Type: 0xa, Len: 5: 0x3, 0x0, 0x0, 0x2d, 0xaa, END");

    QTest::newRow("voice 00140301020317")
        << QByteArray::fromHex("00140301020317") << QString() << true << false << 0 << 0 << QString();

    rejected("version 01000001", "01000001", "Error in packet, unknown version. Version=0x1, Expected=0x0");
    // The XOR is 2, so the checksum is wrong as well; the message shows that the version is
    // checked first.
    rejected("version before checksum 02000000", "02000000",
             "Error in packet, unknown version. Version=0x2, Expected=0x0");
    rejected("version ff", "FF000000FF", "Error in packet, unknown version. Version=0xff, Expected=0x0");
    rejected("checksum 001E01051B", "001E01051B", "Error in packet, checksum != 0x00. checksum=1");
    // The last byte is 0x00 but the XOR of the packet is 0x1e ^ 0x01 ^ 0x05 = 0x1a: the sum, not the last
    // byte, must decide.
    rejected("checksum byte 00 001E010500", "001E010500", "Error in packet, checksum != 0x00. checksum=1a");
    // The packet claims seven payload bytes and has none, yet the XOR 1E ^ 07 ^ 05 = 1c is
    // reported: the checksum goes before the length.
    rejected("checksum before length 001E0705", "001E0705", "Error in packet, checksum != 0x00. checksum=1c");
    rejected("length 001E020519", "001E020519", "Error in packet, header length (2) != actual length (1)");
    // The actual length is the decoded size less four bytes for header and checksum. Three bytes
    // are enough for a header, so they get this far and give 3 - 4 = -1.
    rejected("length of a three-byte packet", "000000", "Error in packet, header length (0) != actual length (-1)");
    rejected("length 255 claimed", "00 00FF FF", "Error in packet, header length (255) != actual length (0)");
    rejected("empty packet of C0 C1", "", "Error in packet, too short for a header. Length=0");
    rejected("two bytes", "0000", "Error in packet, too short for a header. Length=2");
    // The size is checked after decoding: four received bytes shrink to 00 00.
    rejected("short after unescaping", "7E207E20", "Error in packet, too short for a header. Length=2");
    rejected("lone escape at the end", "0000007E",
             "Error in packet, escape byte 0x7e at the end with no byte to decode");
    rejected("lone escape would complete a valid packet", "000000007E",
             "Error in packet, escape byte 0x7e at the end with no byte to decode");

    QByteArray longPacket = QByteArray::fromHex("0033C8");
    QString longLine = QStringLiteral("PACKET -- Ver: 0x0, Type: 0x33, Len: 200: ");
    for (int i = 0; i < 200; ++i) {
        // The formula meets both bytes that need escaping: 0xC1 at i = 12 (449 & 0xFF) and 0x7E at
        // i = 197 (7294 & 0xFF). Keep that true if it changes.
        const int byte = (i * 37 + 5) & 0xFF;
        // The target escapes its end byte and its escape byte.
        if (byte == 0xC1 || byte == 0x7E)
            longPacket.append(char(0x7E)).append(char(byte ^ 0x20));
        else
            longPacket.append(char(byte));
        longLine += QString::asprintf("0x%x, ", byte);
    }
    longLine += QStringLiteral("END");
    QByteArray decoded = QByteArray::fromHex("0033C8");
    for (int i = 0; i < 200; ++i)
        decoded.append(char((i * 37 + 5) & 0xFF));
    // Only the checksum is taken from the decoded copy. It is added unescaped, so the payload must
    // not be changed to one whose checksum is 0x7E, which would end the packet on a lone escape.
    longPacket.append(withChecksum(decoded).right(1));
    QTest::newRow("200-byte payload") << longPacket << QString() << false << false << 0 << 0 << longLine;
}

void TestProtocol::processPacket()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, rejection);
    QFETCH(bool, voiceData);
    QFETCH(bool, hasKeyReport);
    QFETCH(int, keyCode);
    QFETCH(int, keyFlags);
    QFETCH(QString, traceLine);

    QList<char> packet = packetOf(received);
    // The :: is needed because the test slot of the same name hides the free function.
    const PacketOutcome outcome = ::processPacket(packet);
    QCOMPARE(outcome.rejection, rejection);
    QCOMPARE(outcome.voiceData, voiceData);
    QCOMPARE(outcome.hasKeyReport, hasKeyReport);
    if (hasKeyReport) {
        QCOMPARE(outcome.keyReport.keyCode, keyCode);
        QCOMPARE(int(outcome.keyReport.keyFlags), keyFlags);
    }
    QCOMPARE(outcome.traceLine, traceLine);
}

void TestProtocol::commandFramesAreExact()
{
    RF4CEProtocolHandler handler(nullptr, nullptr);
    // The caller's write function fills the transmit packet and returns its length before this
    // runs. QByteArray copies the frame only after buildFrame() has returned, since both arguments
    // are evaluated first.
    const auto frame = [&handler](int length) {
        return QByteArray(reinterpret_cast<const char *>(ProtocolHandlerInspector::txFrame(handler)),
                          handler.buildFrame(length))
            .toHex()
            .toUpper();
    };
    QCOMPARE(frame(writePairRequest(ProtocolHandlerInspector::txPacket(handler))), QByteArray("C000350035C1"));
    // Between C0 and C1 stand version 00, type 29, length 02, payload 0F 08 and the checksum 29 ^
    // 02 ^ 0F ^ 08 = 2C.
    QCOMPARE(frame(writeIdentifyRequest(ProtocolHandlerInspector::txPacket(handler))), QByteArray("C00029020F082CC1"));

    // A length beyond the transmit buffer frames the buffer and no more.
    std::fill_n(ProtocolHandlerInspector::txPacket(handler), 258, 0x01);
    // Start byte, 258 packet bytes, checksum and end byte make 261. An even number of 0x01 bytes
    // has the XOR 0, so no byte here is a frame or escape byte that could change the count.
    QCOMPARE(handler.buildFrame(1000), 1 + 258 + 1 + 1);
}

void TestProtocol::workerDispatchesInOrder()
{
    RecordingWindow window;
    RF4CEAudioHandler audio(nullptr, QStringLiteral("Hardware Codec Settings"));
    // Declared after the window and the audio handler it points to, so it is destroyed before
    // them.
    RF4CEProtocolHandler handler(&window, &audio);

    QByteArray voicePayload;
    for (int i = 0; i < 20; ++i)
        voicePayload.append(char(0xE0 + i));
    QByteArray voicePacket = QByteArray::fromHex("0014") + char(voicePayload.size()) + voicePayload;
    voicePacket = withChecksum(voicePacket);

    const QList<QByteArray> packets = {
        QByteArray::fromHex("000A0403 00002D20"), // key 45
        voicePacket,                              // no trace, bytes to the audio worker
        QByteArray::fromHex("001E01051B"),        // dropped: checksum
        QByteArray::fromHex("000A04000020725C"),  // voice start
        QByteArray::fromHex("000A030300000A"),    // key event, too short a payload
        QByteArray::fromHex("00000000"),          // target heartbeat
    };
    // Everything is queued before the worker starts, so the order is fixed. The handler takes over
    // each list created here.
    for (const QByteArray &bytes : packets)
        handler.enqueuePacket(new QList<char>(packetOf(bytes)));

    const char *const keyLine = "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END";
    const char *const startLine = "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x72, END";
    const char *const shortLine = "PACKET -- Ver: 0x0, Type: 0xa, Len: 3: 0x3, 0x0, 0x0, END";
    const char *const heartbeatLine = "PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END";
    // Every trace line and every rejection also goes to the debug output.
    QTest::ignoreMessage(QtDebugMsg, keyLine);
    // Qt Test fails a test whose expected message never comes, so these lines also prove the
    // output. The rejection appears only here and makes no window call.
    QTest::ignoreMessage(QtDebugMsg, "Error in packet, checksum != 0x00. checksum=1");
    QTest::ignoreMessage(QtDebugMsg, startLine);
    QTest::ignoreMessage(QtDebugMsg, shortLine);
    QTest::ignoreMessage(QtDebugMsg, heartbeatLine);

    handler.startWorker();
    // The two key reports make two calls each, the short key event and the heartbeat one each, the
    // voice and the dropped packet none: 2 + 2 + 1 + 1 = 6.
    QTRY_COMPARE_WITH_TIMEOUT(window.calls.size(), 6, 10000);
    handler.stopWorker();
    QVERIFY(!handler.isRunning());

    QCOMPARE(window.calls.at(0).slot, QStringLiteral("keyCodePressed"));
    QCOMPARE(window.calls.at(0).keyCode, 45);
    QCOMPARE(int(window.calls.at(0).keyFlags), 3);
    QCOMPARE(window.calls.at(1).slot, QStringLiteral("postTrace"));
    QCOMPARE(window.calls.at(1).traceString, QString::fromLatin1(keyLine));
    QCOMPARE(window.calls.at(2).slot, QStringLiteral("keyCodePressed"));
    QCOMPARE(window.calls.at(2).keyCode, -1);
    QCOMPARE(int(window.calls.at(2).keyFlags), 3);
    QCOMPARE(window.calls.at(3).traceString, QString::fromLatin1(startLine));
    QCOMPARE(window.calls.at(4).slot, QStringLiteral("postTrace"));
    QCOMPARE(window.calls.at(4).traceString, QString::fromLatin1(shortLine));
    QCOMPARE(window.calls.at(5).traceString, QString::fromLatin1(heartbeatLine));

    // Only the payload reaches the audio queue, without header and checksum. It stays there
    // because this test does not start the audio worker.
    QCOMPARE(AudioHandlerInspector::audioQueue(audio).toHex(), voicePayload.toHex());
    QCOMPARE(ProtocolHandlerInspector::queuedPacketCount(handler), 0);
}

void TestProtocol::workerKeepsQueueAcrossStop()
{
    RecordingWindow window;
    RF4CEProtocolHandler handler(&window, nullptr);
    handler.startWorker();
    handler.stopWorker();
    QVERIFY(!handler.isRunning());

    // Packets that come while the worker is stopped wait for the next start.
    QTest::ignoreMessage(QtDebugMsg, "PACKET -- Ver: 0x0, Type: 0x1e, Len: 0: END");
    handler.enqueuePacket(new QList<char>(packetOf(QByteArray::fromHex("001E001E"))));
    QCOMPARE(ProtocolHandlerInspector::queuedPacketCount(handler), 1);
    handler.startWorker();
    QTRY_COMPARE_WITH_TIMEOUT(window.traceLines(), QStringList{"PACKET -- Ver: 0x0, Type: 0x1e, Len: 0: END"}, 10000);
    handler.stopWorker();

    // Packets still queued when the worker is destroyed are released with it.
    handler.enqueuePacket(new QList<char>(packetOf(QByteArray::fromHex("00000000"))));
    // An empty packet takes a place in the queue like any other; it would be rejected only when
    // processed.
    handler.enqueuePacket(new QList<char>());
    QCOMPARE(ProtocolHandlerInspector::queuedPacketCount(handler), 2);
}

// No widgets are needed, but the QTRY checks process events while they wait, so a core application
// is created.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
