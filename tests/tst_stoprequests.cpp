// A stop asked for from outside the program. Signals reach the event loop by their names, and one that was
// ignored at the start stays ignored. A thread that asks for the stop and must not go on before the program
// has closed (Windows' console and session handlers: the process ends as soon as they return) waits for the
// close, and no longer than its bound; it is driven here from a thread of the test, with the program's
// close held back on purpose.
#include "common/stoprequests.h"
#include "common/threadhandoff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int WaitMs = 30000;

// Lines from the test's threads, in the order they happened.
class EventLog
{
public:
    void add(const QString &line)
    {
        HandOffLocker lock(&mutex);
        lines.append(line);
    }
    QStringList all() const
    {
        HandOffLocker lock(&mutex);
        return lines;
    }

private:
    mutable QMutex mutex;
    QStringList lines;
};

// Waits for the thread before deleting it, also when a check failed while it was still waiting.
struct JoinThread
{
    void operator()(QThread *thread) const
    {
        thread->wait();
        delete thread;
    }
};
using HandlerThread = std::unique_ptr<QThread, JoinThread>;

// A thread of the test in the role of a Windows handler: asks for the stop with `cause`, waits at most
// boundMs for the program to close, then logs that it returned and whether the program had closed.
HandlerThread handlerThread(const QString &cause, int boundMs, EventLog &log)
{
    return HandlerThread(QThread::create([cause, boundMs, &log] {
        const bool closed = StopRequests::requestAndWaitForClose(cause, boundMs);
        log.add(closed ? QStringLiteral("handler returned: closed") : QStringLiteral("handler returned: not closed"));
    }));
}

} // namespace

class TestStopRequests : public QObject
{
    Q_OBJECT

private slots:
    void signalsReachTheEventLoopByName_data();
    void signalsReachTheEventLoopByName();
    void signalIgnoredAtTheStartStaysIgnored();
    void handlerReturnsOnlyOnceTheProgramHasClosed();
    void handlerReturnsAtItsBoundWhenTheProgramNeverCloses();
    void handlerAfterTheProgramHasClosedDoesNotWait();
};

void TestStopRequests::signalsReachTheEventLoopByName_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("cause");

    QTest::newRow("SIGINT") << int(SIGINT) << "sigint";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "sigterm";
    QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP) << "sighup";
#endif
}

void TestStopRequests::signalsReachTheEventLoopByName()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signalNumber);
    QFETCH(QString, cause);

    StopRequests stops;
    QSignalSpy spy(&stops, &StopRequests::stopRequested);
    QCOMPARE(std::raise(signalNumber), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, WaitMs);
    QCOMPARE(spy.first().first().toString(), cause);
#else
    QSKIP("signals from outside are a Unix matter");
#endif
}

void TestStopRequests::signalIgnoredAtTheStartStaysIgnored()
{
#ifdef Q_OS_UNIX
    // As under nohup: SIGHUP is ignored when the program starts.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous = {};
    QCOMPARE(sigaction(SIGHUP, &ignore, &previous), 0);
    {
        StopRequests stops;
        QSignalSpy spy(&stops, &StopRequests::stopRequested);
        // Both are in the pipe before the event loop takes either: had SIGHUP been taken, it would come first.
        QCOMPARE(std::raise(SIGHUP), 0);
        QCOMPARE(std::raise(SIGINT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), WaitMs);
        QCOMPARE(spy.first().first().toString(), QStringLiteral("sigint"));
    }
    // Still ignored once the object has put the handlers back.
    struct sigaction after = {};
    QCOMPARE(sigaction(SIGHUP, &previous, &after), 0);
    QVERIFY(after.sa_handler == SIG_IGN);
#else
    QSKIP("signals from outside are a Unix matter");
#endif
}

void TestStopRequests::handlerReturnsOnlyOnceTheProgramHasClosed()
{
    StopRequests stops;
    EventLog log;
    const HandlerThread handler = handlerThread(QStringLiteral("console_closed"), WaitMs, log);
    // The program's close, slow on purpose: it finishes only once the handler is seen waiting for it, or
    // has returned without waiting (the log then says so first).
    connect(&stops, &StopRequests::stopRequested, this, [&](const QString &cause) {
        log.add(QStringLiteral("stop asked: ") + cause);
        const QDeadlineTimer deadline(WaitMs);
        while (StopRequests::closeHandshake().waiting() == 0 && !handler->isFinished() && !deadline.hasExpired())
            QThread::msleep(1);
        log.add(QStringLiteral("closed"));
        stops.closed();
    });
    handler->start();
    QTRY_VERIFY_WITH_TIMEOUT(handler->isFinished(), WaitMs);

    QCOMPARE(log.all(), (QStringList{"stop asked: console_closed", "closed", "handler returned: closed"}));
}

void TestStopRequests::handlerReturnsAtItsBoundWhenTheProgramNeverCloses()
{
    StopRequests stops;
    EventLog log;
    // The program hears of the stop but never finishes closing.
    connect(&stops, &StopRequests::stopRequested, this,
            [&log](const QString &cause) { log.add(QStringLiteral("stop asked: ") + cause); });
    const HandlerThread handler = handlerThread(QStringLiteral("logoff"), 200, log);
    handler->start();
    QTRY_COMPARE_WITH_TIMEOUT(log.all().size(), 2, WaitMs);
    QVERIFY(log.all().contains(QStringLiteral("stop asked: logoff")));
    QVERIFY(log.all().contains(QStringLiteral("handler returned: not closed")));
    QVERIFY(!StopRequests::closeHandshake().isClosed());
}

void TestStopRequests::handlerAfterTheProgramHasClosedDoesNotWait()
{
    {
        StopRequests stops;
        QVERIFY(!StopRequests::closeHandshake().isClosed());
    }
    // The program's run is over (its object gone): a handler that comes now has nothing to wait for.
    EventLog log;
    const HandlerThread handler = handlerThread(QStringLiteral("shutdown"), WaitMs / 3, log);
    handler->start();
    QTRY_VERIFY_WITH_TIMEOUT(!log.all().isEmpty(), WaitMs);
    QCOMPARE(log.all(), QStringList{"handler returned: closed"});
}

QTEST_GUILESS_MAIN(TestStopRequests)

#include "tst_stoprequests.moc"
