// The serial worker over a pseudo-terminal: the test plays the target on the master side.
#include "protocol/linkevents.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"
#include "support/ptylink.h"
#include "support/serialonpty.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Frames as the target sends them: its end byte and its escape byte escaped with 7E, the start byte
// left as data.
QByteArray targetFrame(const QByteArray &packet)
{
    QByteArray frame("\xC0");
    for (char byte : packet) {
        if (byte == '\xC1' || byte == '\x7E')
            frame.append('\x7E').append(char(byte ^ 0x20));
        else
            frame.append(byte);
    }
    return frame.append('\xC1');
}

QList<QByteArray> testPackets(int count)
{
    QList<QByteArray> packets;
    for (int i = 0; i < count; ++i) {
        QByteArray packet = QByteArray::fromHex("0033");
        const int length = i % 7;
        packet.append(char(length));
        for (int j = 0; j < length; ++j)
            packet.append(char((i * 31 + j * 0x3F + 0xBE) & 0xFF));
        packets.append(packet);
    }
    return packets;
}

const QByteArray pairFrame = QByteArray::fromHex("C000350035C1");
const QByteArray identifyFrame = QByteArray::fromHex("C00029020F082CC1");

} // namespace

class TestSerial : public QObject
{
    Q_OBJECT

private slots:
    void openFailsOnMissingPort();
    void packetsSurviveAnySplit_data();
    void packetsSurviveAnySplit();
    void commandsReachTheLine();
    void reopenStartsWaitingForStart();
};

void TestSerial::openFailsOnMissingPort()
{
    RF4CEProtocolHandler protocol(nullptr, nullptr);
    SerialHandler serial(nullptr, &protocol);
    QCOMPARE(serial.writeFrame("\xC0\x00\xC1", 3), 0);
    QVERIFY(!serial.openPort(QStringLiteral("/dev/rf4ce-test-no-such-tty")));
    // The reason stays for the window to show.
    QCOMPARE(serial.openError(), QSerialPort::DeviceNotFoundError);
    QCOMPARE(serial.openErrorString(), QString::fromLocal8Bit(strerror(ENOENT)));
    QVERIFY(!serial.isRunning());
    QVERIFY(!SerialHandlerInspector::serialPort(serial).isOpen());
    QCOMPARE(protocol.sendPairRequest(&serial), 0);
}

void TestSerial::packetsSurviveAnySplit_data()
{
    QTest::addColumn<int>("minFragment");
    QTest::addColumn<int>("maxFragment");
    QTest::newRow("whole stream in one write") << 1 << 0;
    QTest::newRow("byte by byte") << 1 << 1;
    QTest::newRow("random fragments of 1 to 13 bytes") << 1 << 13;
    QTest::newRow("random fragments of 20 to 200 bytes") << 20 << 200;
}

void TestSerial::packetsSurviveAnySplit()
{
    QFETCH(int, minFragment);
    QFETCH(int, maxFragment);

    SerialOnPty link;
    QString problem;
    QVERIFY2(link.open(&problem), qPrintable(problem));

    const QList<QByteArray> packets = testPackets(120);
    QByteArray stream = QByteArray::fromHex("AA55C1"); // noise before the first frame
    QList<QByteArray> expected;
    for (const QByteArray &packet : packets) {
        const QByteArray frame = targetFrame(packet);
        stream += frame;
        expected.append(frame.mid(1, frame.size() - 2));
    }

    QRandomGenerator random(1234);
    int position = 0;
    while (position < stream.size()) {
        const int size = maxFragment == 0 ? stream.size() : random.bounded(minFragment, maxFragment + 1);
        QVERIFY(link.pty.write(stream.mid(position, size)));
        position += size;
        // Let some fragments reach the worker in separate reads.
        if (random.bounded(4) == 0)
            QThread::usleep(300);
    }

    QTRY_COMPARE_WITH_TIMEOUT(ProtocolHandlerInspector::queuedPacketCount(link.protocol), expected.size(), 20000);
    link.serial.closePort();
    QVERIFY(!link.serial.isRunning());
    QCOMPARE(ProtocolHandlerInspector::takeQueuedPackets(link.protocol), expected);
    // The port is back with its owner and closed.
    QCOMPARE(SerialHandlerInspector::serialPort(link.serial).thread(), QThread::currentThread());
    QVERIFY(!SerialHandlerInspector::serialPort(link.serial).isOpen());
}

void TestSerial::commandsReachTheLine()
{
    SerialOnPty link;
    QString problem;
    QVERIFY2(link.open(&problem), qPrintable(problem));

    QCOMPARE(link.protocol.sendPairRequest(&link.serial), 6);
    QCOMPARE(link.pty.readAtLeast(6).toHex().toUpper(), pairFrame.toHex().toUpper());
    QCOMPARE(link.protocol.sendIdentifyRequest(&link.serial), 8);
    QCOMPARE(link.pty.readAtLeast(8).toHex().toUpper(), identifyFrame.toHex().toUpper());

    // A frame written just before the port closes still goes out.
    QCOMPARE(link.protocol.sendPairRequest(&link.serial), 6);
    link.serial.closePort();
    QCOMPARE(link.pty.readAtLeast(6).toHex().toUpper(), pairFrame.toHex().toUpper());

    // A frame written while the port is closed goes nowhere: once the port is open again, the first frame
    // on the line is the one sent after it.
    QCOMPARE(link.serial.writeFrame("\xC0\x00\xC1", 3), 0);
    QVERIFY2(link.open(&problem), qPrintable(problem));
    QCOMPARE(link.protocol.sendIdentifyRequest(&link.serial), 8);
    QCOMPARE(link.pty.readAtLeast(8).toHex().toUpper(), identifyFrame.toHex().toUpper());
}

void TestSerial::reopenStartsWaitingForStart()
{
    SerialOnPty link;
    LinkEvents events;
    QByteArray read;
    connect(&events, &LinkEvents::lineTraffic, this, [&read](const LineTraffic &traffic) {
        if (traffic.fromTarget)
            read += traffic.bytes;
    });
    link.serial.setEvents(&events);
    QString problem;
    QVERIFY2(link.open(&problem), qPrintable(problem));
    // The close cuts off a frame the worker has read the start of.
    QVERIFY(link.pty.write(QByteArray::fromHex("C00102")));
    QTRY_COMPARE_WITH_TIMEOUT(read.toHex(), QByteArray("c00102"), 10000);
    link.serial.closePort();

    // A frame cut off by the close is forgotten by the next open: the rest of it is noise, and only the
    // next start byte opens a packet.
    QVERIFY2(link.open(&problem), qPrintable(problem));
    QVERIFY(link.pty.write(QByteArray::fromHex("0304C1C00506C1")));
    QTRY_VERIFY_WITH_TIMEOUT(ProtocolHandlerInspector::queuedPacketCount(link.protocol) >= 1, 10000);
    link.serial.closePort();
    QCOMPARE(ProtocolHandlerInspector::takeQueuedPackets(link.protocol),
             QList<QByteArray>{QByteArray::fromHex("0506")});
}

QTEST_GUILESS_MAIN(TestSerial)
#include "tst_serial.moc"
