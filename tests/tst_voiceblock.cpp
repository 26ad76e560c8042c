// The voice path's pure steps: cutting a recording's bytes into blocks with lost bytes kept in place, one
// block's checks, decoding and packing, silence for a spoiled block, the queue in line order, and the
// recording's summary line.
#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"
#include "audio/voicequeue.h"
#include "support/voicetestdata.h"

#include <QtEndian>
#include <QtTest>

#include <limits>

Q_DECLARE_METATYPE(CodecSettings)

namespace {

// Cuts `stream` described as pieces: a positive number n is n received bytes (numbered on from the last),
// a negative number -n is n bytes lost on the line.
QVector<CutVoiceBlock> cut(int blockSize, const QVector<int> &pieces)
{
    VoiceBlockCutter cutter(blockSize);
    QVector<CutVoiceBlock> blocks;
    char next = 0;
    for (int piece : pieces) {
        if (piece >= 0) {
            QByteArray bytes;
            for (int i = 0; i < piece; ++i)
                bytes.append(next++);
            cutter.addBytes(bytes, blocks);
        } else {
            next = char(next - piece);
            cutter.addLostBytes(-piece, blocks);
        }
    }
    return blocks;
}

QByteArray imaBlock(int header, int stepIndex, int predictor, const QByteArray &codes)
{
    QByteArray block(4, '\0');
    block[0] = char(header);
    block[1] = char(stepIndex);
    qToLittleEndian<qint16>(qint16(predictor), block.data() + 2);
    return block + codes;
}

// What a recording of `count` blocks sent with `sent` holds when it is read with `read`. Every block in
// `missing` never arrives (a packet the target did not pass on).
RecordingSummary summaryOf(const CodecSettings &sent, const CodecSettings &read, int count,
                           const QSet<int> &missing = {})
{
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        if (!missing.contains(i))
            stream += randomVoiceBlock(i % 128, sent.audioCompressedBufferSize, quint32(500 + i));
    }
    VoiceBlockCutter cutter(read.audioCompressedBufferSize);
    QVector<CutVoiceBlock> blocks;
    cutter.addBytes(stream, blocks);
    RecordingSummary summary;
    int expected = 0;
    for (const CutVoiceBlock &block : qAsConst(blocks)) {
        const VoiceBlockResult result = decodeVoiceBlock(block.bytes, read, expected);
        summary.add(result);
        expected = result.nextExpectedSequence;
    }
    return summary;
}

} // namespace

class TestVoiceBlock : public QObject
{
    Q_OBJECT

private slots:
    void cutter_data();
    void cutter();
    void cutterKeepsReceivedBytes();
    void blockChecks_data();
    void blockChecks();
    void decodedSamplesAreScaledAndPacked();
    void silentBlockKeepsLengthAndSequence();
    void queueKeepsLineOrder();
    void summaryLine_data();
    void summaryLine();
    void codecMismatch_data();
    void codecMismatch();
};

void TestVoiceBlock::cutter_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QVector<int>>("pieces");
    QTest::addColumn<QVector<bool>>("spoiled"); // one entry per complete block
    QTest::addColumn<int>("pending");

    QTest::newRow("whole blocks in one piece") << 10 << QVector<int>{30} << QVector<bool>{false, false, false} << 0;
    QTest::newRow("a partial block stays pending") << 10 << QVector<int>{25} << QVector<bool>{false, false} << 5;
    QTest::newRow("pieces across boundaries") << 10 << QVector<int>{7, 7, 7} << QVector<bool>{false, false} << 1;
    QTest::newRow("a loss inside one block")
        << 10 << QVector<int>{12, -3, 15} << QVector<bool>{false, true, false} << 0;
    QTest::newRow("two losses in one block") << 10 << QVector<int>{11, -2, 3, -2, 2} << QVector<bool>{false, true} << 0;
    QTest::newRow("a loss across a boundary") << 10 << QVector<int>{8, -4, 18} << QVector<bool>{true, true, false} << 0;
    QTest::newRow("a loss of several whole blocks")
        << 10 << QVector<int>{10, -25, 5} << QVector<bool>{false, true, true, true} << 0;
    QTest::newRow("the first bytes lost") << 10 << QVector<int>{-4, 16} << QVector<bool>{true, false} << 0;
    QTest::newRow("the last bytes lost") << 10 << QVector<int>{16, -4} << QVector<bool>{false, true} << 0;
    QTest::newRow("a loss in the pending part") << 10 << QVector<int>{10, 2, -3} << QVector<bool>{false} << 5;
}

void TestVoiceBlock::cutter()
{
    QFETCH(int, blockSize);
    QFETCH(QVector<int>, pieces);
    QFETCH(QVector<bool>, spoiled);
    QFETCH(int, pending);

    VoiceBlockCutter cutter(blockSize);
    QVector<CutVoiceBlock> blocks;
    for (int piece : pieces) {
        if (piece >= 0)
            cutter.addBytes(QByteArray(piece, 'x'), blocks);
        else
            cutter.addLostBytes(-piece, blocks);
    }
    QVector<bool> spoiledBlocks;
    for (const CutVoiceBlock &block : blocks) {
        QCOMPARE(block.bytes.size(), blockSize);
        spoiledBlocks.append(block.spoiled);
    }
    QCOMPARE(spoiledBlocks, spoiled);
    QCOMPARE(cutter.pendingBytes(), pending);
}

void TestVoiceBlock::cutterKeepsReceivedBytes()
{
    // Every block that lost nothing holds exactly the stream's bytes at its place.
    const QVector<CutVoiceBlock> blocks = cut(8, {5, -6, 13, 4});
    QCOMPARE(blocks.size(), 3);
    QVERIFY(blocks.at(0).spoiled && blocks.at(1).spoiled);
    // Bytes 0-4 arrived, 5-10 were lost, 11-23 arrived: block 2 holds bytes 16 to 23.
    QCOMPARE(blocks.at(2).bytes.toHex(), QByteArray("1011121314151617"));
}

void TestVoiceBlock::blockChecks_data()
{
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("overflow");
    QTest::addColumn<bool>("gap");
    QTest::addColumn<int>("next");
    QTest::addColumn<QStringList>("messages");

    const QString overflowText = QStringLiteral("Microphone Driver reported a FIFO overflow!\r\n");
    QTest::newRow("in sequence") << 0x05 << 5 << false << false << 6 << QStringList{};
    QTest::newRow("a gap") << 0x07 << 5 << false << true << 8
                           << QStringList{"Sequence mismatch: Expected 5, Received 7"};
    QTest::newRow("127 then 0") << 0x00 << 128 << false << false << 1 << QStringList{};
    QTest::newRow("127 wraps") << 0x7f << 127 << false << false << 0 << QStringList{};
    QTest::newRow("overflow flag, in sequence") << 0x80 << 0 << true << false << 1 << QStringList{overflowText};
    QTest::newRow("overflow flag and a gap")
        << 0x85 << 0 << true << true << 6 << QStringList{overflowText, "Sequence mismatch: Expected 0, Received 5"};
}

void TestVoiceBlock::blockChecks()
{
    QFETCH(int, header);
    QFETCH(int, expected);
    QFETCH(bool, overflow);
    QFETCH(bool, gap);
    QFETCH(int, next);
    QFETCH(QStringList, messages);

    const CodecSettings ima{IMADPCM, 6, 0, 1};
    const VoiceBlockResult result = decodeVoiceBlock(imaBlock(header, 0, 0, QByteArray(2, '\0')), ima, expected);
    QVERIFY(result.decoded);
    QCOMPARE(result.overflow, overflow);
    QCOMPARE(result.sequenceGap, gap);
    QCOMPARE(result.nextExpectedSequence, next);
    QCOMPARE(voiceBlockMessages(result), messages);
    QCOMPARE(result.samples.size(), 4);
}

void TestVoiceBlock::decodedSamplesAreScaledAndPacked()
{
    // Codes 7 from step index 0 and predictor 100: 111, 113 unscaled (the decoder's own rows).
    const QByteArray block = imaBlock(0, 0, 100, QByteArray::fromHex("70"));
    const VoiceBlockResult plain = decodeVoiceBlock(block, CodecSettings{IMADPCM, 5, 0, 1}, 0);
    QCOMPARE(plain.samples, (QVector<int16_t>{111, 113}));
    QCOMPARE(plain.savedSamples, QByteArray::fromHex("6f007100"));
    QCOMPARE(plain.peak, 113);

    // Saved samples are (sample - offset) * gain; playback keeps the unscaled ones.
    const VoiceBlockResult scaled = decodeVoiceBlock(block, CodecSettings{IMADPCM, 5, 11, 300}, 0);
    QCOMPARE(scaled.samples, (QVector<int16_t>{111, 113}));
    QCOMPARE(scaled.savedSamples, QByteArray::fromHex("30758877")); // 30000, 30600
    QCOMPARE(scaled.peak, 30600);
    QCOMPARE(scaled.clipped, 0);
    QCOMPARE(scaled.sumOfSquares, 30000.0 * 30000.0 + 30600.0 * 30600.0);

    // Clamped at the top of the range, and counted as clipped.
    const VoiceBlockResult clipped = decodeVoiceBlock(block, CodecSettings{IMADPCM, 5, 11, 1000}, 0);
    QCOMPARE(clipped.savedSamples, QByteArray::fromHex("ff7fff7f"));
    QCOMPARE(clipped.clipped, 2);
}

void TestVoiceBlock::silentBlockKeepsLengthAndSequence()
{
    const VoiceBlockResult ms = silentVoiceBlock(CodecSettings{MSADPCM, 103, 50, 3}, 127);
    QVERIFY(!ms.decoded);
    QCOMPARE(ms.samples, QVector<int16_t>(192, 0));
    // Silence is silence in the file too, whatever the offset and gain.
    QCOMPARE(ms.savedSamples, QByteArray(384, '\0'));
    QCOMPARE(ms.nextExpectedSequence, 0);
    QVERIFY(!ms.sequenceGap && !ms.overflow);
    QVERIFY(voiceBlockMessages(ms).isEmpty());
    QCOMPARE(silentVoiceBlock(CodecSettings{IMADPCM, 104, 0, 1}, 3).samples.size(), 200);
}

void TestVoiceBlock::queueKeepsLineOrder()
{
    VoiceQueue queue;
    queue.appendBytes("ab", 2);
    queue.appendBytes("c", 1);
    queue.appendLostBytes(7);
    queue.appendBytes("d", 1);
    queue.appendEndOfStream();
    queue.appendBytes("ef", 2);
    queue.appendLostBytes(0);
    QCOMPARE(queue.byteCount(), 6);

    const QVector<VoiceQueueItem> items = queue.takeAll();
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.byteCount(), 0);
    QCOMPARE(items.size(), 5);
    QCOMPARE(items.at(0).kind, VoiceQueueItem::Bytes);
    QCOMPARE(items.at(0).bytes, QByteArray("abc"));
    QCOMPARE(items.at(1).kind, VoiceQueueItem::LostBytes);
    QCOMPARE(items.at(1).lostBytes, 7);
    QCOMPARE(items.at(2).bytes, QByteArray("d"));
    QCOMPARE(items.at(3).kind, VoiceQueueItem::EndOfStream);
    QCOMPARE(items.at(4).bytes, QByteArray("ef"));
}

void TestVoiceBlock::summaryLine_data()
{
    QTest::addColumn<int>("decoded");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("peak");
    QTest::addColumn<QString>("line");

    QTest::newRow("clean") << 125 << 0 << 16384
                           << "Recording a.wav: 125 blocks decoded, 0 lost (saved as silence), 1 sequence gaps, "
                              "2 overflow flags, 30 bytes dropped, 1.500 s, peak -6.0 dBFS";
    QTest::newRow("silence") << 0 << 125 << 0
                             << "Recording a.wav: 0 blocks decoded, 125 lost (saved as silence), 1 sequence gaps, "
                                "2 overflow flags, 30 bytes dropped, 1.500 s, peak -inf dBFS";
    QTest::newRow("full scale") << 100 << 25 << 32767
                                << "Recording a.wav: 100 blocks decoded, 25 lost (saved as silence), 1 sequence gaps, "
                                   "2 overflow flags, 30 bytes dropped, 1.500 s, peak -0.0 dBFS";
}

void TestVoiceBlock::summaryLine()
{
    QFETCH(int, decoded);
    QFETCH(int, lost);
    QFETCH(int, peak);
    QFETCH(QString, line);

    RecordingSummary summary;
    summary.blocksDecoded = decoded;
    summary.blocksLost = lost;
    summary.sequenceGaps = 1;
    summary.overflowFlags = 2;
    summary.bytesDropped = 30;
    summary.samples = 24000;
    summary.peak = peak;
    QCOMPARE(recordingSummaryLine("a.wav", summary, 16000), line);
}

void TestVoiceBlock::codecMismatch_data()
{
    QTest::addColumn<CodecSettings>("sent");
    QTest::addColumn<CodecSettings>("read");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QSet<int>>("missing");
    QTest::addColumn<bool>("suspected");

    const CodecSettings ima = SoftwareCodecPreset.settings;
    const CodecSettings ms = HardwareCodecPreset.settings;
    QTest::newRow("IMA voice read as IMA") << ima << ima << 240 << QSet<int>{} << false;
    QTest::newRow("Microsoft voice read as Microsoft") << ms << ms << 240 << QSet<int>{} << false;
    QTest::newRow("IMA voice read as Microsoft") << ima << ms << 240 << QSet<int>{} << true;
    QTest::newRow("Microsoft voice read as IMA") << ms << ima << 240 << QSet<int>{} << true;
    QSet<int> everyThird;
    for (int i = 1; i < 240; i += 3)
        everyThird << i;
    QTest::newRow("every third packet missing from the line") << ms << ms << 240 << everyThird << false;
    QTest::newRow("too short to tell") << ima << ms << 7 << QSet<int>{} << false;
}

void TestVoiceBlock::codecMismatch()
{
    QFETCH(CodecSettings, sent);
    QFETCH(CodecSettings, read);
    QFETCH(int, blocks);
    QFETCH(QSet<int>, missing);
    QFETCH(bool, suspected);
    const RecordingSummary summary = summaryOf(sent, read, blocks, missing);
    QCOMPARE(codecMismatchSuspected(summary), suspected);
    const QString line = codecMismatchLine("May-01_10-00-00.wav", summary);
    if (suspected) {
        QCOMPARE(line, QString("Recording May-01_10-00-00.wav looks garbled: %1 of %2 blocks out of sequence, %3 "
                               "with the overflow flag. The codec preset may not match the remote's codec.")
                           .arg(summary.sequenceGaps)
                           .arg(summary.blocksDecoded)
                           .arg(summary.overflowFlags));
    } else {
        QCOMPARE(line, QString());
    }
}

QTEST_GUILESS_MAIN(TestVoiceBlock)
#include "tst_voiceblock.moc"
