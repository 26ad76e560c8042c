// How a unit's ID stands in the names of a capture run's files: any ID, however hostile, gives one plain
// file name that no other ID gives, in the folder the command line named.
#include "unitnames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestUnitNames : public QObject
{
    Q_OBJECT

private slots:
    void namedFiles_data();
    void namedFiles();
    void everyIdMakesAFileOfItsOwn();
};

void TestUnitNames::namedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("named");
    QTest::newRow("no unit: as given") << "out/bench.html"
                                       << ""
                                       << "out/bench.html";
    QTest::newRow("plain ID before the extension") << "out/bench.html"
                                                   << "SN-4711"
                                                   << "out/bench-SN-4711-20240307-140509.html";
    QTest::newRow("no extension") << "results/junit"
                                  << "A1"
                                  << "results/junit-A1-20240307-140509";
    QTest::newRow("a dot in a folder is no extension") << "v1.2/trace"
                                                       << "A1"
                                                       << "v1.2/trace-A1-20240307-140509";
    QTest::newRow("a leading dot is no extension") << ".trace"
                                                   << "A1"
                                                   << ".trace-A1-20240307-140509";
    QTest::newRow("Windows separators") << "C:\\out.d\\bench.html"
                                        << "A1"
                                        << "C:\\out.d\\bench-A1-20240307-140509.html";
    QTest::newRow("separators, dots and spaces escaped") << "bench.html"
                                                         << "../etc/passwd x"
                                                         << "bench-..%2Fetc%2Fpasswd%20x-20240307-140509.html";
    QTest::newRow("dots alone escaped") << "bench.html"
                                        << ".."
                                        << "bench-%2E%2E-20240307-140509.html";
    QTest::newRow("markup, quotes, percent and control characters")
        << "j.xml"
        << "<a href=\"x\">&%\n\t"
        << "j-%3Ca%20href%3D%22x%22%3E%26%25%0A%09-20240307-140509.xml";
    QTest::newRow("Windows' reserved characters") << "j.xml"
                                                  << "a:b*c?d|e\\f"
                                                  << "j-a%3Ab%2Ac%3Fd%7Ce%5Cf-20240307-140509.xml";
    QTest::newRow("non-ASCII as UTF-8") << "j.xml" << QString::fromUtf8("Gerät-ü")
                                        << "j-Ger%C3%A4t-%C3%BC-20240307-140509.xml";
}

void TestUnitNames::namedFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, unit);
    QFETCH(QString, named);
    QCOMPARE(unitFileName(path, unit, QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))), named);
    // A second run of the unit in the same second: its number follows the time.
    QCOMPARE(unitFileName(path, unit, QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9)), 2),
             QString(named).replace(QStringLiteral("-20240307-140509"), QStringLiteral("-20240307-140509-2")));
}

void TestUnitNames::everyIdMakesAFileOfItsOwn()
{
    // IDs that a careless escape would make equal, or too long for a file name, each as a real file.
    const QStringList ids = {QStringLiteral("SN/1"),         QStringLiteral("SN_1"),
                             QStringLiteral("SN%2F1"),       QStringLiteral("sn/1"),
                             QString(300, QLatin1Char('x')), QString(300, QLatin1Char('x')) + QLatin1Char('y'),
                             QString(200, QChar(0x00e4)),    QString(199, QChar(0x00e4)) + QLatin1Char('/')};
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDateTime start(QDate(2024, 3, 7), QTime(14, 5, 9));
    QSet<QString> names;
    for (const QString &id : ids) {
        const QString path = unitFileName(folder.filePath(QStringLiteral("bench.html")), id, start);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        QVERIFY2(QFileInfo(path).fileName().toUtf8().size() <= 120, qPrintable(path));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::NewOnly), qPrintable(path + QLatin1String(": ") + file.errorString()));
        names.insert(QFileInfo(path).fileName());
    }
    QCOMPARE(names.size(), ids.size());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), ids.size());
}

QTEST_GUILESS_MAIN(TestUnitNames)
#include "tst_unitnames.moc"
