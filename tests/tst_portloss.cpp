// A port that goes away under a connection (the adapter pulled, the other side of the line closed): the
// serial worker notices at once, and the window tells the user, closes the connection as if the user had
// picked the first entry, saves the recording in progress, and connects again once the port is back.
#include "app/dialog.h"
#include "audio/rf4ceaudiohandler.h"
#include "protocol/linkevents.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "protocol/targetlink.h"
#include "serial/serialhandler.h"
#include "support/dialogwidgets.h"
#include "support/listedportpty.h"
#include "support/messageboxanswerer.h"
#include "support/profilefixture.h"
#include "support/ptylink.h"
#include "support/ptyportmount.h"
#include "support/serialonpty.h"
#include "targetprotocol.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Stands in for the window as the workers' receiver: records what reaches it, in order.
class LossReceiver : public QObject
{
    Q_OBJECT

public:
    QStringList reasons;
    QStringList events;

    void portLost(const PortLoss &loss)
    {
        reasons.append(loss.reason);
        events.append(QStringLiteral("lost"));
    }

public slots:
    void keyCodePressed(int keyCode, unsigned char) { events.append(QStringLiteral("key %1").arg(keyCode)); }
    void postTrace(QString traceString) { events.append(traceString); }
};

QByteArray voiceFrames(int blocks)
{
    QRandomGenerator random(7);
    QByteArray voice;
    for (int i = 0; i < blocks; ++i) {
        QByteArray block(103, '\0');
        for (char &byte : block)
            byte = char(random.bounded(256));
        block[0] = char(i);
        block[1] = char(random.bounded(7));
        voice += block;
    }
    QByteArray frames = TargetProtocol::buildTargetFrame(TargetProtocol::voiceStartPacket());
    for (int at = 0; at < voice.size(); at += 32)
        frames += TargetProtocol::buildTargetFrame(TargetProtocol::packet(VoiceDataPacket, voice.mid(at, 32)));
    return frames;
}

} // namespace

class TestPortLoss : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void serialWorkerReportsAHungUpLine();
    void windowClosesTheLostConnectionAndConnectsAgain();
    void lostPortReleasesTheLitKey_data();
    void lostPortReleasesTheLitKey();
};

void TestPortLoss::cleanupTestCase()
{
    QVERIFY(removeFixtureProfiles());
}

void TestPortLoss::serialWorkerReportsAHungUpLine()
{
    LossReceiver receiver;
    RF4CEAudioHandler audio(nullptr, QString::fromLatin1(HardwareCodecPreset.name));
    SerialOnPty link(&receiver, &audio);
    LinkEvents linkEvents;
    connect(&linkEvents, &LinkEvents::portLost, &receiver, &LossReceiver::portLost, Qt::QueuedConnection);
    link.protocol.setEvents(&linkEvents);
    QString problem;
    QVERIFY2(link.open(&problem), qPrintable(problem));
    QVERIFY(!link.serial.portLost());

    // A key report, then the line goes, while the protocol worker has not yet handled anything: the loss
    // must still reach the receiver after the report, as on the line.
    QVERIFY(link.pty.write(TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(5, 1))));
    QTRY_COMPARE_WITH_TIMEOUT(ProtocolHandlerInspector::queuedPacketCount(link.protocol), 1, 10000);
    link.pty.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!link.serial.isRunning(), 10000);
    QVERIFY(link.serial.portLost());
    QCOMPARE(ProtocolHandlerInspector::queuedPacketCount(link.protocol), 2);
    // Whatever the serial worker posted itself before its thread ended is delivered here.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.events, QStringList{});
    link.protocol.startWorker();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.reasons.size(), 1, 10000);
    QVERIFY(!receiver.reasons.first().isEmpty());
    QCOMPARE(receiver.events,
             (QStringList{"key 5", "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x5, END", "lost"}));
    link.protocol.stopWorker();

    // Closing what is left is what the window does next; it must neither hang nor report again. A report
    // would wait in the protocol worker's queue for its next start: a packet queued behind the close, once
    // handled, proves there was none before it.
    link.serial.closePort();
    QVERIFY(!SerialHandlerInspector::serialPort(link.serial).isOpen());
    link.protocol.startWorker();
    link.protocol.enqueuePacket(receivedPacket(TargetProtocol::keyReportPacket(6, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.events.size() >= 5, 10000);
    QCOMPARE(receiver.events.mid(3),
             (QStringList{"key 6", "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x0, 0x6, END"}));
    QCOMPARE(receiver.reasons.size(), 1);
    link.protocol.stopWorker();
}

void TestPortLoss::windowClosesTheLostConnectionAndConnectsAgain()
{
    const ListedPortPty &listed = ListedPortPty::get();
    if (!listed.skipReason.isEmpty())
        QSKIP(qPrintable(listed.skipReason));
    PtyPair *windowPty = listed.pty;
    const QString portName = listed.portName;
    QTemporaryDir directory;
    const QString previousDirectory = QDir::currentPath();
    QDir::setCurrent(directory.path());
    MessageBoxAnswerer boxes;
    {
        Dialog dialog;
        const DialogWidgets ui(dialog);
        const TargetLink *link = windowLink(dialog);
        const int entry = ui.comPortComboBox->findText(portName);
        QVERIFY(entry > 0);
        ui.comPortComboBox->setCurrentIndex(entry);
        QVERIFY(link->isOpen());

        // A recording is under way when the line goes.
        QVERIFY(windowPty->write(TargetProtocol::buildTargetFrame(TargetProtocol::packet(0x1E, QByteArray(1, 1)))));
        QVERIFY(windowPty->write(voiceFrames(3)));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(QDir().entryList({"*.dat"}, QDir::Files).value(0)).size(),
                                  qint64(3 * 192 * 2), 10000);
        QTRY_COMPARE(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat: ***"));
        windowPty->hangUp();

        QTRY_VERIFY_WITH_TIMEOUT(!link->isOpen(), 10000);
        const QStringList lost = ui.traceLines().filter("Serial port " + portName + " lost: ");
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.first().size() > QString("Serial port %1 lost: ").arg(portName).size(), qPrintable(lost.first()));
        QCOMPARE(ui.comPortComboBox->currentIndex(), 0);
        QCOMPARE(ui.comPortComboBox->itemText(0), QStringLiteral("Select a port..."));
        QCOMPARE(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat:"));
        QVERIFY(!link->serialHandler()->isRunning());
        QVERIFY(!link->protocolHandler()->isRunning());
        QVERIFY(!link->audioHandler()->isRunning());
        // The recording in progress was saved.
        const QStringList waves = QDir().entryList({"*.wav"}, QDir::Files);
        QCOMPARE(waves.size(), 1);
        QCOMPARE(QFileInfo(waves.first()).size(), qint64(44 + 3 * 192 * 2));
        QTRY_COMPARE(ui.waveFileListWidget->count(), 1);
        QVERIFY(boxes.seen().isEmpty());

        // The port comes back: picking it again connects.
        PtyPair back;
        QVERIFY(back.isOpen());
        QString reason;
        QVERIFY2(PtyPortMount::coverWithPty(portName, back.slavePath(), &reason), qPrintable(reason));
        ui.comPortComboBox->setCurrentIndex(entry);
        QVERIFY(link->isOpen());
        QVERIFY(back.write(TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(12, 1))));
        QTRY_VERIFY_WITH_TIMEOUT(
            ui.traceLines().contains("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0xc, END"), 10000);
        // A second report of the old loss would have waited in the protocol worker's queue and come before
        // the packet just traced.
        QCOMPARE(ui.traceLines().filter("Serial port " + portName + " lost: ").size(), 1);
        QVERIFY(link->isOpen());
        ui.comPortComboBox->setCurrentIndex(0);
    }
    QDir::setCurrent(previousDirectory);
}

void TestPortLoss::lostPortReleasesTheLitKey_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("litBand"); // band 0 is key 5, band 1 the microphone key

    QTest::newRow("5:1 held") << TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(5, HoldKeyFlags))
                              << 0;
    QTest::newRow("5:3 timed press, an hour long")
        << TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(5, TimedPressKeyFlags)) << 0;
    QTest::newRow("voice start and three blocks, no voice end") << voiceFrames(3) << 1;
}

void TestPortLoss::lostPortReleasesTheLitKey()
{
    QFETCH(QByteArray, frames);
    QFETCH(int, litBand);

    const ListedPortPty &listed = ListedPortPty::get();
    if (!listed.skipReason.isEmpty())
        QSKIP(qPrintable(listed.skipReason));
    // A line of its own in the listed port's place: the suite's first line may have been hung up already.
    PtyPair line;
    QVERIFY(line.isOpen());
    QString reason;
    QVERIFY2(PtyPortMount::coverWithPty(listed.portName, line.slavePath(), &reason), qPrintable(reason));
    // A timed press stays lit for an hour, so nothing but the loss can release it while the test runs.
    FixtureProfile profile = bandedProfile(QStringLiteral("Korvath"), {5, VoiceKeyCode});
    profile.testTimeUnits = 3600 * 250;
    QString error;
    QVERIFY2(writeFixtureProfiles({profile}, &error), qPrintable(error));
    // The voice row's recording is saved here.
    QTemporaryDir directory;
    const QString previousDirectory = QDir::currentPath();
    QDir::setCurrent(directory.path());
    const auto restoreDirectory = qScopeGuard([&previousDirectory] { QDir::setCurrent(previousDirectory); });
    MessageBoxAnswerer boxes;

    Dialog dialog;
    const DialogWidgets ui(dialog);
    const TargetLink *link = windowLink(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The remote is painted from the window's corner, in the remote view's size.
    const auto paintedRemote = [&dialog, &ui] {
        return dialog.grab(QRect(QPoint(0, 0), ui.remoteViewWidget->size())).toImage();
    };
    const QImage unlit = paintedRemote();
    QVERIFY(!colourArea(unlit, bandedBaseColour).isEmpty());
    QCOMPARE(litBandsShown(unlit, 2), QVector<int>{});
    ui.comPortComboBox->setCurrentIndex(ui.comPortComboBox->findText(listed.portName));
    QVERIFY(link->isOpen());

    QVERIFY(line.write(frames));
    QTRY_COMPARE_WITH_TIMEOUT(litBandsShown(paintedRemote(), 2), QVector<int>{litBand}, 10000);
    line.hangUp();
    // The window handles the loss, closing the connection, in the one call from the link that reports it:
    // once the link is closed, the remote shows what the loss left of it.
    QTRY_VERIFY_WITH_TIMEOUT(!link->isOpen(), 10000);
    QCOMPARE(ui.traceLines().filter("Serial port " + listed.portName + " lost: ").size(), 1);
    QCOMPARE(litBandsShown(paintedRemote(), 2), QVector<int>{});
    // Released, the key is drawn from the unlit picture, as a release report draws it.
    QCOMPARE(paintedRemote(), unlit);
    QVERIFY(boxes.seen().isEmpty());
}

RF4CE_TEST_MAIN_ON_LISTED_PORT_PTY(QApplication, TestPortLoss)

#include "tst_portloss.moc"
