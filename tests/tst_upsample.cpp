// The 16-to-48 kHz conversion and the playback device that queues its output.
#include "audio/audioout48.h"
#include "audio/upsample.h"

#include <QVector>
#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(QVector<short>)

namespace {

QVector<short> upsampleAll(const QVector<short> &input, UpsampleFilterState &state)
{
    QVector<short> output;
    for (short sample : input) {
        short out[3];
        upsample16kTo48k(state, sample, out);
        output << out[0] << out[1] << out[2];
    }
    return output;
}

// The filter written out directly from its difference equation, in 64-bit arithmetic with an explicit
// floor division, as a second opinion on the production code:
//   y[n] = floor((97 x[n] + 387 x[n-1] + 580 x[n-2] + 387 x[n-3] + 97 x[n-4]
//                 + 16704 y[n-1] - 97*170 y[n-2] + 8108 y[n-3] - 1677 y[n-4]) / 2^13)
// fed with 0, 0, 3 * sample for every input sample; each output is y[n] clamped to 16 bits. The filter
// computes in 32 bits, so `fitsIn32Bits` reports whether every sum stayed in that range (then both agree).
QVector<short> upsampleByFormula(const QVector<short> &input, bool &fitsIn32Bits)
{
    static const qint64 numerator[5] = {97, 387, 580, 387, 97};
    static const qint64 feedback[5] = {0, 16704, -97 * 170, 8108, -1677};
    const qint64 scale = 1 << 13;

    QVector<qint64> x;
    QVector<qint64> y;
    for (short sample : input)
        x << 0 << 0 << 3 * qint64(sample);
    fitsIn32Bits = true;
    QVector<short> output;
    for (int n = 0; n < x.size(); ++n) {
        qint64 sum = 0;
        for (int k = 0; k <= 4 && k <= n; ++k)
            sum += numerator[k] * x[n - k];
        for (int k = 1; k <= 4 && k <= n; ++k)
            sum += feedback[k] * y[n - k];
        fitsIn32Bits = fitsIn32Bits && sum >= INT32_MIN && sum <= INT32_MAX;
        const qint64 floored = sum >= 0 ? sum / scale : -((-sum + scale - 1) / scale);
        y << floored;
        output << short(qBound<qint64>(-32768, floored, 32767));
    }
    return output;
}

QByteArray littleEndianSamples(const QVector<short> &samples)
{
    QByteArray bytes(samples.size() * 2, '\0');
    for (int i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], bytes.data() + 2 * i);
    return bytes;
}

QByteArray readAllQueued(AudioOut48 &device)
{
    const qint64 available = device.bytesAvailable();
    QByteArray bytes(int(available), '\0');
    if (available > 0)
        bytes.resize(int(device.read(bytes.data(), available)));
    return bytes;
}

} // namespace

class TestUpsample : public QObject
{
    Q_OBJECT

private slots:
    void filterOutput_data();
    void filterOutput();
    void followsFormula_data();
    void followsFormula();
    void constantInputSettles();
    void fullScaleOvershootClamps();
    void pushSampleQueuesLittleEndian();
    void beginStreamResetsFilterOnly();
    void readData_data();
    void readData();
    void writeData_data();
    void writeData();
};

void TestUpsample::filterOutput_data()
{
    QTest::addColumn<QVector<short>>("input");
    QTest::addColumn<QVector<short>>("expected");

    QTest::newRow("1000") << QVector<short>{1000} << QVector<short>{0, 0, 35};
    QTest::newRow("-1000 rounds towards minus infinity") << QVector<short>{-1000} << QVector<short>{0, 0, -36};
    QTest::newRow("1000 0") << QVector<short>{1000, 0} << QVector<short>{0, 0, 35, 213, 576, 922};
    QTest::newRow("0 stays silent") << QVector<short>{0, 0} << QVector<short>(6, 0);
}

void TestUpsample::filterOutput()
{
    QFETCH(QVector<short>, input);
    QFETCH(QVector<short>, expected);
    UpsampleFilterState state;
    QCOMPARE(upsampleAll(input, state), expected);
}

void TestUpsample::followsFormula_data()
{
    QTest::addColumn<QVector<short>>("input");

    // Long enough for every coefficient, feedback included, to shape many outputs: a change to any of
    // them in its last digit moves some output sample.
    QVector<short> impulse(60, 0);
    impulse[0] = 10000;
    QVector<short> negativeImpulse(60, 0);
    negativeImpulse[0] = -10000;
    QVector<short> alternating;
    for (int i = 0; i < 60; ++i)
        alternating << short(i % 2 == 0 ? 10000 : -10000);
    QVector<short> ramp;
    for (int i = 0; i < 60; ++i)
        ramp << short(-9000 + 300 * i);

    QTest::newRow("10000 then zeros") << impulse;
    QTest::newRow("-10000 then zeros") << negativeImpulse;
    QTest::newRow("step to 10000") << QVector<short>(60, 10000);
    QTest::newRow("step up then down") << QVector<short>(30, 10000) + QVector<short>(30, -10000);
    QTest::newRow("alternating 10000, -10000") << alternating;
    QTest::newRow("ramp -9000 to 8700") << ramp;
}

void TestUpsample::followsFormula()
{
    QFETCH(QVector<short>, input);

    // The direct form first reproduces the worked figures, so it is a fair judge.
    bool fits = false;
    QCOMPARE(upsampleByFormula({1000, 0}, fits), (QVector<short>{0, 0, 35, 213, 576, 922}));
    QCOMPARE(upsampleByFormula({-1000}, fits), (QVector<short>{0, 0, -36}));

    const QVector<short> expected = upsampleByFormula(input, fits);
    QVERIFY(fits);
    UpsampleFilterState state;
    const QVector<short> output = upsampleAll(input, state);
    QCOMPARE(output.size(), expected.size());
    for (int i = 0; i < output.size(); ++i)
        QVERIFY2(output[i] == expected[i],
                 qPrintable(QString("output %1: %2, formula %3").arg(i).arg(output[i]).arg(expected[i])));
}

void TestUpsample::constantInputSettles()
{
    UpsampleFilterState state;
    const QVector<short> output = upsampleAll(QVector<short>(400, 1000), state);
    // After a few hundred outputs the filter repeats itself every 18 samples, close to the input level.
    const QVector<short> tail = output.mid(output.size() - 36);
    QCOMPARE(tail.mid(0, 18), tail.mid(18, 18));
    for (short sample : tail)
        QVERIFY2(sample >= 990 && sample <= 1006, qPrintable(QString::number(sample)));
    QVERIFY(tail.mid(0, 18) != QVector<short>(18, tail[0])); // a pattern, not a flat line
}

void TestUpsample::fullScaleOvershootClamps()
{
    // The filter's step response overshoots: at full scale the output clamps while the history keeps the
    // unclamped value, and the output follows that history.
    UpsampleFilterState state;
    int unclampedPeak = 0;
    int clampedOutputs = 0;
    for (int i = 0; i < 30; ++i) {
        short out[3];
        upsample16kTo48k(state, 32767, out);
        unclampedPeak = qMax(unclampedPeak, int(state.y[0]));
        QCOMPARE(int(out[2]), qBound(-32768, int(state.y[0]), 32767));
        QCOMPARE(int(out[1]), qBound(-32768, int(state.y[1]), 32767));
        clampedOutputs += int(out[0] == 32767) + int(out[1] == 32767) + int(out[2] == 32767);
    }
    QVERIFY2(unclampedPeak > 32767, qPrintable(QString::number(unclampedPeak)));
    QVERIFY(clampedOutputs > 0);
}

void TestUpsample::pushSampleQueuesLittleEndian()
{
    AudioOut48 device(nullptr);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    device.beginStream();
    device.pushSample(1000);
    device.pushSample(0);
    QCOMPARE(device.bytesAvailable(), qint64(12));
    QCOMPARE(readAllQueued(device), littleEndianSamples({0, 0, 35, 213, 576, 922}));
}

void TestUpsample::beginStreamResetsFilterOnly()
{
    AudioOut48 device(nullptr);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    device.beginStream();
    device.pushSample(1000);
    device.beginStream();
    device.pushSample(-1000);
    // Both samples start from a zero history, and the first one's bytes are still queued.
    QCOMPARE(readAllQueued(device), littleEndianSamples({0, 0, 35, 0, 0, -36}));
}

void TestUpsample::readData_data()
{
    QTest::addColumn<int>("queuedBytes");
    QTest::addColumn<int>("maxlen");
    QTest::addColumn<int>("expectedRead");
    QTest::addColumn<int>("expectedLeft");

    QTest::newRow("empty reads silence of the requested length") << 0 << 4096 << 4096 << 0;
    QTest::newRow("10 queued, 4 asked") << 10 << 4 << 4 << 6;
    QTest::newRow("10 queued, 100 asked: only what is queued") << 10 << 100 << 10 << 0;
}

void TestUpsample::readData()
{
    QFETCH(int, queuedBytes);
    QFETCH(int, maxlen);
    QFETCH(int, expectedRead);
    QFETCH(int, expectedLeft);

    AudioOut48 device(nullptr);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // Each pushed sample queues six bytes; read off what is beyond the wanted count.
    for (int i = 0; i * 6 < queuedBytes; ++i)
        device.pushSample(1000);
    const qint64 extra = device.bytesAvailable() - queuedBytes;
    QByteArray discard(int(extra), '\0');
    QCOMPARE(device.read(discard.data(), extra), extra);
    QCOMPARE(device.bytesAvailable(), qint64(queuedBytes));

    QByteArray buffer(maxlen, char(0x55));
    QCOMPARE(device.read(buffer.data(), maxlen), qint64(expectedRead));
    QCOMPARE(device.bytesAvailable(), qint64(expectedLeft));
    if (queuedBytes == 0)
        QCOMPARE(buffer, QByteArray(maxlen, '\0'));
}

void TestUpsample::writeData_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qint64>("expectedTaken");
    QTest::addColumn<QVector<short>>("expectedQueued");

    QTest::newRow("e803 0000: samples 1000 and 0")
        << QByteArray::fromHex("e8030000") << qint64(4) << QVector<short>{0, 0, 35, 213, 576, 922};
    QTest::newRow("empty") << QByteArray() << qint64(0) << QVector<short>{};
    QTest::newRow("e803 00: the odd byte is not a sample")
        << QByteArray::fromHex("e80300") << qint64(2) << QVector<short>{0, 0, 35};
}

void TestUpsample::writeData()
{
    QFETCH(QByteArray, input);
    QFETCH(qint64, expectedTaken);
    QFETCH(QVector<short>, expectedQueued);

    AudioOut48 device(nullptr);
    QVERIFY(device.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    device.beginStream();
    QCOMPARE(device.write(input), expectedTaken);
    QCOMPARE(readAllQueued(device), littleEndianSamples(expectedQueued));
}

QTEST_APPLESS_MAIN(TestUpsample)
#include "tst_upsample.moc"
