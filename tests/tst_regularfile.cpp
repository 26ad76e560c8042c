// How a name is told (missing, a regular file, a link, a folder, anything else) and how a regular file is
// opened to read, to replace or to create, on a folder that holds one name of each kind. The refusals must
// come at once: a FIFO that blocked the open would hang the suite until its time-out.
#include "common/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

Q_DECLARE_METATYPE(PathKind)
Q_DECLARE_METATYPE(RegularFileMode)

namespace {

const QByteArray fileBytes("bytes of the file");
const QString linkProblem = QStringLiteral("it is a symbolic link, which is not followed");
const QString folderProblem = QStringLiteral("it is a folder");
const QString specialProblem = QStringLiteral("it is not a regular file");
// In a row's expected reason: any reason the system gives, which depends on its language.
const QString systemReason = QStringLiteral("<system>");

} // namespace

class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void kinds_data();
    void kinds();
    void opens_data();
    void opens();

private:
    QString path(const QString &name) const;

    QTemporaryDir *workDir = nullptr;
};

QString TestRegularFile::path(const QString &name) const
{
    return name.startsWith(QLatin1Char('/')) ? name : QDir(workDir->path()).filePath(name);
}

// "file" holds fileBytes, "folder" is a folder, "missing" is free; on Unix "fifo" is a FIFO, "link" leads to
// "file", "folder link" to "folder" and "dangling" to "missing".
void TestRegularFile::init()
{
    workDir = new QTemporaryDir;
    QVERIFY(workDir->isValid());
    QFile file(path(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(fileBytes), qint64(fileBytes.size()));
    file.close();
    QVERIFY(QDir(workDir->path()).mkdir(QStringLiteral("folder")));
#ifdef Q_OS_UNIX
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    QVERIFY(QFile::link(path(QStringLiteral("file")), path(QStringLiteral("link"))));
    QVERIFY(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("folder link"))));
    QVERIFY(QFile::link(path(QStringLiteral("missing")), path(QStringLiteral("dangling"))));
#endif
}

void TestRegularFile::cleanup()
{
    delete workDir;
    workDir = nullptr;
}

void TestRegularFile::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PathKind>("itself");
    QTest::addColumn<PathKind>("followed");

    QTest::newRow("file") << "file" << PathKind::RegularFile << PathKind::RegularFile;
    QTest::newRow("missing") << "missing" << PathKind::Missing << PathKind::Missing;
    QTest::newRow("no name at all") << "" << PathKind::Missing << PathKind::Missing;
    QTest::newRow("folder") << "folder" << PathKind::Folder << PathKind::Folder;
#ifdef Q_OS_UNIX
    // Windows has no such links (QFile::link makes a shortcut file there), FIFOs or /dev.
    QTest::newRow("fifo") << "fifo" << PathKind::Special << PathKind::Special;
    QTest::newRow("link to a file") << "link" << PathKind::Link << PathKind::RegularFile;
    QTest::newRow("link to a folder") << "folder link" << PathKind::Link << PathKind::Folder;
    QTest::newRow("link to nowhere") << "dangling" << PathKind::Link << PathKind::Missing;
    QTest::newRow("/dev/null") << "/dev/null" << PathKind::Special << PathKind::Special;
#endif
}

void TestRegularFile::kinds()
{
    QFETCH(QString, name);
    QFETCH(PathKind, itself);
    QFETCH(PathKind, followed);
    const QString named = name.isEmpty() ? name : path(name);
    QCOMPARE(pathKind(named), itself);
    QCOMPARE(pathKind(named, FinalLink::Followed), followed);
}

void TestRegularFile::opens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<RegularFileMode>("mode");
    QTest::addColumn<PathKind>("found");
    // Empty when the file opens.
    QTest::addColumn<QString>("reason");
    // What the file holds afterwards ("file" when the name leads to it, else the name itself), read with
    // the link followed; null when it does not exist.
    QTest::addColumn<QByteArray>("afterwards");

    const auto read = RegularFileMode::Read;
    const auto replace = RegularFileMode::Replace;
    const auto createNew = RegularFileMode::CreateNew;
    const QByteArray none;
    const QByteArray empty("");

    QTest::newRow("read a file") << "file" << read << PathKind::RegularFile << QString() << fileBytes;
    QTest::newRow("read a missing name") << "missing" << read << PathKind::Missing << systemReason << none;
    QTest::newRow("read a folder") << "folder" << read << PathKind::Folder << folderProblem << none;
    QTest::newRow("replace a file") << "file" << replace << PathKind::RegularFile << QString() << empty;
    QTest::newRow("replace a missing name") << "missing" << replace << PathKind::RegularFile << QString() << empty;
    QTest::newRow("replace a folder") << "folder" << replace << PathKind::Folder << folderProblem << none;
    QTest::newRow("create a missing name") << "missing" << createNew << PathKind::RegularFile << QString() << empty;
    QTest::newRow("create over a file") << "file" << createNew << PathKind::RegularFile << systemReason << fileBytes;
    QTest::newRow("create over a folder") << "folder" << createNew << PathKind::Folder << folderProblem << none;
#ifdef Q_OS_UNIX
    QTest::newRow("read a fifo") << "fifo" << read << PathKind::Special << specialProblem << none;
    QTest::newRow("read a link to a file") << "link" << read << PathKind::RegularFile << QString() << fileBytes;
    QTest::newRow("read a link to nowhere") << "dangling" << read << PathKind::Missing << systemReason << none;
    QTest::newRow("read /dev/null") << "/dev/null" << read << PathKind::Special << specialProblem << none;
    // No reader at the FIFO's other end: an open that waited for one would never return.
    QTest::newRow("replace a fifo") << "fifo" << replace << PathKind::Special << specialProblem << none;
    // The file a link leads to keeps its bytes, and a link to nowhere makes no file there.
    QTest::newRow("replace a link to a file") << "link" << replace << PathKind::Link << linkProblem << fileBytes;
    QTest::newRow("replace a link to nowhere") << "dangling" << replace << PathKind::Link << linkProblem << none;
    QTest::newRow("replace /dev/null") << "/dev/null" << replace << PathKind::Special << specialProblem << none;
    QTest::newRow("create over a fifo") << "fifo" << createNew << PathKind::Special << specialProblem << none;
    QTest::newRow("create over a link to nowhere") << "dangling" << createNew << PathKind::Link << linkProblem << none;
#endif
}

void TestRegularFile::opens()
{
    QFETCH(QString, name);
    QFETCH(RegularFileMode, mode);
    QFETCH(PathKind, found);
    QFETCH(QString, reason);
    QFETCH(QByteArray, afterwards);

    QFile file;
    QString given;
    PathKind seen = PathKind::Missing;
    const bool opened = openRegularFile(file, path(name), mode, given, &seen);
    QCOMPARE(seen, found);
    QCOMPARE(opened, reason.isEmpty());
    if (opened) {
        QVERIFY(file.isOpen());
        // What the file is open for; on Windows the mode also says how it was opened (NewOnly, Truncate).
        const QIODevice::OpenMode access = QIODevice::ReadWrite | QIODevice::Unbuffered;
        QCOMPARE(file.openMode() & access,
                 mode == RegularFileMode::Read ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (mode == RegularFileMode::Read)
            QCOMPARE(file.readAll(), afterwards);
        file.close();
    } else {
        QVERIFY(!file.isOpen());
        if (reason == systemReason)
            QVERIFY2(!given.isEmpty() && given != linkProblem && given != folderProblem && given != specialProblem,
                     qPrintable(given));
        else
            QCOMPARE(given, reason);
    }

    const QString leadsTo = name == QLatin1String("link")       ? QStringLiteral("file")
                            : name == QLatin1String("dangling") ? QStringLiteral("missing")
                                                                : name;
    if (leadsTo == QLatin1String("/dev/null") || leadsTo == QLatin1String("fifo") || leadsTo == QLatin1String("folder"))
        return;
    QFile written(path(leadsTo));
    if (afterwards.isNull()) {
        QVERIFY2(!written.exists(), qPrintable(written.fileName()));
        return;
    }
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), afterwards);
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
