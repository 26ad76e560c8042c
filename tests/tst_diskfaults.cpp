// Recordings, trace logs and the profile generator's pictures against a disk that says no: a full file
// system, a read-only folder, and links planted at the names the tool is about to write. What was received is kept
// where it can be, the user is told in the trace or the box, and nothing a link points to is touched.
//
// The file systems are made in a private mount namespace of this process (root on Linux); without one
// those cases are skipped. The link cases need nothing special.
#include "app/dialog.h"
#include "audio/adpcmdecoder.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/tracelog.h"
#include "support/audiohandleraccess.h"
#include "support/audiowindowstub.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/messagelog.h"
#include "support/smallfilesystems.h"
#include "support/voicetestdata.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

constexpr int MsBlockSize = 103;

QStringList filesIn(const QString &pattern = QStringLiteral("*"))
{
    return QDir().entryList({pattern}, QDir::Files | QDir::System, QDir::Name);
}

// A fresh tmpfs of `options` (size, read-only) at a new folder under the mount root.
bool makeFileSystem(const QString &name, const char *options, QString *folder)
{
    return SmallFileSystems::make(name, options, folder);
}

// The audio worker with a stand-in window, working in `folder`.
struct Worker
{
    explicit Worker(const QString &folder) : previousDirectory(QDir::currentPath())
    {
        QDir::setCurrent(folder);
        handler = new RF4CEAudioHandler(&window, QString::fromLatin1(HardwareCodecPreset.name));
        handler->startWorker();
    }
    ~Worker()
    {
        handler->stopWorker();
        delete handler;
        QDir::setCurrent(previousDirectory);
    }

    QString previousDirectory;
    AudioWindowStub window;
    RF4CEAudioHandler *handler = nullptr;
};

} // namespace

class TestDiskFaults : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void fullDiskKeepsWhatWasReceived();
    void readOnlyFolderTellsTheUser();
    void linksAtRecordingNamesAreNotFollowed();
    void fullDiskTraceSaveLeavesNoFragment();
    void linksAtTraceLogNamesAreNotFollowed();
    void profileGeneratorOnAFullDisk();
};

void TestDiskFaults::cleanupTestCase()
{
    // A failed case may have left its file system mounted.
    for (const QString &name : QDir(SmallFileSystems::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        SmallFileSystems::unmount(SmallFileSystems::root() + QLatin1Char('/') + name);
}

void TestDiskFaults::fullDiskKeepsWhatWasReceived()
{
    if (!SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    QString folder;
    QVERIFY(makeFileSystem(QStringLiteral("full"), "size=64k,mode=0755", &folder));
    MessageLog log;
    const QByteArray blocks = randomMsBlocks(250, 1); // 96,000 bytes of samples: more than the disk holds
    {
        Worker worker(folder);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn("*.dat").size(), 1, 10000);
        const QString raw = filesIn("*.dat").first();
        appendBytes(*worker.handler, blocks);
        worker.handler->endAudioStream();
        const QString expected = QStringLiteral("Recording %1.wav failed: No space left on device; the samples are "
                                                "kept in %2")
                                     .arg(raw.chopped(4), raw);
        QTRY_COMPARE_WITH_TIMEOUT(worker.window.traces, QStringList{expected}, 10000);
        QVERIFY(worker.window.waveFiles.isEmpty());

        // What fitted is kept, exactly as received, in whole samples; no WAV fragment is left.
        const QByteArray kept = readFile(raw);
        QVERIFY2(kept.size() > 32 * 1024, qPrintable(QString::number(kept.size())));
        QCOMPARE(kept, savedSamples(blocks, MsBlockSize, MSADPCM).left(kept.size()));
        QCOMPARE(filesIn("*.wav"), QStringList{});
        QCOMPARE(log.count(expected), 1);
    }
    SmallFileSystems::unmount(folder);
}

void TestDiskFaults::readOnlyFolderTellsTheUser()
{
    if (!SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    QString folder;
    QVERIFY(makeFileSystem(QStringLiteral("readonly"), "size=64k,mode=0755", &folder));
    QVERIFY(mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    MessageLog log;
    {
        Worker worker(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!log.startingWith("Cannot create ").isEmpty(), 10000);
        appendBytes(*worker.handler, randomMsBlocks(3, 2));
        worker.handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(worker.window.traces.size(), 1, 10000);
        const QString line = worker.window.traces.first();
        QVERIFY2(line.startsWith("Recording ") &&
                     line.endsWith(".wav failed: Read-only file system; no samples could be kept"),
                 qPrintable(line));
        QVERIFY(worker.window.waveFiles.isEmpty());
        QCOMPARE(filesIn(), QStringList{});
        // A stream that received nothing is no recording: the user hears nothing of it.
        worker.handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(log.startingWith("Converted ").size(), 2, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(worker.window.traces.size(), 1);
    }
    SmallFileSystems::unmount(folder);
}

void TestDiskFaults::linksAtRecordingNamesAreNotFollowed()
{
    QTemporaryDir directory;
    MessageLog log;
    QFile victimOne(directory.filePath(QStringLiteral("victim-one")));
    QFile victimTwo(directory.filePath(QStringLiteral("victim-two")));
    QVERIFY(victimOne.open(QIODevice::WriteOnly) && victimOne.write("first victim") > 0);
    QVERIFY(victimTwo.open(QIODevice::WriteOnly) && victimTwo.write("second victim") > 0);
    victimOne.close();
    victimTwo.close();

    const QByteArray blocks = randomMsBlocks(4, 3);
    {
        Worker worker(directory.path());
        QTRY_COMPARE_WITH_TIMEOUT(filesIn("*.dat").size(), 1, 10000);
        const QString raw = filesIn("*.dat").first();
        const QString stamp = raw.chopped(4);
        // While the stream waits, its names are visible: a link at the WAV name, and the raw file swapped
        // for a link.
        QVERIFY(QFile::link(victimOne.fileName(), stamp + ".wav"));
        QVERIFY(QFile::rename(raw, QStringLiteral("moved-away")));
        QVERIFY(QFile::link(victimTwo.fileName(), raw));

        appendBytes(*worker.handler, blocks);
        worker.handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 10000);
        const QString wave = worker.window.waveFiles.first();
        QCOMPARE(wave, stamp + "-2.wav");
        QCOMPARE(worker.window.traces, QStringList{"AUDIO -- " + wave});
        // The recording is what was received, read back from the file the worker created.
        QCOMPARE(readFile(wave).mid(44), savedSamples(blocks, MsBlockSize, MSADPCM));
        QVERIFY(QFileInfo(stamp + ".wav").isSymLink());
    }
    QCOMPARE(readFile(victimOne.fileName()), QByteArray("first victim"));
    QCOMPARE(readFile(victimTwo.fileName()), QByteArray("second victim"));
}

void TestDiskFaults::fullDiskTraceSaveLeavesNoFragment()
{
    if (!SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    QString folder;
    QVERIFY(makeFileSystem(QStringLiteral("tracefull"), "size=16k,mode=0755", &folder));
    const QString previous = QDir::currentPath();
    {
        MessageLog quiet;
        Dialog window;
        for (int i = 0; i < 2000; ++i)
            window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x33, Len: 1: 0x%1, END").arg(i % 256, 0, 16));
        QDir::setCurrent(folder);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        QTest::mouseClick(DialogWidgets(window).saveTraceDataPushButton, Qt::LeftButton);
        QDir::setCurrent(previous);
        QCOMPARE(answerer.seen().size(), 1);
        const QString text = answerer.seen().first().text;
        QVERIFY2(text.startsWith("Could not write trace log to ") && text.endsWith(": No space left on device"),
                 qPrintable(text));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{});
    }
    SmallFileSystems::unmount(folder);
}

void TestDiskFaults::linksAtTraceLogNamesAreNotFollowed()
{
    QTemporaryDir directory;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(directory.path());
    QFile victim(QStringLiteral("victim"));
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("not a trace log") > 0);
    victim.close();
    // Links at the names of the coming seconds' logs.
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = -1; second < 30; ++second)
        QVERIFY(QFile::link(directory.filePath("victim"), traceLogFileName(now.addSecs(second))));

    {
        MessageLog quiet;
        Dialog window;
        window.postTrace(QStringLiteral("Pairing Request Sent"));
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        QTest::mouseClick(DialogWidgets(window).saveTraceDataPushButton, Qt::LeftButton);
        QCOMPARE(answerer.seen().size(), 1);
        const QString text = answerer.seen().first().text;
        QVERIFY2(text.startsWith("Wrote trace log to ") && text.endsWith("-2-trace_log.txt"), qPrintable(text));
        const QString saved = text.mid(QStringLiteral("Wrote trace log to ").size());
        QVERIFY(!QFileInfo(saved).isSymLink());
        QVERIFY(readFile(saved).endsWith(" | Pairing Request Sent"));
    }
    QCOMPARE(readFile(QStringLiteral("victim")), QByteArray("not a trace log"));
    QDir::setCurrent(previous);
}

// The profile generator's pictures are small enough to be held back until their file is closed: a full
// disk must fail them, not leave empty pictures behind.
void TestDiskFaults::profileGeneratorOnAFullDisk()
{
    if (!SmallFileSystems::unavailableReason().isEmpty())
        QSKIP(qPrintable(SmallFileSystems::unavailableReason()));
    QString folder;
    QVERIFY(makeFileSystem(QStringLiteral("iconsfull"), "size=16k,mode=0755", &folder));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("icons")));
    QFile filler(folder + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(512, 'x')) == 512) {
    }
    filler.close();

    QProcess generator;
    generator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../../rf4ce-profilegen"),
                    {QStringLiteral("--icons"), folder + QStringLiteral("/icons")});
    QVERIFY(generator.waitForFinished(60000));
    QCOMPARE(generator.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(generator.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("cannot write %1/icons/16x16.png").arg(folder)), qPrintable(errors));
    QCOMPARE(QDir(folder + QStringLiteral("/icons")).entryList(QDir::Files | QDir::Hidden), QStringList());
    SmallFileSystems::unmount(folder);
}

int main(int argc, char **argv)
{
    // The small file systems need a mount namespace of this process alone, entered before any thread.
    SmallFileSystems::setUp();
    QApplication app(argc, argv);
    TestDiskFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diskfaults.moc"
