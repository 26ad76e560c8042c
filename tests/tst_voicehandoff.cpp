// The hand-off of voice data from the protocol worker to the audio worker, with both workers running and a
// stand-in window: where one recording ends and the next begins, what a rejected voice packet leaves in its
// recording, and the order of the trace lines. The window's thread is this test's main thread, so holding
// the event loop back is holding the window back.
#include "audio/adpcmdecoder.h"
#include "audio/recordingreport.h"
#include "audio/rf4ceaudiohandler.h"
#include "protocol/linkevents.h"
#include "protocol/packetrules.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "support/audiohandleraccess.h"
#include "support/messagelog.h"
#include "support/serialonpty.h"
#include "support/voicetestdata.h"
#include "targetprotocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

constexpr int MsBlockSize = 103;
constexpr int MsSamplesPerBlock = 192;

QStringList filesIn(const QString &pattern)
{
    return QDir().entryList({pattern}, QDir::Files, QDir::Time | QDir::Reversed);
}

const QString voiceStartTrace = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x72, END");
const QString voiceEndTrace = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x0, 0x0, 0x20, 0x0, END");

// Holds one thread until another lets it go. Made of standard primitives, which the thread checker sees.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    bool waitOpen(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

// Stands in for the window: records what the workers post, in order, and hands a voice-end report to the
// audio worker as the window does.
class WindowStub : public QObject
{
    Q_OBJECT

public:
    RF4CEAudioHandler *audioHandler = nullptr;
    QStringList events;
    QStringList waveFiles;
    QList<RecordingReport> reports;
    // Runs on the window's thread after the voice-end report was handled.
    std::function<void()> afterVoiceEnd;

public slots:
    void keyCodePressed(int keyCode, unsigned char keyFlags)
    {
        events.append(QStringLiteral("key %1 %2").arg(keyCode).arg(keyFlags));
        if (keyCode == VoiceEndKeyCode) {
            audioHandler->endAudioStream();
            if (afterVoiceEnd)
                afterVoiceEnd();
        }
    }
    void postTrace(QString traceString) { events.append(traceString); }
    void addWaveFile(QString waveFileName)
    {
        events.append(QStringLiteral("listed ") + waveFileName);
        waveFiles.append(waveFileName);
    }
    // Comes after the recording's trace line and list entry.
    void recordingFinished(const RecordingReport &report) { reports.append(report); }
};

struct Workers
{
    LinkEvents events;
    Workers() : previousDirectory(QDir::currentPath())
    {
        QDir::setCurrent(directory.path());
        audio = new RF4CEAudioHandler(&window, QString::fromLatin1(HardwareCodecPreset.name));
        protocol = new RF4CEProtocolHandler(&window, audio);
        // The recordings' reports, as the link hands them to a program that records the line.
        QObject::connect(&events, &LinkEvents::recordingFinished, &window, &WindowStub::recordingFinished,
                         Qt::QueuedConnection);
        audio->setEvents(&events);
        window.audioHandler = audio;
        protocol->startWorker();
        audio->startWorker();
    }
    ~Workers()
    {
        audio->stopWorker();
        protocol->stopWorker();
        delete protocol;
        delete audio;
        QDir::setCurrent(previousDirectory);
    }

    void send(const QByteArray &packetWithoutChecksum, bool corruptChecksum = false)
    {
        protocol->enqueuePacket(receivedPacket(packetWithoutChecksum, corruptChecksum));
    }
    // Voice packets of `payload` bytes each; the packets whose numbers (from 0) are listed are corrupted.
    void sendVoice(const QByteArray &bytes, int payload = 32, const QVector<int> &corrupted = {})
    {
        for (int at = 0, number = 0; at < bytes.size(); at += payload, ++number)
            send(TargetProtocol::packet(VoiceDataPacket, bytes.mid(at, payload)), corrupted.contains(number));
    }
    void sendRecording(const QByteArray &bytes)
    {
        send(TargetProtocol::voiceStartPacket());
        sendVoice(bytes);
        send(TargetProtocol::voiceEndPacket());
    }

    QString previousDirectory;
    QTemporaryDir directory;
    WindowStub window;
    RF4CEAudioHandler *audio = nullptr;
    RF4CEProtocolHandler *protocol = nullptr;
};

// Waits without running the window's event loop: the window is busy all this time.
bool waitWithWindowBlocked(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

} // namespace

class TestVoiceHandOff : public QObject
{
    Q_OBJECT

private slots:
    void recordingsSplitWhereTheEndStoodWhileTheWindowIsBlocked();
    void windowCallBeforeTheQueuedEndKeepsTheTraceInLineOrder();
    void rejectedVoicePacketsBecomeSilence_data();
    void rejectedVoicePacketsBecomeSilence();
};

void TestVoiceHandOff::recordingsSplitWhereTheEndStoodWhileTheWindowIsBlocked()
{
    MessageLog log;
    Workers workers;
    // Two recordings back to back with no gap, and the start of a third, all while the window handles
    // nothing: the recordings must still end where their end reports stood.
    const QByteArray first = randomMsBlocks(5, 100);
    const QByteArray second = randomMsBlocks(5, 200);
    const QByteArray third = randomMsBlocks(3, 300);
    workers.sendRecording(first);
    workers.sendRecording(second);
    workers.send(TargetProtocol::voiceStartPacket());
    workers.sendVoice(third.left(2 * MsBlockSize));
    QVERIFY2(waitWithWindowBlocked([] { return filesIn("*.wav").size() == 2; }),
             qPrintable(filesIn("*").join(' ') + '\n' + log.messages().join('\n')));
    QCOMPARE(workers.window.events, QStringList{});

    // Now the window catches up: its late calls for the two end reports must not end the third recording.
    QTRY_COMPARE_WITH_TIMEOUT(workers.window.waveFiles.size(), 2, 30000);
    QCoreApplication::processEvents();
    workers.sendVoice(third.mid(2 * MsBlockSize));
    workers.send(TargetProtocol::voiceEndPacket());
    QTRY_VERIFY_WITH_TIMEOUT(workers.window.reports.size() >= 3, 30000);

    QCOMPARE(workers.window.waveFiles.size(), 3);
    QCOMPARE(readFile(workers.window.waveFiles.at(0)).mid(44), savedSamples(first, MsBlockSize, MSADPCM));
    QCOMPARE(readFile(workers.window.waveFiles.at(1)).mid(44), savedSamples(second, MsBlockSize, MSADPCM));
    QCOMPARE(readFile(workers.window.waveFiles.at(2)).mid(44), savedSamples(third, MsBlockSize, MSADPCM));
    for (const RecordingReport &report : qAsConst(workers.window.reports)) {
        QCOMPARE(report.summary.sequenceGaps, 0);
        QCOMPARE(report.summary.bytesDropped, qint64(0));
    }
}

void TestVoiceHandOff::windowCallBeforeTheQueuedEndKeepsTheTraceInLineOrder()
{
    MessageLog log;
    Workers workers;
    QTRY_COMPARE_WITH_TIMEOUT(filesIn("*.dat").size(), 1, 30000);
    const QString raw = filesIn("*.dat").first();

    // Force the order that a busy machine can produce: the protocol worker is held right after it posted
    // the voice-end key report and before it posted the report's trace line, while the window handles the
    // key report and the audio worker handles whatever the window's call queued.
    Gate protocolMayGoOn;
    std::atomic<bool> holdNextEnd{true};
    log.setHook([&](const QString &line) {
        if (line == voiceEndTrace && holdNextEnd.exchange(false))
            protocolMayGoOn.waitOpen(30000);
    });
    // Had the window's call ended the recording, the end it queued would stand before a block queued behind
    // it: once that block is in the recording's raw file, or the file was closed and is gone, the audio
    // worker has done what the call asked for.
    const QByteArray voice = randomMsBlocks(4, 400);
    const QByteArray lastBlock = randomVoiceBlock(4, MsBlockSize, 404);
    workers.window.afterVoiceEnd = [&] {
        appendBytes(*workers.audio, lastBlock);
        const qint64 withLastBlock = 5 * 2 * MsSamplesPerBlock;
        waitWithWindowBlocked([&] { return !QFile::exists(raw) || QFileInfo(raw).size() == withLastBlock; });
        protocolMayGoOn.open();
    };

    workers.sendRecording(voice);
    QTRY_VERIFY_WITH_TIMEOUT(!workers.window.waveFiles.isEmpty(), 30000);
    const QString wave = workers.window.waveFiles.first();
    QCOMPARE(workers.window.events, (QStringList{"key -1 3", voiceStartTrace, "key -2 3", voiceEndTrace,
                                                 "AUDIO -- " + wave, "listed " + wave}));
    QCOMPARE(readFile(wave).mid(44), savedSamples(voice + lastBlock, MsBlockSize, MSADPCM));

    // The next recording is whole: the window's call did not end it either.
    const QByteArray next = randomMsBlocks(3, 500);
    workers.sendRecording(next);
    QTRY_COMPARE_WITH_TIMEOUT(workers.window.waveFiles.size(), 2, 30000);
    QCOMPARE(readFile(workers.window.waveFiles.at(1)).mid(44), savedSamples(next, MsBlockSize, MSADPCM));
}

void TestVoiceHandOff::rejectedVoicePacketsBecomeSilence_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<QVector<int>>("corrupted"); // packet numbers from 0
    QTest::addColumn<QVector<int>>("silentBlocks");

    // Ten 103-byte blocks in 32-byte packets: packet n holds bytes 32n to 32n + 31.
    QTest::newRow("one packet inside block 1") << 32 << QVector<int>{4} << QVector<int>{1};
    QTest::newRow("two packets in one block") << 32 << QVector<int>{13, 14} << QVector<int>{4};
    QTest::newRow("one packet across blocks 2 and 3") << 32 << QVector<int>{9} << QVector<int>{2, 3};
    QTest::newRow("the first packet") << 32 << QVector<int>{0} << QVector<int>{0};
    QTest::newRow("the last packet") << 32 << QVector<int>{32} << QVector<int>{9};
    QTest::newRow("packets far apart") << 32 << QVector<int>{1, 20, 31} << QVector<int>{0, 6, 9};
    // A whole block per packet, and a packet larger than a block.
    QTest::newRow("block-sized packets") << 103 << QVector<int>{0, 5} << QVector<int>{0, 5};
    QTest::newRow("255-byte packets") << 255 << QVector<int>{1} << QVector<int>{2, 3, 4};
}

void TestVoiceHandOff::rejectedVoicePacketsBecomeSilence()
{
    QFETCH(int, payload);
    QFETCH(QVector<int>, corrupted);
    QFETCH(QVector<int>, silentBlocks);
    MessageLog log;
    Workers workers;

    const QByteArray voice = randomMsBlocks(10, 600);
    workers.send(TargetProtocol::voiceStartPacket());
    workers.sendVoice(voice, payload, corrupted);
    workers.send(TargetProtocol::voiceEndPacket());
    QTRY_COMPARE_WITH_TIMEOUT(workers.window.waveFiles.size(), 1, 30000);

    // The recording keeps its length; only the blocks that lost bytes are silence.
    QVector<bool> spoiled(10, false);
    for (int block : silentBlocks)
        spoiled[block] = true;
    const QByteArray saved = readFile(workers.window.waveFiles.first()).mid(44);
    QCOMPARE(saved.size(), 10 * 2 * MsSamplesPerBlock);
    const QByteArray expected = savedSamples(voice, MsBlockSize, MSADPCM, 0, 1, spoiled);
    for (int block = 0; block < 10; ++block) {
        const int at = block * 2 * MsSamplesPerBlock;
        QVERIFY2(saved.mid(at, 2 * MsSamplesPerBlock) == expected.mid(at, 2 * MsSamplesPerBlock),
                 qPrintable(QString("block %1").arg(block)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(workers.window.reports.size(), 1, 30000);
    const RecordingSummary summary = workers.window.reports.first().summary;
    QCOMPARE(summary.blocksDecoded, 10 - silentBlocks.size());
    QCOMPARE(summary.blocksLost, silentBlocks.size());
    QCOMPARE(summary.sequenceGaps, 0);
}

QTEST_GUILESS_MAIN(TestVoiceHandOff)
#include "tst_voicehandoff.moc"
