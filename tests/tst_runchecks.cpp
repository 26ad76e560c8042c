// What the capture program checks before it opens the port, called directly: the profile and files read,
// two names for one file found, the folders to make listed, and nothing created or changed on the way.
#include "runchecks.h"
#include "support/speechlike.h"
#include "support/voicetestdata.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Everything under `folder` with its size and time, to show that nothing was made or changed.
QStringList listing(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo &info = it.fileInfo();
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(info.filePath())
                           .arg(info.isDir() ? -1 : info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries;
}

// "name=value" settings of the command line's options, as its parser leaves them.
CaptureOptions optionsOf(const QStringList &settings)
{
    CaptureOptions options;
    for (const QString &setting : settings) {
        const QString name = setting.section(QLatin1Char('='), 0, 0);
        const QString value = setting.section(QLatin1Char('='), 1);
        if (name == QLatin1String("profile"))
            options.profile = value;
        else if (name == QLatin1String("key-test"))
            options.keyTest = true;
        else if (name == QLatin1String("codec"))
            options.codec = CaptureCodec::Custom;
        else if (name == QLatin1String("trace"))
            options.traceFile = value;
        else if (name == QLatin1String("capture"))
            options.captureFile = value;
        else if (name == QLatin1String("pcapng"))
            options.pcapngFile = value;
        else if (name == QLatin1String("replay-capture"))
            options.replayCaptureFile = value;
        else if (name == QLatin1String("report"))
            options.reportFile = value;
        else if (name == QLatin1String("junit"))
            options.junitFile = value;
        else if (name == QLatin1String("reference"))
            options.referenceFile = value;
        else if (name == QLatin1String("out"))
            options.outFolder = value;
        else if (name == QLatin1String("record"))
            options.recordFile = value;
        else
            qFatal("no option %s", qPrintable(name));
    }
    return options;
}

} // namespace

class TestRunChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void acceptedRunIsReadWithoutMakingAnything();
    void refusedRunsSayWhyAndMakeNothing_data();
    void refusedRunsSayWhyAndMakeNothing();
    void twoNamesForOneFile_data();
    void twoNamesForOneFile();
    void foldersToMakeOutermostFirst_data();
    void foldersToMakeOutermostFirst();

private:
    QString path(const QString &name) const { return directory.filePath(name); }

    QTemporaryDir directory;
    QString startFolder;
};

void TestRunChecks::initTestCase()
{
    QVERIFY(directory.isValid());
    // Relative names on the command line are where the user stood: here.
    startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path()));

    const QByteArray key = "[key1]\nname=one\ncode=1\nLeft=0\nTop=0\nRight=10\nBottom=10\n"
                           "[key2]\nname=two\ncode=2\nLeft=20\nTop=0\nRight=30\nBottom=10\n";
    QVERIFY(QDir().mkpath(path(QStringLiteral("profiles/Remote"))));
    QVERIFY(writeFile(path(QStringLiteral("profiles/Remote/remote.ini")),
                      "SumKey=2\nAudioDecodeType=IMADPCM\nAudioCompressedBufferSize=68\nOffset=0\nGain=1\n" + key));
    QVERIFY(QDir().mkpath(path(QStringLiteral("profiles/NoKeys"))));
    QVERIFY(writeFile(path(QStringLiteral("profiles/NoKeys/remote.ini")), "SumKey=0\n"));

    QVERIFY(writeFile(path(QStringLiteral("speech.wav")), waveFileOf(speechLike(2 * VoiceSampleRateHz, 7))));
    QVERIFY(writeFile(path(QStringLiteral("old.cap")), "an earlier capture"));
    QVERIFY(writeFile(path(QStringLiteral("file")), "not a folder"));
    QVERIFY(writeFile(path(QStringLiteral("other")), "another file"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("reports"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("real"))));
    QVERIFY(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("linkdir"))));
    QVERIFY(QFile::link(path(QStringLiteral("old.cap")), path(QStringLiteral("link.cap"))));
    QCOMPARE(::link(QFile::encodeName(path(QStringLiteral("speech.wav"))).constData(),
                    QFile::encodeName(path(QStringLiteral("hard.wav"))).constData()),
             0);
}

void TestRunChecks::cleanupTestCase()
{
    QDir::setCurrent(startFolder);
}

void TestRunChecks::acceptedRunIsReadWithoutMakingAnything()
{
    const CaptureOptions options =
        optionsOf({"profile=Remote", "key-test", "codec=custom", "trace=trace.txt", "capture=old.cap",
                   "report=reports/run.html", "junit=run.xml", "reference=speech.wav", "out=out/today"});
    const QStringList before = listing(directory.path());
    RunSetup setup;
    QString error;
    QVERIFY2(checkRunSetup(options, path(QStringLiteral("profiles")), setup, error), qPrintable(error));
    QCOMPARE(listing(directory.path()), before);

    QCOMPARE(setup.profileName, QStringLiteral("Remote"));
    QCOMPARE(QFileInfo(setup.profileFolder).canonicalFilePath(),
             QFileInfo(path(QStringLiteral("profiles/Remote"))).canonicalFilePath());
    QCOMPARE(setup.profileKeys.size(), 2);
    QCOMPARE(setup.profileKeys.at(1).code, 2);
    QVERIFY(setup.customCodecAvailable);
    QCOMPARE(setup.customCodec.audioCompressedBufferSize, 68);
    // Named where the user stood, and taken there whatever the working folder is later.
    QCOMPARE(setup.tracePath, path(QStringLiteral("trace.txt")));
    QCOMPARE(setup.capturePath, path(QStringLiteral("old.cap")));
    QCOMPARE(setup.reportPath, path(QStringLiteral("reports/run.html")));
    QCOMPARE(setup.junitPath, path(QStringLiteral("run.xml")));
    QCOMPARE(setup.referencePath, path(QStringLiteral("speech.wav")));
    QCOMPARE(setup.referenceSamples.size(), 2 * VoiceSampleRateHz);
    QCOMPARE(setup.outFolder, path(QStringLiteral("out/today")));
    QVERIFY(setup.foldersToMake.isEmpty());

    // A file's folder not there yet is made when the run starts, not now.
    QVERIFY2(checkRunSetup(optionsOf({"report=new/reports/run.html", "junit=new/reports/run.xml"}),
                           path(QStringLiteral("profiles")), setup, error),
             qPrintable(error));
    QCOMPARE(setup.foldersToMake, QStringList{path(QStringLiteral("new/reports"))});
    QCOMPARE(listing(directory.path()), before);

    // Without --out the recordings go where the user stood.
    QVERIFY2(checkRunSetup(CaptureOptions(), path(QStringLiteral("profiles")), setup, error), qPrintable(error));
    QCOMPARE(setup.outFolder, directory.path());
    QVERIFY(setup.profileKeys.isEmpty());
    QVERIFY(setup.referenceSamples.isEmpty());
}

void TestRunChecks::refusedRunsSayWhyAndMakeNothing_data()
{
    QTest::addColumn<QStringList>("settings");
    // The whole line, with "{dir}" for the test's folder.
    QTest::addColumn<QString>("error");

    QTest::newRow("a key test of a profile without keys")
        << QStringList{"profile=NoKeys", "key-test", "trace=trace.txt"} << "profile NoKeys has no keys to test";
    QTest::newRow("the reference again through a hard link") << QStringList{"reference=speech.wav", "junit=hard.wav"}
                                                             << "--junit and --reference name the same file hard.wav";
    QTest::newRow("an existing capture through a link")
        << QStringList{"capture=old.cap", "report=link.cap"} << "--capture and --report name the same file old.cap";
    // The record would replace the page, or the page the record.
    QTest::newRow("the record named as the report")
        << QStringList{"report=run.html", "record=./run.html"} << "--report and --record name the same file run.html";
    QTest::newRow("the record named as the capture through a link")
        << QStringList{"record=link.cap", "capture=old.cap"} << "--capture and --record name the same file old.cap";
    QTest::newRow("the pcapng capture over the line capture through a link")
        << QStringList{"capture=old.cap", "pcapng=link.cap"} << "--capture and --pcapng name the same file old.cap";
    QTest::newRow("the pcapng capture over the line capture it converts")
        << QStringList{"replay-capture=old.cap", "pcapng=./old.cap"}
        << "--pcapng and --replay-capture name the same file ./old.cap";
    QTest::newRow("the pcapng capture over a folder")
        << QStringList{"pcapng=reports"} << "cannot write {dir}/reports: it is a folder";
    QTest::newRow("the output folder named like a new trace file")
        << QStringList{"trace=./new.txt", "out=new.txt"} << "--out and --trace name the same path ./new.txt";
    QTest::newRow("report in a folder under a file")
        << QStringList{"report=file/run.html"} << "cannot write {dir}/file/run.html: there is no folder {dir}/file";
    QTest::newRow("junit over a folder") << QStringList{"junit=reports"}
                                         << "cannot write {dir}/reports: it is a folder";
    QTest::newRow("a reference that is no recording")
        << QStringList{"reference=file", "trace=trace.txt"} << "cannot use {dir}/file as the reference: ";
    QTest::newRow("output folder under a file")
        << QStringList{"out=file/recordings"}
        << "cannot use file/recordings as the output folder: {dir}/file is not a folder";
}

void TestRunChecks::refusedRunsSayWhyAndMakeNothing()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, error);
    error.replace(QLatin1String("{dir}"), directory.path());

    const QStringList before = listing(directory.path());
    RunSetup setup;
    QString said;
    QVERIFY(!checkRunSetup(optionsOf(settings), path(QStringLiteral("profiles")), setup, said));
    // A line that ends where the reason comes from the file reader is compared up to there.
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY2(said.startsWith(error) && said.size() > error.size(), qPrintable(said));
    else
        QCOMPARE(said, error);
    QCOMPARE(listing(directory.path()), before);
}

void TestRunChecks::twoNamesForOneFile_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    QTest::newRow("one name twice") << "file"
                                    << "file" << true;
    QTest::newRow("through ./ and ..") << "./file"
                                       << "real/../file" << true;
    QTest::newRow("a link to the file") << "link.cap"
                                        << "old.cap" << true;
    QTest::newRow("a hard link") << "hard.wav"
                                 << "speech.wav" << true;
    QTest::newRow("a new file through a link to its folder") << "linkdir/new.txt"
                                                             << "real/new.txt" << true;
    QTest::newRow("a new file named twice") << "new.txt"
                                            << "./new.txt" << true;
    QTest::newRow("two files") << "file"
                               << "other" << false;
    QTest::newRow("two new files") << "new.txt"
                                   << "new.xml" << false;
    QTest::newRow("a new file beside one") << "new.txt"
                                           << "file" << false;
    QTest::newRow("the same name in two folders") << "real/file"
                                                  << "file" << false;
}

void TestRunChecks::twoNamesForOneFile()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);

    QCOMPARE(sameFile(first, second), same);
    QCOMPARE(sameFile(second, first), same);
}

void TestRunChecks::foldersToMakeOutermostFirst_data()
{
    QTest::addColumn<QString>("folder");
    // Relative to the test's folder.
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("problem");

    QTest::newRow("an existing folder") << "real" << QStringList() << "";
    QTest::newRow("through a link to a folder") << "linkdir/a" << QStringList{"linkdir/a"} << "";
    QTest::newRow("three to make") << "a/b/c" << QStringList{"a", "a/b", "a/b/c"} << "";
    QTest::newRow("a file") << "file" << QStringList() << "it is not a folder";
    QTest::newRow("under a file") << "file/x/y" << QStringList{"file/x", "file/x/y"} << "{dir}/file is not a folder";
}

void TestRunChecks::foldersToMakeOutermostFirst()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, missing);
    QFETCH(QString, problem);
    problem.replace(QLatin1String("{dir}"), directory.path());
    for (QString &made : missing)
        made = path(made);

    QString found;
    QCOMPARE(missingFolders(folder, found), missing);
    QCOMPARE(found, problem);
}

QTEST_GUILESS_MAIN(TestRunChecks)
#include "tst_runchecks.moc"
