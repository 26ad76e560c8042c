// The target simulator: its framing in both directions, its command language, the voice recordings it
// encodes, the line captures it replays, and the program itself on a pseudo-terminal: what it sends to a
// tool that reads slowly, closes the line or has not opened it, the input files it refuses, and its quit.
#include "adpcmencoder.h"
#include "audio/adpcmdecoder.h"
#include "linecapture.h"
#include "simcommands.h"
#include "simkeymap.h"
#include "support/simulatorprocess.h"
#include "targetprotocol.h"
#include "targetsimulator.h"
#include "voiceplan.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace TargetProtocol;

namespace {

// Builds a WAV file in memory: a 44-byte header, then the samples as 16-bit little-endian values.
// The arguments after the first change only what the header claims; the sample bytes stay the
// same. The refusal tests use this to get a file that says it is stereo, 8-bit or float without
// needing such audio.
QByteArray wavBytes(const QVector<int16_t> &samples, int channels = 1, int rate = 16000, int bits = 16, int format = 1)
{
    QByteArray data;
    for (int16_t sample : samples) {
        char bytes[2];
        qToLittleEndian<qint16>(sample, bytes);
        data.append(bytes, 2);
    }
    // The header is built after the data because two of its fields, the RIFF size and the data
    // size, depend on how many bytes the samples take.
    QByteArray header("RIFF");
    auto le32 = [&header](quint32 v) {
        char b[4];
        qToLittleEndian<quint32>(v, b);
        header.append(b, 4);
    };
    auto le16 = [&header](quint16 v) {
        char b[2];
        qToLittleEndian<quint16>(v, b);
        header.append(b, 2);
    };
    // The RIFF size counts the bytes that follow this field: the other 36 bytes of the header and
    // the data. Three samples give 36 + 6 = 42.
    le32(36 + data.size());
    // The blank at the end belongs to the chunk's four-character name "fmt "; without it each
    // later field would stand one byte too early.
    header.append("WAVEfmt ");
    le32(16);
    le16(format);
    le16(channels);
    le32(rate);
    // Bytes per second, then below it bytes per sample frame. The defaults give 16000 * 1 * 16 / 8
    // = 32000 and 1 * 16 / 8 = 2.
    le32(rate * channels * bits / 8);
    le16(channels * bits / 8);
    le16(bits);
    header.append("data");
    le32(data.size());
    return header + data;
}

// Speech-like test signal: two tones with a slow swell and a little noise.
QVector<int16_t> testSignal(int count)
{
    // The seed is fixed, so repeated calls in one build give the same samples, and a short signal
    // is the beginning of a longer one. A failure can be reproduced, and a test may plan the
    // recording itself and compare it with what the simulator sent.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-300, 300);
    QVector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        // The envelope runs between 0 and 1, so the largest possible value is 9000 + 5000 + 300 =
        // 14300 with the noise. That stays well inside 16 bits, and the cast below cannot
        // overflow.
        const double value = envelope * (9000 * std::sin(2 * M_PI * 440 * t) + 5000 * std::sin(2 * M_PI * 1270 * t));
        samples[i] = static_cast<int16_t>(value + noise(random));
    }
    return samples;
}

// Compares sample by sample over the length of the reference, so `decoded` must hold at least as
// many samples. Callers cut off the filling that the last block adds.
double signalToNoiseDb(const QVector<int16_t> &reference, const QVector<int16_t> &decoded)
{
    double signal = 0, noise = 0;
    for (int i = 0; i < reference.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double miss = double(reference[i]) - decoded[i];
        noise += miss * miss;
    }
    // The noise energy counts as at least 1, which keeps a perfect copy from dividing by zero. Ten
    // times the logarithm is right here because both sums are of squares, that is, energies and
    // not amplitudes.
    return 10 * std::log10(signal / qMax(noise, 1.0));
}

// Decodes the blocks one by one and joins their samples. Nothing is handed from one block to the
// next, so each must carry what its decoding needs to start. A `decodeType` of 0 means IMA and any
// other value Microsoft, the same numbers that VoiceOptions uses.
QVector<int16_t> decodeAll(const QVector<QByteArray> &blocks, int decodeType)
{
    QVector<int16_t> decoded;
    for (const QByteArray &block : blocks)
        decodeBlock(reinterpret_cast<const unsigned char *>(block.constData()), block.size(),
                    decodeType == 0 ? IMADPCM : MSADPCM, [&decoded](int16_t sample) { decoded.append(sample); });
    return decoded;
}

// One key block of a "remote.ini": the six lines that belong to it.
QByteArray keyBlock(const char *name, int code)
{
    // The name goes in exactly as given, blanks included, so a test can ask for "name= Power" by
    // passing a name that starts with a blank. The four position lines are the same for each key,
    // as the tests here look only at names and codes.
    return QStringLiteral("[key]\nname=%1\ncode=%2\nLeft=0\nTop=0\nRight=1\nBottom=1\n")
        .arg(QLatin1String(name))
        .arg(code)
        .toUtf8();
}

// A small remote whose names have blanks, capitals and a blank after the "=".
SimKeyMap sampleKeyMap()
{
    // SumKey must match the number of blocks that follow, because reading stops after that many
    // keys: with 5 here, "back\slash" would be missing. The order matters too, since the "keys"
    // command is expected to list them in this order.
    return simKeyMapFromRemoteIni(QStringLiteral("Remote"), "SumKey=6\n" + keyBlock("ok", 12) + keyBlock("digit 5", 5) +
                                                                keyBlock(" Power", 10) + keyBlock("Volume Up", 19) +
                                                                keyBlock("say \"hi\"", 7) + keyBlock("back\\slash", 8));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // A failed check here returns only from this helper: QtTest marks the test as failed, but the
    // caller goes on. The file is closed when `file` goes out of scope, so the bytes are on disk
    // once the helper returns.
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The simulator in this process on a pseudo-terminal of its own, with the heartbeats off, so that the
// line carries only what the commands send. Its output lines and the bytes on the line are collected. The
// test plays the tool: it opens the line at once unless asked not to, and may close and reopen it.
class SimulatorHere
{
public:
    // If no pseudo-terminal can be had, the object still comes up, with the line closed. Tests
    // that need the line therefore check isOpen() first. With `openNow` false the simulator starts
    // with no tool on its line, the state that the "not sent" tests need.
    explicit SimulatorHere(const SimKeyMap &keys, bool openNow = true)
    {
        // Set before anything else is asked of the simulator, so that a line printed while the
        // terminal is opened is collected too.
        simulator.printLine = [this](const QString &line) { output << line; };
        simulator.setKeyMap(keys);
        QString error;
        if (simulator.openPseudoTerminal(devicePath, error) && openNow)
            openLine();
        // The first argument picks the heartbeat: false is the target's, true the controller's. An
        // interval of 0 switches it off.
        simulator.setHeartbeatInterval(false, 0);
        simulator.setHeartbeatInterval(true, 0);
    }
    ~SimulatorHere() { closeLine(); }

    bool isOpen() const { return lineFd >= 0; }

    // Plays the tool that opens the line. It stores the descriptor over the old one, so call it
    // only while the line is closed. It can be called again after closeLine(), which is how a
    // second tool comes along on the same device.
    bool openLine()
    {
        // The simulator runs in this same thread, so a read that waits for bytes would stop the
        // very code that has to send them; O_NONBLOCK makes such a read return at once. O_NOCTTY
        // keeps the terminal from becoming the controlling terminal of the test.
        lineFd = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings;
        // Raw mode switches off echo, line editing and the translation of carriage returns and
        // line feeds. Without it the terminal would send bytes back to the simulator or change
        // frame bytes that happen to equal control characters.
        if (lineFd >= 0 && ::tcgetattr(lineFd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(lineFd, TCSANOW, &settings);
        }
        return lineFd >= 0;
    }

    void closeLine()
    {
        if (lineFd >= 0)
            ::close(lineFd);
        // The value -1 marks the line as closed for the other methods and lets the destructor call
        // this again after a test has closed the line itself.
        lineFd = -1;
    }

    // What has arrived on the line so far.
    QByteArray lineBytes()
    {
        char buffer[4096];
        ssize_t count;
        // Reads until nothing is left: on a non-blocking line an empty buffer gives -1, and both
        // that and 0 end the loop. The bytes are added to those of earlier calls, so a test can
        // poll this in a QTRY macro without losing what an earlier poll took.
        while (lineFd >= 0 && (count = ::read(lineFd, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(count));
        return received;
    }

    // Writes bytes as the tool sends them.
    bool send(const QByteArray &bytes)
    {
        // A short write counts as a failure. The requests sent here are a few bytes long, so they
        // either go out whole or the test should stop.
        return lineFd >= 0 && ::write(lineFd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Reads at most `maximum` more bytes, as a tool that reads slowly would; returns all so far.
    QByteArray readSome(int maximum)
    {
        if (maximum <= 0)
            return received;
        QByteArray buffer(maximum, '\0');
        // One read only, so that the line stays full when more is waiting. That is what holds the
        // simulator back in the tests of a slow tool.
        const ssize_t count = lineFd >= 0 ? ::read(lineFd, buffer.data(), size_t(buffer.size())) : -1;
        if (count > 0)
            received.append(buffer.constData(), int(count));
        return received;
    }

    // Public, so that tests give it commands and intervals directly. It does its waiting work from
    // the event loop, which runs while a QTRY macro polls or when a test calls processEvents().
    TargetSimulator simulator;
    // The printed lines in order. Tests compare the whole list, so an extra line fails them as
    // well, and they may clear it to look only at what comes next.
    QStringList output;

private:
    QString devicePath;
    int lineFd = -1;
    // Everything read since this object was made. It is not emptied when the line is closed and
    // opened again, so a test that compares the bytes of a second tool must not have read any as
    // the first.
    QByteArray received;
};

// The frames of a planned recording as they go on the line, one after the other.
QByteArray recordingOnTheLine(const QVector<int16_t> &samples, const VoiceOptions &options)
{
    // The planned moments are left out, because pacing changes when the bytes come and not which
    // bytes. The options must be ones the plan accepts, as its result is not checked here.
    QList<TimedPacket> packets;
    QString error;
    planVoiceRecording(samples, options, packets, error);
    QByteArray bytes;
    for (const TimedPacket &packet : packets)
        bytes += buildTargetFrame(packet.packet, packet.corruptChecksum);
    return bytes;
}

// Where `frame` stands in `bytes` counted in frames (each target frame ends with 0xC1, which never
// stands inside one), or -1.
int frameIndex(const QByteArray &bytes, const QByteArray &frame)
{
    const QList<QByteArray> frames = bytes.split(char(0xc1));
    for (int i = 0; i < frames.size(); ++i) {
        // The split takes the end byte away, so it is put back for the comparison. The whole piece
        // must match: a longer frame that merely ends in the same bytes does not count. In two
        // frames that follow each other, the second is found at 1.
        if (frames.at(i) + char(0xc1) == frame)
            return i;
    }
    return -1;
}

// The tool's requests as they come over the line.
const QByteArray PairRequestFrame = QByteArray::fromHex("c000350035c1");
// The byte before the end byte is the exclusive or of those after the start byte. Here 29 ^ 02 ^
// 0f ^ 08 gives 2c, and in the pair request above 35 stands alone among zeros and gives 35.
const QByteArray IdentifyRequestFrame = QByteArray::fromHex("c00029020f082cc1");

void makeFifo(const QString &path)
{
    // A FIFO with no writer blocks a program that simply opens it for reading. The tests that use
    // one therefore hang, and run into their time limit, if the check for a regular file is lost.
    QVERIFY2(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0, qPrintable(path));
}

} // namespace

// Each private slot is a test, run in the order of declaration. A slot whose name ends in "_data"
// fills the table for the test of the same name, which then runs once per row and fetches its
// columns by name with QFETCH.
class TestTargetSim : public QObject
{
    Q_OBJECT

private slots:
    void targetFrames_data();
    void targetFrames();
    void toolFrames_data();
    void toolFrames();
    void commands_data();
    void commands();
    void wavFiles_data();
    void wavFiles();
    void encoderRoundTrip_data();
    void encoderRoundTrip();
    void voicePlanFaults();
    void voicePlanPacing();
    void programOnPseudoTerminal();
    void namedKeys_data();
    void namedKeys();
    void keyMapOfAProfile_data();
    void keyMapOfAProfile();
    void commandsSayWhatTheyDid_data();
    void commandsSayWhatTheyDid();
    void voiceErrorsComeInLineOrder();
    void commandLineIsRefused_data();
    void commandLineIsRefused();
    void programNamesKeysOfAProfileFolder();
    void duplicateKeyNames_data();
    void duplicateKeyNames();
    void aSlowToolGetsEverySentByte_data();
    void aSlowToolGetsEverySentByte();
    void nothingIsSentWhileNoToolHasTheLine_data();
    void nothingIsSentWhileNoToolHasTheLine();
    void aToolThatClosesTheLineMidwayIsReported();
    void heartbeatsGoOnWhileARecordingIsEncoded();
    void aHeartbeatThatEmptiesTheLineWakesTheRecording();
    void quitStopsWhatRuns_data();
    void quitStopsWhatRuns();
    void aWaitTakesEachRequestOnce();
    void theSimulatorPlaysAUnit_data();
    void theSimulatorPlaysAUnit();
    void inputFilesAreRefused_data();
    void inputFilesAreRefused();
    void captureFilesAsRead_data();
    void captureFilesAsRead();
    void aCutCaptureReplaysItsWholeRecords();
    void longWaitsTakeTimerSteps_data();
    void longWaitsTakeTimerSteps();
    void manualPageListsVoiceOptionsUnderVoice();
};

// Frames sent by the target start with c0 and end with c1. A c0, c1 or 7e in between is sent as 7e
// and the byte with bit 0x20 flipped: c1 becomes 7e e1. The checksum is the exclusive or of the
// packet's bytes, so 00 1e 01 c1 gives de.
void TestTargetSim::targetFrames_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("001e01c1") << QByteArray::fromHex("001e01c1") << false << QByteArray::fromHex("c0001e017ee1dec1");
    QTest::newRow("000a0403 00002d") << QByteArray::fromHex("000a040300002d") << false
                                     << QByteArray::fromHex("c0000a040300002d20c1");
    // Holds all three bytes that need an escape. The checksum is taken over the plain bytes,
    // before escaping: aa ^ 03 ^ c0 ^ c1 ^ 7e = d6.
    QTest::newRow("all escapes in data") << QByteArray::fromHex("00aa03c0c17e") << false
                                         << QByteArray::fromHex("c000aa037ee07ee17e5ed6c1");
    // The checksum can itself be a byte that needs an escape: for the packet 00 c0 it is c0 and
    // goes out as 7e e0. Sent plain, it would look like the start of a frame.
    QTest::newRow("checksum escaped") << QByteArray::fromHex("00c0") << false << QByteArray::fromHex("c0007ee07ee0c1");
    // The right checksum of three zero bytes is 00; the corrupted one is ff.
    QTest::newRow("corrupted checksum") << QByteArray::fromHex("000000") << true << QByteArray::fromHex("c0000000ffc1");
}

void TestTargetSim::targetFrames()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, corrupt);
    QFETCH(QByteArray, frame);
    // Compared as hexadecimal text, so that a failure prints readable bytes.
    QCOMPARE(buildTargetFrame(packet, corrupt).toHex(), frame.toHex());
}

// Frames from the tool use the same start, end and checksum, but their escape byte is c0 and not
// 7e.
void TestTargetSim::toolFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("descriptions");
    QTest::newRow("pair") << QByteArray::fromHex("c0003500"
                                                 "35c1")
                          << QStringList{"pair request"};
    QTest::newRow("identify") << QByteArray::fromHex("c00029020f082cc1") << QStringList{"identify request"};
    // Bytes before the first c0, a lone c1 among them, belong to no frame and are skipped. The
    // second frame follows the first directly, which shows that the reader starts afresh after an
    // end byte.
    QTest::newRow("noise before, two frames") << QByteArray::fromHex("55c1aac0003500"
                                                                     "35c1c00029020f082cc1")
                                              << QStringList{"pair request", "identify request"};
    // Here c0 e0 stands for c0, c0 e1 for c1 and c0 5e for 7e. So the reader must tell a c0 that
    // opens a frame from one that escapes the next byte. The description shows the plain bytes
    // with the checksum d6 at the end.
    QTest::newRow("escaped data") << QByteArray::fromHex("c000aa03c0e0c0e1c05ed6c1")
                                  << QStringList{"frame: 00 AA 03 C0 C1 7E D6"};
    // The bytes 00 35 00 give 35, but the frame carries 36. The description keeps the wrong
    // checksum, so that one can see what came.
    QTest::newRow("bad checksum") << QByteArray::fromHex("c0003500"
                                                         "36c1")
                                  << QStringList{"bad checksum: 00 35 00 36"};
    QTest::newRow("empty") << QByteArray::fromHex("c0c1") << QStringList{"empty frame"};
}

void TestTargetSim::toolFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, descriptions);
    // Fed one byte at a time, as they may arrive.
    ToolFrameReader reader;
    QStringList seen;
    QByteArray frame;
    for (char byte : bytes) {
        // The reader keeps its state between calls and returns true only for the byte that
        // completes a frame, whose content is then in `frame`. Bad and empty frames are completed
        // too: they are described, not dropped.
        if (reader.feed(static_cast<unsigned char>(byte), frame))
            seen << describeToolFrame(frame);
    }
    QCOMPARE(seen, descriptions);
}

// For a line that parses, `detail` lists the fields of the command in the form that commands()
// builds. For one that does not, it is a part of the error message, and `kind` is not looked at.
void TestTargetSim::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");

    QTest::newRow("key") << "key 45 3" << true << int(SimCommand::Key) << "45/3";
    // Hexadecimal codes are taken as well: 0x2d is 45, the same key as in the row above.
    QTest::newRow("key hex code") << "key 0x2d 1" << true << int(SimCommand::Key) << "45/1";
    QTest::newRow("press default time") << "press 12" << true << int(SimCommand::Press) << "12/200";
    QTest::newRow("press with time") << "  press 12 500  " << true << int(SimCommand::Press) << "12/500";
    QTest::newRow("raw spaced") << "raw 00 1e 01 05" << true << int(SimCommand::Raw) << "001e0105";
    QTest::newRow("raw badsum") << "raw 000000 badsum" << true << int(SimCommand::Raw) << "000000 badsum";
    QTest::newRow("pause") << "pause 250" << true << int(SimCommand::Pause) << "250";
    // The details of a voice command are file, codec, block size, payload size, drop, overflow,
    // corrupt and fast. Each option has a different number here, so two options that got mixed up
    // would show.
    QTest::newRow("voice options") << "voice a.wav codec=ima block=60 payload=7 drop=5 overflow=3 corrupt=4 fast"
                                   << true << int(SimCommand::Voice) << "a.wav 0 60 7 5 3 4 1";
    // The defaults: codec 1, which is Microsoft, packets of 32 bytes, no faults and normal pace. A
    // block size of 0 stands for the codec's usual one: later tests see 103 bytes for Microsoft
    // and 104 for IMA.
    QTest::newRow("voice defaults") << "voice b.wav" << true << int(SimCommand::Voice) << "b.wav 1 0 32 0 0 0 0";
    // Inside quotes a backslash before an ordinary character stays as it is, so \M and \b reach
    // the file name unchanged. Only before a quote or another backslash does it act as an escape,
    // as the rows of namedKeys_data show.
    QTest::newRow("voice of a Windows path") << "voice \"C:\\My Files\\b.wav\" fast" << true << int(SimCommand::Voice)
                                             << "C:\\My Files\\b.wav 1 0 32 0 0 0 1";
    // "off" is stored as an interval of 0; the letter before it tells the controller's heartbeat
    // from the target's.
    QTest::newRow("heartbeat off") << "heartbeat controller off" << true << int(SimCommand::Heartbeat) << "c0";
    QTest::newRow("heartbeat interval") << "heartbeat target 100" << true << int(SimCommand::Heartbeat) << "t100";
    QTest::newRow("quit") << "quit" << true << int(SimCommand::Quit) << "";
    QTest::newRow("wait for a tool") << "wait tool" << true << int(SimCommand::Wait) << "0";
    QTest::newRow("wait for a pair request, in capitals") << "WAIT PAIR" << true << int(SimCommand::Wait) << "1";
    QTest::newRow("wait for an identify request") << "wait identify" << true << int(SimCommand::Wait) << "2";
    QTest::newRow("comment") << "# a comment" << true << int(SimCommand::Nothing) << "";
    QTest::newRow("blank") << "   " << true << int(SimCommand::Nothing) << "";
    QTest::newRow("unknown") << "jump 3" << false << 0 << "unknown command 'jump'";
    QTest::newRow("key missing flags") << "key 45" << false << 0 << "usage: key";
    QTest::newRow("key out of range") << "key 300 1" << false << 0 << "0 to 255";
    QTest::newRow("raw odd digits") << "raw 0a1" << false << 0 << "usage: raw";
    QTest::newRow("raw not hex") << "raw zz" << false << 0 << "usage: raw";
    QTest::newRow("voice bad codec") << "voice a.wav codec=mp3" << false << 0 << "codec must be ima or ms";
    QTest::newRow("voice bad payload") << "voice a.wav payload=0" << false << 0 << "payload must be a number";
    // A quoted empty word still counts as a word, but not as a file name; otherwise "fast" could
    // be taken for the file.
    QTest::newRow("voice of a quoted empty name") << "voice \"\" fast" << false << 0 << "usage: voice FILE.wav";
    QTest::newRow("voice unknown option") << "voice a.wav loud" << false << 0 << "unknown voice option";
    QTest::newRow("pause no time") << "pause" << false << 0 << "usage: pause";
    QTest::newRow("wait for nothing") << "wait" << false << 0 << "usage: wait tool|pair|identify";
    QTest::newRow("wait for a key") << "wait key" << false << 0 << "usage: wait tool|pair|identify";
    QTest::newRow("wait with a time") << "wait pair 100" << false << 0 << "usage: wait tool|pair|identify";
}

void TestTargetSim::commands()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    SimCommand command;
    QString error;
    QCOMPARE(parseSimCommand(line, command, error), ok);
    // After an error the command's fields mean nothing, so only the message is checked.
    if (!ok) {
        QVERIFY2(error.contains(detail), qPrintable(error));
        return;
    }
    QCOMPARE(int(command.kind), kind);
    QString actual;
    switch (command.kind) {
    case SimCommand::Key:
        actual = QStringLiteral("%1/%2").arg(command.keyCode).arg(command.keyFlags);
        break;
    case SimCommand::Press:
        actual = QStringLiteral("%1/%2").arg(command.keyCode).arg(command.milliseconds);
        break;
    case SimCommand::Raw:
        actual = QString::fromLatin1(command.rawPacket.toHex()) + (command.corruptChecksum ? " badsum" : "");
        break;
    case SimCommand::Pause:
        actual = QString::number(command.milliseconds);
        break;
    case SimCommand::Voice: {
        const VoiceOptions &v = command.voice;
        actual = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                     .arg(command.wavFile)
                     .arg(v.decodeType)
                     .arg(v.blockSize)
                     .arg(v.payloadSize)
                     .arg(v.dropEvery)
                     .arg(v.overflowEvery)
                     .arg(v.corruptEvery)
                     .arg(v.fast ? 1 : 0);
        break;
    }
    case SimCommand::Heartbeat:
        actual = QStringLiteral("%1%2").arg(command.controllerHeartbeat ? "c" : "t").arg(command.milliseconds);
        break;
    case SimCommand::Wait:
        actual = QString::number(command.awaited);
        break;
    default:
        break;
    }
    QCOMPARE(actual, detail);
}

void TestTargetSim::wavFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("error");
    // One negative sample and the largest positive one are included, so a mistake in sign or byte
    // order would show.
    const QVector<int16_t> three = {1, -2, 32767};
    QTest::newRow("16-bit mono 16 kHz") << wavBytes(three) << 3 << "";
    QTest::newRow("stereo") << wavBytes(three, 2) << 0 << "found 16-bit, 2 channel(s), 16000 Hz, format 1";
    QTest::newRow("44.1 kHz") << wavBytes(three, 1, 44100) << 0 << "44100 Hz";
    QTest::newRow("8-bit") << wavBytes(three, 1, 16000, 8) << 0 << "found 8-bit";
    QTest::newRow("float") << wavBytes(three, 1, 16000, 16, 3) << 0 << "format 3";
    QTest::newRow("not a WAV file") << QByteArray("hello world, this is text") << 0 << "not a WAV file";
    // The cut at byte 30 falls inside the format chunk, whose body spans bytes 20 to 35.
    QTest::newRow("truncated header") << wavBytes(three).left(30) << 0 << "too short";
    // The first 36 bytes end exactly after the format chunk: the header is valid so far, but no
    // audio follows.
    QTest::newRow("no data chunk") << wavBytes(three).left(36) << 0 << "no data chunk";
    // The header takes 44 bytes, so 46 leave one sample of the three that the data chunk promises.
    // The file is refused as a whole and not read as a shorter recording.
    QTest::newRow("data cut short") << wavBytes(three).left(46) << 0
                                    << "WAV data chunk promises 6 bytes, but the file holds only 2 after its header";
}

void TestTargetSim::wavFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, samples);
    QFETCH(QString, error);
    QVector<int16_t> read;
    QString message;
    // An empty `error` in the row means that the file must be accepted.
    QCOMPARE(readVoiceWav(bytes, read, message), error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(read, QVector<int16_t>({1, -2, 32767}).mid(0, samples));
    } else {
        QVERIFY2(message.contains(error), qPrintable(message));
        // A file that is a sound WAV but of the wrong kind must also be told what is needed, not
        // only what was found. The other errors, about a broken or foreign file, are let through
        // without that sentence.
        QVERIFY2(error.startsWith("not") || error.contains("short") || error.contains("no data") ||
                     error.contains("promises") || message.contains("need 16-bit mono PCM"),
                 qPrintable(message));
    }
}

void TestTargetSim::encoderRoundTrip_data()
{
    QTest::addColumn<int>("decodeType");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<double>("minimumSnrDb");
    // Measured on the test signal: 29.5 dB (IMA) and 34.5 dB (Microsoft) at the preset sizes; the bounds
    // leave a margin below them.
    QTest::newRow("IMA, 104-byte blocks") << 0 << 104 << 20.0;
    QTest::newRow("Microsoft, 103-byte blocks") << 1 << 103 << 20.0;
    QTest::newRow("IMA, smallest block") << 0 << 5 << 20.0;
    QTest::newRow("Microsoft, smallest block") << 1 << 9 << 15.0;
    QTest::newRow("Microsoft, large block") << 1 << 1024 << 20.0;
}

void TestTargetSim::encoderRoundTrip()
{
    QFETCH(int, decodeType);
    QFETCH(int, blockSize);
    QFETCH(double, minimumSnrDb);
    const QVector<int16_t> signal = testSignal(16000);
    const QVector<QByteArray> blocks = encodeVoiceBlocks(signal, decodeType, blockSize);
    const int perBlock = samplesPerBlock(decodeType == 0 ? IMADPCM : MSADPCM, blockSize);
    // The last block is filled up, so the count is rounded up. At 200 samples per IMA block of 104
    // bytes, 16000 samples make exactly 80 blocks; at 192 per Microsoft block of 103 bytes they
    // make 84, with room for 16128 samples.
    QCOMPARE(blocks.size(), (signal.size() + perBlock - 1) / perBlock);
    for (int i = 0; i < blocks.size(); ++i) {
        QCOMPARE(blocks[i].size(), blockSize);
        // The first byte of a block is its sequence number, which runs from 0 to 127 and starts
        // again. The top bit must be 0 here: it marks an overflow, which only the voice plan sets.
        QCOMPARE(int(static_cast<unsigned char>(blocks[i][0])), i % 128);
    }
    const QVector<int16_t> decoded = decodeAll(blocks, decodeType);
    QVERIFY(decoded.size() >= signal.size());
    // The filling at the end of the last block is cut off, as the reference has nothing to compare
    // it with.
    const double snr = signalToNoiseDb(signal, decoded.mid(0, signal.size()));
    qInfo("signal-to-noise ratio: %.1f dB", snr);
    QVERIFY2(snr >= minimumSnrDb, qPrintable(QString::number(snr)));

    // Full-scale square waves hit the clamps without wrapping around.
    QVector<int16_t> square(4000);
    // The sign changes every 40 samples, from one end of the 16-bit range to the other. A
    // predictor that wrapped around instead of stopping at the limit would come out with the
    // opposite sign.
    for (int i = 0; i < square.size(); ++i)
        square[i] = (i / 40) % 2 ? 32767 : -32768;
    const QVector<int16_t> squareDecoded = decodeAll(encodeVoiceBlocks(square, decodeType, blockSize), decodeType);
    int wrongSign = 0;
    for (int i = 0; i < square.size(); ++i) {
        // Only the second half of each stretch of 40 is judged. After a jump over the full range,
        // the adaptive step needs some samples to grow before the decoded signal can follow.
        if (i % 40 >= 20 && (squareDecoded[i] > 0) != (square[i] > 0))
            ++wrongSign;
    }
    QCOMPARE(wrongSign, 0);
}

// Sets all three faults at once and checks that each counts by itself: drops and overflows count
// blocks, corrupted checksums count data packets.
void TestTargetSim::voicePlanFaults()
{
    const QVector<int16_t> signal = testSignal(192 * 10); // ten Microsoft blocks
    VoiceOptions options;
    options.payloadSize = 50;
    options.dropEvery = 4;
    options.overflowEvery = 3;
    options.corruptEvery = 5;
    options.fast = true;
    QList<TimedPacket> packets;
    QString error;
    QVERIFY(planVoiceRecording(signal, options, packets, error));

    QCOMPARE(packets.first().packet, voiceStartPacket());
    QCOMPARE(packets.last().packet, voiceEndPacket());
    QByteArray stream;
    int corrupted = 0;
    // The first and the last packet are the start and end reports, so the data packets have the
    // indexes 1 to size - 2. This makes `i` the one-based number by which every fifth is
    // corrupted.
    for (int i = 1; i < packets.size() - 1; ++i) {
        const QByteArray &packet = packets[i].packet;
        QCOMPARE(packet[1], char(VoiceDataPacket));
        // A data packet has three bytes before its payload, and the third holds the payload's
        // length. The last packet may be shorter than the 50 bytes asked for.
        QCOMPARE(int(static_cast<unsigned char>(packet[2])), packet.size() - 3);
        QVERIFY(packet.size() - 3 <= 50);
        stream += packet.mid(3);
        if (packets[i].corruptChecksum) {
            QCOMPARE(i % 5, 0);
            ++corrupted;
        }
    }
    // The 824 bytes left after the drops fill 17 packets of up to 50 bytes, so packets 5, 10 and
    // 15 are corrupted. The division rounds down to 3.
    QCOMPARE(corrupted, (packets.size() - 2) / 5);
    QCOMPARE(voicePacketCount(signal.size(), options), packets.size() - 2);
    QCOMPARE(stream.size(), 103 * 8); // blocks 4 and 8 dropped
    QList<int> sequence, overflow;
    // Packets do not end where blocks end, so the blocks are cut from the joined payloads, 103
    // bytes at a time. The first byte of each holds the sequence number in seven bits and the
    // overflow mark in the top bit.
    for (int offset = 0; offset < stream.size(); offset += 103) {
        const unsigned char first = static_cast<unsigned char>(stream[offset]);
        sequence << (first & 0x7f);
        overflow << (first >> 7);
    }
    // Dropped blocks keep their numbers: the fourth and the eighth carry 3 and 7, and the gaps
    // they leave are what tells a tool that audio is lost.
    QCOMPARE(sequence, QList<int>({0, 1, 2, 4, 5, 6, 8, 9}));
    // Overflow marks count the blocks before any is dropped: the third, sixth and ninth, which
    // carry 2, 5 and 8. Counted after the drops, the marks would stand at other numbers.
    QCOMPARE(overflow, QList<int>({0, 0, 1, 0, 1, 0, 1, 0}));

    // One byte below the smallest Microsoft block. The plan must fail with the limit in its
    // message.
    options.blockSize = 8;
    QVERIFY(!planVoiceRecording(signal, options, packets, error));
    QVERIFY2(error.contains("at least 9"), qPrintable(error));
}

void TestTargetSim::voicePlanPacing()
{
    const QVector<int16_t> signal = testSignal(16000); // one second
    VoiceOptions options;
    options.decodeType = 0;
    QList<TimedPacket> packets;
    QString error;
    QVERIFY(planVoiceRecording(signal, options, packets, error));
    qint64 previous = 0;
    for (const TimedPacket &packet : packets) {
        // Moments may be equal, as several packets can leave together, but may not go back: the
        // list is sent in its order.
        QVERIFY(packet.sendAtMs >= previous);
        previous = packet.sendAtMs;
    }
    // 80 IMA blocks of 200 samples: the last packet leaves when the audio it carries has been spoken.
    QCOMPARE(packets.last().sendAtMs, qint64(1000));
    // An IMA block of 200 samples lasts 12.5 ms, so the first data must follow the start report
    // almost at once and not after the whole recording.
    QVERIFY(packets[1].sendAtMs < 50);

    // With sequence numbers wrapping: 200 blocks count 0..127, 0..71.
    QVector<QByteArray> blocks = encodeVoiceBlocks(testSignal(200 * 200), 0, 104);
    QCOMPARE(blocks.size(), 200);
    QCOMPARE(int(static_cast<unsigned char>(blocks[127][0])), 127);
    QCOMPARE(int(static_cast<unsigned char>(blocks[128][0])), 0);
}

void TestTargetSim::programOnPseudoTerminal()
{
    // The program is looked for relative to the folder of this test's own binary, so the build
    // must keep the two in this arrangement.
    const QString program = QCoreApplication::applicationDirPath() + "/../../rf4ce-target-sim";
    QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    {
        // The inner block closes the file before the simulator is told to read it; until then some
        // bytes may still be in the buffer of QFile.
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(wavBytes(testSignal(1600)));
    }

    QProcess simulator;
    simulator.start(program, {"--target-heartbeat", "50", "--controller-heartbeat", "off", "--fast"});
    QVERIFY(simulator.waitForStarted());
    QVERIFY(simulator.waitForReadyRead(5000));
    // The first line the program prints is the path of its device, and nothing may come before it.
    // Other tools that start the simulator can rely on reading just that line.
    const QString devicePath = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QVERIFY2(devicePath.startsWith("/dev/"), qPrintable(devicePath));

    const int fd = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    // Reads until `minimumBytes` have come and, when given, `last` is among them (heartbeats keep coming
    // in between, however slow the machine).
    auto readFrames = [fd](QByteArray &received, int minimumBytes, const QByteArray &last = QByteArray()) {
        QElapsedTimer clock;
        clock.start();
        // With `last` left empty, contains() is true at once and only the byte count decides. The
        // limit of 10 seconds ends the loop when the bytes do not come; the checks after it then
        // fail.
        while ((received.size() < minimumBytes || !received.contains(last)) && clock.elapsed() < 10000) {
            char buffer[512];
            fd_set set;
            // select() changes the set and may change the time, so both are prepared again on
            // every round. The 50 ms keep the loop from blocking in read(), as this line was
            // opened without O_NONBLOCK.
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval wait{0, 50000};
            if (::select(fd + 1, &set, nullptr, nullptr, &wait) > 0) {
                const ssize_t count = ::read(fd, buffer, sizeof buffer);
                if (count > 0)
                    received.append(buffer, int(count));
            }
        }
    };

    // Heartbeats arrive as target frames.
    QByteArray received;
    readFrames(received, 10);
    QVERIFY2(received.contains(QByteArray::fromHex("c0000000"
                                                   "00c1")),
             received.toHex().constData());

    // The tool's commands are read and named; a bad command is reported and the simulator goes on.
    QVERIFY(::write(fd, "\xc0\x00\x35\x00\x35\xc1", 6) == 6);
    // Four commands in one write: one that is unknown, a key report, a recording, and a packet
    // with a wrong checksum. Each runs after the one before it, so "voice: sent" also shows that
    // the bad line did not stop the rest.
    simulator.write("nonsense\nkey 45 3\nvoice " + wav.toLocal8Bit() + " payload=100\nraw 00 42 00 badsum\n");
    QByteArray output;
    // readAllStandardOutput() empties the pipe, so each poll must add its part to `output`;
    // otherwise the earlier lines would be gone by the time the last one comes.
    QTRY_VERIFY_WITH_TIMEOUT((output += simulator.readAllStandardOutput()).contains("voice: sent"), 10000);
    QVERIFY2(output.contains("error: unknown command 'nonsense'"), output.constData());
    QVERIFY2(output.contains("received: pair request"), output.constData());

    // Drops only the heartbeats read before the commands went out. What the commands sent has not
    // been read yet and still waits on the line.
    received.clear();
    // The 1600 samples make 9 Microsoft blocks of 103 bytes, 927 in all. Framing and heartbeats
    // add to that, so the count alone could be reached too early; the end report decides that the
    // recording is complete.
    readFrames(received, 9 * 103, buildTargetFrame(voiceEndPacket()));
    QVERIFY(received.contains(buildTargetFrame(keyReportPacket(45, 3))));
    QVERIFY(received.contains(buildTargetFrame(voiceStartPacket())));
    QVERIFY(received.contains(buildTargetFrame(voiceEndPacket())));
    // Polled by the macro below, so it may not wait: with a time of 0, select() only asks whether
    // bytes are there. The packet comes after the recording and may still be on its way when the
    // end report has been read.
    auto sawCorruptedFrame = [&] {
        char buffer[512];
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval wait{0, 0};
        if (::select(fd + 1, &set, nullptr, nullptr, &wait) > 0) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0)
                received.append(buffer, int(count));
        }
        return received.contains(buildTargetFrame(QByteArray::fromHex("004200"), true));
    };
    QTRY_VERIFY_WITH_TIMEOUT(sawCorruptedFrame(), 5000);

    simulator.write("quit\n");
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 0);
    ::close(fd);
}

// Key names are compared without regard to capitals, may be quoted, and need a profile; numbers
// work with and without one.
void TestTargetSim::namedKeys_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("withProfile");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("detail"); // code/flags or code/milliseconds, or a part of the error

    QTest::newRow("press OK") << "press OK" << true << true << "12/200";
    QTest::newRow("press ok 500") << "press ok 500" << true << true << "12/500";
    QTest::newRow("quoted name with a blank") << "key \"digit 5\" 1" << true << true << "5/1";
    QTest::newRow("quoted name in capitals") << "KEY \"DIGIT 5\" 0" << true << true << "5/0";
    // The file has "name= Power"; the blank after the equals sign is not part of the name.
    QTest::newRow("name read with a blank before it") << "key power 3" << true << true << "10/3";
    QTest::newRow("name given in capitals") << "press \"volume up\" 50" << true << true << "19/50";
    QTest::newRow("code with a profile") << "key 12 3" << true << true << "12/3";
    QTest::newRow("hex code with a profile") << "press 0x13" << true << true << "19/200";
    QTest::newRow("code without a profile") << "key 12 3" << false << true << "12/3";
    QTest::newRow("unknown name") << "press Nope" << true << false << "Remote has no key named 'Nope'";
    // Without quotes, "digit 5 1" is three words where two are expected, so the line is refused
    // for its form before any name is looked up.
    QTest::newRow("name with a blank unquoted") << "key digit 5 1" << true << false << "usage: key KEY FLAGS";
    QTest::newRow("quote not closed") << "key \"digit 5 1" << true << false << "double quote is not closed";
    QTest::newRow("double quote inside quotes") << "press \"say \\\"hi\\\"\"" << true << true << "7/200";
    QTest::newRow("backslash inside quotes") << "key \"back\\\\slash\" 2" << true << true << "8/2";
    // The escaped quote is part of the name, so the quote that opened it has no partner. The "1"
    // at the end is swallowed by the name as well.
    QTest::newRow("escaped quote that leaves the quote open")
        << "key \"say \\\" 1" << true << false << "double quote is not closed";
    QTest::newRow("name without a profile") << "press OK" << false << false << "--profile NAME|DIR";
    QTest::newRow("code out of range") << "press 256" << true << false << "from 0 to 255";
    QTest::newRow("flags not a number") << "key OK pressed" << true << false << "key flags must be a number";
    QTest::newRow("keys without a profile") << "keys" << false << false << "--profile NAME|DIR";
    QTest::newRow("help with an argument") << "help me" << true << false << "usage: help";
}

void TestTargetSim::namedKeys()
{
    QFETCH(QString, line);
    QFETCH(bool, withProfile);
    QFETCH(bool, ok);
    QFETCH(QString, detail);
    SimCommand command;
    QString error;
    // An empty key map stands for a simulator started without a profile.
    QCOMPARE(parseSimCommand(line, command, error, withProfile ? sampleKeyMap() : SimKeyMap()), ok);
    if (!ok) {
        QVERIFY2(error.contains(detail), qPrintable(error));
        return;
    }
    // The number after the key means a time in "press" and flags in "key", so one text form serves
    // both kinds of row.
    const int second = command.kind == SimCommand::Press ? command.milliseconds : command.keyFlags;
    QCOMPARE(QStringLiteral("%1/%2").arg(command.keyCode).arg(second), detail);
}

void TestTargetSim::keyMapOfAProfile_data()
{
    QTest::addColumn<QString>("profile"); // "<own>" stands for a profile folder outside the shipped ones
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("detail"); // the profile's name and its key names, or a part of the error

    QTest::newRow("shipped, by name") << "Remote" << true << "Remote: ok";
    // The profile's name is that of its folder, here with a blank. Its key map has no SumKey line,
    // in which case all its keys are read.
    QTest::newRow("any folder") << "<own>" << true << "My Remote: back, OK";
    QTest::newRow("no such profile") << "Nope" << false << "no profile 'Nope'";
    // The message lists the profiles that can be tried. The folder "Empty" is not among them
    // because it holds no remote.ini; "NoKeys" is, although it is refused when it is loaded.
    QTest::newRow("the shipped ones are named") << "Nope" << false << "(NoKeys, Remote)";
    QTest::newRow("folder without a key map") << "Empty" << false << "holds no key map file remote.ini";
    QTest::newRow("key map without keys") << "NoKeys" << false << "holds no keys";
}

void TestTargetSim::keyMapOfAProfile()
{
    QFETCH(QString, profile);
    QFETCH(bool, ok);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    const QString shipped = dir.filePath("profiles");
    const QString own = dir.filePath("elsewhere/My Remote");
    for (const QString &folder : {shipped + "/Remote", shipped + "/Empty", shipped + "/NoKeys", own})
        QVERIFY(QDir().mkpath(folder));
    // Read as the tool reads it: reading stops after SumKey keys.
    writeFile(shipped + "/Remote/remote.ini", "SumKey=1\n" + keyBlock("ok", 12) + keyBlock("never read", 13));
    writeFile(shipped + "/NoKeys/remote.ini", "SumKey=0\nTestTime=50\n");
    writeFile(own + "/remote.ini", keyBlock("back", 17) + keyBlock("OK", 12));

    SimKeyMap keyMap;
    QString error;
    // The row cannot hold the path of the temporary folder, which exists only while the test runs;
    // "<own>" is replaced by it here.
    QCOMPARE(loadSimKeyMap(profile == "<own>" ? own : profile, shipped, keyMap, error), ok);
    if (!ok) {
        QVERIFY2(error.contains(detail), qPrintable(error));
        return;
    }
    QStringList names;
    for (const KeyProfile &key : keyMap.keys)
        names << keyLabel(key);
    QCOMPARE(keyMap.profileName + ": " + names.join(", "), detail);
}

void TestTargetSim::commandsSayWhatTheyDid_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QByteArray>("lineBytes");

    QTest::newRow("key by name") << "key OK 3" << QStringList{"key 12 (ok) flags 3 sent"}
                                 << buildTargetFrame(keyReportPacket(12, 3));
    QTest::newRow("key by code of a named key")
        << "key 5 1" << QStringList{"key 5 (digit 5) flags 1 sent"} << buildTargetFrame(keyReportPacket(5, 1));
    QTest::newRow("key the profile does not name")
        << "key 99 0" << QStringList{"key 99 flags 0 sent"} << buildTargetFrame(keyReportPacket(99, 0));
    // A press of 0 ms still sends two reports, pressed and released, in that order. Both print
    // their own line.
    QTest::newRow("press") << "press \"volume up\" 0"
                           << QStringList{"key 19 (Volume Up) flags 1 sent", "key 19 (Volume Up) flags 0 sent"}
                           << buildTargetFrame(keyReportPacket(19, 1)) + buildTargetFrame(keyReportPacket(19, 0));
    QTest::newRow("raw") << "raw 00 1e 01 05" << QStringList{"raw 00 1e 01 05 sent"}
                         << buildTargetFrame(QByteArray::fromHex("001e0105"));
    QTest::newRow("raw badsum") << "raw 00 42 00 badsum" << QStringList{"raw 00 42 00 sent with a wrong checksum"}
                                << buildTargetFrame(QByteArray::fromHex("004200"), true);
    QTest::newRow("pause") << "pause 0" << QStringList{"paused 0 ms"} << QByteArray();
    QTest::newRow("wait for the tool that has the line")
        << "wait tool" << QStringList{"wait tool: done"} << QByteArray();
    // A minute is far longer than this test runs, so the heartbeat that is switched on here puts
    // no byte on the line.
    QTest::newRow("heartbeat interval") << "heartbeat controller 60000"
                                        << QStringList{"controller heartbeat every 60000 ms"} << QByteArray();
    QTest::newRow("heartbeat off") << "heartbeat target off" << QStringList{"target heartbeat off"} << QByteArray();
    QTest::newRow("keys") << "keys"
                          << QStringList{"keys of Remote (code, name):",
                                         "   12  ok",
                                         "    5  digit 5",
                                         "   10  Power",
                                         "   19  Volume Up",
                                         "    7  say \"hi\"",
                                         "    8  back\\slash"}
                          << QByteArray();
    // The help text ends with a line feed, so the split leaves an empty piece at the end that is
    // not a printed line.
    QStringList help = simCommandHelp().split('\n');
    help.removeLast();
    QTest::newRow("help") << "help" << help << QByteArray();
    QTest::newRow("bad line") << "jump 3" << QStringList{"error: unknown command 'jump' (help lists the commands)"}
                              << QByteArray();
}

void TestTargetSim::commandsSayWhatTheyDid()
{
    QFETCH(QString, line);
    QFETCH(QStringList, output);
    QFETCH(QByteArray, lineBytes);

    SimulatorHere here(sampleKeyMap());
    QVERIFY(here.isOpen());
    here.simulator.submitLine(line);
    // The macro runs the event loop while it waits, and that lets the simulator go on. Commands
    // that do their work later need it.
    QTRY_COMPARE(here.output, output);
    QTRY_COMPARE(here.lineBytes().toHex(' '), lineBytes.toHex(' '));
}

void TestTargetSim::voiceErrorsComeInLineOrder()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    writeFile(wav, wavBytes(testSignal(1600)));
    writeFile(dir.filePath("notes.txt"), "not a recording");
    makeFifo(dir.filePath("fifo.wav"));

    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());
    // The event loop does not run between these lines: the first recording is still being sent while the
    // others are read, and each bad one must be reported as it is read.
    here.simulator.submitLine("voice " + wav);
    here.simulator.submitLine("voice " + wav + " block=3");
    here.simulator.submitLine("voice " + dir.filePath("missing.wav"));
    here.simulator.submitLine("voice " + dir.filePath("notes.txt"));
    // A FIFO would hold the simulator until something writes to it.
    here.simulator.submitLine("voice " + dir.filePath("fifo.wav"));
    here.simulator.submitLine("jump");
    // 1600 samples fill 9 Microsoft blocks of 192 samples: 927 bytes in packets of 32.
    const QStringList expected{"voice: 1600 samples in 29 packets",
                               "error: block=3 is too small for this codec: it must be at least 9",
                               "error: cannot read " + dir.filePath("missing.wav") + ": No such file or directory",
                               "error: " + dir.filePath("notes.txt") +
                                   ": not a WAV file (no RIFF/WAVE header); need 16-bit mono PCM at "
                                   "16000 Hz",
                               "error: cannot read " + dir.filePath("fifo.wav") +
                                   ": not a regular file (a FIFO, a device or a folder cannot be read as a whole)",
                               "error: unknown command 'jump' (help lists the commands)"};
    // Compared without letting the event loop run, so the errors must already be printed when
    // submitLine() returns.
    QCOMPARE(here.output, expected);

    // None of the refused recordings comes up once the first is sent: nothing else was queued.
    QTRY_COMPARE(here.output, expected + QStringList{"voice: sent"});
}

// `usage` tells whether the usage text follows the error. It does for a command line of the wrong
// form, but not for one that is well formed and names a profile that is not there.
void TestTargetSim::commandLineIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("usage");

    QTest::newRow("stray argument") << QStringList{"Korvath"} << "error: unexpected argument 'Korvath'" << true;
    QTest::newRow("stray argument after options")
        << QStringList{"--fast", "now"} << "error: unexpected argument 'now'" << true;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "error: Unknown option 'bogus'." << true;
    QTest::newRow("option without its value") << QStringList{"--profile"} << "Missing value after '--profile'" << true;
    QTest::newRow("heartbeat of 0 ms") << QStringList{"--target-heartbeat", "0"}
                                       << "heartbeat intervals are milliseconds above 0" << true;
    QTest::newRow("no such profile") << QStringList{"--profile", "/nonexistent/Remote"}
                                     << "error: no profile '/nonexistent/Remote'" << false;
}

void TestTargetSim::commandLineIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(bool, usage);

    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + "/../../rf4ce-target-sim", arguments);
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    // Exit code 2 is what the program gives for anything it refuses at its start, bad input files
    // included.
    QCOMPARE(simulator.exitCode(), 2);
    // Refused before it serves a line: no device path is printed.
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
    const QString errors = QString::fromLocal8Bit(simulator.readAllStandardError());
    // Some rows carry the "error: " prefix and must then match from the first character; for the
    // others it is put in front here.
    QVERIFY2(errors.startsWith(error) || errors.contains("error: " + error), qPrintable(errors));
    QCOMPARE(errors.contains("Usage: "), usage);
}

void TestTargetSim::programNamesKeysOfAProfileFolder()
{
    QTemporaryDir dir;
    const QString profile = dir.filePath("Remote");
    QVERIFY(QDir().mkpath(profile));
    // "ok" and "Ok" are the same name to the simulator. The first one wins, so "press OK" below
    // must send code 12 and not 40.
    writeFile(profile + "/remote.ini", keyBlock("ok", 12) + keyBlock("digit 5", 5) + keyBlock("Ok", 40));
    // A script's quit comes after the commands before it, the release of the press among them. "help"
    // prints at once; the keys wait for a tool to open the line.
    writeFile(dir.filePath("keys.sim"), "help\npress OK 0\nkey \"Digit 5\" 1\nquit\n");

    QProcess simulator;
    simulator.start(SimulatorProcess::builtProgram(), {"--profile", profile, "--script", dir.filePath("keys.sim"),
                                                       "--target-heartbeat", "off", "--controller-heartbeat", "off"});
    const QString waiting = "wait tool: waiting for a tool to open the line";
    QByteArray output;
    // Opening the line only after this message makes the order of the output certain: the help is
    // printed in any case, and the key reports cannot have been tried before.
    QTRY_VERIFY_WITH_TIMEOUT((output += simulator.readAllStandardOutput()).contains(waiting.toLatin1() + '\n'), 10000);
    const int line = ::open(output.left(output.indexOf('\n')).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    QVERIFY(simulator.waitForFinished(10000));
    ::close(line);
    QCOMPARE(simulator.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(simulator.readAllStandardError()),
             QStringLiteral("warning: Remote names 2 keys 'ok' (codes 12, 40): the name means code 12, the first\n"));
    // The output is the part collected while waiting and the rest, which can still be read after
    // the program has ended.
    QStringList lines = QString::fromLocal8Bit(output + simulator.readAllStandardOutput()).split('\n');
    QVERIFY2(lines.first().startsWith("/dev/"), qPrintable(lines.first()));
    lines.removeFirst();
    QStringList help = simCommandHelp().split('\n');
    help.removeLast();
    const QStringList said{"wait tool: done",
                           "key 12 (ok) flags 1 sent",
                           "key 12 (ok) flags 0 sent",
                           "key 5 (digit 5) flags 1 sent",
                           "quitting",
                           ""};
    QCOMPARE(lines, QStringList{waiting} + help + said);
}

void TestTargetSim::duplicateKeyNames_data()
{
    QTest::addColumn<QByteArray>("remoteIni");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("names all different") << keyBlock("ok", 12) + keyBlock("back", 17) << QStringList();
    QTest::newRow("a name twice, once in capitals")
        << keyBlock("ok", 12) + keyBlock("back", 17) + keyBlock("OK", 40)
        << QStringList{"Remote names 2 keys 'ok' (codes 12, 40): the name means code 12, the first"};
    // There is one warning for each name, in the order in which the names first appear and with
    // the spelling of their first key.
    QTest::newRow("two names, one three times")
        << keyBlock("a", 1) + keyBlock("b", 2) + keyBlock("A", 3) + keyBlock("b", 4) + keyBlock("a", 5)
        << QStringList{"Remote names 3 keys 'a' (codes 1, 3, 5): the name means code 1, the first",
                       "Remote names 2 keys 'b' (codes 2, 4): the name means code 2, the first"};
    // Two empty names are no duplicates: a key without a name cannot be asked for by name.
    QTest::newRow("keys without a name") << keyBlock("", 1) + keyBlock("", 2) << QStringList();
}

void TestTargetSim::duplicateKeyNames()
{
    QFETCH(QByteArray, remoteIni);
    QFETCH(QStringList, warnings);
    QCOMPARE(duplicateKeyNameWarnings(simKeyMapFromRemoteIni(QStringLiteral("Remote"), remoteIni)), warnings);
}

void TestTargetSim::aSlowToolGetsEverySentByte_data()
{
    QTest::addColumn<QString>("what");
    // The recording and the replay are each larger than the line and any buffer of the simulator hold
    // while the tool does not read.
    QTest::newRow("a recording sent fast") << "voice";
    QTest::newRow("a replay sent fast") << "replay";
    QTest::newRow("key reports typed all at once") << "keys";
}

void TestTargetSim::aSlowToolGetsEverySentByte()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());

    QByteArray expected;
    QStringList output;
    if (what == "voice") {
        // Two minutes of speech: some 1.2 MB of frames.
        const QVector<int16_t> samples = testSignal(120 * 16000);
        writeFile(dir.filePath("speech.wav"), wavBytes(samples));
        VoiceOptions options;
        options.fast = true;
        // 1920000 samples make 10000 blocks of 103 bytes, or 32188 packets of up to 32. Each
        // packet gains six bytes on the line: three of its own header, the checksum, and the start
        // and end bytes; escapes come on top.
        expected = recordingOnTheLine(samples, options);
        here.simulator.submitLine("voice " + dir.filePath("speech.wav") + " fast");
        output << QStringLiteral("voice: %1 samples in %2 packets")
                      .arg(samples.size())
                      .arg(voicePacketCount(samples.size(), options))
               << "voice: sent";
    } else if (what == "replay") {
        QVector<ReplayChunk> chunks;
        // The bytes are random and form no frames. A replay sends them as they are, without
        // escapes or checksums, so any value must come through.
        std::mt19937 random(3);
        for (int i = 0; i < 12000; ++i) {
            QByteArray bytes(100, '\0');
            for (char &byte : bytes)
                byte = char(random());
            // Every chunk is due at moment 0, so only the speed at which the tool reads holds the
            // replay back. This is also why the summary says 0.000 s.
            chunks.append(ReplayChunk{0, bytes});
            expected += bytes;
        }
        here.simulator.startReplay(chunks);
        output << "replay: 1200000 bytes in 12000 reads over 0.000 s"
               << "replay: waiting for the tool to open the line"
               << "replay: started"
               << "replay: sent";
    } else {
        for (int i = 0; i < 3000; ++i) {
            // All 3000 commands are handed over before the event loop runs once. The remainder
            // keeps the code in the range of a byte, which "key" demands.
            here.simulator.submitLine(QStringLiteral("key %1 1").arg(i % 256));
            expected += buildTargetFrame(keyReportPacket(static_cast<unsigned char>(i % 256), 1));
            output << QStringLiteral("key %1 flags 1 sent").arg(i % 256);
        }
    }

    // The tool reads a little at a time, and the simulator runs only between its reads. Once the last
    // line is out, everything has gone to the line.
    QElapsedTimer clock;
    clock.start();
    // Stops once as many lines are printed as expected, and compares their text afterwards. The
    // time limit ends the test if the simulator stops sending, for example because it misses that
    // the line has room again.
    while (here.output.size() < output.size() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents();
        here.readSome(256);
    }
    QCOMPARE(here.output, output);
    // Takes what still waits on the line. The sizes are compared first, so that lost or doubled
    // bytes show as two numbers.
    const QByteArray received = here.lineBytes();
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

// What is sent with no tool on the line is dropped and reported, not kept for later. The texts
// differ by command, but each ends in the same words.
void TestTargetSim::nothingIsSentWhileNoToolHasTheLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("toolWasThere"); // a tool had the line and closed it without reading everything
    QTest::addColumn<QStringList>("output");

    const QString noTool = QStringLiteral("not sent: no tool has the line");
    QTest::newRow("key before any tool") << "key 5 1" << false << QStringList{"key 5 flags 1 " + noTool};
    QTest::newRow("press") << "press 5 0" << false << QStringList{"key 5 flags 1 " + noTool, "key 5 flags 0 " + noTool};
    QTest::newRow("raw with a wrong checksum")
        << "raw 00 42 00 badsum" << false << QStringList{"raw 00 42 00 with a wrong checksum " + noTool};
    QTest::newRow("recording") << "voice {wav}" << false
                               << QStringList{"voice: 1600 samples in 29 packets", "voice: " + noTool};
    QTest::newRow("key after a tool closed the line unread")
        << "key 5 1" << true << QStringList{"key 5 flags 1 " + noTool};
}

void TestTargetSim::nothingIsSentWhileNoToolHasTheLine()
{
    QFETCH(QString, line);
    QFETCH(bool, toolWasThere);
    QFETCH(QStringList, output);
    QTemporaryDir dir;
    writeFile(dir.filePath("tone.wav"), wavBytes(testSignal(1600)));
    line.replace("{wav}", dir.filePath("tone.wav"));

    SimulatorHere here(SimKeyMap(), false);
    // Leaves a report unread on the line before the tool goes. The check at the end shows that the
    // next tool does not find it there.
    if (toolWasThere) {
        // The tool reads none of it before it closes the line.
        QVERIFY(here.openLine());
        here.simulator.submitLine("key 9 1");
        QTRY_COMPARE(here.output, QStringList{"key 9 flags 1 sent"});
        here.closeLine();
        here.output.clear();
    }
    here.simulator.submitLine(line);
    QTRY_COMPARE(here.output, output);

    // A tool that opens the line now gets what is sent from now on, and nothing from before: the key
    // report sent now is the first thing on the line.
    QVERIFY(here.openLine());
    here.output.clear();
    here.simulator.submitLine("key 6 1");
    QTRY_COMPARE(here.output, QStringList{"key 6 flags 1 sent"});
    // Nothing was read before this point, so these are the first bytes that the second tool sees.
    QCOMPARE(here.lineBytes().toHex(' '), buildTargetFrame(keyReportPacket(6, 1)).toHex(' '));
}

void TestTargetSim::aToolThatClosesTheLineMidwayIsReported()
{
    QTemporaryDir dir;
    const QVector<int16_t> samples = testSignal(20 * 16000);
    writeFile(dir.filePath("speech.wav"), wavBytes(samples));
    VoiceOptions options;
    options.fast = true;
    // 320000 samples make 1667 blocks, or 171701 bytes in 5366 packets. The report counts the
    // start and end reports too, which gives 5368.
    const int packets = voicePacketCount(samples.size(), options) + 2;

    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());
    here.simulator.submitLine("voice " + dir.filePath("speech.wav") + " fast");
    // The tool takes the first bytes and reads no more: the recording, far larger than the line holds,
    // waits for it and cannot end before the tool closes the line.
    QTRY_VERIFY(here.readSome(100).size() >= 100);
    here.closeLine();
    // Two lines: the summary of the recording, and the report about what was left over.
    QTRY_COMPARE(here.output.size(), 2);
    const QRegularExpressionMatch match =
        QRegularExpression(QRegularExpression::anchoredPattern(
                               "voice: (\\d+) of (\\d+) packets, voice start and end included, not sent: no tool "
                               "had the line"))
            .match(here.output.last());
    QVERIFY2(match.hasMatch(), qPrintable(here.output.last()));
    QCOMPARE(match.captured(2).toInt(), packets);
    // How many packets fit before the line is full depends on the system, so only the limits are
    // checked: some were sent and some were not.
    QVERIFY(match.captured(1).toInt() > 0);
    QVERIFY(match.captured(1).toInt() < packets);
}

void TestTargetSim::heartbeatsGoOnWhileARecordingIsEncoded()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("speech.wav"), wavBytes(testSignal(120 * 16000)));
    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());
    // One heartbeat per millisecond: if the encoding held up the event loop, the gap between the
    // marker and the start report would have none.
    here.simulator.setHeartbeatInterval(false, 1);
    // A marker packet, then a recording that takes a while to encode.
    here.simulator.submitLine("raw 00 55 00");
    here.simulator.submitLine("voice " + dir.filePath("speech.wav"));

    const QByteArray marker = buildTargetFrame(QByteArray::fromHex("005500"));
    const QByteArray heartbeat = buildTargetFrame(packet(TargetHeartbeatPacket, QByteArray()));
    const QByteArray voiceStart = buildTargetFrame(voiceStartPacket());
    // The recording's start report comes once it is encoded; the line did not wait for it meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(frameIndex(here.lineBytes(), voiceStart) >= 0, 120000);
    const QByteArray bytes = here.lineBytes();
    const int from = bytes.indexOf(marker);
    // Heartbeats before the marker prove nothing, so only the bytes from the marker to the start
    // report are searched.
    const int to = bytes.indexOf(voiceStart, from);
    QVERIFY(from >= 0);
    QVERIFY2(bytes.mid(from, to - from).count(heartbeat) > 0, "no heartbeat while the recording was encoded");
}

// Holds back the activations of every write notifier in this thread while it lives: the simulator then
// learns that the line took bytes only from what it writes itself.
class WriteReadinessHeldBack : public QObject
{
public:
    // A filter on the application object sees the events of all objects in its thread, so the
    // simulator's notifiers need not be known here. The destructor takes it away again, and write
    // notices arrive as before.
    WriteReadinessHeldBack() { QCoreApplication::instance()->installEventFilter(this); }
    ~WriteReadinessHeldBack() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
        // Returning true ends the event here, and its object does not get it. Only write notifiers
        // are held back; timers and read notifiers pass, as the heartbeat of the test needs its
        // timer.
        return event->type() == QEvent::SockAct && notifier && notifier->type() == QSocketNotifier::Write;
    }
};

// A heartbeat written while a recording waits for room on the line may take everything the line was
// behind with it. The recording must go on all the same, and not wait for a notice of room that can no
// longer come.
void TestTargetSim::aHeartbeatThatEmptiesTheLineWakesTheRecording()
{
    QTemporaryDir dir;
    const QVector<int16_t> samples = testSignal(20 * 16000);
    writeFile(dir.filePath("speech.wav"), wavBytes(samples));
    VoiceOptions options;
    options.fast = true;
    // Planned from the same samples and options as the command below, so that the bytes on the
    // line can be compared with it at the end.
    const QByteArray recording = recordingOnTheLine(samples, options);
    const QByteArray heartbeat = buildTargetFrame(packet(TargetHeartbeatPacket, QByteArray()));

    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());
    here.simulator.submitLine("voice " + dir.filePath("speech.wav") + " fast");
    // The tool reads nothing: once the recording's first bytes are on the line, it has filled the line and
    // the simulator's own room for output, and waits.
    QTRY_VERIFY(!here.lineBytes().isEmpty());
    // Shows that the recording is not over yet. If it had fitted into the line, there would be no
    // waiting to test.
    QVERIFY(here.lineBytes().size() < recording.size());
    {
        WriteReadinessHeldBack heldBack;
        // The tool takes everything, then a heartbeat is due before the simulator hears the line has room.
        const int before = here.lineBytes().size();
        here.simulator.setHeartbeatInterval(false, 1);
        QByteArray after;
        QTRY_VERIFY((after = here.lineBytes().mid(before)).contains(heartbeat));
        // The heartbeat went out behind everything the simulator held.
        QVERIFY(after.indexOf(heartbeat) > 0);
        here.simulator.setHeartbeatInterval(false, 0);
    }
    // The tool reads on as usual: the whole recording arrives.
    QElapsedTimer clock;
    clock.start();
    // Reading goes on until the recording reports its end. A recording that was not woken would
    // leave this loop only by the time limit.
    while (!here.output.contains(QStringLiteral("voice: sent")) && clock.elapsed() < 30000) {
        QCoreApplication::processEvents();
        here.lineBytes();
    }
    QCOMPARE(here.output.last(), QStringLiteral("voice: sent"));
    QByteArray received;
    // Heartbeats may stand between the packets of the recording, so they are taken out frame by
    // frame. The split also leaves an empty piece after the last end byte, which is skipped.
    for (const QByteArray &frame : here.lineBytes().split(char(0xc1))) {
        if (!frame.isEmpty() && frame + char(0xc1) != heartbeat)
            received += frame + char(0xc1);
    }
    QCOMPARE(received.size(), recording.size());
    QVERIFY(received == recording);
}

// A quit does not wait for what is running. It must say what it cut off and how many commands
// behind it were not run.
void TestTargetSim::quitStopsWhatRuns_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("before"); // what they print before the quit, as patterns
    QTest::addColumn<QStringList>("after");  // what the quit prints

    // The number of unsent packets depends on how much the line holds, hence the patterns. The key
    // command waits behind the recording and is the one command not run.
    QTest::newRow("a recording the tool does not read")
        << QStringList{"voice {wav} fast", "key 5 1"} << QStringList{"voice: 320000 samples in \\d+ packets"}
        << QStringList{"voice: stopped by quit: \\d+ of \\d+ packets, voice start and end included, not sent",
                       "quitting: 1 command not run"};
    // The hour between press and release cannot pass during the test, so the release is still open
    // when the quit comes. It counts as part of the running press, not as a command not run.
    QTest::newRow("a press before its release") << QStringList{"press 5 3600000"} << QStringList{"key 5 flags 1 sent"}
                                                << QStringList{"key 5 flags 0 not sent: quit came first", "quitting"};
    QTest::newRow("a pause") << QStringList{"pause 3600000", "key 5 1", "key 6 1"} << QStringList()
                             << QStringList{"quitting: 2 commands not run"};
}

void TestTargetSim::quitStopsWhatRuns()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    writeFile(dir.filePath("speech.wav"), wavBytes(testSignal(20 * 16000)));

    SimulatorProcess simulator;
    QString error;
    QVERIFY2(simulator.start(SimulatorProcess::builtProgram(),
                             {"--target-heartbeat", "off", "--controller-heartbeat", "off"}, &error),
             qPrintable(error));
    // The test holds the line as a tool that reads nothing.
    const int line = ::open(simulator.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    // Taken by value because replace() changes the string in place.
    for (QString command : commands)
        QVERIFY(simulator.send(command.replace("{wav}", dir.filePath("speech.wav"))));
    auto matches = [](const QStringList &lines, const QStringList &patterns) {
        if (lines.size() != patterns.size())
            return false;
        for (int i = 0; i < lines.size(); ++i) {
            // The pattern is anchored, so the whole line must match and not just a part of it.
            if (!QRegularExpression(QRegularExpression::anchoredPattern(patterns.at(i))).match(lines.at(i)).hasMatch())
                return false;
        }
        return true;
    };
    QTRY_VERIFY2(matches(simulator.lines(), before), qPrintable(simulator.lines().join('\n')));
    QVERIFY(simulator.send("quit"));
    QTRY_VERIFY2_WITH_TIMEOUT(matches(simulator.lines(), before + after), qPrintable(simulator.lines().join('\n')),
                              20000);
    QCOMPARE(simulator.stop(), 0);
    ::close(line);
}

void TestTargetSim::aWaitTakesEachRequestOnce()
{
    SimulatorHere here{SimKeyMap()};
    QVERIFY(here.isOpen());
    // A request that came before the wait counts.
    QVERIFY(here.send(PairRequestFrame));
    QTRY_COMPARE(here.output, QStringList{"received: pair request"});
    // Prints "done" at once and no "waiting", because the request had already come.
    here.simulator.submitLine("wait pair");
    here.simulator.submitLine("key 5 1");
    // That one is taken: the next wait waits for another pair request, which an identify request is not.
    here.simulator.submitLine("wait pair");
    here.simulator.submitLine("key 6 1");
    QStringList output{"received: pair request", "wait pair: done", "key 5 flags 1 sent",
                       "wait pair: waiting for a pair request"};
    QTRY_COMPARE(here.output, output);
    QVERIFY(here.send(IdentifyRequestFrame));
    QVERIFY(here.send(PairRequestFrame));
    output << "received: identify request"
           << "received: pair request"
           << "wait pair: done"
           << "key 6 flags 1 sent";
    QTRY_COMPARE(here.output, output);
    QCOMPARE(here.lineBytes().toHex(' '),
             (buildTargetFrame(keyReportPacket(5, 1)) + buildTargetFrame(keyReportPacket(6, 1))).toHex(' '));
}

// The three rows cover the ways a started simulator can be used: by a script that does not wait
// for a request, with its standard input closed, and as a single run that ends by itself.
void TestTargetSim::theSimulatorPlaysAUnit_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("inputEndsFirst"); // standard input ends before the tool opens the line
    QTest::addColumn<bool>("exitAfterScript");

    // A script that starts sending at once: what it sends before a tool has the line would be lost.
    QTest::newRow("started before any tool") << QByteArray("press 5 0\nvoice {wav}\n") << false << false;
    // A unit answers the pair request with its first key, and stays when its standard input ends.
    QTest::newRow("standard input ended") << QByteArray("wait pair\npress 5 0\nvoice {wav}\n") << true << false;
    QTest::newRow("--exit-after-script") << QByteArray("wait pair\npress 5 0\nvoice {wav}\n") << false << true;
}

void TestTargetSim::theSimulatorPlaysAUnit()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, inputEndsFirst);
    QFETCH(bool, exitAfterScript);
    QTemporaryDir dir;
    // Two seconds at the audio rate.
    const QVector<int16_t> samples = testSignal(2 * 16000);
    writeFile(dir.filePath("speech.wav"), wavBytes(samples));
    writeFile(dir.filePath("unit.sim"), script.replace("{wav}", QFile::encodeName(dir.filePath("speech.wav"))));
    // The recording is planned with the default options, just like the plain "voice" command in
    // the script.
    const QByteArray expected = buildTargetFrame(keyReportPacket(5, 1)) + buildTargetFrame(keyReportPacket(5, 0)) +
                                recordingOnTheLine(samples, VoiceOptions());

    QStringList arguments{"--script", dir.filePath("unit.sim"), "--target-heartbeat",
                          "off",      "--controller-heartbeat", "off"};
    if (exitAfterScript)
        arguments << "--exit-after-script";
    SimulatorProcess simulator;
    QString error;
    QVERIFY2(simulator.start(SimulatorProcess::builtProgram(), arguments, &error), qPrintable(error));
    // The tool opens the line only after the script has come to this point, so the script really
    // did start without one.
    QTRY_VERIFY2(simulator.lines().contains("wait tool: waiting for a tool to open the line"),
                 qPrintable(simulator.lines().join('\n')));
    if (inputEndsFirst) {
        simulator.closeInput();
        QTRY_VERIFY2(simulator.lines().contains(
                         "standard input ended: the simulator goes on until a quit in its script or a signal"),
                     qPrintable(simulator.lines().join('\n')));
    }

    const int line = ::open(simulator.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    auto readLine = [line](QByteArray &received) {
        char buffer[4096];
        for (ssize_t count; (count = ::read(line, buffer, sizeof buffer)) > 0;)
            received.append(buffer, int(count));
        return received.size();
    };
    // Only the scripts that wait for a pair request get one. Without it they would stay at their
    // first command and send nothing.
    if (script.startsWith("wait pair"))
        QCOMPARE(::write(line, PairRequestFrame.constData(), size_t(PairRequestFrame.size())),
                 ssize_t(PairRequestFrame.size()));
    // The recording says how it went once its last byte has gone to the line (or was dropped).
    auto voiceEnded = [&simulator] {
        const QStringList lines = simulator.lines();
        return std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line == "voice: sent" || (line.startsWith("voice: ") && line.contains("not sent"));
        });
    };
    QByteArray received;
    // Ends as well when the recording reports packets that were not sent, so that such a loss
    // fails at the comparison below and not at the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(readLine(received) >= expected.size() || voiceEnded(), 20000);
    QTRY_VERIFY(voiceEnded());
    // The report can be printed after the last read, so what is left on the line is taken once
    // more.
    readLine(received);
    // Every packet of the recording, in order, none before it: no gaps in its blocks' sequence numbers.
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);

    if (exitAfterScript) {
        QCOMPARE(simulator.waitForExit(10000), 0);
        QCOMPARE(simulator.lines().last(), QStringLiteral("quitting"));
    } else {
        // Still reading the line after the script, and not quitting: a quit would have said so before the
        // recording's "voice: sent" was read.
        QCOMPARE(::write(line, IdentifyRequestFrame.constData(), size_t(IdentifyRequestFrame.size())),
                 ssize_t(IdentifyRequestFrame.size()));
        QTRY_VERIFY2(simulator.lines().contains("received: identify request"),
                     qPrintable(simulator.lines().join('\n')));
        QVERIFY2(!simulator.lines().contains("quitting"), qPrintable(simulator.lines().join('\n')));
        // With no time to wait, -1 means that the program is still running.
        QCOMPARE(simulator.waitForExit(0), -1);
        simulator.stop();
    }
    ::close(line);
}

// "{fifo}" and "{dir}" stand for paths in the temporary folder and are replaced in the arguments
// and in the expected errors alike.
void TestTargetSim::inputFilesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("errors"); // every line on standard error

    const QString notRegular =
        QStringLiteral("not a regular file (a FIFO, a device or a folder cannot be read as a whole)");
    QTest::newRow("script that is a FIFO")
        << QStringList{"--script", "{fifo}"} << QStringList{"error: cannot read {fifo}: " + notRegular};
    QTest::newRow("script that is a folder")
        << QStringList{"--script", "{dir}"} << QStringList{"error: cannot read {dir}: " + notRegular};
    QTest::newRow("script that is not there")
        << QStringList{"--script", "{dir}/none"}
        << QStringList{"error: cannot read {dir}/none: No such file or directory"};
    QTest::newRow("script with mistakes")
        << QStringList{"--script", "{dir}/bad.sim"}
        << QStringList{"error: {dir}/bad.sim:2: unknown command 'jump' (help lists the commands)",
                       "error: {dir}/bad.sim:4: cannot read {fifo}: " + notRegular,
                       "error: {dir}/bad.sim:5: {dir}/short.wav: WAV data chunk promises 6 bytes, but the file "
                       "holds only 2 after its header"};
    QTest::newRow("replay of a FIFO") << QStringList{"--replay", "{fifo}"}
                                      << QStringList{"error: cannot replay {fifo}: " + notRegular};
    // A device such as this one has no end, so reading it as a whole would not finish.
    QTest::newRow("replay of a device") << QStringList{"--replay", "/dev/zero"}
                                        << QStringList{"error: cannot replay /dev/zero: " + notRegular};
    QTest::newRow("capture with a NUL byte in its port line")
        << QStringList{"--replay", "{dir}/nul.cap"}
        << QStringList{"error: cannot replay {dir}/nul.cap: not a usable line capture: line 2: the 'port' line "
                       "holds a NUL byte"};
}

void TestTargetSim::inputFilesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, errors);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    makeFifo(fifo);
    writeFile(dir.filePath("bad.sim"), "key 1 1\njump 3\n# a comment\nvoice " + fifo.toLocal8Bit() + "\nvoice " +
                                           dir.filePath("short.wav").toLocal8Bit() + "\nquit\n");
    writeFile(dir.filePath("short.wav"), wavBytes({1, 2, 3}).left(46));
    // The zero byte is added as a single character, because a string literal passed as a C string
    // would end there.
    writeFile(dir.filePath("nul.cap"), QByteArray("rf4ce-line-capture 1\nport /dev/x") + '\0' + "y\n0 rx c0 c1\n");
    for (QString &argument : arguments)
        argument.replace("{fifo}", fifo).replace("{dir}", dir.path());
    for (QString &line : errors)
        line.replace("{fifo}", fifo).replace("{dir}", dir.path());

    QProcess simulator;
    simulator.start(SimulatorProcess::builtProgram(), arguments);
    // The time limit also catches a program that hangs on the FIFO instead of refusing it.
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 2);
    // Refused before it serves a line: no device path is printed.
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromLocal8Bit(simulator.readAllStandardError()).split('\n', Qt::SkipEmptyParts), errors);
}

void TestTargetSim::captureFilesAsRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("read"); // the records and the cut line, or a part of the error

    const QByteArray head("rf4ce-line-capture 1\nstart 2024-03-07T14:05:09.123+01:00\nport /dev/pts/7\n");
    QTest::newRow("whole") << head + "0 rx c0 00 00 00 00 c1\n10 tx c0 00 35 00 35 c1\n"
                           << "0 rx c0 00 00 00 00 c1; 10 tx c0 00 35 00 35 c1";
    QTest::newRow("cut inside a byte") << head + "0 rx c0 c1\n20 rx c0 00 0"
                                       << "0 rx c0 c1; cut at line 5";
    // Both bytes of this record are complete, but the line feed is missing, and nothing shows
    // whether more bytes were to follow. The whole record counts as cut.
    QTest::newRow("cut between two bytes") << head + "0 rx c0 c1\n20 rx c0 00"
                                           << "0 rx c0 c1; cut at line 5";
    QTest::newRow("cut inside the moment") << head + "0 rx c0 c1\n2"
                                           << "0 rx c0 c1; cut at line 5";
    QTest::newRow("cut inside the header") << QByteArray("rf4ce-line-capture 1\nstart 2024-03-0") << "cut at line 2";
    QTest::newRow("blanks after the last line feed") << head + "0 rx c0 c1\n  "
                                                     << "0 rx c0 c1";
    // The one line that is there is complete in itself, so it is neither an error nor a cut: the
    // capture has no records, and the result is empty.
    QTest::newRow("only the format line, without its line feed") << QByteArray("rf4ce-line-capture 1") << "";
    // 4294967297 is 2^32 + 1; held in 32 bits it would come back as 1.
    QTest::newRow("moment beyond 32 bits") << head + "4294967297 rx c0 c1\n"
                                           << "4294967297 rx c0 c1";
    QTest::newRow("NUL byte in the port") << QByteArray("rf4ce-line-capture 1\nport /dev/x") + '\0' + "y\n"
                                          << "error: line 2: the 'port' line holds a NUL byte";
    QTest::newRow("NUL byte in the start")
        << QByteArray("rf4ce-line-capture 1\nstart 2024-03-07T14:05:09") + '\0' + ".123+01:00\n"
        << "error: line 2: the 'start' line holds a NUL byte";
    // Only the last line may be cut. A half byte with a line feed behind it is a mistake in the
    // file and refuses the whole capture.
    QTest::newRow("a cut line that is not the last") << head + "0 rx c0 00 0\n5 rx c1\n"
                                                     << "error: line 4: bytes must be two hexadecimal digits each";
}

void TestTargetSim::captureFilesAsRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, read);
    LineCapture capture;
    QString error;
    if (!readLineCapture(text, capture, error)) {
        QCOMPARE("error: " + error, read);
        return;
    }
    QStringList parts;
    for (const LineCaptureRecord &record : capture.records)
        parts << QStringLiteral("%1 %2 %3")
                     .arg(record.milliseconds)
                     .arg(record.fromTarget ? "rx" : "tx")
                     .arg(QString::fromLatin1(record.bytes.toHex(' ')));
    // `cutLine` is 0 for a capture that ends properly; otherwise it is the number of the line,
    // counted from 1.
    if (capture.cutLine > 0)
        parts << QStringLiteral("cut at line %1").arg(capture.cutLine);
    QCOMPARE(parts.join("; "), read);
}

void TestTargetSim::aCutCaptureReplaysItsWholeRecords()
{
    QTemporaryDir dir;
    const QString capture = dir.filePath("cut.cap");
    // The disk filled up in the middle of the third record.
    writeFile(capture, "rf4ce-line-capture 1\nstart 2024-03-07T14:05:09.123+01:00\nport /dev/ttyUSB0\n"
                       "0 rx c0 00 00 00 00 c1\n3 tx c0 00 35 00 35 c1\n5 rx c0 00 0a 04 01 00 00 05 0e c1\n"
                       "9 rx c0 00 0a 04 0");

    QProcess simulator;
    simulator.start(SimulatorProcess::builtProgram(), {"--replay", capture});
    QVERIFY(simulator.waitForReadyRead(10000));
    const QString devicePath = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QVERIFY2(devicePath.startsWith("/dev/"), qPrintable(devicePath));
    const int line = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += simulator.readAllStandardOutput()).contains("replay: sent\n"), 10000);
    // Once the replay is sent, its bytes wait on the line.
    QByteArray received;
    char buffer[4096];
    for (ssize_t count; (count = ::read(line, buffer, sizeof buffer)) > 0;)
        received.append(buffer, int(count));
    // Only the "rx" records are replayed, since the simulator stands in for the target. The "tx"
    // record is left out, as is the cut one.
    QCOMPARE(received.toHex(' '), QByteArray("c0 00 00 00 00 c1 c0 00 0a 04 01 00 00 05 0e c1"));
    // Six bytes and ten bytes make 16 in two reads, and the second is due 5 ms after the start.
    QVERIFY2(output.contains("replay: 16 bytes in 2 reads over 0.005 s\n"), output.constData());

    simulator.write("quit\n");
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 0);
    ::close(line);
    QCOMPARE(QString::fromLocal8Bit(simulator.readAllStandardError()),
             QStringLiteral("warning: %1 ends inside line 7, which was cut while it was written (a full disk?): "
                            "the replay stops at the record before it\n")
                 .arg(capture));
}

// A long wait is taken in steps of at most an hour, or 3600000 ms, as a timer's interval is an int
// and a capture's moments are 64-bit numbers. What is overdue gives 0, not a negative time.
void TestTargetSim::longWaitsTakeTimerSteps_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<int>("step");
    QTest::newRow("due now") << qint64(0) << 0;
    QTest::newRow("overdue") << qint64(-20) << 0;
    QTest::newRow("in 1.5 s") << qint64(1500) << 1500;
    QTest::newRow("in an hour") << qint64(3600000) << 3600000;
    // A capture record 2^31 ms after the start: as an int, the wait turned negative and the timer never ran.
    QTest::newRow("2^31 ms") << (qint64(1) << 31) << 3600000;
    // Cut to 32 bits, this wait was one second.
    QTest::newRow("2^32 ms and a second") << (qint64(1) << 32) + 1000 << 3600000;
    QTest::newRow("the largest moment a capture holds") << std::numeric_limits<qint64>::max() << 3600000;
}

void TestTargetSim::longWaitsTakeTimerSteps()
{
    QFETCH(qint64, milliseconds);
    QFETCH(int, step);
    QCOMPARE(timerStepFor(milliseconds), step);
}

void TestTargetSim::manualPageListsVoiceOptionsUnderVoice()
{
    const QString help2man = QStandardPaths::findExecutable("help2man");
    if (help2man.isEmpty())
        QSKIP("help2man is not installed (scripts/install-deps.sh test installs it)");
    // The page as the build makes it: the program found on PATH, its --help turned into roff.
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // help2man runs the program by its bare name, so the folder of the built one is put in front
    // of PATH; an installed copy would otherwise be described instead.
    environment.insert("PATH",
                       QFileInfo(SimulatorProcess::builtProgram()).absolutePath() + ':' + environment.value("PATH"));
    run.setProcessEnvironment(environment);
    run.start(help2man, {"--no-info", "--section=1", "--version-string=1.0", "--name=simulator", "rf4ce-target-sim"});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    const QString page = QString::fromUtf8(run.readAllStandardOutput());

    // Each option of voice is an entry of a section about voice, and no entry among the commands.
    QString section;
    QStringList voiceOptionSections;
    const QStringList lines = page.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Both headings, ".SS " and ".SH ", are four characters long before their title, so one
        // mid(4) serves both.
        if (lines.at(i).startsWith(".SS ") || lines.at(i).startsWith(".SH "))
            section = lines.at(i).mid(4);
        else if (lines.at(i) == ".TP" && i + 1 < lines.size() &&
                 QRegularExpression("^(codec=|block=|payload=|drop=|overflow=|corrupt=|fast$)")
                     .match(lines.at(i + 1))
                     .hasMatch())
            voiceOptionSections << section;
    }
    // The seven are codec, block, payload, drop, overflow, corrupt and fast. An option added to
    // "voice" has to be added to the pattern above and to this count.
    QCOMPARE(voiceOptionSections.size(), 7);
    // removeDuplicates() returns how many it removed: 6 of 7 means that all the options stand
    // under one and the same heading.
    QCOMPARE(voiceOptionSections.removeDuplicates(), 6);
    QVERIFY2(voiceOptionSections.first().contains("Options of voice"), qPrintable(voiceOptionSections.first()));
}

// Supplies main() with an application object, which the event loop, the timers and the socket
// notifiers used by these tests depend on.
QTEST_MAIN(TestTargetSim)
#include "tst_targetsim.moc"
