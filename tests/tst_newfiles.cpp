// Recordings and trace logs are created as new files, straight through the core library: a name that
// anything holds is never opened (an earlier file keeps its bytes), and the next numbered name is taken
// instead. The suite needs no window and no serial port, so it runs wherever the tool does, on Windows too.
#include "audio/recordingfiles.h"
#include "common/filestamp.h"
#include "common/tracelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QDateTime moment(QDate(2026, 3, 7), QTime(14, 5, 9));
const QByteArray earlierBytes("earlier file");

// Lays out `names` in `folder`, "%1" standing for the stamp: "name/" is a folder, "name@" a link that leads
// nowhere, anything else a file holding earlierBytes.
bool layOut(const QDir &folder, const QStringList &names, const QString &stamp)
{
    for (const QString &pattern : names) {
        const QString name = pattern.arg(stamp);
        bool made = false;
        if (name.endsWith(QLatin1Char('/'))) {
            made = folder.mkdir(name.chopped(1));
        } else if (name.endsWith(QLatin1Char('@'))) {
            made = QFile::link(folder.filePath(QStringLiteral("nowhere")), folder.filePath(name.chopped(1)));
        } else {
            QFile file(folder.filePath(name));
            made = file.open(QIODevice::WriteOnly) && file.write(earlierBytes) == earlierBytes.size();
        }
        if (!made) {
            qWarning("cannot lay out %s", qPrintable(name));
            return false;
        }
    }
    return true;
}

// The files laid out by layOut() still hold their bytes.
bool earlierFilesKept(const QDir &folder, const QStringList &names, const QString &stamp)
{
    for (const QString &pattern : names) {
        const QString name = pattern.arg(stamp);
        if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('@')))
            continue;
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != earlierBytes) {
            qWarning("%s was changed", qPrintable(name));
            return false;
        }
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestNewFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void traceLogTakesFreeName_data();
    void traceLogTakesFreeName();
    void recordingTakesFreeName_data();
    void recordingTakesFreeName();
    void waveNameTakenWhileRecording();
    void traceLogInTheSystemEncoding_data();
    void traceLogInTheSystemEncoding();

private:
    QTemporaryDir *workDir = nullptr;
    QString previousDir;
};

void TestNewFiles::init()
{
    // The trace log is saved in the working folder.
    previousDir = QDir::currentPath();
    workDir = new QTemporaryDir;
    QVERIFY(workDir->isValid());
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void TestNewFiles::cleanup()
{
    QDir::setCurrent(previousDir);
    delete workDir;
    workDir = nullptr;
}

void TestNewFiles::traceLogTakesFreeName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringList{"%1.wav"} << "%1-trace_log.txt";
    QTest::newRow("taken by a file") << QStringList{"%1-trace_log.txt"} << "%1-2-trace_log.txt";
    QTest::newRow("-2 taken too") << QStringList{"%1-trace_log.txt", "%1-2-trace_log.txt"} << "%1-3-trace_log.txt";
    QTest::newRow("taken by a folder") << QStringList{"%1-trace_log.txt/"} << "%1-2-trace_log.txt";
#ifdef Q_OS_UNIX
    // Windows has no such links (QFile::link makes a shortcut file there, which the "file" row covers).
    QTest::newRow("taken by a link that leads nowhere") << QStringList{"%1-trace_log.txt@"} << "%1-2-trace_log.txt";
#endif
}

void TestNewFiles::traceLogTakesFreeName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    const QString stamp = fileTimeStamp(moment);
    const QDir folder(workDir->path());
    QVERIFY(layOut(folder, existing, stamp));

    QFile file;
    QString reason;
    QVERIFY2(createTraceLogFile(file, moment, &reason), qPrintable(reason));
    QCOMPARE(file.fileName(), expected.arg(stamp));
    QVERIFY(file.isWritable());
    QCOMPARE(file.write("trace"), qint64(5));
    file.close();
    QCOMPARE(readFile(folder.filePath(expected.arg(stamp))), QByteArray("trace"));
    QVERIFY(earlierFilesKept(folder, existing, stamp));
}

void TestNewFiles::recordingTakesFreeName_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expectedStamp");

    QTest::newRow("free") << "recordings" << QStringList{"%1-trace_log.txt"} << "%1";
    QTest::newRow("raw name taken") << "recordings" << QStringList{"%1.dat"} << "%1-2";
    QTest::newRow("wave name taken") << "recordings" << QStringList{"%1.wav", "%1-2.dat"} << "%1-3";
    // Names beyond the system's 8-bit code page (a Windows ANSI call would not reach this folder).
    QTest::newRow("folder name beyond 8 bits")
        << QString::fromUtf8("Aufnahmen \xc3\xa4\xe2\x82\xac \xe9\x8c\xb2\xe9\x9f\xb3") << QStringList{"%1.wav"}
        << "%1-2";
}

void TestNewFiles::recordingTakesFreeName()
{
    QFETCH(QString, folderName);
    QFETCH(QStringList, existing);
    QFETCH(QString, expectedStamp);
    const QString stamp = fileTimeStamp(moment);
    QVERIFY(QDir(workDir->path()).mkdir(folderName));
    const QDir folder(workDir->filePath(folderName));
    QVERIFY(layOut(folder, existing, stamp));

    RawRecordingFile raw;
    QVERIFY2(raw.create(folder.path(), stamp), qPrintable(raw.errorString()));
    QCOMPARE(raw.stamp(), expectedStamp.arg(stamp));
    QVERIFY(QFileInfo(folder.filePath(expectedStamp.arg(stamp) + ".dat")).isFile());

    const QByteArray samples = QByteArray::fromHex("0100ff7f0080fffe") + QByteArray(2000, '\x5a');
    raw.append(samples.left(3));
    raw.append(samples.mid(3));
    const RecordingResult result = raw.finish(1, 16000, 2);
    QCOMPARE(result.outcome, RecordingResult::Saved);
    QCOMPARE(result.reason, QString());
    QCOMPARE(result.waveFileName, expectedStamp.arg(stamp) + ".wav");
    QCOMPARE(result.samplesKept, qint64(samples.size() / 2));
    QCOMPARE(readFile(folder.filePath(result.waveFileName)), waveFileHeader(samples.size(), 1, 16000, 2) + samples);
    // The raw file is gone; nothing else was added.
    QStringList expectedEntries{result.waveFileName};
    for (const QString &name : existing)
        expectedEntries << name.arg(stamp);
    expectedEntries.sort();
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expectedEntries);
    QVERIFY(earlierFilesKept(folder, existing, stamp));
}

void TestNewFiles::waveNameTakenWhileRecording()
{
    // A file appears under the recording's WAV name while its raw file is being written: the WAV file goes
    // to the next name that no recording uses, and the file that appeared keeps its bytes.
    const QString stamp = fileTimeStamp(moment);
    const QDir folder(workDir->path());
    RawRecordingFile raw;
    QVERIFY2(raw.create(QString(), stamp), qPrintable(raw.errorString()));
    QCOMPARE(raw.stamp(), stamp);
    const QStringList appeared{"%1.wav", "%1-2.dat"};
    QVERIFY(layOut(folder, appeared, stamp));

    const QByteArray samples(640, '\x11');
    raw.append(samples);
    const RecordingResult result = raw.finish(1, 16000, 2);
    QCOMPARE(result.outcome, RecordingResult::Saved);
    QCOMPARE(result.waveFileName, stamp + "-3.wav");
    QCOMPARE(readFile(result.waveFileName), waveFileHeader(samples.size(), 1, 16000, 2) + samples);
    QVERIFY(!QFileInfo::exists(stamp + ".dat"));
    QVERIFY(earlierFilesKept(folder, appeared, stamp));
}

void TestNewFiles::traceLogInTheSystemEncoding_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QStringLiteral("12:00:01:002 | Key Report: Key: ok(12) Flags: 0x1\n");
    // Characters every Windows code page of Western Europe holds, one byte each there.
    QTest::newRow("beyond ASCII") << QStringLiteral("12:00:01:002 | Profile: Caf\u00e9 \u00b5-remote 20\u00b0\n");
}

// A saved trace log reads back as the trace with the system's own encoding: on Windows its ANSI code page,
// one byte a character, not UTF-8; where the system's encoding is UTF-8, UTF-8.
void TestNewFiles::traceLogInTheSystemEncoding()
{
    QFETCH(QString, text);
    QTextCodec *system = QTextCodec::codecForLocale();
    if (!system->canEncode(text))
        QSKIP(qPrintable(QStringLiteral("the system's encoding %1 lacks these characters")
                             .arg(QString::fromLatin1(system->name()))));

    QFile file;
    QString reason;
    QVERIFY2(createTraceLogFile(file, moment, &reason), qPrintable(reason));
    const QByteArray bytes = traceLogBytes(text);
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    const QByteArray saved = readFile(file.fileName());
    QCOMPARE(system->toUnicode(saved), text);
    if (system->mibEnum() == 106) // UTF-8
        QCOMPARE(saved, text.toUtf8());
    else
        QCOMPARE(saved.size(), text.size());
#ifdef Q_OS_WIN
    // On Windows the system's encoding is its ANSI code page; UTF-8 only where that page is set to it.
    QVERIFY(system->mibEnum() != 106 || GetACP() == CP_UTF8);
#endif
}

QTEST_GUILESS_MAIN(TestNewFiles)
#include "tst_newfiles.moc"
