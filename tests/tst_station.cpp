// rf4ce-station as an operator uses it: the real program on a virtual X server, the operator's and the
// scanner's keystrokes typed by xdotool, the simulator playing each unit. The test reads what each fixture
// shows from the status file the station writes for test rigs, and the unit's record from its folder.
#include "audio/codecsettings.h"
#include "ocprecord.h"
#include "protocol/packetrules.h"
#include "support/privatepostgres.h"
#include "support/recordvalidator.h"
#include "support/simulatorprocess.h"
#include "support/speechlike.h"
#include "support/voicetestdata.h"
#include "support/xdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

// Whether the program has ended, waiting at most `ms` for it: one that ended while the test waited for a line
// of its status file is seen as ended already, where waitForFinished() says false.
bool ended(QProcess &process, int ms)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

// Where each thread of a program that does not end is: its stacks, for the failure's message (gdb attached
// for a moment), or why they cannot be had.
QString stacksOf(const QProcess &process)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty() || process.state() != QProcess::Running)
        return QStringLiteral("the station did not end (no stacks: gdb is not installed, or it has ended)");
    QProcess debugger;
    debugger.start(gdb, {QStringLiteral("-p"), QString::number(process.processId()), QStringLiteral("-batch"),
                         QStringLiteral("-ex"), QStringLiteral("thread apply all bt 20")});
    if (!debugger.waitForFinished(30000))
        debugger.kill();
    return QStringLiteral("the station did not end; its threads:\n") +
           QString::fromLocal8Bit(debugger.readAllStandardOutput().right(20000));
}

constexpr int waitMs = 60000;
const char stationTitle[] = "Bench 7 – RF4CE station";

QString builtStation()
{
    return QStringLiteral(RF4CE_STATION);
}

// A remote of three keys, drawn as the shipped Lumen remote: power, input and arrow up; with `voice`, the
// microphone key below them.
bool writeProfile(const QString &folder, QString *error, bool voice = false)
{
    const QDir shipped(QFileInfo(builtStation()).absoluteDir().filePath(QStringLiteral("profiles/Lumen")));
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make ") + folder;
        return false;
    }
    for (const QString &picture :
         {QStringLiteral("remote.bmp"), QStringLiteral("remotePressed.bmp"), QStringLiteral("remoteReleased.bmp")}) {
        if (!QFile::copy(shipped.filePath(picture), QDir(folder).filePath(picture))) {
            *error = QStringLiteral("cannot copy ") + shipped.filePath(picture);
            return false;
        }
    }
    QFile keyMap(QDir(folder).filePath(QStringLiteral("remote.ini")));
    if (!keyMap.open(QIODevice::WriteOnly))
        return false;
    keyMap.write(voice ? "SumKey=4\n" : "SumKey=3\n");
    keyMap.write("TestTime=50\n"
                 "[key1]\nname=power\ncode=0\nLeft=120\nTop=140\nRight=232\nBottom=252\n"
                 "[key2]\nname=input\ncode=1\nLeft=340\nTop=156\nRight=492\nBottom=236\n"
                 "[key3]\nname=arrow up\ncode=2\nLeft=236\nTop=340\nRight=364\nBottom=448\n");
    if (voice)
        keyMap.write("[key4]\nname=voice\ncode=11\nLeft=236\nTop=500\nRight=364\nBottom=600\n");
    return true;
}

// The status file's lines so far, read whole each time: the station appends and flushes each line.
QVector<QJsonObject> statusLines(const QString &path)
{
    QVector<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// A database server that has stalled: a listener on loopback, on a thread of its own, that accepts each
// connection and never sends a byte.
class SilentServer : public QThread
{
public:
    SilentServer()
    {
        start();
        ready.acquire();
    }
    ~SilentServer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return listenPort; }
    // A client has connected.
    bool reached() const { return connections > 0; }
    int connectionsMade() const { return connections; }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        listenPort = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            // Kept open, unread, as the server holds them.
            while (server.nextPendingConnection())
                ++connections;
        });
        ready.release();
        exec();
    }

private:
    quint16 listenPort = 0;
    std::atomic<int> connections{0};
    QSemaphore ready;
};

// The station, its status file and the display it shows on.
class Station
{
public:
    Station(const QString &display, const QString &folder) : display(display), folder(folder) {}
    ~Station() { endProcess(process); }

    bool start(const QString &stationFile, QString *error)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_SCALE_FACTOR", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        // The window draws no OpenGL; without it the virtual X server's software GL driver is never loaded
        // (and unloaded, which leaves the leak checker of a sanitizer build a leak it cannot name).
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        statusFile = QDir(folder).filePath(QStringLiteral("status.jsonl"));
        process.start(builtStation(), {QStringLiteral("--status-file"), statusFile, stationFile});
        if (!process.waitForStarted(xStartTimeoutMs)) {
            *error = process.errorString();
            return false;
        }
        if (!waitFor([](const QJsonObject &line) { return line.value(QStringLiteral("step")) == "sign_in"; }, nullptr,
                     error))
            return false;
        // Shown by the toolkit, and mapped by the server: keys typed now reach it.
        const QDeadlineTimer deadline(waitMs);
        FoundWindow window;
        while (window.id.isEmpty()) {
            if (!findWindow(display, QString::fromUtf8(stationTitle), &window, error))
                return false;
            if (deadline.hasExpired()) {
                *error = QStringLiteral("the station's window was not shown");
                return false;
            }
        }
        // No window manager gives the window the keyboard: the test does, as a click into it would.
        return runOnDisplay(display, QStringLiteral("xdotool"),
                            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id}, {}, nullptr, error);
    }

    // Waits for a status line that `wanted` takes, after those already seen; false when the station ended or
    // the time ran out.
    bool waitFor(const std::function<bool(const QJsonObject &)> &wanted, QJsonObject *found, QString *error)
    {
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            const QVector<QJsonObject> lines = statusLines(statusFile);
            for (; seen < lines.size(); ++seen) {
                if (wanted(lines.at(seen))) {
                    if (found)
                        *found = lines.at(seen);
                    ++seen;
                    return true;
                }
            }
            if (process.state() != QProcess::Running) {
                *error = endedText(process);
                return false;
            }
            if (deadline.hasExpired()) {
                *error =
                    QStringLiteral("no such status line in time; the last: %1")
                        .arg(lines.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(lines.last()).toJson()));
                return false;
            }
            process.waitForReadyRead(50);
        }
    }

    // Waits for a status line that `wanted` takes among all the station wrote, for what comes at its own time
    // (an answer of the results store) rather than in the order of the steps.
    bool waitForAnyTime(const std::function<bool(const QJsonObject &)> &wanted, QJsonObject *found, QString *error)
    {
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            for (const QJsonObject &line : statusLines(statusFile)) {
                if (wanted(line)) {
                    if (found)
                        *found = line;
                    return true;
                }
            }
            if (process.state() != QProcess::Running) {
                *error = endedText(process);
                return false;
            }
            if (deadline.hasExpired()) {
                *error = QStringLiteral("no such status line in time");
                return false;
            }
            process.waitForReadyRead(50);
        }
    }

    bool waitForFixture(int fixture, const std::function<bool(const QJsonObject &)> &wanted, QJsonObject *found,
                        QString *error)
    {
        return waitFor(
            [&](const QJsonObject &line) {
                return line.value(QStringLiteral("fixture")).toInt() == fixture && wanted(line);
            },
            found, error);
    }

    // The scanner, or a person at the keyboard: 5 ms a key, then Enter.
    bool type(const QString &text, QString *error)
    {
        return runOnDisplay(display, QStringLiteral("xdotool"),
                            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text}, {}, nullptr,
                            error) &&
               key(QStringLiteral("Return"), error);
    }
    bool key(const QString &name, QString *error)
    {
        return runOnDisplay(display, QStringLiteral("xdotool"), {QStringLiteral("key"), name}, {}, nullptr, error);
    }

    bool photographWindow(const QString &path, QString *error)
    {
        FoundWindow window;
        QImage picture;
        if (!findWindow(display, QString::fromUtf8(stationTitle), &window, error))
            return false;
        if (window.id.isEmpty()) {
            *error = QStringLiteral("the station's window is not shown");
            return false;
        }
        if (!photograph(display, window.id, &picture, error))
            return false;
        QDir().mkpath(QFileInfo(path).absolutePath());
        return picture.save(path);
    }

    QProcess process;
    QString statusFile;

private:
    QString display;
    QString folder;
    int seen = 0;
};

bool stepIs(const QJsonObject &line, const char *step)
{
    return line.value(QStringLiteral("step")).toString() == QLatin1String(step);
}

// The unit's records in the output folder.
QStringList recordFiles(const QString &outputFolder)
{
    QStringList files;
    QDirIterator it(outputFolder, {QStringLiteral("report-*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// How the picture marks a key, by its code, in a status line.
QString markOf(const QJsonObject &line, int code)
{
    return line.value(QStringLiteral("marks")).toObject().value(QString::number(code)).toString();
}

QStringList failedOf(const QJsonObject &line)
{
    QStringList failed;
    for (const QJsonValue &value : line.value(QStringLiteral("failed")).toArray())
        failed.append(value.toString());
    return failed;
}

// A bench of one fixture: the test's profile, the simulator playing the unit on the fixture's port, and the
// station on a virtual screen at 96 dpi with the operator signed in.
struct OneFixtureBench
{
    QTemporaryDir folder;
    SimulatorProcess simulator;
    VirtualScreen screen;
    std::unique_ptr<Station> station;

    QString path(const QString &name) const { return QDir(folder.path()).filePath(name); }
};

// A bench of two fixtures, Left and Right, each with a simulator playing its unit, and the station on a
// virtual screen at 96 dpi with the operator signed in.
struct TwoFixtureBench
{
    QTemporaryDir folder;
    SimulatorProcess left;
    SimulatorProcess right;
    VirtualScreen screen;
    std::unique_ptr<Station> station;
};

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesAWrongStationFile_data();
    void refusesAWrongStationFile();
    void checksAUnit_data();
    void checksAUnit();
    void twoFixturesAtOnce();
    void aStalledDatabaseDoesNotHoldTheWindow();
    void aStalledStoreHoldsOnlyItsFixture();
    void aStuckKey();
    void aVoiceTooQuiet();
    void theDatabaseStoppedMidShift();

private:
    // Starts `bench` with the settings of `extra` (see writeStationFile), the voice key in the profile when
    // asked; false with the reason.
    bool startBench(OneFixtureBench &bench, const QString &extra, bool voiceKey, QString *error);
    bool startTwoFixtureBench(TwoFixtureBench &bench, const QString &extra, QString *error);
    // Scans `unit`, pairs it with its power key and waits until the key after it is asked for.
    bool scanAndPair(OneFixtureBench &bench, const QString &unit, QString *error);
    // A station file for the fixtures' ports in `folder`; the settings of `extra` replace the ones it has, or
    // come after them.
    QString writeStationFile(const QString &folder, const QStringList &ports, const QString &extra = QString());
    QString screenshotFolder;
};

void TestStation::initTestCase()
{
    screenshotFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
}

QString TestStation::writeStationFile(const QString &folder, const QStringList &ports, const QString &extra)
{
    QStringList lines{QStringLiteral("[station]"),
                      QStringLiteral("name = Bench 7"),
                      QStringLiteral("profile = ./Mini"),
                      QStringLiteral("checks = --pair-check 3 --key-test --key-timeout 30 --max-hold 5"),
                      QStringLiteral("output = units"),
                      QStringLiteral("results = results.sqlite"),
                      QStringLiteral("unit_pattern = SN-[0-9]{4}")};
    // A setting of `extra` the file has already takes its place; any other line goes below them.
    for (const QString &line : extra.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const QString &have) {
            return have.contains(QLatin1Char('=')) && have.section(QLatin1Char('='), 0, 0).trimmed() == key;
        });
        if (it != lines.end())
            *it = line;
        else
            lines.append(line);
    }
    QString text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    for (int i = 0; i < ports.size(); ++i)
        text += QStringLiteral("\n[fixture%1]\nname = %2\nport = %3\n")
                    .arg(i + 1)
                    .arg(i == 0 ? QStringLiteral("Left") : QStringLiteral("Right"), ports.at(i));
    const QString path = QDir(folder).filePath(QStringLiteral("station.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text.toUtf8());
    return path;
}

void TestStation::refusesAWrongStationFile_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("fixtures");
    QTest::addColumn<QString>("expected");
    const QString one = QStringLiteral("\n[fixture1]\nport = /dev/null\n");
    QTest::newRow("unknown setting") << "colour = red\n" << one << "station.ini:8: unknown setting \"colour\"";
    QTest::newRow("option the station sets") << "" << one + "[fixture2]\nport = /dev/zero\n"
                                             << "station.ini:";
    QTest::newRow("same port twice") << "" << one + "[fixture2]\nport = /dev/null\n"
                                     << "station.ini:12: port /dev/null is that of another fixture too (line 10)";
    QTest::newRow("no fixture") << ""
                                << ""
                                << "station.ini: there is no fixture";
    QTest::newRow("fixture five") << ""
                                  << "\n[fixture5]\nport = /dev/null\n"
                                  << "station.ini:9: unknown section";
    QTest::newRow("section twice") << "key_order = profile\n"
                                   << one + "[station]\n"
                                   << "station.ini:12: [station] is there twice";
    QTest::newRow("bad limit") << "pairing_failure = sometimes\n"
                               << one << "station.ini:8: pairing_failure is \"stop\" or \"continue\"";
}

void TestStation::refusesAWrongStationFile()
{
    QFETCH(QString, extra);
    QFETCH(QString, fixtures);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString stationFile = writeStationFile(folder.path(), {}, extra);
    QFile file(stationFile);
    QVERIFY(file.open(QIODevice::Append));
    QByteArray text = fixtures.toUtf8();
    if (QByteArray(QTest::currentDataTag()) == "option the station sets") {
        // The checks hold an option the station gives each unit itself.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray all = file.readAll().replace("--key-test", "--key-test --out elsewhere");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(all);
        expected = QStringLiteral("station.ini:4: checks: --out is not a check; the station sets it (output)");
        text = "\n[fixture1]\nport = /dev/null\n";
    }
    file.write(text);
    file.close();

    QProcess station;
    station.setWorkingDirectory(folder.path());
    station.start(builtStation(), {QStringLiteral("--check"), QStringLiteral("station.ini")});
    QVERIFY(station.waitForFinished(waitMs));
    const QString said = QString::fromLocal8Bit(station.readAllStandardError());
    QCOMPARE(station.exitCode(), 2);
    QVERIFY2(said.startsWith(QStringLiteral("rf4ce-station: ") + expected), qPrintable(said));
    // Nothing of the file was applied: no output folder, no results file.
    QVERIFY(!QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("units"))));
    QVERIFY(!QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("results.sqlite"))));
}

void TestStation::checksAUnit_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("status");

    QTest::newRow("passing unit, 96 dpi") << "pass" << 96 << "PASS" << QStringList() << "PASS"
                                          << "COMPLETE";
    QTest::newRow("passing unit, 192 dpi") << "pass" << 192 << "PASS" << QStringList() << "PASS"
                                           << "COMPLETE";
    QTest::newRow("dead key skipped") << "dead" << 96 << "FAIL" << QStringList{"Key input: skipped by the operator"}
                                      << "FAIL"
                                      << "COMPLETE";
    QTest::newRow("wrong key") << "wrong" << 96 << "PASS" << QStringList() << "PASS"
                               << "COMPLETE";
    QTest::newRow("never pairs") << "unpaired" << 96 << "FAIL"
                                 << QStringList{"Pairing: no key report within 3 s of the pair request"} << "FAIL"
                                 << "COMPLETE";
    QTest::newRow("window closed mid-unit") << "closed" << 96 << "" << QStringList() << "NOT_APPLICABLE"
                                            << "COMPLETE";
    // The fixture's cable pulled (the simulator gone, its line hung up): the unit ends there, cut short, its
    // record whole and stored, the run's status saying the tool could not finish its job.
    QTest::newRow("port pulled mid-unit") << "pulled" << 96 << "NOT JUDGED" << QStringList() << "NOT_APPLICABLE"
                                          << "ERROR";
}

void TestStation::checksAUnit()
{
    QFETCH(QString, unit);
    QFETCH(int, dpi);
    QFETCH(QString, verdict);
    QFETCH(QStringList, failed);
    QFETCH(QString, result);
    QFETCH(QString, status);

    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb"),
                     QStringLiteral("xwininfo"), QStringLiteral("xwd")},
                    &error))
        QSKIP(qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY2(writeProfile(QDir(folder.path()).filePath(QStringLiteral("Mini")), &error), qPrintable(error));
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(SimulatorProcess::builtProgram(),
                             {QStringLiteral("--profile"), QDir(folder.path()).filePath(QStringLiteral("Mini")),
                              QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                              QStringLiteral("--controller-heartbeat"), QStringLiteral("off")},
                             &error),
             qPrintable(error));
    const QString stationFile = writeStationFile(folder.path(), {simulator.devicePath()});
    QVERIFY(!stationFile.isEmpty());

    VirtualScreen screen;
    QVERIFY2(screen.start(dpi, &error), qPrintable(error));
    Station station(screen.display, folder.path());
    QVERIFY2(station.start(stationFile, &error), qPrintable(error));
    QVERIFY2(station.type(QStringLiteral("Ada Lovelace"), &error), qPrintable(error));
    QJsonObject line;
    QVERIFY2(station.waitFor([](const QJsonObject &l) { return stepIs(l, "signed_in"); }, &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("operator")).toString(), QStringLiteral("Ada Lovelace"));

    // A wrong ID is refused and kept for correction.
    QVERIFY2(station.type(QStringLiteral("SN-12"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "scan_refused"); }, &line, &error),
             qPrintable(error));
    QVERIFY2(line.value(QStringLiteral("scan_note")).toString().contains(QLatin1String("\"SN-12\" is not a unit ID")),
             qPrintable(line.value(QStringLiteral("scan_note")).toString()));
    QVERIFY2(station.key(QStringLiteral("ctrl+a"), &error), qPrintable(error));
    QVERIFY2(station.type(QStringLiteral("SN-0001"), &error), qPrintable(error));

    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY2(station.key(QStringLiteral("Return"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing_wait"); }, nullptr, &error),
             qPrintable(error));
    if (unit != QLatin1String("unpaired"))
        QVERIFY(simulator.send(QStringLiteral("press power 50")));

    const auto askedFor = [](int code) {
        return [code](const QJsonObject &l) {
            return stepIs(l, "keys") && l.value(QStringLiteral("asked_key")).toInt() == code;
        };
    };
    if (unit != QLatin1String("unpaired")) {
        QVERIFY2(station.waitForFixture(1, askedFor(1), nullptr, &error), qPrintable(error));
        if (unit == QLatin1String("pass")) {
            QVERIFY2(station.photographWindow(
                         QDir(screenshotFolder).filePath(QStringLiteral("keys-%1dpi.png").arg(dpi)), &error),
                     qPrintable(error));
        }
        if (unit == QLatin1String("closed")) {
            // Closed as a session's end closes it: the unit ends as a run cut short.
            ::kill(pid_t(station.process.processId()), SIGTERM);
            QVERIFY2(station.waitFor([](const QJsonObject &l) { return stepIs(l, "closed"); }, nullptr, &error),
                     qPrintable(error));
            QVERIFY2(ended(station.process, waitMs), qPrintable(stacksOf(station.process)));
            // What it said on its way out (a leak checker's report, say) when it did not end cleanly.
            QVERIFY2(station.process.exitCode() == 0, station.process.readAll().right(8000).constData());
        } else if (unit == QLatin1String("pulled")) {
            QCOMPARE(simulator.stop(), 0);
        } else if (unit == QLatin1String("dead")) {
            QVERIFY2(station.key(QStringLiteral("s"), &error), qPrintable(error));
        } else if (unit == QLatin1String("wrong")) {
            QVERIFY(simulator.send(QStringLiteral("press \"arrow up\" 50")));
            QVERIFY2(station.waitForFixture(
                         1,
                         [](const QJsonObject &l) {
                             return l.value(QStringLiteral("note")).toString() ==
                                    QLatin1String("That was arrow up, press input");
                         },
                         nullptr, &error),
                     qPrintable(error));
            QVERIFY(simulator.send(QStringLiteral("press input 50")));
        } else {
            QVERIFY(simulator.send(QStringLiteral("press input 50")));
        }
        if (unit == QLatin1String("pass") || unit == QLatin1String("dead")) {
            QVERIFY2(station.waitForFixture(1, askedFor(2), nullptr, &error), qPrintable(error));
            QVERIFY(simulator.send(QStringLiteral("press \"arrow up\" 50")));
        }
    }

    if (!verdict.isEmpty()) {
        QVERIFY2(station.waitForFixture(
                     1, [](const QJsonObject &l) { return stepIs(l, "verdict"); }, &line, &error),
                 qPrintable(error));
        QCOMPARE(line.value(QStringLiteral("verdict")).toString(), verdict);
        QStringList shownFailed;
        for (const QJsonValue &value : line.value(QStringLiteral("failed")).toArray())
            shownFailed.append(value.toString());
        QCOMPARE(shownFailed, failed);
        QCOMPARE(line.value(QStringLiteral("record")).toString(), QStringLiteral("stored"));
        if (unit == QLatin1String("pass") || unit == QLatin1String("dead"))
            QVERIFY2(
                station.photographWindow(
                    QDir(screenshotFolder).filePath(QStringLiteral("verdict-%1-%2dpi.png").arg(unit).arg(dpi)), &error),
                qPrintable(error));
        // A key pressed at the verdict does not reach the next unit: the scan field takes keys again only
        // after the pause, and then starts nothing without an ID.
        QVERIFY2(station.waitForFixture(
                     1, [](const QJsonObject &l) { return l.value(QStringLiteral("scan_ready")).toBool(); }, nullptr,
                     &error),
                 qPrintable(error));
    }

    // The unit's record, whole, with the unit's result, in the output folder and in the results store.
    const QStringList records = recordFiles(QDir(folder.path()).filePath(QStringLiteral("units")));
    QCOMPARE(records.size(), 1);
    QFile recordFile(records.first());
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    OcpRecord record;
    QVERIFY2(parseOcpRecord(recordFile.readAll(), record, error), qPrintable(error));
    QCOMPARE(record.result, result);
    QCOMPARE(record.status, status);
    if (!recordValidatorPython().isEmpty()) {
        const RecordValidation validation = validateRecords(records);
        QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    }
    QVERIFY(QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("results.sqlite"))));
    simulator.stop();
}

void TestStation::twoFixturesAtOnce()
{
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    TwoFixtureBench bench;
    QVERIFY2(startTwoFixtureBench(bench, QString(), &error), qPrintable(error));
    const QTemporaryDir &folder = bench.folder;
    SimulatorProcess &left = bench.left;
    SimulatorProcess &right = bench.right;
    Station &station = *bench.station;
    // One unit on each fixture, both under way at once; F2 takes the keyboard to the second.
    QVERIFY2(station.type(QStringLiteral("SN-0001"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY2(station.key(QStringLiteral("Return"), &error), qPrintable(error));
    QVERIFY2(station.key(QStringLiteral("F2"), &error), qPrintable(error));
    QVERIFY2(station.type(QStringLiteral("SN-0002"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 2, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY2(station.key(QStringLiteral("Return"), &error), qPrintable(error));
    for (SimulatorProcess *simulator : {&left, &right}) {
        for (const char *key : {"power", "input", "\"arrow up\""})
            QVERIFY(simulator->send(QStringLiteral("press %1 50").arg(QLatin1String(key))));
    }
    QJsonObject first;
    QJsonObject second;
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "verdict"); }, &first, &error),
             qPrintable(error));
    // Read from the start again: the second fixture's verdict may have come first.
    QVector<QJsonObject> lines;
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        lines = statusLines(station.statusFile);
        const auto it = std::find_if(lines.cbegin(), lines.cend(), [](const QJsonObject &l) {
            return l.value(QStringLiteral("fixture")).toInt() == 2 && stepIs(l, "verdict");
        });
        if (it != lines.cend()) {
            second = *it;
            break;
        }
        QTest::qWait(50);
    }
    QCOMPARE(first.value(QStringLiteral("unit")).toString(), QStringLiteral("SN-0001"));
    QCOMPARE(first.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(second.value(QStringLiteral("unit")).toString(), QStringLiteral("SN-0002"));
    QCOMPARE(second.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QVERIFY2(
        station.photographWindow(QDir(screenshotFolder).filePath(QStringLiteral("two-fixtures-96dpi.png")), &error),
        qPrintable(error));
    // One record per unit, none over another's.
    QCOMPARE(recordFiles(QDir(folder.path()).filePath(QStringLiteral("units"))).size(), 2);
    QVERIFY2(station.waitFor(
                 [](const QJsonObject &l) {
                     return stepIs(l, "shift") && l.value(QStringLiteral("checked")).toInt() == 2 &&
                            l.value(QStringLiteral("passed")).toInt() == 2;
                 },
                 nullptr, &error),
             qPrintable(error));
}

bool TestStation::startBench(OneFixtureBench &bench, const QString &extra, bool voiceKey, QString *error)
{
    if (!bench.folder.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!writeProfile(bench.path(QStringLiteral("Mini")), error, voiceKey))
        return false;
    if (!bench.simulator.start(SimulatorProcess::builtProgram(),
                               {QStringLiteral("--profile"), bench.path(QStringLiteral("Mini")),
                                QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                                QStringLiteral("--controller-heartbeat"), QStringLiteral("off")},
                               error))
        return false;
    const QString stationFile = writeStationFile(bench.folder.path(), {bench.simulator.devicePath()}, extra);
    if (stationFile.isEmpty()) {
        *error = QStringLiteral("cannot write the station file");
        return false;
    }
    if (!bench.screen.start(96, error))
        return false;
    bench.station = std::make_unique<Station>(bench.screen.display, bench.folder.path());
    return bench.station->start(stationFile, error) && bench.station->type(QStringLiteral("Ada"), error) &&
           bench.station->waitFor([](const QJsonObject &l) { return stepIs(l, "signed_in"); }, nullptr, error);
}

bool TestStation::startTwoFixtureBench(TwoFixtureBench &bench, const QString &extra, QString *error)
{
    if (!bench.folder.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString profileFolder = QDir(bench.folder.path()).filePath(QStringLiteral("Mini"));
    if (!writeProfile(profileFolder, error))
        return false;
    const QStringList simulatorArguments = {QStringLiteral("--profile"),
                                            profileFolder,
                                            QStringLiteral("--target-heartbeat"),
                                            QStringLiteral("off"),
                                            QStringLiteral("--controller-heartbeat"),
                                            QStringLiteral("off")};
    if (!bench.left.start(SimulatorProcess::builtProgram(), simulatorArguments, error) ||
        !bench.right.start(SimulatorProcess::builtProgram(), simulatorArguments, error))
        return false;
    const QString stationFile =
        writeStationFile(bench.folder.path(), {bench.left.devicePath(), bench.right.devicePath()}, extra);
    if (stationFile.isEmpty()) {
        *error = QStringLiteral("cannot write the station file");
        return false;
    }
    if (!bench.screen.start(96, error))
        return false;
    bench.station = std::make_unique<Station>(bench.screen.display, bench.folder.path());
    return bench.station->start(stationFile, error) && bench.station->type(QStringLiteral("Ada"), error) &&
           bench.station->waitFor([](const QJsonObject &l) { return stepIs(l, "signed_in"); }, nullptr, error);
}

bool TestStation::scanAndPair(OneFixtureBench &bench, const QString &unit, QString *error)
{
    Station &station = *bench.station;
    if (!station.type(unit, error) ||
        !station.waitForFixture(
            1, [&](const QJsonObject &l) { return stepIs(l, "pairing") && l.value("unit") == unit; }, nullptr, error) ||
        !station.key(QStringLiteral("Return"), error) ||
        !station.waitForFixture(
            1, [](const QJsonObject &l) { return stepIs(l, "pairing_wait"); }, nullptr, error))
        return false;
    if (!bench.simulator.send(QStringLiteral("press power 50"))) {
        *error = QStringLiteral("the simulator takes no more commands");
        return false;
    }
    return station.waitForFixture(
        1, [](const QJsonObject &l) { return stepIs(l, "keys") && l.value(QStringLiteral("asked_key")).toInt() == 1; },
        nullptr, error);
}

// The unit's earlier runs are looked up in the results store as it is scanned; a server that accepts and
// never answers holds that lookup, not the window: the unit is checked meanwhile, and the window closes.
void TestStation::aStalledDatabaseDoesNotHoldTheWindow()
{
    SilentServer server;
    OneFixtureBench bench;
    QString error;
    // Longer than the test: the lookup is still waiting when the station ends.
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    QVERIFY2(
        startBench(bench,
                   QStringLiteral("results = postgresql://127.0.0.1:%1/results?connect_timeout=600").arg(server.port()),
                   false, &error),
        qPrintable(error));
    Station &station = *bench.station;
    QVERIFY2(station.type(QStringLiteral("SN-0001"), &error), qPrintable(error));
    QJsonObject line;
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("history")).toString(), QStringLiteral("Looking up earlier runs..."));
    QTRY_VERIFY_WITH_TIMEOUT(server.reached(), waitMs);
    // The window takes the operator's answers and the unit's keys while the lookup waits.
    QVERIFY2(station.key(QStringLiteral("Return"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing_wait"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY(bench.simulator.send(QStringLiteral("press power 50")));
    QVERIFY2(station.waitForFixture(
                 1,
                 [](const QJsonObject &l) {
                     return stepIs(l, "keys") && l.value(QStringLiteral("asked_key")).toInt() == 1 &&
                            markOf(l, 0) == QLatin1String("passed");
                 },
                 &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("history")).toString(), QStringLiteral("Looking up earlier runs..."));

    // Closed mid-unit: the unit ends cut short, its record kept in the spool, as the server does not answer.
    ::kill(pid_t(station.process.processId()), SIGTERM);
    QVERIFY2(station.waitFor([](const QJsonObject &l) { return stepIs(l, "closed"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY2(ended(station.process, waitMs), qPrintable(stacksOf(station.process)));
    QCOMPARE(station.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process.exitCode(), 0);
    QCOMPARE(QDir(bench.path(QStringLiteral("units/spool"))).entryList(QDir::Files).size(), 1);
}

// A unit's record is stored as it ends; a server that accepts and never answers holds that fixture until the
// store gives up and spools the record, and nothing else: the other fixture's unit is scanned meanwhile.
void TestStation::aStalledStoreHoldsOnlyItsFixture()
{
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    SilentServer server;
    TwoFixtureBench bench;
    QVERIFY2(startTwoFixtureBench(
                 bench,
                 QStringLiteral("results = postgresql://127.0.0.1:%1/results?connect_timeout=600").arg(server.port()),
                 &error),
             qPrintable(error));
    const QTemporaryDir &folder = bench.folder;
    SimulatorProcess &left = bench.left;
    Station &station = *bench.station;

    // The first fixture's unit, checked to its end: its earlier runs are looked up (a connection that
    // waits), then its record is stored (another).
    QVERIFY2(station.type(QStringLiteral("SN-0001"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, nullptr, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(server.connectionsMade() >= 1, waitMs);
    QVERIFY2(station.key(QStringLiteral("Return"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "pairing_wait"); }, nullptr, &error),
             qPrintable(error));
    for (const char *key : {"power", "input", "\"arrow up\""})
        QVERIFY(left.send(QStringLiteral("press %1 50").arg(QLatin1String(key))));
    QTRY_VERIFY_WITH_TIMEOUT(server.connectionsMade() >= 2, waitMs);
    QVERIFY2(station.waitForFixture(
                 1,
                 [](const QJsonObject &l) {
                     return l.value(QStringLiteral("note")).toString() == QLatin1String("Storing the unit's record...");
                 },
                 nullptr, &error),
             qPrintable(error));

    // While the store waits for its answer, the second fixture takes its unit.
    QVERIFY2(station.key(QStringLiteral("F2"), &error), qPrintable(error));
    QVERIFY2(station.type(QStringLiteral("SN-0002"), &error), qPrintable(error));
    QVERIFY2(station.waitForFixture(
                 2, [](const QJsonObject &l) { return stepIs(l, "pairing"); }, nullptr, &error),
             qPrintable(error));
    const QVector<QJsonObject> linesBefore = statusLines(station.statusFile);
    const auto firstVerdict = [](const QJsonObject &l) {
        return l.value(QStringLiteral("fixture")).toInt() == 1 && stepIs(l, "verdict");
    };
    const auto secondPairing = [](const QJsonObject &l) {
        return l.value(QStringLiteral("fixture")).toInt() == 2 && stepIs(l, "pairing");
    };
    const auto verdictAt = std::find_if(linesBefore.cbegin(), linesBefore.cend(), firstVerdict);
    const auto pairingAt = std::find_if(linesBefore.cbegin(), linesBefore.cend(), secondPairing);
    QVERIFY(pairingAt != linesBefore.cend());
    QVERIFY2(verdictAt == linesBefore.cend() || verdictAt > pairingAt,
             "the second fixture took its unit only once the first one's store had given up");

    // Then the store gives up: the record waits in the spool, and the verdict says so.
    QJsonObject verdict;
    QVERIFY2(station.waitForAnyTime(firstVerdict, &verdict, &error), qPrintable(error));
    QCOMPARE(verdict.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(verdict.value(QStringLiteral("record")).toString(), QStringLiteral("spooled"));
    const QDir spool(QDir(folder.path()).filePath(QStringLiteral("units/spool")));
    int spooledOfUnit = 0;
    for (const QString &name : spool.entryList({QStringLiteral("*.jsonl")})) {
        QFile record(spool.filePath(name));
        QVERIFY(record.open(QIODevice::ReadOnly));
        spooledOfUnit += record.readAll().contains("\"SN-0001\"") ? 1 : 0;
    }
    QCOMPARE(spooledOfUnit, 1);

    ::kill(pid_t(station.process.processId()), SIGTERM);
    QVERIFY2(station.waitForAnyTime([](const QJsonObject &l) { return stepIs(l, "closed"); }, nullptr, &error),
             qPrintable(error));
    QVERIFY2(ended(station.process, waitMs), qPrintable(stacksOf(station.process)));
    QCOMPARE(station.process.exitCode(), 0);
}

// A key held past --max-hold is marked held while it is down, then failed as stuck; the verdict names it.
void TestStation::aStuckKey()
{
    OneFixtureBench bench;
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    QVERIFY2(startBench(bench, QStringLiteral("checks = --pair-check 3 --key-test --key-timeout 30 --max-hold 0.5"),
                        false, &error),
             qPrintable(error));
    Station &station = *bench.station;
    QVERIFY2(scanAndPair(bench, QStringLiteral("SN-0001"), &error), qPrintable(error));
    // Pressed and never released.
    QVERIFY(bench.simulator.send(QStringLiteral("key input 1")));
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return markOf(l, 1) == QLatin1String("held"); }, nullptr, &error),
             qPrintable(error));
    // Failed as stuck while it is still down, and the next key asked for.
    QVERIFY2(station.waitForFixture(
                 1,
                 [](const QJsonObject &l) {
                     return markOf(l, 1) == QLatin1String("failed") &&
                            l.value(QStringLiteral("asked_key")).toInt() == 2;
                 },
                 nullptr, &error),
             qPrintable(error));
    QVERIFY(bench.simulator.send(QStringLiteral("press \"arrow up\" 50")));
    QJsonObject line;
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "verdict"); }, &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("verdict")).toString(), QStringLiteral("FAIL"));
    QCOMPARE(failedOf(line), QStringList{QStringLiteral("Key input: held longer than 0.5 s without release")});
    QCOMPARE(markOf(line, 0), QStringLiteral("passed"));
    QCOMPARE(markOf(line, 1), QStringLiteral("failed"));
    QCOMPARE(markOf(line, 2), QStringLiteral("passed"));
}

// A voice below --min-peak-dbfs: the sentence to read at the microphone key, then the recording's verdict
// with its figures, and FAIL saying why.
void TestStation::aVoiceTooQuiet()
{
    OneFixtureBench bench;
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    QVERIFY2(startBench(bench,
                        QStringLiteral("checks = --pair-check 3 --key-test --key-timeout 30 --min-peak-dbfs -20\n"
                                       "sentence = The quick brown fox jumps over the lazy dog"),
                        true, &error),
             qPrintable(error));
    // A second of speech, far below -20 dBFS.
    const QString quiet = bench.path(QStringLiteral("quiet.wav"));
    QFile wave(quiet);
    QVERIFY(wave.open(QIODevice::WriteOnly));
    wave.write(waveFileOf(speechLike(VoiceSampleRateHz, 7, 300)));
    wave.close();

    Station &station = *bench.station;
    QVERIFY2(scanAndPair(bench, QStringLiteral("SN-0001"), &error), qPrintable(error));
    QVERIFY(bench.simulator.send(QStringLiteral("press input 50")));
    QVERIFY(bench.simulator.send(QStringLiteral("press \"arrow up\" 50")));
    QJsonObject line;
    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "voice"); }, &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("prompt")).toString(), QStringLiteral("Hold the microphone key and read:"));
    QCOMPARE(line.value(QStringLiteral("detail")).toString(),
             QStringLiteral("The quick brown fox jumps over the lazy dog"));
    QCOMPARE(markOf(line, VoiceKeyCode), QStringLiteral("next"));
    QVERIFY(bench.simulator.send(QStringLiteral("voice \"%1\"").arg(quiet)));
    // The recording judged, its figures shown beside its verdict.
    QVERIFY2(station.waitForFixture(
                 1,
                 [](const QJsonObject &l) {
                     return l.value(QStringLiteral("note")).toString().startsWith(QLatin1String("Recording"));
                 },
                 &line, &error),
             qPrintable(error));
    const QString note = line.value(QStringLiteral("note")).toString();
    QVERIFY2(note.contains(QLatin1String("FAIL")), qPrintable(note));
    const QString figures = line.value(QStringLiteral("detail")).toString();
    QVERIFY2(figures.contains(QRegularExpression(QStringLiteral("peak_level -[0-9.]+ dBFS"))), qPrintable(figures));

    QVERIFY2(station.waitForFixture(
                 1, [](const QJsonObject &l) { return stepIs(l, "verdict"); }, &line, &error),
             qPrintable(error));
    QCOMPARE(line.value(QStringLiteral("verdict")).toString(), QStringLiteral("FAIL"));
    const QStringList failed = failedOf(line);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains(
                 QRegularExpression(QStringLiteral("^Recording 1: peak -[0-9.]+ dBFS is below -20.0 dBFS$"))),
             qPrintable(failed.first()));
    QCOMPARE(markOf(line, VoiceKeyCode), QStringLiteral("passed"));
}

// The results server stops mid-shift: each unit's record waits in the spool and the window says how many
// wait; once the server is back, the next unit's store takes them along, each stored once.
void TestStation::theDatabaseStoppedMidShift()
{
    PrivatePostgres server;
    if (!server.running())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server to stop: ") + server.failure()));
    QVERIFY2(server.createDatabase(QStringLiteral("shift")), qPrintable(server.failure()));
    OneFixtureBench bench;
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xrdb")}, &error))
        QSKIP(qPrintable(error));
    QVERIFY2(startBench(bench, QStringLiteral("results = ") + server.url(QStringLiteral("shift")), false, &error),
             qPrintable(error));
    Station &station = *bench.station;
    // One unit after another, each passing: what the window says of its record, and of the spool.
    const auto checkUnit = [&](const QString &unit, QJsonObject *verdict, QJsonObject *shift) {
        if (!scanAndPair(bench, unit, &error) || !bench.simulator.send(QStringLiteral("press input 50")) ||
            !bench.simulator.send(QStringLiteral("press \"arrow up\" 50")) ||
            !station.waitForFixture(
                1, [](const QJsonObject &l) { return stepIs(l, "verdict"); }, verdict, &error) ||
            !station.waitFor([](const QJsonObject &l) { return stepIs(l, "shift"); }, shift, &error) ||
            !station.waitForFixture(
                1, [](const QJsonObject &l) { return l.value(QStringLiteral("scan_ready")).toBool(); }, nullptr,
                &error))
            return false;
        return true;
    };
    QJsonObject verdict;
    QJsonObject shift;
    QVERIFY2(checkUnit(QStringLiteral("SN-0001"), &verdict, &shift), qPrintable(error));
    QCOMPARE(verdict.value(QStringLiteral("record")).toString(), QStringLiteral("stored"));
    QCOMPARE(shift.value(QStringLiteral("spooled")).toInt(), 0);

    QVERIFY2(server.stop(), qPrintable(server.failure()));
    for (const QString &unit : {QStringLiteral("SN-0002"), QStringLiteral("SN-0003")}) {
        QVERIFY2(checkUnit(unit, &verdict, &shift), qPrintable(error));
        QCOMPARE(verdict.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
        QCOMPARE(verdict.value(QStringLiteral("record")).toString(), QStringLiteral("spooled"));
    }
    QCOMPARE(verdict.value(QStringLiteral("record_note")).toString(),
             QStringLiteral("Record kept in the spool (the database is away): 2 waiting"));
    QCOMPARE(shift.value(QStringLiteral("spooled")).toInt(), 2);

    // Back: the first unit, checked again, shows its earlier run, and its store takes the spool along.
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(checkUnit(QStringLiteral("SN-0001"), &verdict, &shift), qPrintable(error));
    QCOMPARE(verdict.value(QStringLiteral("record")).toString(), QStringLiteral("stored"));
    QCOMPARE(shift.value(QStringLiteral("spooled")).toInt(), 0);
    QVERIFY2(station.waitForAnyTime(
                 [](const QJsonObject &l) {
                     return l.value(QStringLiteral("unit")) == QLatin1String("SN-0001") &&
                            l.value(QStringLiteral("history"))
                                .toString()
                                .startsWith(QLatin1String("Checked 1 time before; last: PASS on "));
                 },
                 nullptr, &error),
             qPrintable(error));
    QVERIFY(QDir(bench.path(QStringLiteral("units/spool"))).entryList(QDir::Files).isEmpty());

    // Each unit's record once in the database, read by a connection of the test's own.
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("shift-check"));
        database.setHostName(QStringLiteral("127.0.0.1"));
        database.setPort(server.port());
        database.setUserName(QString::fromLatin1(PrivatePostgres::SuperUser));
        database.setDatabaseName(QStringLiteral("shift"));
        QVERIFY2(database.open(), qPrintable(database.lastError().text()));
        QSqlQuery query(database);
        QVERIFY2(query.exec(QStringLiteral("SELECT unit_id, count(*), count(DISTINCT record_id) FROM runs "
                                           "GROUP BY unit_id ORDER BY unit_id")),
                 qPrintable(query.lastError().text()));
        QStringList rows;
        while (query.next())
            rows.append(QStringLiteral("%1 %2 %3")
                            .arg(query.value(0).toString())
                            .arg(query.value(1).toInt())
                            .arg(query.value(2).toInt()));
        QCOMPARE(rows, (QStringList{QStringLiteral("SN-0001 2 2"), QStringLiteral("SN-0002 1 1"),
                                    QStringLiteral("SN-0003 1 1")}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shift-check"));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
