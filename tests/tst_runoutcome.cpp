// The capture program's exit code as one rule over what its run gathered.
#include "captureoptions.h"
#include "runoutcome.h"

#include <QtTest>

Q_DECLARE_METATYPE(RunEnd)

class TestRunOutcome : public QObject
{
    Q_OBJECT

private slots:
    void exitCode_data();
    void exitCode();
};

void TestRunOutcome::exitCode_data()
{
    QTest::addColumn<RunEnd>("end");
    QTest::addColumn<bool>("checkFailed");
    QTest::addColumn<bool>("fileNotWhole");
    QTest::addColumn<bool>("outputClosed");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("ended as asked") << RunEnd::Asked << false << false << false << int(ExitDone);
    QTest::newRow("a check failed") << RunEnd::Asked << true << false << false << int(ExitTestFailed);
    QTest::newRow("a file not whole") << RunEnd::Asked << false << true << false << int(ExitOutputFailed);
    QTest::newRow("a file not whole says more than a failed check")
        << RunEnd::Asked << true << true << false << int(ExitOutputFailed);
    QTest::newRow("output closed after the run ended as asked")
        << RunEnd::Asked << false << false << true << int(ExitOutputFailed);
    QTest::newRow("output closed says more than a failed check")
        << RunEnd::Asked << true << false << true << int(ExitOutputFailed);
    QTest::newRow("output closed ends the run")
        << RunEnd::OutputClosed << false << false << true << int(ExitOutputFailed);
    QTest::newRow("output closed ends the run with a check failed")
        << RunEnd::OutputClosed << true << false << true << int(ExitOutputFailed);
    QTest::newRow("port lost") << RunEnd::PortLost << false << false << false << int(ExitPortFailed);
    QTest::newRow("port lost says more than a failed check")
        << RunEnd::PortLost << true << false << false << int(ExitPortFailed);
    QTest::newRow("port lost says more than a file not whole")
        << RunEnd::PortLost << false << true << false << int(ExitPortFailed);
    QTest::newRow("port lost, then output closed") << RunEnd::PortLost << true << true << true << int(ExitPortFailed);
}

void TestRunOutcome::exitCode()
{
    QFETCH(RunEnd, end);
    QFETCH(bool, checkFailed);
    QFETCH(bool, fileNotWhole);
    QFETCH(bool, outputClosed);
    QFETCH(int, exitCode);

    RunOutcome outcome;
    outcome.end = end;
    outcome.checkFailed = checkFailed;
    outcome.fileNotWhole = fileNotWhole;
    outcome.outputClosed = outputClosed;
    QCOMPARE(exitCodeFor(outcome), exitCode);
}

QTEST_APPLESS_MAIN(TestRunOutcome)
#include "tst_runoutcome.moc"
