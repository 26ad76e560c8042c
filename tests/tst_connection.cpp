// The window's port list, connection and commands against a pseudo-terminal that stands in for the
// target. The window finds the pseudo-terminal through its ordinary port list: in a private mount
// namespace of this process, it is bind-mounted over the device node of a port the machine lists.
#include "app/dialog.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "protocol/targetlink.h"
#include "serial/serialhandler.h"
#include "support/dialogwidgets.h"
#include "support/listedportpty.h"
#include "support/messageboxanswerer.h"
#include "support/messagelog.h"
#include "support/ptylink.h"
#include "support/ptyportmount.h"
#include "support/serialonpty.h"
#include "targetprotocol.h"

#include <atomic>
#include <memory>
#include <thread>

#include <QApplication>
#include <QProcess>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const QByteArray targetHeartbeat = QByteArray::fromHex("C000000000C1");
const QByteArray controllerHeartbeat = QByteArray::fromHex("C0001E001EC1");
const QByteArray pairFrame = QByteArray::fromHex("C000350035C1");
const QByteArray identifyFrame = QByteArray::fromHex("C00029020F082CC1");

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void portListOffersThePorts();
    void heartbeatsBlinkTheLabels();
    void commandsGoOutWhileFramesStream();
    void disconnectAndReconnect();
    void refreshWhileConnectedDisconnects();
    void portThatDoesNotOpenShowsTheErrorBox();
    void portHeldByAnotherProgramSaysSo();
    void destroyedWhileConnectedStopsTheWorkersFirst();

private:
    void connectToTarget();
    QComboBox *comPortBox() { return DialogWidgets(*dialog).comPortComboBox; }
    bool portFreeForOthers() const;

    // Keeps the trace lines of thousands of packets out of the test's report.
    std::unique_ptr<MessageLog> quietTraceLines;
    PtyPair *target = ListedPortPty::get().pty;
    const QString portName = ListedPortPty::get().portName;
    QTemporaryDir workingDirectory;
    Dialog *dialog = nullptr;
    int portEntry = -1;
};

void TestConnection::initTestCase()
{
    if (!ListedPortPty::get().skipReason.isEmpty())
        QSKIP(qPrintable(ListedPortPty::get().skipReason));
    quietTraceLines.reset(new MessageLog(MessageLog::PrintAllButTraceLines));
    // The audio worker writes its recordings into the working directory.
    QVERIFY(workingDirectory.isValid());
    QVERIFY(QDir::setCurrent(workingDirectory.path()));
}

void TestConnection::cleanupTestCase()
{
    quietTraceLines.reset();
}

void TestConnection::init()
{
    // Never let the window open the port unless it leads to the pseudo-terminal.
    if (!PtyPortMount::leadsTo(portName, target->slavePath()))
        qFatal("%s no longer leads to the pseudo-terminal", qPrintable(portName));
    // Whatever an earlier test's window wrote is off the line before this one starts.
    target->takeWritten();
    dialog = new Dialog;
    portEntry = comPortBox()->findText(portName);
    if (portEntry < 1)
        QSKIP("the port list does not offer the port that leads to the pseudo-terminal");
}

void TestConnection::cleanup()
{
    if (dialog) {
        dialog->close();
        delete dialog;
        dialog = nullptr;
    }
}

// Whether another program could open the port now: the window holds it while it is connected.
bool TestConnection::portFreeForOthers() const
{
    QSerialPort probe(portName);
    const bool opened = probe.open(QIODevice::ReadWrite);
    probe.close();
    return opened;
}

void TestConnection::connectToTarget()
{
    comPortBox()->setCurrentIndex(portEntry);
    QVERIFY(!portFreeForOthers());
    // Whether the workers run shows in nothing but the threads themselves.
    QVERIFY(windowLink(*dialog)->serialHandler()->isRunning());
    QVERIFY(windowLink(*dialog)->protocolHandler()->isRunning());
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Close connection"));
    QCOMPARE(target->lineSettings(), QLatin1String(TargetLineSettings));
}

void TestConnection::portListOffersThePorts()
{
    // The machine's port list as any program reads it.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    QCOMPARE(comPortBox()->count(), ports.size() + 1);
    QCOMPARE(comPortBox()->currentIndex(), 0);
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Select a port..."));
    for (int i = 0; i < ports.size(); ++i)
        QCOMPARE(comPortBox()->itemText(i + 1), ports.at(i).portName());
    QVERIFY(portFreeForOthers());
}

void TestConnection::heartbeatsBlinkTheLabels()
{
    connectToTarget();
    const DialogWidgets ui(*dialog);

    QVERIFY(target->write(targetHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat: ***"), 10000);
    QVERIFY(target->write(targetHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat:"), 10000);
    QVERIFY(target->write(controllerHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat: ***"), 10000);
    QCOMPARE(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat:"));

    QVERIFY(target->write(TargetProtocol::buildTargetFrame(QByteArray::fromHex("000A0403 00002D"))));
    QTRY_VERIFY_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().contains(
                                 QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END")),
                             10000);
}

void TestConnection::commandsGoOutWhileFramesStream()
{
    connectToTarget();

    // About three thousand frames a second for a second, with "Pair" and "Find Me" pressed midway.
    const int frameCount = 3000;
    const int framesPerTick = 15;
    QStringList expectedLines;
    QList<QByteArray> frames;
    for (int i = 0; i < frameCount; ++i) {
        QByteArray packet = QByteArray::fromHex("0033");
        packet.append(char(3)).append(char(i >> 8)).append(char(i)).append(char(0xC1 - (i % 3)));
        frames.append(TargetProtocol::buildTargetFrame(packet));
        expectedLines.append(QString::asprintf("PACKET -- Ver: 0x0, Type: 0x33, Len: 3: 0x%x, 0x%x, 0x%x, END",
                                               (i >> 8) & 0xFF, i & 0xFF, 0xC1 - (i % 3)));
    }

    QByteArray line;
    int next = 0;
    bool writeFailed = false;
    bool pairPressed = false;
    bool identifyPressed = false;
    QTimer pacer;
    connect(&pacer, &QTimer::timeout, this, [&]() {
        QByteArray chunk;
        for (int i = 0; i < framesPerTick && next < frameCount; ++i)
            chunk += frames.at(next++);
        writeFailed |= !target->write(chunk);
        if (!pairPressed && next >= frameCount / 3) {
            pairPressed = true;
            DialogWidgets(*dialog).pairButton->click();
        }
        if (!identifyPressed && next >= 2 * frameCount / 3) {
            identifyPressed = true;
            DialogWidgets(*dialog).identifyButton->click();
        }
        line += target->readAvailable();
        if (next == frameCount)
            pacer.stop();
    });
    pacer.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(next, frameCount, 60000);
    QVERIFY(!writeFailed);

    const auto streamLines = [this]() {
        QStringList lines = DialogWidgets(*dialog).traceLines();
        lines.removeAll(QStringLiteral("Pairing Request Sent"));
        lines.removeAll(QStringLiteral("Identify Request Sent"));
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(streamLines().size(), frameCount, 60000);
    QCOMPARE(streamLines(), expectedLines);
    const QStringList lines = DialogWidgets(*dialog).traceLines();
    QCOMPARE(lines.count(QStringLiteral("Pairing Request Sent")), 1);
    QCOMPARE(lines.count(QStringLiteral("Identify Request Sent")), 1);

    // Each command went out once: a third one pressed now reaches the line behind every frame sent before
    // it, so once it is there the line holds exactly the three.
    DialogWidgets(*dialog).pairButton->click();
    const QByteArray expectedLine = pairFrame + identifyFrame + pairFrame;
    line += target->readAtLeast(expectedLine.size() - line.size());
    QCOMPARE(line.toHex().toUpper(), expectedLine.toHex().toUpper());
}

void TestConnection::disconnectAndReconnect()
{
    const DialogWidgets ui(*dialog);
    connectToTarget();
    QVERIFY(target->write(targetHeartbeat + controllerHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat: ***"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat: ***"), 10000);

    comPortBox()->setCurrentIndex(0);
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Select a port..."));
    QCOMPARE(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat:"));
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat:"));
    QVERIFY(!windowLink(*dialog)->serialHandler()->isRunning());
    QVERIFY(!windowLink(*dialog)->protocolHandler()->isRunning());
    QVERIFY(portFreeForOthers());

    // While idle the commands are ignored: nothing in the trace, nothing on the line. The first frame on
    // the line after them is the one sent once connected again.
    const QStringList shownLines = DialogWidgets(*dialog).traceLines();
    ui.pairButton->click();
    ui.identifyButton->click();
    QCOMPARE(DialogWidgets(*dialog).traceLines(), shownLines);

    connectToTarget();
    ui.identifyButton->click();
    QCOMPARE(target->readAtLeast(identifyFrame.size()).toHex().toUpper(), identifyFrame.toHex().toUpper());
    QCOMPARE(DialogWidgets(*dialog).traceLines(), shownLines + QStringList{QStringLiteral("Identify Request Sent")});
    QVERIFY(target->write(controllerHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat: ***"), 10000);

    // Closing the window disconnects as well.
    dialog->close();
    QVERIFY(!windowLink(*dialog)->serialHandler()->isRunning());
    QVERIFY(portFreeForOthers());
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Select a port..."));
}

void TestConnection::refreshWhileConnectedDisconnects()
{
    connectToTarget();
    QTest::mouseClick(DialogWidgets(*dialog).refreshPortsButton, Qt::LeftButton);
    QVERIFY(portFreeForOthers());
    QVERIFY(!windowLink(*dialog)->serialHandler()->isRunning());
    QVERIFY(!windowLink(*dialog)->protocolHandler()->isRunning());
    QCOMPARE(comPortBox()->currentIndex(), 0);
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Select a port..."));
    QCOMPARE(comPortBox()->count(), QSerialPortInfo::availablePorts().size() + 1);
    QCOMPARE(comPortBox()->itemText(portEntry), portName);
    // The same port connects again from the rebuilt list.
    connectToTarget();
}

void TestConnection::portThatDoesNotOpenShowsTheErrorBox()
{
    QString reason;
    QVERIFY2(PtyPortMount::coverWithFile(portName, &reason), qPrintable(reason));

    MessageBoxAnswerer answerer;
    MessageLog debugLines(MessageLog::PrintAll);
    int indexWhileShown = -2;
    QString entryZeroWhileShown;
    answerer.onShown = [&](QMessageBox *) {
        indexWhileShown = comPortBox()->currentIndex();
        entryZeroWhileShown = comPortBox()->itemText(0);
    };
    comPortBox()->setCurrentIndex(portEntry);

    const bool uncovered = PtyPortMount::uncover(portName);
    if (!uncovered || !PtyPortMount::leadsTo(portName, target->slavePath()))
        qFatal("%s no longer leads to the pseudo-terminal", qPrintable(portName));

    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox &box = answerer.seen().first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("DI4RI Zidede Reze"));
    QCOMPARE(box.text, QStringLiteral("Error connecting to serial port, please try again"));
    // The reason, in the system's words: a plain file opens but is no terminal.
    QCOMPARE(box.detailedText, QStringLiteral("%1: %2").arg(portName, QString::fromLocal8Bit(strerror(ENOTTY))));
    QVERIFY(debugLines.contains(QStringLiteral("Error connecting to serial port: ") + box.detailedText));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hadParent);
    QCOMPARE(indexWhileShown, 0);
    QCOMPARE(entryZeroWhileShown, QStringLiteral("Select a port..."));
    QVERIFY(!windowLink(*dialog)->serialHandler()->isRunning());
    QVERIFY(!windowLink(*dialog)->protocolHandler()->isRunning());

    // The user may pick the port again once it opens.
    connectToTarget();
}

void TestConnection::portHeldByAnotherProgramSaysSo()
{
    // Another program holds the port the way serial programs do: by its lock file in the lock folder
    // (this process's private one), naming that program's process, which is alive.
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const QString lockPath =
        QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath() + QStringLiteral("/LCK..") + portName;
    QFile lock(lockPath);
    QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(lockPath));
    lock.write(QStringLiteral("%1\nsleep\n%2\n").arg(holder.processId()).arg(QSysInfo::machineHostName()).toUtf8());
    lock.close();

    MessageBoxAnswerer answerer;
    MessageLog debugLines(MessageLog::PrintAll);
    comPortBox()->setCurrentIndex(portEntry);
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Select a port..."));
    QVERIFY(!windowLink(*dialog)->serialHandler()->isRunning());

    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox &box = answerer.seen().first();
    QCOMPARE(box.text, QStringLiteral("Error connecting to serial port, please try again"));
    const QString systemReason = windowLink(*dialog)->serialHandler()->openErrorString();
    QVERIFY(!systemReason.isEmpty());
    QCOMPARE(box.detailedText, QStringLiteral("Another program holds %1 (%2).").arg(portName, systemReason));
    QVERIFY(debugLines.contains(QStringLiteral("Error connecting to serial port: ") + box.detailedText));

    // Once the other program lets go, the port connects.
    holder.kill();
    holder.waitForFinished();
    QVERIFY(QFile::remove(lockPath));
    connectToTarget();
}

void TestConnection::destroyedWhileConnectedStopsTheWorkersFirst()
{
    connectToTarget();
    // Frames keep arriving while the window goes away without being closed first: it goes once it has shown
    // some of them, so both workers are busy with the stream.
    const QByteArray frame = TargetProtocol::buildTargetFrame(TargetProtocol::packet(0x33, QByteArray(1, 1)));
    {
        std::atomic<bool> streaming{true};
        PtyPair *line = target;
        std::thread sender([&streaming, &frame, line] {
            while (streaming)
                line->write(frame, 100);
        });
        const auto stopSender = qScopeGuard([&] {
            streaming = false;
            sender.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!DialogWidgets(*dialog).traceLines().isEmpty(), 10000);
        delete dialog;
        dialog = nullptr;
    }

    // The port was closed: a new window opens it again and the link works.
    target->takeWritten();
    dialog = new Dialog;
    portEntry = comPortBox()->findText(portName);
    connectToTarget();
    // The sender may have left half a frame on the line: an end byte closes it before the check.
    QVERIFY(target->write(QByteArray(1, '\xC1') + controllerHeartbeat));
    QTRY_COMPARE_WITH_TIMEOUT(DialogWidgets(*dialog).controllerHeartbeatLabel->text(),
                              QStringLiteral("Controller Heartbeat: ***"), 10000);
}

RF4CE_TEST_MAIN_ON_LISTED_PORT_PTY(QApplication, TestConnection)

#include "tst_connection.moc"
