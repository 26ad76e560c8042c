// What Wireshark users get: rf4ce-capture's pcapng capture of a simulator run read by Debian's tshark with
// the tree's dissector and compared with the capture program's own events, the same packets from a line
// capture converted afterwards, a capture cut off by a killed run, the pcapng file under the run's file
// rules, and a live capture by tshark through rf4ce-extcap.
#include "extcapprotocol.h"
#include "support/simulatorprocess.h"
#include "support/voicetestdata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <functional>

#include <sys/stat.h>

namespace {

// Limit in milliseconds for a single wait on a child process or an event, not for a whole test:
// each waitForEvent() call starts a clock of its own, so a test with several waits may run well
// beyond 30 seconds.
const int WaitMs = 30000;

// The simulator's own path fixes this folder, so rf4ce-capture, rf4ce-extcap and profiles/Korvath
// are looked for beside the simulator program.
QString buildFolder()
{
    return QFileInfo(SimulatorProcess::builtProgram()).absolutePath();
}

QString captureProgram()
{
    return QDir(buildFolder()).filePath(QStringLiteral("rf4ce-capture"));
}

QString extcapProgram()
{
    return QDir(buildFolder()).filePath(QStringLiteral("rf4ce-extcap"));
}

// The dissector comes from the source tree through a path compiled in, not from the build folder,
// so an edited script is used without a rebuild but the source tree has to be present when the
// test runs.
QString dissector()
{
    return QStringLiteral(RF4CE_SOURCE_DIR "/tools/wireshark/rf4ce-serial.lua");
}

// Empty when tshark is not on the PATH; the tests take that as the sign to skip.
QString tsharkProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// True when the file opened and the write took the full length of `bytes`. An existing file loses
// its old content first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Half a second of a tone, for the simulator's voice command.
QVector<int16_t> toneSamples()
{
    // 8000 samples at 16000 per second are 0.5 s, in which the 440 Hz tone makes 220 full cycles.
    // The peak of 20000 stays inside the 16-bit range of 32767, so the cast cannot overflow.
    QVector<int16_t> samples(8000);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(20000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    return samples;
}

// The events of a JSON Lines output.
QVector<QJsonObject> eventsOf(const QByteArray &output)
{
    QVector<QJsonObject> events;
    for (const QByteArray &line : output.split('\n')) {
        // Output that ends in a newline splits into a last empty piece, which is no event. A line
        // that does not parse is still counted, as an empty object, and then matches no event
        // name.
        if (!line.trimmed().isEmpty())
            events.append(QJsonDocument::fromJson(line).object());
    }
    return events;
}

// rf4ce-capture as a child process, its JSON events read as they come.
class CaptureProgram
{
public:
    // A failing QVERIFY returns from the test at once, so the child may still be running here. It
    // is killed and given up to 5 seconds to be reaped, which keeps it from writing on into the
    // next test's folder.
    ~CaptureProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Relative file names in the arguments resolve in the folder init() made for the test. The
    // call does not wait for the program to be up; a following waitForEvent() or finish() does
    // that.
    void start(const QStringList &arguments)
    {
        process.setWorkingDirectory(QDir::currentPath());
        process.start(captureProgram(), arguments);
    }

    // Waits for an event that satisfies `wanted`; false when the program ends or time runs out.
    bool waitForEvent(const std::function<bool(const QJsonObject &)> &wanted)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // The read stands before the check for the program's end, so events written just
            // before it exited are still looked at in the last round.
            output += process.readAllStandardOutput();
            // Only whole lines are parsed, since a read may stop in the middle of one. With no
            // newline yet, lastIndexOf() gives -1, left(0) is empty and the round finds no event;
            // the rest of the line is joined on by a later read.
            const QVector<QJsonObject> all = eventsOf(output.left(output.lastIndexOf('\n') + 1));
            for (; checked < all.size(); ++checked) {
                if (wanted(all.at(checked))) {
                    // The matching event counts as used up, so the next call starts behind it and
                    // the same event cannot satisfy two waits. Events passed over on the way are
                    // used up too: waiting for a later event first makes a wait for an earlier one
                    // fail.
                    ++checked;
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning || clock.elapsed() > WaitMs)
                return false;
            // Returns as soon as output arrives and after 100 ms at the latest, so the time limit
            // is checked regularly even when the program is silent.
            process.waitForReadyRead(100);
        }
    }

    bool waitForEvent(const QString &name)
    {
        // The predicate holds `name` by reference, which is enough because it is not kept beyond
        // this call.
        return waitForEvent([&name](const QJsonObject &event) { return event.value("event").toString() == name; });
    }

    // Sends a signal (none: waits for the end) and returns the exit code, or -1 when it did not end normally.
    int finish(int signalNumber = 0)
    {
        if (signalNumber != 0)
            ::kill(pid_t(process.processId()), signalNumber);
        // waitForFinished() also returns false when the process had already ended before the call.
        // The state tells that apart from a real timeout, and only the timeout gives -1 here.
        if (!process.waitForFinished(WaitMs) && process.state() != QProcess::NotRunning)
            return -1;
        // Takes what was written after the last waitForEvent(), so that eventsNamed() covers the
        // run to its end. Call finish() before comparing counts.
        output += process.readAllStandardOutput();
        errors = QString::fromLocal8Bit(process.readAllStandardError());
        // A program that a signal ended counts as a crash for QProcess and gives -1, while one
        // that handles SIGTERM and exits gives its own code. That is why the tests expect 0 after
        // SIGTERM and -1 after SIGKILL.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Parses the whole output anew and ignores `checked`, so events that a wait has already used
    // up are found as well, in the order they were printed.
    QVector<QJsonObject> eventsNamed(const QString &name) const
    {
        QVector<QJsonObject> found;
        for (const QJsonObject &event : eventsOf(output)) {
            if (event.value("event").toString() == name)
                found.append(event);
        }
        return found;
    }

    QProcess process;
    // Standard output from the start of the run. It may grow but must not be shortened, because
    // `checked` counts events from its beginning.
    QByteArray output;
    QString errors;

private:
    // Number of events already shown to a waitForEvent() predicate, which is also the index of the
    // next one to look at.
    int checked = 0;
};

// The dissector's fields of every packet, as tshark prints them. A private home and no global plugins: a
// dissector installed on the machine does not meet the tree's.
const QStringList packetFields{
    QStringLiteral("frame.number"),
    QStringLiteral("frame.len"),
    QStringLiteral("rf4ce_serial.direction"),
    QStringLiteral("rf4ce_serial.kind"),
    QStringLiteral("rf4ce_serial.type"),
    QStringLiteral("rf4ce_serial.key.code"),
    QStringLiteral("rf4ce_serial.key.name"),
    QStringLiteral("rf4ce_serial.key.flags"),
    QStringLiteral("rf4ce_serial.voice.marker"),
    QStringLiteral("rf4ce_serial.rejected"),
    QStringLiteral("rf4ce_serial.checksum.status"),
    QStringLiteral("rf4ce_serial.voice.seq"),
    QStringLiteral("rf4ce_serial.voice.overflow_block"),
    QStringLiteral("rf4ce_serial.voice.expected"),
    QStringLiteral("rf4ce_serial.note"),
    QStringLiteral("frame.protocols"),
    QStringLiteral("_ws.malformed"),
    QStringLiteral("_ws.lua.text"),
};

// One row of tshark's output, keyed by field name. A field the packet lacks and a field printed
// empty both read as an empty string, so the tests use isEmpty() to ask whether a packet has a
// field.
struct Packet
{
    QMap<QString, QString> fields;
    QString operator[](const QString &name) const { return fields.value(name); }
};

// Builds on the system environment so that PATH and the like stay. XDG_CONFIG_HOME has to remain
// `home`/.config, because the live capture test puts its extcap link below that folder; no-plugins
// is the empty folder that initTestCase() makes.
QProcessEnvironment tsharkEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("WIRESHARK_PLUGIN_DIR"), home + QStringLiteral("/no-plugins"));
    return environment;
}

// The link type mapped to the dissector, and the sample remote's key map.
QStringList dissectorOptions()
{
    // The two zeros in the link type entry are the header and trailer sizes: nothing is cut off,
    // and the dissector gets the packet's bytes whole. The key map is that of Korvath, the profile
    // the simulator and the compared capture runs are started with, so key names can be compared.
    return {QStringLiteral("-X"),
            QStringLiteral("lua_script:") + dissector(),
            QStringLiteral("-o"),
            QStringLiteral("uat:user_dlts:\"User 0 (DLT=147)\",\"rf4ce_serial\",\"0\",\"\",\"0\",\"\""),
            QStringLiteral("-o"),
            QStringLiteral("rf4ce_serial.keymap:") + QDir(buildFolder()).filePath(QStringLiteral("profiles/Korvath"))};
}

QStringList fieldOptions()
{
    // `occurrence=a` prints each occurrence of a field, joined by commas, so the columns need
    // another separator, here `|`. occurrences() splits at those commas again.
    QStringList arguments{QStringLiteral("-T"),          QStringLiteral("fields"), QStringLiteral("-E"),
                          QStringLiteral("separator=|"), QStringLiteral("-E"),     QStringLiteral("occurrence=a")};
    // The columns come out in the order of packetFields, and packetsOf() assigns names by
    // position, so both have to use this one list.
    for (const QString &field : packetFields)
        arguments << QStringLiteral("-e") << field;
    return arguments;
}

QVector<Packet> packetsOf(const QByteArray &output)
{
    QVector<Packet> packets;
    // Skipping empty parts drops the piece after the last newline. A packet with no field set is
    // kept, as its row still holds the separators.
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList values = line.split(QLatin1Char('|'));
        Packet packet;
        // Bounded by both lists: a row with too few values leaves its last fields unset, and these
        // then read as empty. A value that itself held `|` would shift the ones after it.
        for (int i = 0; i < packetFields.size() && i < values.size(); ++i)
            packet.fields.insert(packetFields.at(i), values.at(i));
        packets.append(packet);
    }
    return packets;
}

// Reads a capture file with the dissector; false with tshark's own words in `error`.
bool readWithDissector(const QString &path, const QString &home, QVector<Packet> &packets, QString &error)
{
    QProcess tshark;
    tshark.setProcessEnvironment(tsharkEnvironment(home));
    tshark.start(tsharkProgram(), dissectorOptions() + QStringList{QStringLiteral("-r"), path} + fieldOptions());
    // A timeout, a crash and a nonzero exit code all count as failure. The exit code matters for
    // the killed run, where tshark has to accept the file as complete up to its end and not merely
    // print some packets.
    if (!tshark.waitForFinished(WaitMs) || tshark.exitStatus() != QProcess::NormalExit || tshark.exitCode() != 0) {
        error =
            QStringLiteral("tshark -r %1 failed: %2").arg(path, QString::fromLocal8Bit(tshark.readAllStandardError()));
        return false;
    }
    packets = packetsOf(tshark.readAllStandardOutput());
    return true;
}

// Keeps the order of the capture, which the tests need when they compare lists of keys with the
// events of the program.
QVector<Packet> packetsWhere(const QVector<Packet> &packets, const std::function<bool(const Packet &)> &wanted)
{
    QVector<Packet> found;
    for (const Packet &packet : packets) {
        if (wanted(packet))
            found.append(packet);
    }
    return found;
}

// Direction 1 is from the target to the host, 0 the other way. A packet without a direction prints
// nothing and is not from the target.
bool fromTarget(const Packet &packet)
{
    return packet["rf4ce_serial.direction"] == QLatin1String("1");
}

// `type` is compared as text, so it must be written as tshark prints it: "0x0a", not "0xa" or
// "10". Of the kinds, 0 is a frame, 1 bytes between frames, 2 something that could not be taken
// for a frame and 3 a note of the run.
bool validOfType(const Packet &packet, const char *type)
{
    return fromTarget(packet) && packet["rf4ce_serial.kind"] == QLatin1String("0") &&
           packet["rf4ce_serial.rejected"].isEmpty() && packet["rf4ce_serial.type"] == QLatin1String(type);
}

// How many values a field has over all packets (a field may occur several times in one).
int occurrences(const QVector<Packet> &packets, const QString &field, const QString &value = QString())
{
    int count = 0;
    for (const Packet &packet : packets) {
        // An empty `value` counts each occurrence, otherwise only equal ones count. A field
        // printed as "1,2" adds 2 without a value and 1 for the value "1"; an empty field splits
        // into nothing and adds 0.
        for (const QString &one : packet[field].split(QLatin1Char(','), Qt::SkipEmptyParts))
            count += value.isEmpty() || one == value ? 1 : 0;
    }
    return count;
}

} // namespace

// Runs the built programs as child processes and checks their files through tshark. The tests
// share the home folder and the voice file from initTestCase(), while init() gives each test and
// each data row a folder of its own, so relative names like run.pcapng never meet. Two tests start
// from the same recordSession() script; the others set up their own line or need none.
class TestWireshark : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dissectorAgreesWithTheCaptureProgram();
    void convertedLineCaptureGivesTheSamePackets();
    void killedRunLeavesAReadableCapture();
    void pcapngFileFollowsTheRunFileRules_data();
    void pcapngFileFollowsTheRunFileRules();
    void tsharkCapturesLiveThroughTheExtcap();
    void toolbarButtonsSendTheCommands();

private:
    bool startSimulator(SimulatorProcess &simulator);
    // The session the dissector is checked on, run into `pcapng` and `capture`; the capture program's
    // events stay in `run`.
    void recordSession(CaptureProgram &run, const QString &pcapng, const QString &capture);

    // Holds the home folder, the voice file and the folders of the single tests, and is removed
    // with its contents when the test object goes.
    QTemporaryDir directory;
    QString home;
    // An absolute path, because the voice command is given while the current folder is the one of
    // the running test.
    QString voiceFile;
};

void TestWireshark::initTestCase()
{
    QVERIFY(directory.isValid());
    // Checked once up front: a capture program that was not built stops the run here with its
    // path, instead of as a timeout in each test.
    QVERIFY2(QFileInfo(captureProgram()).isExecutable(), qPrintable(captureProgram()));
    home = directory.filePath(QStringLiteral("home"));
    // mkpath() makes the missing parents too, so this one call creates `home` as well.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/no-plugins")));
    voiceFile = directory.filePath(QStringLiteral("tone.wav"));
    QVERIFY(writeFile(voiceFile, waveFileOf(toneSamples())));
}

void TestWireshark::init()
{
    // The replacement applies to the data tag alone: the row "a FIFO" of a test gives the test's
    // name followed by a_FIFO. Without data rows the tag is null and adds nothing. A tag becomes
    // part of a folder name, so it must not hold a slash.
    const QString folder =
        directory.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                           QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
}

void TestWireshark::cleanup()
{
    QDir::setCurrent(directory.path());
}

bool TestWireshark::startSimulator(SimulatorProcess &simulator)
{
    // Both periodic heartbeats are off, so the heartbeats a test counts come from the commands it
    // sends. A test that waits for the controller heartbeat as its last packet depends on this.
    QString error;
    const bool started = simulator.start(SimulatorProcess::builtProgram(),
                                         {QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                                          QStringLiteral("--controller-heartbeat"), QStringLiteral("off"),
                                          QStringLiteral("--profile"), QStringLiteral("Korvath")},
                                         &error);
    if (!started)
        qWarning("%s", qPrintable(error));
    return started;
}

void TestWireshark::recordSession(CaptureProgram &run, const QString &pcapng, const QString &capture)
{
    // Stays alive until the function returns, which is after the capture program has ended, so the
    // line does not vanish under the running capture.
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator));
    run.start({QStringLiteral("--port"), simulator.devicePath(), QStringLiteral("--profile"), QStringLiteral("Korvath"),
               QStringLiteral("--json"), QStringLiteral("--heartbeats"), QStringLiteral("--pair"),
               QStringLiteral("--identify"), QStringLiteral("--pcapng"), pcapng, QStringLiteral("--capture"), capture});
    // The commands must not start before the capture program listens, or the first packets would
    // be missing from the files and the events alike.
    QVERIFY(run.waitForEvent(QStringLiteral("connected")));
    // A frame too long for any packet: 3 header bytes and 260 payload bytes; its end byte then comes
    // between frames.
    QString tooLong = QStringLiteral("raw 00 05 ff");
    // The length byte ff can announce at most 255 payload bytes, so the 260 sent here are 5 more
    // than a frame can have.
    for (int i = 0; i < 260; ++i)
        tooLong += QStringLiteral(" 11");
    // The checks in dissectorAgreesWithTheCaptureProgram() count on this script: another key or
    // press command changes its six key events, another over-long frame its single packet of kind
    // 2. The voice options make the gaps, overflow flags and rejected packets that must not be
    // zero there.
    for (const QString &command : {
             QStringLiteral("press ok 50"),
             QStringLiteral("key \"volume up\" 3"),
             QStringLiteral("key 200 1"),
             QStringLiteral("raw 00 0a 02 01 00"),
             QStringLiteral("raw 00 05 01 02"),
             QStringLiteral("raw 00 0a 04 01 00 00 05 badsum"),
             tooLong,
             QStringLiteral("voice %1 fast drop=5 overflow=3 corrupt=7").arg(voiceFile),
             // A heartbeat storm: a target heartbeat every millisecond for half a second.
             QStringLiteral("heartbeat target 1"),
             QStringLiteral("pause 500"),
             QStringLiteral("heartbeat target off"),
             QStringLiteral("press back 20"),
             QStringLiteral("raw 00 1e 01 07"),
         })
        QVERIFY2(simulator.send(command), qPrintable(command));
    // The controller heartbeat is the session's last packet.
    QVERIFY(run.waitForEvent([](const QJsonObject &event) {
        // The storm's heartbeats are events of the same name, so the source has to be asked as
        // well; the name alone would end the wait while commands were still being worked off.
        return event.value("event").toString() == QLatin1String("heartbeat") &&
               event.value("source").toString() == QLatin1String("controller");
    }));
    // Exit code 0 shows that the program caught the signal and closed its files in order. The two
    // callers read those files right afterwards.
    QCOMPARE(run.finish(SIGTERM), 0);
}

// Every packet is decoded, and what the dissector finds is what the capture program reported: the key
// events with their codes, names and flags in order, the heartbeats of the storm, the voice markers, the
// packets it rejected with its own words, the recording's sequence gaps and overflow flags, and the two
// commands it sent. The frame too long for a packet and the bytes after it are marked.
void TestWireshark::dissectorAgreesWithTheCaptureProgram()
{
    // Skipped before anything is started, as nothing in this test can be judged without tshark.
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh test installs it)");
    CaptureProgram run;
    recordSession(run, QStringLiteral("run.pcapng"), QStringLiteral("run.cap"));
    // A QVERIFY that fails inside recordSession() leaves that function only, so the caller has to
    // ask and return itself. Without this the test would go on with files that may not exist.
    if (QTest::currentTestFailed())
        return;
    QVector<Packet> packets;
    QString error;
    QVERIFY2(readWithDissector(QStringLiteral("run.pcapng"), home, packets, error), qPrintable(error));

    for (const Packet &packet : qAsConst(packets)) {
        const QString number = packet["frame.number"];
        // A note has no bytes for the protocol to span; the dissector still gives it its kind.
        QVERIFY2(packet["frame.len"] == QLatin1String("0") ||
                     packet["frame.protocols"].endsWith(QLatin1String("rf4ce_serial")),
                 qPrintable(number));
        QVERIFY2(!packet["rf4ce_serial.kind"].isEmpty(), qPrintable(number));
        QVERIFY2(packet["_ws.lua.text"].isEmpty(), qPrintable(number + QLatin1Char(' ') + packet["_ws.lua.text"]));
        // Malformed are what the tool rejected or could not take for a frame, and nothing else.
        const bool notTaken =
            !packet["rf4ce_serial.rejected"].isEmpty() || packet["rf4ce_serial.kind"] == QLatin1String("2");
        // The rule runs one way: a malformed packet must be a rejected one or of kind 2, but such
        // a packet need not be marked malformed.
        QVERIFY2(packet["_ws.malformed"].isEmpty() || notTaken, qPrintable(number));
    }

    // Built from code, name and flags in capture order. A key without a name leaves the middle
    // part empty, so both sides have to agree on the missing name as well.
    QStringList keysSeen;
    for (const Packet &packet : packetsWhere(
             packets, [](const Packet &p) { return validOfType(p, "0x0a") && !p["rf4ce_serial.key.code"].isEmpty(); }))
        keysSeen << QStringLiteral("%1 %2 %3")
                        .arg(packet["rf4ce_serial.key.code"], packet["rf4ce_serial.key.name"],
                             packet["rf4ce_serial.key.flags"]);
    QStringList keysReported;
    for (const QJsonObject &event : run.eventsNamed(QStringLiteral("key")))
        keysReported << QStringLiteral("%1 %2 %3")
                            .arg(event.value("code").toInt())
                            .arg(event.value("name").toString())
                            .arg(event.value("flags").toInt());
    QCOMPARE(keysSeen, keysReported);
    // `press ok` and `press back` give two events each, down and up, `volume up` and key 200 one
    // each: 2 + 1 + 1 + 2 = 6. The fixed number also keeps two empty lists from passing as equal.
    QCOMPARE(keysSeen.size(), 6);

    const QVector<QJsonObject> heartbeats = run.eventsNamed(QStringLiteral("heartbeat"));
    const auto heartbeatsFrom = [&heartbeats](const char *source) {
        return int(std::count_if(heartbeats.begin(), heartbeats.end(), [source](const QJsonObject &event) {
            return event.value("source").toString() == QLatin1String(source);
        }));
    };
    QCOMPARE(packetsWhere(packets, [](const Packet &p) { return validOfType(p, "0x00"); }).size(),
             heartbeatsFrom("target"));
    // One heartbeat per millisecond for 500 ms would be about 500. The bound of 50 leaves room for
    // a slow machine and still shows that the storm was captured.
    QVERIFY2(heartbeatsFrom("target") > 50, qPrintable(QString::number(heartbeatsFrom("target"))));
    QCOMPARE(packetsWhere(packets, [](const Packet &p) { return validOfType(p, "0x1e"); }).size(),
             heartbeatsFrom("controller"));
    QCOMPARE(occurrences(packets, QStringLiteral("rf4ce_serial.voice.marker"), QStringLiteral("1")),
             run.eventsNamed(QStringLiteral("voice_start")).size());
    QCOMPARE(occurrences(packets, QStringLiteral("rf4ce_serial.voice.marker"), QStringLiteral("2")),
             run.eventsNamed(QStringLiteral("voice_end")).size());
    QCOMPARE(run.eventsNamed(QStringLiteral("voice_end")).size(), 1);
    // The events named `packet` stand for valid packets that are neither key nor voice marker.
    // From the script these are `raw 00 05 01 02` and `raw 00 0a 02 01 00`, whose two payload
    // bytes make no key report; the one sent with `badsum` is left out as rejected.
    QCOMPARE(packetsWhere(packets,
                          [](const Packet &p) {
                              return fromTarget(p) && p["rf4ce_serial.kind"] == QLatin1String("0") &&
                                     p["rf4ce_serial.rejected"].isEmpty() &&
                                     (p["rf4ce_serial.type"] == QLatin1String("0x05") ||
                                      (p["rf4ce_serial.type"] == QLatin1String("0x0a") &&
                                       p["rf4ce_serial.key.code"].isEmpty() &&
                                       p["rf4ce_serial.voice.marker"].isEmpty()));
                          })
                 .size(),
             run.eventsNamed(QStringLiteral("packet")).size());

    QStringList rejectedSeen;
    for (const Packet &packet : packets) {
        if (!packet["rf4ce_serial.rejected"].isEmpty()) {
            rejectedSeen << packet["rf4ce_serial.rejected"];
            // The rejections of this session are all checksum errors, so the dissector's own check
            // must come to the same verdict: status 0 is a wrong sum, 1 a right one.
            QCOMPARE(packet["rf4ce_serial.checksum.status"], QStringLiteral("0"));
        }
    }
    QStringList rejectedReported;
    for (const QJsonObject &event : run.eventsNamed(QStringLiteral("rejected")))
        rejectedReported << event.value("reason").toString();
    QCOMPARE(rejectedSeen, rejectedReported);
    // At least two are expected: the raw packet sent with `badsum` and what `corrupt=7` spoiled in
    // the voice data.
    QVERIFY(rejectedSeen.size() > 1);

    const QVector<QJsonObject> recordings = run.eventsNamed(QStringLiteral("recording"));
    QCOMPARE(recordings.size(), 1);
    // Must be above zero, which `drop=5` brings about; otherwise the next comparison could hold as
    // 0 == 0. The overflow flags below are guarded in the same way, with `overflow=3` as their
    // source.
    QVERIFY(recordings.at(0).value("sequence_gaps").toInt() > 0);
    QCOMPARE(occurrences(packets, QStringLiteral("rf4ce_serial.voice.expected")),
             recordings.at(0).value("sequence_gaps").toInt());
    QVERIFY(recordings.at(0).value("overflow_flags").toInt() > 0);
    QCOMPARE(occurrences(packets, QStringLiteral("rf4ce_serial.voice.overflow_block")),
             recordings.at(0).value("overflow_flags").toInt());

    // Counts the commands from the host by type, with a right checksum. Type 0x35 is the pair
    // request and 0x29 the identify request, asked for by --pair and --identify.
    const auto sent = [&packets](const char *type) {
        return packetsWhere(packets,
                            [type](const Packet &p) {
                                return p["rf4ce_serial.direction"] == QLatin1String("0") &&
                                       p["rf4ce_serial.type"] == QLatin1String(type) &&
                                       p["rf4ce_serial.checksum.status"] == QLatin1String("1");
                            })
            .size();
    };
    QCOMPARE(sent("0x35"), 1);
    QCOMPARE(sent("0x29"), 1);

    QCOMPARE(packetsWhere(packets, [](const Packet &p) { return p["rf4ce_serial.kind"] == QLatin1String("2"); }).size(),
             1);
    // The number is left open because what follows the over-long frame may be split into several
    // pieces; its end byte alone makes sure there is one.
    QVERIFY(
        !packetsWhere(packets, [](const Packet &p) { return p["rf4ce_serial.kind"] == QLatin1String("1"); }).isEmpty());
    // The run's steps are in it, the last one its end.
    const QVector<Packet> notes =
        packetsWhere(packets, [](const Packet &p) { return p["rf4ce_serial.kind"] == QLatin1String("3"); });
    QVERIFY(!notes.isEmpty());
    // Only the beginning is compared, since the device path after it differs from run to run.
    QVERIFY2(notes.first()["rf4ce_serial.note"].startsWith(QLatin1String("connected to ")),
             qPrintable(notes.first()["rf4ce_serial.note"]));
    QCOMPARE(notes.last()["rf4ce_serial.note"], QStringLiteral("stopped: sigterm (exit code 0)"));
}

// The line capture of the same run, converted afterwards, gives the same packets in the same order: the
// same bytes taken for frames, noise and cut frames, decoded alike. Only the notes of the run and the
// times' precision differ.
void TestWireshark::convertedLineCaptureGivesTheSamePackets()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh test installs it)");
    CaptureProgram run;
    recordSession(run, QStringLiteral("run.pcapng"), QStringLiteral("run.cap"));
    if (QTest::currentTestFailed())
        return;
    QProcess convert;
    convert.start(captureProgram(),
                  {QStringLiteral("--replay-capture"), QStringLiteral("run.cap"), QStringLiteral("--pcapng"),
                   QStringLiteral("converted.pcapng"), QStringLiteral("--profile"), QStringLiteral("Korvath")});
    QVERIFY(convert.waitForFinished(WaitMs));
    // Read after the program has ended, so the text is complete. It must be empty: a warning about
    // the capture fails the test even when the exit code is 0.
    QCOMPARE(convert.readAllStandardError(), QByteArray());
    QCOMPARE(convert.exitCode(), 0);

    QVector<Packet> live;
    QVector<Packet> converted;
    QString error;
    QVERIFY2(readWithDissector(QStringLiteral("run.pcapng"), home, live, error), qPrintable(error));
    QVERIFY2(readWithDissector(QStringLiteral("converted.pcapng"), home, converted, error), qPrintable(error));
    const auto lineRows = [](const QVector<Packet> &packets) {
        QStringList rows;
        for (const Packet &packet : packets) {
            // Notes are left out on both sides, because the run's own notes are not part of the
            // line capture.
            if (packet["rf4ce_serial.kind"] == QLatin1String("3"))
                continue;
            QStringList values;
            for (const QString &field : packetFields) {
                // The frame number is left out because notes take numbers too: with one note in
                // front, the first line packet is frame 2 in one file and may be frame 1 in the
                // other. Times are not among packetFields, so their precision plays no part.
                if (field != QLatin1String("frame.number"))
                    values << packet[field];
            }
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    };
    // Makes sure there is something to compare; two captures without packets would be equal as
    // well.
    QVERIFY(lineRows(live).size() > 100);
    QCOMPARE(lineRows(converted), lineRows(live));
}

// A run killed while it writes leaves a file that tshark reads to its last packet: every block goes out
// whole as the run goes.
void TestWireshark::killedRunLeavesAReadableCapture()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh test installs it)");
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator));
    CaptureProgram run;
    run.start({QStringLiteral("--port"), simulator.devicePath(), QStringLiteral("--json"), QStringLiteral("--pcapng"),
               QStringLiteral("cut.pcapng")});
    QVERIFY(run.waitForEvent(QStringLiteral("connected")));
    // The storm is not switched off again, so packets are still arriving when the program is
    // killed and the file is cut off in the middle of its work.
    QVERIFY(simulator.send(QStringLiteral("heartbeat target 1")));
    QVERIFY(simulator.send(QStringLiteral("pause 300")));
    QVERIFY(simulator.send(QStringLiteral("key 12 1")));
    // Once the program has reported the key, the test demands that the key's packet can also be
    // read from the file, although nothing closes the file properly.
    QVERIFY(run.waitForEvent(QStringLiteral("key")));
    // SIGKILL cannot be caught, so none of the program's closing steps run. The value -1 is how
    // finish() reports an end by a signal.
    QCOMPARE(run.finish(SIGKILL), -1);

    QVector<Packet> packets;
    QString error;
    QVERIFY2(readWithDissector(QStringLiteral("cut.pcapng"), home, packets, error), qPrintable(error));
    QVERIFY(!packetsWhere(packets, [](const Packet &p) {
                 return p["rf4ce_serial.key.code"] == QLatin1String("12");
             }).isEmpty());
}

void TestWireshark::pcapngFileFollowsTheRunFileRules_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Exit code 3 stands for the port here. The next two rows name the same missing port and still
    // expect 2, so the file names have to be checked before the port is tried.
    QTest::newRow("a port that cannot be opened")
        << QStringList{QStringLiteral("--port"), QStringLiteral("/nonexistent/tty"), QStringLiteral("--pcapng"),
                       QStringLiteral("new.pcapng")}
        << 3 << QStringLiteral("rf4ce-capture: cannot open /nonexistent/tty: ");
    QTest::newRow("a FIFO") << QStringList{QStringLiteral("--port"), QStringLiteral("/nonexistent/tty"),
                                           QStringLiteral("--pcapng"), QStringLiteral("fifo")}
                            << 2 << QStringLiteral("rf4ce-capture: cannot write {dir}/fifo: ");
    // The two spellings differ and the file does not exist yet, so comparing the names as text
    // would not be enough to find that they mean one file.
    QTest::newRow("the capture and the pcapng file the same")
        << QStringList{QStringLiteral("--port"),     QStringLiteral("/nonexistent/tty"), QStringLiteral("--capture"),
                       QStringLiteral("new.pcapng"), QStringLiteral("--pcapng"),         QStringLiteral("./new.pcapng")}
        << 2 << QStringLiteral("rf4ce-capture: --capture and --pcapng name the same file new.pcapng");
    QTest::newRow("converting what is no line capture")
        << QStringList{QStringLiteral("--replay-capture"), QStringLiteral("text"), QStringLiteral("--pcapng"),
                       QStringLiteral("new.pcapng")}
        << 2
        << QStringLiteral("rf4ce-capture: cannot convert text: not a usable line capture: line 1: not a line "
                          "capture: it must start with 'rf4ce-line-capture 1'");
    QTest::newRow("converting without --pcapng")
        << QStringList{QStringLiteral("--replay-capture"), QStringLiteral("text")} << 2
        << QStringLiteral("rf4ce-capture: --replay-capture converts a line capture: give --pcapng FILE too (see "
                          "--help)");
    QTest::newRow("converting with a port")
        << QStringList{QStringLiteral("--replay-capture"), QStringLiteral("text"),   QStringLiteral("--pcapng"),
                       QStringLiteral("new.pcapng"),       QStringLiteral("--port"), QStringLiteral("/dev/ttyS0")}
        << 2
        << QStringLiteral("rf4ce-capture: --replay-capture goes only with --pcapng, --profile and --codec, not with "
                          "--port (see --help)");
}

// Nothing named is created or emptied before the port is open, only a regular file is taken, no two names
// of the run are one file; a conversion writes nothing when its capture cannot be read.
void TestWireshark::pcapngFileFollowsTheRunFileRules()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The data function runs before init() has made the row's folder, so the rows carry {dir} and
    // the path is filled in here.
    message.replace(QLatin1String("{dir}"), QDir::currentPath());
    QCOMPARE(::mkfifo("fifo", 0600), 0);
    QVERIFY(writeFile(QStringLiteral("text"), "some text\n"));
    // Taken after the fixtures are made and compared again after the run, so a file the program
    // created or removed shows up as a difference.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    CaptureProgram run;
    run.start(arguments);
    // Called without a signal: the program has to give up on its own, and one that kept running
    // would end in -1 after the time limit.
    QCOMPARE(run.finish(), exitCode);
    // Only the start is compared, because several of the expected messages stop before a reason
    // given by the system.
    QVERIFY2(run.errors.startsWith(message), qPrintable(run.errors));
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// tshark finds rf4ce-extcap in a personal extcap folder, lists its interfaces, and captures the simulator's
// line through it for a few seconds with the capture options it offers; the dissector reads what came.
void TestWireshark::tsharkCapturesLiveThroughTheExtcap()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh test installs it)");
    const QString extcapFolder = home + QStringLiteral("/.config/wireshark/extcap");
    QVERIFY(QDir().mkpath(extcapFolder));
    // QFile::link() does not replace an existing entry. The result is ignored, since normally
    // there is nothing to remove.
    QFile::remove(extcapFolder + QStringLiteral("/rf4ce-extcap"));
    QVERIFY(QFile::link(extcapProgram(), extcapFolder + QStringLiteral("/rf4ce-extcap")));

    QProcess list;
    list.setProcessEnvironment(tsharkEnvironment(home));
    // Listing the interfaces first separates the two ways to fail: tshark not finding the program
    // in the folder, and the capture itself going wrong.
    list.start(tsharkProgram(), {QStringLiteral("-D")});
    QVERIFY(list.waitForFinished(WaitMs));
    QVERIFY2(list.readAllStandardOutput().contains("rf4ce-device (RF4CE target on a serial device"),
             "tshark -D does not list rf4ce-device");

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator));
    // The commands are handed over before tshark runs, so the script has to hold itself back:
    // `wait tool` and the pause stand in front of the first key press.
    for (const char *command : {"wait tool", "pause 500", "press ok 50", "key \"volume up\" 3", "raw 00 1e 01 07"})
        QVERIFY(simulator.send(QString::fromLatin1(command)));
    QProcess tshark;
    tshark.setProcessEnvironment(tsharkEnvironment(home));
    // The capture options go in as preferences, where the interface name rf4ce-device is written
    // rf4ce_device. The duration of 3 seconds ends the capture without a signal, so the script has
    // to be through by then.
    tshark.start(tsharkProgram(),
                 {QStringLiteral("-i"), QStringLiteral("rf4ce-device"), QStringLiteral("-o"),
                  QStringLiteral("extcap.rf4ce_device.device:") + simulator.devicePath(), QStringLiteral("-o"),
                  QStringLiteral("extcap.rf4ce_device.profile:Korvath"), QStringLiteral("-a"),
                  QStringLiteral("duration:3"), QStringLiteral("-w"), QStringLiteral("live.pcapng")});
    QVERIFY(tshark.waitForFinished(WaitMs));
    QVERIFY2(tshark.exitCode() == 0, tshark.readAllStandardError().constData());

    QVector<Packet> packets;
    QString error;
    QVERIFY2(readWithDissector(QStringLiteral("live.pcapng"), home, packets, error), qPrintable(error));
    QStringList keys;
    for (const Packet &packet : packetsWhere(packets, [](const Packet &p) { return validOfType(p, "0x0a"); }))
        keys << packet["rf4ce_serial.key.code"] + QLatin1Char(' ') + packet["rf4ce_serial.key.name"] +
                    QLatin1Char(' ') + packet["rf4ce_serial.key.flags"];
    // No filter on the key code this time: the list must hold each valid 0x0a packet of the
    // capture, so an extra packet of that type fails the comparison too.
    QCOMPARE(keys,
             QStringList({QStringLiteral("12 ok 1"), QStringLiteral("12 ok 0"), QStringLiteral("19 volume up 3")}));
    QCOMPARE(packetsWhere(packets, [](const Packet &p) { return validOfType(p, "0x1e"); }).size(), 1);
}

// The toolbar's Pair and Identify buttons, as Wireshark's control pipe presses them, reach the target; each
// request is in the capture with a note, and the toolbar's log is told.
void TestWireshark::toolbarButtonsSendTheCommands()
{
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator));
    // Of the names passed below only control-in is made as a FIFO. The test reads line.pcapng and
    // control-out as ordinary files once the program has ended.
    QCOMPARE(::mkfifo("control-in", 0600), 0);
    QProcess extcap;
    extcap.start(extcapProgram(),
                 {QStringLiteral("--capture"), QStringLiteral("--extcap-interface"), QStringLiteral("rf4ce-device"),
                  QStringLiteral("--device"), simulator.devicePath(), QStringLiteral("--fifo"),
                  QStringLiteral("line.pcapng"), QStringLiteral("--extcap-control-in"), QStringLiteral("control-in"),
                  QStringLiteral("--extcap-control-out"), QStringLiteral("control-out")});
    QVERIFY(extcap.waitForStarted());
    QFile controlIn(QStringLiteral("control-in"));
    // Opening a FIFO for writing blocks until someone opens it for reading, so the extcap has to
    // be started first. Unbuffered makes each write reach the pipe at once, which the message sent
    // in two pieces needs.
    QVERIFY(controlIn.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Two messages go out in a single write, so the reader may get both at once and has to
    // separate them itself.
    const QByteArray presses = extcapMessageBytes(ExtcapMessage{0, ControlInitialized, {}}) +
                               extcapMessageBytes(ExtcapMessage{PairButton, ControlSet, {}});
    QCOMPARE(controlIn.write(presses), qint64(presses.size()));
    // The identify press comes in two pieces, as a pipe may hand it over.
    const QByteArray identify = extcapMessageBytes(ExtcapMessage{IdentifyButton, ControlSet, {}});
    // Three bytes end inside the message's header, so the reader does not even know the length yet
    // and has to keep the piece until the rest comes.
    QCOMPARE(controlIn.write(identify.left(3)), qint64(3));
    QElapsedTimer clock;
    clock.start();
    // The clock is started once and shared, so the waits for both requests together have 30
    // seconds. qWait() keeps the event loop running between the looks, which a plain sleep would
    // not.
    const auto waitForLine = [&simulator, &clock](const QString &line) {
        while (!simulator.lines().contains(line) && clock.elapsed() < WaitMs)
            QTest::qWait(50);
        return simulator.lines().contains(line);
    };
    // The rest of the identify message is held back until the pair request has arrived. This shows
    // that the unfinished message behind it does not delay the first press, and keeps the two
    // pieces from being read as one.
    QVERIFY2(waitForLine(QStringLiteral("received: pair request")),
             qPrintable(simulator.lines().join(QLatin1Char('\n')) + extcap.readAllStandardError()));
    QCOMPARE(controlIn.write(identify.mid(3)), qint64(identify.size() - 3));
    QVERIFY(waitForLine(QStringLiteral("received: identify request")));
    ::kill(pid_t(extcap.processId()), SIGTERM);
    QVERIFY(extcap.waitForFinished(WaitMs));
    // SIGTERM is the normal way to stop the extcap, so it must exit by itself with 0. What it
    // wrote is read after this point.
    QCOMPARE(extcap.exitCode(), 0);

    QFile controlOut(QStringLiteral("control-out"));
    QVERIFY(controlOut.open(QIODevice::ReadOnly));
    QByteArray told = controlOut.readAll();
    QVector<ExtcapMessage> messages;
    QVERIFY(takeExtcapMessages(told, messages));
    QStringList log;
    for (const ExtcapMessage &message : qAsConst(messages)) {
        // Messages for other controls are passed over; only lines added to the log count.
        // trimmed() takes off the line end that comes with the text.
        if (message.control == StatusLog && message.command == ControlAdd)
            log << QString::fromUtf8(message.payload).trimmed();
    }
    QCOMPARE(log, QStringList({QStringLiteral("capturing ") + simulator.devicePath(),
                               QStringLiteral("pair request sent (6 bytes)"),
                               QStringLiteral("identify request sent (8 bytes)")}));

    // The skip stands this late on purpose of order: the commands, the exit code and the log above
    // are checked without tshark, and only the reading of the capture needs it.
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed: the capture is not read (scripts/install-deps.sh test installs it)");
    QVector<Packet> packets;
    QString error;
    QVERIFY2(readWithDissector(QStringLiteral("line.pcapng"), home, packets, error), qPrintable(error));
    // Collects host packets and notes in one list, so their order is checked too: each note has to
    // stand directly before the packet it tells of. Any other note or host packet in the capture
    // would also break the comparison.
    QStringList sent;
    for (const Packet &packet : packets) {
        if (packet["rf4ce_serial.direction"] == QLatin1String("0"))
            sent << packet["rf4ce_serial.type"];
        if (packet["rf4ce_serial.kind"] == QLatin1String("3"))
            sent << packet["rf4ce_serial.note"];
    }
    QCOMPARE(sent, QStringList({QStringLiteral("pair request sent (6 bytes)"), QStringLiteral("0x35"),
                                QStringLiteral("identify request sent (8 bytes)"), QStringLiteral("0x29")}));
}

// Starts the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestWireshark)

#include "tst_wireshark.moc"
