// The whole tool driven through the target simulator: the simulator serves a pseudo-terminal, the window
// finds it through its ordinary port list (in a private mount namespace of this process the pseudo-terminal
// is bind-mounted over the device node of a port the machine lists), and the tests look at what a user
// would see: the heartbeat labels, the painted remote, the trace, the recordings and their WAV files, and
// the commands arriving at the target.
#include "app/dialog.h"
#include "audio/adpcmdecoder.h"
#include "remote/profilefolder.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/messagelog.h"
#include "support/ptyportmount.h"
#include "support/simulatorprocess.h"
#include "support/voicetestdata.h"
#include "voiceplan.h"

#include <QApplication>
#include <QScreen>
#include <QtEndian>
#include <QtMath>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

SimulatorProcess *simulator = nullptr;
QString portName;
QString skipReason;
QString startError;

// The microphone key of a remote lights while a recording arrives.
const int MicrophoneKeyCode = 11;
const int WaveHeaderSize = 44;
const int VoiceSampleRate = 16000;

// The audio worker writes a recording's last debug lines after it has posted the file to the window, and
// opens the next recording's raw file after that: once a raw file is there again, they are out.
bool nextRawFileOpened()
{
    return !QDir().entryList({QStringLiteral("*.dat")}, QDir::Files).isEmpty();
}

QStringList listedRecordings(Dialog &dialog)
{
    return DialogWidgets(dialog).waveFiles();
}

// The remote the window shows, read from its profile folder beside this test as the window reads it.
struct ShownRemote
{
    ProfileKeyMap keyMap;
    QImage basePicture;
};

const ShownRemote &shownRemote()
{
    static const ShownRemote remote = [] {
        ShownRemote loaded;
        QString error;
        if (!loadProfileKeyMap(QStringLiteral("Korvath"), shippedProfilesFolder(), loaded.keyMap, error))
            qFatal("%s", qPrintable(error));
        loaded.basePicture =
            loadProfilePicture(QDir(loaded.keyMap.folder).filePath(QLatin1String(basePictureFileName)));
        return loaded;
    }();
    return remote;
}

// The key a report of the code lights: the last one with that code in the key map.
int keyIndexOfCode(int code)
{
    const QVector<KeyProfile> &keys = shownRemote().keyMap.contents.keys;
    int found = -1;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys.at(i).code == code)
            found = i;
    }
    return found;
}

// Where the remote is painted and where one of its keys lies, in window pixels: the pictures are scaled to
// fit the remote view with their aspect ratio kept and drawn from the window's origin.
QRect paintedRemote(Dialog &dialog)
{
    const QSize view = DialogWidgets(dialog).remoteViewWidget->size();
    return QRect(QPoint(0, 0), shownRemote().basePicture.size().scaled(view, Qt::KeepAspectRatio));
}

QRect paintedKey(Dialog &dialog, int keyIndex)
{
    const KeyProfile &key = shownRemote().keyMap.contents.keys.at(keyIndex);
    const float scale = float(paintedRemote(dialog).height()) / float(shownRemote().basePicture.height());
    return QRect(int(key.left * scale), int(key.top * scale), int((key.right - key.left) * scale),
                 int((key.bottom - key.top) * scale));
}

QImage remotePixels(Dialog &dialog)
{
    return dialog.grab(paintedRemote(dialog)).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of the painted remote that differ between two grabs: inside the key's rectangle, and outside it.
struct PixelChanges
{
    int inside = 0;
    int outside = 0;
};

PixelChanges changedPixels(const QImage &before, const QImage &after, const QRect &key)
{
    PixelChanges changes;
    for (int y = 0; y < qMin(before.height(), after.height()); ++y) {
        for (int x = 0; x < qMin(before.width(), after.width()); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y))
                ++(key.contains(x, y) ? changes.inside : changes.outside);
        }
    }
    return changes;
}

// The lit key stands out: a good part of its rectangle changed, and nothing else on the remote.
bool showsOnlyKeyLit(Dialog &dialog, const QImage &unlit, int keyIndex)
{
    const QRect key = paintedKey(dialog, keyIndex);
    const PixelChanges changes = changedPixels(unlit, remotePixels(dialog), key);
    return changes.outside == 0 && changes.inside >= key.width() * key.height() / 4;
}

// What the screen showed of the remote after each paint of it: a key lit by one report and released by a
// later one shows lit in between, however briefly. The remote view widget lies over the painted remote
// and is painted after the window, so its paint event comes with the window's part already drawn.
class ShownKeyRecorder : public QObject
{
public:
    ShownKeyRecorder(Dialog *dialog, const QImage &unlit)
        : dialog(dialog), view(DialogWidgets(*dialog).remoteViewWidget), unlit(unlit)
    {
        view->installEventFilter(this);
    }
    ~ShownKeyRecorder() override { view->removeEventFilter(this); }

    bool showedLit(int keyIndex) const
    {
        const QRect key = paintedKey(*dialog, keyIndex);
        return std::any_of(shown.begin(), shown.end(), [&](const QImage &remote) {
            const PixelChanges changes = changedPixels(unlit, remote, key);
            return changes.outside == 0 && changes.inside >= key.width() * key.height() / 4;
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == view && event->type() == QEvent::Paint) {
            const QRect area = paintedRemote(*dialog);
            const QImage remote = dialog->screen()
                                      ->grabWindow(dialog->winId(), area.x(), area.y(), area.width(), area.height())
                                      .toImage()
                                      .convertToFormat(QImage::Format_RGB32);
            if (shown.isEmpty() || shown.last() != remote)
                shown.append(remote);
        }
        return false;
    }

private:
    Dialog *dialog;
    QWidget *view;
    const QImage unlit;
    QList<QImage> shown;
};

// A voice recording of 0.4 s: two tones under a slow swell, loud enough to use most of the 16-bit range.
QVector<int16_t> voiceSamples()
{
    QVector<int16_t> samples(6400);
    for (int i = 0; i < samples.size(); ++i) {
        const double t = double(i) / VoiceSampleRate;
        const double swell = 0.2 + 0.8 * std::sin(M_PI * t / 0.4);
        const double value = swell * (14000 * std::sin(2 * M_PI * 440 * t) + 6000 * std::sin(2 * M_PI * 2730 * t));
        samples[i] = static_cast<int16_t>(std::lround(value));
    }
    return samples;
}

// The samples of a recording file, after checking its header field by field.
bool readRecording(const QString &fileName, QVector<int16_t> &samples, QString &problem)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read %1").arg(fileName);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < WaveHeaderSize) {
        problem = QStringLiteral("%1 has only %2 bytes").arg(fileName).arg(bytes.size());
        return false;
    }
    const uchar *h = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 dataSize = quint32(bytes.size() - WaveHeaderSize);
    const bool headerRight = bytes.startsWith("RIFF") && qFromLittleEndian<quint32>(h + 4) == 36 + dataSize &&
                             bytes.mid(8, 8) == "WAVEfmt " && qFromLittleEndian<quint32>(h + 16) == 16 &&
                             qFromLittleEndian<quint16>(h + 20) == 1 && qFromLittleEndian<quint16>(h + 22) == 1 &&
                             qFromLittleEndian<quint32>(h + 24) == VoiceSampleRate &&
                             qFromLittleEndian<quint32>(h + 28) == 2 * VoiceSampleRate &&
                             qFromLittleEndian<quint16>(h + 32) == 2 && qFromLittleEndian<quint16>(h + 34) == 16 &&
                             bytes.mid(36, 4) == "data" && qFromLittleEndian<quint32>(h + 40) == dataSize &&
                             dataSize % 2 == 0;
    if (!headerRight) {
        problem =
            QStringLiteral("%1 has a wrong header: %2").arg(fileName, QString::fromLatin1(bytes.left(44).toHex(' ')));
        return false;
    }
    samples.resize(int(dataSize / 2));
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(h + WaveHeaderSize + 2 * i);
    return true;
}

// Index of the first differing sample, or -1.
int firstDifference(const QVector<int16_t> &a, const QVector<int16_t> &b)
{
    for (int i = 0; i < qMin(a.size(), b.size()); ++i) {
        if (a.at(i) != b.at(i))
            return i;
    }
    return a.size() == b.size() ? -1 : qMin(a.size(), b.size());
}

} // namespace

namespace {

const QString voiceStartTrace = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x72, END");
const QString voiceEndTrace = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x0, END");

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void heartbeatsBlinkTheLabels();
    void keyLightsAndReleasesOnThePaintedRemote();
    void timedPressesReleaseThemselves_data();
    void timedPressesReleaseThemselves();
    void pairAndIdentifyReachTheTarget();
    void corruptedPacketIsRejectedAndTheNextOnesPass();
    void voiceRecordingBecomesAWaveFile_data();
    void voiceRecordingBecomesAWaveFile();
    void backToBackRecordingsStayApart_data();
    void backToBackRecordingsStayApart();

private:
    void connectToSimulator();
    bool sendToSimulator(const QString &command);
    QComboBox *comPortBox() { return DialogWidgets(*dialog).comPortComboBox; }

    // Debug output of every thread, kept for the checks; warnings are still printed.
    std::unique_ptr<MessageLog> debugOutput;
    QTemporaryDir workingDirectory;
    Dialog *dialog = nullptr;
};

void TestEndToEnd::initTestCase()
{
    debugOutput.reset(new MessageLog(MessageLog::PrintWarnings));
    QVERIFY2(startError.isEmpty(), qPrintable(startError));
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    // Recordings land in the working directory, and so does the simulator's voice input.
    QVERIFY(workingDirectory.isValid());
    QVERIFY(QDir::setCurrent(workingDirectory.path()));
    QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/profiles/Korvath/remote.ini")));
}

void TestEndToEnd::cleanupTestCase()
{
    debugOutput.reset();
}

void TestEndToEnd::init()
{
    // Never let the window open the port unless it leads to the simulator.
    if (!PtyPortMount::leadsTo(portName, simulator->devicePath()))
        qFatal("%s no longer leads to the simulator's pseudo-terminal", qPrintable(portName));
    QVERIFY2(simulator->isRunning(), "the simulator has ended");
    simulator->takeNewLines();
    dialog = new Dialog;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(comboBoxTexts(DialogWidgets(*dialog).profileComboBox), QStringList{QStringLiteral("Korvath")});
    debugOutput->clear();
}

void TestEndToEnd::cleanup()
{
    if (dialog) {
        dialog->close();
        delete dialog;
        dialog = nullptr;
    }
    const QStringList errors = simulator->takeNewLines().filter(QRegularExpression(QStringLiteral("^error")));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

bool TestEndToEnd::sendToSimulator(const QString &command)
{
    return simulator->send(command);
}

void TestEndToEnd::connectToSimulator()
{
    const int entry = comPortBox()->findText(portName);
    QVERIFY2(entry >= 1, "the port list does not offer the port that leads to the simulator");
    MessageBoxAnswerer answerer;
    comPortBox()->setCurrentIndex(entry);
    QVERIFY2(answerer.seen().isEmpty(), qPrintable(QStringLiteral("%1 did not open").arg(portName)));
    QCOMPARE(comPortBox()->itemText(0), QStringLiteral("Close connection"));
    // The audio worker empties its queue when it starts: voice sent before that would be lost. Once it
    // waits for a recording, its raw file is there.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir().entryList({QStringLiteral("*.dat")}, QDir::Files).isEmpty(), 10000);
}

void TestEndToEnd::heartbeatsBlinkTheLabels()
{
    const DialogWidgets ui(*dialog);
    connectToSimulator();
    QVERIFY(sendToSimulator(QStringLiteral("heartbeat target 40")));
    QVERIFY(sendToSimulator(QStringLiteral("heartbeat controller 60")));

    // Each label goes on and off again, more than once, while the heartbeats stay out of the trace.
    for (int round = 0; round < 2; ++round) {
        QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat: ***"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat:"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat: ***"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat:"), 10000);
    }
    QCOMPARE(DialogWidgets(*dialog).traceLines(), QStringList());

    ui.showHeartbeatCheckBox->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        DialogWidgets(*dialog).traceLines().contains(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END")),
        10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !DialogWidgets(*dialog).traceLines().filter(QStringLiteral("Type: 0x1e, Len: 1: 0x")).isEmpty(), 10000);

    QVERIFY(sendToSimulator(QStringLiteral("heartbeat target off")));
    QVERIFY(sendToSimulator(QStringLiteral("heartbeat controller off")));

    // Disconnecting puts both labels back to their plain texts.
    comPortBox()->setCurrentIndex(0);
    QCOMPARE(ui.targetHeartbeatLabel->text(), QStringLiteral("Target Heartbeat:"));
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QStringLiteral("Controller Heartbeat:"));
}

void TestEndToEnd::keyLightsAndReleasesOnThePaintedRemote()
{
    connectToSimulator();
    const QImage unlit = remotePixels(*dialog);
    const int keyIndex = keyIndexOfCode(5);
    QVERIFY(keyIndex >= 0);

    QVERIFY(sendToSimulator(QStringLiteral("key 5 1")));
    QTRY_VERIFY_WITH_TIMEOUT(showsOnlyKeyLit(*dialog, unlit, keyIndex), 10000);
    // The packet's trace line is posted after its key call, so it may still be on its way.
    QTRY_VERIFY_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().contains(
                                 QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x5, END")),
                             10000);

    // A press of another key moves the light there.
    const int otherIndex = keyIndexOfCode(17);
    QVERIFY(otherIndex >= 0);
    QVERIFY(sendToSimulator(QStringLiteral("key 17 1")));
    QTRY_VERIFY_WITH_TIMEOUT(showsOnlyKeyLit(*dialog, unlit, otherIndex), 10000);

    QVERIFY(sendToSimulator(QStringLiteral("key 17 0")));
    QTRY_COMPARE_WITH_TIMEOUT(remotePixels(*dialog), unlit, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().contains(
                                 QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x0, 0x11, END")),
                             10000);
}

void TestEndToEnd::timedPressesReleaseThemselves_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<QStringList>("expectedTrace");

    QTest::newRow("press and release 150 ms later")
        << QStringLiteral("press 7 150") << 7
        << QStringList{QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x7, END"),
                       QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x0, 0x7, END")};
    QTest::newRow("press that releases after the test time")
        << QStringLiteral("key 9 3") << 9
        << QStringList{QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x9, END")};
}

void TestEndToEnd::timedPressesReleaseThemselves()
{
    QFETCH(QString, command);
    QFETCH(int, keyCode);
    QFETCH(QStringList, expectedTrace);

    connectToSimulator();
    const QImage unlit = remotePixels(*dialog);
    const int keyIndex = keyIndexOfCode(keyCode);
    QVERIFY(keyIndex >= 0);
    ShownKeyRecorder recorder(dialog, unlit);

    QVERIFY(sendToSimulator(command));
    // A packet of another type after the press: once it is traced, every report of the press is too.
    QVERIFY(sendToSimulator(QStringLiteral("raw 00 33 01 01")));
    QTRY_VERIFY_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().size() > expectedTrace.size(), 10000);
    QCOMPARE(DialogWidgets(*dialog).traceLines(),
             expectedTrace + QStringList{QStringLiteral("PACKET -- Ver: 0x0, Type: 0x33, Len: 1: 0x1, END")});
    QTRY_COMPARE_WITH_TIMEOUT(remotePixels(*dialog), unlit, 10000);
    QVERIFY(recorder.showedLit(keyIndex));
}

void TestEndToEnd::pairAndIdentifyReachTheTarget()
{
    connectToSimulator();
    const DialogWidgets ui(*dialog);
    const int linesBefore = simulator->lines().size();
    const auto receivedLines = [&]() {
        return simulator->lines().mid(linesBefore).filter(QStringLiteral("received:"));
    };

    ui.pairButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(receivedLines(), QStringList{QStringLiteral("received: pair request")}, 10000);
    ui.identifyButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        receivedLines(),
        (QStringList{QStringLiteral("received: pair request"), QStringLiteral("received: identify request")}), 10000);
    QCOMPARE(DialogWidgets(*dialog).traceLines(),
             (QStringList{QStringLiteral("Pairing Request Sent"), QStringLiteral("Identify Request Sent")}));

    // Disconnected, the buttons send nothing: connected again, the next command is the first frame the
    // target receives after the two before.
    comPortBox()->setCurrentIndex(0);
    ui.pairButton->click();
    ui.identifyButton->click();
    QCOMPARE(DialogWidgets(*dialog).traceLines().size(), 2);
    connectToSimulator();
    ui.identifyButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(receivedLines().size() >= 3, 10000);
    QCOMPARE(receivedLines(),
             (QStringList{QStringLiteral("received: pair request"), QStringLiteral("received: identify request"),
                          QStringLiteral("received: identify request")}));
    QCOMPARE(DialogWidgets(*dialog).traceLines(),
             (QStringList{QStringLiteral("Pairing Request Sent"), QStringLiteral("Identify Request Sent"),
                          QStringLiteral("Identify Request Sent")}));
}

void TestEndToEnd::corruptedPacketIsRejectedAndTheNextOnesPass()
{
    connectToSimulator();
    const QImage unlit = remotePixels(*dialog);
    const int keyIndex = keyIndexOfCode(4);
    QVERIFY(keyIndex >= 0);

    // A press of key 3 with a wrong checksum, then a press of key 4 and a packet of another type.
    QVERIFY(sendToSimulator(QStringLiteral("raw 00 0a 04 01 00 00 03 badsum")));
    QVERIFY(sendToSimulator(QStringLiteral("raw 00 0a 04 01 00 00 04")));
    QVERIFY(sendToSimulator(QStringLiteral("raw 00 33 02 c1 7e")));
    const QStringList expectedTrace{QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x1, 0x0, 0x0, 0x4, END"),
                                    QStringLiteral("PACKET -- Ver: 0x0, Type: 0x33, Len: 2: 0xc1, 0x7e, END")};
    QTRY_COMPARE_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines(), expectedTrace, 10000);
    QVERIFY(showsOnlyKeyLit(*dialog, unlit, keyIndex));

    // Checksum of the corrupted packet: 0a ^ 04 ^ 01 ^ 03 inverted.
    const QStringList rejections = debugOutput->takeAll().filter(QStringLiteral("Error in packet"));
    QCOMPARE(rejections, QStringList{QStringLiteral("Error in packet, checksum != 0x00. checksum=ff")});
}

void TestEndToEnd::voiceRecordingBecomesAWaveFile_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("decodeType");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("payload"); // voice bytes per packet
    QTest::addColumn<int>("dropEvery");
    QTest::addColumn<int>("corruptEvery");
    QTest::addColumn<int>("overflowEvery");

    const QString hardware = QStringLiteral("Hardware Codec Settings");
    const QString software = QStringLiteral("Software Codec Settings");
    // At the audio rate the last packet and the voice end report leave together, as from a real target.
    QTest::newRow("ms, at the audio rate")
        << hardware << int(MSADPCM) << QStringLiteral("codec=ms") << 32 << 0 << 0 << 0;
    QTest::newRow("ima, at the audio rate")
        << software << int(IMADPCM) << QStringLiteral("codec=ima") << 32 << 0 << 0 << 0;
    QTest::newRow("ms, 32-byte packets") << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms") << 32 << 0 << 0
                                         << 0;
    QTest::newRow("ima, 32-byte packets")
        << software << int(IMADPCM) << QStringLiteral("fast codec=ima") << 32 << 0 << 0 << 0;
    QTest::newRow("ms, 7-byte packets") << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms payload=7") << 7
                                        << 0 << 0 << 0;
    QTest::newRow("ima, 255-byte packets")
        << software << int(IMADPCM) << QStringLiteral("fast codec=ima payload=255") << 255 << 0 << 0 << 0;
    QTest::newRow("ms, every 5th block dropped")
        << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms drop=5") << 32 << 5 << 0 << 0;
    QTest::newRow("ima, every 3rd block dropped")
        << software << int(IMADPCM) << QStringLiteral("fast codec=ima drop=3") << 32 << 3 << 0 << 0;
    // A corrupted packet is rejected; the blocks its bytes belonged to become silence of their full length
    // and every other block decodes exactly.
    QTest::newRow("ms, one block per packet, every 4th corrupted")
        << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms payload=103 corrupt=4") << 103 << 0 << 4 << 0;
    QTest::newRow("ima, one block per packet, every 6th corrupted")
        << software << int(IMADPCM) << QStringLiteral("fast codec=ima payload=104 corrupt=6") << 104 << 0 << 6 << 0;
    QTest::newRow("ms, 32-byte packets, every 5th corrupted")
        << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms corrupt=5") << 32 << 0 << 5 << 0;
    QTest::newRow("ima, 255-byte packets across blocks, every 3rd corrupted")
        << software << int(IMADPCM) << QStringLiteral("fast codec=ima payload=255 corrupt=3") << 255 << 0 << 3 << 0;
    QTest::newRow("ms, at the audio rate, every 7th corrupted")
        << hardware << int(MSADPCM) << QStringLiteral("codec=ms corrupt=7") << 32 << 0 << 7 << 0;
    QTest::newRow("ms, overflow flag on every 7th block")
        << hardware << int(MSADPCM) << QStringLiteral("fast codec=ms overflow=7") << 32 << 0 << 0 << 7;
}

void TestEndToEnd::voiceRecordingBecomesAWaveFile()
{
    QFETCH(QString, preset);
    QFETCH(int, decodeType);
    QFETCH(QString, options);
    QFETCH(int, payload);
    QFETCH(int, dropEvery);
    QFETCH(int, corruptEvery);
    QFETCH(int, overflowEvery);

    const QVector<int16_t> input = voiceSamples();
    QFile voiceFile(QStringLiteral("voice.wav"));
    QVERIFY(voiceFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(voiceFile.write(waveFileOf(input)) > 0);
    voiceFile.close();

    // What the tool must save, block by block, at offset 0 and gain 1: every block that reaches it whole,
    // decoded; silence of a block's length for every block that lost bytes with a corrupted packet; nothing
    // for a block that was never sent.
    const int blockSize = presetBlockSize(decodeType);
    const auto type = static_cast<AudioDecodeType>(decodeType);
    const int perBlock = samplesPerBlock(type, blockSize);
    const QVector<QByteArray> blocks = encodeVoiceBlocks(input, decodeType, blockSize);
    QVERIFY(blocks.size() > 20);
    QVector<int> sentBlocks;
    for (int i = 0; i < blocks.size(); ++i) {
        if (!(dropEvery > 0 && (i + 1) % dropEvery == 0))
            sentBlocks.append(i);
    }
    const int streamBytes = sentBlocks.size() * blockSize;
    QVector<bool> spoiled(sentBlocks.size(), false);
    int corruptedPackets = 0;
    for (int packet = 1; corruptEvery > 0 && (packet - 1) * payload < streamBytes; ++packet) {
        if (packet % corruptEvery != 0)
            continue;
        ++corruptedPackets;
        const int first = (packet - 1) * payload;
        const int last = qMin(first + payload, streamBytes) - 1;
        for (int block = first / blockSize; block <= last / blockSize; ++block)
            spoiled[block] = true;
    }
    QVector<QVector<int16_t>> expectedBlocks;
    QStringList expectedMismatches;
    int decodedBlocks = 0;
    int overflowBlocks = 0;
    int expectedNumber = 0;
    for (int k = 0; k < sentBlocks.size(); ++k) {
        const int i = sentBlocks.at(k);
        QVector<int16_t> samples;
        if (spoiled.at(k)) {
            samples.fill(0, perBlock);
            expectedNumber = (expectedNumber + 1) % 128;
        } else {
            if (i % 128 != expectedNumber)
                expectedMismatches.append(
                    QStringLiteral("Sequence mismatch: Expected %1, Received %2").arg(expectedNumber).arg(i % 128));
            expectedNumber = (i + 1) % 128;
            ++decodedBlocks;
            if (overflowEvery > 0 && (i + 1) % overflowEvery == 0)
                ++overflowBlocks;
            decodeBlock(reinterpret_cast<const unsigned char *>(blocks.at(i).constData()), blockSize, type,
                        [&samples](int16_t sample) { samples.append(scaleSample(sample, 0, 1)); });
        }
        expectedBlocks.append(samples);
    }
    QVector<int16_t> expected;
    for (const QVector<int16_t> &block : qAsConst(expectedBlocks))
        expected += block;

    DialogWidgets(*dialog).codecTypeComboBox->setCurrentText(preset);
    connectToSimulator();
    const QImage unlit = remotePixels(*dialog);
    const int microphoneKey = keyIndexOfCode(MicrophoneKeyCode);
    QVERIFY(microphoneKey >= 0);
    ShownKeyRecorder recorder(dialog, unlit);
    const int linesBefore = simulator->lines().size();
    // Waiting in an event loop, as the application does, lets the window handle each report the moment it
    // is posted (a polling wait would leave the workers time that a user's window does not give them).
    QSignalSpy listed(DialogWidgets(*dialog).waveFileListWidget->model(), &QAbstractItemModel::rowsInserted);

    // The simulator runs in the directory the test started in: it gets the file by its full path.
    QVERIFY(sendToSimulator(
        QStringLiteral("voice %1 %2").arg(workingDirectory.filePath(QStringLiteral("voice.wav")), options)));
    QVERIFY(listed.wait(30000));
    QCOMPARE(listedRecordings(*dialog).size(), 1);
    const QString recording = listedRecordings(*dialog).first();
    QVERIFY2(recording.endsWith(QLatin1String(".wav")), qPrintable(recording));

    // The trace shows the voice start and end reports and the new file, and nothing of the voice packets.
    QTRY_VERIFY_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().contains(QStringLiteral("AUDIO -- ") + recording),
                             10000);
    QCOMPARE(DialogWidgets(*dialog).traceLines(),
             (QStringList{voiceStartTrace, voiceEndTrace, QStringLiteral("AUDIO -- ") + recording}));

    // The microphone key was lit while the recording came, and is released after it.
    QVERIFY(recorder.showedLit(microphoneKey));
    QCOMPARE(remotePixels(*dialog), unlit);

    QVector<int16_t> saved;
    QString problem;
    QVERIFY2(readRecording(recording, saved, problem), qPrintable(problem));
    QCOMPARE(saved.size(), expected.size());
    for (int k = 0; k < expectedBlocks.size(); ++k) {
        const QVector<int16_t> block = saved.mid(k * perBlock, perBlock);
        QVERIFY2(block == expectedBlocks.at(k),
                 qPrintable(QStringLiteral("block %1 of %2 (%3) differs at sample %4")
                                .arg(k)
                                .arg(expectedBlocks.size())
                                .arg(spoiled.at(k) ? QStringLiteral("silence expected") : QStringLiteral("decoded"))
                                .arg(firstDifference(block, expectedBlocks.at(k)))));
    }

    QTRY_VERIFY_WITH_TIMEOUT(nextRawFileOpened(), 10000);
    const QStringList debug = debugOutput->takeAll();
    QCOMPARE(debug.filter(QStringLiteral("Sequence mismatch")), expectedMismatches);
    QCOMPARE(debug.count(QStringLiteral("Microphone Driver reported a FIFO overflow!\r\n")), overflowBlocks);
    QVERIFY(debug.contains(QStringLiteral("Wrote audio stream to ") + recording));
    QVERIFY(debug.contains(QStringLiteral("Converted %1 buffers (%2 16-bit audio samples) for 16kSps playback!")
                               .arg(decodedBlocks)
                               .arg(decodedBlocks * perBlock)));
    QCOMPARE(debug.filter(QStringLiteral("Error in packet, checksum")).size(), corruptedPackets);
    QCOMPARE(debug.filter(QStringLiteral("voice bytes with a rejected packet")).size(), corruptedPackets);
    const QStringList summary = debug.filter(QStringLiteral("Recording ") + recording + QLatin1Char(':'));
    QCOMPARE(summary.size(), 1);
    QVERIFY2(summary.first().contains(QStringLiteral(" %1 blocks decoded, %2 lost (saved as silence), %3 sequence gaps")
                                          .arg(decodedBlocks)
                                          .arg(spoiled.count(true))
                                          .arg(expectedMismatches.size())),
             qPrintable(summary.first()));
    QTRY_COMPARE_WITH_TIMEOUT(simulator->lines().mid(linesBefore).filter(QStringLiteral("voice: sent")).size(), 1,
                              10000);
}

void TestEndToEnd::backToBackRecordingsStayApart_data()
{
    QTest::addColumn<QString>("pace");
    QTest::newRow("as fast as the line goes") << QStringLiteral("fast");
    QTest::newRow("at the audio rate") << QString();
}

void TestEndToEnd::backToBackRecordingsStayApart()
{
    QFETCH(QString, pace);
    // Three recordings with no pause between them: each voice end report is followed at once by the next
    // voice start and its voice packets. Every recording holds exactly its own blocks, in its own file.
    const QVector<int16_t> input = voiceSamples();
    QVector<QVector<int16_t>> inputs;
    for (int take = 0; take < 3; ++take) {
        QVector<int16_t> samples = input.mid(0, 1600 * (take + 2));
        for (int16_t &sample : samples)
            sample = static_cast<int16_t>(sample / (take + 1));
        inputs.append(samples);
        QFile file(QStringLiteral("take%1.wav").arg(take));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(waveFileOf(samples)) > 0);
    }
    connectToSimulator();
    QSignalSpy listed(DialogWidgets(*dialog).waveFileListWidget->model(), &QAbstractItemModel::rowsInserted);
    for (int take = 0; take < 3; ++take)
        QVERIFY(sendToSimulator(QStringLiteral("voice %1 codec=ms %2")
                                    .arg(workingDirectory.filePath(QStringLiteral("take%1.wav").arg(take)), pace)));
    QTRY_COMPARE_WITH_TIMEOUT(listedRecordings(*dialog).size(), 3, 30000);
    const QStringList recordings = listedRecordings(*dialog);

    for (int take = 0; take < 3; ++take) {
        const QVector<QByteArray> blocks = encodeVoiceBlocks(inputs.at(take), int(MSADPCM), 103);
        QVector<int16_t> expected;
        for (const QByteArray &block : blocks)
            decodeBlock(reinterpret_cast<const unsigned char *>(block.constData()), 103, MSADPCM,
                        [&expected](int16_t sample) { expected.append(sample); });
        QVector<int16_t> saved;
        QString problem;
        QVERIFY2(readRecording(recordings.at(take), saved, problem), qPrintable(problem));
        QCOMPARE(saved.size(), expected.size());
        QCOMPARE(firstDifference(saved, expected), -1);
    }
    // The trace keeps the line's order: each recording's file comes after its own end report (the next
    // recording's start may come before it), and the files come in the order they were sent.
    QTRY_COMPARE_WITH_TIMEOUT(DialogWidgets(*dialog).traceLines().filter(QStringLiteral("AUDIO -- ")).size(), 3, 10000);
    const QStringList trace = DialogWidgets(*dialog).traceLines();
    QCOMPARE(trace.size(), 9);
    QCOMPARE(trace.count(voiceStartTrace), 3);
    int endSeen = -1;
    int previousFile = -1;
    for (int take = 0; take < 3; ++take) {
        endSeen = trace.indexOf(voiceEndTrace, endSeen + 1);
        const int file = trace.indexOf(QStringLiteral("AUDIO -- ") + recordings.at(take));
        QVERIFY2(endSeen >= 0 && file > endSeen && file > previousFile, qPrintable(trace.join(QLatin1Char('\n'))));
        previousFile = file;
    }
    QTRY_VERIFY_WITH_TIMEOUT(nextRawFileOpened(), 10000);
    const QStringList debug = debugOutput->takeAll();
    QCOMPARE(debug.filter(QStringLiteral("Sequence mismatch")), QStringList{});
    QCOMPARE(debug.filter(QStringLiteral("Dropped ")), QStringList{});
}

int main(int argc, char **argv)
{
    // The profile whose key map the pixel checks use: the sample remote with the microphone key.
    const QString testDirectory = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    const QString sampleProfile = testDirectory + QStringLiteral("/../../profiles/Korvath");
    const QString profileCopy = testDirectory + QStringLiteral("/profiles/Korvath");
    QDir(testDirectory + QStringLiteral("/profiles")).removeRecursively();
    QDir().mkpath(profileCopy);
    const QStringList profileFiles = QDir(sampleProfile).entryList(QDir::Files);
    for (const QString &file : profileFiles)
        QFile::copy(sampleProfile + QLatin1Char('/') + file, profileCopy + QLatin1Char('/') + file);

    // The simulator must be serving its pseudo-terminal, and the mount namespace entered, before the
    // application starts any thread. Heartbeats stay off until a test asks for them.
    SimulatorProcess process;
    simulator = &process;
    QString error;
    if (!process.start(SimulatorProcess::builtProgram(),
                       {QStringLiteral("--target-heartbeat"), QStringLiteral("off"),
                        QStringLiteral("--controller-heartbeat"), QStringLiteral("off")},
                       &error))
        startError = QStringLiteral("cannot start the target simulator: ") + error;
    else if (!PtyPortMount::coverSerialPorts(process.devicePath(), &portName, &skipReason))
        skipReason = QStringLiteral("no pseudo-terminal in place of a listed port: ") + skipReason;

    QApplication app(argc, argv);
    TestEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int result = QTest::qExec(&test, argc, argv);
    process.stop();
    return result;
}

#include "tst_endtoend.moc"
