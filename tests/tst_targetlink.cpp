// The link to the target that the window and rf4ce-capture share: opening a port, starting and stopping the
// workers in order, the two commands, a stale port-loss report, the typed events a program that records the
// line gets (instead of trace text) in their place among the workers' calls, and those calls themselves.
#include "app/dialog.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/receivercalls.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "protocol/targetlink.h"
#include "serial/serialhandler.h"
#include "support/messagelog.h"
#include "support/ptypair.h"
#include "support/voicetestdata.h"
#include "targetprotocol.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

QByteArray frameOf(const QByteArray &packetWithoutChecksum)
{
    return TargetProtocol::buildTargetFrame(packetWithoutChecksum);
}

const QByteArray controllerHeartbeat = TargetProtocol::packet(ControllerHeartbeatPacket, QByteArray(1, 1));
const QString keyFiveLine = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x5, END");

// Records every signal of a link in the order it came, and with `typed` every event of its `events()` as
// well, all on this thread.
struct SeenEvents : QObject
{
    QStringList events;

    explicit SeenEvents(TargetLink &link, bool typed = false)
    {
        connect(&link, &TargetLink::traceLine, this, [this](const QString &line) { events << "trace " + line; });
        connect(&link, &TargetLink::keyReported, this,
                [this](int code, unsigned char flags) { events << QStringLiteral("key %1 %2").arg(code).arg(flags); });
        connect(&link, &TargetLink::recordingAdded, this, [this](const QString &name) { events << "added " + name; });
        connect(&link, &TargetLink::portLost, this, [this](const QString &) { events << QStringLiteral("lost"); });
        if (!typed)
            return;
        const LinkEvents *typedEvents = link.events();
        connect(typedEvents, &LinkEvents::packetReceived, this, [this](const ReceivedPacket &packet) {
            events << QStringLiteral("packet 0x%1 %2")
                          .arg(packet.type, 0, 16)
                          .arg(QString::fromLatin1(packet.payload.toHex()));
        });
        connect(typedEvents, &LinkEvents::packetRejected, this,
                [this](const RejectedPacket &packet) { events << "rejected " + packet.reason; });
        connect(typedEvents, &LinkEvents::recordingFinished, this,
                [this](const RecordingReport &report) { events << "recording " + report.result.waveFileName; });
        connect(typedEvents, &LinkEvents::portLost, this,
                [this](const PortLoss &loss) { events << "port loss event " + loss.reason.left(10); });
    }
};

// Stands in for a receiver that lacks the workers' calls.
class ReceiverWithoutCalls : public QObject
{
    Q_OBJECT

public slots:
    // The key report with a key code that has drifted to another type.
    void keyCodePressed(int, int) {}
};

} // namespace

Q_DECLARE_METATYPE(const QMetaObject *)

class TestTargetLink : public QObject
{
    Q_OBJECT

private slots:
    void opensStartsAndClosesInOrder();
    void heldElsewhere_data();
    void heldElsewhere();
    void commandsAreTracedOnlyWhileOpen();
    void staleLossReportIsIgnored();
    void packetLinesGoOnceToEachKindOfLink_data();
    void packetLinesGoOnceToEachKindOfLink();
    void packetReportCarriesTheTimeItWasRead();
    void recordingFollowsItsVoiceEndInItsFolder();
    void trafficIsReportedOnlyWhenConnected();
    void workerCallsFindTheirSlots_data();
    void workerCallsFindTheirSlots();
    void callWithoutSlotIsTold();
};

void TestTargetLink::opensStartsAndClosesInOrder()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TargetLink link;
    PortOpenFailure failure;
    QVERIFY(link.open(pty.slavePath(), &failure));
    QVERIFY(link.isOpen());
    QVERIFY(link.serialHandler()->isRunning());
    QVERIFY(link.protocolHandler()->isRunning());
    QVERIFY(link.audioHandler()->isRunning());

    // A second open closes the first connection before it opens again.
    QVERIFY(link.open(pty.slavePath(), &failure));
    QVERIFY(link.isOpen());

    link.close();
    QVERIFY(!link.isOpen());
    QVERIFY(!link.serialHandler()->isRunning());
    QVERIFY(!link.protocolHandler()->isRunning());
    QVERIFY(!link.audioHandler()->isRunning());

    QTemporaryDir directory;
    const QString missing = directory.filePath(QStringLiteral("no-such-port"));
    QVERIFY(!link.open(missing, &failure));
    QVERIFY(!link.isOpen());
    QVERIFY(!link.serialHandler()->isRunning());
    QCOMPARE(failure.portName, missing);
    QVERIFY(!failure.heldElsewhere);
    QVERIFY(!failure.systemReason.isEmpty());
}

void TestTargetLink::heldElsewhere_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("accessibleNode");
    QTest::addColumn<bool>("held");
    QTest::newRow("refused, node accessible: another program") << int(QSerialPort::PermissionError) << true << true;
    QTest::newRow("refused, no node to open") << int(QSerialPort::PermissionError) << false << false;
    QTest::newRow("not found") << int(QSerialPort::DeviceNotFoundError) << true << false;
    QTest::newRow("open failed otherwise") << int(QSerialPort::OpenError) << true << false;
}

void TestTargetLink::heldElsewhere()
{
    QFETCH(int, error);
    QFETCH(bool, accessibleNode);
    QFETCH(bool, held);
    QTemporaryDir directory;
    const QString node = directory.filePath(QStringLiteral("ttyTEST"));
    if (accessibleNode) {
        QFile file(node);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(portHeldElsewhere(QSerialPort::SerialPortError(error), node), held);
}

void TestTargetLink::commandsAreTracedOnlyWhileOpen()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TargetLink link;
    SeenEvents seen(link);
    QCOMPARE(link.sendPairRequest(), 0);
    QCOMPARE(link.sendIdentifyRequest(), 0);
    QCOMPARE(seen.events, QStringList{});

    QVERIFY(link.open(pty.slavePath(), nullptr));
    QCOMPARE(link.sendPairRequest(), 6);
    QCOMPARE(link.sendIdentifyRequest(), 8);
    QCOMPARE(seen.events, (QStringList{"trace Pairing Request Sent", "trace Identify Request Sent"}));
    QCOMPARE(pty.readAtLeast(14).toHex().toUpper(), QByteArray("C000350035C1C00029020F082CC1"));
}

void TestTargetLink::staleLossReportIsIgnored()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TargetLink link;
    SeenEvents seen(link);
    QVERIFY(link.open(pty.slavePath(), nullptr));

    // A report while the port is still there belongs to an earlier connection. Emitted here as the protocol
    // worker emits it, queued to the link.
    emit link.events()->portLost(PortLoss{QStringLiteral("from an earlier connection"), QDateTime()});
    QCoreApplication::processEvents();
    QCOMPARE(seen.events, QStringList{});

    // The real loss comes once; the line's key report before it comes first.
    QVERIFY(pty.write(frameOf(TargetProtocol::keyReportPacket(5, 1))));
    QTRY_VERIFY_WITH_TIMEOUT(seen.events.contains("trace " + keyFiveLine), 10000);
    pty.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(seen.events.contains(QStringLiteral("lost")), 10000);
    QCOMPARE(seen.events, (QStringList{"key 5 1", "trace " + keyFiveLine, "lost"}));

    // Once the face has closed the link, a report still on its way is stale too.
    link.close();
    emit link.events()->portLost(PortLoss{QStringLiteral("late"), QDateTime()});
    QCoreApplication::processEvents();
    QCOMPARE(seen.events.count(QStringLiteral("lost")), 1);
}

void TestTargetLink::packetLinesGoOnceToEachKindOfLink_data()
{
    QTest::addColumn<bool>("reporting");
    QTest::addColumn<QStringList>("expected");
    const QString rejection = QStringLiteral("Error in packet, checksum != 0x00. checksum=ff");
    QTest::newRow("nothing typed connected (the window): trace lines")
        << false
        << QStringList{"key 5 1", "trace " + keyFiveLine, "trace PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x1, END"};
    QTest::newRow("typed events connected: packets in their place, no packet lines")
        << true << QStringList{"packet 0xa 01000005", "key 5 1", "rejected " + rejection, "packet 0x1e 01"};
}

void TestTargetLink::packetLinesGoOnceToEachKindOfLink()
{
    QFETCH(bool, reporting);
    QFETCH(QStringList, expected);
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TargetLink link;
    SeenEvents seen(link, reporting);
    QVERIFY(link.open(pty.slavePath(), nullptr));
    // A frame whose checksum is off by every bit between the key report and the heartbeat.
    QByteArray corrupted = frameOf(controllerHeartbeat);
    corrupted[corrupted.size() - 2] = char(~corrupted.at(corrupted.size() - 2));
    // The heartbeat after them is the sentinel: once it has come, so has everything the others caused.
    QVERIFY(pty.write(frameOf(TargetProtocol::keyReportPacket(5, 1)) + corrupted + frameOf(controllerHeartbeat)));
    QTRY_VERIFY_WITH_TIMEOUT(!seen.events.isEmpty() && seen.events.last().contains(QStringLiteral("1e")), 10000);
    QCOMPARE(seen.events, expected);
}

void TestTargetLink::packetReportCarriesTheTimeItWasRead()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    MessageLog log;
    TargetLink link;
    QVector<ReceivedPacket> packets;
    connect(link.events(), &LinkEvents::packetReceived, this,
            [&packets](const ReceivedPacket &packet) { packets.append(packet); });
    QVERIFY(link.open(pty.slavePath(), nullptr));

    const QDateTime beforeWrite = QDateTime::currentDateTime();
    QVERIFY(pty.write(frameOf(TargetProtocol::keyReportPacket(5, 1))));
    // The protocol worker writes the packet's debug line after it posted the report. Until then, and for a
    // while after, this thread handles no event: the report waits in the queue as under load.
    while (!log.contains(keyFiveLine))
        QThread::msleep(1);
    const QDateTime reportQueued = QDateTime::currentDateTime();
    QThread::msleep(50);
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, 10000);

    QCOMPARE(packets.first().type, (unsigned char)KeyEventPacket);
    QCOMPARE(packets.first().payload, QByteArray::fromHex("01000005"));
    // Read after the write and before the report was queued; not when this thread came round to it.
    QVERIFY2(packets.first().readTime >= beforeWrite.addMSecs(-1),
             qPrintable(packets.first().readTime.toString(Qt::ISODateWithMs)));
    QVERIFY2(packets.first().readTime <= reportQueued, qPrintable(packets.first().readTime.toString(Qt::ISODateWithMs) +
                                                                  " > " + reportQueued.toString(Qt::ISODateWithMs)));
}

void TestTargetLink::recordingFollowsItsVoiceEndInItsFolder()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    MessageLog quiet;
    QTemporaryDir workingFolder;
    QTemporaryDir recordingFolder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(workingFolder.path());
    {
        TargetLink link;
        SeenEvents seen(link, true);
        link.audioHandler()->setRecordingFolder(recordingFolder.path());
        QVERIFY(link.open(pty.slavePath(), nullptr));
        const QByteArray voice = randomMsBlocks(2, 5);
        QVERIFY(pty.write(frameOf(TargetProtocol::voiceStartPacket()) +
                          frameOf(TargetProtocol::packet(VoiceDataPacket, voice.left(103))) +
                          frameOf(TargetProtocol::packet(VoiceDataPacket, voice.mid(103))) +
                          frameOf(TargetProtocol::voiceEndPacket())));
        QTRY_VERIFY_WITH_TIMEOUT(!seen.events.filter(QStringLiteral("recording ")).isEmpty(), 10000);
        link.close();

        const QStringList waves = QDir(recordingFolder.path()).entryList({"*.wav"}, QDir::Files);
        QCOMPARE(waves.size(), 1);
        QCOMPARE(QDir(workingFolder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
        const QStringList expected = {"packet 0xa 00002072",
                                      "key -1 3",
                                      "packet 0x14 " + QString::fromLatin1(voice.left(103).toHex()),
                                      "packet 0x14 " + QString::fromLatin1(voice.mid(103).toHex()),
                                      "packet 0xa 00002000",
                                      "key -2 3",
                                      "trace AUDIO -- " + waves.first(),
                                      "added " + waves.first(),
                                      "recording " + waves.first()};
        QCOMPARE(seen.events.mid(0, expected.size()), expected);
    }
    QDir::setCurrent(previous);
}

void TestTargetLink::trafficIsReportedOnlyWhenConnected()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    MessageLog quiet;
    TargetLink link;
    QList<LineTraffic> traffic;
    connect(link.events(), &LinkEvents::lineTraffic, this,
            [&traffic](const LineTraffic &bytes) { traffic.append(bytes); });
    SeenEvents seen(link);
    QVERIFY(link.open(pty.slavePath(), nullptr));
    QVERIFY(pty.write(frameOf(controllerHeartbeat)));
    QCOMPARE(link.sendPairRequest(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(traffic.size() >= 2 && seen.events.size() >= 2, 10000);
    QByteArray read, written;
    for (const LineTraffic &bytes : qAsConst(traffic))
        (bytes.fromTarget ? read : written) += bytes.bytes;
    QCOMPARE(read, frameOf(controllerHeartbeat));
    QCOMPARE(written.toHex().toUpper(), QByteArray("C000350035C1"));
}

void TestTargetLink::workerCallsFindTheirSlots_data()
{
    QTest::addColumn<const QMetaObject *>("receiverClass");
    QTest::addColumn<bool>("takesThem");
    QTest::newRow("the window") << &Dialog::staticMetaObject << true;
    QTest::newRow("the link") << &TargetLink::staticMetaObject << true;
    QTest::newRow("a receiver whose key report drifted") << &ReceiverWithoutCalls::staticMetaObject << false;
}

void TestTargetLink::workerCallsFindTheirSlots()
{
    QFETCH(const QMetaObject *, receiverClass);
    QFETCH(bool, takesThem);
    for (const ReceiverCall &call : ReceiverCalls) {
        QVERIFY2(receiverTakesCall(*receiverClass, call) == takesThem,
                 qPrintable(QStringLiteral("%1 %2").arg(receiverClass->className(), call.signature)));
    }
}

void TestTargetLink::callWithoutSlotIsTold()
{
    MessageLog log;
    ReceiverWithoutCalls receiver;
    QVERIFY(!callKeyCodePressed(&receiver, 5, 1));
    QVERIFY(!callKeyCodePressed(&receiver, 6, 1));
    // Told once, with the call and the receiver, not for every report after it.
    const QStringList told = log.messages().filter(QStringLiteral("could not be posted"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("keyCodePressed(int,unsigned char)")) &&
                 told.first().contains(QStringLiteral("ReceiverWithoutCalls")),
             qPrintable(told.first()));
    // A receiver that has it takes it.
    TargetLink link;
    QSignalSpy keys(&link, &TargetLink::keyReported);
    QVERIFY(callKeyCodePressed(&link, 7, 3));
    QTRY_COMPARE(keys.size(), 1);
    QCOMPARE(keys.first().at(0).toInt(), 7);
}

QTEST_GUILESS_MAIN(TestTargetLink)
#include "tst_targetlink.moc"
