// The whole receive path and the command path under load over a pseudo-terminal: thousands of frames in
// random fragments while commands go out. Meant to run under the address and thread sanitizers as well.
#include "audio/rf4ceaudiohandler.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"
#include "support/audiohandleraccess.h"
#include "support/messagelog.h"
#include "support/ptylink.h"
#include "support/ptypair.h"
#include "support/serialonpty.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray withChecksum(QByteArray bytes)
{
    char checksum = 0;
    for (char byte : qAsConst(bytes))
        checksum ^= byte;
    return bytes.append(checksum);
}

// As the target frames: 7E escapes its end and escape bytes and, now and then, any other byte whose
// escaped form is not the end byte.
QByteArray targetFrame(const QByteArray &packet, QRandomGenerator &random)
{
    QByteArray frame("\xC0");
    for (char byte : packet) {
        if (byte == '\xC1' || byte == '\x7E' || (byte != '\xE1' && random.bounded(16) == 0))
            frame.append('\x7E').append(char(byte ^ 0x20));
        else
            frame.append(byte);
    }
    return frame.append('\xC1');
}

QString expectedTraceLine(const QByteArray &packet)
{
    QString line = QString::asprintf("PACKET -- Ver: 0x%x, Type: 0x%x, Len: %d: ", quint8(packet.at(0)),
                                     quint8(packet.at(1)), quint8(packet.at(2)));
    for (int i = 3; i < packet.size() - 1; ++i)
        line += QString::asprintf("0x%x, ", quint8(packet.at(i)));
    return line + QStringLiteral("END");
}

} // namespace

class TestLinkStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void framesAndCommandsUnderLoad();
    void teardownWithPacketsInFlight();

private:
    // Keeps the trace lines of thousands of packets out of the test's report.
    std::unique_ptr<MessageLog> quietTraceLines;
};

void TestLinkStress::initTestCase()
{
    quietTraceLines.reset(new MessageLog(MessageLog::PrintAllButTraceLines));
}

void TestLinkStress::cleanupTestCase()
{
    quietTraceLines.reset();
}

void TestLinkStress::framesAndCommandsUnderLoad()
{
    RecordingWindow window;
    RF4CEAudioHandler audio(nullptr, QStringLiteral("Hardware Codec Settings"));
    SerialOnPty link(&window, &audio);
    PtyPair &pty = link.pty;
    RF4CEProtocolHandler &protocol = link.protocol;
    SerialHandler &serial = link.serial;

    QRandomGenerator random(20240615);
    QByteArray stream;
    QStringList expectedLines;
    QByteArray expectedVoice;
    const int frameCount = 4000;
    for (int i = 0; i < frameCount; ++i) {
        QByteArray packet;
        if (i % 10 == 9) {
            QByteArray payload;
            for (int j = 0; j < 20; ++j)
                payload.append(char(random.bounded(256)));
            packet = withChecksum(QByteArray::fromHex("0014") + char(payload.size()) + payload);
            expectedVoice += payload;
        } else {
            QByteArray payload;
            payload.append(char(i >> 8)).append(char(i));
            const int extra = random.bounded(12);
            for (int j = 0; j < extra; ++j)
                payload.append(char(random.bounded(256)));
            packet = withChecksum(QByteArray::fromHex("0033") + char(payload.size()) + payload);
            expectedLines.append(expectedTraceLine(packet));
        }
        stream += targetFrame(packet, random);
    }

    QString problem;
    QVERIFY2(link.open(&problem), qPrintable(problem));
    protocol.startWorker();

    QByteArray expectedCommands;
    QByteArray sentCommands;
    int position = 0;
    int fragments = 0;
    while (position < stream.size()) {
        const int size = random.bounded(1, 97);
        QVERIFY(pty.write(stream.mid(position, size)));
        position += size;
        if (++fragments % 150 == 0) {
            if ((fragments / 150) % 2 == 1) {
                QCOMPARE(protocol.sendPairRequest(&serial), 6);
                expectedCommands += QByteArray::fromHex("C000350035C1");
            } else {
                QCOMPARE(protocol.sendIdentifyRequest(&serial), 8);
                expectedCommands += QByteArray::fromHex("C00029020F082CC1");
            }
        }
        if (fragments % 40 == 0) {
            sentCommands += pty.readAvailable();
            QCoreApplication::processEvents();
        }
    }
    QVERIFY(!expectedCommands.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(window.traceLines().size(), expectedLines.size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(AudioHandlerInspector::audioQueue(audio).size(), expectedVoice.size(), 60000);
    protocol.stopWorker();
    serial.closePort();
    sentCommands += pty.takeWritten();

    QCOMPARE(sentCommands.toHex(), expectedCommands.toHex());
    const QStringList lines = window.traceLines();
    for (int i = 0; i < expectedLines.size(); ++i)
        QCOMPARE(lines.at(i), expectedLines.at(i));
    QCOMPARE(AudioHandlerInspector::audioQueue(audio).toHex(), expectedVoice.toHex());
    QCOMPARE(window.calls.size(), expectedLines.size());
}

void TestLinkStress::teardownWithPacketsInFlight()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    RecordingWindow window;
    auto *protocol = new RF4CEProtocolHandler(&window, nullptr);
    auto *serial = new SerialHandler(&window, protocol);
    QVERIFY(serial->openPort(pty.slavePath()));

    QByteArray frames;
    for (int i = 0; i < 200; ++i)
        frames += QByteArray::fromHex("C000330100 32C1");
    QVERIFY(pty.write(frames));
    QTRY_COMPARE_WITH_TIMEOUT(ProtocolHandlerInspector::queuedPacketCount(*protocol), 200, 20000);
    QVERIFY(pty.write(QByteArray::fromHex("C0003301")));

    // Destroyed as the window destroys them: the protocol worker first, with its queue full, then the
    // serial worker, still running and halfway through a frame. Each packet is released once (the
    // sanitizer builds check that), and no thread outlives its object.
    protocol->startWorker();
    delete protocol;
    serial->closePort();
    QVERIFY(!serial->isRunning());
    delete serial;
    QVERIFY(window.children().isEmpty());
}

QTEST_GUILESS_MAIN(TestLinkStress)
#include "tst_linkstress.moc"
