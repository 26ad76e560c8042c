// The capture program's files without a run around them: the trace and the line capture as the run writes
// them, a recording's report created new, and the page and JUnit results that say the exit code the run ends
// with, against names taken, folders missing and disks that fill up.
//
// The full disks are small file systems made in a private mount namespace of this process (root on Linux);
// without one those cases are skipped. /dev/full needs nothing special.
#include "common/tracelog.h"
#include "linecapture.h"
#include "runfiles.h"

#include "support/smallfilesystems.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

// A fresh tmpfs of `kibibytes` at a new folder under the mount root.
bool makeFileSystem(const QString &name, int kibibytes, QString *folder)
{
    return SmallFileSystems::make(name, "size=" + QByteArray::number(kibibytes) + "k,mode=0755", folder);
}

// Fills what room `folder` has left with a file of its own.
bool fillUp(const QString &folder, const QString &name = QStringLiteral("filler"))
{
    QFile filler(folder + QLatin1Char('/') + name);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    while (filler.write(QByteArray(512, 'x')) == 512) {
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What the run does with a failed write: it is told, and the run ends with 4 from then on.
struct Told
{
    QStringList lines;
    RunFiles::FileFailed handler()
    {
        return [this](const QString &text) { lines << text; };
    }
    int exitCode() const { return lines.isEmpty() ? 0 : 4; }
};

RecordingReport savedRecording(const QString &waveFile)
{
    RecordingReport report;
    report.result.outcome = RecordingResult::Saved;
    report.result.waveFileName = waveFile;
    report.result.samplesKept = 16000;
    report.intendedWaveFileName = waveFile;
    return report;
}

} // namespace

class TestRunFiles : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void traceAndCaptureReplaceAnEarlierFile();
    void fullDeviceIsToldOnceAndWrittenNoMore_data();
    void fullDeviceIsToldOnceAndWrittenNoMore();
    void recordingReportIsCreatedNew_data();
    void recordingReportIsCreatedNew();
    void resultFilesSayTheCodeTheRunEndsWith_data();
    void resultFilesSayTheCodeTheRunEndsWith();
};

void TestRunFiles::cleanupTestCase()
{
    // A failed case may have left its file system mounted.
    for (const QString &name : QDir(SmallFileSystems::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        SmallFileSystems::unmount(SmallFileSystems::root() + QLatin1Char('/') + name);
}

// The trace as the window saves it, with no line feed after its last line; the capture as the replay reads
// it, its records timed from the start it was given. Each takes the place of a longer earlier file.
void TestRunFiles::traceAndCaptureReplaceAnEarlierFile()
{
    QTemporaryDir folder;
    const QString tracePath = folder.filePath(QStringLiteral("trace.txt"));
    const QString capturePath = folder.filePath(QStringLiteral("line.cap"));
    QVERIFY(writeFile(tracePath, QByteArray(4096, 't')));
    QVERIFY(writeFile(capturePath, QByteArray(4096, 'c')));

    Told told;
    {
        RunFiles files(told.handler());
        QString error;
        QVERIFY2(files.openStreams(tracePath, capturePath, &error), qPrintable(error));
        const QTime time(14, 5, 9, 123);
        files.writeTraceLine(time, QStringLiteral("Pairing Request Sent"));
        files.writeTraceLine(time.addMSecs(40), QStringLiteral("KEY -- 0x05"));
        const QDateTime start(QDate(2024, 3, 7), QTime(14, 5, 9, 100));
        files.writeCaptureHeader(start, QStringLiteral("/dev/ttyUSB0"));
        files.writeCaptureRecord(QByteArray::fromHex("c00000c1"), true, start.addMSecs(1710));
        // Read before the start was taken (a clock that stepped back): at the start, never before it.
        files.writeCaptureRecord(QByteArray::fromHex("c03500c1"), false, start.addMSecs(-5));
        files.closeStreams();
        // Nothing reaches a file once it is closed.
        files.writeTraceLine(time, QStringLiteral("after the end"));
    }
    QCOMPARE(told.lines, QStringList());
    QCOMPARE(QString::fromLocal8Bit(readFile(tracePath)),
             stampedTraceLine(QTime(14, 5, 9, 123), QStringLiteral("Pairing Request Sent")) + QLatin1Char('\n') +
                 stampedTraceLine(QTime(14, 5, 9, 163), QStringLiteral("KEY -- 0x05")));

    LineCapture capture;
    QString error;
    QVERIFY2(readLineCapture(readFile(capturePath), capture, error), qPrintable(error));
    QCOMPARE(capture.cutLine, 0);
    QCOMPARE(capture.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(capture.records.size(), 2);
    QCOMPARE(capture.records[0].milliseconds, qint64(1710));
    QVERIFY(capture.records[0].fromTarget);
    QCOMPARE(capture.records[0].bytes, QByteArray::fromHex("c00000c1"));
    QCOMPARE(capture.records[1].milliseconds, qint64(0));
    QVERIFY(!capture.records[1].fromTarget);
}

void TestRunFiles::fullDeviceIsToldOnceAndWrittenNoMore_data()
{
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("smallFileSystem"); // else /dev/full

    QTest::newRow("trace on /dev/full") << true << false;
    QTest::newRow("capture on /dev/full") << false << false;
    QTest::newRow("trace on a full file system") << true << true;
    QTest::newRow("capture on a full file system") << false << true;
}

// The first write that fails is told, in the user's words; the file is written no more, even once room is
// made again, and what it holds is what was written up to there.
void TestRunFiles::fullDeviceIsToldOnceAndWrittenNoMore()
{
    QFETCH(bool, trace);
    QFETCH(bool, smallFileSystem);

    QString folder;
    QString path = QStringLiteral("/dev/full");
    if (smallFileSystem) {
        if (!SmallFileSystems::unavailableReason().isEmpty())
            QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
        QVERIFY(
            makeFileSystem(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0), 16, &folder));
        // Half the room is taken, to be given back once the file has failed.
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly) && filler.write(QByteArray(8 * 1024, 'x')) == 8 * 1024);
        filler.close();
        path = folder + (trace ? QStringLiteral("/trace.txt") : QStringLiteral("/line.cap"));
    }

    Told told;
    RunFiles files(told.handler());
    QString error;
    QVERIFY2(trace ? files.openStreams(path, QString(), &error) : files.openStreams(QString(), path, &error),
             qPrintable(error));
    const QDateTime start = QDateTime::currentDateTime();
    QByteArray offered;
    const auto writeLines = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const QString line =
                QStringLiteral("PACKET -- Ver: 0x0, Type: 0x33, Len: 1: 0x%1, END").arg(i % 256, 0, 16);
            if (trace) {
                if (!offered.isEmpty())
                    offered += '\n';
                offered += stampedTraceLine(QTime(12, 0), line).toLocal8Bit();
                files.writeTraceLine(QTime(12, 0), line);
            } else {
                const QByteArray bytes = line.toLatin1();
                offered += lineCaptureRecordLine(LineCaptureRecord{0, true, bytes});
                files.writeCaptureRecord(bytes, true, start);
            }
        }
    };
    if (!trace) {
        offered = lineCaptureHeader(start, QStringLiteral("/dev/ttyUSB0"));
        files.writeCaptureHeader(start, QStringLiteral("/dev/ttyUSB0"));
    }
    writeLines(400); // some 25 KB: more than the room left
    QCOMPARE(told.lines, QStringList{QStringLiteral("cannot write %1: No space left on device; nothing more is "
                                                    "written to it")
                                         .arg(path)});
    if (smallFileSystem) {
        const QByteArray kept = readFile(path);
        QVERIFY2(kept.size() > 4 * 1024 && kept.size() < offered.size(), qPrintable(QString::number(kept.size())));
        QCOMPARE(kept, offered.left(kept.size()));
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
        writeLines(10);
        QCOMPARE(readFile(path), kept);
        SmallFileSystems::unmount(folder);
    } else {
        writeLines(10);
    }
    QCOMPARE(told.lines.size(), 1);
}

void TestRunFiles::recordingReportIsCreatedNew_data()
{
    QTest::addColumn<QString>("atTheName"); // "nothing", "file", "link" or "full disk"
    QTest::addColumn<bool>("audio");

    QTest::newRow("free name") << "nothing" << true;
    QTest::newRow("no audio") << "nothing" << false;
    QTest::newRow("name taken by a file") << "file" << true;
    QTest::newRow("name taken by a link") << "link" << true;
    QTest::newRow("full disk") << "full disk" << true;
}

// A recording's report never goes over another file nor through a link, and a disk that takes only part of
// it leaves none of it behind.
void TestRunFiles::recordingReportIsCreatedNew()
{
    QFETCH(QString, atTheName);
    QFETCH(bool, audio);

    QTemporaryDir temporary;
    QString folder = temporary.path();
    if (atTheName == QLatin1String("full disk")) {
        if (!SmallFileSystems::unavailableReason().isEmpty())
            QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
        QVERIFY(makeFileSystem(QStringLiteral("reports"), 16, &folder));
        QVERIFY(fillUp(folder));
    }
    const QString reportPath = folder + QStringLiteral("/take 1.json");
    const QString victim = temporary.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "not a report"));
    if (atTheName == QLatin1String("file"))
        QVERIFY(writeFile(reportPath, "an earlier report"));
    if (atTheName == QLatin1String("link"))
        QVERIFY(QFile::link(victim, reportPath));
    const QStringList before = filesIn(folder);

    RecordingReport report = savedRecording(QStringLiteral("take 1.wav"));
    if (!audio)
        report = RecordingReport();
    Told told;
    RunFiles files(told.handler());
    const EventFields reference{{QStringLiteral("reference_delay_ms"), 12.5}};
    const QString written = files.writeReportFile(QDir(folder), report, reference);

    if (atTheName == QLatin1String("nothing") && audio) {
        QCOMPARE(written, QStringLiteral("take 1.json"));
        QCOMPARE(told.lines, QStringList());
        const QJsonObject json = QJsonDocument::fromJson(readFile(reportPath)).object();
        QCOMPARE(json.value(QStringLiteral("file")).toString(), QStringLiteral("take 1.wav"));
        QCOMPARE(json.value(QStringLiteral("samples")).toInt(), 16000);
        QCOMPARE(json.value(QStringLiteral("reference_delay_ms")).toDouble(), 12.5);
    } else if (!audio) {
        QCOMPARE(written, QString());
        QCOMPARE(told.lines, QStringList());
        QCOMPARE(filesIn(folder), before);
    } else {
        QCOMPARE(written, QString());
        QCOMPARE(told.lines.size(), 1);
        const QString reason = atTheName == QLatin1String("full disk") ? QStringLiteral("No space left on device")
                                                                       : QStringLiteral("File exists");
        QCOMPARE(told.lines.first(), QStringLiteral("cannot write the report %1: %2").arg(reportPath, reason));
        QCOMPARE(filesIn(folder), before);
        if (atTheName == QLatin1String("file"))
            QCOMPARE(readFile(reportPath), QByteArray("an earlier report"));
        QCOMPARE(readFile(victim), QByteArray("not a report"));
    }
    if (atTheName == QLatin1String("full disk"))
        SmallFileSystems::unmount(folder);
}

void TestRunFiles::resultFilesSayTheCodeTheRunEndsWith_data()
{
    // Where each file goes: "here" (a folder with room, over an earlier file of the name), "missing" (a folder
    // that is not there), "full" (over an earlier file on a full disk), or "taken while waiting" (a folder put
    // at the name while the file waits beside it, so that only taking the name fails).
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("results");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("both written") << "here"
                                  << "here" << 0;
    QTest::newRow("results in a missing folder") << "here"
                                                 << "missing" << 4;
    QTest::newRow("page in a missing folder") << "missing"
                                              << "here" << 4;
    QTest::newRow("results on a full disk") << "here"
                                            << "full" << 4;
    QTest::newRow("page on a full disk") << "full"
                                         << "here" << 4;
    QTest::newRow("both on a full disk") << "full"
                                         << "full" << 4;
    QTest::newRow("results' name taken while they wait") << "here"
                                                         << "taken while waiting" << 4;
}

// Each file says the exit code, and one that cannot be written makes it 4: the other is written again and
// says 4 too. A file that is not written leaves an earlier one of its name as it was, with nothing beside
// it; one that is written replaces it whole. Each failure is told once.
void TestRunFiles::resultFilesSayTheCodeTheRunEndsWith()
{
    QFETCH(QString, page);
    QFETCH(QString, results);
    QFETCH(int, exitCode);

    QTemporaryDir here;
    QString full;
    if (page == QLatin1String("full") || results == QLatin1String("full")) {
        if (!SmallFileSystems::unavailableReason().isEmpty())
            QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
        QVERIFY(makeFileSystem(QStringLiteral("results"), 16, &full));
    }
    const QByteArray earlier(8192, 'e'); // longer than what replaces it
    const auto place = [&](const QString &where, const QString &name) {
        if (where == QLatin1String("missing"))
            return here.filePath(QStringLiteral("no such folder/") + name);
        const QString path = (where == QLatin1String("full") ? full : here.path()) + QLatin1Char('/') + name;
        if (where != QLatin1String("taken while waiting"))
            writeFile(path, earlier);
        return path;
    };
    const QString pagePath = place(page, QStringLiteral("run.html"));
    const QString resultsPath = place(results, QStringLiteral("run.xml"));
    if (!full.isEmpty())
        QVERIFY(fillUp(full));

    Told told;
    RunFiles files(told.handler());
    const auto contents = [](const char *what) {
        return [what](int code) { return QByteArray(what) + " for exit code " + QByteArray::number(code); };
    };
    // The results are written beside their name once asked for; the folder comes when the exit code is asked
    // for next, before any file takes its name.
    bool resultsAskedFor = false;
    bool planted = false;
    const auto resultsContents = [&](int code) {
        resultsAskedFor = true;
        return contents("results")(code);
    };
    const auto askedExitCode = [&] {
        if (results == QLatin1String("taken while waiting") && resultsAskedFor && !planted)
            planted = QDir(here.path()).mkdir(QStringLiteral("run.xml"));
        return told.exitCode();
    };
    files.writeResultFiles({{pagePath, QStringLiteral("report"), contents("page")},
                            {resultsPath, QStringLiteral("JUnit results"), resultsContents}},
                           askedExitCode);

    QCOMPARE(told.exitCode(), exitCode);
    QStringList expectedTold;
    for (const auto &file : {qMakePair(page, QStringLiteral("report %1").arg(pagePath)),
                             qMakePair(results, QStringLiteral("JUnit results %1").arg(resultsPath))}) {
        if (file.first == QLatin1String("here"))
            continue;
        QString reason = QStringLiteral("No space left on device");
        if (file.first == QLatin1String("missing"))
            reason = QStringLiteral("No such file or directory");
        else if (file.first == QLatin1String("taken while waiting"))
            reason = QStringLiteral("Is a directory");
        expectedTold << QStringLiteral("cannot write the %1: %2").arg(file.second, reason);
    }
    QCOMPARE(told.lines, expectedTold);
    if (results == QLatin1String("taken while waiting"))
        QVERIFY(planted);

    for (const auto &file : {qMakePair(page, pagePath), qMakePair(results, resultsPath)}) {
        const QByteArray what = file.second.endsWith(QLatin1String(".html")) ? "page" : "results";
        if (file.first == QLatin1String("here"))
            QCOMPARE(readFile(file.second), what + " for exit code " + QByteArray::number(exitCode));
        else if (file.first == QLatin1String("full"))
            QCOMPARE(readFile(file.second), earlier);
        else if (file.first == QLatin1String("missing"))
            QVERIFY(!QFileInfo::exists(QFileInfo(file.second).path()));
    }
    // Nothing is left beside the files: no copy that waited to take a name.
    QStringList inHere;
    for (const auto &file :
         {qMakePair(page, QStringLiteral("run.html")), qMakePair(results, QStringLiteral("run.xml"))}) {
        if (file.first == QLatin1String("here") || file.first == QLatin1String("taken while waiting"))
            inHere << file.second;
    }
    inHere.sort();
    QCOMPARE(filesIn(here.path()), inHere);
    if (!full.isEmpty()) {
        QStringList onTheFullDisk{QStringLiteral("filler")};
        if (page == QLatin1String("full"))
            onTheFullDisk << QStringLiteral("run.html");
        if (results == QLatin1String("full"))
            onTheFullDisk << QStringLiteral("run.xml");
        onTheFullDisk.sort();
        QCOMPARE(filesIn(full), onTheFullDisk);
        SmallFileSystems::unmount(full);
    }
}

int main(int argc, char **argv)
{
    // The small file systems need a mount namespace of this process alone, entered before any thread.
    SmallFileSystems::setUp();
    QCoreApplication app(argc, argv);
    TestRunFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runfiles.moc"
