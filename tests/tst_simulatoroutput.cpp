// The simulator's output without a terminal: the outgoing line's queue, losses and waiters, and the paced
// sender on a clock the test sets, both over a line that takes only the bytes the test gives it room for.

#include "outgoingline.h"
#include "pacedsender.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace {

// A line with a tool on it until the test closes it, that takes no more than the room it is given.
class FakeLine : public SimulatorLine
{
public:
    QString name() const override { return QStringLiteral("fake"); }
    bool seesToolOpen() const override { return true; }
    bool toolHasLine() override { return toolOn; }
    qint64 write(const char *data, qint64 size) override
    {
        if (!toolOn)
            return -1;
        const qint64 count = qMin(room, size);
        room -= count;
        taken.append(data, int(count));
        return count;
    }
    void setOutputWaiting(bool waiting) override { outputWaiting = waiting; }
    bool writeAllAtQuit(const QList<QByteArray> &rest, int) override
    {
        handedAtQuit = rest;
        return takesAllAtQuit;
    }
    bool toolHasReadAll() override { return true; }

    void makeRoom(qint64 bytes)
    {
        room += bytes;
        emit roomForBytes();
    }
    void closeByTool()
    {
        toolOn = false;
        emit toolClosed();
    }

    bool toolOn = true;
    qint64 room = 0;
    QByteArray taken;
    bool outputWaiting = false;
    bool takesAllAtQuit = false;
    QList<QByteArray> handedAtQuit;
};

// An outgoing line over a fake one.
struct Output
{
    Output()
    {
        auto line = std::make_unique<FakeLine>();
        fake = line.get();
        output.setLine(std::move(line));
    }
    OutgoingLine output;
    FakeLine *fake = nullptr;
};

// The calls the outgoing line has posted, run now. A call posted later would run after them.
void runPostedCalls()
{
    QCoreApplication::sendPostedEvents();
}

// "c10 h6" as a command's item of 10 bytes and a heartbeat of 6, each of its own letter.
struct QueuedItem
{
    QByteArray bytes;
    bool ofCommand;
};
QList<QueuedItem> itemsOf(const QString &text)
{
    QList<QueuedItem> items;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        items.append(
            QueuedItem{QByteArray(word.mid(1).toInt(), char('a' + items.size())), word.startsWith(QLatin1Char('c'))});
    return items;
}

QByteArray bytesOf(const QVector<PacedItem> &items)
{
    QByteArray bytes;
    for (const PacedItem &item : items)
        bytes += item.bytes;
    return bytes;
}

} // namespace

class TestSimulatorOutput : public QObject
{
    Q_OBJECT

private slots:
    void theToolTakesWhatIsLeftWithIt_data();
    void theToolTakesWhatIsLeftWithIt();
    void aCommandsOutputHasLeftWithItsLastByte();
    void roomComesBackAtHalf_data();
    void roomComesBackAtHalf();
    void noWaiterRunsOnceWakingStopped();
    void atQuitTheRestIsHandedOver_data();
    void atQuitTheRestIsHandedOver();

    void itemsGoWhenDue_data();
    void itemsGoWhenDue();
    void aFullLineHoldsTheRestBack_data();
    void aFullLineHoldsTheRestBack();
};

void TestSimulatorOutput::theToolTakesWhatIsLeftWithIt_data()
{
    QTest::addColumn<QString>("items");
    // How many bytes the line takes before the tool closes it; -1: it had closed it before anything came.
    QTest::addColumn<int>("takenBeforeClose");
    QTest::addColumn<int>("itemsLost");
    QTest::addColumn<qint64>("bytesLost");

    QTest::newRow("c10, 4 taken") << "c10" << 4 << 1 << qint64(6);
    QTest::newRow("c10 c5, none taken") << "c10 c5" << 0 << 2 << qint64(15);
    QTest::newRow("c10 c5, all taken") << "c10 c5" << 15 << 0 << qint64(0);
    QTest::newRow("c10 c5, first taken") << "c10 c5" << 10 << 1 << qint64(5);
    // A heartbeat's bytes are nobody's loss, not even when a command's item waits behind it.
    QTest::newRow("h6 c10, 3 taken") << "h6 c10" << 3 << 1 << qint64(10);
    QTest::newRow("h6 c10, 8 taken") << "h6 c10" << 8 << 1 << qint64(8);
    QTest::newRow("c10 h6, 10 taken") << "c10 h6" << 10 << 0 << qint64(0);
    QTest::newRow("no tool: c10 h6 c5") << "c10 h6 c5" << -1 << 2 << qint64(15);
}

void TestSimulatorOutput::theToolTakesWhatIsLeftWithIt()
{
    QFETCH(QString, items);
    QFETCH(int, takenBeforeClose);
    QFETCH(int, itemsLost);
    QFETCH(qint64, bytesLost);

    Output line;
    QSignalSpy closed(&line.output, &OutgoingLine::toolClosed);
    if (takenBeforeClose < 0)
        line.fake->closeByTool();
    line.output.beginCommandOutput();
    QByteArray queued;
    for (const QueuedItem &item : itemsOf(items)) {
        QCOMPARE(line.output.queue(item.bytes, item.ofCommand), takenBeforeClose >= 0);
        queued += item.bytes;
    }
    bool outputLeft = false;
    line.output.whenCommandOutputLeft([&] { outputLeft = true; });
    bool roomAgain = false;
    line.output.whenRoom([&] { roomAgain = true; });
    if (takenBeforeClose >= 0) {
        line.fake->makeRoom(takenBeforeClose);
        line.fake->closeByTool();
        QCOMPARE(line.fake->taken, queued.left(takenBeforeClose));
    }
    QCOMPARE(line.output.commandItemsLost(), itemsLost);
    QCOMPARE(line.output.commandBytesLost(), bytesLost);
    QVERIFY(line.output.isEmpty());
    QCOMPARE(closed.count(), 1);
    if (takenBeforeClose < 0) {
        // Nothing of the command's is on its way.
        QVERIFY(outputLeft);
    } else {
        // Those waiting are told from the event loop: what they do next may send again.
        QVERIFY(!outputLeft);
        QVERIFY(!roomAgain);
        runPostedCalls();
        QVERIFY(outputLeft);
        QVERIFY(roomAgain);
    }

    // The next command counts its own losses from nothing.
    line.output.beginCommandOutput();
    QCOMPARE(line.output.commandItemsLost(), 0);
    QCOMPARE(line.output.commandBytesLost(), qint64(0));
}

void TestSimulatorOutput::aCommandsOutputHasLeftWithItsLastByte()
{
    Output line;
    line.output.beginCommandOutput();
    line.output.queue(QByteArray(10, 'k'), true);
    // A heartbeat after the command's bytes does not hold the command up.
    line.output.queue(QByteArray(6, 'h'), false);
    QVERIFY(line.fake->outputWaiting);
    bool outputLeft = false;
    line.output.whenCommandOutputLeft([&] { outputLeft = true; });

    line.fake->makeRoom(9);
    runPostedCalls();
    QVERIFY(!outputLeft);

    line.fake->makeRoom(1);
    QVERIFY(!outputLeft);
    runPostedCalls();
    QVERIFY(outputLeft);
    QCOMPARE(line.output.commandItemsLost(), 0);
    QVERIFY(!line.output.isEmpty());

    line.fake->makeRoom(6);
    QVERIFY(line.output.isEmpty());
    QVERIFY(!line.fake->outputWaiting);
    QCOMPARE(line.fake->taken, QByteArray(10, 'k') + QByteArray(6, 'h'));

    // With nothing of the command's on the way it has left at once.
    bool atOnce = false;
    line.output.whenCommandOutputLeft([&] { atOnce = true; });
    QVERIFY(atOnce);
}

void TestSimulatorOutput::roomComesBackAtHalf_data()
{
    QTest::addColumn<qint64>("pending");
    QTest::addColumn<qint64>("taken");
    QTest::addColumn<bool>("room");
    QTest::addColumn<bool>("heartbeatRoom");
    QTest::addColumn<bool>("woken");

    const qint64 full = MaximumPendingOutput;
    QTest::newRow("one below full, none taken") << full - 1 << qint64(0) << true << true << false;
    QTest::newRow("full, none taken") << full << qint64(0) << false << true << false;
    QTest::newRow("full, one short of half taken") << full << full / 2 - 1 << false << true << false;
    QTest::newRow("full, half taken") << full << full / 2 << false << true << true;
    QTest::newRow("heartbeat allowance less one")
        << full + HeartbeatAllowance - 1 << qint64(0) << false << true << false;
    QTest::newRow("heartbeat allowance") << full + HeartbeatAllowance << qint64(0) << false << false << false;
}

void TestSimulatorOutput::roomComesBackAtHalf()
{
    QFETCH(qint64, pending);
    QFETCH(qint64, taken);
    QFETCH(bool, room);
    QFETCH(bool, heartbeatRoom);
    QFETCH(bool, woken);

    Output line;
    line.output.queue(QByteArray(int(pending), 'r'), true);
    QCOMPARE(line.output.hasRoom(), room);
    QCOMPARE(line.output.hasRoomForHeartbeat(), heartbeatRoom);
    bool resumed = false;
    line.output.whenRoom([&] { resumed = true; });
    line.fake->makeRoom(taken);
    runPostedCalls();
    QCOMPARE(resumed, woken);
    QCOMPARE(line.fake->taken.size(), int(taken));
}

void TestSimulatorOutput::noWaiterRunsOnceWakingStopped()
{
    Output line;
    line.output.beginCommandOutput();
    line.output.queue(QByteArray(MaximumPendingOutput, 'v'), true);
    bool outputLeft = false;
    bool resumed = false;
    line.output.whenCommandOutputLeft([&] { outputLeft = true; });
    line.output.whenRoom([&] { resumed = true; });
    // Both calls are on their way when the quit comes.
    line.fake->makeRoom(MaximumPendingOutput);
    line.output.stopWaking();
    bool sentinel = false;
    QMetaObject::invokeMethod(
        &line.output, [&] { sentinel = true; }, Qt::QueuedConnection);
    runPostedCalls();
    QVERIFY(sentinel);
    QVERIFY(!outputLeft);
    QVERIFY(!resumed);
}

void TestSimulatorOutput::atQuitTheRestIsHandedOver_data()
{
    QTest::addColumn<bool>("takesAll");
    QTest::newRow("a line that takes it all") << true;
    QTest::newRow("a line that takes it as the tool reads") << false;
}

void TestSimulatorOutput::atQuitTheRestIsHandedOver()
{
    QFETCH(bool, takesAll);

    Output line;
    line.fake->takesAllAtQuit = takesAll;
    line.output.queue(QByteArray(10, 'a'), true);
    line.output.queue(QByteArray(5, 'b'), false);
    line.fake->makeRoom(4);
    QCOMPARE(line.output.handOverAllAtQuit(2000), takesAll);
    QCOMPARE(line.fake->handedAtQuit, (QList<QByteArray>{QByteArray(6, 'a'), QByteArray(5, 'b')}));
    QCOMPARE(line.output.isEmpty(), takesAll);
    if (!takesAll) {
        line.fake->makeRoom(11);
        QCOMPARE(line.fake->taken, QByteArray(10, 'a') + QByteArray(5, 'b'));
    }
}

void TestSimulatorOutput::itemsGoWhenDue_data()
{
    QTest::addColumn<QList<qint64>>("dueMs");
    // The clock when the sender starts, and then at each look; after each, how many items are on the line
    // and how long the sender waits for the next one (-1: it does not).
    QTest::addColumn<QList<qint64>>("looks");
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<QList<int>>("timerStep");

    QTest::newRow("0 0 10 25, looked at 0 9 10 30") << QList<qint64>{0, 0, 10, 25} << QList<qint64>{0, 9, 10, 30}
                                                    << QList<int>{2, 2, 3, 4} << QList<int>{10, 1, 15, -1};
    QTest::newRow("0 0 0, all at once") << QList<qint64>{0, 0, 0} << QList<qint64>{0} << QList<int>{3}
                                        << QList<int>{-1};
    // Moments count from the start, not from whenever the clock began.
    QTest::newRow("5 20 from 1000, looked at 1000 1005 1019 1020")
        << QList<qint64>{5, 20} << QList<qint64>{1000, 1005, 1019, 1020} << QList<int>{0, 1, 1, 2}
        << QList<int>{5, 15, 1, -1};
    // A look that comes late sends everything due by then, in order.
    QTest::newRow("0 5 10 40, looked at 0 100")
        << QList<qint64>{0, 5, 10, 40} << QList<qint64>{0, 100} << QList<int>{1, 4} << QList<int>{5, -1};
    // A week away is waited for in steps of an hour.
    const qint64 week = 7 * 24 * 3600 * 1000LL;
    QTest::newRow("a week, looked at 0 and an hour before")
        << QList<qint64>{week} << QList<qint64>{0, week - 3600 * 1000 + 5, week} << QList<int>{0, 0, 1}
        << QList<int>{3600 * 1000, 3600 * 1000 - 5, -1};
    QTest::newRow("nothing to send") << QList<qint64>{} << QList<qint64>{0} << QList<int>{0} << QList<int>{-1};
}

void TestSimulatorOutput::itemsGoWhenDue()
{
    QFETCH(QList<qint64>, dueMs);
    QFETCH(QList<qint64>, looks);
    QFETCH(QList<int>, queued);
    QFETCH(QList<int>, timerStep);

    Output line;
    line.fake->room = std::numeric_limits<qint64>::max();
    PacedSender sender(line.output);
    qint64 now = 0;
    sender.setClock([&] { return now; });
    QSignalSpy allQueued(&sender, &PacedSender::allQueued);
    QVector<PacedItem> items;
    for (qint64 due : dueMs)
        items.append(PacedItem{QByteArray(3, char('a' + items.size())), due});
    sender.setItems(items);
    line.output.beginCommandOutput();

    for (int i = 0; i < looks.size(); ++i) {
        now = looks.at(i);
        if (i == 0)
            sender.start();
        else
            sender.sendDue();
        const QString step = QStringLiteral("at %1").arg(now);
        QVERIFY2(sender.itemsLeft() == items.size() - queued.at(i), qPrintable(step));
        QCOMPARE(line.fake->taken, bytesOf(items.mid(0, queued.at(i))));
        QVERIFY2(sender.timerStepMs() == timerStep.at(i), qPrintable(step));
        QCOMPARE(allQueued.count(), queued.at(i) == items.size() ? 1 : 0);
    }
    QCOMPARE(line.output.commandItemsLost(), 0);
}

void TestSimulatorOutput::aFullLineHoldsTheRestBack_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("room comes") << false;
    QTest::newRow("stopped before room comes") << true;
}

void TestSimulatorOutput::aFullLineHoldsTheRestBack()
{
    QFETCH(bool, stopFirst);

    Output line;
    PacedSender sender(line.output);
    qint64 now = 0;
    sender.setClock([&] { return now; });
    QSignalSpy allQueued(&sender, &PacedSender::allQueued);
    const int itemSize = int(MaximumPendingOutput * 5 / 8);
    const QVector<PacedItem> items{
        {QByteArray(itemSize, 'a'), 0}, {QByteArray(itemSize, 'b'), 0}, {QByteArray(itemSize, 'c'), 0}};
    sender.setItems(items);
    sender.start();
    // Two fill the line past its room; the third waits for room, not for a moment.
    QCOMPARE(sender.itemsLeft(), 1);
    QCOMPARE(sender.bytesLeft(), qint64(itemSize));
    QCOMPARE(sender.timerStepMs(), -1);

    if (stopFirst)
        sender.stop();
    // Half the room free again.
    line.fake->makeRoom(2 * itemSize - MaximumPendingOutput / 2);
    runPostedCalls();
    if (stopFirst) {
        QCOMPARE(sender.itemsLeft(), 0);
        QCOMPARE(allQueued.count(), 0);
        line.fake->makeRoom(MaximumPendingOutput);
        QCOMPARE(line.fake->taken, bytesOf(items.mid(0, 2)));
        return;
    }
    QCOMPARE(sender.itemsLeft(), 0);
    QCOMPARE(allQueued.count(), 1);
    line.fake->makeRoom(2 * MaximumPendingOutput);
    QCOMPARE(line.fake->taken, bytesOf(items));
}

QTEST_GUILESS_MAIN(TestSimulatorOutput)
#include "tst_simulatoroutput.moc"
