// rf4ce-capture, the tool's workers without the window, run as a program against the target simulator on a
// pseudo-terminal: its events, recordings and their reports, the key test, the line capture replayed by the
// simulator, and how a run ends (a signal, the port lost, bad input).
#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"
#include "linecapture.h"
#include "protocol/packetrules.h"
#include "support/captureprogram.h"
#include "support/headlessbrowser.h"
#include "support/listedportpty.h"
#include "support/ptypair.h"
#include "support/ptyportmount.h"
#include "support/recordvalidator.h"
#include "support/simulatorprocess.h"
#include "support/voicetestdata.h"
#include "unitnames.h"
#include "voiceplan.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Set up in main() before any thread starts: a listed port that leads to a pseudo-terminal, every other
// serial device of the machine covered, for --list-ports.
PtyPair *listedPty = nullptr;
// The name as a port listing gives it, without "/dev/": listPortsTellsWhichPortIsHeld() puts that
// in front itself. Filled once in main() and read only after that.
QString listedPortName;
// Empty when main() could set up the private mount namespace. The tests that mount small file
// systems of their own look at it too, since they need the same namespace, and skip with this text
// when it is not empty.
QString listPortsSkipReason;

// Bytes before the first sample in a WAV file. recordedSamples() starts there, and
// failedWritesAreToldOnceAndFailTheRun() takes it off a file's size to count the samples in it.
const int WaveHeaderSize = 44;
// Samples per second. The generated voices are sized by it: 8000 samples for voiceSamples(), at
// least 32,000 for spokenSamples().
const int VoiceSampleRate = 16000;
// The longest that one wait may take, not a pace: the waits that use it return as soon as what
// they wait for has happened, so a generous value costs time only when a test fails.
const int WaitMs = 30000;

// Half a second of two tones, loud enough that some samples reach the ends of the 16-bit range.
QVector<int16_t> voiceSamples()
{
    // Half of 16,000: 8000 samples, which make 16,000 bytes in a WAV file.
    // failedWritesAreToldOnceAndFailTheRun() counts on one such recording being larger than its 8
    // KiB file system.
    QVector<int16_t> samples(VoiceSampleRate / 2);
    for (int i = 0; i < samples.size(); ++i) {
        const double t = double(i) / VoiceSampleRate;
        // The two tones together can reach 42,000, beyond what 16 bits hold, so the sum has to be
        // bounded before the cast: converting a double that does not fit an int16_t is undefined.
        // The samples cut off at 32767 and -32768 are what reportCountsWhatTheSimulatorInjected()
        // needs for its clipped count to be above zero.
        const double value = 30000 * std::sin(2 * M_PI * 300 * t) + 12000 * std::sin(2 * M_PI * 1700 * t);
        samples[i] = int16_t(qBound(-32768.0, value, 32767.0));
    }
    return samples;
}

// Replaces the file's content. False when the file cannot be opened, for example because its
// folder does not exist (QFile makes no folders), or when fewer bytes were taken than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The samples after the 44-byte header of a recording.
QVector<int16_t> recordedSamples(const QByteArray &wave)
{
    // Goes through the bytes in pairs, low byte first. A file no longer than the header gives no
    // samples and an odd last byte is left out: 49 bytes give the samples at 44 and 46, and byte
    // 48 is dropped.
    QVector<int16_t> samples;
    for (int i = WaveHeaderSize; i + 1 < wave.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(wave.constData() + i));
    return samples;
}

// A profile folder with a few keys; `codecLines` go before the keys.
bool writeProfile(const QString &folder, const QStringList &keys, const QVector<int> &codes,
                  const QByteArray &codecLines = QByteArray())
{
    // Lines of an ini file belong to the last section named above them. SumKey and the codec lines
    // therefore have to come before the first "[key1]", or they would be read as settings of a
    // key.
    QByteArray ini = "SumKey=" + QByteArray::number(keys.size()) + "\n" + codecLines;
    for (int i = 0; i < keys.size(); ++i) {
        // Sections are numbered from 1 while the lists count from 0: the first key goes into
        // "[key1]". `codes` must have an entry for each key, since at() allows no index past the
        // end. The rectangle is the same for all keys, as no test here looks at where a key lies.
        ini += "[key" + QByteArray::number(i + 1) + "]\nname=" + keys.at(i).toUtf8() +
               "\ncode=" + QByteArray::number(codes.at(i)) + "\nLeft=0\nTop=0\nRight=10\nBottom=10\n";
    }
    // mkpath() also succeeds for a folder that exists already, so a profile can be written into a
    // folder a test has made before.
    return QDir().mkpath(folder) && writeFile(folder + QStringLiteral("/remote.ini"), ini);
}

// The simulator's command that sends one packet, given without its checksum.
QString rawCommand(const QByteArray &packet)
{
    // toHex(' ') writes each byte as two digits with a space between bytes, the form the
    // simulator's "raw" command is given in throughout this file: the voice start packet becomes
    // "raw 00 0a 04 00 00 20 72".
    return QStringLiteral("raw ") + QString::fromLatin1(packet.toHex(' '));
}

// Builds a packet around voice bytes: version, type, number of payload bytes, payload. No checksum
// is added, as rawCommand() expects.
QByteArray voicePacket(const QByteArray &payload)
{
    // The length travels in a single byte, so a payload may have at most 255 bytes; a longer one
    // would be announced with a length that does not fit it. QByteArray(1, ...) starts the array,
    // so that the pluses after it append to a byte array rather than add up characters.
    return QByteArray(1, char(ProtocolVersion)) + char(VoiceDataPacket) + char(payload.size()) + payload;
}

// Version 0, type 0x0a, four payload bytes 00 00 20 72. The program answers it with a
// "voice_start" event and starts a recording; the trace checked in eventsComeInOrderWithKeyNames()
// shows the same four bytes for the voice start there.
const QByteArray voiceStartPacket = QByteArray::fromHex("000a0400002072");

// Shared by scriptedSession(), which has the simulator send this voice, and
// scriptedCorruptedPackets(), which works out how many of its packets are spoiled. Were the two to
// differ, the number of "rejected" events expected would no longer fit the run.
const QString scriptedVoiceOptions = QStringLiteral("drop=5 overflow=3 corrupt=7");

// What the simulator injects into one recording, worked out from the packets it sends: which blocks reach
// the tool whole, which lose bytes with a corrupted packet, and what the whole ones carry in byte 0.
struct InjectedRecording
{
    // Whole blocks in the stream sent, the lost ones included: blocks is decoded plus lost. Blocks
    // that the simulator leaves out with "drop" are not in the stream and so not in this number.
    int blocks = 0;
    int decoded = 0;
    // Blocks with at least one byte in a packet sent with a wrong checksum.
    int lost = 0;
    // Decoded blocks whose sequence number is not the one that should follow.
    int gaps = 0;
    int overflows = 0;
};

// Puts the payloads of the voice packets end to end and cuts the result into blocks, as a receiver
// has to, because packets and blocks need not have the same limits. A second list remembers for
// each byte whether its packet was spoiled.
InjectedRecording injectedInto(const QList<TimedPacket> &packets, int blockSize)
{
    // The bytes of spoiled packets go into the stream as well. They keep their place, so the
    // blocks after them still start at multiples of the block size.
    QByteArray stream;
    QVector<bool> byteLost;
    for (const TimedPacket &packet : packets) {
        // The packets that start and end the voice carry no block data and would shift all blocks
        // if they were counted.
        if (uchar(packet.packet.at(PacketTypeIndex)) != VoiceDataPacket)
            continue;
        const QByteArray payload = packet.packet.mid(PacketPayloadIndex);
        stream += payload;
        byteLost += QVector<bool>(payload.size(), packet.corruptChecksum);
    }
    InjectedRecording injected;
    // Whole blocks only: bytes at the end that do not fill a block are left out.
    injected.blocks = stream.size() / blockSize;
    int expected = 0;
    for (int block = 0; block < injected.blocks; ++block) {
        const int first = block * blockSize;
        // A single lost byte costs the whole block. When packets are not aligned with blocks, one
        // spoiled packet can therefore cost two blocks: with blocks of 104 bytes, a packet holding
        // bytes 100 to 199 spoils blocks 0 and 1.
        if (byteLost.mid(first, blockSize).contains(true)) {
            ++injected.lost;
            // A lost block still uses up its sequence number, so that the block after it is not
            // counted as a gap on top of the loss. The number runs from 0 to 127 and starts again:
            // after 127 comes 0.
            expected = (expected + 1) % 128;
            continue;
        }
        ++injected.decoded;
        const uchar header = uchar(stream.at(first));
        // The first block is expected to carry 0. A block that was left out shows in the next one:
        // when 3 is followed by 5, the number expected is 4 and one gap is counted.
        if ((header & VoiceSequenceMask) != expected)
            ++injected.gaps;
        if (header & VoiceOverflowFlag)
            ++injected.overflows;
        // Goes on from the number actually found. After the jump from 3 to 5 the next expected is
        // 6, so a single missing block gives one gap and not one for each block that follows.
        expected = ((header & VoiceSequenceMask) + 1) % 128;
    }
    return injected;
}

double dbfs(double magnitude)
{
    // A magnitude of 32768 is 0 dB, half of it about -6.02 dB. Zero gives minus infinity, so a
    // caller has to have some sound to measure.
    return 20 * std::log10(magnitude / 32768.0);
}

// A folder on a file system of its own with room for `kibibytes`, read-only if asked. Only inside the
// private mount namespace that main() sets up.
bool mountSmallFolder(const QString &folder, int kibibytes, bool readOnly = false)
{
    // mount() takes the path as bytes in the file system's encoding, not as a QString.
    const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
    // The size limit is what makes writes fail with "No space left on device" once the folder is
    // full. The mode lets any user write into it.
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0777";
    // The folder has to exist before something can be mounted on it, hence mkpath() first. What
    // the folder held before is hidden by the mount, so call this before writing files into it.
    if (!QDir().mkpath(folder) || mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0)
        return false;
    // Changes the mount just made to read-only. Writing then fails whoever the test runs as, root
    // included, which taking away the write permission would not achieve.
    return !readOnly || mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Two seconds that sound a little like speech: syllables of a voiced tone that glides, with a breath of
// noise, and short pauses between them. Each seed gives another sentence, which does not match the first.
QVector<int16_t> spokenSamples(quint32 seed)
{
    // The same seed gives the same samples within one build.
    // checksDecideTheExitCodeAndTheJUnitResults() relies on this: it calls the function again with
    // seed 1 and cuts from the result pieces that match the speech file which initTestCase()
    // wrote.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    QVector<int16_t> samples;
    // Kept from one syllable to the next, as is the breath below, so that neither starts anew with
    // each syllable.
    double phase = 0;
    double breath = 0;
    // Whole syllables with their pauses are added until 32,000 samples are reached, so the result
    // usually runs a little over two seconds; the messages expected further down speak of a
    // reference of 2.005 s.
    while (samples.size() < 2 * VoiceSampleRate) {
        // Between 0.12 and 0.32 s, that is 1920 to 5120 samples. Each draw moves the generator on:
        // one draw more or less, or in another order, gives another sentence, and the expected
        // figures that depend on it would change.
        const int length = int(VoiceSampleRate * (0.12 + 0.2 * unit(random)));
        const double startPitch = 110 + 140 * unit(random);
        const double endPitch = 110 + 140 * unit(random);
        for (int i = 0; i < length; ++i) {
            const double position = double(i) / length;
            // Half a sine wave over the syllable: it starts at zero, is loudest in the middle and
            // falls back towards zero, so the syllable does not begin or end with a click.
            const double envelope = std::sin(M_PI * position);
            // Adds up the phase step by step instead of multiplying the pitch by the time. The
            // pitch changes with each sample, and a product would make the phase run ahead of the
            // glide that is meant.
            phase += 2 * M_PI * (startPitch + (endPitch - startPitch) * position) / VoiceSampleRate;
            // Each value keeps four fifths of the one before and takes one fifth of new noise,
            // which softens it. Starting from 0 and fed with values between -1 and 1, it stays
            // within that range.
            breath = 0.8 * breath + 0.2 * (2 * unit(random) - 1);
            // The amplitudes add up to at most 7000 + 3500 + 2000 + 6000 = 18,500, well within 16
            // bits, so this voice stays clear of full scale, unlike voiceSamples(). The check that
            // asks for a peak of -0.1 dBFS fails because of it.
            const double value = envelope * (7000 * std::sin(phase) + 3500 * std::sin(3 * phase + 0.5) +
                                             2000 * std::sin(5 * phase) + 6000 * breath);
            samples.append(int16_t(qBound(-32768.0, value, 32767.0)));
        }
        // A pause of 480 to 1600 zero samples, 0.03 to 0.10 s. It differs from syllable to
        // syllable, which leaves less chance for the sentence to match itself when it is shifted.
        samples += QVector<int16_t>(int(VoiceSampleRate * (0.03 + 0.07 * unit(random))), 0);
    }
    return samples;
}

// What xmllint says about a file against each JUnit schema CI servers use; empty when both take it.
QString junitSchemaProblems(const QString &file)
{
    // A missing xmllint is reported as a problem, not as a reason to skip: a test using this fails
    // on a machine without it instead of passing with its results unchecked.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return QStringLiteral("xmllint is missing (scripts/install-deps.sh test installs libxml2-utils)");
    QString problems;
    // Both schemas are tried even when the first refuses the file, so that the message tells about
    // both.
    for (const char *schema : {"jenkins-junit.xsd", "ant-junit.xsd"}) {
        QProcess lint;
        // With --noout xmllint does not print the document, only its messages. The folder of the
        // schemas is fixed when the test is built, through the RF4CE_SOURCE_DIR macro.
        lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                             QStringLiteral(RF4CE_SOURCE_DIR "/tests/junit/") + QLatin1String(schema), file});
        if (!lint.waitForFinished(WaitMs) || lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0)
            problems +=
                QLatin1String(schema) + QStringLiteral(": ") + QString::fromLocal8Bit(lint.readAllStandardError());
    }
    return problems;
}

// The testcases of a JUnit file as "classname/name", and those with a failure or an error.
// The artifacts of a unit's test record, one JSON object a line.
QVector<QJsonObject> recordArtifacts(const QString &file)
{
    // Splitting leaves an empty piece after the last line feed, which is skipped below. A line
    // that is not a JSON object is kept as an empty object, so positions in the result still count
    // the lines that hold something.
    QVector<QJsonObject> artifacts;
    for (const QByteArray &line : readFile(file).split('\n')) {
        if (!line.isEmpty())
            artifacts.append(QJsonDocument::fromJson(line).object());
    }
    return artifacts;
}

// What the tests look at in a JUnit file. `failed` and `messages` go together: the entry at one
// index in each comes from the same failure or error element.
struct JUnitResults
{
    QString suiteName;
    QMap<QString, QString> properties;
    // "classname/name" of the testcases, whether passed or not.
    QStringList cases;
    QStringList failed;
    QStringList messages;
    // -1 until a testsuite element has been read, so that a file without one cannot pass for a
    // file with no failures. The same goes for the errors below.
    int failures = -1;
    int errors = -1;
};

// Reads the file as one flat run of start elements and ignores how they are nested. That is
// enough, because a failure stands within its testcase and so comes after it and before the next
// one.
JUnitResults readJUnit(const QString &file)
{
    JUnitResults results;
    QXmlStreamReader xml(readFile(file));
    QString current;
    // readNextStartElement() also returns false at the end of an element, which is not the end of
    // the file; only both conditions together end the loop. Broken XML puts the reader at its end
    // too, so the loop stops and returns what was read until then.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        // Reached at the end of an element, which has no attributes worth reading.
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            results.suiteName = attributes.value(QStringLiteral("name")).toString();
            results.failures = attributes.value(QStringLiteral("failures")).toInt();
            results.errors = attributes.value(QStringLiteral("errors")).toInt();
        } else if (xml.name() == QLatin1String("property")) {
            results.properties.insert(attributes.value(QStringLiteral("name")).toString(),
                                      attributes.value(QStringLiteral("value")).toString());
        } else if (xml.name() == QLatin1String("testcase")) {
            // Remembered for the failure or error elements that may follow within this testcase;
            // they do not name it themselves.
            current = attributes.value(QStringLiteral("classname")).toString() + QLatin1Char('/') +
                      attributes.value(QStringLiteral("name")).toString();
            results.cases << current;
        } else if (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")) {
            // Failures and errors are put into one list. The counts of the testsuite element keep
            // them apart for the tests that need to know which it was.
            results.failed << current;
            results.messages << attributes.value(QStringLiteral("message")).toString();
        }
    }
    return results;
}

// A page as headless Chromium shows it: what a test-only page that holds it in a frame finds in it once it
// has loaded (every picture decoded, every player's file loaded), what the browser logged from the page's
// console (a blocked resource, a script error), and a screenshot.
struct BrowserView
{
    // The object that the script of the check page writes: images, players, number of scripts,
    // page and frame width, the key rows passed and failed, and the text of an error if the script
    // met one.
    QJsonObject found;
    QStringList consoleLines;
    QImage screenshot;
};

const char *const browserCheckPage = R"(<!DOCTYPE html>
<html><body><iframe id="report" src="%1" width="1000" height="800"></iframe><pre id="found"></pre>
<script>
function report() {
  const found = {images: [], players: [], scripts: -1, keysPressed: 0, keysNeverPressed: 0, error: ''};
  try {
    const page = document.getElementById('report').contentDocument;
    for (const image of page.images)
      found.images.push({alt: image.alt, complete: image.complete, width: image.naturalWidth,
                         height: image.naturalHeight});
    for (const player of page.querySelectorAll('audio'))
      found.players.push({src: player.getAttribute('src'), readyState: player.readyState,
                          error: player.error ? player.error.code : 0, duration: player.duration});
    found.scripts = page.scripts.length;
    found.pageWidth = page.documentElement.scrollWidth;
    found.frameWidth = page.documentElement.clientWidth;
    found.keysPressed = page.querySelectorAll('tr.passed').length;
    found.keysNeverPressed = page.querySelectorAll('tr.failed').length;
    found.keysNotJudged = page.querySelectorAll('tr.unchecked').length;
  } catch (e) {
    found.error = String(e);
  }
  document.getElementById('found').textContent = JSON.stringify(found);
}
// The players load their files on their own: wait until each has its length or has given up.
function whenPlayersSettle(tries) {
  const page = document.getElementById('report').contentDocument;
  const pending = page ? [...page.querySelectorAll('audio')].filter(p => p.readyState < 1 && !p.error) : [];
  if (pending.length > 0 && tries > 0)
    setTimeout(() => whenPlayersSettle(tries - 1), 50);
  else
    report();
}
window.addEventListener('load', () => whenPlayersSettle(200));
</script></body></html>
)";

bool openInBrowser(const QString &page, BrowserView &view, QString &problem)
{
    HeadlessBrowser browser;
    BrowserFindings findings;
    if (!browser.check(QString::fromLatin1(browserCheckPage), page, findings, problem) ||
        !browser.screenshot(page, QSize(1000, 1400), view.screenshot, problem))
        return false;
    view.found = findings.found;
    view.consoleLines = findings.consoleLines;
    return true;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedRuns_data();
    void refusedRuns();
    void replayRefusesUnusableCaptures_data();
    void replayRefusesUnusableCaptures();
    void lineCaptureRoundTrip();
    void eventsComeInOrderWithKeyNames_data();
    void eventsComeInOrderWithKeyNames();
    void reportCountsWhatTheSimulatorInjected_data();
    void reportCountsWhatTheSimulatorInjected();
    void wrongCodecIsHintedInTheRecordingEvent_data();
    void wrongCodecIsHintedInTheRecordingEvent();
    void keyTestPassesOnceEveryKeyIsPressed();
    void unitNamesTheRunAndItsFiles();
    void guidedRunThroughATerminal_data();
    void guidedRunThroughATerminal();
    void hostileUnitIdShownAsText();
    void runsOfOneUnitInOneSecondKeepTheirFiles();
    void listPortsDoesNotWaitForAPortThatDoesNotAnswer();
    void scannedUnitIdWithANulIsRefused_data();
    void scannedUnitIdWithANulIsRefused();
    void foldersOfTheNamedFilesMadeOnFirstUse();
    void guideWhoseInputEndedEndsTheCheckCutShort();
    void keyTestFailsListingTheKeysNeverPressed_data();
    void keyTestFailsListingTheKeysNeverPressed();
    void captureReplayedGivesTheSameEventsAndRecordings();
    void recordingInProgressIsSavedWhenTheRunEnds_data();
    void recordingInProgressIsSavedWhenTheRunEnds();
    void listPortsTellsWhichPortIsHeld();
    void namedFilesAreUntouchedUntilThePortOpens();
    void failedWritesAreToldOnceAndFailTheRun_data();
    void failedWritesAreToldOnceAndFailTheRun();
    void unwritableOutputFolderIsRefusedAtStart();
    void closedOutputEndsTheRunLikeCtrlC();
    void keyTestWaitsForTheRecordingOfItsLastKey();
    void textAndTimesReadBackUnambiguously();
    void referenceIsComparedWithEachRecording_data();
    void referenceIsComparedWithEachRecording();
    void checksDecideTheExitCodeAndTheJUnitResults_data();
    void checksDecideTheExitCodeAndTheJUnitResults();
    void reportAndResultsAreWrittenHoweverTheRunEnds_data();
    void reportAndResultsAreWrittenHoweverTheRunEnds();
    void cleanRunsWriteNothingOnStandardError_data();
    void cleanRunsWriteNothingOnStandardError();
    void reportOpensInABrowser();
    void resultFilesOnAFullDisk_data();
    void resultFilesOnAFullDisk();
    void pageSaysPassedOnlyForWhatWasChecked_data();
    void pageSaysPassedOnlyForWhatWasChecked();
    void longKeyNamesStayOnThePage();

private:
    // False, with the reason as a warning in the test's output, when the simulator does not start;
    // callers wrap it in QVERIFY.
    bool startSimulator(SimulatorProcess &simulator, const QStringList &arguments);
    void sendToSimulator(SimulatorProcess &simulator, const QStringList &commands);
    // A run of rf4ce-capture connected to `simulator`, its events waited for up to "connected".
    void startCapture(CaptureProgram &capture, SimulatorProcess &simulator, const QStringList &arguments);
    // Starts a recording of `blocks` that never ends, then a key report, and once the key is out (the
    // protocol worker has handed every voice byte before it to the audio worker) ends the run: "quit" loses
    // the port, "sigterm", "sigint" and "sighup" send that signal. The program's exit code, or -1.
    int endRunWithRecordingUnderWay(CaptureProgram &capture, SimulatorProcess &simulator,
                                    const QVector<QByteArray> &blocks, const QString &end);
    // The scripted session that several tests look at: heartbeats, keys by name, a short key report, an
    // unknown packet type, a rejected packet and a recording, with the pair request sent at the start.
    QStringList scriptedSession();
    // The part of the session's outcome that does not depend on the voice options, up to and
    // including the start of the voice.
    QVector<QPair<QString, QString>> scriptedSessionEvents();
    // How many of the scripted recording's voice packets the simulator sends with a wrong checksum.
    int scriptedCorruptedPackets();

    // Holds the voice files and a folder for each test and data row. Removed when the test object
    // is destroyed.
    QTemporaryDir directory;
    // WAV file of voiceSamples(): half a second that reaches full scale, for the tests that care
    // about counts and not about speech.
    QString voiceFile;
    // A sentence as the remote's microphone hears it, and another one.
    QString speechFile;
    // Has a space in its name, so a command naming it has to put the path in quotes.
    QString otherSpeechFile;
};

void TestCapture::initTestCase()
{
    QVERIFY(directory.isValid());
    QVERIFY2(QFileInfo(CaptureProgram::program()).isExecutable(), qPrintable(CaptureProgram::program()));
    QVERIFY2(QFileInfo(SimulatorProcess::builtProgram()).isExecutable(), qPrintable(SimulatorProcess::builtProgram()));
    voiceFile = directory.filePath(QStringLiteral("voice.wav"));
    QVERIFY(writeFile(voiceFile, waveFileOf(voiceSamples())));
    speechFile = directory.filePath(QStringLiteral("speech.wav"));
    QVERIFY(writeFile(speechFile, waveFileOf(spokenSamples(1))));
    otherSpeechFile = directory.filePath(QStringLiteral("other speech.wav"));
    QVERIFY(writeFile(otherSpeechFile, waveFileOf(spokenSamples(2))));
}

void TestCapture::init()
{
    // Each test gets an empty folder of its own as the programs' working directory.
    const QString folder =
        directory.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                           QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    // Begins with an empty folder even when one of this name is left over. The name is the test's
    // name and the row's with underscores for spaces: the row "results, page beside them" of
    // resultFilesOnAFullDisk gives "resultFilesOnAFullDiskresults,_page_beside_them".
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // The test's own relative names now lead to the same files as those of the programs, which are
    // started in this folder too.
    QVERIFY(QDir::setCurrent(folder));
}

void TestCapture::cleanup()
{
    // Back to the parent folder, so that the process does not stand in a folder that init() or the
    // end of the test may remove.
    QDir::setCurrent(directory.path());
}

// Starts the simulator with both of its regular heartbeats off. They would come at moments of
// their own and turn up between the events whose order the tests compare; the heartbeats that are
// tested are sent as raw packets instead.
bool TestCapture::startSimulator(SimulatorProcess &simulator, const QStringList &arguments)
{
    QString error;
    const bool started = simulator.start(SimulatorProcess::builtProgram(),
                                         QStringList{QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                                                     QStringLiteral("--controller-heartbeat"), QStringLiteral("off")} +
                                             arguments,
                                         &error);
    if (!started)
        qWarning("%s", qPrintable(error));
    return started;
}

// A failed check here ends this function only, not the test that called it. Qt Test has recorded
// the failure by then, so the test counts as failed even though it goes on.
void TestCapture::sendToSimulator(SimulatorProcess &simulator, const QStringList &commands)
{
    for (const QString &command : commands)
        QVERIFY2(simulator.send(command), qPrintable(command));
}

int TestCapture::endRunWithRecordingUnderWay(CaptureProgram &capture, SimulatorProcess &simulator,
                                             const QVector<QByteArray> &blocks, const QString &end)
{
    // A voice start and blocks but no voice end, so the recording is still open when the run is
    // ended.
    QStringList commands{rawCommand(voiceStartPacket)};
    for (const QByteArray &block : blocks)
        commands << rawCommand(voicePacket(block));
    // Comes after the last block on the same line, so its event tells that all bytes before it
    // have been read. Ending the run earlier could cut off blocks and make the expected number a
    // matter of timing.
    commands << QStringLiteral("key 5 1");
    for (const QString &command : commands) {
        if (!simulator.send(command))
            return -1;
    }
    // Waits for a JSON event, so the capture must have been started with --json; a run with text
    // output would only run into the time limit here.
    if (!capture.waitForEvent(QStringLiteral("key")))
        return -1;
    // The simulator's end takes the pseudo-terminal with it. The program gets no signal in this
    // case and has to notice by itself that its port is gone, which is why finish() is called and
    // not stop().
    if (end == QLatin1String("quit"))
        return simulator.send(QStringLiteral("quit")) ? capture.finish() : -1;
    // Used for "sigint" as well as for any name not handled below.
    int signalNumber = SIGINT;
    if (end == QLatin1String("sigterm"))
        signalNumber = SIGTERM;
    else if (end == QLatin1String("sighup"))
        signalNumber = SIGHUP;
    return capture.stop(signalNumber);
}

void TestCapture::startCapture(CaptureProgram &capture, SimulatorProcess &simulator, const QStringList &arguments)
{
    // The port comes first and the caller's options after it. The program runs in the test's
    // folder, where relative file names are looked for afterwards.
    capture.start(QStringList{QStringLiteral("--port"), simulator.devicePath()} + arguments, QDir::currentPath());
    // The workers run once "connected" is out: what the simulator sends from now on reaches them.
    const bool connected =
        capture.waitForLine([](const QString &line) { return line.contains(QLatin1String("connected")); });
    // What the program wrote to standard error is read only for this message when it did not connect: the
    // tests that check standard error read it when the program ends.
    if (!connected)
        QFAIL(qPrintable(capture.outputLines.join(QLatin1Char('\n')) +
                         QString::fromLocal8Bit(capture.process.readAllStandardError())));
}

// The order has to fit scriptedSessionEvents(): each command gives one event there, except "press
// ok 50", which gives a press and a release. With the pair request in front, the nine commands
// make eleven events, the last being the start of the voice.
QStringList TestCapture::scriptedSession()
{
    return {
        QStringLiteral("raw 00 00 00"),
        QStringLiteral("raw 00 1e 01 07"),
        QStringLiteral("press ok 50"),
        QStringLiteral("key \"volume up\" 3"),
        // Key code 0xc8 is -56 as the protocol reads it, and no key of the profile.
        QStringLiteral("key 200 1"),
        QStringLiteral("raw 00 0a 02 01 00"),
        QStringLiteral("raw 00 05 01 02"),
        QStringLiteral("raw 00 0a 04 01 00 00 05 badsum"),
        QStringLiteral("voice %1 fast %2").arg(voiceFile, scriptedVoiceOptions),
    };
}

// Asks the simulator's own parser and planner, so the number follows the options without being
// written down here. The plan is made from voiceSamples(), the content of the file that
// scriptedSession() names; "voice.wav" only completes the command. -1 when the options cannot be
// read, which the caller's check for more than zero turns into a failure.
int TestCapture::scriptedCorruptedPackets()
{
    SimCommand command;
    QString error;
    QList<TimedPacket> packets;
    if (!parseSimCommand(QStringLiteral("voice voice.wav ") + scriptedVoiceOptions, command, error) ||
        !planVoiceRecording(voiceSamples(), command.voice, packets, error))
        return -1;
    // Counts the packets marked to go out with a wrong checksum; each of them is rejected by the
    // program with an event of its own.
    return int(std::count_if(packets.begin(), packets.end(),
                             [](const TimedPacket &packet) { return packet.corruptChecksum; }));
}

// Every event of the scripted session: its name and its text form after the stamp.
QVector<QPair<QString, QString>> TestCapture::scriptedSessionEvents()
{
    // The second text of each pair is what a run with text output prints after the date and time.
    // The rejected packets of the voice, its end and the recording are left out here, because
    // their number depends on the voice options; the test adds them.
    return {
        {QStringLiteral("sent"), QStringLiteral("sent pair request")},
        {QStringLiteral("heartbeat"), QStringLiteral("heartbeat target")},
        {QStringLiteral("heartbeat"), QStringLiteral("heartbeat controller")},
        {QStringLiteral("key"), QStringLiteral("key 12 \"ok\" pressed")},
        {QStringLiteral("key"), QStringLiteral("key 12 \"ok\" released")},
        {QStringLiteral("key"), QStringLiteral("key 19 \"volume up\" timed press")},
        {QStringLiteral("key"), QStringLiteral("key -56 pressed")},
        {QStringLiteral("packet"), QStringLiteral("packet PACKET -- Ver: 0x0, Type: 0xa, Len: 2: 0x1, 0x0, END")},
        {QStringLiteral("packet"), QStringLiteral("packet PACKET -- Ver: 0x0, Type: 0x5, Len: 1: 0x2, END")},
        {QStringLiteral("rejected"), QStringLiteral("rejected: Error in packet, checksum != 0x00. checksum=ff")},
        {QStringLiteral("voice_start"), QStringLiteral("voice start")},
    };
}

void TestCapture::refusedRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString port = QStringLiteral("/dev/rf4ce-test-no-such-port");
    const QStringList withPort{QStringLiteral("--port"), port};
    QTest::newRow("unknown option") << (withPort + QStringList{"--loud"}) << 2 << "Unknown option 'loud'";
    QTest::newRow("stray argument") << (withPort + QStringList{"now"}) << 2 << "unexpected argument 'now'";
    QTest::newRow("no port") << QStringList{"--json"} << 2 << "no port";
    QTest::newRow("port given twice") << (withPort + withPort) << 2 << "--port is given more than once";
    QTest::newRow("missing profile") << (withPort + QStringList{"--profile", "NoSuchRemote"}) << 2
                                     << "no profile 'NoSuchRemote'";
    // Said before the operator is asked to scan the unit, not after.
    QTest::newRow("missing profile, the unit to be scanned")
        << (withPort + QStringList{"--unit", "-", "--profile", "NoSuchRemote"}) << 2 << "no profile 'NoSuchRemote'";
    QTest::newRow("profile folder without a key map")
        << (withPort + QStringList{"--profile", "{empty}"}) << 2 << "holds no key map file remote.ini";
    QTest::newRow("unknown codec") << (withPort + QStringList{"--codec", "loud"}) << 2
                                   << "--codec takes hardware, software or custom";
    QTest::newRow("a line feed in what is quoted stays on the one line")
        << (withPort + QStringList{"--codec", "lo\nud"}) << 2 << "not 'lo\\nud'";
    QTest::newRow("custom codec without a profile")
        << (withPort + QStringList{"--codec", "custom"}) << 2 << "give --profile too";
    QTest::newRow("custom codec from a profile without one")
        << (withPort + QStringList{"--codec", "custom", "--profile", "{keys}"}) << 2 << "has no codec settings";
    QTest::newRow("custom codec with a block size no voice stream uses")
        << (withPort + QStringList{"--codec", "custom", "--profile", "{huge}"}) << 2 << "cannot be used";
    QTest::newRow("key test without a profile") << (withPort + QStringList{"--key-test"}) << 2 << "give --profile too";
    QTest::newRow("timeout without a key test")
        << (withPort + QStringList{"--timeout", "5"}) << 2 << "--timeout goes with --key-test";
    QTest::newRow("duration not a number")
        << (withPort + QStringList{"--duration", "soon"}) << 2 << "--duration takes a number of seconds";
    QTest::newRow("duration zero") << (withPort + QStringList{"--duration", "0"}) << 2
                                   << "--duration takes a number of seconds";
    QTest::newRow("capture file in a folder under a file")
        << (withPort + QStringList{"--capture", "{file}/line.cap"}) << 2 << "there is no folder";
    QTest::newRow("capture file is a FIFO nobody reads")
        << (withPort + QStringList{"--capture", "{fifo}"}) << 2 << "it is not a regular file";
    QTest::newRow("trace and capture the same file")
        << (withPort + QStringList{"--trace", "same.txt", "--capture", "./same.txt"}) << 2
        << "--trace and --capture name the same file same.txt";
    QTest::newRow("output folder is a file")
        << (withPort + QStringList{"--out", "{file}"}) << 2 << "as the output folder: it is not a folder";
    QTest::newRow("output folder under a file")
        << (withPort + QStringList{"--out", "{file}/recordings"}) << 2 << "file is not a folder";
    QTest::newRow("list-ports with a port")
        << (withPort + QStringList{"--list-ports"}) << 2 << "--list-ports goes only with --json";
    QTest::newRow("min-snr without a reference")
        << (withPort + QStringList{"--min-snr", "20"}) << 2 << "--min-snr checks each recording against a reference";
    QTest::newRow("min-snr not a number") << (withPort + QStringList{"--reference", "{speech}", "--min-snr", "loud"})
                                          << 2 << "--min-snr takes a number of dB, not 'loud'";
    QTest::newRow("min-peak-dbfs above full scale")
        << (withPort + QStringList{"--min-peak-dbfs", "3"}) << 2 << "--min-peak-dbfs takes a level in dBFS, 0 or below";
    QTest::newRow("max-lost-blocks negative")
        << (withPort + QStringList{"--max-lost-blocks", "-1"}) << 2 << "--max-lost-blocks takes a whole number";
    QTest::newRow("reference missing") << (withPort + QStringList{"--reference", "no-such.wav"}) << 2
                                       << "as the reference: ";
    QTest::newRow("reference at another rate")
        << (withPort + QStringList{"--reference", "{speech8k}"}) << 2 << "as the reference: ";
    QTest::newRow("reference not a WAV") << (withPort + QStringList{"--reference", "{file}"}) << 2
                                         << "as the reference: ";
    // A FIFO would hold the run before it starts, a device would be read without end.
    QTest::newRow("reference is a FIFO nobody writes") << (withPort + QStringList{"--reference", "{fifo}"}) << 2
                                                       << "as the reference: cannot be read: not a regular file";
#ifdef Q_OS_UNIX
    QTest::newRow("reference is a device") << (withPort + QStringList{"--reference", "/dev/zero"}) << 2
                                           << "as the reference: cannot be read: not a regular file";
#endif
    QTest::newRow("report and trace the same file")
        << (withPort + QStringList{"--trace", "run.html", "--report", "./run.html"}) << 2
        << "--trace and --report name the same file run.html";
    QTest::newRow("junit over the reference")
        << (withPort + QStringList{"--reference", "{speech}", "--junit", "{speech}"}) << 2
        << "--junit and --reference name the same file";
    // Two names for one file that does not exist yet: through a link to its folder, and as the output folder.
    QTest::newRow("report and junit through a link to their folder")
        << (withPort + QStringList{"--report", "linkdir/a.out", "--junit", "real/a.out"}) << 2
        << "--report and --junit name the same file linkdir/a.out";
    QTest::newRow("output folder and report the same new path")
        << (withPort + QStringList{"--out", "new", "--report", "new"}) << 2
        << "--out and --report name the same path new";
    QTest::newRow("reference without samples")
        << (withPort + QStringList{"--reference", "{nothing}"}) << 2 << "as the reference: it holds no samples";
    QTest::newRow("reference of one sample")
        << (withPort + QStringList{"--reference", "{one}"}) << 2
        << "as the reference: it holds 1 sample(s) (0.000 s); a reference needs at least 1 s (16000 samples)";
    QTest::newRow("silent reference") << (withPort + QStringList{"--reference", "{silent}"}) << 2
                                      << "as the reference: it is silent: no sample reaches -60 dBFS";
    QTest::newRow("min-snr above the highest ratio")
        << (withPort + QStringList{"--reference", "{speech}", "--min-snr", "120.5"}) << 2
        << "--min-snr takes a number of dB up to 120, not '120.5'";
    QTest::newRow("min-coverage without a reference") << (withPort + QStringList{"--min-coverage", "50"}) << 2
                                                      << "--min-coverage checks each recording against a reference";
    QTest::newRow("min-coverage above 100")
        << (withPort + QStringList{"--reference", "{speech}", "--min-coverage", "101"}) << 2
        << "--min-coverage takes a percentage from 0 to 100, not '101'";
    // A folder not there yet would be made, but not for a port that does not open.
    QTest::newRow("report in a missing folder, the port not opened")
        << (withPort + QStringList{"--report", "no/such/folder/run.html"}) << 3 << "cannot open " + port;
    QTest::newRow("junit file is a folder") << (withPort + QStringList{"--junit", "{empty}"}) << 2 << "it is a folder";
    QTest::newRow("port that cannot be opened") << withPort << 3 << "cannot open " + port;
}

void TestCapture::refusedRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QVERIFY(QDir().mkpath(QStringLiteral("empty")));
    QVERIFY(writeProfile(QStringLiteral("keys"), {QStringLiteral("one")}, {1}));
    QVERIFY(writeProfile(QStringLiteral("huge"), {QStringLiteral("one")}, {1},
                         "AudioDecodeType=IMADPCM\nAudioCompressedBufferSize=4097\nOffset=0\nGain=1\n"));
    QVERIFY(writeFile(QStringLiteral("file"), "not a folder"));
    QVERIFY(QFile::exists(QStringLiteral("fifo")) || mkfifo("fifo", 0600) == 0);
    // A WAV the reference check would take but for its rate.
    QByteArray slowWave = readFile(speechFile);
    QVERIFY(slowWave.size() >= 44);
    char rates[8];
    qToLittleEndian<quint32>(8000, rates);      // samples a second
    qToLittleEndian<quint32>(16000, rates + 4); // bytes a second
    slowWave.replace(24, 8, QByteArray(rates, 8));
    QVERIFY(writeFile(QStringLiteral("speech8k.wav"), slowWave));
    QVERIFY(writeFile(QStringLiteral("nothing.wav"), waveFileOf({})));
    QVERIFY(writeFile(QStringLiteral("one.wav"), waveFileOf({12000})));
    QVERIFY(writeFile(QStringLiteral("silent.wav"), waveFileOf(QVector<int16_t>(2 * VoiceSampleRate, 0))));
    QVERIFY(QDir().mkpath(QStringLiteral("real")));
    QVERIFY(QFile::exists(QStringLiteral("linkdir")) || QFile::link(QStringLiteral("real"), QStringLiteral("linkdir")));
    for (QString &argument : arguments) {
        for (const char *name : {"nothing", "one", "silent"})
            argument.replace(QStringLiteral("{%1}").arg(QLatin1String(name)),
                             QDir::current().filePath(QLatin1String(name) + QStringLiteral(".wav")));
        argument.replace(QLatin1String("{fifo}"), QDir::current().filePath(QStringLiteral("fifo")));
        argument.replace(QLatin1String("{empty}"), QDir::current().filePath(QStringLiteral("empty")));
        argument.replace(QLatin1String("{keys}"), QDir::current().filePath(QStringLiteral("keys")));
        argument.replace(QLatin1String("{huge}"), QDir::current().filePath(QStringLiteral("huge")));
        argument.replace(QLatin1String("{file}"), QDir::current().filePath(QStringLiteral("file")));
        argument.replace(QLatin1String("{speech}"), speechFile);
        argument.replace(QLatin1String("{speech8k}"), QDir::current().filePath(QStringLiteral("speech8k.wav")));
    }

    CaptureProgram capture;
    capture.start(arguments, QDir::currentPath());
    QCOMPARE(capture.finish(), exitCode);
    QCOMPARE(capture.outputLines, QStringList());
    const QStringList errors = capture.ownErrorLines();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
    // A refused run makes nothing.
    QVERIFY(!QFileInfo::exists(QStringLiteral("no")));
}

void TestCapture::replayRefusesUnusableCaptures_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");

    QTest::newRow("no such file") << QByteArray() << "No such file";
    // A lone line feed, because empty content means in this table that there is no file.
    QTest::newRow("empty file") << QByteArray("\n") << "the file is empty";
    QTest::newRow("not a capture") << QByteArray("RIFF....WAVEfmt \n") << "line 1: not a line capture";
    // The first line names the format and its version; a capture of a later version is refused
    // rather than half understood.
    QTest::newRow("later version") << QByteArray("rf4ce-line-capture 2\n") << "unsupported capture format";
    QTest::newRow("no direction") << QByteArray("rf4ce-line-capture 1\n0 c0 00 c1\n")
                                  << "line 2: a record needs a direction";
    QTest::newRow("odd hex") << QByteArray("rf4ce-line-capture 1\n# comment\n\n5 rx c0 0 c1\n")
                             << "line 4: bytes must be two hexadecimal digits";
    QTest::newRow("negative time") << QByteArray("rf4ce-line-capture 1\n-5 rx c0 c1\n") << "line 2: expected a record";
    QTest::newRow("bad start") << QByteArray("rf4ce-line-capture 1\nstart yesterday\n") << "line 2: 'yesterday' is not";
    // The lines that describe the capture have to come before the first record; here "port"
    // follows one.
    QTest::newRow("header after records")
        << QByteArray("rf4ce-line-capture 1\n0 rx c0 c1\nport x\n") << "line 3: 'port' after the first record";
}

void TestCapture::replayRefusesUnusableCaptures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    // Absolute, so that the path in the simulator's message can be compared with it letter by
    // letter.
    const QString file = QDir::current().filePath(QStringLiteral("line.cap"));
    if (!content.isEmpty())
        QVERIFY(writeFile(file, content));
    // Run directly, not through SimulatorProcess: the program is expected to end at once instead
    // of offering a port to connect to.
    QProcess simulator;
    simulator.start(SimulatorProcess::builtProgram(), {QStringLiteral("--replay"), file});
    QVERIFY(simulator.waitForFinished(WaitMs));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 2);
    // Nothing on standard output: no device is announced for a capture that cannot be played.
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
    const QStringList errors =
        QString::fromLocal8Bit(simulator.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("error: cannot replay %1: ").arg(file)),
             qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
}

void TestCapture::lineCaptureRoundTrip()
{
    // With milliseconds and an offset from UTC, the two parts of a time most easily lost when it
    // is written as text and read back.
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-03-07T14:05:09.123+01:00"), Qt::ISODateWithMs);
    // The second record was sent by the tool at 17 ms, while the third came from the target at 15
    // ms: times in a capture may step back from one direction to the other, and the order of the
    // lines is kept all the same. The single byte 7e and the cut-off c000 show that records need
    // not be whole frames.
    const QVector<LineCaptureRecord> records{{0, true, QByteArray::fromHex("c000000000c1")},
                                             {17, false, QByteArray::fromHex("c0003500 35c1")},
                                             {15, true, QByteArray::fromHex("7e")},
                                             {40, true, QByteArray::fromHex("c000")}};
    // Writes the text with the functions that produce a capture file, then reads it back with the
    // one that the replay uses. A change of the format on one side alone fails here.
    QByteArray text = lineCaptureHeader(start, QStringLiteral("/dev/pts/7"));
    for (const LineCaptureRecord &record : records)
        text += lineCaptureRecordLine(record);

    LineCapture capture;
    QString error;
    QVERIFY2(readLineCapture(text, capture, error), qPrintable(error));
    QCOMPARE(capture.start, start);
    QCOMPARE(capture.port, QStringLiteral("/dev/pts/7"));
    QCOMPARE(capture.records.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(capture.records.at(i).milliseconds, records.at(i).milliseconds);
        QCOMPARE(capture.records.at(i).fromTarget, records.at(i).fromTarget);
        QCOMPARE(capture.records.at(i).bytes, records.at(i).bytes);
    }

    // The target's side only, in file order, never earlier than the bytes before it.
    const QVector<ReplayChunk> timed = replayPlan(capture, false);
    // Three of the four records came from the target. The one at 17 ms went the other way and is
    // not played.
    QCOMPARE(timed.size(), 3);
    QCOMPARE(timed.at(0).atMilliseconds, 0);
    // 15, not 17: a record of the tool that stands earlier in the file does not hold back the
    // target's bytes. Among the target's own records the times 0, 15 and 40 already rise.
    QCOMPARE(timed.at(1).atMilliseconds, 15);
    QCOMPARE(timed.at(1).bytes, QByteArray::fromHex("7e"));
    QCOMPARE(timed.at(2).atMilliseconds, 40);
    // With `true` the pauses are left out: all chunks are due at once, still one by one and in the
    // same order.
    const QVector<ReplayChunk> fast = replayPlan(capture, true);
    QCOMPARE(fast.size(), 3);
    for (const ReplayChunk &chunk : fast)
        QCOMPARE(chunk.atMilliseconds, 0);
}

void TestCapture::eventsComeInOrderWithKeyNames_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void TestCapture::eventsComeInOrderWithKeyNames()
{
    QFETCH(bool, json);

    SimulatorProcess simulator;
    // The simulator gets the same profile as the program, so that the names in "press ok" and "key
    // volume up" stand for the same codes on both sides.
    QVERIFY(startSimulator(simulator, {QStringLiteral("--profile"), QStringLiteral("Korvath")}));
    CaptureProgram capture;
    QStringList arguments{QStringLiteral("--profile"), QStringLiteral("Korvath"), QStringLiteral("--heartbeats"),
                          QStringLiteral("--pair"),    QStringLiteral("--trace"), QStringLiteral("trace.txt")};
    if (json)
        arguments << QStringLiteral("--json");
    startCapture(capture, simulator, arguments);
    sendToSimulator(simulator, scriptedSession());
    // The word stands in the text line and in the JSON event of a finished recording, so one wait
    // serves both forms of the output.
    QVERIFY(capture.waitForLine([](const QString &line) { return line.contains(QLatin1String("recording")); }));
    QCOMPARE(capture.stop(), 0);

    // Events as they came: connected first, each rejected voice packet between the start and the end of its
    // recording, the recording after the end of its voice, stopped last.
    const int corrupted = scriptedCorruptedPackets();
    // With no spoiled packet the part of the comparison that deals with rejected voice would be
    // empty and prove nothing. It also catches the -1 of a plan that could not be made.
    QVERIFY(corrupted > 0);
    const QVector<QPair<QString, QString>> expected = scriptedSessionEvents();
    QStringList expectedNames{QStringLiteral("connected")};
    QStringList expectedTexts;
    for (const auto &event : expected) {
        expectedNames << event.first;
        expectedTexts << event.second;
    }
    // One for each spoiled voice packet, between the start and the end of the voice, where they
    // were sent.
    for (int i = 0; i < corrupted; ++i)
        expectedNames << QStringLiteral("rejected");
    expectedNames << QStringLiteral("voice_end") << QStringLiteral("recording") << QStringLiteral("stopped");

    QStringList names;
    QStringList texts;
    // The date, a space, the time with milliseconds and another space: 10 + 1 + 12 + 1 = 24
    // characters, which is the number cut off the line below.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString &line : qAsConst(capture.outputLines)) {
        if (json) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            // Each line has to be a whole JSON object by itself, so that a reader can take the
            // output line by line.
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
            const QJsonObject event = document.object();
            const QString time = event.value("time").toString();
            // The pattern is left open at its end for the offset from UTC that follows the
            // milliseconds and depends on the machine's time zone.
            QVERIFY2(QDateTime::fromString(time, Qt::ISODateWithMs).isValid() &&
                         time.contains(
                             QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"))),
                     qPrintable(line));
            names << event.value("event").toString();
        } else {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            // Skips the 24 characters of the stamp.
            texts << line.mid(24);
        }
    }
    if (json) {
        QCOMPARE(names, expectedNames);
        const QVector<QJsonObject> keys = capture.eventsNamed(QStringLiteral("key"));
        // The press and the release of "ok", the timed press of "volume up" and the press of the
        // unknown code.
        QCOMPARE(keys.size(), 4);
        // Compares the whole object, so a field that is added, renamed or of another type is
        // noticed too. Only the time cannot be known beforehand and is taken from the event
        // itself.
        QCOMPARE(keys.at(0), (QJsonObject{{"time", keys.at(0).value("time")},
                                          {"event", "key"},
                                          {"code", 12},
                                          {"name", "ok"},
                                          {"flags", 1},
                                          {"action", "pressed"}}));
        QCOMPARE(keys.at(2).value("name").toString(), QStringLiteral("volume up"));
        QCOMPARE(keys.at(2).value("action").toString(), QStringLiteral("timed press"));
        // The field is there and holds null. A missing field would be undefined, for which
        // isNull() is false.
        QVERIFY(keys.at(3).value("name").isNull());
        QCOMPARE(keys.at(3).value("code").toInt(), -56);
        QCOMPARE(capture.eventsNamed(QStringLiteral("rejected")).first().value("reason").toString(),
                 QStringLiteral("Error in packet, checksum != 0x00. checksum=ff"));
        QCOMPARE(capture.eventsNamed(QStringLiteral("sent")).first().value("command").toString(),
                 QStringLiteral("pair"));
        QCOMPARE(capture.eventsNamed(QStringLiteral("heartbeat")).at(1).value("source").toString(),
                 QStringLiteral("controller"));
        const QJsonObject stopped = capture.events().last();
        QCOMPARE(stopped.value("reason").toString(), QStringLiteral("sigterm"));
        QCOMPARE(stopped.value("exit_code").toInt(), 0);
    } else {
        QCOMPARE(texts.size(), expectedNames.size());
        // No --codec was given, so this also shows which preset a run uses by itself.
        QVERIFY2(texts.first().startsWith(QStringLiteral("connected to %1 (Hardware Codec Settings, profile Korvath)")
                                              .arg(simulator.devicePath())),
                 qPrintable(texts.first()));
        QCOMPARE(texts.mid(1, expectedTexts.size()), expectedTexts);
        // The lines after those of the script, as many as there are spoiled packets.
        const QStringList rejectedVoice = texts.mid(1 + expectedTexts.size(), corrupted);
        // filter() keeps the lines that begin like a rejection. The list equals the filtered one
        // only when all of them do.
        QCOMPARE(
            rejectedVoice.filter(QRegularExpression(QStringLiteral("^rejected: Error in packet, checksum != 0x00"))),
            rejectedVoice);
        // Counted from the end: the end of the voice, the recording and the line of the stop are
        // the last three.
        QCOMPARE(texts.at(texts.size() - 3), QStringLiteral("voice end"));
        QVERIFY2(texts.at(texts.size() - 2).startsWith(QStringLiteral("recording ")), qPrintable(texts.join('\n')));
        QCOMPARE(texts.last(), QStringLiteral("stopped: sigterm (exit code 0)"));
    }

    // The pair request reached the target.
    QTRY_VERIFY_WITH_TIMEOUT(simulator.lines().contains(QStringLiteral("received: pair request")), WaitMs);

    // The trace as the window saves it: stamped lines, heartbeats kept as asked, the commands sent and the
    // recording, joined by line feeds with none after the last.
    const QByteArray trace = readFile(QStringLiteral("trace.txt"));
    QVERIFY(!trace.isEmpty());
    // Together with the split below this makes the number of pieces equal the number of lines.
    QVERIFY(!trace.endsWith('\n'));
    QStringList traceTexts;
    for (const QByteArray &line : trace.split('\n')) {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d{3} \\| "))
                     .match(QString::fromLocal8Bit(line))
                     .hasMatch(),
                 line.constData());
        // The time takes 12 characters and " | " takes 3, so the text begins at 15.
        traceTexts << QString::fromLocal8Bit(line.mid(15));
    }
    // The pair request, two heartbeats, four key reports, two other packets, the start and the end
    // of the voice, and the recording. Neither the rejected packets nor the packets that carry
    // voice have a line in the trace.
    QCOMPARE(traceTexts.size(), 12);
    QCOMPARE(traceTexts.at(0), QStringLiteral("Pairing Request Sent"));
    QCOMPARE(traceTexts.at(1), QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END"));
    QCOMPARE(traceTexts.at(2), QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x7, END"));
    QCOMPARE(traceTexts.at(3), QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0xc, END"));
    QCOMPARE(traceTexts.at(9), QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x72, END"));
    QCOMPARE(traceTexts.at(10), QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x0, END"));
    QVERIFY2(traceTexts.at(11).startsWith(QStringLiteral("AUDIO -- ")) &&
                 traceTexts.at(11).endsWith(QStringLiteral(".wav")),
             qPrintable(traceTexts.at(11)));
    // "AUDIO -- " has 9 characters; what follows is the name of the recording, which must exist in
    // the folder of the run.
    QVERIFY(QFile::exists(traceTexts.at(11).mid(9)));
}

void TestCapture::reportCountsWhatTheSimulatorInjected_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("options");

    // The codec is the program's preset and the options are the simulator's; they have to mean the
    // same codec, "hardware" going with "ms" and "software" with "ima", or the blocks could not be
    // decoded.
    QTest::newRow("ms, drop 5, overflow 3, corrupt 7") << "hardware"
                                                       << "codec=ms drop=5 overflow=3 corrupt=7";
    // The payload is as long as a block, so a spoiled packet costs exactly one block.
    QTest::newRow("ima, one block a packet, drop 4, overflow 6, corrupt 5")
        << "software"
        << "codec=ima payload=104 drop=4 overflow=6 corrupt=5";
    // Packets of 255 bytes, the most the length byte can say, do not line up with the blocks.
    // Neither drop nor overflow is asked for, so the report must count none of either.
    QTest::newRow("ms, packets across blocks, corrupt 2") << "hardware"
                                                          << "codec=ms payload=255 corrupt=2";
}

void TestCapture::reportCountsWhatTheSimulatorInjected()
{
    QFETCH(QString, codec);
    QFETCH(QString, options);

    // The packets the simulator sends for these options, and what they carry for each block.
    SimCommand command;
    QString error;
    // Parser and planner are the simulator's own code, linked into this test. The same options are
    // sent as a command further down, so what is worked out here is what goes over the line.
    QVERIFY2(parseSimCommand(QStringLiteral("voice voice.wav ") + options, command, error), qPrintable(error));
    QList<TimedPacket> packets;
    QVERIFY2(planVoiceRecording(voiceSamples(), command.voice, packets, error), qPrintable(error));
    // The size is decided by the codec alone, and the program's preset has to arrive at the same
    // one; the report is compared with it below.
    const int blockSize = presetBlockSize(command.voice.decodeType);
    const AudioDecodeType type = command.voice.decodeType == 0 ? IMADPCM : MSADPCM;
    const InjectedRecording injected = injectedInto(packets, blockSize);
    // Every fault the row asks for is in the recording.
    QVERIFY(injected.lost > 0);
    // Compares two truths: a fault that the row asks for must occur in the plan, and one that it
    // does not ask for must not.
    QVERIFY(options.contains(QLatin1String("drop")) == (injected.gaps > 0));
    QVERIFY(options.contains(QLatin1String("overflow")) == (injected.overflows > 0));

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--codec"), codec, QStringLiteral("--out"),
                  QStringLiteral("recordings")});
    sendToSimulator(simulator, {QStringLiteral("voice %1 fast %2").arg(voiceFile, options)});
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    QCOMPARE(capture.stop(), 0);

    const QJsonObject report = capture.eventsNamed(QStringLiteral("recording")).first();
    QCOMPARE(report.value("outcome").toString(), QStringLiteral("saved"));
    QCOMPARE(report.value("codec").toString(), decodeTypeName(type));
    QCOMPARE(report.value("block_size").toInt(), blockSize);
    QCOMPARE(report.value("blocks_decoded").toInt(), injected.decoded);
    QCOMPARE(report.value("blocks_lost").toInt(), injected.lost);
    QCOMPARE(report.value("sequence_gaps").toInt(), injected.gaps);
    QCOMPARE(report.value("overflow_flags").toInt(), injected.overflows);
    // Lost blocks are counted as blocks; no bytes are left over that could not be assigned to one.
    QCOMPARE(report.value("bytes_dropped").toInt(), 0);
    const QDateTime first = QDateTime::fromString(report.value("first_voice_time").toString(), Qt::ISODateWithMs);
    const QDateTime last = QDateTime::fromString(report.value("last_voice_time").toString(), Qt::ISODateWithMs);
    QVERIFY(first.isValid() && last.isValid() && first <= last);

    // The figures describe the WAV file beside the report.
    const QString wave = QStringLiteral("recordings/") + report.value("file").toString();
    const QVector<int16_t> samples = recordedSamples(readFile(wave));
    const int perBlock = samplesPerBlock(type, blockSize);
    // A lost block is saved as silence of its full length, so the file has samples for all blocks
    // that were sent, lost or not. Blocks that the simulator left out were never sent and take no
    // room.
    QCOMPARE(samples.size(), injected.blocks * perBlock);
    QCOMPARE(report.value("samples").toInt(), samples.size());
    // The report rounds to whole milliseconds: 8000 samples would give 0.5 s.
    QCOMPARE(report.value("duration_s").toDouble(), std::round(samples.size() * 1000.0 / VoiceSampleRate) / 1000);
    int peak = 0;
    int clipped = 0;
    double sumOfSquares = 0;
    for (int16_t sample : samples) {
        // Taken as int, where the magnitude of -32768 has room: it is 32768, which dbfs() turns
        // into exactly 0 dB.
        peak = qMax(peak, std::abs(int(sample)));
        sumOfSquares += double(sample) * sample;
        // The rule the report is held to: a sample counts as clipped when it stands at either end
        // of the 16-bit range.
        if (sample == 32767 || sample == -32768)
            ++clipped;
    }
    // The loud voice guarantees some, so that the comparison below is not one of two zeros.
    QVERIFY(clipped > 0);
    QCOMPARE(report.value("clipped_samples").toInt(), clipped);
    // Levels are reported with two decimals, so the figure worked out here is rounded the same way
    // before it is compared.
    QCOMPARE(report.value("peak_dbfs").toDouble(), std::round(dbfs(peak) * 100) / 100);
    QCOMPARE(report.value("rms_dbfs").toDouble(),
             std::round(dbfs(std::sqrt(sumOfSquares / samples.size())) * 100) / 100);

    // The report file beside the WAV holds the same fields.
    QCOMPARE(report.value("report_file").toString(), QFileInfo(wave).completeBaseName() + QStringLiteral(".json"));
    QJsonObject file =
        QJsonDocument::fromJson(readFile(QStringLiteral("recordings/") + report.value("report_file").toString()))
            .object();
    // The event is the content of the file plus its time and its name. Once these two are removed
    // the objects must be equal, which also catches a field that only one of them has.
    QJsonObject fields = report;
    fields.remove(QStringLiteral("time"));
    fields.remove(QStringLiteral("event"));
    QCOMPARE(file, fields);
}

void TestCapture::wrongCodecIsHintedInTheRecordingEvent_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("hinted");

    QTest::newRow("IMA voice, IMA preset") << "software"
                                           << "codec=ima" << false;
    // Lost packets disturb the sound as well, but must not be mistaken for a wrong codec.
    QTest::newRow("Microsoft voice with packets lost, Microsoft preset") << "hardware"
                                                                         << "codec=ms drop=5" << false;
    QTest::newRow("IMA voice, Microsoft preset") << "hardware"
                                                 << "codec=ima" << true;
    QTest::newRow("Microsoft voice, IMA preset") << "software"
                                                 << "codec=ms" << true;
}

void TestCapture::wrongCodecIsHintedInTheRecordingEvent()
{
    QFETCH(QString, codec);
    QFETCH(QString, options);
    QFETCH(bool, hinted);
    const QString hint = QStringLiteral("; the codec preset may not match the remote's codec");
    // Both forms of the output are looked at, each with a new simulator and a new run. The page is
    // asked for only in the JSON run, which is the one that reads it.
    for (const bool json : {true, false}) {
        SimulatorProcess simulator;
        QVERIFY(startSimulator(simulator, {}));
        CaptureProgram capture;
        QStringList arguments{QStringLiteral("--codec"), codec, QStringLiteral("--out"), QStringLiteral("recordings")};
        if (json)
            arguments << QStringLiteral("--json") << QStringLiteral("--report") << QStringLiteral("page.html");
        startCapture(capture, simulator, arguments);
        sendToSimulator(simulator, {QStringLiteral("voice %1 fast %2").arg(voiceFile, options)});
        // In the text form the word is looked for with a space on both sides, as it stands after
        // the stamp and before the file's name, so that the "recordings" folder does not match.
        const auto isRecording = [json](const QString &line) {
            return json ? CaptureProgram::eventOf(line).value("event").toString() == QLatin1String("recording")
                        : line.contains(QLatin1String(" recording "));
        };
        QVERIFY(capture.waitForLine(isRecording));
        QCOMPARE(capture.stop(), 0);
        if (json) {
            const QJsonObject report = capture.eventsNamed(QStringLiteral("recording")).first();
            // A missing field would read as false below and look like "no hint". This makes sure
            // that the field is always given and really is a truth value.
            QVERIFY(report.value("codec_mismatch_suspected").isBool());
            QCOMPARE(report.value("codec_mismatch_suspected").toBool(), hinted);
            const QJsonObject file = QJsonDocument::fromJson(readFile(QStringLiteral("recordings/") +
                                                                      report.value("report_file").toString()))
                                         .object();
            QCOMPARE(file.value("codec_mismatch_suspected").toBool(), hinted);
            // The page says it in words beside the recording's figures.
            QCOMPARE(
                readFile(QStringLiteral("page.html")).contains("the codec preset may not match the remote's codec"),
                hinted);
        } else {
            const QStringList lines = capture.outputLines.filter(QLatin1String(" recording "));
            QCOMPARE(lines.size(), 1);
            // The hint is the end of the line, after all figures, and is there exactly when the
            // row expects it.
            QVERIFY2(lines.first().endsWith(hint) == hinted, qPrintable(lines.first()));
        }
        // The second round writes to the folder of the same name and must start without the files
        // of the first.
        QVERIFY(QDir(QStringLiteral("recordings")).removeRecursively());
    }
}

// A unit's ID, however hostile, is data: in every event as given, in the files' names as one plain name each,
// and in the page and the JUnit results as text.
void TestCapture::unitNamesTheRunAndItsFiles()
{
    const QString unit = QStringLiteral("<b>\"SN&1\"</b>/../x y%");
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--unit"), unit, QStringLiteral("--station"),
                  QStringLiteral("bench 3"), QStringLiteral("--operator"), QStringLiteral("Ana <ana@lab>"),
                  QStringLiteral("--report"), QStringLiteral("page.html"), QStringLiteral("--junit"),
                  QStringLiteral("run.xml"), QStringLiteral("--trace"), QStringLiteral("trace.log")});
    sendToSimulator(simulator, {QStringLiteral("key 5 1")});
    QVERIFY(capture.waitForLine([](const QString &line) {
        return CaptureProgram::eventOf(line).value("event").toString() == QLatin1String("key");
    }));
    QCOMPARE(capture.stop(), 0);

    for (const QJsonObject &event : capture.events())
        QCOMPARE(event.value("unit").toString(), unit);
    const QJsonObject connected = capture.eventsNamed(QStringLiteral("connected")).first();
    QCOMPARE(connected.value("station").toString(), QStringLiteral("bench 3"));
    QCOMPARE(connected.value("operator").toString(), QStringLiteral("Ana <ana@lab>"));

    // Each named file once, here, named after the unit; nothing under the names as given.
    QMap<QString, QString> named;
    for (const QString &given : {QStringLiteral("page.html"), QStringLiteral("run.xml"), QStringLiteral("trace.log")}) {
        const QString base = given.section(QLatin1Char('.'), 0, 0);
        const QString extension = given.section(QLatin1Char('.'), 1);
        const QStringList found = QDir::current().entryList({base + QStringLiteral("-*.") + extension}, QDir::Files);
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().startsWith(base + QLatin1Char('-') + unitFileTag(unit) + QLatin1Char('-')),
                 qPrintable(found.first()));
        QVERIFY(!QFile::exists(given));
        named.insert(given, found.first());
    }
    const QString problems = junitSchemaProblems(named.value(QStringLiteral("run.xml")));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    const JUnitResults results = readJUnit(named.value(QStringLiteral("run.xml")));
    QVERIFY2(results.suiteName.endsWith(QStringLiteral(" unit ") + unit), qPrintable(results.suiteName));
    QCOMPARE(results.properties.value(QStringLiteral("unit")), unit);
    QCOMPARE(results.properties.value(QStringLiteral("operator")), QStringLiteral("Ana <ana@lab>"));
    // The version the program tells is the one its results carry.
    QProcess versionOf;
    versionOf.start(CaptureProgram::program(), {QStringLiteral("--version")});
    QVERIFY(versionOf.waitForFinished(WaitMs));
    const QString versionLine = QString::fromUtf8(versionOf.readAllStandardOutput()).trimmed();
    QVERIFY(!results.properties.value(QStringLiteral("version")).isEmpty());
    QCOMPARE(versionLine, QStringLiteral("rf4ce-capture ") + results.properties.value(QStringLiteral("version")));
    QCOMPARE(connected.value("version").toString(), results.properties.value(QStringLiteral("version")));
    const QString page = QString::fromUtf8(readFile(named.value(QStringLiteral("page.html"))));
    QVERIFY(page.contains(QStringLiteral("&lt;b&gt;&quot;SN&amp;1&quot;&lt;/b&gt;/../x y%")));
    QVERIFY(!page.contains(QStringLiteral("<b>\"SN")));
    QVERIFY(page.contains(QStringLiteral("Ana &lt;ana@lab&gt;")));

    // The unit's record beside the report, named as it is, valid, naming the unit, station and operator.
    const QString recordFile =
        QFileInfo(named.value(QStringLiteral("page.html"))).completeBaseName() + QStringLiteral(".jsonl");
    QVERIFY2(QFile::exists(recordFile), qPrintable(QDir::current().entryList(QDir::Files).join(' ')));
    const RecordValidation validation = validateRecords({recordFile});
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    const QJsonObject start =
        recordArtifacts(recordFile).at(1).value("testRunArtifact").toObject().value("testRunStart").toObject();
    QCOMPARE(start.value("dutInfo").toObject().value("dutInfoId").toString(), unit);
    QCOMPARE(start.value("dutInfo").toObject().value("metadata").toObject().value("operator").toString(),
             QStringLiteral("Ana <ana@lab>"));
    QCOMPARE(start.value("version").toString(), results.properties.value(QStringLiteral("version")));
}

void TestCapture::guidedRunThroughATerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the operator sees and does, in order: "see TEXT" waits for the text on the terminal, "type TEXT"
    // types it and Enter, "unit COMMAND" makes the simulated unit do it.
    QTest::addColumn<QStringList>("session");
    QTest::addColumn<int>("exitCode");

    const QStringList checks{"--pair-check", "20", "--identify", "--key-test", "--key-timeout", "60"};
    QTest::newRow("every key pressed: PASS")
        << checks
        << QStringList{"see Put the remote into pairing mode, then press Enter",
                       "type ",
                       "see press any key of the remote within 20 s",
                       "unit press one 20",
                       "see Pairing: PASS",
                       "see did the target show it was found (Find Me)? y or n, then Enter",
                       "type y",
                       "see Press two (1 key remains: two; 60 s for it; s and Enter skips it)",
                       "unit press two 20",
                       "see PASS unit SN-1"}
        << 0;
    QTest::newRow("a dead key skipped: FAIL")
        << checks
        << QStringList{"see Put the remote into pairing mode",
                       "type ",
                       "see press any key of the remote",
                       "unit press two 20",
                       "see did the target show it was found",
                       "type n",
                       "see Press one (1 key remains: one;",
                       "type s",
                       "see FAIL: key 1 \"one\" failed: skipped by the operator",
                       "see FAIL unit SN-1: identify: the operator saw nothing found; key test: 1 skipped (one)"}
        << 1;
    QTest::newRow("a key whose time runs out")
        << QStringList{"--key-test", "--key-timeout", "0.5"}
        << QStringList{"see Press one (2 keys remain: one, two; 0.5 s for it",
                       "see FAIL: key 1 \"one\" failed: not pressed in the time given to it",
                       "see Press two (1 key remains: two; 0.5 s for it", "unit press two 20",
                       "see FAIL unit SN-1: key test: 1 timed out (one)"}
        << 1;
    // At a bench a unit that does not pair is done with: its keys are not asked for, and not failed.
    QTest::newRow("no key after the pair request: the check ends there")
        << QStringList{"--pair-check", "0.5", "--key-test", "--key-timeout", "60"}
        << QStringList{"see Put the remote into pairing mode", "type ",
                       "see Pairing: FAIL: no key report within 0.5 s of the pair request",
                       "see FAIL unit SN-1: pairing: no key report within 0.5 s of the pair request\n"}
        << 1;
    QTest::newRow("no key after the pair request, --keep-going")
        << QStringList{"--pair-check", "0.5", "--key-test", "--key-timeout", "60", "--keep-going"}
        << QStringList{"see Put the remote into pairing mode",
                       "type ",
                       "see Pairing: FAIL: no key report within 0.5 s of the pair request",
                       "see Press one (2 keys remain: one, two; 60 s for it",
                       "unit press one 20",
                       "see Press two (1 key remains",
                       "unit press two 20",
                       "see FAIL unit SN-1: pairing: no key report within 0.5 s of the pair request\n"}
        << 1;
    QTest::newRow("no key after the pair request, --fail-fast")
        << QStringList{"--pair-check", "0.5", "--key-test", "--fail-fast"}
        << QStringList{"see Put the remote into pairing mode", "type ",
                       "see Pairing: FAIL: no key report within 0.5 s of the pair request",
                       "see FAIL unit SN-1: pairing: no key report within 0.5 s of the pair request"}
        << 1;
}

// Guided mode as the operator meets it: the program on a terminal of its own (no option asks for the
// guide), each step said in words, the answers typed, the unit's verdict in one line at the end.
void TestCapture::guidedRunThroughATerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, session);
    QFETCH(int, exitCode);

    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("one"), QStringLiteral("two")}, {1, 2}));
    SimulatorProcess simulator;
    QVERIFY(
        startSimulator(simulator, {QStringLiteral("--profile"), QDir::current().filePath(QStringLiteral("remote"))}));
    PtyPair terminal;
    QVERIFY(terminal.isOpen());
    QProcess capture;
    capture.setStandardInputFile(terminal.slavePath());
    capture.setStandardOutputFile(terminal.slavePath());
    capture.setStandardErrorFile(terminal.slavePath());
    capture.start(CaptureProgram::program(),
                  QStringList{QStringLiteral("--port"), simulator.devicePath(), QStringLiteral("--profile"),
                              QStringLiteral("remote"), QStringLiteral("--unit"), QStringLiteral("SN-1")} +
                      arguments);
    QVERIFY(capture.waitForStarted(WaitMs));

    QByteArray seen;
    QByteArray shown; // all the terminal showed
    const auto see = [&terminal, &seen, &shown](const QString &text) {
        QElapsedTimer waited;
        waited.start();
        // From where the last text was found on: the steps come in this order.
        while (!seen.contains(text.toLocal8Bit()) && waited.elapsed() < WaitMs) {
            const QByteArray read = terminal.readAvailable(100);
            seen += read;
            shown += read;
        }
        const int at = seen.indexOf(text.toLocal8Bit());
        if (at < 0)
            return false;
        seen = seen.mid(at + text.toLocal8Bit().size());
        return true;
    };
    for (const QString &step : session) {
        const QString what = step.section(QLatin1Char(' '), 1);
        if (step.startsWith(QLatin1String("see "))) {
            QVERIFY2(see(what), qPrintable(QStringLiteral("not seen: ") + what + QStringLiteral("\nafter: ") +
                                           QString::fromLocal8Bit(seen)));
        } else if (step.startsWith(QLatin1String("type "))) {
            QVERIFY(terminal.write(what.toLocal8Bit() + "\n"));
        } else {
            sendToSimulator(simulator, {what});
        }
    }
    QVERIFY(capture.waitForFinished(WaitMs));
    QCOMPARE(capture.exitCode(), exitCode);
    // The terminal shows the guide alone; the events went to a file of the unit's, which the guide named.
    QVERIFY2(!shown.contains("connected to"), shown.constData());
    QVERIFY2(shown.contains("The run's events go to "), shown.constData());
    const QStringList events = QDir::current().entryList({QStringLiteral("events-SN-1-*.txt")}, QDir::Files);
    QVERIFY(!events.isEmpty());
    for (const QString &file : events)
        QVERIFY(readFile(file).contains("connected to"));
}

// A unit ID that carries terminal controls (as a scanner misconfigured, or a label made to, types them) is
// shown as text: it can neither clear the operator's line nor write a PASS over a FAIL.
void TestCapture::hostileUnitIdShownAsText()
{
    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("one")}, {1}));
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    const QString unit = QStringLiteral("SN-7\x1b[2K\r\u009bPASS unit SN-7");
    startCapture(capture, simulator,
                 {QStringLiteral("--guide"), QStringLiteral("--key-test"), QStringLiteral("--key-timeout"),
                  QStringLiteral("0.2"), QStringLiteral("--profile"), QStringLiteral("remote"),
                  QStringLiteral("--unit"), unit, QStringLiteral("--no-record")});
    QCOMPARE(capture.finish(), 1);
    const QString shown = capture.outputLines.join(QLatin1Char('\n')) + capture.errorLines.join(QLatin1Char('\n'));
    for (const QChar control : {QChar(0x1b), QChar('\r'), QChar(0x9b)})
        QVERIFY2(!shown.contains(control), qPrintable(shown));
    QVERIFY2(capture.outputLines.first().contains(QStringLiteral("unit \"SN-7\\x1b[2K\\x0d\\x9bPASS unit SN-7\"")),
             qPrintable(capture.outputLines.first()));
    QVERIFY2(capture.errorLines.contains(QStringLiteral("FAIL unit SN-7\\x1b[2K\\x0d\\x9bPASS unit SN-7: key test: 1 "
                                                        "timed out (one)")),
             qPrintable(capture.errorLines.join(QLatin1Char('\n'))));
}

// Guided with standard input at its end (a rig that starts the program without a terminal, a closed pipe):
// nobody can press Enter, so the check ends there, cut short and not judged, rather than wait for ever.
void TestCapture::guideWhoseInputEndedEndsTheCheckCutShort()
{
    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("one")}, {1}));
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--guide"), QStringLiteral("--json"), QStringLiteral("--pair-check"),
                  QStringLiteral("5"), QStringLiteral("--key-test"), QStringLiteral("--profile"),
                  QStringLiteral("remote"), QStringLiteral("--unit"), QStringLiteral("SN-1"),
                  QStringLiteral("--record"), QStringLiteral("cut.jsonl")});
    capture.process.closeWriteChannel();
    QCOMPARE(capture.finish(), 1);
    QCOMPARE(capture.events().last().value("reason").toString(), QStringLiteral("input_ended"));
    QCOMPARE(capture.eventsNamed(QStringLiteral("pair_check")).first().value("result").toString(),
             QStringLiteral("not_judged"));
    // The unit's files carry its ID and the time: cut-SN-1-<date>-<time>.jsonl.
    const QStringList records = QDir::current().entryList({QStringLiteral("cut-SN-1-*.jsonl")}, QDir::Files);
    QCOMPARE(records.size(), 1);
    const QVector<QJsonObject> artifacts = recordArtifacts(records.first());
    QVERIFY(!artifacts.isEmpty());
    QCOMPARE(artifacts.last().value("testRunArtifact").toObject().value("testRunEnd").toObject().value("result"),
             QJsonValue(QStringLiteral("NOT_APPLICABLE")));
    QVERIFY2(capture.errorLines.contains(QStringLiteral("NOT JUDGED unit SN-1: stopped before pairing: stopped before "
                                                        "the pair request was sent; key test: 1 of 1 keys not pressed "
                                                        "before the run was stopped (one)")),
             qPrintable(capture.errorLines.join(QLatin1Char('\n'))));
}

// The same unit checked again within the second its files were named in: the run takes the next number
// ("-2") rather than replace the earlier run's page, results and record. The earlier run's names are laid
// out for every second the run may start in, so the test does not hang on the clock.
void TestCapture::runsOfOneUnitInOneSecondKeepTheirFiles()
{
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    QDir().mkpath(QStringLiteral("same"));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    for (int second = -2; second < 30; ++second) {
        for (const QString &name : {QStringLiteral("same/unit.html"), QStringLiteral("same/unit.xml")}) {
            earlier << unitFileName(name, QStringLiteral("SN-1"), now.addSecs(second));
            QVERIFY(writeFile(earlier.last(), "an earlier run's"));
        }
    }
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--unit"), QStringLiteral("SN-1"), QStringLiteral("--report"),
                  QStringLiteral("same/unit.html"), QStringLiteral("--junit"), QStringLiteral("same/unit.xml"),
                  QStringLiteral("--duration"), QStringLiteral("0.1"), QStringLiteral("--out"),
                  QStringLiteral("same")});
    QCOMPARE(capture.finish(), 0);
    for (const QString &name : earlier)
        QCOMPARE(readFile(name), QByteArray("an earlier run's"));
    const QStringList pages = QDir(QStringLiteral("same")).entryList({QStringLiteral("unit-SN-1-*-2.html")});
    QCOMPARE(pages.size(), 1);
    QVERIFY(readFile(QStringLiteral("same/") + pages.first()).contains("Bench report"));
    // Its record beside the page, with the same number.
    QVERIFY(QFileInfo::exists(QStringLiteral("same/") +
                              QString(pages.first()).replace(QStringLiteral(".html"), QStringLiteral(".jsonl"))));
    QCOMPARE(QDir(QStringLiteral("same")).entryList({QStringLiteral("unit-SN-1-*-2.xml")}).size(), 1);
}

// The README's bench command on a fresh machine: the folders of the page, the results and the record are
// made as the output folder is.
void TestCapture::foldersOfTheNamedFilesMadeOnFirstUse()
{
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--report"), QStringLiteral("first/reports/bench.html"), QStringLiteral("--junit"),
                  QStringLiteral("first/results/bench.xml"), QStringLiteral("--record"),
                  QStringLiteral("first/records/unit.jsonl"), QStringLiteral("--trace"),
                  QStringLiteral("first/logs/trace.txt"), QStringLiteral("--duration"), QStringLiteral("0.1")});
    QCOMPARE(capture.finish(), 0);
    for (const char *file :
         {"first/reports/bench.html", "first/results/bench.xml", "first/records/unit.jsonl", "first/logs/trace.txt"})
        QVERIFY2(QFileInfo(QLatin1String(file)).isFile(), file);
}

void TestCapture::keyTestPassesOnceEveryKeyIsPressed()
{
    // Code 11 is the key that the start of a voice counts as a press of, whatever the profile
    // calls it; it is "mic" here.
    QVERIFY(writeProfile(QStringLiteral("remote"),
                         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("mic")}, {1, 2, 11}));
    SimulatorProcess simulator;
    QVERIFY(
        startSimulator(simulator, {QStringLiteral("--profile"), QDir::current().filePath(QStringLiteral("remote"))}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--key-test"), QStringLiteral("--profile"),
                  QStringLiteral("remote")});
    // A release alone counts for nothing; a key pressed twice once; the voice start is the microphone key's
    // press.
    sendToSimulator(simulator,
                    {QStringLiteral("key two 0"), QStringLiteral("press one 20"), QStringLiteral("press one 20"),
                     QStringLiteral("key two 3"), QStringLiteral("voice %1 fast").arg(voiceFile)});
    // The run ends by itself once the last key is seen.
    QCOMPARE(capture.finish(), 0);

    const QVector<QJsonObject> seen = capture.eventsNamed(QStringLiteral("key_seen"));
    // Three for three keys, although five commands were sent: the lone release and the second
    // press of "one" announce nothing.
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(0).value("name").toString(), QStringLiteral("one"));
    // Counts down from the three keys of the profile: 2, 1 and 0 remain after the keys seen.
    QCOMPARE(seen.at(0).value("remaining").toInt(), 2);
    QCOMPARE(seen.at(1).value("name").toString(), QStringLiteral("two"));
    QCOMPARE(seen.at(1).value("remaining").toInt(), 1);
    QCOMPARE(seen.at(2).value("code").toInt(), 11);
    QCOMPARE(seen.at(2).value("remaining").toInt(), 0);
    const QJsonObject result = capture.eventsNamed(QStringLiteral("key_test")).first();
    QCOMPARE(result.value("result").toString(), QStringLiteral("passed"));
    QCOMPARE(result.value("missing").toArray(), QJsonArray());
    // Neither a signal nor a time limit ended the run: it gives the finished key test as its
    // reason.
    QCOMPARE(capture.events().last().value("reason").toString(), QStringLiteral("key_test_passed"));
}

void TestCapture::keyTestFailsListingTheKeysNeverPressed_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QString>("end"); // "timeout" or a signal sent once the presses are seen
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("verdict"); // the key_test event's result
    QTest::addColumn<QString>("result");  // the record's
    QTest::addColumn<QString>("junit");   // the key test's JUnit case: "failure" or "error"
    QTest::addColumn<QString>("page");    // the page's verdict at the top

    // The test's own time judges the keys; a stop from outside comes before the test is over, and the keys
    // not pressed yet are not judged: the unit has no verdict, which the record, the JUnit results and the
    // page all say, though the exit code still says the unit did not pass.
    QTest::newRow("nothing pressed before the timeout")
        << QStringList() << "timeout" << QStringList{"one", "two", "mic"} << "failed"
        << "FAIL"
        << "failure"
        << "<p class=\"verdict failed\">Failed: exit code 1, a check failed</p>";
    QTest::newRow("interrupted with one key left")
        << QStringList{"press two 20", "key one 3"} << "sigint" << QStringList{"mic"} << "not_judged"
        << "NOT_APPLICABLE"
        << "error"
        << "<p class=\"verdict unchecked\">Not judged: exit code 1, stopped before its checks were judged</p>";
    QTest::newRow("terminated with two keys left")
        << QStringList{"press mic 20"} << "sigterm" << QStringList{"one", "two"} << "not_judged"
        << "NOT_APPLICABLE"
        << "error"
        << "<p class=\"verdict unchecked\">Not judged: exit code 1, stopped before its checks were judged</p>";
}

void TestCapture::keyTestFailsListingTheKeysNeverPressed()
{
    QFETCH(QStringList, presses);
    QFETCH(QString, end);
    QFETCH(QStringList, missing);
    QFETCH(QString, verdict);
    QFETCH(QString, result);
    QFETCH(QString, junit);
    QFETCH(QString, page);

    QVERIFY(writeProfile(QStringLiteral("remote"),
                         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("mic")}, {1, 2, 11}));
    SimulatorProcess simulator;
    QVERIFY(
        startSimulator(simulator, {QStringLiteral("--profile"), QDir::current().filePath(QStringLiteral("remote"))}));
    CaptureProgram capture;
    QStringList arguments{QStringLiteral("--key-test"), QStringLiteral("--profile"), QStringLiteral("remote")};
    if (end == QLatin1String("timeout"))
        arguments << QStringLiteral("--timeout") << QStringLiteral("0.2");
    startCapture(capture, simulator,
                 arguments + QStringList{QStringLiteral("--json"), QStringLiteral("--record"),
                                         QStringLiteral("keys.jsonl"), QStringLiteral("--junit"),
                                         QStringLiteral("keys.xml"), QStringLiteral("--report"),
                                         QStringLiteral("keys.html")});
    sendToSimulator(simulator, presses);
    int exitCode = -1;
    if (end == QLatin1String("timeout")) {
        exitCode = capture.finish();
    } else {
        // The presses have reached the program before it is stopped.
        for (int i = 0; i < presses.size(); ++i)
            QVERIFY(capture.waitForEvent(QStringLiteral("key_seen")));
        exitCode = capture.stop(end == QLatin1String("sigint") ? SIGINT : SIGTERM);
    }
    QCOMPARE(exitCode, 1);

    const QJsonObject keyTestEvent = capture.eventsNamed(QStringLiteral("key_test")).first();
    QCOMPARE(keyTestEvent.value("result").toString(), verdict);
    QCOMPARE(keyTestEvent.value("keys").toInt(), 3);
    const QVector<QJsonObject> artifacts = recordArtifacts(QStringLiteral("keys.jsonl"));
    QVERIFY(!artifacts.isEmpty());
    QCOMPARE(artifacts.last().value("testRunArtifact").toObject().value("testRunEnd").toObject().value("result"),
             QJsonValue(result));
    QStringList missingNames;
    for (const QJsonValue &key : keyTestEvent.value("missing").toArray())
        missingNames << key.toObject().value("name").toString();
    QCOMPARE(missingNames, missing);
    const QJsonObject stopped = capture.events().last();
    QCOMPARE(stopped.value("event").toString(), QStringLiteral("stopped"));
    QCOMPARE(stopped.value("reason").toString(), end);
    QCOMPARE(stopped.value("exit_code").toInt(), 1);

    // The views say what the record says.
    const QByteArray xml = readFile(QStringLiteral("keys.xml"));
    const int keyCase = xml.indexOf("classname=\"rf4ce-capture.key_test\"");
    QVERIFY2(keyCase >= 0, xml.constData());
    const QByteArray afterKeyCase = xml.mid(keyCase, xml.indexOf("</testcase>", keyCase) - keyCase);
    QVERIFY2(afterKeyCase.contains("<" + junit.toLatin1() + " "), afterKeyCase.constData());
    const QString html = QString::fromUtf8(readFile(QStringLiteral("keys.html")));
    QVERIFY2(html.contains(page), qPrintable(html.left(2000)));
}

// The first round plays the script and captures the line; the second has the simulator play that
// capture to a new run. What both runs report is kept in arrays with one place per round and
// compared at the end.
void TestCapture::captureReplayedGivesTheSameEventsAndRecordings()
{
    QVector<QJsonObject> events[2];
    QByteArray recordings[2];
    QJsonObject reports[2];
    for (int run = 0; run < 2; ++run) {
        SimulatorProcess simulator;
        const QString capturePath = QDir::current().filePath(QStringLiteral("line.cap"));
        QVERIFY(startSimulator(simulator, run == 0 ? QStringList{QStringLiteral("--profile"), QStringLiteral("Korvath")}
                                                   : QStringList{QStringLiteral("--replay"), capturePath}));
        CaptureProgram capture;
        const QString out = QStringLiteral("run%1").arg(run);
        QStringList arguments{QStringLiteral("--json"),  QStringLiteral("--heartbeats"), QStringLiteral("--profile"),
                              QStringLiteral("Korvath"), QStringLiteral("--out"),        out};
        // The second round neither sends a pair request nor captures: it must not overwrite the
        // file that it is being played from.
        if (run == 0)
            arguments << QStringLiteral("--pair") << QStringLiteral("--capture") << capturePath;
        startCapture(capture, simulator, arguments);
        if (run == 0)
            sendToSimulator(simulator, scriptedSession());
        QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
        // The simulator says so once all bytes of the capture have gone out. Ending the run
        // earlier could cut off events that the first round has.
        if (run == 1)
            QTRY_VERIFY_WITH_TIMEOUT(simulator.lines().contains(QStringLiteral("replay: sent")), WaitMs);
        QCOMPARE(capture.stop(), 0);

        // Each event is taken as a copy, from which fields can be removed without touching what
        // the program gave.
        for (QJsonObject event : capture.events()) {
            // What differs between two runs by nature: the moments, the port and the recordings' names.
            for (const char *field : {"time", "port", "file", "report_file", "first_voice_time", "last_voice_time"})
                event.remove(QLatin1String(field));
            // The tool's own command is not part of the target's side that the replay plays.
            if (event.value("event").toString() != QLatin1String("sent"))
                events[run].append(event);
        }
        const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
        recordings[run] = readFile(out + QLatin1Char('/') + recording.value("file").toString());
        reports[run] =
            QJsonDocument::fromJson(readFile(out + QLatin1Char('/') + recording.value("report_file").toString()))
                .object();
        for (const char *field : {"file", "report_file", "first_voice_time", "last_voice_time"})
            reports[run].remove(QLatin1String(field));
    }

    // The capture holds both directions: the pair request the tool wrote, the target's frames.
    const QByteArray capture = readFile(QStringLiteral("line.cap"));
    QVERIFY(capture.startsWith("rf4ce-line-capture 1\nstart "));
    // The bytes of the pair request as they went over the line, with the c0 and c1 that begin and
    // end a frame. Captures hold the line as it was, not the packets taken out of it.
    QVERIFY(capture.contains(" tx c0 00 35 00 35 c1\n"));
    QVERIFY(capture.contains(" rx "));

    QCOMPARE(events[1].size(), events[0].size());
    for (int i = 0; i < events[0].size(); ++i)
        QCOMPARE(events[1].at(i), events[0].at(i));
    // More than a header, so that the comparison below is not one of two empty recordings or of
    // two files that could not be read.
    QVERIFY(recordings[0].size() > WaveHeaderSize);
    QVERIFY(recordings[1] == recordings[0]);
    QCOMPARE(reports[1], reports[0]);
}

void TestCapture::recordingInProgressIsSavedWhenTheRunEnds_data()
{
    QTest::addColumn<QString>("end"); // "quit": the simulator goes away; otherwise the signal sent
    QTest::addColumn<int>("exitCode");

    QTest::newRow("simulator quits") << "quit" << 3;
    QTest::newRow("SIGTERM") << "sigterm" << 0;
    QTest::newRow("SIGINT") << "sigint" << 0;
    QTest::newRow("SIGHUP: the terminal closed") << "sighup" << 0;
}

void TestCapture::recordingInProgressIsSavedWhenTheRunEnds()
{
    QFETCH(QString, end);
    QFETCH(int, exitCode);

    const int blockSize = presetBlockSize(MSADPCM);
    // Seven whole blocks of the voice, enough for a recording; each goes out as a packet of its
    // own.
    const QVector<QByteArray> blocks = encodeVoiceBlocks(voiceSamples(), MSADPCM, blockSize).mid(0, 7);
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--trace"), QStringLiteral("trace.txt")});

    QCOMPARE(endRunWithRecordingUnderWay(capture, simulator, blocks, end), exitCode);

    QStringList names;
    for (const QJsonObject &event : capture.events())
        names << event.value("event").toString();
    // There is no "voice_end", as none was sent. The recording is closed by the end of the run and
    // still gets its event.
    QStringList expected{QStringLiteral("connected"), QStringLiteral("voice_start"), QStringLiteral("key")};
    if (end == QLatin1String("quit"))
        expected << QStringLiteral("port_lost");
    // The recording is announced before "stopped", so a reader that stops at that event has missed
    // nothing.
    expected << QStringLiteral("recording") << QStringLiteral("stopped");
    QCOMPARE(names, expected);
    const QByteArray trace = readFile(QStringLiteral("trace.txt"));
    if (end == QLatin1String("quit")) {
        QCOMPARE(capture.eventsNamed(QStringLiteral("port_lost")).first().value("port").toString(),
                 simulator.devicePath());
        // The system's reason, not a bare "Unknown error". Whether the port reports the hang-up as a failed
        // read or as a device gone depends on which the serial port notices first.
        const QString lostReason = capture.eventsNamed(QStringLiteral("port_lost")).first().value("reason").toString();
        QVERIFY2(lostReason.endsWith(QLatin1String(" (the other side hung up the line)")), qPrintable(lostReason));
        QVERIFY2(trace.contains(QStringLiteral(" | Serial port %1 lost: ").arg(simulator.devicePath()).toLocal8Bit()),
                 trace.constData());
    }
    // For the signals the reason has the same name as in the column; a lost port is called
    // "port_lost".
    QCOMPARE(capture.events().last().value("reason").toString(),
             end == QLatin1String("quit") ? QStringLiteral("port_lost") : end);

    const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
    QCOMPARE(recording.value("outcome").toString(), QStringLiteral("saved"));
    // All seven: the blocks that had come in before the end are decoded, not thrown away with the
    // open recording.
    QCOMPARE(recording.value("blocks_decoded").toInt(), blocks.size());
    const QVector<int16_t> samples = recordedSamples(readFile(recording.value("file").toString()));
    QCOMPARE(samples.size(), blocks.size() * samplesPerBlock(MSADPCM, blockSize));
    QVERIFY(QFile::exists(recording.value("report_file").toString()));
    // The trace is completed too: its last line is the recording that the end of the run has
    // closed.
    QVERIFY2(trace.endsWith("AUDIO -- " + recording.value("file").toString().toUtf8()), trace.constData());
}

void TestCapture::listPortsTellsWhichPortIsHeld()
{
    if (!listPortsSkipReason.isEmpty())
        QSKIP(qPrintable(listPortsSkipReason));
    // Checked before the program opens any port, so that a mount that is no longer in place shows
    // as this message and not as a puzzling state.
    QVERIFY2(PtyPortMount::leadsTo(listedPortName, listedPty->slavePath()),
             "the listed port no longer leads to the pty");

    // The state of the prepared port as the program tells it, in either form of output. Empty when
    // the port is not listed, and a text with the exit code when the listing failed, so that a
    // failed comparison shows what went wrong.
    const auto listedState = [](bool json) {
        CaptureProgram capture;
        capture.start(json ? QStringList{QStringLiteral("--list-ports"), QStringLiteral("--json")}
                           : QStringList{QStringLiteral("--list-ports")},
                      QDir::currentPath());
        QString state;
        if (capture.finish() != 0)
            return QStringLiteral("exit code %1").arg(capture.process.exitCode());
        for (const QString &line : qAsConst(capture.outputLines)) {
            if (json) {
                const QJsonObject port = CaptureProgram::eventOf(line);
                if (port.value("name").toString() == listedPortName &&
                    port.value("path").toString() == QStringLiteral("/dev/") + listedPortName)
                    state = port.value("state").toString();
            } else if (line.startsWith(QStringLiteral("%1 (/dev/%1)").arg(listedPortName))) {
                // The state follows the last colon of the line, since a description of the port
                // before it could hold colons of its own.
                state = line.mid(line.lastIndexOf(QStringLiteral(": ")) + 2);
            }
        }
        return state;
    };

    QCOMPARE(listedState(true), QStringLiteral("free"));
    QCOMPARE(listedState(false), QStringLiteral("free"));
    {
        // Holds the port until the end of this block. Its destructor closes it, and the last check
        // of the test sees the port free again.
        QSerialPort holder(listedPortName);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        QCOMPARE(listedState(true), QStringLiteral("held"));
        QCOMPARE(listedState(false), QStringLiteral("held by another program"));
        // Opening it for a run says so in the same words.
        CaptureProgram capture;
        // A run on the held port ends with 3 like any port that cannot be opened.
        capture.start({QStringLiteral("--port"), listedPortName}, QDir::currentPath());
        QCOMPARE(capture.finish(), 3);
        QCOMPARE(capture.ownErrorLines().size(), 1);
        QVERIFY2(capture.ownErrorLines().first().startsWith(
                     QStringLiteral("rf4ce-capture: cannot open %1: held by another program (").arg(listedPortName)),
                 qPrintable(capture.ownErrorLines().first()));
    }
    QCOMPARE(listedState(true), QStringLiteral("free"));
}

void TestCapture::scannedUnitIdWithANulIsRefused_data()
{
    QTest::addColumn<QByteArray>("scanned");
    QTest::addColumn<QString>("message");
    // Cut at the NUL, "SN-7" would be stored as another unit's ID.
    QTest::newRow("a NUL inside") << QByteArray("SN-7\0X\n", 7)
                                  << "the unit ID given on standard input holds a NUL byte";
    QTest::newRow("nothing but Enter") << QByteArray("\n") << "no unit ID was given on standard input";
}

void TestCapture::scannedUnitIdWithANulIsRefused()
{
    QFETCH(QByteArray, scanned);
    QFETCH(QString, message);
    CaptureProgram capture;
    capture.start({QStringLiteral("--port"), QStringLiteral("/dev/rf4ce-test-no-such-port"), QStringLiteral("--unit"),
                   QStringLiteral("-")},
                  QDir::currentPath());
    QVERIFY(capture.process.waitForStarted());
    capture.process.write(scanned);
    capture.process.closeWriteChannel();
    QCOMPARE(capture.finish(), 2);
    // The error follows the prompt on its line.
    QVERIFY2(capture.errorLines.join(QLatin1Char('\n')).contains(QStringLiteral("rf4ce-capture: --unit -: ") + message),
             qPrintable(capture.errorLines.join(QLatin1Char('\n'))));
}

// A port whose open never returns (an idle UART under Wine, a Bluetooth port whose device is away) is
// listed as not answering, and the listing ends; the open is made to hang by a module loaded into the
// program.
void TestCapture::listPortsDoesNotWaitForAPortThatDoesNotAnswer()
{
    if (!listPortsSkipReason.isEmpty())
        QSKIP(qPrintable(listPortsSkipReason));
    CaptureProgram capture;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(RF4CE_STALL_OPEN_MODULE));
    environment.insert(QStringLiteral("RF4CE_STALL_OPEN"), QStringLiteral("/dev/") + listedPortName);
    // A build with the address checker wants its runtime first among the libraries; the module comes first
    // instead, which is harmless here.
    const QString checkerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), checkerOptions +
                                                           QLatin1String(checkerOptions.isEmpty() ? "" : ":") +
                                                           QLatin1String("verify_asan_link_order=0"));
    capture.process.setProcessEnvironment(environment);
    capture.start({QStringLiteral("--list-ports"), QStringLiteral("--json")}, QDir::currentPath());
    QCOMPARE(capture.finish(), 0);
    bool listed = false;
    for (const QString &line : qAsConst(capture.outputLines)) {
        const QJsonObject port = CaptureProgram::eventOf(line);
        if (port.value("name").toString() != listedPortName)
            continue;
        listed = true;
        QCOMPARE(port.value("state").toString(), QStringLiteral("unavailable"));
        QCOMPARE(port.value("reason").toString(), QStringLiteral("it did not answer within 2 s"));
    }
    QVERIFY2(listed, qPrintable(capture.outputLines.join(QLatin1Char('\n'))));
}

void TestCapture::namedFilesAreUntouchedUntilThePortOpens()
{
    // Each file the run is told to write exists already with known content, so even an early
    // truncation would show.
    QVERIFY(writeFile(QStringLiteral("trace.txt"), "an earlier trace"));
    QVERIFY(writeFile(QStringLiteral("line.cap"), "an earlier capture"));
    QVERIFY(writeFile(QStringLiteral("run.html"), "an earlier report"));
    QVERIFY(writeFile(QStringLiteral("run.xml"), "earlier results"));
    CaptureProgram capture;
    capture.start({QStringLiteral("--port"), QStringLiteral("/dev/rf4ce-test-no-such-port"), QStringLiteral("--trace"),
                   QStringLiteral("trace.txt"), QStringLiteral("--capture"), QStringLiteral("line.cap"),
                   QStringLiteral("--report"), QStringLiteral("run.html"), QStringLiteral("--junit"),
                   QStringLiteral("run.xml"), QStringLiteral("--out"), QStringLiteral("new/recordings")},
                  QDir::currentPath());
    // 3: the arguments are fine and only the port is missing. The run got as far as it could
    // without anything to write.
    QCOMPARE(capture.finish(), 3);
    QCOMPARE(readFile(QStringLiteral("trace.txt")), QByteArray("an earlier trace"));
    QCOMPARE(readFile(QStringLiteral("line.cap")), QByteArray("an earlier capture"));
    QCOMPARE(readFile(QStringLiteral("run.html")), QByteArray("an earlier report"));
    QCOMPARE(readFile(QStringLiteral("run.xml")), QByteArray("earlier results"));
    // Neither the folder nor its parent may be made before there is something to put into it.
    QVERIFY(!QFileInfo::exists(QStringLiteral("new")));
}

void TestCapture::failedWritesAreToldOnceAndFailTheRun_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("capture file") << "--capture"
                                  << "line.cap";
    QTest::newRow("trace file") << "--trace"
                                << "trace.txt";
    QTest::newRow("output folder") << "--out" << QString();
}

// A file system that fills up during the run: the user is told once, everything else goes on, and the
// exit code says the run's files are not whole.
void TestCapture::failedWritesAreToldOnceAndFailTheRun()
{
    // The small file system can be mounted only in the private namespace that main() sets up; the
    // reason for not having it is the same as for the listing of ports.
    if (!listPortsSkipReason.isEmpty())
        QSKIP(qPrintable(listPortsSkipReason));
    QFETCH(QString, option);
    QFETCH(QString, fileName);
    // 8 KiB. The single recording of 16,000 bytes does not fit, nor do the trace lines or the
    // capture records of the 400 packets sent below.
    QVERIFY(mountSmallFolder(QStringLiteral("small"), 8));
    // With a file name the option gets a file on the small file system; without one it gets the
    // folder itself, for the recordings.
    const QString target = fileName.isEmpty() ? QStringLiteral("small") : QStringLiteral("small/") + fileName;

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator, {QStringLiteral("--json"), option, target});
    // Many packets, each with a trace line and a capture record: far more than 16 KiB of both; a second of
    // voice is 32 KB of samples.
    QStringList commands;
    for (int i = 0; i < 400; ++i)
        commands << QStringLiteral("raw 00 05 04 01 02 03 04");
    commands << QStringLiteral("voice %1 fast").arg(voiceFile) << QStringLiteral("voice %1 fast").arg(voiceFile);
    sendToSimulator(simulator, commands);
    // Two waits, because two voices were sent: the run goes on after the first failed write and
    // finishes the second recording as well.
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    // 4 stands for a run that went well but whose files are not whole; a plain end by SIGTERM
    // would give 0.
    QCOMPARE(capture.stop(SIGTERM), 4);

    QCOMPARE(capture.events().last().value("event").toString(), QStringLiteral("stopped"));
    QCOMPARE(capture.events().last().value("exit_code").toInt(), 4);
    if (fileName.isEmpty()) {
        // The first recording cannot be kept whole; its event says so, and counts what its file holds.
        const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
        const QString outcome = recording.value("outcome").toString();
        QVERIFY2(outcome != QLatin1String("saved"), qPrintable(outcome));
        const QString file = recording.value("file").toString();
        qint64 samplesInFile = 0;
        // The recording may have been left as a WAV file or as bare samples. Only the first has a
        // header to take off, and either has two bytes a sample.
        if (!file.isEmpty()) {
            const qint64 size = QFileInfo(QStringLiteral("small/") + file).size();
            samplesInFile = (file.endsWith(QLatin1String(".wav")) ? size - WaveHeaderSize : size) / 2;
        }
        QCOMPARE(qint64(recording.value("samples").toDouble()), samplesInFile);
        // Tells the user how much is missing: more samples came in than the file could take.
        QVERIFY2(recording.value("samples_received").toDouble() > recording.value("samples").toDouble(),
                 QJsonDocument(recording).toJson().constData());
    } else {
        const QStringList told = capture.ownErrorLines();
        // One message, although hundreds of lines were still to be written when the disk was full.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("cannot write %1: No space left on device; nothing more is "
                                                      "written to it")
                                           .arg(QDir::current().filePath(target))),
                 qPrintable(told.first()));
        // The recordings, elsewhere, are whole.
        for (const QJsonObject &recording : capture.eventsNamed(QStringLiteral("recording")))
            QCOMPARE(recording.value("outcome").toString(), QStringLiteral("saved"));
    }
}

void TestCapture::unwritableOutputFolderIsRefusedAtStart()
{
    if (!listPortsSkipReason.isEmpty())
        QSKIP(qPrintable(listPortsSkipReason));
    QVERIFY(mountSmallFolder(QStringLiteral("readonly"), 16, true));
    // A read-only folder that exists, and one that would have to be made inside it.
    for (const QString &folder : {QStringLiteral("readonly"), QStringLiteral("readonly/recordings")}) {
        CaptureProgram capture;
        capture.start(
            {QStringLiteral("--port"), QStringLiteral("/dev/rf4ce-test-no-such-port"), QStringLiteral("--out"), folder},
            QDir::currentPath());
        // 2 and not 3, though the port does not exist either: the folder is tried before the port
        // is opened.
        QCOMPARE(capture.finish(), 2);
        const QStringList errors = capture.ownErrorLines();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("cannot use %1 as the output folder: ").arg(folder)) &&
                     errors.first().contains(QStringLiteral("cannot be written to")),
                 qPrintable(errors.first()));
    }
}

// Piped into a program that stops reading (head, say): the run ends as on Ctrl-C, with the recording in
// progress saved, rather than dying of the broken pipe.
void TestCapture::closedOutputEndsTheRunLikeCtrlC()
{
    const int blockSize = presetBlockSize(MSADPCM);
    const QVector<QByteArray> blocks = encodeVoiceBlocks(voiceSamples(), MSADPCM, blockSize).mid(0, 5);
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    // Three lines reach head (connected, voice_start, key), then it is gone.
    CaptureProgram capture;
    capture.process.setWorkingDirectory(QDir::currentPath());
    capture.process.start(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("\"$0\" \"$@\" | head -n 3 > head.txt; echo \"${PIPESTATUS[0]}\" > code.txt"),
                           CaptureProgram::program(), QStringLiteral("--port"), simulator.devicePath(),
                           QStringLiteral("--json"), QStringLiteral("--trace"), QStringLiteral("trace.txt")});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("trace.txt")), WaitMs);
    QStringList commands{rawCommand(voiceStartPacket)};
    for (const QByteArray &block : blocks)
        commands << rawCommand(voicePacket(block));
    commands << QStringLiteral("key 5 1");
    sendToSimulator(simulator, commands);
    // head has written its three lines and ended: the pipe has no reader any more.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(QStringLiteral("head.txt")).count('\n'), 3, WaitMs);
    // The next event finds the output closed.
    sendToSimulator(simulator, {QStringLiteral("key 6 1")});
    QCOMPARE(capture.finish(), 0);
    QCOMPARE(readFile(QStringLiteral("code.txt")).trimmed(), QByteArray("4"));
    QVERIFY2(capture.ownErrorLines().contains(QStringLiteral("rf4ce-capture: standard output is closed; the run ends")),
             qPrintable(capture.errorLines.join('\n')));
    const QStringList waves = QDir().entryList({QStringLiteral("*.wav")}, QDir::Files);
    QCOMPARE(waves.size(), 1);
    QCOMPARE(recordedSamples(readFile(waves.first())).size(), blocks.size() * samplesPerBlock(MSADPCM, blockSize));
    QCOMPARE(QDir().entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
    QCOMPARE(QDir().entryList({QStringLiteral("*.dat")}, QDir::Files), QStringList());
    QVERIFY(readFile(QStringLiteral("trace.txt")).endsWith("AUDIO -- " + waves.first().toUtf8()));
}

// The microphone key is the last one the test waits for: the recording its press starts is part of the
// test, saved whole, and announced before the run stops.
void TestCapture::keyTestWaitsForTheRecordingOfItsLastKey()
{
    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("one"), QStringLiteral("mic")}, {1, 11}));
    SimulatorProcess simulator;
    QVERIFY(
        startSimulator(simulator, {QStringLiteral("--profile"), QDir::current().filePath(QStringLiteral("remote"))}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--key-test"), QStringLiteral("--profile"),
                  QStringLiteral("remote"), QStringLiteral("--capture"), QStringLiteral("line.cap")});
    // At the line's pace: most of the voice is still to come when its start completes the test.
    sendToSimulator(simulator, {QStringLiteral("press one 20"), QStringLiteral("voice %1").arg(voiceFile)});
    QCOMPARE(capture.finish(), 0);

    QStringList names;
    for (const QJsonObject &event : capture.events())
        names << event.value("event").toString();
    // The first "key_seen" is for "one", whose release comes as the second "key". The next one
    // belongs to "voice_start", which counts as the press of "mic". The result of the key test
    // waits for the recording, and the stop for the result.
    QCOMPARE(names, (QStringList{"connected", "key", "key_seen", "key", "voice_start", "key_seen", "voice_end",
                                 "recording", "key_test", "stopped"}));
    QCOMPARE(capture.events().last().value("reason").toString(), QStringLiteral("key_test_passed"));
    // Nothing else on standard error either: the run never opens a sound output to complain about.
    QCOMPARE(capture.errorLines, QStringList());
    const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
    QCOMPARE(recording.value("outcome").toString(), QStringLiteral("saved"));
    const int blockSize = presetBlockSize(MSADPCM);
    const int blocks = encodeVoiceBlocks(voiceSamples(), MSADPCM, blockSize).size();
    // All blocks of the voice, not only those that had come when the last key was seen.
    QCOMPARE(recording.value("blocks_decoded").toInt(), blocks);
    QCOMPARE(recordedSamples(readFile(recording.value("file").toString())).size(),
             blocks * samplesPerBlock(MSADPCM, blockSize));
}

void TestCapture::textAndTimesReadBackUnambiguously()
{
    // Quotes within a key name: the text form puts names in quotes, so they have to be marked
    // there to tell where the name ends.
    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("say \"hi\"")}, {5}));
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram text;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With UTC the offset is known beforehand. Both runs get the same environment.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    text.process.setProcessEnvironment(environment);
    startCapture(text, simulator, {QStringLiteral("--profile"), QStringLiteral("remote")});
    sendToSimulator(simulator, {QStringLiteral("key 5 1")});
    QVERIFY(text.waitForLine([](const QString &line) { return line.contains(QLatin1String(" key ")); }));
    // The quotes inside the name come out with a backslash before them, the outer ones without:
    // key 5 "say \"hi\"" pressed.
    QVERIFY2(text.outputLines.last().endsWith(QStringLiteral(" key 5 \"say \\\"hi\\\"\" pressed")),
             qPrintable(text.outputLines.last()));
    QCOMPARE(text.stop(SIGTERM), 0);

    CaptureProgram json;
    json.process.setProcessEnvironment(environment);
    // The second program uses the same simulator; the first has ended and let go of the port.
    startCapture(json, simulator, {QStringLiteral("--json")});
    QCOMPARE(json.stop(SIGTERM), 0);
    for (const QJsonObject &event : json.events()) {
        const QString time = event.value("time").toString();
        // UTC has to be written as the offset +00:00 and not be left out, as a time without an
        // offset could be taken for local time.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+00:00$"))
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
    }
}

void TestCapture::referenceIsComparedWithEachRecording_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("spoken"); // "speech" (the reference) or "other"
    QTest::addColumn<QString>("voiceOptions");
    QTest::addColumn<double>("minSnr");
    // An upper limit as well as a lower one: where the voice is spoiled or another one, figures
    // that are too good would be as wrong as figures that are too bad.
    QTest::addColumn<double>("maxSnr");
    QTest::addColumn<double>("minCorrelation");
    QTest::addColumn<double>("maxCorrelation");

    // The coding alone costs some accuracy, hence 15 dB and 0.98 rather than a perfect match.
    QTest::newRow("ms, the reference spoken") << "hardware"
                                              << "speech"
                                              << "" << 15.0 << 100.0 << 0.98 << 1.0;
    QTest::newRow("ima, the reference spoken") << "software"
                                               << "speech"
                                               << "" << 15.0 << 100.0 << 0.98 << 1.0;
    // A packet spoiled on the line leaves its block as silence in its place: the figures fall with the share
    // of the voice that is missing, the recording still lines up with the reference.
    QTest::newRow("ms, every 20th packet spoiled") << "hardware"
                                                   << "speech"
                                                   << "corrupt=20" << -100.0 << 100.0 << 0.7 << 0.99;
    QTest::newRow("ima, every 20th packet spoiled") << "software"
                                                    << "speech"
                                                    << "corrupt=20" << -100.0 << 100.0 << 0.7 << 0.99;
    // A block left out is a sequence gap, not silence: all that follows is shifted against the reference,
    // which then matches nowhere.
    QTest::newRow("ms, every 4th block left out") << "hardware"
                                                  << "speech"
                                                  << "drop=4" << -100.0 << 6.0 << -0.3 << 0.9;
    // Another sentence from the same generator, much like the first in loudness and rhythm: only
    // the comparison in detail can tell them apart.
    QTest::newRow("ms, another sentence") << "hardware"
                                          << "other"
                                          << "" << -100.0 << 1.0 << -0.3 << 0.3;
}

// The recording event and the report beside the recording carry the comparison with --reference.
void TestCapture::referenceIsComparedWithEachRecording()
{
    QFETCH(QString, codec);
    QFETCH(QString, spoken);
    QFETCH(QString, voiceOptions);
    QFETCH(double, minSnr);
    QFETCH(double, maxSnr);
    QFETCH(double, minCorrelation);
    QFETCH(double, maxCorrelation);

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(
        capture, simulator,
        {QStringLiteral("--json"), QStringLiteral("--codec"), codec, QStringLiteral("--reference"), speechFile});
    // The simulator has to send the voice in the codec that the program's preset expects.
    const QString codecOption =
        codec == QLatin1String("software") ? QStringLiteral("codec=ima") : QStringLiteral("codec=ms");
    sendToSimulator(simulator, {QStringLiteral("voice \"%1\" fast %2 %3")
                                    .arg(spoken == QLatin1String("speech") ? speechFile : otherSpeechFile, codecOption,
                                         voiceOptions)});
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    // Without a check asked for, the figures fail nothing.
    QCOMPARE(capture.stop(), 0);

    const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
    // -1000 stands in when the figure is missing or null. It lies outside all ranges in the table,
    // so a report without the figure fails instead of passing as 0.
    const double snr = recording.value("reference_snr_db").toDouble(-1000);
    const double correlation = recording.value("reference_correlation").toDouble(-1000);
    QVERIFY2(snr >= minSnr && snr <= maxSnr, qPrintable(QString::number(snr)));
    QVERIFY2(correlation >= minCorrelation && correlation <= maxCorrelation, qPrintable(QString::number(correlation)));
    if (voiceOptions.startsWith(QLatin1String("corrupt"))) {
        // With a share s of the blocks silent (speech spread evenly), what remains stands to what is missing
        // as (1 - s) to s.
        const double lost = recording.value("blocks_lost").toDouble();
        // Lost blocks among all blocks that were sent; both kinds take the same time in the
        // recording.
        const double share = lost / (lost + recording.value("blocks_decoded").toDouble());
        QVERIFY2(share > 0.02 && share < 0.5, qPrintable(QString::number(share)));
        // With 5 % of the blocks silent this is 10 times the logarithm of 0.95 / 0.05 = 19, about
        // 12.8 dB. The range checked just before keeps the share away from 0 and 1, where the
        // formula has no value.
        const double predicted = 10 * std::log10((1 - share) / share);
        QVERIFY2(std::abs(snr - predicted) <= 1.5,
                 qPrintable(QStringLiteral("SNR %1 dB, %2 dB predicted from %3 of the blocks silent")
                                .arg(snr)
                                .arg(predicted)
                                .arg(share)));
    }
    if (voiceOptions.isEmpty() && spoken == QLatin1String("speech")) {
        // The recording starts with the sentence's first block.
        QVERIFY2(std::abs(recording.value("reference_delay_ms").toDouble(1000)) <= 1,
                 qPrintable(QString::number(recording.value("reference_delay_ms").toDouble())));
    }
    const QJsonObject file = QJsonDocument::fromJson(readFile(recording.value("report_file").toString())).object();
    // The event and the file beside the recording have to tell the same figures.
    for (const char *field : {"reference_delay_ms", "reference_correlation", "reference_snr_db", "reference_coverage"})
        QCOMPARE(file.value(QLatin1String(field)), recording.value(QLatin1String(field)));
    // The whole sentence reached the recording, spoiled blocks saved as silence in their place.
    if (spoken == QLatin1String("speech") && !voiceOptions.startsWith(QLatin1String("drop")))
        QCOMPARE(recording.value("reference_coverage").toDouble(), 1.0);
}

void TestCapture::checksDecideTheExitCodeAndTheJUnitResults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("endsItself"); // the key test ends it; else SIGTERM once key 5 is seen
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("failed"); // "<classname after rf4ce-capture.>/<name>"
    QTest::addColumn<QString>("message");    // in the first failure's message

    const QStringList reference{"--reference", "{speech}"};
    const QString speech = QStringLiteral("voice \"{speech}\" fast");
    QTest::newRow("every check passes") << (reference + QStringList{"--min-snr", "10", "--min-peak-dbfs", "-20"})
                                        << QStringList{speech} << false << 0 << QStringList() << "";
    QTest::newRow("key test passes") << QStringList{"--key-test", "--profile", "remote"}
                                     << QStringList{"press one 20", "key 2 3"} << true << 0 << QStringList() << "";
    QTest::newRow("a release without a press fails nothing")
        << QStringList{"--key-test", "--profile", "remote"} << QStringList{"key two 0", "press one 20", "press two 20"}
        << true << 0 << QStringList() << "";
    QTest::newRow("a key code the profile does not have")
        << QStringList{"--key-test", "--profile", "remote"} << QStringList{"press one 20", "key 99 3", "press two 20"}
        << true << 1 << QStringList{"key_test/every key of remote pressed"} << "key 99 not a key of the profile";
    QTest::newRow("a key held without release: stuck")
        << QStringList{"--key-test", "--profile", "remote", "--max-hold", "0.3"}
        << QStringList{"press one 20", "key two 1"} << true << 1 << QStringList{"key_test/every key of remote pressed"}
        << "key 2 \"two\" held longer than 0.3 s without release";
    QTest::newRow("no key report after the pair request")
        << QStringList{"--pair-check", "0.3", "--duration", "1.5"} << QStringList() << true << 1
        << QStringList{"pairing/first key report after the pair request"}
        << "no key report within 0.3 s of the pair request";
    QTest::newRow("a key report in time after the pair request")
        << QStringList{"--pair-check", "30"} << QStringList() << false << 0 << QStringList() << "";
    QTest::newRow("SNR below --min-snr") << (reference + QStringList{"--min-snr", "10"})
                                         << QStringList{QStringLiteral("voice \"{other}\" fast")} << false << 1
                                         << QStringList{"recording.1/reference_snr", "recording.1/reference_coverage"}
                                         << "dB against the reference is below 10.0 dB";
    // Half a second of a two-second reference is a good match of what there is, but not of the reference.
    QTest::newRow("a quarter of the reference")
        << (reference + QStringList{"--min-snr", "10"}) << QStringList{QStringLiteral("voice \"{part}\" fast")} << false
        << 1 << QStringList{"recording.1/reference_coverage"}
        << "the recording covers 25.1 % of the reference (0.504 s of its 2.005 s); at least 90 % needed";
    QTest::newRow("a quarter of the reference, as much asked")
        << (reference + QStringList{"--min-snr", "10", "--min-coverage", "25"})
        << QStringList{QStringLiteral("voice \"{part}\" fast")} << false << 0 << QStringList() << "";
    // What the recording holds after the reference is noise to it.
    QTest::newRow("the reference, then loud noise")
        << (reference + QStringList{"--min-snr", "10"}) << QStringList{QStringLiteral("voice \"{noisy}\" fast")}
        << false << 1 << QStringList{"recording.1/reference_snr"} << "dB against the reference is below 10.0 dB";
    QTest::newRow("no recording with --min-snr")
        << (reference + QStringList{"--min-snr", "10", "--duration", "0.5"}) << QStringList() << true << 1
        << QStringList{"voice/reference_snr"} << "no recording was made";
    // The remote's microphone key starts and ends a voice that carries no audio: no recording is made, and
    // the limits that judge recordings fail rather than pass with nothing to judge.
    QTest::newRow("a voice without audio, limits without a reference")
        << QStringList{"--min-peak-dbfs", "-30", "--max-lost-blocks", "0", "--duration", "1.5"}
        << QStringList{"raw 00 0a 04 00 00 20 72", "pause 200", "raw 00 0a 04 00 00 20 00"} << true << 1
        << QStringList{"voice/audio"} << "1 of 1 voices carried no audio";
    QTest::newRow("more blocks lost than allowed, and a quiet remote")
        << QStringList{"--max-lost-blocks", "1", "--min-peak-dbfs", "-0.1"}
        << QStringList{speech + QStringLiteral(" corrupt=4")} << false << 1
        << QStringList{"recording.1/blocks_lost", "recording.1/peak_level"}
        << "blocks lost (saved as silence); at most 1";
    QTest::newRow("a block left out") << QStringList() << QStringList{speech + QStringLiteral(" drop=9")} << false << 1
                                      << QStringList{"recording.1/sequence_gaps"} << "out of sequence";
    QTest::newRow("key test fails") << QStringList{"--key-test", "--profile", "remote"} << QStringList{"press one 20"}
                                    << false << 1 << QStringList{"key_test/every key of remote pressed"}
                                    << "1 of 2 keys never pressed";
}

// With --junit the recordings and the key test are checked; the exit code and the JUnit results agree, and
// the results pass the schemas CI servers read them by, whether the run passed or failed.
void TestCapture::checksDecideTheExitCodeAndTheJUnitResults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, commands);
    QFETCH(bool, endsItself);
    QFETCH(int, exitCode);
    QFETCH(QStringList, failed);
    QFETCH(QString, message);

    QVERIFY(writeProfile(QStringLiteral("remote"), {QStringLiteral("one"), QStringLiteral("two")}, {1, 2}));
    // The first half second of the reference, and the reference followed by a second of loud noise.
    const QVector<int16_t> spoken = spokenSamples(1);
    QVERIFY(writeFile(QStringLiteral("part.wav"), waveFileOf(spoken.mid(0, VoiceSampleRate / 2))));
    std::mt19937 random(5);
    std::normal_distribution<double> loud(0, 6000);
    QVector<int16_t> noise(VoiceSampleRate);
    for (int16_t &sample : noise)
        sample = int16_t(qBound(-32768.0, loud(random), 32767.0));
    QVERIFY(writeFile(QStringLiteral("noisy.wav"), waveFileOf(spoken + noise)));
    const auto resolve = [this](QString text) {
        return text.replace(QLatin1String("{speech}"), speechFile)
            .replace(QLatin1String("{other}"), otherSpeechFile)
            .replace(QLatin1String("{part}"), QDir::current().filePath(QStringLiteral("part.wav")))
            .replace(QLatin1String("{noisy}"), QDir::current().filePath(QStringLiteral("noisy.wav")));
    };
    for (QString &argument : arguments)
        argument = resolve(argument);
    for (QString &command : commands)
        command = resolve(command);

    SimulatorProcess simulator;
    QVERIFY(
        startSimulator(simulator, {QStringLiteral("--profile"), QDir::current().filePath(QStringLiteral("remote"))}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 arguments + QStringList{QStringLiteral("--json"), QStringLiteral("--junit"), QStringLiteral("run.xml"),
                                         QStringLiteral("--record"), QStringLiteral("run.jsonl")});
    // A key report counts for pairing only once the request is out.
    if (arguments.contains(QStringLiteral("--pair-check")))
        QVERIFY(capture.waitForLine([](const QString &line) {
            return CaptureProgram::eventOf(line).value("event").toString() == QLatin1String("sent");
        }));
    int code = -1;
    if (endsItself) {
        sendToSimulator(simulator, commands);
        code = capture.finish();
    } else {
        sendToSimulator(simulator, commands + QStringList{QStringLiteral("key 5 1")});
        QVERIFY(capture.waitForLine([](const QString &line) {
            const QJsonObject event = CaptureProgram::eventOf(line);
            return event.value("event").toString() == QLatin1String("key") && event.value("code").toInt() == 5;
        }));
        code = capture.stop();
    }
    QCOMPARE(code, exitCode);
    QCOMPARE(capture.events().last().value("exit_code").toInt(), exitCode);

    const QString problems = junitSchemaProblems(QStringLiteral("run.xml"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems + QString::fromUtf8(readFile(QStringLiteral("run.xml")))));
    const JUnitResults results = readJUnit(QStringLiteral("run.xml"));
    const QVector<QJsonObject> recordings = capture.eventsNamed(QStringLiteral("recording"));
    for (QString &name : failed)
        name.prepend(QStringLiteral("rf4ce-capture."));
    QCOMPARE(results.failed, failed);
    QCOMPARE(results.failures, failed.size());
    QCOMPARE(results.errors, 0);
    QVERIFY(results.cases.contains(QStringLiteral("rf4ce-capture.run/run")));
    if (arguments.contains(QStringLiteral("--pair-check")))
        QVERIFY2(
            results.cases.contains(QStringLiteral("rf4ce-capture.pairing/first key report after the pair request")),
            qPrintable(results.cases.join('\n')));
    // Every recording is checked, also when all pass. Its checks are named by its place in the run, the
    // same from run to run; its file, named by its time, is a property.
    for (int i = 0; i < recordings.size(); ++i) {
        const QString prefix = QStringLiteral("rf4ce-capture.recording.%1/").arg(i + 1);
        for (const char *check : {"audio", "blocks_lost", "sequence_gaps"})
            QVERIFY2(results.cases.contains(prefix + QLatin1String(check)), qPrintable(results.cases.join('\n')));
        QCOMPARE(results.properties.value(QStringLiteral("recording.%1.file").arg(i + 1)),
                 recordings.at(i).value("file").toString());
        QCOMPARE(results.properties.value(QStringLiteral("recording.%1.first_voice_time").arg(i + 1)),
                 recordings.at(i).value("first_voice_time").toString());
    }
    if (!message.isEmpty())
        QVERIFY2(results.messages.first().contains(message), qPrintable(results.messages.first()));
    // The unit's record is valid, and says what the exit code says: a step that failed exactly when a check did.
    const RecordValidation validation = validateRecords({QStringLiteral("run.jsonl")});
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    const QVector<QJsonObject> artifacts = recordArtifacts(QStringLiteral("run.jsonl"));
    QStringList failedSteps;
    QMap<QString, QString> stepNames;
    for (const QJsonObject &artifact : artifacts) {
        const QJsonObject step = artifact.value("testStepArtifact").toObject();
        const QString id = step.value("testStepId").toString();
        if (step.contains("testStepStart"))
            stepNames.insert(id, step.value("testStepStart").toObject().value("name").toString());
        if (step.value("diagnosis").toObject().value("type").toString() == QLatin1String("FAIL"))
            failedSteps.append(stepNames.value(id));
    }
    const QJsonObject runEnd = artifacts.last().value("testRunArtifact").toObject().value("testRunEnd").toObject();
    QCOMPARE(runEnd.value("result").toString(), exitCode == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    QCOMPARE(failedSteps.isEmpty(), exitCode == 0);
    // No recording to compare with the reference fails in the record as everywhere else.
    if (failed.contains(QStringLiteral("rf4ce-capture.voice/reference_snr")))
        QVERIFY2(failedSteps.contains(QStringLiteral("voice")), qPrintable(failedSteps.join('\n')));
    if (arguments.contains(QStringLiteral("--pair-check")))
        QVERIFY(stepNames.values().contains(QStringLiteral("pairing")));
    // A key test that ends by itself says how it came out, never "passed" for a failure.
    if (endsItself && arguments.contains(QStringLiteral("--key-test")))
        QCOMPARE(capture.events().last().value("reason").toString(),
                 exitCode == 0 ? QStringLiteral("key_test_passed") : QStringLiteral("key_test_failed"));
}

void TestCapture::reportAndResultsAreWrittenHoweverTheRunEnds_data()
{
    QTest::addColumn<QString>("end"); // "quit": the simulator goes away; else the signal sent
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");

    // The page gives the reason in words, and for a lost port goes on with the system's own, so
    // only the beginning is compared.
    QTest::newRow("port lost") << "quit" << 3 << "the port was lost: ";
    QTest::newRow("SIGTERM") << "sigterm" << 0 << "it was asked to end (SIGTERM)";
    QTest::newRow("SIGINT") << "sigint" << 0 << "it was interrupted (Ctrl-C, SIGINT)";
    QTest::newRow("SIGHUP") << "sighup" << 0 << "its terminal was closed (SIGHUP)";
}

// The report and the results are written when the run ends, whichever way, with a recording in progress
// in them; an earlier report under the name is replaced.
void TestCapture::reportAndResultsAreWrittenHoweverTheRunEnds()
{
    QFETCH(QString, end);
    QFETCH(int, exitCode);
    QFETCH(QString, why);

    // Known content under the page's name: had it not been replaced, the page would not begin with
    // a document type below.
    QVERIFY(writeFile(QStringLiteral("run.html"), "an earlier report"));
    const int blockSize = presetBlockSize(MSADPCM);
    const QVector<QByteArray> blocks = encodeVoiceBlocks(voiceSamples(), MSADPCM, blockSize).mid(0, 7);
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    // As a rig's shell or a CI job runs it: no runtime folder, which a GUI application would complain about.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed from this run's environment only; the test process keeps its own.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    capture.process.setProcessEnvironment(environment);
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--report"), QStringLiteral("run.html"),
                  QStringLiteral("--junit"), QStringLiteral("run.xml")});
    QCOMPARE(endRunWithRecordingUnderWay(capture, simulator, blocks, end), exitCode);

    const QString page = QString::fromUtf8(readFile(QStringLiteral("run.html")));
    QVERIFY2(page.startsWith(QLatin1String("<!DOCTYPE html>")), qPrintable(page.left(200)));
    // The reason is escaped in the same way as the page does it before the two are compared.
    QVERIFY2(page.contains(QStringLiteral("<tr><th>Why it ended</th><td>%1").arg(why.toHtmlEscaped())),
             qPrintable(page.left(4000)));
    QVERIFY(page.contains(QStringLiteral("<tr><th>Exit code</th><td>%1 (").arg(exitCode)));
    const QString recording = capture.eventsNamed(QStringLiteral("recording")).first().value("file").toString();
    // The bare file name, as the page and the recording are in the same folder here;
    // reportOpensInABrowser() covers the case in which they are not.
    QVERIFY2(page.contains(QStringLiteral("<audio controls preload=\"metadata\" src=\"%1\">").arg(recording)),
             qPrintable(recording));
    // The page works without any script, so a browser that blocks scripts shows all of it.
    QVERIFY(!page.contains(QLatin1String("<script")));

    const QString problems = junitSchemaProblems(QStringLiteral("run.xml"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    const JUnitResults results = readJUnit(QStringLiteral("run.xml"));
    // A lost port is an error of the run and not a failed check; the runs ended by a signal have
    // neither.
    QCOMPARE(results.errors, exitCode == 0 ? 0 : 1);
    // Drawing the report adds nothing to standard error; a lost port says so, and only that.
    QCOMPARE(capture.errorLines.size(), capture.ownErrorLines().size());
    if (exitCode == 0)
        QCOMPARE(capture.errorLines, QStringList());
    QCOMPARE(results.failed, exitCode == 0 ? QStringList() : QStringList{QStringLiteral("rf4ce-capture.run/run")});
}

void TestCapture::cleanRunsWriteNothingOnStandardError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM as the user set it; empty: not set

    // X11 needs a display, which there is none of here: only a run that loads no platform, or that chooses
    // the offscreen one itself, gets through.
    QTest::newRow("no report") << QStringList() << QString();
    QTest::newRow("no report, xcb chosen") << QStringList() << QStringLiteral("xcb");
    QTest::newRow("report") << QStringList{QStringLiteral("--report"), QStringLiteral("run.html")} << QString();
    QTest::newRow("report, xcb chosen") << QStringList{QStringLiteral("--report"), QStringLiteral("run.html")}
                                        << QStringLiteral("xcb");
}

// As a rig's shell or a CI job runs it: no display and no runtime folder, which a GUI application would
// complain about. A run without a report loads no platform at all; the report is drawn off screen whatever
// platform the user chose.
void TestCapture::cleanRunsWriteNothingOnStandardError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    capture.process.setProcessEnvironment(environment);
    startCapture(capture, simulator, QStringList{QStringLiteral("--json")} + arguments);
    sendToSimulator(simulator, {QStringLiteral("key 5 1")});
    QVERIFY(capture.waitForEvent(QStringLiteral("key")));
    QCOMPARE(capture.stop(SIGTERM), 0);
    QCOMPARE(capture.errorLines, QStringList());
    if (!arguments.isEmpty())
        QVERIFY(readFile(QStringLiteral("run.html")).startsWith("<!DOCTYPE html>"));
}

// The report as a person sees it: opened from disk by a real browser, every picture shown, the player's file
// found through a folder whose name needs encoding in a link, no complaint in the browser's console, and a
// page that is not blank.
void TestCapture::reportOpensInABrowser()
{
    if (!HeadlessBrowser::unavailableReason().isEmpty())
        QSKIP(qPrintable(HeadlessBrowser::unavailableReason()));
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {QStringLiteral("--profile"), QStringLiteral("Korvath")}));
    QVERIFY(QDir().mkpath(QStringLiteral("reports")));
    CaptureProgram capture;
    const QString out = QStringLiteral("take #1 at 50%");
    startCapture(capture, simulator,
                 {QStringLiteral("--json"), QStringLiteral("--profile"), QStringLiteral("Korvath"),
                  QStringLiteral("--key-test"), QStringLiteral("--reference"), speechFile, QStringLiteral("--out"), out,
                  QStringLiteral("--report"), QStringLiteral("reports/bench.html")});
    // Two keys and a sentence with blocks lost on the line; the key test is left unfinished.
    sendToSimulator(simulator, {QStringLiteral("press ok 20"), QStringLiteral("press \"volume up\" 20"),
                                QStringLiteral("voice \"%1\" fast corrupt=6").arg(speechFile)});
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    QCOMPARE(capture.stop(), 1);
    const QJsonObject recording = capture.eventsNamed(QStringLiteral("recording")).first();
    QVERIFY(recording.value("blocks_lost").toInt() > 0);
    const int keys = capture.eventsNamed(QStringLiteral("key_test")).first().value("keys").toInt();
    QVERIFY(keys > 3);

    BrowserView view;
    QString problem;
    QVERIFY2(openInBrowser(QStringLiteral("reports/bench.html"), view, problem), qPrintable(problem));
    QCOMPARE(view.found.value("error").toString(), QString());
    QCOMPARE(view.consoleLines, QStringList());
    QCOMPARE(view.found.value("scripts").toInt(), 0);
    // The remote, then the recording's waveform, level and spectrogram.
    const QJsonArray images = view.found.value("images").toArray();
    QCOMPARE(images.size(), 4);
    for (const QJsonValue &value : images) {
        const QJsonObject image = value.toObject();
        QVERIFY2(image.value("complete").toBool() && image.value("width").toInt() > 100 &&
                     image.value("height").toInt() > 100,
                 QJsonDocument(image).toJson().constData());
    }
    // The key table: two keys and the microphone's (by the voice start) pressed, the others not pressed
    // before the run was stopped, so not judged: none shown as failed.
    QCOMPARE(view.found.value("keysPressed").toInt(), 3);
    QCOMPARE(view.found.value("keysNotJudged").toInt(), keys - 3);
    QCOMPARE(view.found.value("keysNeverPressed").toInt(), 0);

    const QJsonArray players = view.found.value("players").toArray();
    QCOMPARE(players.size(), 1);
    const QJsonObject player = players.first().toObject();
    QVERIFY2(player.value("readyState").toInt() >= 1 && player.value("error").toInt() == 0,
             QJsonDocument(player).toJson().constData());
    QCOMPARE(qRound(player.value("duration").toDouble() * 1000),
             qRound(recording.value("duration_s").toDouble() * 1000));
    const QString src = player.value("src").toString();
    QVERIFY2(src.startsWith(QLatin1String("../take%20%231%20at%2050%25/")), qPrintable(src));
    QCOMPARE(QFileInfo(QDir(QStringLiteral("reports")).filePath(QUrl::fromPercentEncoding(src.toUtf8())))
                 .canonicalFilePath(),
             QFileInfo(out + QLatin1Char('/') + recording.value("file").toString()).canonicalFilePath());

    // A page with something on it: far from all white, in more than one colour.
    QVERIFY(!view.screenshot.isNull());
    const QImage shot = view.screenshot.convertToFormat(QImage::Format_RGB32);
    qint64 inked = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb pixel = shot.pixel(x, y);
            if (qGray(pixel) < 200)
                ++inked;
            if (colours.size() < 100)
                colours.insert(pixel);
        }
    }
    const qint64 looked = qint64(shot.width() / 2) * (shot.height() / 2);
    QVERIFY2(inked * 100 > looked, qPrintable(QStringLiteral("%1 of %2 pixels dark").arg(inked).arg(looked)));
    QVERIFY(colours.size() > 10);
}

void TestCapture::resultFilesOnAFullDisk_data()
{
    QTest::addColumn<QString>("report"); // where the page goes: "full", "here" or nowhere
    QTest::addColumn<QString>("junit");

    QTest::newRow("page") << "full"
                          << "";
    QTest::newRow("results") << ""
                             << "full";
    QTest::newRow("both") << "full"
                          << "full";
    QTest::newRow("page, results beside it") << "full"
                                             << "here";
    QTest::newRow("results, page beside them") << "here"
                                               << "full";
}

// A page or results that a full disk takes no more of: the earlier file stays as it was, the user is told,
// the run ends with 4, and the other file, written whole elsewhere, says so and says 4.
void TestCapture::resultFilesOnAFullDisk()
{
    if (!listPortsSkipReason.isEmpty())
        QSKIP(qPrintable(listPortsSkipReason));
    QFETCH(QString, report);
    QFETCH(QString, junit);

    // Room for the earlier files, which are written before the rest is filled up.
    QVERIFY(mountSmallFolder(QStringLiteral("full"), 16));
    QStringList arguments{QStringLiteral("--json")};
    // Adds the option to the command line and writes an earlier file under the name it points to.
    // An empty place means that the option is not given at all, and the path comes back empty.
    const auto place = [&arguments](const QString &where, const QString &option, const QString &name,
                                    const QByteArray &earlier) {
        if (where.isEmpty())
            return QString();
        const QString path = where == QLatin1String("full") ? QStringLiteral("full/") + name : name;
        arguments << option << path;
        return writeFile(path, earlier) ? path : QString();
    };
    const QString page = place(report, QStringLiteral("--report"), QStringLiteral("run.html"), "an earlier report");
    const QString results = place(junit, QStringLiteral("--junit"), QStringLiteral("run.xml"), "earlier results");
    // The rest of the room goes to a file of its own: even a small page does not fit.
    QFile filler(QStringLiteral("full/filler"));
    // Unbuffered, so that each write goes to the file system at once and its result tells whether
    // there was still room.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Goes on until a write is refused or only partly taken; what is left is less than one piece
    // of 512 bytes.
    while (filler.write(QByteArray(512, 'x')) == 512) {
    }
    filler.close();

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator, arguments);
    sendToSimulator(simulator, {QStringLiteral("key 5 1")});
    QVERIFY(capture.waitForEvent(QStringLiteral("key")));
    // 4, though SIGTERM alone would give 0 and nothing was checked.
    QCOMPARE(capture.stop(), 4);
    QCOMPARE(capture.events().last().value("exit_code").toInt(), 4);

    // The report is told before the results when both fail, and each file gets one line.
    QStringList told;
    if (report == QLatin1String("full"))
        told << QStringLiteral("rf4ce-capture: cannot write the report %1: No space left on device")
                    .arg(QDir::current().filePath(page));
    if (junit == QLatin1String("full"))
        told << QStringLiteral("rf4ce-capture: cannot write the JUnit results %1: No space left on device")
                    .arg(QDir::current().filePath(results));
    QCOMPARE(capture.ownErrorLines(), told);
    // Nothing left behind beside them either.
    QStringList onTheFullDisk{QStringLiteral("filler")};
    if (report == QLatin1String("full"))
        onTheFullDisk << QStringLiteral("run.html");
    if (junit == QLatin1String("full"))
        onTheFullDisk << QStringLiteral("run.xml");
    QCOMPARE(QDir(QStringLiteral("full")).entryList(QDir::Files | QDir::Hidden, QDir::Name), onTheFullDisk);
    if (report == QLatin1String("full"))
        QCOMPARE(readFile(page), QByteArray("an earlier report"));
    if (junit == QLatin1String("full"))
        QCOMPARE(readFile(results), QByteArray("earlier results"));
    if (report == QLatin1String("here")) {
        const QString html = QString::fromUtf8(readFile(page));
        QVERIFY2(html.contains(QLatin1String("<p class=\"verdict failed\">Failed: exit code 4, a file of the run is "
                                             "not whole</p>")),
                 qPrintable(html.left(3000)));
        QVERIFY(html.contains(QStringLiteral("<tr><th>Exit code</th><td>4 (")));
        // The page that could be written repeats the message about the file that could not,
        // without the program's name and escaped for HTML.
        QVERIFY(html.contains(told.first().mid(qstrlen("rf4ce-capture: ")).toHtmlEscaped()));
    }
    if (junit == QLatin1String("here")) {
        const JUnitResults parsed = readJUnit(results);
        // The results beside a failed page are whole themselves, but report the run as not in
        // order, so a server that reads nothing else learns of it.
        QCOMPARE(parsed.failed, QStringList{QStringLiteral("rf4ce-capture.run/run")});
        QCOMPARE(parsed.properties.value(QStringLiteral("exit_code")), QStringLiteral("4"));
    }
}

void TestCapture::pageSaysPassedOnlyForWhatWasChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("summary");

    // Every packet of the recording spoiled on the line: it holds nothing but silence.
    QTest::newRow("nothing checked") << QStringList{"--reference", "{speech}"} << 0
                                     << "<p class=\"verdict unchecked\">Exit code 0: recorded, not checked</p>"
                                     << "<li class=\"unchecked\">Recordings: 2, recorded, not checked</li>";
    // The same two recordings as in the row above, now with a limit on lost blocks: the first
    // keeps it and the second does not. "{2}" is replaced by the second recording's file name once
    // it is known.
    QTest::newRow("recordings checked")
        << QStringList{"--max-lost-blocks", "0"} << 1
        << "<p class=\"verdict failed\">Failed: exit code 1, a check failed</p>"
        << "<li class=\"failed\">Recordings: 1 of 2 failed a check: <a href=\"#recording-2\">{2}</a></li>";
}

// The verdict at the top of the page is the exit code's, "passed" only for what was checked, and the
// summary under it names the recordings that failed.
void TestCapture::pageSaysPassedOnlyForWhatWasChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QString, summary);
    arguments.replaceInStrings(QStringLiteral("{speech}"), speechFile);

    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 arguments +
                     QStringList{QStringLiteral("--json"), QStringLiteral("--report"), QStringLiteral("run.html")});
    // With "corrupt=1" each packet of the second voice is spoiled, while the first voice arrives
    // whole.
    sendToSimulator(simulator, {QStringLiteral("voice \"%1\" fast").arg(speechFile),
                                QStringLiteral("voice \"%1\" fast corrupt=1").arg(speechFile)});
    // Each wait takes one recording; the run may be stopped only after both are done.
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    QVERIFY(capture.waitForEvent(QStringLiteral("recording")));
    QCOMPARE(capture.stop(), exitCode);
    const QVector<QJsonObject> recordings = capture.eventsNamed(QStringLiteral("recording"));
    // Silence has no level in decibels, as the logarithm of zero is minus infinity, which JSON
    // cannot hold. The field is null instead.
    QCOMPARE(recordings.last().value("peak_dbfs"), QJsonValue(QJsonValue::Null));

    const QString html = QString::fromUtf8(readFile(QStringLiteral("run.html")));
    QVERIFY2(html.contains(verdict), qPrintable(html.left(3000)));
    QVERIFY2(html.contains(summary.replace(QLatin1String("{2}"), recordings.last().value("file").toString())),
             qPrintable(html.left(3000)));
    // In neither row may the page use the word: in one nothing was checked, in the other a check
    // failed.
    QCOMPARE(html.contains(QLatin1String("Passed")), false);
    // Each of the two recordings says so itself when there was no limit to check it by, and
    // neither does when there was one.
    QCOMPARE(html.count(QLatin1String("<p class=\"unchecked\">recorded, not checked</p>")),
             arguments.contains(QLatin1String("--max-lost-blocks")) ? 0 : 2);
}

// A key name far wider than the page wraps in its cell: nothing reaches past the page's right edge.
void TestCapture::longKeyNamesStayOnThePage()
{
    if (!HeadlessBrowser::unavailableReason().isEmpty())
        QSKIP(qPrintable(HeadlessBrowser::unavailableReason()));
    QString name;
    while (name.size() < 3000)
        name += QStringLiteral("long%1").arg(name.size());
    QVERIFY(writeProfile(QStringLiteral("remote"), {name, QStringLiteral("two")}, {1, 2}));
    SimulatorProcess simulator;
    QVERIFY(startSimulator(simulator, {}));
    CaptureProgram capture;
    startCapture(capture, simulator,
                 {QStringLiteral("--key-test"), QStringLiteral("--profile"), QStringLiteral("remote"),
                  QStringLiteral("--report"), QStringLiteral("run.html")});
    QCOMPARE(capture.stop(), 1);
    BrowserView view;
    QString problem;
    QVERIFY2(openInBrowser(QStringLiteral("run.html"), view, problem), qPrintable(problem));
    QCOMPARE(view.found.value("error").toString(), QString());
    QCOMPARE(view.found.value("keysNotJudged").toInt(), 2);
    QVERIFY2(view.found.value("pageWidth").toInt() <= view.found.value("frameWidth").toInt(),
             qPrintable(QStringLiteral("%1 pixels wide in a frame of %2")
                            .arg(view.found.value("pageWidth").toInt())
                            .arg(view.found.value("frameWidth").toInt())));
}

int main(int argc, char **argv)
{
    // --list-ports opens every port the machine lists: only in a private mount namespace in which every
    // serial device is covered, and one of them leads to a pseudo-terminal.
    const ListedPortPty &listed = ListedPortPty::setUp();
    // Copied to the globals before the tests run, because the test object is made elsewhere and
    // cannot be given them.
    listedPty = listed.pty;
    listedPortName = listed.portName;
    listPortsSkipReason = listed.skipReason;
    // No window is needed here, so the tests run with a QCoreApplication. The value returned
    // becomes the exit code of the test program.
    return runTestOnListedPortPty<QCoreApplication, TestCapture>(argc, argv, __FILE__);
}

#include "tst_capture.moc"
