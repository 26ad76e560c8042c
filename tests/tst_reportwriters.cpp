#include "benchreport.h"
#include "htmlreport.h"
#include "junitreport.h"
#include "unitrecord.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(BenchReport)

// The two views of a bench report as rf4ce-capture writes them, made here without a run: the JUnit
// results and the HTML page with its pictures. They need neither a serial port nor a window, so this suite
// also runs where only Qt Core and Gui are built (the Windows check under Wine): the XML writer, the PNG
// pictures painted with text, and the links to files are the parts whose platform shows.

namespace {

struct ParsedCase
{
    QString className;
    QString name;
    QString result; // "passed", "failure" or "error"
    QString message;
};

struct ParsedSuite
{
    bool wellFormed = false;
    QString error;
    QString name;
    int tests = -1;
    int failures = -1;
    int errors = -1;
    QMap<QString, QString> properties;
    QVector<ParsedCase> cases;
    QString systemOut;
    QString systemErr;
};

ParsedSuite parseJUnit(const QByteArray &xml)
{
    ParsedSuite suite;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QStringRef element = reader.name();
        if (element == QLatin1String("testsuite")) {
            suite.name = attributes.value(QLatin1String("name")).toString();
            suite.tests = attributes.value(QLatin1String("tests")).toInt();
            suite.failures = attributes.value(QLatin1String("failures")).toInt();
            suite.errors = attributes.value(QLatin1String("errors")).toInt();
        } else if (element == QLatin1String("property")) {
            suite.properties.insert(attributes.value(QLatin1String("name")).toString(),
                                    attributes.value(QLatin1String("value")).toString());
        } else if (element == QLatin1String("testcase")) {
            suite.cases.append(ParsedCase{attributes.value(QLatin1String("classname")).toString(),
                                          attributes.value(QLatin1String("name")).toString(), QStringLiteral("passed"),
                                          QString()});
        } else if (element == QLatin1String("failure") || element == QLatin1String("error")) {
            if (!suite.cases.isEmpty()) {
                suite.cases.last().result = element.toString();
                suite.cases.last().message = attributes.value(QLatin1String("message")).toString();
            }
        } else if (element == QLatin1String("system-out")) {
            suite.systemOut = reader.readElementText();
        } else if (element == QLatin1String("system-err")) {
            suite.systemErr = reader.readElementText();
        }
    }
    suite.wellFormed = !reader.hasError();
    suite.error = reader.errorString();
    return suite;
}

// A run of ten seconds on a port, with the texts a Windows machine gives it: a port name, a profile and a
// warning beyond ASCII and with XML's own characters in them.
BenchReport baseReport()
{
    BenchReport report;
    report.start = QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9, 123));
    report.end = report.start.addSecs(10);
    report.port = QStringLiteral("COM8");
    report.profile = QStringLiteral("Télécommande <A&B>");
    report.codecPreset = QStringLiteral("IMA 16 kHz");
    report.stopReason = QStringLiteral("duration");
    report.warnings << QStringLiteral("rf4ce-capture: le dossier « essai » & <autre> est plein");
    return report;
}

// A recording of the run with its check, made as the run makes it, from diagnoses.
void addRecording(BenchReport &report, const QString &name, const QVector<RecordDiagnosis> &diagnoses)
{
    BenchRecording recording;
    recording.name = name;
    report.recordings << recording;
    report.checks << recordingCheck(report.recordings.size(), recording, {}, diagnoses, QString());
}

// A key test of two keys, the first pressed; the second failed as never pressed, or, in a run stopped from
// outside, not judged.
BenchReport keyTestReport(bool stoppedFromOutside)
{
    BenchReport report = baseReport();
    report.exitCode = ExitTestFailed;
    report.stopReason = stoppedFromOutside ? QStringLiteral("sigterm") : QStringLiteral("timeout");
    report.keyTest = true;
    report.keys << BenchKey{KeyProfile{QStringLiteral("Power"), 0, 0, 10, 10, 0x6b}, report.start.addSecs(1)}
                << BenchKey{KeyProfile{QStringLiteral("Mute"), 0, 20, 10, 30, 0x0d}, QDateTime()};
    report.keys[1].failure = QStringLiteral("not_pressed");
    report.keys[1].failureText = QStringLiteral("was never pressed");
    for (const BenchKey &key : qAsConst(report.keys))
        report.checks << keyCheck(key, 10000, stoppedFromOutside);
    return report;
}

QVector<int16_t> tone(int count)
{
    QVector<int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440.0 * i / VoiceSampleRateHz)));
    return samples;
}

// The PNG pictures embedded in a page, decoded.
QVector<QImage> embeddedPictures(const QByteArray &html)
{
    QVector<QImage> pictures;
    static const QRegularExpression dataUrl(QStringLiteral("data:image/png;base64,([A-Za-z0-9+/=]+)"));
    auto matches = dataUrl.globalMatch(QString::fromUtf8(html));
    while (matches.hasNext()) {
        const QByteArray png = QByteArray::fromBase64(matches.next().captured(1).toLatin1());
        pictures.append(QImage::fromData(png, "PNG"));
    }
    return pictures;
}

int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width() && colours.size() < 3; ++x)
            colours.insert(line[x]);
    }
    return colours.size();
}

} // namespace

class TestReportWriters : public QObject
{
    Q_OBJECT

private slots:
    void junitResults_data();
    void junitResults();
    void junitKeepsTexts();
    void pagePictures();
    void fileLinks_data();
    void fileLinks();
};

void TestReportWriters::junitResults_data()
{
    QTest::addColumn<BenchReport>("report");
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");
    // The case that did not pass, as "classname name result", or empty.
    QTest::addColumn<QString>("notPassed");

    const RecordDiagnosis passedCheck{QStringLiteral("blocks_lost"), DiagnosisType::Pass, QString()};
    const RecordDiagnosis failedCheck{QStringLiteral("peak_level"), DiagnosisType::Fail,
                                      QStringLiteral("peak -40.00 dBFS is below -20.00 dBFS")};

    BenchReport passed = baseReport();
    passed.checkRecordings = true;
    addRecording(passed, QStringLiteral("voice_20240307_140510.wav"), {passedCheck});
    QTest::newRow("every check passed") << passed << 2 << 0 << 0 << QString();

    BenchReport failed = passed;
    failed.exitCode = ExitTestFailed;
    addRecording(failed, QStringLiteral("voice_20240307_140514.wav"), {passedCheck, failedCheck});
    QTest::newRow("a recording's check failed")
        << failed << 4 << 1 << 0 << QStringLiteral("rf4ce-capture.recording.2 peak_level failure");

    BenchReport lost = baseReport();
    lost.exitCode = ExitPortFailed;
    lost.stopReason = QStringLiteral("port_lost");
    lost.portLostReason = QStringLiteral("the device was removed");
    QTest::newRow("the port was lost") << lost << 1 << 0 << 1 << QStringLiteral("rf4ce-capture.run run error");

    QTest::newRow("a key never pressed")
        << keyTestReport(false) << 2 << 1 << 0
        << QStringLiteral("rf4ce-capture.key_test every key of Télécommande <A&B> pressed failure");
    // Stopped from outside before the key was pressed: an error of the run, not a failure of the unit, and
    // still not a pass, as the exit code says.
    QTest::newRow("stopped before a key was pressed")
        << keyTestReport(true) << 2 << 0 << 1
        << QStringLiteral("rf4ce-capture.key_test every key of Télécommande <A&B> pressed error");

    BenchReport pairing = baseReport();
    pairing.exitCode = ExitTestFailed;
    pairing.stopReason = QStringLiteral("sigterm");
    PairingCheck stopped(10000);
    stopped.requestSent(pairing.start);
    stopped.end(pairing.start.addSecs(2), true);
    pairing.checks << stopped.unitCheck();
    QTest::newRow("stopped 2 s into the pair check")
        << pairing << 2 << 0 << 1
        << QStringLiteral("rf4ce-capture.pairing first key report after the pair request error");
}

void TestReportWriters::junitResults()
{
    QFETCH(BenchReport, report);
    QFETCH(int, tests);
    QFETCH(int, failures);
    QFETCH(int, errors);
    QFETCH(QString, notPassed);

    const ParsedSuite suite = parseJUnit(junitXml(junitSuiteOf(report, QStringLiteral("bench-pc"))));
    QVERIFY2(suite.wellFormed, qPrintable(suite.error));
    QCOMPARE(suite.tests, tests);
    QCOMPARE(suite.cases.size(), tests);
    QCOMPARE(suite.failures, failures);
    QCOMPARE(suite.errors, errors);
    QStringList others;
    for (const ParsedCase &testCase : suite.cases) {
        if (testCase.result != QLatin1String("passed")) {
            others << QStringLiteral("%1 %2 %3").arg(testCase.className, testCase.name, testCase.result);
            QVERIFY2(!testCase.message.isEmpty(), qPrintable(testCase.name));
        }
    }
    QCOMPARE(others.join(QLatin1Char(';')), notPassed);
}

void TestReportWriters::junitKeepsTexts()
{
    BenchReport report = baseReport();
    report.exitCode = ExitOutputFailed;
    report.stopReason = QStringLiteral("output_closed");
    // A control character has no place in XML 1.0: the writer puts the replacement character in its place
    // rather than write a file no CI server reads.
    report.warnings << QStringLiteral("bell\x07 here");

    const QByteArray xml = junitXml(junitSuiteOf(report, QStringLiteral("prüfstand")));
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const ParsedSuite suite = parseJUnit(xml);
    QVERIFY2(suite.wellFormed, qPrintable(suite.error));
    QCOMPARE(suite.name, QStringLiteral("rf4ce-capture Télécommande <A&B>"));
    QCOMPARE(suite.properties.value(QStringLiteral("profile")), report.profile);
    QCOMPARE(suite.properties.value(QStringLiteral("port")), QStringLiteral("COM8"));
    QCOMPARE(suite.systemErr,
             QStringLiteral("rf4ce-capture: le dossier « essai » & <autre> est plein\nbell\uFFFD here"));
    QVERIFY(suite.systemOut.contains(QStringLiteral("standard output was closed")));
    QVERIFY(xml.contains("prüfstand"));
}

void TestReportWriters::pagePictures()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString wave = folder.filePath(QStringLiteral("voice_20240307_140510.wav"));

    BenchReport report = baseReport();
    BenchRecording recording;
    recording.name = QStringLiteral("voice_20240307_140510.wav");
    recording.sampleFile = wave;
    drawRecordingPictures(recording, tone(VoiceSampleRateHz), {SampleRange{4000, 4256}}, nullptr);
    QVERIFY2(recording.pictureProblem.isEmpty(), qPrintable(recording.pictureProblem));
    report.recordings << recording;

    const QByteArray html = benchReportHtml(report, folder.path());
    QVERIFY(html.contains("<meta charset=\"utf-8\">"));
    QVERIFY(html.contains("Télécommande &lt;A&amp;B&gt;"));
    QVERIFY(!html.contains("<A&B>"));
    // The waveform, the level over time and the spectrogram, each a picture with something drawn on it.
    const QVector<QImage> pictures = embeddedPictures(html);
    QCOMPARE(pictures.size(), 3);
    for (const QImage &picture : pictures) {
        QVERIFY(!picture.isNull());
        QVERIFY(picture.width() > 100 && picture.height() > 50);
        QCOMPARE(colourCount(picture), 3);
    }
    // The player reaches the recording beside the page by its bare name.
    QVERIFY(html.contains("src=\"voice_20240307_140510.wav\""));
}

void TestReportWriters::fileLinks_data()
{
    QTest::addColumn<QString>("reportFolder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("link");

    const QString root = QDir::rootPath(); // "/" or the system drive, "C:/"
    QTest::newRow("beside the page") << root + QStringLiteral("runs/today")
                                     << root + QStringLiteral("runs/today/voice.wav") << QStringLiteral("voice.wav");
    QTest::newRow("names with blanks, '#' and beyond ASCII")
        << root + QStringLiteral("runs/today") << root + QStringLiteral("runs/today/essai n°1/voix #2.wav")
        << QStringLiteral("essai%20n%C2%B01/voix%20%232.wav");
    QTest::newRow("a folder above") << root + QStringLiteral("runs/today") << root + QStringLiteral("runs/voice.wav")
                                    << QStringLiteral("../voice.wav");
#ifdef Q_OS_WIN
    // Another drive has no path from the page: a file URL, as a browser takes it.
    QTest::newRow("another drive") << QStringLiteral("C:/runs/today") << QStringLiteral("D:/essai/voix 1.wav")
                                   << QStringLiteral("file:///D:/essai/voix%201.wav");
    QTest::newRow("backslashes") << QStringLiteral("C:\\runs\\today") << QStringLiteral("C:\\runs\\today\\a\\b.wav")
                                 << QStringLiteral("a/b.wav");
#endif
}

void TestReportWriters::fileLinks()
{
    QFETCH(QString, reportFolder);
    QFETCH(QString, file);
    QFETCH(QString, link);
    QCOMPARE(fileLink(reportFolder, file), link);
}

QTEST_MAIN(TestReportWriters)
#include "tst_reportwriters.moc"
