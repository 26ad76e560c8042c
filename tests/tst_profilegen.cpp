// The profile generator as a program: what its command line makes it write, and where.
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every file and folder under dir, as paths relative to it, sorted.
QStringList entriesUnder(const QString &dir)
{
    QStringList entries;
    // Hidden entries are asked for too, so a stray dot file left by the generator fails a
    // comparison just as a visible one does. Folders are listed along with files, which is why the
    // expected lists name both.
    QDirIterator walk(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries << QDir(dir).relativeFilePath(walk.next());
    // The iterator promises no order, so the list is sorted to make it comparable. The expected
    // list must be in the same order.
    entries.sort();
    return entries;
}

// The folder itself, then each profile's folder followed by its four files: 1 + 2 * 5 = 11
// entries. They are not in sorted order, so a caller sorts before comparing with entriesUnder().
QStringList profileFiles(const QString &folder)
{
    QStringList files{folder};
    for (const char *profile : {"Korvath", "Lumen"}) {
        files << QStringLiteral("%1/%2").arg(folder, QLatin1String(profile));
        for (const char *file : {"remote.bmp", "remote.ini", "remotePressed.bmp", "remoteReleased.bmp"})
            files << QStringLiteral("%1/%2/%3").arg(folder, QLatin1String(profile), QLatin1String(file));
    }
    return files;
}

// Shared by the expected file list and the check of the pictures, so a size added here is both
// expected on disk and examined.
const int iconSizes[] = {16, 32, 48, 64, 128, 256};

QStringList iconFiles(const QString &folder)
{
    QStringList files{folder};
    // The second arg() fills both places marked %2: folder "icons" and size 16 give
    // "icons/16x16.png".
    for (int size : iconSizes)
        files << QStringLiteral("%1/%2x%2.png").arg(folder).arg(size);
    return files;
}

} // namespace

// Each test runs the generator as a separate process and judges it by its exit, its output and the
// files it leaves in a temporary folder. A slot ending in _data supplies the rows for the slot of
// the same name without that ending.
class TestProfileGen : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void usesThePlatformTheUserChose();
    void iconsShowTheRemote();
    void refusesWithoutItsLabelFont_data();
    void refusesWithoutItsLabelFont();
};

// Exit code 0 goes with help or a finished job, 2 with a command line the generator does not
// accept. Rows that fail or ask for help expect nothing on disk.
void TestProfileGen::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Where the usage text must appear: "stdout", "stderr" or "" for nowhere.
    QTest::addColumn<QString>("usageOn");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "stdout" << QString() << QStringList();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "stdout" << QString() << QStringList();
    // Asking for help wins over the folder given before it: "out" must not be made.
    QTest::newRow("--help with a folder")
        << QStringList{"out", "--help"} << 0 << "stdout" << QString() << QStringList();
    QTest::newRow("--bogus") << QStringList{"--bogus"} << 2 << "stderr"
                             << "Unknown option 'bogus'." << QStringList();
    QTest::newRow("unknown option before a folder") << QStringList{"--profile", "out"} << 2 << "stderr"
                                                    << "Unknown option 'profile'." << QStringList();
    QTest::newRow("nothing") << QStringList() << 2 << "stderr"
                             << "Nothing to write" << QStringList();
    QTest::newRow("two folders") << QStringList{"one", "two"} << 2 << "stderr"
                                 << "Only one profiles folder" << QStringList();
    QTest::newRow("--icons without its folder") << QStringList{"--icons"} << 2 << "stderr"
                                                << "Missing value after '--icons'." << QStringList();
    QTest::newRow("profiles") << QStringList{"out"} << 0 << "" << QString() << profileFiles("out");
    QTest::newRow("icons") << QStringList{"--icons", "icons"} << 0 << "" << QString() << iconFiles("icons");
    // Both lists together make 11 + 7 = 18 entries. They are joined unsorted, with "out" before
    // "icons"; the test sorts them.
    QTest::newRow("both") << QStringList{"--icons", "icons", "out"} << 0 << "" << QString()
                          << (profileFiles("out") + iconFiles("icons"));
}

void TestProfileGen::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, usageOn);
    QFETCH(QString, message);
    QFETCH(QStringList, written);

    // A fresh folder for each row, so whatever is found in it afterwards was written by this run.
    QTemporaryDir workingDir;
    QVERIFY(workingDir.isValid());
    QProcess generator;
    // The rows name relative folders such as "out", which land here only because the generator
    // starts in this folder.
    generator.setWorkingDirectory(workingDir.path());
    // Without a display, a chosen platform or a runtime folder, as in a build: the generator must not need
    // any of them, nor complain that there is none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    generator.setProcessEnvironment(environment);
    generator.start(QStringLiteral(RF4CE_PROFILEGEN), arguments);
    // False when the program could not be started as well as when it is still running after 60
    // seconds; the error string tells which.
    QVERIFY2(generator.waitForFinished(60000), qPrintable(generator.errorString()));
    const QString output = QString::fromLocal8Bit(generator.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(generator.readAllStandardError());

    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QVERIFY2(generator.exitCode() == exitCode, qPrintable(errors));
    const QString usage = QStringLiteral("Usage: ");
    // Comparing for equality also checks absence: with usageOn "" neither stream may hold the
    // usage text, and with "stdout" it must be missing from stderr.
    QCOMPARE(output.contains(usage), usageOn == QLatin1String("stdout"));
    QCOMPARE(errors.contains(usage), usageOn == QLatin1String("stderr"));
    if (!usageOn.isEmpty()) {
        const QString &usageText = usageOn == QLatin1String("stdout") ? output : errors;
        QVERIFY2(usageText.contains(QStringLiteral("--icons <folder>")), qPrintable(usageText));
    }
    if (!message.isEmpty())
        QVERIFY2(errors.contains(message), qPrintable(errors));
    // Successful runs and help must leave stderr completely empty. This is what catches a
    // complaint about the missing display or runtime folder.
    if (usageOn != QLatin1String("stderr") && message.isEmpty())
        QCOMPARE(errors, QString());

    written.sort();
    QCOMPARE(entriesUnder(workingDir.path()), written);
}

// A platform the user chose is the one the generator runs on: one that does not exist is told about, not
// replaced by the offscreen one.
void TestProfileGen::usesThePlatformTheUserChose()
{
#ifdef Q_OS_WIN
    // There the toolkit reports a platform it cannot load in a message box, and waits for it to be closed.
    QSKIP("on Windows a platform that cannot be loaded is reported in a message box, which no test can close");
#endif
    QTemporaryDir workingDir;
    QVERIFY(workingDir.isValid());
    QProcess generator;
    generator.setWorkingDirectory(workingDir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("rf4ce-no-such-platform"));
    generator.setProcessEnvironment(environment);
    generator.start(QStringLiteral(RF4CE_PROFILEGEN), {QStringLiteral("out")});
    QVERIFY2(generator.waitForFinished(60000), qPrintable(generator.errorString()));
    const QString errors = QString::fromLocal8Bit(generator.readAllStandardError());

    // Either ending will do, since Qt aborts the process when it can load no platform plugin, and
    // that counts as a crash rather than an exit code.
    QVERIFY(generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0);
    QVERIFY2(errors.contains(QLatin1String("\"rf4ce-no-such-platform\"")), qPrintable(errors));
    QCOMPARE(entriesUnder(workingDir.path()), QStringList());
}

void TestProfileGen::iconsShowTheRemote()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder already exists here and is given as an absolute path. execute() returns a
    // negative number when the program cannot start or crashes, so comparing with 0 covers those
    // cases too.
    QCOMPARE(QProcess::execute(QStringLiteral(RF4CE_PROFILEGEN), {QStringLiteral("--icons"), dir.path()}), 0);
    for (int size : iconSizes) {
        const QString path = dir.filePath(QStringLiteral("%1x%1.png").arg(size));
        QImage icon;
        QVERIFY2(icon.load(path, "PNG"), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        // The remote lies from the lower left to the upper right corner: the other two corners show the
        // desktop behind, the middle shows the remote.
        const int last = size - 1;
        // Rows count downwards, so (last, last) is the lower right corner and (0, 0) the upper
        // left.
        QCOMPARE(qAlpha(icon.pixel(last, last)), 0);
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        // It fills the square along its diagonal, not a speck in the middle.
        const int reach = size / 5;
        // For size 16, reach is 3 and the points are (3, 12) and (12, 3). Any opacity above 0 is
        // enough, as a smoothed edge may fall on them at small sizes.
        QVERIFY2(qAlpha(icon.pixel(reach, last - reach)) > 0 && qAlpha(icon.pixel(last - reach, reach)) > 0,
                 qPrintable(path));
    }
}

void TestProfileGen::refusesWithoutItsLabelFont_data()
{
    QTest::addColumn<QString>("fontFile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("written");

    // Without its font the generator paints nothing rather than remotes with blank (or other) labels. The
    // icons' folder is made before any painting.
    QTest::newRow("profiles, no font file")
        << "missing.ttf" << QStringList{"out"} << "cannot load the label font from missing.ttf" << QStringList();
    // Only the empty folder "icons" may remain, with no picture in it.
    QTest::newRow("icons, no font file") << "missing.ttf" << QStringList{"--icons", "icons"}
                                         << "cannot load the label font from missing.ttf" << QStringList{"icons"};
    QTest::newRow("profiles, a font of another family") << QStringLiteral(RF4CE_OTHER_FONT) << QStringList{"out"}
                                                        << "holds DejaVu Sans Mono, not DejaVu Sans" << QStringList();
}

void TestProfileGen::refusesWithoutItsLabelFont()
{
    QFETCH(QString, fontFile);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QStringList, written);
    // Only the row with the other font can be skipped: "missing.ttf" does not match this ending,
    // so the rows that need an absent file still run.
    if (fontFile.endsWith(QLatin1String("Mono-Bold.ttf")) && !QFileInfo::exists(fontFile))
        QSKIP("no font of another family beside the label font");

    QTemporaryDir workingDir;
    QVERIFY(workingDir.isValid());
    QProcess generator;
    generator.setWorkingDirectory(workingDir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RF4CE_LABEL_FONT"), fontFile);
    generator.setProcessEnvironment(environment);
    generator.start(QStringLiteral(RF4CE_PROFILEGEN), arguments);
    QVERIFY2(generator.waitForFinished(60000), qPrintable(generator.errorString()));
    const QString errors = QString::fromLocal8Bit(generator.readAllStandardError());

    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    // 1 tells a failed job from a command line that was not accepted, which gives 2.
    QVERIFY2(generator.exitCode() == 1, qPrintable(errors));
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // Compared without sorting, which holds while a row expects at most one entry.
    QCOMPARE(entriesUnder(workingDir.path()), written);
}

// Runs the tests with a QCoreApplication, so the test program needs no display either; QImage
// works without a GUI application.
QTEST_GUILESS_MAIN(TestProfileGen)
#include "tst_profilegen.moc"
