// The audio worker: codec presets, the stream loop, its messages and the recording files.
#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/recordingfiles.h"
#include "audio/rf4ceaudiohandler.h"
#include "audio/upsample.h"
#include "common/tracelog.h"
#include "support/audiohandleraccess.h"
#include "support/audiomessagelog.h"
#include "support/audiowindowstub.h"
#include "support/voicetestdata.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Block size of the IMA preset. After the 4-byte header, 100 bytes hold two 4-bit codes each, so
// one block gives 200 samples, or 400 bytes in a recording.
constexpr int ImaBlockSize = 104;
// Block size of the Microsoft preset. One block gives 192 samples, or 384 bytes in a recording.
constexpr int MsBlockSize = 103;

// Looks in the current directory, so the result is the worker's own files only while a Worker
// exists and has switched there. Names come back sorted and without their path.
QStringList filesIn(const QString &pattern)
{
    return QDir().entryList({pattern}, QDir::Files, QDir::Name);
}

// A worker with a stand-in window as parent, in a fresh working directory.
struct Worker
{
    // `makeOutput`: the live playback output; none by default.
    explicit Worker(const PlaybackOutputFactory &makeOutput = {}) : previousDirectory(QDir::currentPath())
    {
        // Must come before anything that starts the worker: raw and WAV files are named relative
        // to the current directory when no recording folder is set.
        QDir::setCurrent(directory.path());
        handler = new RF4CEAudioHandler(&window, QStringLiteral("Hardware Codec Settings"), makeOutput);
    }
    // Runs also when a failed check leaves a test early. The thread has to end first: afterwards
    // the current directory changes and the temporary directory is deleted, and a running worker
    // could still write there. Tests may already have called stopWorker themselves, so a second
    // call must do no harm.
    ~Worker()
    {
        handler->stopWorker();
        QDir::setCurrent(previousDirectory);
    }

    // Starts the worker and waits until its first stream is open: bytes queued before that are discarded.
    bool start()
    {
        // The sign of an open stream is its raw file in the current directory. Tests that set a
        // recording folder or a refused block size see no such file here, so they call startWorker
        // directly and wait for something else.
        handler->startWorker();
        return QTest::qWaitFor([] { return !filesIn("*.dat").isEmpty(); }, 30000);
    }

    // Queues the bytes and waits until the worker has taken every whole block.
    bool feed(const QByteArray &bytes, int blockSize)
    {
        // A remainder shorter than one block stays in the queue and does not make this fail.
        appendBytes(*handler, bytes);
        return drained(blockSize);
    }
    // `blockSize` has to be the size the worker is using. With 103 given while the worker takes
    // 104, a rest of 103 bytes would never be taken and the wait would run to its deadline.
    bool drained(int blockSize)
    {
        // Sleeps between polls instead of running the event loop, so calls queued for this thread
        // are not delivered during the wait. Checks on the window therefore need a QTRY macro or
        // processEvents afterwards.
        QDeadlineTimer deadline(30000);
        while (AudioHandlerInspector::queuedBytes(*handler) >= blockSize && !deadline.hasExpired())
            QThread::msleep(1);
        // The last block taken may still be being written; the worker checks the end only between blocks.
        return AudioHandlerInspector::queuedBytes(*handler) < blockSize;
    }

    // Filled in the initialiser list, before the constructor body changes the current directory.
    // Members are destroyed in reverse order, so the window goes before the directory is removed.
    QString previousDirectory;
    QTemporaryDir directory;
    AudioWindowStub window;
    RF4CEAudioHandler *handler = nullptr;
};

} // namespace

// Qt Test runs each private slot as a test, once per row of its `_data` twin if it has one. The
// tests share no state: each builds its own objects and working directory. The usual path is to
// choose a preset, start the worker, queue bytes, queue an end, and wait for the WAV name to reach
// the window; only then are the file and the log compared. QTRY macros do the waiting because they
// run the event loop while they poll.
class TestAudioHandler : public QObject
{
    Q_OBJECT

private slots:
    void selectCodecSettings_data();
    void selectCodecSettings();
    void streamWritesRecording_data();
    void streamWritesRecording();
    void microsoftStreamScalesSavedSamplesOnly_data();
    void microsoftStreamScalesSavedSamplesOnly();
    void sequenceAndOverflowChecks_data();
    void sequenceAndOverflowChecks();
    void streamEndings_data();
    void streamEndings();
    void endWhileBytesArriveSplitsAtTheEnd();
    void lateWindowCallEndsNothing();
    void emptyStreamLeavesNoFile();
    void stopInMidStreamWritesRecording();
    void queueIsEmptiedAtStart();
    void rawFileTakesFreeName_data();
    void rawFileTakesFreeName();
    void sameSecondKeepsBothRecordings();
    void recordingsLandInTheRecordingFolder();
    void unwritableWaveFileKeepsRawData_data();
    void unwritableWaveFileKeepsRawData();
    void undecodableBlockSizeIsRefused_data();
    void undecodableBlockSizeIsRefused();
    void wrongPresetIsHintedAfterTheSummary_data();
    void wrongPresetIsHintedAfterTheSummary();
};

void TestAudioHandler::selectCodecSettings_data()
{
    // `expected` holds decode type (0 IMA, 1 Microsoft), block size, offset and gain, in the order
    // the test reads them from the active settings.
    QTest::addColumn<bool>("customStored");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVector<int>>("expected");

    const QString hardware = "Hardware Codec Settings";
    const QString software = "Software Codec Settings";
    const QString custom = "Custom INI Codec Settings";
    // Software comes first because the handler is constructed with the hardware preset; choosing
    // hardware alone would pass even if the call did nothing.
    QTest::newRow("hardware") << false << QStringList{software, hardware} << QVector<int>{1, 103, 0, 1};
    QTest::newRow("software") << false << QStringList{software} << QVector<int>{0, 104, 0, 1};
    // A block size of 0 is copied as it stands. Choosing a preset does not judge the size; the
    // refusal comes when a stream is to be opened, see undecodableBlockSizeIsRefused.
    QTest::newRow("custom copies the stored values") << true << QStringList{custom} << QVector<int>{0, 0, -7, 3};
    // Going back must also replace offset -7 and gain 3 by the preset's own 0 and 1.
    QTest::newRow("custom then hardware restores it")
        << true << QStringList{custom, hardware} << QVector<int>{1, 103, 0, 1};
    // The software values, not the constructor's hardware ones, must survive: 104 shows that the
    // failed choice neither cleared nor reset anything.
    QTest::newRow("custom before it was stored changes nothing")
        << false << QStringList{software, custom} << QVector<int>{0, 104, 0, 1};
    // Names are matched with their case, so the lower-case spelling is unknown and the software
    // values stay.
    QTest::newRow("unknown name changes nothing")
        << true << QStringList{software, "hardware codec settings", ""} << QVector<int>{0, 104, 0, 1};
}

void TestAudioHandler::selectCodecSettings()
{
    QFETCH(bool, customStored);
    QFETCH(QStringList, names);
    QFETCH(QVector<int>, expected);

    AudioMessageLog quiet;
    AudioWindowStub window;
    RF4CEAudioHandler handler(&window, QStringLiteral("Hardware Codec Settings"));
    if (customStored) {
        handler.setCustomCodecSettings("Custom INI Codec Settings", CodecSettings{IMADPCM, 0, -7, 3});
        // Storing the custom values does not put them in force.
        QCOMPARE(AudioHandlerInspector::activeCodec(handler).audioCompressedBufferSize, 103);
    }
    // Chosen one after another on the same handler; only the state after the last name is
    // compared.
    for (const QString &name : names)
        handler.selectCodecSettings(name);
    const CodecSettings active = AudioHandlerInspector::activeCodec(handler);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE((QVector<int>{int(active.audioDecodeType), active.audioCompressedBufferSize, active.offset, active.gain}),
             expected);
}

void TestAudioHandler::streamWritesRecording_data()
{
    QTest::addColumn<int>("packetSize"); // 0: random packet sizes with pauses between them

    // Both blocks arrive in one piece of 208 bytes, so the worker has to split them itself.
    QTest::newRow("one packet") << 2 * ImaBlockSize;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("random packet sizes") << 0;
}

void TestAudioHandler::streamWritesRecording()
{
    QFETCH(int, packetSize);
    AudioMessageLog log;
    Worker worker;
    worker.handler->selectCodecSettings("Software Codec Settings");
    QVERIFY(worker.start());

    // The first argument becomes the block's first byte, its sequence number. 0 and 1 are what a
    // new stream expects, which is why no mismatch may be logged below.
    const QByteArray blocks = randomVoiceBlock(0, ImaBlockSize, 1) + randomVoiceBlock(1, ImaBlockSize, 2);
    // A fixed seed gives the same packet sizes in each run.
    QRandomGenerator random(99);
    for (int at = 0; at < blocks.size();) {
        // Random sizes run from 1 to 30 bytes, so a 104-byte block is spread over several packets.
        // `mid` shortens the last packet if fewer bytes are left.
        const int size = packetSize > 0 ? packetSize : 1 + random.bounded(30);
        appendBytes(*worker.handler, blocks.mid(at, size));
        at += size;
        if (packetSize == 0)
            QThread::usleep(200);
    }
    QVERIFY(worker.drained(ImaBlockSize));
    worker.handler->endAudioStream();
    // The name reaches the window once the recording is finished, so the files can be read from
    // here on.
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);

    const QString wave = worker.window.waveFiles.first();
    QVERIFY2(wave.endsWith(".wav"), qPrintable(wave));
    // Raw and WAV file share the stamp; the raw one must be gone once the WAV file is written.
    const QString stamp = wave.chopped(4);
    QCOMPARE(worker.window.traces, QStringList{"AUDIO -- " + wave});
    QVERIFY(!QFile::exists(stamp + ".dat"));

    const QByteArray file = readFile(wave);
    // 2 blocks of 200 samples at 2 bytes are 800 bytes, plus the 44-byte header. The RIFF size
    // below leaves out the first 8 bytes: 844 - 8 = 836.
    QCOMPARE(file.size(), 844);
    // RIFF, 836, "WAVEfmt ", 16, PCM, mono, 16000, 32000 bytes/s, align 2, 16 bits, "data", 800
    QCOMPARE(file.left(44).toHex(), QByteArray("52494646440300005741564566"
                                               "6d74201000000001000100803e0000007d0000020010006461746120030000"));
    // Offset 0 and gain 1 are the values of the software preset.
    QCOMPARE(file.mid(44), savedSamples(blocks, ImaBlockSize, IMADPCM, 0, 1));
    QTRY_VERIFY(log.contains("Converted 2 buffers (400 16-bit audio samples) for 16kSps playback!"));
    QVERIFY(log.contains("Wrote audio stream to " + wave));
    QVERIFY(log.startingWith("Sequence mismatch").isEmpty());
}

void TestAudioHandler::microsoftStreamScalesSavedSamplesOnly_data()
{
    // Offset and gain other than 0 and 1 make the saved samples differ from the decoded ones, so a
    // playback path fed with scaled samples would fail the comparison.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("gain");
    QTest::addColumn<bool>("realtime");

    QTest::newRow("gain 0, playing") << 0 << 0 << true;
    QTest::newRow("offset 100 gain 2, playing") << 100 << 2 << true;
    QTest::newRow("offset 0 gain 1, not playing") << 0 << 1 << false;
}

void TestAudioHandler::microsoftStreamScalesSavedSamplesOnly()
{
    QFETCH(int, offset);
    QFETCH(int, gain);
    QFETCH(bool, realtime);
    AudioMessageLog log;
    // An output that never pulls: everything pushed stays queued for the check below.
    StandInOutputRecord output;
    Worker worker(standInOutput(output));
    // Storing alone does not put the values in force, hence the separate choice by name on the
    // next line.
    worker.handler->setCustomCodecSettings("Custom INI Codec Settings",
                                           CodecSettings{MSADPCM, MsBlockSize, short(offset), short(gain)});
    worker.handler->selectCodecSettings("Custom INI Codec Settings");
    worker.handler->setRealtimePlayback(realtime);
    // Taken before the start, but read only after the recording has been reported, when the
    // samples of all three blocks have been pushed.
    AudioOut48 *playback = AudioHandlerInspector::audioOut48(*worker.handler);
    QVERIFY(worker.start());

    QByteArray blocks;
    for (int i = 0; i < 3; ++i)
        blocks += randomVoiceBlock(i, MsBlockSize, 10 + i);
    QVERIFY(worker.feed(blocks, MsBlockSize));
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);

    QCOMPARE(readFile(worker.window.waveFiles.first()).mid(44),
             savedSamples(blocks, MsBlockSize, MSADPCM, short(offset), short(gain)));
    // 3 blocks of 192 samples make 576. The count is of 16 kHz samples, not of the tripled ones
    // sent to playback.
    QTRY_VERIFY(log.contains("Converted 3 buffers (576 16-bit audio samples) for 16kSps playback!"));

    // Playback takes the unscaled samples, through the filter from a zero history.
    QByteArray expectedPlayback;
    if (realtime) {
        // One state serves all three blocks, because the filter history runs on across block
        // borders. A new state per block would change the first output values of blocks 1 and 2.
        UpsampleFilterState state;
        for (int at = 0; at < blocks.size(); at += MsBlockSize) {
            decodeBlock(reinterpret_cast<const unsigned char *>(blocks.constData() + at), MsBlockSize, MSADPCM,
                        [&](int16_t sample) {
                            // Each 16 kHz sample becomes three at 48 kHz: 576 samples turn into
                            // 1728, or 3456 bytes.
                            short out[3];
                            upsample16kTo48k(state, sample, out);
                            for (short value : out) {
                                // Written byte by byte as little endian, so that the expectation
                                // does not depend on the byte order of the machine.
                                char bytes[2];
                                qToLittleEndian<qint16>(value, bytes);
                                expectedPlayback.append(bytes, 2);
                            }
                        });
        }
    }
    QByteArray played(int(playback->bytesAvailable()), '\0');
    if (!played.isEmpty())
        played.resize(int(playback->read(played.data(), played.size())));
    // Sizes are compared first, so a failure shows how much is missing without printing the sample
    // data. With playback switched off both sides must be empty.
    QCOMPARE(played.size(), expectedPlayback.size());
    QVERIFY(played == expectedPlayback);
    // The output is started exactly once in each row, also in the one where playback is switched
    // off.
    QCOMPARE(output.started, 1);
}

void TestAudioHandler::sequenceAndOverflowChecks_data()
{
    // The low 7 bits of a block's first byte are its number and the top bit reports an overflow. A
    // stream expects 0 first, then the last received number plus one, modulo 128.
    QTest::addColumn<QVector<int>>("firstBytes");
    QTest::addColumn<QStringList>("mismatches");
    QTest::addColumn<int>("overflows");

    QTest::newRow("0 1 2 in order") << QVector<int>{0, 1, 2} << QStringList{} << 0;
    // The stream takes up the received number after a mismatch: 5 is reported once, then 6 is what
    // it expects.
    QTest::newRow("first block 5, then 6") << QVector<int>{5, 6} << QStringList{"Expected 0, Received 5"} << 0;
    QTest::newRow("5 then 7") << QVector<int>{5, 7} << QStringList{"Expected 0, Received 5", "Expected 6, Received 7"}
                              << 0;
    // 127 + 1 = 128 wraps to 0 in 7 bits, so only the first block is reported.
    QTest::newRow("127 wraps to 0") << QVector<int>{127, 0} << QStringList{"Expected 0, Received 127"} << 0;
    // 0x80 is the overflow bit with number 0, so the number is in order and the next block has to
    // be 1.
    QTest::newRow("0x80: overflow, in sequence") << QVector<int>{0x80, 0x01} << QStringList{} << 1;
    // 0x85 is the overflow bit with number 5; the two checks report independently of each other,
    // and 6 then follows in order.
    QTest::newRow("0x85: overflow and mismatch")
        << QVector<int>{0x85, 0x06} << QStringList{"Expected 0, Received 5"} << 1;
}

void TestAudioHandler::sequenceAndOverflowChecks()
{
    QFETCH(QVector<int>, firstBytes);
    QFETCH(QStringList, mismatches);
    QFETCH(int, overflows);
    AudioMessageLog log;
    Worker worker;
    worker.handler->selectCodecSettings("Software Codec Settings");
    QVERIFY(worker.start());

    QByteArray blocks;
    for (int i = 0; i < firstBytes.size(); ++i)
        blocks += randomVoiceBlock(firstBytes[i], ImaBlockSize, 30 + i);
    QVERIFY(worker.feed(blocks, ImaBlockSize));
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);

    QStringList expectedMessages;
    for (const QString &mismatch : mismatches)
        expectedMessages << "Sequence mismatch: " + mismatch;
    // The whole list is compared, so extra, missing or reordered messages fail as well.
    QCOMPARE(log.startingWith("Sequence mismatch"), expectedMessages);
    QCOMPARE(log.count("Microphone Driver reported a FIFO overflow!\r\n"), overflows);
    // Every block is saved, whatever its number says.
    QCOMPARE(readFile(worker.window.waveFiles.first()).size(), 44 + firstBytes.size() * 400);
}

void TestAudioHandler::streamEndings_data()
{
    // `wholeBlocks` counts the blocks built to fit the preset. In the last row it is 0, though the
    // worker still cuts the 309 bytes into blocks of its own size.
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("wholeBlocks");
    QTest::addColumn<int>("partialBytes"); // bytes after the whole blocks when the end comes

    const QString ms = "Hardware Codec Settings";
    const QString ima = "Software Codec Settings";
    QTest::newRow("whole blocks") << ms << 3 << 0;
    QTest::newRow("a partial block of 1 byte") << ms << 3 << 1;
    // 102 bytes, the longest rest that still makes no Microsoft block.
    QTest::newRow("a partial block of size - 1") << ms << 3 << MsBlockSize - 1;
    QTest::newRow("ima, a partial block of 50") << ima << 2 << 50;
    // Microsoft blocks of 103 bytes sent while the 104-byte IMA preset is chosen: the last bytes make no
    // whole block. The next recording, sent as the preset says, must not inherit them.
    QTest::newRow("the wrong preset") << ima << 0 << 3 * MsBlockSize;
}

void TestAudioHandler::streamEndings()
{
    QFETCH(QString, preset);
    QFETCH(int, wholeBlocks);
    QFETCH(int, partialBytes);
    AudioMessageLog log;
    Worker worker;
    worker.handler->selectCodecSettings(preset);
    QVERIFY(worker.start());

    // Read from the active settings, so a row needs to name only its preset.
    const int blockSize = AudioHandlerInspector::activeCodec(*worker.handler).audioCompressedBufferSize;
    const AudioDecodeType type = AudioHandlerInspector::activeCodec(*worker.handler).audioDecodeType;
    QByteArray blocks;
    for (int i = 0; i < wholeBlocks; ++i)
        blocks += randomVoiceBlock(i, blockSize, 40 + quint32(i));
    // Built from Microsoft-sized blocks whatever the preset, then cut to length: 50 bytes are the
    // start of one block, 309 bytes are exactly three, and 0 leaves it empty.
    QByteArray partial;
    for (int i = 0; partial.size() < partialBytes; ++i)
        partial += randomVoiceBlock(i, MsBlockSize, 50 + quint32(i));
    partial.truncate(partialBytes);
    // The end is queued right behind the bytes, before the worker can have taken any of them.
    appendBytes(*worker.handler, blocks + partial);
    worker.handler->endAudioStream();

    // The next recording decodes exactly: nothing of the previous stream is carried into it.
    const bool recorded = wholeBlocks > 0 || partialBytes >= blockSize;
    // Numbered from 0 again, as a new stream expects. A single byte left over from the stream
    // before would shift both blocks and change the samples.
    const QByteArray next = randomVoiceBlock(0, blockSize, 60) + randomVoiceBlock(1, blockSize, 61);
    appendBytes(*worker.handler, next);
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), recorded ? 2 : 1, 30000);

    // In the row with the wrong preset the first recording is noise, so its content is not
    // compared; what matters there is the second one.
    if (wholeBlocks > 0)
        QCOMPARE(readFile(worker.window.waveFiles.first()).mid(44), savedSamples(blocks, blockSize, type, 0, 1));
    QCOMPARE(readFile(worker.window.waveFiles.last()).mid(44), savedSamples(next, blockSize, type, 0, 1));
    // Mismatches are allowed only with the wrong preset: the second 104-byte block then begins at
    // byte 104, one past the start of the second 103-byte block, and so reads a data byte as its
    // number.
    QVERIFY(log.startingWith("Sequence mismatch").isEmpty() || wholeBlocks == 0);
    // With the wrong preset 309 % 104 = 101 bytes are dropped, since two blocks were taken. With 3
    // Microsoft blocks and 102 more bytes it is 411 % 103 = 102.
    const int dropped = (blocks.size() + partial.size()) % blockSize;
    const QStringList drops = log.startingWith("Dropped ");
    if (dropped == 0) {
        QCOMPARE(drops, QStringList{});
    } else {
        // One message for two recordings: the second consists of whole blocks and must drop
        // nothing.
        QCOMPARE(drops.size(), 1);
        // The text between the two parts is left open, because the rest of the message is not
        // fixed in advance.
        QVERIFY2(drops.first().startsWith(QString("Dropped %1 voice bytes at the end of ").arg(dropped)) &&
                     drops.first().endsWith(QString(": not a whole %1-byte block").arg(blockSize)),
                 qPrintable(drops.first()));
    }
}

// The end is an entry in the queue, not a flag: bytes in front of it belong to the recording that
// ends, bytes behind it to the next, however far the worker has come.
void TestAudioHandler::endWhileBytesArriveSplitsAtTheEnd()
{
    AudioMessageLog log;
    Worker worker;
    QVERIFY(worker.start());

    // Two recordings and the start of a third queued back to back with no gap: the end marks the boundary
    // exactly, whatever the worker had taken when it was queued.
    QByteArray first, second;
    // Both recordings are numbered 0 to 4, so the absence of mismatches below also shows that the
    // expected number returns to 0 with each stream.
    for (int i = 0; i < 5; ++i) {
        first += randomVoiceBlock(i, MsBlockSize, 70 + quint32(i));
        second += randomVoiceBlock(i, MsBlockSize, 80 + quint32(i));
    }
    appendBytes(*worker.handler, first);
    worker.handler->appendEndOfStream();
    appendBytes(*worker.handler, second);
    worker.handler->appendEndOfStream();
    // Both streams may open within the same second; they still need two different names, see
    // rawFileTakesFreeName.
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 2, 30000);
    QCOMPARE(readFile(worker.window.waveFiles.at(0)).mid(44), savedSamples(first, MsBlockSize, MSADPCM, 0, 1));
    QCOMPARE(readFile(worker.window.waveFiles.at(1)).mid(44), savedSamples(second, MsBlockSize, MSADPCM, 0, 1));
    QVERIFY(log.startingWith("Sequence mismatch").isEmpty());
    QVERIFY(log.startingWith("Dropped ").isEmpty());
}

// An end can be announced twice, once in the queue and once by the window. After expectEndReport
// and appendEndOfStream, the first endAudioStream belongs to the end already queued and is
// ignored; the one after it counts again.
void TestAudioHandler::lateWindowCallEndsNothing()
{
    AudioMessageLog log;
    Worker worker;
    QVERIFY(worker.start());

    // The protocol worker queued the end of the first recording where it stood; the window's call for the
    // same report comes after the next recording has begun and must not end it.
    const QByteArray first = randomVoiceBlock(0, MsBlockSize, 90);
    const QByteArray second = randomVoiceBlock(0, MsBlockSize, 91) + randomVoiceBlock(1, MsBlockSize, 92);
    // Called before the end is queued, so that the handler knows a window call for this end is
    // still to come.
    worker.handler->expectEndReport();
    appendBytes(*worker.handler, first);
    worker.handler->appendEndOfStream();
    // 150 bytes are block 0 and 47 bytes of block 1, so the late call falls into the middle of a
    // block.
    appendBytes(*worker.handler, second.left(150));
    // Waiting here makes sure the first recording is over before the window's call arrives.
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);
    // The late call. If it ended the stream, the second file would hold only block 0 and the
    // remaining 56 bytes would start a stream of their own.
    worker.handler->endAudioStream();
    appendBytes(*worker.handler, second.mid(150));
    // No report is outstanding any more, so this call does end the second recording.
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 2, 30000);
    QCOMPARE(readFile(worker.window.waveFiles.at(0)).mid(44), savedSamples(first, MsBlockSize, MSADPCM, 0, 1));
    QCOMPARE(readFile(worker.window.waveFiles.at(1)).mid(44), savedSamples(second, MsBlockSize, MSADPCM, 0, 1));
}

void TestAudioHandler::emptyStreamLeavesNoFile()
{
    AudioMessageLog log;
    Worker worker;
    // The waiting stream already has its empty raw file.
    QVERIFY(worker.start());
    QCOMPARE(filesIn("*.dat").size(), 1);
    const QString waitingRaw = filesIn("*.dat").first();
    QCOMPARE(QFileInfo(waitingRaw).size(), qint64(0));

    // Ends a stream that received nothing: the summary is still logged with zeros, but no
    // recording is made.
    worker.handler->endAudioStream();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Converted 0 buffers (0 16-bit audio samples) for 16kSps playback!"), 30000);
    // After the end a new stream may already be waiting with its own raw file; stopping has to
    // remove that one too, or the directory would not be empty.
    worker.handler->stopWorker();
    QCOMPARE(filesIn("*"), QStringList{});
    // Delivers calls still queued for the window. Without this the two checks below could pass
    // merely because nothing had arrived yet.
    QCoreApplication::processEvents();
    QVERIFY(worker.window.traces.isEmpty());
    QVERIFY(worker.window.waveFiles.isEmpty());
}

void TestAudioHandler::stopInMidStreamWritesRecording()
{
    AudioMessageLog log;
    Worker worker;
    QVERIFY(worker.start());
    const QByteArray blocks = randomVoiceBlock(0, MsBlockSize, 50) + randomVoiceBlock(1, MsBlockSize, 51);
    // The 10 extra bytes make no block and are still queued when the worker is stopped; they must
    // not show up in the recording.
    QVERIFY(worker.feed(blocks + QByteArray(10, '\x01'), MsBlockSize));
    // Stopping finishes the recording in hand. The thread has ended when this returns, so the
    // files can be listed without waiting.
    worker.handler->stopWorker();

    QVERIFY(!worker.handler->isRunning());
    const QStringList waves = filesIn("*.wav");
    QCOMPARE(waves.size(), 1);
    QCOMPARE(filesIn("*.dat"), QStringList{});
    QCOMPARE(readFile(waves.first()).mid(44), savedSamples(blocks, MsBlockSize, MSADPCM, 0, 1));
    // The files are final, but the window's call may still be queued in this thread and needs the
    // event loop.
    QTRY_COMPARE(worker.window.waveFiles, waves);
    QCOMPARE(worker.window.traces, QStringList{"AUDIO -- " + waves.first()});
}

void TestAudioHandler::queueIsEmptiedAtStart()
{
    AudioMessageLog log;
    Worker worker;
    // Bytes that arrived while the worker was stopped belong to no stream.
    appendBytes(*worker.handler, randomVoiceBlock(0, MsBlockSize, 60) + QByteArray(20, '\x02'));
    QVERIFY(worker.start());
    // Same number as the discarded block but other contents, so the saved samples tell which one
    // was recorded. The 20 stray bytes would shift this block if they had stayed in the queue.
    const QByteArray block = randomVoiceBlock(0, MsBlockSize, 61);
    QVERIFY(worker.feed(block, MsBlockSize));
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);
    QCOMPARE(readFile(worker.window.waveFiles.first()).mid(44), savedSamples(block, MsBlockSize, MSADPCM, 0, 1));
}

void TestAudioHandler::rawFileTakesFreeName_data()
{
    // In `existing` a trailing "/" asks for a folder and a trailing "@" for a link without a
    // target; other names become empty files.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    // A neighbouring second does not matter; only the same stamp counts.
    QTest::newRow("free") << QStringList{"Mar-07_14-05-08.wav"} << "Mar-07_14-05-09";
    // A stamp is free only if neither the .wav nor the .dat name is in use, since a recording
    // needs both in turn. The first suffix tried is -2.
    QTest::newRow("wav taken") << QStringList{"Mar-07_14-05-09.wav"} << "Mar-07_14-05-09-2";
    QTest::newRow("dat taken") << QStringList{"Mar-07_14-05-09.dat"} << "Mar-07_14-05-09-2";
    // -2 is taken by a raw file alone, which is enough to move on to -3.
    QTest::newRow("-2 taken too") << QStringList{"Mar-07_14-05-09.wav", "Mar-07_14-05-09-2.dat"} << "Mar-07_14-05-09-3";
    QTest::newRow("a folder takes the name") << QStringList{"Mar-07_14-05-09.wav/"} << "Mar-07_14-05-09-2";
    // QFile::exists follows links and answers false for this one, so a plain existence test would
    // take the name for free.
    QTest::newRow("a link that leads nowhere takes the name")
        << QStringList{"Mar-07_14-05-09.dat@"} << "Mar-07_14-05-09-2";
}

void TestAudioHandler::rawFileTakesFreeName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    // The names lie in a recording folder; the same names in the working folder do not count.
    QTemporaryDir workingFolder;
    QTemporaryDir recordingFolder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(workingFolder.path());
    // Has the very name that is expected in the recording folder. If the working folder were
    // searched as well, the result would carry a higher suffix.
    QFile decoy(expected + ".dat");
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();
    for (const QString &name : existing) {
        // Without the marker character at the end; plain files use the full name further down.
        const QString path = recordingFolder.filePath(name.chopped(1));
        if (name.endsWith('/')) {
            QVERIFY(QDir().mkdir(path));
        } else if (name.endsWith('@')) {
            QVERIFY(QFile::link(recordingFolder.filePath("nowhere"), path));
        } else {
            QFile file(recordingFolder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    RawRecordingFile raw;
    const bool created = raw.create(recordingFolder.path(), "Mar-07_14-05-09");
    // Put back before the checks below, which leave the function when they fail.
    QDir::setCurrent(previous);
    QVERIFY2(created, qPrintable(raw.errorString()));
    QCOMPARE(raw.stamp(), expected);
    QVERIFY(QFileInfo(recordingFolder.filePath(expected + ".dat")).isFile());
    // Still empty and still the only entry: the raw file was neither written to nor created in the
    // working folder.
    QCOMPARE(QFileInfo(workingFolder.filePath(expected + ".dat")).size(), qint64(0));
    QCOMPARE(QDir(workingFolder.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
             QStringList{expected + ".dat"});
}

void TestAudioHandler::sameSecondKeepsBothRecordings()
{
    AudioMessageLog log;
    Worker worker;
    // Earlier recordings under every stamp of the coming seconds: none of them may be replaced.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // 61 stamps, from one second ago to 59 seconds ahead, so the stream meets a taken name if it
    // opens within the minute.
    for (int second = -1; second < 60; ++second) {
        QFile file(fileTimeStamp(now.addSecs(second)) + ".wav");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier recording");
        earlier << file.fileName();
    }
    QVERIFY(worker.start());
    QVERIFY(worker.feed(randomVoiceBlock(0, MsBlockSize, 70), MsBlockSize));
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);

    const QString wave = worker.window.waveFiles.first();
    // The name is an earlier stamp with -2 added; cutting the 6 characters of "-2.wav" leads back
    // to the recording it had to avoid.
    QVERIFY2(wave.endsWith("-2.wav") && earlier.contains(wave.chopped(6) + ".wav"), qPrintable(wave));
    QCOMPARE(worker.window.traces, QStringList{"AUDIO -- " + wave});
    QCOMPARE(readFile(wave).size(), 44 + 192 * 2);
    for (const QString &name : earlier)
        QCOMPARE(readFile(name), QByteArray("earlier recording"));
}

void TestAudioHandler::recordingsLandInTheRecordingFolder()
{
    AudioMessageLog log;
    Worker worker;
    QTemporaryDir recordingFolder;
    worker.handler->setRecordingFolder(recordingFolder.path());
    // Earlier recordings in the recording folder under every stamp of the coming seconds take their names;
    // the working folder holds none.
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = -1; second < 60; ++second) {
        QFile file(recordingFolder.filePath(fileTimeStamp(now.addSecs(second)) + ".wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier recording");
    }
    // Worker::start would wait in vain, since it looks for the raw file in the working folder.
    worker.handler->startWorker();
    QTRY_COMPARE_WITH_TIMEOUT(QDir(recordingFolder.path()).entryList({"*.dat"}, QDir::Files).size(), 1, 30000);
    const QByteArray blocks = randomVoiceBlock(0, MsBlockSize, 75) + randomVoiceBlock(1, MsBlockSize, 76);
    QVERIFY(worker.feed(blocks, MsBlockSize));
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);

    // Reported by its bare name, as a recording in the working folder would be.
    const QString wave = worker.window.waveFiles.first();
    // The -2 shows that the names were checked in the recording folder, as the working folder
    // holds nothing to collide with.
    QVERIFY2(wave.endsWith("-2.wav") && !wave.contains('/'), qPrintable(wave));
    QCOMPARE(worker.window.traces, QStringList{"AUDIO -- " + wave});
    QCOMPARE(readFile(recordingFolder.filePath(wave)).mid(44), savedSamples(blocks, MsBlockSize, MSADPCM, 0, 1));
    QVERIFY(!QFileInfo::exists(recordingFolder.filePath(wave.chopped(4) + ".dat")));
    QTRY_VERIFY(log.contains("Wrote audio stream to " + wave));
    // The next stream's raw file waits in the recording folder too; nothing is written to the working folder.
    QCOMPARE(filesIn("*"), QStringList{});
}

void TestAudioHandler::unwritableWaveFileKeepsRawData_data()
{
    QTest::addColumn<bool>("inRecordingFolder");

    QTest::newRow("working folder") << false;
    QTest::newRow("recording folder") << true;
}

void TestAudioHandler::unwritableWaveFileKeepsRawData()
{
    QFETCH(bool, inRecordingFolder);
    AudioMessageLog log;
    Worker worker;
    QTemporaryDir recordingFolder;
    // The current path is the worker's temporary directory here, because the Worker has already
    // been built.
    const QDir folder(inRecordingFolder ? recordingFolder.path() : QDir::currentPath());
    if (inRecordingFolder)
        worker.handler->setRecordingFolder(recordingFolder.path());
    worker.handler->selectCodecSettings("Software Codec Settings");
    worker.handler->startWorker();
    QTRY_COMPARE_WITH_TIMEOUT(folder.entryList({"*.dat"}, QDir::Files).size(), 1, 30000);
    const QByteArray blocks = randomVoiceBlock(0, ImaBlockSize, 80) + randomVoiceBlock(1, ImaBlockSize, 81);
    QVERIFY(worker.feed(blocks, ImaBlockSize));
    const QString raw = folder.entryList({"*.dat"}, QDir::Files).first();
    // Both blocks (2 x 400 bytes) must be in the raw file before the limit is set, so that only
    // the WAV file can run into it.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(folder.filePath(raw)).size(), qint64(800), 30000);

    // A file size limit just above the raw data: the WAV file (44 bytes longer) cannot be written whole.
    // The limit holds for root too.
    rlimit previousLimit;
    // The limit applies to the whole process, not just to the worker thread, so the old value is
    // kept for restoring.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // By default this signal ends the process. Ignored, it lets the write fail with EFBIG instead,
    // which is the "File too large" in the expected message.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previousLimit;
    // Above the 800 bytes of the raw file and below the 844 of the WAV file. Only the soft limit
    // changes, so it can be raised again without privileges.
    limit.rlim_cur = 820;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    worker.handler->endAudioStream();
    // The result is kept instead of checked at once: a failing check would leave the function with
    // the limit and the ignored signal still in place.
    const bool reported = QTest::qWaitFor(
        [&] { return !log.startingWith("Recording " + raw.chopped(4) + ".wav failed").isEmpty(); }, 30000);
    worker.handler->stopWorker();
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousSignal);

    QVERIFY2(reported, qPrintable(log.messages().join('\n')));
    // The raw file must survive complete, as it is now the only copy of the samples.
    QCOMPARE(readFile(folder.filePath(raw)), savedSamples(blocks, ImaBlockSize, IMADPCM, 0, 1));
    // The WAV file that was begun must not be left behind either.
    QCOMPARE(folder.entryList({"*.wav"}, QDir::Files), QStringList{});
    // The user is told which recording failed, why, and where its samples are, by bare names; the debug
    // output gets the same line once.
    const QString line =
        QString("Recording %1.wav failed: File too large; the samples are kept in %2").arg(raw.chopped(4), raw);
    QTRY_COMPARE(worker.window.traces, QStringList{line});
    QCOMPARE(log.count(line), 1);
    // The failure is told in one message; no second one about the file itself may accompany it.
    QCOMPARE(log.startingWith("Cannot "), QStringList{});
    QVERIFY(worker.window.waveFiles.isEmpty());
    QVERIFY(log.startingWith("Wrote audio stream").isEmpty());
}

void TestAudioHandler::undecodableBlockSizeIsRefused_data()
{
    // 0 stands for IMA and 1 for Microsoft. A block must be larger than its header, 4 or 8 bytes,
    // and no larger than 4096 bytes.
    QTest::addColumn<int>("decodeType");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QString>("refusal");

    const QString tooSmall = "Audio block size %1 is not larger than the %2-byte %3 block header: voice data is "
                             "discarded until another codec preset is chosen";
    const QString tooLarge = "Audio block size %1 is larger than the largest voice block of 4096 bytes: voice data "
                             "is discarded until another codec preset is chosen";
    // A size equal to the header is refused too, as the next but one line shows: 8 bytes would
    // leave no voice data to decode.
    QTest::newRow("microsoft 0 (no size given)") << 1 << 0 << tooSmall.arg(0).arg(8).arg("Microsoft ADPCM");
    QTest::newRow("microsoft 8 (header only)") << 1 << 8 << tooSmall.arg(8).arg(8).arg("Microsoft ADPCM");
    QTest::newRow("microsoft 1") << 1 << 1 << tooSmall.arg(1).arg(8).arg("Microsoft ADPCM");
    QTest::newRow("ima 4 (header only)") << 0 << 4 << tooSmall.arg(4).arg(4).arg("IMA ADPCM");
    QTest::newRow("ima -1") << 0 << -1 << tooSmall.arg(-1).arg(4).arg("IMA ADPCM");
    // Sizes no voice stream would use: refused without allocating anything of that size.
    QTest::newRow("ima 4097") << 0 << 4097 << tooLarge.arg(4097);
    // The largest int: sums or buffers based on this size would overflow or fail, so it has to be
    // refused before it is used.
    QTest::newRow("microsoft 2147483647") << 1 << 2147483647 << tooLarge.arg(2147483647);
}

void TestAudioHandler::undecodableBlockSizeIsRefused()
{
    QFETCH(int, decodeType);
    QFETCH(int, blockSize);
    QFETCH(QString, refusal);
    AudioMessageLog log;
    Worker worker;
    worker.handler->setCustomCodecSettings("Custom INI Codec Settings",
                                           CodecSettings{decodeTypeFromValue(decodeType), blockSize, 0, 1});
    worker.handler->selectCodecSettings("Custom INI Codec Settings");
    // Worker::start cannot be used, because a refused stream creates no raw file to wait for.
    worker.handler->startWorker();

    QTRY_COMPARE_WITH_TIMEOUT(log.count(refusal), 1, 30000);
    appendBytes(*worker.handler, QByteArray(300, '\x11'));
    // All 300 bytes go, down to 0. While the size is refused there are no blocks, so no remainder
    // stays behind as it does in Worker::feed.
    QTRY_COMPARE_WITH_TIMEOUT(AudioHandlerInspector::queuedBytes(*worker.handler), 0, 30000);
    worker.handler->endAudioStream();
    // The end leads to a new stream with the same settings, which is refused again and logs the
    // second line.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(refusal), 2, 30000);
    worker.handler->stopWorker();

    QVERIFY(!worker.handler->isRunning());
    QCOMPARE(filesIn("*"), QStringList{});
    QCoreApplication::processEvents();
    QVERIFY(worker.window.waveFiles.isEmpty());
}

void TestAudioHandler::wrongPresetIsHintedAfterTheSummary_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("sentBlockSize");
    // Whether the hint is expected: only when the blocks sent are of another kind than the preset
    // decodes.
    QTest::addColumn<bool>("hinted");

    QTest::newRow("IMA voice, IMA preset") << "Software Codec Settings" << ImaBlockSize << false;
    QTest::newRow("IMA voice, Microsoft preset") << "Hardware Codec Settings" << ImaBlockSize << true;
    QTest::newRow("Microsoft voice, IMA preset") << "Software Codec Settings" << MsBlockSize << true;
}

void TestAudioHandler::wrongPresetIsHintedAfterTheSummary()
{
    QFETCH(QString, preset);
    QFETCH(int, sentBlockSize);
    QFETCH(bool, hinted);
    AudioMessageLog log;
    Worker worker;
    worker.handler->selectCodecSettings(preset);
    QVERIFY(worker.start());
    QByteArray blocks;
    // 40 blocks, numbered 0 to 39. With the wrong preset they are cut elsewhere: 4120 Microsoft
    // bytes give 39 blocks of 104 and a rest of 64, and 4160 IMA bytes give 40 blocks of 103 and a
    // rest of 40.
    for (int i = 0; i < 40; ++i)
        blocks += randomVoiceBlock(i, sentBlockSize, quint32(70 + i));
    appendBytes(*worker.handler, blocks);
    worker.handler->endAudioStream();
    QTRY_COMPARE_WITH_TIMEOUT(worker.window.waveFiles.size(), 1, 30000);
    // The WAV name can arrive before the last log lines. The messages are copied only after this
    // one, by which time the summary and the hint must be there.
    QTRY_VERIFY(!log.startingWith("Converted ").isEmpty());

    const QStringList messages = log.messages();
    const int summary = messages.indexOf(QRegularExpression("^Recording .* blocks decoded, .*"));
    QVERIFY(summary >= 0);
    // The name of the recording is part of the prefix, so a hint about another recording would not
    // be counted.
    const QStringList hints = log.startingWith("Recording " + worker.window.waveFiles.first() + " looks garbled: ");
    QCOMPARE(hints.size(), hinted ? 1 : 0);
    if (hinted) {
        // The hint has to follow the summary directly. `value` returns an empty string past the
        // end of the list, so a missing line fails the comparison instead of reading out of range.
        QCOMPARE(messages.value(summary + 1), hints.first());
        QVERIFY(hints.first().endsWith("The codec preset may not match the remote's codec."));
    }
    // Nothing of it reaches the window's trace: the list of recordings and the trace stay as they are.
    for (const QString &trace : qAsConst(worker.window.traces))
        QVERIFY2(!trace.contains("garbled"), qPrintable(trace));
}

// Creates a QCoreApplication, so the tests run without a display but still have the event loop
// that delivers the window's calls.
QTEST_GUILESS_MAIN(TestAudioHandler)
#include "tst_audiohandler.moc"
