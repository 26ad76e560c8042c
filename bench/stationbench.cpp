// The station's window (offscreen) checking unit after unit on its fixtures, each fixture's unit played by
// a simulator over a pseudo-terminal, the records stored in a SQLite file as at a bench. Prints:
//   - per unit, the time from the last event of the unit (the release of its last key, as the window marks
//     it) until its verdict is painted, its record stored before: p50, p99, max;
//   - the event loop's round trip (an event posted every 10 ms from another thread) while one fixture's
//     unit speaks into the microphone and the other's floods key reports, until the recording is judged:
//     p50, p99, max; and whether both units then end;
//   - the process's resident memory every 100 units of a long run.
//
// Usage: rf4ce-station-bench [--units N] [--fixtures F] [--flood-reports N] [--no-flood] [--burst]
#include "fixturepanel.h"
#include "fullline.h"
#include "remote/profilefolder.h"
#include "runchecks.h"
#include "speechlike.h"
#include "stationfile.h"
#include "stationwindow.h"
#include "support/simulatorprocess.h"
#include "voicetestdata.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Resident memory of this process in kB, from the kernel's own accounting.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Three keys and the microphone key, drawn as the shipped Lumen remote.
bool writeProfile(const QString &folder, const QDir &shipped)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const char *picture : {"remote.bmp", "remotePressed.bmp", "remoteReleased.bmp"}) {
        if (!QFile::copy(shipped.filePath(QLatin1String(picture)), QDir(folder).filePath(QLatin1String(picture))))
            return false;
    }
    QFile keyMap(QDir(folder).filePath(QStringLiteral("remote.ini")));
    if (!keyMap.open(QIODevice::WriteOnly))
        return false;
    keyMap.write("SumKey=4\nTestTime=50\n"
                 "[key1]\nname=power\ncode=0\nLeft=120\nTop=140\nRight=232\nBottom=252\n"
                 "[key2]\nname=input\ncode=1\nLeft=340\nTop=156\nRight=492\nBottom=236\n"
                 "[key3]\nname=arrow up\ncode=2\nLeft=236\nTop=340\nRight=364\nBottom=448\n"
                 "[key4]\nname=voice\ncode=11\nLeft=236\nTop=500\nRight=364\nBottom=600\n");
    return true;
}

// The station as main() sets it up: the file read and checked, the profile's pictures loaded.
bool stationSetup(const QString &file, StationSettings &settings, StationProfile &profile, QString &error)
{
    if (!readStationFile(file, settings, error))
        return false;
    CaptureOptions options;
    if (!unitRunOptions(settings, settings.fixtures.first(), QStringLiteral("UNIT"), QStringLiteral("OPERATOR"),
                        settings.outputFolder, options, error))
        return false;
    options.reportFile.clear();
    RunSetup setup;
    if (!checkRunSetup(options, shippedProfilesFolder(), setup, error))
        return false;
    profile.name = setup.profileName;
    profile.folder = setup.profileFolder;
    profile.keys = setup.profileKeys;
    profile.basePicture = loadProfilePicture(QDir(setup.profileFolder).filePath(QLatin1String(basePictureFileName)));
    profile.litPicture = loadProfilePicture(QDir(setup.profileFolder).filePath(QLatin1String(litPictureFileName)));
    return QDir().mkpath(settings.outputFolder);
}

// Notes when a widget was last painted.
class PaintWatch : public QObject
{
public:
    qint64 lastPaintNs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            lastPaintNs = benchNowNs();
        return QObject::eventFilter(watched, event);
    }
};

// One fixture as the bench drives it: its panel, its simulator, and where its unit is.
struct Fixture
{
    FixturePanel *panel = nullptr;
    QLabel *verdict = nullptr;
    SimulatorProcess *simulator = nullptr;
    PaintWatch paints;
    QString unit;
    bool keysSent = false;
    bool done = true;
    // The last key's release as the window marked it, and the verdict shown.
    qint64 lastEventNs = 0;
    qint64 verdictNs = 0;
    // The unit's recording judged: its verdict shown in the note, however soon another note follows.
    bool recordingJudged = false;
};

bool allPassed(const QJsonObject &status)
{
    const QJsonObject marks = status.value(QStringLiteral("marks")).toObject();
    for (const QString &code : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("11")}) {
        if (marks.value(code).toString() != QLatin1String("passed"))
            return false;
    }
    return true;
}

// The window's application, noting each event that holds the loop for longer than a frame (16 ms) while
// the flood is measured: what handled it, and how long it took.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!noting || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const qint64 started = benchNowNs();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        const double heldMs = (benchNowNs() - started) / 1e6;
        if (depth == 0 && heldMs > 16.0) {
            const QMetaObject *type = receiver->metaObject();
            longEvents.push_back(QStringLiteral("%1 ms: event %2 to %3 %4")
                                     .arg(heldMs, 0, 'f', 1)
                                     .arg(int(event->type()))
                                     .arg(QString::fromLatin1(type->className()), receiver->objectName()));
        }
        return handled;
    }

    bool noting = false;
    int depth = 0;
    QStringList longEvents;
};

} // namespace

int main(int argc, char *argv[])
{
    // Each line as it comes, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The simulators first, before the application starts a thread.
    // The shipped profiles and the simulator beside this program (no application to ask yet).
    const QDir programFolder = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir();
    QTemporaryDir folder;
    // RF4CE_BENCH_KEEP=1 keeps the units' files to look at afterwards.
    folder.setAutoRemove(qEnvironmentVariableIntValue("RF4CE_BENCH_KEEP") == 0);
    if (!folder.isValid() || !writeProfile(QDir(folder.path()).filePath(QStringLiteral("Mini")),
                                           QDir(programFolder.filePath(QStringLiteral("profiles/Lumen"))))) {
        std::fprintf(stderr, "cannot lay out the bench's files\n");
        return 1;
    }
    int fixtureCount = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--fixtures")
            fixtureCount = qBound(1, QByteArray(argv[i + 1]).toInt(), MaxStationFixtures);
    }
    // The flood needs a second fixture.
    const bool flood = [&] {
        for (int i = 1; i < argc; ++i) {
            if (QByteArray(argv[i]) == "--no-flood")
                return false;
        }
        return true;
    }();
    const int simulators = flood ? qMax(fixtureCount, 2) : fixtureCount;
    const QString simulatorProgram = programFolder.filePath(QStringLiteral("rf4ce-target-sim"));
    std::vector<std::unique_ptr<SimulatorProcess>> simulated;
    QString error;
    for (int i = 0; i < simulators; ++i) {
        simulated.push_back(std::make_unique<SimulatorProcess>());
        if (!simulated.back()->start(simulatorProgram,
                                     {QStringLiteral("--profile"), QDir(folder.path()).filePath(QStringLiteral("Mini")),
                                      QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                                      QStringLiteral("--controller-heartbeat"), QStringLiteral("off")},
                                     &error)) {
            std::fprintf(stderr, "cannot start the simulator: %s\n", qPrintable(error));
            return 1;
        }
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The station's window checking unit after unit."));
    parser.addHelpOption();
    const QCommandLineOption unitsOption(QStringLiteral("units"), QStringLiteral("Units to check (default 100)."),
                                         QStringLiteral("count"), QStringLiteral("100"));
    const QCommandLineOption fixturesOption(QStringLiteral("fixtures"),
                                            QStringLiteral("Fixtures checking units at once (default 1)."),
                                            QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption floodOption(QStringLiteral("flood-reports"),
                                         QStringLiteral("Key reports of the flood (default 4000)."),
                                         QStringLiteral("count"), QStringLiteral("4000"));
    const QCommandLineOption noFloodOption(QStringLiteral("no-flood"), QStringLiteral("Only the units."));
    const QCommandLineOption burstOption(
        QStringLiteral("burst"),
        QStringLiteral("Send the flood's key reports all at once rather than at the line's rate."));
    parser.addOptions({unitsOption, fixturesOption, floodOption, noFloodOption, burstOption});
    parser.process(application);
    // What the simulators print is taken as it comes: a simulator whose output is full stops sending.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&simulated] {
        for (auto &simulator : simulated)
            simulator->takeNewLines();
    });
    drain.start(10);
    const int units = parser.value(unitsOption).toInt();
    const int floodReports = parser.value(floodOption).toInt();
    const bool burst = parser.isSet(burstOption);

    // Ten seconds of speech for the microphone.
    const QString speech = QDir(folder.path()).filePath(QStringLiteral("speech.wav"));
    {
        QFile wave(speech);
        if (!wave.open(QIODevice::WriteOnly) || wave.write(waveFileOf(speechLike(10 * 16000, 3))) <= 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(speech));
            return 1;
        }
    }
    QString text = QStringLiteral("[station]\nname = Bench\nprofile = ./Mini\n"
                                  "checks = --key-test --key-timeout 60\n"
                                  "output = units\nresults = results.sqlite\nunit_pattern = SN-[0-9]+\n");
    for (int i = 0; i < simulators; ++i)
        text += QStringLiteral("[fixture%1]\nname = F%1\nport = %2\n").arg(i + 1).arg(simulated[i]->devicePath());
    const QString stationFile = QDir(folder.path()).filePath(QStringLiteral("station.ini"));
    {
        QFile file(stationFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) <= 0)
            return 1;
    }
    StationSettings settings;
    StationProfile profile;
    if (!stationSetup(stationFile, settings, profile, error)) {
        std::fprintf(stderr, "the station cannot start: %s\n", qPrintable(error));
        return 1;
    }

    StationWindow window(settings, profile, QString());
    window.resize(1200, 900);
    window.show();
    QLineEdit *operatorField = nullptr;
    for (QLineEdit *field : window.findChildren<QLineEdit *>()) {
        if (field->accessibleName() == QLatin1String("operator field"))
            operatorField = field;
    }
    if (!operatorField)
        return 1;
    QTest::keyClicks(operatorField, QStringLiteral("Bench"));
    QTest::keyClick(operatorField, Qt::Key_Return);

    std::vector<std::unique_ptr<Fixture>> fixtures;
    for (int i = 0; i < simulators; ++i) {
        auto fixture = std::make_unique<Fixture>();
        fixture->panel = window.findChild<FixturePanel *>(QStringLiteral("fixture%1").arg(i + 1));
        fixture->simulator = simulated[i].get();
        for (QLabel *label : fixture->panel->findChildren<QLabel *>()) {
            if (label->accessibleName() == QStringLiteral("verdict %1").arg(i + 1))
                fixture->verdict = label;
        }
        fixture->verdict->installEventFilter(&fixture->paints);
        Fixture *f = fixture.get();
        QObject::connect(f->panel, &FixturePanel::statusChanged, [f](const QJsonObject &status) {
            const QString step = status.value(QStringLiteral("step")).toString();
            if (status.value(QStringLiteral("note")).toString().startsWith(QLatin1String("Recording")))
                f->recordingJudged = true;
            if (step == QLatin1String("keys") && !f->keysSent && status.value(QStringLiteral("unit")) == f->unit) {
                f->keysSent = true;
                f->simulator->send(QStringLiteral("press power 5"));
                f->simulator->send(QStringLiteral("press input 5"));
                f->simulator->send(QStringLiteral("press \"arrow up\" 5"));
                f->simulator->send(QStringLiteral("press voice 5"));
            } else if (step == QLatin1String("keys") || step == QLatin1String("voice")) {
                if (allPassed(status) && f->lastEventNs == 0)
                    f->lastEventNs = benchNowNs();
            } else if (step == QLatin1String("verdict") && !f->done) {
                f->verdictNs = benchNowNs();
                f->done = true;
            }
        });
        fixtures.push_back(std::move(fixture));
    }

    // Unit after unit: the verdict painted after its status, then the pause before the next scan.
    std::vector<double> verdictMs;
    int started = 0;
    int finished = 0;
    const qint64 benchStart = benchNowNs();
    std::printf("resident memory at the start: %.1f MiB\n", residentKb() / 1024.0);
    while (finished < units) {
        for (int i = 0; i < fixtureCount; ++i) {
            Fixture &f = *fixtures[i];
            if (f.done && f.verdictNs > 0 && f.paints.lastPaintNs > f.verdictNs) {
                verdictMs.push_back((f.paints.lastPaintNs - f.lastEventNs) / 1e6);
                f.verdictNs = 0;
                ++finished;
                if (finished % 100 == 0)
                    std::printf("after %5d units: resident memory %.1f MiB\n", finished, residentKb() / 1024.0);
            }
            if (f.done && f.verdictNs == 0 && started < units &&
                f.panel->status().value(QStringLiteral("scan_ready")).toBool()) {
                f.unit = QStringLiteral("SN-%1").arg(++started);
                f.keysSent = false;
                f.done = false;
                f.lastEventNs = 0;
                f.panel->scan(f.unit);
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("%d units on %d fixture(s) in %.1f s\n", units, fixtureCount, (benchNowNs() - benchStart) / 1e9);
    std::printf("last event of a unit -> its verdict painted, its record stored: %s\n",
                qPrintable(percentileLine(verdictMs)));

    if (flood) {
        // One unit speaks while the other's key reports flood the window.
        Fixture &speaking = *fixtures[0];
        Fixture &flooding = *fixtures[1];
        runEventLoopUntil(
            [&] {
                return speaking.panel->status().value(QStringLiteral("scan_ready")).toBool() &&
                       flooding.panel->status().value(QStringLiteral("scan_ready")).toBool();
            },
            10000);
        for (Fixture *f : {&speaking, &flooding}) {
            f->keysSent = true;
            f->done = false;
            f->unit = QStringLiteral("SN-9999%1").arg(f == &speaking ? 1 : 2);
            f->panel->scan(f->unit);
        }
        runEventLoopUntil(
            [&] {
                return speaking.panel->status().value(QStringLiteral("step")) == QLatin1String("keys") &&
                       flooding.panel->status().value(QStringLiteral("step")) == QLatin1String("keys");
            },
            10000);
        speaking.simulator->send(QStringLiteral("press power 5"));
        speaking.simulator->send(QStringLiteral("press input 5"));
        speaking.simulator->send(QStringLiteral("press \"arrow up\" 5"));
        flooding.simulator->send(QStringLiteral("press power 5"));
        runEventLoopUntil(
            [&] { return speaking.panel->status().value(QStringLiteral("step")) == QLatin1String("voice"); }, 10000);
        // The commands given before the probe starts: writing them is the bench's work, not the window's.
        speaking.recordingJudged = false;
        speaking.simulator->send(QStringLiteral("voice \"%1\"").arg(speech));
        // A key report is 6 bytes on the line, so 115200 baud (11,520 bytes/s) carries about two a
        // millisecond: a press and its release, then a millisecond's pause. --burst sends them all at once,
        // as fast as the pseudo-terminal takes them, which no serial line can.
        for (int i = 0; i < floodReports / 2; ++i) {
            flooding.simulator->send(QStringLiteral("key power 1"));
            flooding.simulator->send(QStringLiteral("key power 0"));
            if (!burst)
                flooding.simulator->send(QStringLiteral("pause 1"));
        }
        flooding.simulator->send(QStringLiteral("press input 5"));
        flooding.simulator->send(QStringLiteral("press \"arrow up\" 5"));
        flooding.simulator->send(QStringLiteral("press voice 5"));
        EventLoopProbe probe;
        probe.start();
        application.noting = true;
        // Until the voice has ended and its recording is judged.
        runEventLoopUntil([&] { return speaking.recordingJudged; }, 120000);
        probe.stop();
        application.noting = false;
        std::printf("event loop round trip while a voice arrives on one fixture and %d key reports flood the "
                    "other (%s): %s (%zu probes)\n",
                    floodReports, burst ? "all at once" : "at the line's rate",
                    qPrintable(percentileLine(probe.roundTripsMs())), probe.roundTripsMs().size());
        std::printf("events that held the window's loop for more than 16 ms meanwhile: %d\n",
                    int(application.longEvents.size()));
        for (const QString &line : qAsConst(application.longEvents))
            std::printf("  %s\n", qPrintable(line));
        // Then the two units end; said when one does not within two minutes.
        runEventLoopUntil([&] { return speaking.done && flooding.done; }, 120000);
        std::printf("the speaking unit %s, the flooded unit %s\n", speaking.done ? "ended" : "did NOT end",
                    flooding.done ? "ended" : "did NOT end");
        for (Fixture *f : {&speaking, &flooding}) {
            if (!f->done)
                std::printf("what its fixture shows: %s\n",
                            QJsonDocument(f->panel->status()).toJson(QJsonDocument::Compact).constData());
        }
    }
    std::printf("resident memory at the end: %.1f MiB\n", residentKb() / 1024.0);
    if (!folder.autoRemove())
        std::printf("the units' files: %s\n", qPrintable(folder.path()));
    for (auto &simulator : simulated)
        simulator->stop();
    return 0;
}
