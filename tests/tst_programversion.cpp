// The programs beside the tool say their version: the project's, and the revision of the checkout they were
// built from.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// What git says of the source folder, as the build asks it; empty when the folder is no checkout of its
// own or git is missing.
QString gitRevision(const QStringList &describeArguments)
{
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("-C"), QStringLiteral(RF4CE_SOURCE_DIR),
                                      QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")});
    if (!git.waitForFinished(10000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return QString();
    const QString top = QString::fromLocal8Bit(git.readAllStandardOutput()).trimmed();
    if (QFileInfo(top).canonicalFilePath() != QFileInfo(QStringLiteral(RF4CE_SOURCE_DIR)).canonicalFilePath())
        return QString();
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("-C"), QStringLiteral(RF4CE_SOURCE_DIR), QStringLiteral("describe")} +
                  describeArguments);
    if (!git.waitForFinished(10000) || git.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(git.readAllStandardOutput()).trimmed();
}

} // namespace

class TestProgramVersion : public QObject
{
    Q_OBJECT

private slots:
    void versionLine_data();
    void versionLine();
};

void TestProgramVersion::versionLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("rf4ce-target-sim") << QStringLiteral(RF4CE_TARGET_SIM);
    QTest::newRow("rf4ce-capture") << QStringLiteral(RF4CE_CAPTURE);
    QTest::newRow("rf4ce-profilegen") << QStringLiteral(RF4CE_PROFILEGEN);
#ifdef RF4CE_RESULTS
    QTest::newRow("rf4ce-results") << QStringLiteral(RF4CE_RESULTS);
#endif
}

void TestProgramVersion::versionLine()
{
    QFETCH(QString, program);
    QProcess run;
    run.start(program, {QStringLiteral("--version")});
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(run.readAllStandardOutput());

    // One line: the program's name, the project's version and, from a checkout, the revision in brackets.
    const QRegularExpressionMatch line =
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("(\\S+) (\\S+)(?: \\((\\S+)\\))?\n")))
            .match(output);
    QVERIFY2(line.hasMatch(), qPrintable(output));
    QCOMPARE(line.captured(1), QFileInfo(program).completeBaseName());
    QCOMPARE(line.captured(2), QStringLiteral(RF4CE_PROJECT_VERSION));
    // The commit the build saw: whether files changed since is the build's to say, not this test's.
    QString revision = line.captured(3);
    revision.remove(QRegularExpression(QStringLiteral("-dirty$")));
    QCOMPARE(revision, gitRevision({QStringLiteral("--always")}));
}

QTEST_GUILESS_MAIN(TestProgramVersion)
#include "tst_programversion.moc"
