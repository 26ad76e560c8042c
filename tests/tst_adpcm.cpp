// Decoding of both voice block layouts and the scaling of saved samples. The reference rows hand our
// blocks, rewritten as standard WAV ADPCM blocks, to SoX and compare every sample.
#include "audio/adpcmdecoder.h"
#include "audio/adpcmtables.h"
#include "support/standardadpcm.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(QVector<short>)

namespace {

QVector<short> decodeAll(const QByteArray &block, AudioDecodeType type)
{
    QVector<short> samples;
    const int count = decodeBlock(reinterpret_cast<const unsigned char *>(block.constData()), block.size(), type,
                                  [&](int16_t sample) { samples.append(sample); });
    if (count != samples.size())
        samples.append(SHRT_MIN); // makes any mismatch between the count and the samples visible
    return samples;
}

QByteArray imaBlock(int index, short predictor, const QByteArray &codes)
{
    QByteArray block(4, '\0');
    block[1] = char(index);
    qToLittleEndian<qint16>(predictor, block.data() + 2);
    return block + codes;
}

QByteArray msBlock(int pair, int delta, short sample1, short sample2, const QByteArray &codes)
{
    QByteArray block(8, '\0');
    block[1] = char(pair);
    qToLittleEndian<quint16>(quint16(delta), block.data() + 2);
    qToLittleEndian<qint16>(sample1, block.data() + 4);
    qToLittleEndian<qint16>(sample2, block.data() + 6);
    return block + codes;
}

// Decodes blocks of one size with SoX; returns false with a reason when SoX could not.
bool referenceDecode(const QList<QByteArray> &blocks, AudioDecodeType type, QVector<short> &samples, QString &failure)
{
    QTemporaryDir dir;
    const int size = blocks.first().size();
    const QByteArray file = standardAdpcmWav(QVector<QByteArray>(blocks.begin(), blocks.end()), type);
    QFile wave(dir.filePath("in.wav"));
    if (!wave.open(QIODevice::WriteOnly) || wave.write(file) != file.size()) {
        failure = "cannot write the reference input";
        return false;
    }
    wave.close();

    QProcess sox;
    sox.start("sox",
              {"-q", wave.fileName(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", dir.filePath("out.raw")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        failure = "sox failed: " + QString::fromLocal8Bit(sox.readAllStandardError());
        return false;
    }
    QFile raw(dir.filePath("out.raw"));
    if (!raw.open(QIODevice::ReadOnly)) {
        failure = "sox wrote nothing";
        return false;
    }
    samples = ourSamplesFromStandard(raw.readAll(), type, size);
    return true;
}

QByteArray randomBytes(QRandomGenerator &random, int count)
{
    QByteArray bytes(count, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Random codes for a block whose delta starts at startDelta, redrawn until the delta stays below 32768
// throughout: above that, standard decoders (which hold the delta as a signed 16-bit or a wider value)
// part from our unsigned 16-bit delta. Mostly codes that shrink or hold the delta, now and then any code.
QByteArray modestMsCodes(QRandomGenerator &random, int count, int startDelta)
{
    static const int modest[] = {0, 1, 2, 3, 4, 12, 13, 14, 15};
    for (;;) {
        QByteArray bytes(count, '\0');
        int delta = startDelta;
        bool staysLow = true;
        for (char &byte : bytes) {
            int codes[2];
            for (int &code : codes) {
                code = random.bounded(8) == 0 ? random.bounded(16) : modest[random.bounded(9)];
                // Capped well above the limit that matters, so the product never overflows.
                delta = qMax(16, int(qMin<qint64>((qint64(msAdaptationTable[code]) * delta) >> 8, 1 << 20)));
                staysLow = staysLow && delta < 32768;
            }
            byte = char((codes[0] << 4) | codes[1]);
        }
        if (staysLow)
            return bytes;
    }
}

} // namespace

class TestAdpcm : public QObject
{
    Q_OBJECT

private slots:
    void decodesKnownBlocks_data();
    void decodesKnownBlocks();
    void imaStepIndexStaysInTable();
    void msDeltaAdaptation();
    void anySizeIsSafe();
    void scaleSample_data();
    void scaleSample();
    void agreesWithReference_data();
    void agreesWithReference();
    void msDeltaWrapDepartsFromReference();
};

void TestAdpcm::decodesKnownBlocks_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<short>>("expectedStart");
    QTest::addColumn<int>("expectedCount");

    QTest::newRow("ima index 0, predictor 0, codes 0: 200 zeros")
        << imaBlock(0, 0, QByteArray(100, '\0')) << int(IMADPCM) << QVector<short>(200, 0) << 200;
    // step 7: code 7 adds 7>>3 + 7>>2 + 7>>1 + 7 = 0 + 1 + 3 + 7 = 11; high nibble first
    QTest::newRow("ima high nibble first")
        << imaBlock(0, 100, QByteArray::fromHex("70")) << int(IMADPCM) << QVector<short>{111, 113} << 2;
    QTest::newRow("ima predictor clamps at 32767") << imaBlock(88, 32000, QByteArray::fromHex("7777")) << int(IMADPCM)
                                                   << QVector<short>{32767, 32767, 32767, 32767} << 4;
    QTest::newRow("ima predictor clamps at -32768") << imaBlock(88, -32000, QByteArray::fromHex("ffff")) << int(IMADPCM)
                                                    << QVector<short>{-32768, -32768, -32768, -32768} << 4;
    // index 200 is taken as 88 (step 32767): code 1 adds 4095 + 8191 = 12286; then index 87, step 29794
    QTest::newRow("ima header index above 88 is 88")
        << imaBlock(200, 0, QByteArray::fromHex("10")) << int(IMADPCM) << QVector<short>{12286, 12286 + 29794 / 8} << 2;

    QTest::newRow("ms header samples first, sample 2 before sample 1")
        << msBlock(0, 16, 1000, -2000, QByteArray(95, '\0')) << int(MSADPCM) << QVector<short>{-2000, 1000} << 192;
    // pair 6 is 392, -232: (1000 * 392 + 0 * -232) >> 8 = 1531
    QTest::newRow("ms pair index 6") << msBlock(6, 16, 1000, 0, QByteArray(1, '\0')) << int(MSADPCM)
                                     << QVector<short>{0, 1000, 1531} << 4;
    QTest::newRow("ms pair index 7 is pair 6")
        << msBlock(7, 16, 1000, 0, QByteArray(1, '\0')) << int(MSADPCM) << QVector<short>{0, 1000, 1531} << 4;
    QTest::newRow("ms pair index 255 is pair 6")
        << msBlock(255, 16, 1000, 0, QByteArray(1, '\0')) << int(MSADPCM) << QVector<short>{0, 1000, 1531} << 4;
    // pair 1 (512, -256): 2 * 1000 - 0 = 2000, then code 7 adds 7 * 16
    QTest::newRow("ms delta 0: first sample is the prediction, then the delta is 16")
        << msBlock(1, 0, 1000, 0, QByteArray::fromHex("07")) << int(MSADPCM)
        << QVector<short>{0, 1000, 2000, short(((2000 * 512 - 1000 * 256) >> 8) + 7 * 16)} << 4;
    // pair 1 with 32767, -32768: (32767 * 512 + 32768 * 256) >> 8 = 98302
    QTest::newRow("ms prediction clamps") << msBlock(1, 16, 32767, -32768, QByteArray(1, '\0')) << int(MSADPCM)
                                          << QVector<short>{-32768, 32767, 32767} << 4;

    // Every factor of the delta adaptation, one code at a time. Pair 2 (0, 0) predicts 0, so each sample is
    // s * delta alone. With a header delta of 256 the code under test c yields s * 256, and its new delta is
    // factor * 256 >> 8 = factor; the code 1 after it yields 1 * factor, printing the factor itself.
    const auto adaptation = [](int code, short firstSample, short factor) {
        QTest::newRow(qPrintable(QString("ms code %1 scales the delta by %2/256").arg(code).arg(factor)))
            << msBlock(2, 256, 0, 0, QByteArray(1, char((code << 4) | 1))) << int(MSADPCM)
            << QVector<short>{0, 0, firstSample, factor} << 4;
    };
    adaptation(0, 0 * 256, 230);
    adaptation(1, 1 * 256, 230);
    adaptation(2, 2 * 256, 230);
    adaptation(3, 3 * 256, 230);
    adaptation(4, 4 * 256, 307);
    adaptation(5, 5 * 256, 409);
    adaptation(6, 6 * 256, 512);
    adaptation(7, 7 * 256, 614);
    adaptation(8, -8 * 256, 768);
    adaptation(9, -7 * 256, 614);
    adaptation(10, -6 * 256, 512);
    adaptation(11, -5 * 256, 409);
    adaptation(12, -4 * 256, 307);
    adaptation(13, -3 * 256, 230);
    adaptation(14, -2 * 256, 230);
    adaptation(15, -1 * 256, 230);

    // All sixteen codes in a row from delta 16, each delta carried to the next code (pair 2 again, so a
    // sample is s * delta):
    //   code   s   sample               new delta
    //      0   0   0 * 16 = 0           230 * 16 >> 8 = 3680 >> 8 = 14, raised to 16
    //      1   1   1 * 16 = 16          14, raised to 16
    //      2   2   2 * 16 = 32          14, raised to 16
    //      3   3   3 * 16 = 48          14, raised to 16
    //      4   4   4 * 16 = 64          307 * 16 >> 8 = 4912 >> 8 = 19
    //      5   5   5 * 19 = 95          409 * 19 >> 8 = 7771 >> 8 = 30
    //      6   6   6 * 30 = 180         512 * 30 >> 8 = 15360 >> 8 = 60
    //      7   7   7 * 60 = 420         614 * 60 >> 8 = 36840 >> 8 = 143
    //      8  -8   -8 * 143 = -1144     768 * 143 >> 8 = 109824 >> 8 = 429
    //      9  -7   -7 * 429 = -3003     614 * 429 >> 8 = 263406 >> 8 = 1028
    //     10  -6   -6 * 1028 = -6168    512 * 1028 >> 8 = 526336 >> 8 = 2056
    //     11  -5   -5 * 2056 = -10280   409 * 2056 >> 8 = 840904 >> 8 = 3284
    //     12  -4   -4 * 3284 = -13136   307 * 3284 >> 8 = 1008188 >> 8 = 3938
    //     13  -3   -3 * 3938 = -11814   230 * 3938 >> 8 = 905740 >> 8 = 3538
    //     14  -2   -2 * 3538 = -7076    230 * 3538 >> 8 = 813740 >> 8 = 3178
    //     15  -1   -1 * 3178 = -3178    230 * 3178 >> 8 = 730940 >> 8 = 2855
    //      1   1   1 * 2855 = 2855      (shows the last delta)
    //      0   0   0 * 2855 = 0
    QTest::newRow("ms codes 0 to 15 in a row from delta 16")
        << msBlock(2, 16, 0, 0, QByteArray::fromHex("0123456789ABCDEF10")) << int(MSADPCM)
        << QVector<short>{0,     0,     0,     16,     32,     48,     64,    95,    180,  420,
                          -1144, -3003, -6168, -10280, -13136, -11814, -7076, -3178, 2855, 0}
        << 20;

    QTest::newRow("ms 103 bytes yield 192 samples")
        << msBlock(0, 16, 0, 0, QByteArray(95, '\0')) << int(MSADPCM) << QVector<short>{0, 0, 0} << 192;
    QTest::newRow("any non-zero type is microsoft")
        << msBlock(0, 16, 5, 6, QByteArray(1, '\0')) << 7 << QVector<short>{6, 5} << 4;
}

void TestAdpcm::decodesKnownBlocks()
{
    QFETCH(QByteArray, block);
    QFETCH(int, type);
    QFETCH(QVector<short>, expectedStart);
    QFETCH(int, expectedCount);

    const QVector<short> samples = decodeAll(block, AudioDecodeType(type));
    QCOMPARE(samples.size(), expectedCount);
    QCOMPARE(samples.mid(0, expectedStart.size()), expectedStart);
}

void TestAdpcm::imaStepIndexStaysInTable()
{
    ImaDecoderState low{0, 0};
    for (int i = 0; i < 10; ++i)
        imaExpandNibble(low, 0);
    QCOMPARE(low.stepIndex, 0);
    QCOMPARE(low.predictor, 0);

    ImaDecoderState high{0, 80};
    for (int i = 0; i < 10; ++i)
        imaExpandNibble(high, 7);
    QCOMPARE(high.stepIndex, 88);
    QCOMPARE(high.predictor, 32767);
}

void TestAdpcm::msDeltaAdaptation()
{
    // Whatever the header gave, after one code the delta is at least 16.
    MsDecoderState fromZero =
        msReadHeader(reinterpret_cast<const unsigned char *>(msBlock(0, 0, 0, 0, QByteArray()).constData()));
    msExpandNibble(fromZero, 0);
    QCOMPARE(int(fromZero.delta), 16);

    MsDecoderState small{0, 0, 17, 256, 0};
    msExpandNibble(small, 0); // 230 * 17 >> 8 = 15, raised to 16
    QCOMPARE(int(small.delta), 16);

    // 768 * 21846 >> 8 = 65538: the 16-bit delta keeps 2, which the floor raises to 16.
    MsDecoderState wrapping{0, 0, 21846, 256, 0};
    QCOMPARE(int(msExpandNibble(wrapping, 8)), -8 * 21846 < -32768 ? -32768 : -8 * 21846);
    QCOMPARE(int(wrapping.delta), 16);

    // 768 * 65535 >> 8 = 196605, of which the low 16 bits are 65533.
    MsDecoderState full{0, 0, 65535, 256, 0};
    msExpandNibble(full, 8);
    QCOMPARE(int(full.delta), 65533);
}

void TestAdpcm::anySizeIsSafe()
{
    // Exactly sized heap copies, so a read past the end would land outside the allocation.
    QRandomGenerator random(7);
    for (int size = 0; size < 300; ++size) {
        for (int type : {int(IMADPCM), int(MSADPCM)}) {
            std::vector<unsigned char> block(static_cast<size_t>(size));
            for (auto &byte : block)
                byte = static_cast<unsigned char>(random.bounded(256));
            int sinkCalls = 0;
            const int count = decodeBlock(block.data(), size, AudioDecodeType(type), [&](int16_t) { ++sinkCalls; });
            QCOMPARE(count, sinkCalls);
            QCOMPARE(count, samplesPerBlock(AudioDecodeType(type), size));
        }
    }
    QCOMPARE(samplesPerBlock(IMADPCM, 4), 0);
    QCOMPARE(samplesPerBlock(MSADPCM, 7), 0);
    QCOMPARE(samplesPerBlock(MSADPCM, 8), 2);
    QCOMPARE(samplesPerBlock(IMADPCM, -5), 0);
    QCOMPARE(decodeBlock(nullptr, 104, IMADPCM, [](int16_t) { QFAIL("no sample from a null block"); }), 0);
    QCOMPARE(decodeBlock(nullptr, 103, MSADPCM, [](int16_t) { QFAIL("no sample from a null block"); }), 0);
}

void TestAdpcm::scaleSample_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("gain");
    QTest::addColumn<int>("expected");

    QTest::newRow("offset 0 gain 1 keeps the sample") << -12345 << 0 << 1 << -12345;
    QTest::newRow("gain 0 silences") << 32767 << 0 << 0 << 0;
    QTest::newRow("gain 2 above half scale clamps") << 16384 << 0 << 2 << 32767;
    QTest::newRow("gain 2 below half scale doubles") << 16383 << 0 << 2 << 32766;
    QTest::newRow("gain 2 negative clamps") << -16385 << 0 << 2 << -32768;
    QTest::newRow("offset 100 on -32768 clamps") << -32768 << 100 << 1 << -32768;
    QTest::newRow("offset is subtracted before the gain") << 1000 << 100 << 3 << 2700;
    QTest::newRow("negative gain inverts") << -32768 << 0 << -1 << 32767;
    QTest::newRow("extreme gain and offset") << 32767 << -32768 << 32767 << 32767;
}

void TestAdpcm::scaleSample()
{
    QFETCH(int, sample);
    QFETCH(int, offset);
    QFETCH(int, gain);
    QFETCH(int, expected);
    QCOMPARE(int(::scaleSample(sample, short(offset), short(gain))), expected);
}

void TestAdpcm::agreesWithReference_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QByteArray>>("blocks");

    QRandomGenerator random(20240611);
    QList<QByteArray> imaRandom;
    for (int i = 0; i < 40; ++i)
        imaRandom << imaBlock(random.bounded(89), short(random.bounded(65536) - 32768), randomBytes(random, 100));
    QTest::newRow("ima 40 random 104-byte blocks") << int(IMADPCM) << imaRandom;

    QList<QByteArray> imaIndexAbove88;
    for (int i = 0; i < 10; ++i)
        imaIndexAbove88 << imaBlock(89 + random.bounded(167), 0, randomBytes(random, 100));
    QTest::newRow("ima header index above 88") << int(IMADPCM) << imaIndexAbove88;

    QTest::newRow("ima runs into both clamps")
        << int(IMADPCM)
        << QList<QByteArray>{imaBlock(88, 30000, QByteArray(50, char(0x77)) + QByteArray(50, char(0xff))),
                             imaBlock(0, -32768, QByteArray(100, char(0x08))),
                             imaBlock(88, 0, QByteArray(100, char(0x7f)))};
    QTest::newRow("ima short blocks") << int(IMADPCM)
                                      << QList<QByteArray>{imaBlock(40, 1234, randomBytes(random, 4)),
                                                           imaBlock(3, -1234, randomBytes(random, 4))};

    QList<QByteArray> msRandom;
    for (int i = 0; i < 40; ++i) {
        const int delta = random.bounded(4000);
        msRandom << msBlock(random.bounded(7), delta, short(random.bounded(65536) - 32768),
                            short(random.bounded(65536) - 32768), modestMsCodes(random, 95, delta));
    }
    QTest::newRow("ms 40 random 103-byte blocks") << int(MSADPCM) << msRandom;

    QList<QByteArray> msIndexAbove6;
    for (int i = 0; i < 10; ++i) {
        const int delta = 16 + random.bounded(500);
        msIndexAbove6 << msBlock(7 + random.bounded(249), delta, short(random.bounded(2000)),
                                 short(random.bounded(2000)), modestMsCodes(random, 95, delta));
    }
    QTest::newRow("ms pair index above 6") << int(MSADPCM) << msIndexAbove6;

    // Codes 3 and 13 (+3, -3) shrink the delta while pushing a full-scale prediction into the clamps.
    QTest::newRow("ms delta 0 and full-scale samples")
        << int(MSADPCM)
        << QList<QByteArray>{msBlock(0, 0, 0, 0, modestMsCodes(random, 95, 0)),
                             msBlock(1, 0, 32767, -32768, modestMsCodes(random, 95, 0)),
                             msBlock(1, 20000, 32767, 0, QByteArray(95, char(0x33))),
                             msBlock(1, 20000, -32768, 0, QByteArray(95, char(0xdd))),
                             msBlock(3, 32767, -32768, -32768, QByteArray(95, char(0x00)))};
}

void TestAdpcm::agreesWithReference()
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        QSKIP("sox is not installed: no reference decoder");
    QFETCH(int, type);
    QFETCH(QList<QByteArray>, blocks);

    QVector<short> ours;
    for (const QByteArray &block : blocks)
        ours += decodeAll(block, AudioDecodeType(type));
    QVector<short> reference;
    QString failure;
    QVERIFY2(referenceDecode(blocks, AudioDecodeType(type), reference, failure), qPrintable(failure));
    QCOMPARE(ours.size(), reference.size());
    for (int i = 0; i < ours.size(); ++i)
        QVERIFY2(ours[i] == reference[i],
                 qPrintable(QString("sample %1: ours %2, reference %3").arg(i).arg(ours[i]).arg(reference[i])));
}

void TestAdpcm::msDeltaWrapDepartsFromReference()
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        QSKIP("sox is not installed: no reference decoder");
    // The first code of this block lifts the delta above 65535; our 16-bit delta wraps there (to 16 after
    // the floor), a standard decoder keeps the large value. Up to the wrap both agree.
    const QByteArray block = msBlock(0, 21846, 0, 0, QByteArray::fromHex("8111") + QByteArray(93, '\0'));
    const QVector<short> ours = decodeAll(block, MSADPCM);
    QVector<short> reference;
    QString failure;
    QVERIFY2(referenceDecode({block}, MSADPCM, reference, failure), qPrintable(failure));
    QCOMPARE(reference.size(), ours.size());
    QCOMPARE(ours.mid(0, 3), reference.mid(0, 3));
    // pair 0 (256, 0): the sample after the wrap adds 1 * 16 to the clamped -32768.
    QCOMPARE(ours[3], short(-32768 + 16));
    QVERIFY(ours[3] != reference[3]);
}

QTEST_APPLESS_MAIN(TestAdpcm)
#include "tst_adpcm.moc"
