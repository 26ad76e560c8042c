#include "audio/adpcmdecoder.h"
#include "audio/recordingfiles.h"
#include "audio/voiceblock.h"
#include "remote/profilefolder.h"
#include "reportplots.h"
#include "support/speechlike.h"
#include "voiceanalysis.h"
#include "voiceplan.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr int Rate = VoiceSampleRateHz;

QVector<int16_t> tone(int count, double frequency, double amplitude, int first = 0)
{
    QVector<int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * (first + i) / Rate)));
    return samples;
}

QVector<int16_t> samplesOf(const QByteArray &saved)
{
    QVector<int16_t> samples(saved.size() / 2);
    qFromLittleEndian<qint16>(saved.constData(), samples.size(), samples.data());
    return samples;
}

// A recording as the tool makes it: the samples encoded as the remote sends them, then each block decoded,
// or saved as silence when `silent` says so (block index from 0).
struct Recorded
{
    QVector<int16_t> samples;
    RecordingSummary summary;
};

template <typename Silent> Recorded record(const QVector<int16_t> &speech, AudioDecodeType type, Silent silent)
{
    const CodecSettings codec = builtInPresetFor(type).settings;
    const QVector<QByteArray> blocks = encodeVoiceBlocks(speech, type, codec.audioCompressedBufferSize);
    Recorded recorded;
    QByteArray saved;
    int expected = 0;
    for (int i = 0; i < blocks.size(); ++i) {
        const VoiceBlockResult result =
            silent(i) ? silentVoiceBlock(codec, expected) : decodeVoiceBlock(blocks[i], codec, expected);
        saved += result.savedSamples;
        recorded.summary.add(result);
        expected = result.nextExpectedSequence;
    }
    recorded.samples = samplesOf(saved);
    return recorded;
}

Recorded record(const QVector<int16_t> &speech, AudioDecodeType type)
{
    return record(speech, type, [](int) { return false; });
}

// The blocks spoiled when every `lostEvery`th packet of `payload` bytes is rejected on the line, as the
// audio worker cuts them.
QVector<bool> spoiledBlocks(int blockCount, int blockSize, int payload, int lostEvery)
{
    VoiceBlockCutter cutter(blockSize);
    QVector<CutVoiceBlock> blocks;
    const qint64 stream = qint64(blockCount) * blockSize;
    for (qint64 offset = 0, packet = 1; offset < stream; offset += payload, ++packet) {
        const int size = int(qMin<qint64>(payload, stream - offset));
        if (packet % lostEvery == 0)
            cutter.addLostBytes(size, blocks);
        else
            cutter.addBytes(QByteArray(size, '\0'), blocks);
    }
    QVector<bool> spoiled;
    for (const CutVoiceBlock &block : blocks)
        spoiled.append(block.spoiled);
    return spoiled;
}

double energy(const QVector<int16_t> &samples, qint64 first, qint64 count)
{
    double sum = 0;
    for (qint64 i = first; i < first + count && i < samples.size(); ++i)
        sum += double(samples[int(i)]) * samples[int(i)];
    return sum;
}

QByteArray waveFile(int channels, int rate, int bytesPerSample, const QByteArray &data, qint64 promised = -1)
{
    return waveFileHeader(promised < 0 ? data.size() : promised, channels, rate, bytesPerSample) + data;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The build paints the sample profiles next to the tool, two levels above this test's own folder.
QString sampleProfile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../profiles/") + name).absolutePath();
}

enum class Fault { None, SilentBlocks, LostPackets, Unrelated, Shifted, LongShifted };

// The cross-correlation of a recording with a reference at every lag (the recording index of reference
// sample 0, from -(m - 1) to n - 1, at index lag + m - 1), worked out in double precision by a transform of
// its own: what trying every delay gives, independent of the analysis and of KissFFT.
std::vector<double> correlationAtEveryLag(const QVector<int16_t> &recording, const QVector<int16_t> &reference)
{
    using Complex = std::complex<double>;
    const size_t n = size_t(recording.size());
    const size_t m = size_t(reference.size());
    size_t size = 1;
    while (size < n + m - 1)
        size *= 2;
    const auto transform = [size](std::vector<Complex> &values, bool inverse) {
        for (size_t i = 1, j = 0; i < size; ++i) {
            size_t bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(values[i], values[j]);
        }
        for (size_t length = 2; length <= size; length *= 2) {
            const double angle = 2 * M_PI / double(length) * (inverse ? 1 : -1);
            for (size_t first = 0; first < size; first += length) {
                for (size_t k = 0; k < length / 2; ++k) {
                    const Complex w = std::polar(1.0, angle * double(k));
                    const Complex a = values[first + k];
                    const Complex b = values[first + k + length / 2] * w;
                    values[first + k] = a + b;
                    values[first + k + length / 2] = a - b;
                }
            }
        }
    };
    // Both real signals in one complex transform: the recording as the real part, the reference as the
    // imaginary part, taken apart by the symmetry of real signals' spectra.
    std::vector<Complex> both(size);
    for (size_t i = 0; i < n; ++i)
        both[i].real(recording[int(i)]);
    for (size_t i = 0; i < m; ++i)
        both[i].imag(reference[int(i)]);
    transform(both, false);
    std::vector<Complex> product(size);
    for (size_t k = 0; k < size; ++k) {
        const Complex mirrored = std::conj(both[(size - k) % size]);
        const Complex x = (both[k] + mirrored) / 2.0;
        const Complex r = (both[k] - mirrored) / Complex(0, 2);
        product[k] = x * std::conj(r);
    }
    transform(product, true);
    std::vector<double> byLag(n + m - 1);
    for (size_t index = 0; index < byLag.size(); ++index) {
        const qint64 lag = qint64(index) - qint64(m - 1);
        byLag[index] = product[size_t(lag >= 0 ? lag : qint64(size) + lag)].real() / double(size);
    }
    return byLag;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestVoiceAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void spectrogramPeaksAtTone_data();
    void spectrogramPeaksAtTone();
    void spectrogramPlotShowsToneWhereItIs();
    void waveformShadesSilentBlocks_data();
    void waveformShadesSilentBlocks();
    void waveformPlacesReferenceAtItsDelay_data();
    void waveformPlacesReferenceAtItsDelay();
    void levelAgreesWithRecordingRms();
    void levelWindowsAtTheEdges_data();
    void levelWindowsAtTheEdges();
    void waveformColumnsCoverTheSamples_data();
    void waveformColumnsCoverTheSamples();
    void referenceMatch_data();
    void referenceMatch();
    void longSearchFindsWhatEveryDelayTriedFinds_data();
    void longSearchFindsWhatEveryDelayTriedFinds();
    void referenceWithoutSignal();
    void coverageAndWhatTheRatioCounts_data();
    void coverageAndWhatTheRatioCounts();
    void unusableReferences_data();
    void unusableReferences();
    void referenceFiles_data();
    void referenceFiles();
    void recordingFiles();
    void keyTestMarksPressedKeys();
    void keyTestWithoutProfile();
};

void TestVoiceAnalysis::spectrogramPeaksAtTone_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("count");

    // On a bin's centre the Hann window reads the sine's level exactly; half-way between two bins, 1.4 dB low.
    QTest::newRow("1 kHz full scale, 512") << 1000.0 << 32767.0 << 512 << 16000;
    QTest::newRow("3 kHz at -20 dBFS, 1024") << 3000.0 << 3276.8 << 1024 << 16000;
    QTest::newRow("7.5 kHz at -6 dBFS, 512") << 7500.0 << 16384.0 << 512 << 8000;
    QTest::newRow("between bins, 1015.625 Hz") << 1015.625 << 16384.0 << 512 << 16000;
    QTest::newRow("shorter than a frame") << 2000.0 << 16384.0 << 512 << 300;
    QTest::newRow("one sample past a hop") << 500.0 << 16384.0 << 512 << 512 + 256 + 1;
}

void TestVoiceAnalysis::spectrogramPeaksAtTone()
{
    QFETCH(double, frequency);
    QFETCH(double, amplitude);
    QFETCH(int, frameSize);
    QFETCH(int, count);

    const int hop = frameSize / 2;
    const Spectrogram s = spectrogramOf(tone(count, frequency, amplitude), Rate, frameSize, hop);
    QCOMPARE(s.binCount, frameSize / 2 + 1);
    QCOMPARE(s.levels.size(), s.frameCount * s.binCount);
    // Every sample lies in a frame, and no frame starts past the last sample.
    QVERIFY(s.frameCount >= 1);
    QVERIFY(qint64(s.frameCount - 1) * hop + frameSize >= count);
    QVERIFY(qint64(s.frameCount - 1) * hop < count);

    const double binHz = double(Rate) / frameSize;
    const int expectedBin = int(std::lround(frequency / binHz));
    const double expectedDb = 20 * std::log10(amplitude / 32768.0);
    const bool onBin = std::fabs(frequency - expectedBin * binHz) < 1e-9;
    // Frames wholly inside the tone; a frame padded with zeros reads lower.
    const int wholeFrames = count >= frameSize ? 1 + (count - frameSize) / hop : 1;
    for (int f = 0; f < wholeFrames; ++f) {
        int peak = 0;
        for (int k = 1; k < s.binCount; ++k) {
            if (s.level(f, k) > s.level(f, peak))
                peak = k;
        }
        QVERIFY2(std::abs(peak - expectedBin) <= (onBin ? 0 : 1),
                 qPrintable(QStringLiteral("frame %1: peak at bin %2, tone at %3").arg(f).arg(peak).arg(expectedBin)));
        if (count >= frameSize) {
            const double tolerance = onBin ? 0.05 : 1.5;
            QVERIFY2(
                s.level(f, peak) <= expectedDb + 0.05 && s.level(f, peak) >= expectedDb - tolerance,
                qPrintable(
                    QStringLiteral("frame %1: %2 dBFS, tone %3 dBFS").arg(f).arg(s.level(f, peak)).arg(expectedDb)));
            // Far from the tone the Hann window's leakage has fallen by far more than 60 dB.
            const int far = expectedBin > s.binCount / 2 ? expectedBin / 4 : expectedBin + s.binCount / 4;
            QVERIFY(s.level(f, far) < expectedDb - 60);
        }
    }
}

void TestVoiceAnalysis::spectrogramPlotShowsToneWhereItIs()
{
    // 1 kHz for the first second, 5 kHz for the second: a picture flipped in time or frequency, or drawn
    // from the wrong frames, puts the dark rows elsewhere.
    QVector<int16_t> samples = tone(Rate, 1000, 20000);
    samples += tone(Rate, 5000, 20000, Rate);
    const Spectrogram s = spectrogramOf(samples, Rate);
    const QImage picture = QImage::fromData(pngBytes(spectrogramPlot(s, 600)), "PNG");
    QVERIFY(!picture.isNull());
    const PlotArea area = spectrogramPlotArea(600);
    QVERIFY(area.left + area.width <= picture.width() && area.top + area.height <= picture.height());

    const auto darkestRowHz = [&](int column) {
        int darkest = area.top;
        for (int y = area.top; y < area.top + area.height; ++y) {
            if (qGray(picture.pixel(area.left + column, y)) < qGray(picture.pixel(area.left + column, darkest)))
                darkest = y;
        }
        // The frequency axis: the bottom row is 0 Hz, the top row half the sample rate.
        return double(area.top + area.height - 1 - darkest) / (area.height - 1) * Rate / 2;
    };
    const double rowHz = double(Rate) / 2 / (area.height - 1);
    for (const auto &[column, hz] :
         {std::make_pair(area.width / 4, 1000.0), std::make_pair(3 * area.width / 4, 5000.0)}) {
        const double found = darkestRowHz(column);
        QVERIFY2(
            std::fabs(found - hz) <= 2 * rowHz,
            qPrintable(QStringLiteral("column %1: darkest at %2 Hz, tone at %3 Hz").arg(column).arg(found).arg(hz)));
        // Loud prints dark, quiet prints white.
        QVERIFY(qGray(picture.pixel(area.left + column, area.top + area.height / 2 + 20)) > 200);
    }
}

void TestVoiceAnalysis::waveformShadesSilentBlocks_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("dataWidth");
    QTest::addColumn<QVector<int>>("silentBlocks");

    QVector<int> everySeventh;
    for (int block = 6; block < 160; block += 7)
        everySeventh << block;
    QTest::newRow("IMA, every 7th") << int(IMADPCM) << 2 << 900 << everySeventh;
    // 2 s of Microsoft ADPCM are 167 blocks.
    QTest::newRow("Microsoft, neighbours, first and last")
        << int(MSADPCM) << 2 << 900 << QVector<int>{0, 40, 41, 42, 166};
    QTest::newRow("Microsoft, fewer samples than columns") << int(MSADPCM) << 0 << 2000 << QVector<int>{1, 3};
    QTest::newRow("IMA, 10 s in 300 columns") << int(IMADPCM) << 10 << 300 << QVector<int>{5, 400, 401, 799};
}

void TestVoiceAnalysis::waveformShadesSilentBlocks()
{
    QFETCH(int, type);
    QFETCH(int, seconds);
    QFETCH(int, dataWidth);
    QFETCH(QVector<int>, silentBlocks);

    // "0 seconds": five blocks only.
    const int count = seconds > 0 ? seconds * Rate : 5 * 192;
    const Recorded recorded =
        record(speechLike(count, 11), AudioDecodeType(type), [&](int block) { return silentBlocks.contains(block); });

    // The summary's ranges: each silent block's samples, neighbours merged.
    const int perBlock = samplesPerBlock(AudioDecodeType(type),
                                         builtInPresetFor(AudioDecodeType(type)).settings.audioCompressedBufferSize);
    QVector<SampleRange> expected;
    for (const int block : silentBlocks) {
        if (!expected.isEmpty() && expected.last().first + expected.last().count == qint64(block) * perBlock)
            expected.last().count += perBlock;
        else
            expected.append(SampleRange{qint64(block) * perBlock, perBlock});
    }
    const QVector<SampleRange> &ranges = recorded.summary.silentRanges;
    QCOMPARE(ranges.size(), expected.size());
    for (int i = 0; i < ranges.size(); ++i) {
        QCOMPARE(ranges[i].first, expected[i].first);
        QCOMPARE(ranges[i].count, expected[i].count);
    }

    const WaveformPlot plot = waveformPlot(recorded.samples, Rate, ranges, nullptr, 0, dataWidth);
    QCOMPARE(plot.area.width, dataWidth);
    const qint64 n = recorded.samples.size();
    // The speech stays below 0.9 of full scale, so the top rows of the data area hold no ink: there the
    // shading shows alone. A column all silence has the full shade, one partly silence a lighter one.
    const QRgb white = qRgb(255, 255, 255);
    int whole = 0, partial = 0;
    for (int c = 0; c < dataWidth; ++c) {
        const qint64 first = n * c / dataWidth;
        const qint64 end = qMax(first + 1, n * (c + 1) / dataWidth);
        bool touched = false;
        bool inside = false;
        for (const SampleRange &range : expected) {
            touched = touched || (range.first < end && first < range.first + range.count);
            inside = inside || (range.first <= first && end <= range.first + range.count);
        }
        whole += inside;
        partial += touched && !inside;
        for (const int y : {plot.area.top, plot.area.top + 2}) {
            const QRgb pixel = plot.image.pixel(plot.area.left + c, y);
            const bool right = inside    ? pixel == SilenceShadeColour
                               : touched ? pixel != white && qRed(pixel) >= qRed(SilenceShadeColour) &&
                                               qGreen(pixel) >= qGreen(SilenceShadeColour) &&
                                               qBlue(pixel) >= qBlue(SilenceShadeColour)
                                         : pixel == white;
            QVERIFY2(right, qPrintable(QStringLiteral("column %1 (samples %2 to %3) is %4, should be %5")
                                           .arg(c)
                                           .arg(first)
                                           .arg(end - 1)
                                           .arg(pixel, 8, 16, QLatin1Char('0'))
                                           .arg(inside    ? "shaded"
                                                : touched ? "lightly shaded"
                                                          : "white")));
        }
    }
    QVERIFY(whole + partial > 0);
}

void TestVoiceAnalysis::waveformPlacesReferenceAtItsDelay_data()
{
    QTest::addColumn<int>("delay");

    QTest::newRow("reference starts 1 s into the recording") << Rate;
    QTest::newRow("recording starts 0.25 s into the reference") << -Rate / 4;
}

void TestVoiceAnalysis::waveformPlacesReferenceAtItsDelay()
{
    QFETCH(int, delay);

    // Half a second of loud tone as the reference, under 2 s of recording: its ink stands in exactly the
    // columns whose samples the delay puts it under.
    const QVector<int16_t> recording(2 * Rate, 0);
    const QVector<int16_t> reference = tone(Rate / 2, 1000, 16000);
    const WaveformPlot plot = waveformPlot(recording, Rate, {}, &reference, delay, 400);
    const PlotArea &strip = plot.referenceArea;
    QCOMPARE(strip.width, 400);
    QVERIFY(strip.top >= plot.area.top + plot.area.height && strip.top + strip.height <= plot.image.height());
    // A quarter of full scale: below the tone's peaks, above the zero line.
    const int row = strip.top + 3 * strip.height / 8;
    const qint64 n = recording.size();
    int inked = 0;
    for (int c = 0; c < strip.width; ++c) {
        const qint64 first = n * c / strip.width;
        const qint64 end = n * (c + 1) / strip.width;
        const bool under = first < delay + reference.size() && delay < end;
        const bool ink = qGray(plot.image.pixel(strip.left + c, row)) < 150;
        QVERIFY2(ink == under, qPrintable(QStringLiteral("column %1 (samples %2 to %3) %4 ink")
                                              .arg(c)
                                              .arg(first)
                                              .arg(end - 1)
                                              .arg(ink ? "has" : "has no")));
        inked += ink;
    }
    QVERIFY(inked > 0);
}

void TestVoiceAnalysis::levelAgreesWithRecordingRms()
{
    // A steady tone through the codec: every full window reads the recording report's RMS figure.
    const Recorded recorded = record(tone(2 * Rate, 440, 3276.8 * std::sqrt(2.0)), IMADPCM);
    const double rms = recorded.summary.rmsLevel();
    QVERIFY(std::fabs(rms - (-20.0)) < 0.5);
    const QVector<double> levels = levelOverTime(recorded.samples, Rate, 20);
    QCOMPARE(levels.size(), int((recorded.samples.size() + 319) / 320));
    // The last block is padded with silence, so the last windows may read lower.
    for (int i = 0; i + 1 < recorded.samples.size() / 320; ++i)
        QVERIFY2(std::fabs(levels[i] - rms) < 0.2,
                 qPrintable(QStringLiteral("window %1: %2 dBFS, recording %3 dBFS").arg(i).arg(levels[i]).arg(rms)));

    // Drawn on the -20 dBFS row: the top row is 0 dBFS, the bottom -90.
    const QImage picture = levelPlot(levels, 20, 400);
    const PlotArea area = levelPlotArea(400);
    const int column = area.width / 2;
    const int expectedRow = area.top + int(std::lround(20.0 / 90.0 * (area.height - 1)));
    QVERIFY(qGray(picture.pixel(area.left + column, expectedRow)) < 150);
    for (int y = area.top; y < area.top + area.height; ++y) {
        const bool ink = qGray(picture.pixel(area.left + column, y)) < 150;
        QVERIFY2(!ink || std::abs(y - expectedRow) <= 1,
                 qPrintable(QStringLiteral("ink on row %1; the level lies on row %2").arg(y).arg(expectedRow)));
    }
}

void TestVoiceAnalysis::levelWindowsAtTheEdges_data()
{
    QTest::addColumn<QVector<int16_t>>("samples");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<QVector<double>>("levels");

    const auto db = [](double magnitude) { return 20 * std::log10(magnitude / 32768.0); };
    const double silence = -std::numeric_limits<double>::infinity();
    // 20 ms at 16 kHz is 320 samples.
    QVector<int16_t> partial(640, 1000);
    partial += QVector<int16_t>(160, -8000);
    QTest::newRow("partial last window") << partial << 20 << QVector<double>{db(1000), db(1000), db(8000)};
    QVector<int16_t> whole(320, 4000);
    whole += QVector<int16_t>(320, 0);
    QTest::newRow("whole windows, a silent one") << whole << 20 << QVector<double>{db(4000), silence};
    QTest::newRow("shorter than a window") << QVector<int16_t>{3000, -3000, 3000} << 20 << QVector<double>{db(3000)};
    QTest::newRow("one sample past a window")
        << (QVector<int16_t>(160, 2000) << 16000) << 10 << QVector<double>{db(2000), db(16000)};
    QTest::newRow("nothing") << QVector<int16_t>() << 20 << QVector<double>();
}

void TestVoiceAnalysis::levelWindowsAtTheEdges()
{
    QFETCH(QVector<int16_t>, samples);
    QFETCH(int, windowMs);
    QFETCH(QVector<double>, levels);

    const QVector<double> got = levelOverTime(samples, Rate, windowMs);
    QCOMPARE(got.size(), levels.size());
    for (int i = 0; i < got.size(); ++i) {
        if (std::isinf(levels[i]))
            QVERIFY(std::isinf(got[i]) && got[i] < 0);
        else
            QVERIFY2(std::fabs(got[i] - levels[i]) < 1e-9,
                     qPrintable(QStringLiteral("window %1: %2, not %3").arg(i).arg(got[i]).arg(levels[i])));
    }
}

void TestVoiceAnalysis::waveformColumnsCoverTheSamples_data()
{
    QTest::addColumn<QVector<int16_t>>("samples");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QVector<int16_t>>("minimum");
    QTest::addColumn<QVector<int16_t>>("maximum");

    QTest::newRow("two per column") << QVector<int16_t>{1, -5, 7, 2, -32768, 32767} << 3
                                    << QVector<int16_t>{-5, 2, -32768} << QVector<int16_t>{1, 7, 32767};
    QTest::newRow("uneven shares") << QVector<int16_t>{1, 2, 3, 4, 5} << 2 << QVector<int16_t>{1, 3}
                                   << QVector<int16_t>{2, 5};
    QTest::newRow("fewer samples than columns")
        << QVector<int16_t>{10, -20} << 4 << QVector<int16_t>{10, 10, -20, -20} << QVector<int16_t>{10, 10, -20, -20};
    QTest::newRow("no samples") << QVector<int16_t>() << 2 << QVector<int16_t>{0, 0} << QVector<int16_t>{0, 0};
}

void TestVoiceAnalysis::waveformColumnsCoverTheSamples()
{
    QFETCH(QVector<int16_t>, samples);
    QFETCH(int, columns);
    QFETCH(QVector<int16_t>, minimum);
    QFETCH(QVector<int16_t>, maximum);

    const WaveformColumns got = waveformColumns(samples, columns);
    QCOMPARE(got.minimum, minimum);
    QCOMPARE(got.maximum, maximum);
}

void TestVoiceAnalysis::referenceMatch_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("every");

    for (const AudioDecodeType type : {IMADPCM, MSADPCM}) {
        const QString name = type == IMADPCM ? QStringLiteral("IMA") : QStringLiteral("Microsoft");
        QTest::newRow(qPrintable(name + ", matched")) << int(type) << Fault::None << 0;
        QTest::newRow(qPrintable(name + ", every 10th block silent")) << int(type) << Fault::SilentBlocks << 10;
        QTest::newRow(qPrintable(name + ", every 4th block silent")) << int(type) << Fault::SilentBlocks << 4;
        QTest::newRow(qPrintable(name + ", every 12th packet lost")) << int(type) << Fault::LostPackets << 12;
        QTest::newRow(qPrintable(name + ", unrelated")) << int(type) << Fault::Unrelated << 0;
        QTest::newRow(qPrintable(name + ", shifted both ways")) << int(type) << Fault::Shifted << 0;
    }
    // Together longer than one transform takes at once: found coarse to fine.
    QTest::newRow("IMA, long, shifted both ways") << int(IMADPCM) << Fault::LongShifted << 0;
}

void TestVoiceAnalysis::referenceMatch()
{
    QFETCH(int, type);
    QFETCH(Fault, fault);
    QFETCH(int, every);

    const auto codec = AudioDecodeType(type);
    const QVector<int16_t> speech = speechLike(4 * Rate, 5);
    const Recorded clean = record(speech, codec);
    const ReferenceMatch matched = matchReference(clean.samples, speech, Rate);
    QVERIFY(matched.valid);
    QCOMPARE(matched.delaySamples, qint64(0));
    // The codecs keep the speech well above their noise.
    QVERIFY2(matched.snrDb > 15, qPrintable(QString::number(matched.snrDb)));
    QVERIFY(matched.correlation > 0.98);
    QVERIFY(std::fabs(matched.gain - 1.0) < 0.05);

    switch (fault) {
    case Fault::None:
        break;
    case Fault::SilentBlocks:
    case Fault::LostPackets: {
        const int blockSize = builtInPresetFor(codec).settings.audioCompressedBufferSize;
        const QVector<bool> spoiled = fault == Fault::LostPackets
                                          ? spoiledBlocks(clean.summary.blocksDecoded, blockSize, 32, every)
                                          : QVector<bool>();
        const Recorded faulty = record(speech, codec, [&](int block) {
            return fault == Fault::LostPackets ? spoiled.value(block) : (block + 1) % every == 0;
        });
        QVERIFY(faulty.summary.blocksLost > 0);
        // What the silence predicts: with a share p of the reference's energy missing and the codec's own
        // noise n (relative to the signal), the ratio is (1 - p) / (p + n).
        double missing = 0;
        for (const SampleRange &range : faulty.summary.silentRanges)
            missing += energy(speech, range.first, range.count);
        const double p = missing / energy(speech, 0, speech.size());
        const double noise = std::pow(10.0, -matched.snrDb / 10);
        const double predicted = 10 * std::log10((1 - p) / (p + noise));
        const ReferenceMatch match = matchReference(faulty.samples, speech, Rate);
        qInfo("matched %.1f dB; %.1f %% of the energy silent: %.2f dB, predicted %.2f dB", matched.snrDb, 100 * p,
              match.snrDb, predicted);
        QVERIFY(match.valid);
        QCOMPARE(match.delaySamples, qint64(0));
        QVERIFY2(std::fabs(match.snrDb - predicted) < 0.2,
                 qPrintable(QStringLiteral("%1 dB with %2 % of the energy silent, predicted %3 dB")
                                .arg(match.snrDb)
                                .arg(100 * p)
                                .arg(predicted)));
        QVERIFY(match.snrDb < matched.snrDb - 3);
        break;
    }
    case Fault::Unrelated: {
        const ReferenceMatch match = matchReference(clean.samples, speechLike(3 * Rate, 99), Rate);
        qInfo("unrelated: correlation %.3f, %.1f dB", match.correlation, match.snrDb);
        QVERIFY(match.valid);
        QVERIFY2(std::fabs(match.correlation) < 0.15, qPrintable(QString::number(match.correlation)));
        QVERIFY(match.snrDb < 0);
        break;
    }
    case Fault::Shifted:
    case Fault::LongShifted: {
        // A recording that starts inside the reference (its first 0.5 s missed) and one that starts before
        // it (0.3 s of line noise first), at half the level.
        const int length = fault == Fault::LongShifted ? 70 * Rate : 4 * Rate;
        const QVector<int16_t> reference = speechLike(length, 21);
        for (const int lead : {-8000, 4800, 1234}) {
            QVector<int16_t> spoken;
            if (lead > 0)
                spoken = speechLike(lead, 77, 0.0);
            const QVector<int16_t> tail = reference.mid(lead < 0 ? -lead : 0);
            for (const int16_t sample : tail)
                spoken.append(int16_t(sample / 2));
            const ReferenceMatch match = matchReference(record(spoken, codec).samples, reference, Rate);
            QVERIFY(match.valid);
            QCOMPARE(match.delaySamples, qint64(lead));
            QCOMPARE(match.delayMs, lead * 1000.0 / Rate);
            QVERIFY2(std::fabs(match.gain - 0.5) < 0.03, qPrintable(QString::number(match.gain)));
            QVERIFY(match.correlation > 0.95);
        }
        break;
    }
    }
}

void TestVoiceAnalysis::longSearchFindsWhatEveryDelayTriedFinds_data()
{
    QTest::addColumn<int>("referenceSeconds");
    QTest::addColumn<int>("delay");           // samples of line noise before the reference; negative: cut off
    QTest::addColumn<int>("trailSeconds");    // line noise after it
    QTest::addColumn<double>("level");        // of the reference in the recording; negative: inverted
    QTest::addColumn<int>("emphasis");        // times the voice's low part is turned down, as a small microphone does
    QTest::addColumn<qint64>("oneTransform"); // the most samples searched in one transform

    // Block means of 30 samples and more, as for a pair of some 16 minutes and longer: the coarse search
    // sees little of the voice, and nothing of one without its low part.
    const qint64 small = qint64(1) << 14;
    QTest::newRow("1 s late") << 15 << 16000 << 0 << 0.9 << 0 << small;
    QTest::newRow("starts 0.6 s into it") << 15 << -9600 << 1 << 0.5 << 0 << small;
    QTest::newRow("1 s late, no low part") << 15 << 16000 << 0 << 0.9 << 2 << small;
    QTest::newRow("odd delay, inverted, no low part") << 15 << 4321 << 0 << -0.7 << 2 << small;
    QTest::newRow("3 s late, noise after it, little low part") << 10 << 48000 << 2 << 0.6 << 3 << small;
    QTest::newRow("block means of 64, no low part") << 15 << 12345 << 0 << 0.8 << 2 << small / 2;
    QTest::newRow("block means of 120") << 15 << 16000 << 0 << 0.9 << 0 << small / 4;
    QTest::newRow("block means of 120, no low part") << 15 << 16000 << 0 << 0.9 << 2 << small / 4;
    QTest::newRow("block means of 120, inverted, little low part") << 15 << 7777 << 1 << -0.8 << 3 << small / 4;
    // At the size the report uses: both together above one transform's 2^20 samples.
    QTest::newRow("33 s each, 1 s late, no low part") << 33 << 16000 << 0 << 0.9 << 2 << SingleTransformSamples;
}

// The long search gives the delay at which the correlation over every sample the two share is largest,
// as one computation of every delay does, on speech-like signals whose voice the block means blur.
void TestVoiceAnalysis::longSearchFindsWhatEveryDelayTriedFinds()
{
    QFETCH(int, referenceSeconds);
    QFETCH(int, delay);
    QFETCH(int, trailSeconds);
    QFETCH(double, level);
    QFETCH(int, emphasis);
    QFETCH(qint64, oneTransform);

    QVector<int16_t> reference = speechLike(qint64(referenceSeconds) * Rate, 41);
    for (int pass = 0; pass < emphasis; ++pass) {
        for (int i = reference.size() - 1; i > 0; --i)
            reference[i] = int16_t(qBound(-32768.0, reference[i] - 0.95 * reference[i - 1], 32767.0));
    }
    QVector<int16_t> recording;
    if (delay > 0)
        recording = speechLike(delay, 42, 0.0);
    const QVector<int16_t> noise = speechLike(reference.size(), 43, 0.0);
    for (int i = qMax(0, -delay); i < reference.size(); ++i)
        recording.append(int16_t(std::lround(level * reference[i] + noise[i])));
    recording += speechLike(qint64(trailSeconds) * Rate, 44, 0.0);
    QVERIFY(recording.size() + reference.size() > oneTransform);

    const std::vector<double> every = correlationAtEveryLag(recording, reference);
    const auto peak =
        std::max_element(every.cbegin(), every.cend(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    const qint64 exhaustive = qint64(peak - every.cbegin()) - (reference.size() - 1);
    QCOMPARE(exhaustive, qint64(delay));

    const ReferenceMatch match = matchReference(recording, reference, Rate, oneTransform);
    QVERIFY(match.valid);
    QCOMPARE(match.delaySamples, exhaustive);
    QVERIFY2(std::fabs(match.correlation) > 0.8, qPrintable(QString::number(match.correlation)));
    QVERIFY((match.correlation < 0) == (level < 0));
}

void TestVoiceAnalysis::referenceWithoutSignal()
{
    const QVector<int16_t> speech = speechLike(Rate, 3);
    QVERIFY(!matchReference(QVector<int16_t>(Rate, 0), speech, Rate).valid);
    QVERIFY(!matchReference(speech, QVector<int16_t>(Rate, 0), Rate).valid);
    QVERIFY(!matchReference(QVector<int16_t>(), speech, Rate).valid);
    QVERIFY(matchReference(speech, speech, Rate).valid);
}

void TestVoiceAnalysis::coverageAndWhatTheRatioCounts_data()
{
    QTest::addColumn<int>("keptFrom"); // the part of the reference the recording holds, in samples
    QTest::addColumn<int>("keptCount");
    QTest::addColumn<int>("noiseAfter"); // samples of noise after it, at 0.6 of the reference's level
    QTest::addColumn<int>("lead");       // samples of quiet line noise before it

    const int sentence = 4 * Rate + 4800; // 4.3 s
    QTest::newRow("the whole sentence") << 0 << sentence << 0 << 0;
    QTest::newRow("its first 0.5 s") << 0 << Rate / 2 << 0 << 0;
    QTest::newRow("its last 2 s") << sentence - 2 * Rate << 2 * Rate << 0 << 0;
    QTest::newRow("the sentence after 1 s of line noise") << 0 << sentence << 0 << Rate;
    QTest::newRow("the sentence, then 5 s of loud noise") << 0 << sentence << 5 * Rate << 0;
    QTest::newRow("half of it, then 2 s of loud noise") << sentence / 2 << sentence / 2 << 2 * Rate << 0;
}

// How much of the reference a recording covers, and a signal-to-noise ratio that counts everything the
// recording holds besides the reference as noise, worked out from how the recording was made.
void TestVoiceAnalysis::coverageAndWhatTheRatioCounts()
{
    QFETCH(int, keptFrom);
    QFETCH(int, keptCount);
    QFETCH(int, noiseAfter);
    QFETCH(int, lead);

    const QVector<int16_t> reference = speechLike(4 * Rate + 4800, 8);
    const QVector<int16_t> quiet = speechLike(lead, 9, 0.0);
    std::mt19937 random(10);
    std::normal_distribution<double> loud(0,
                                          0.6 * std::sqrt(energy(reference, 0, reference.size()) / reference.size()));
    QVector<int16_t> after(noiseAfter);
    for (int16_t &sample : after)
        sample = int16_t(std::lround(loud(random)));
    const QVector<int16_t> recording = quiet + reference.mid(keptFrom, keptCount) + after;

    const ReferenceMatch match = matchReference(recording, reference, Rate);
    QVERIFY(match.valid);
    QCOMPARE(match.delaySamples, qint64(lead - keptFrom));
    QCOMPARE(match.overlapSamples, qint64(keptCount));
    QCOMPARE(match.referenceSamples, qint64(reference.size()));
    QCOMPARE(match.coverage, double(keptCount) / reference.size());
    // The part of the reference held is matched exactly; what the recording holds besides it is the noise.
    const double signal = energy(reference, keptFrom, keptCount);
    const double noise = energy(quiet, 0, quiet.size()) + energy(after, 0, after.size());
    const double expected = noise == 0 ? HighestSnrDb : std::min(HighestSnrDb, 10 * std::log10(signal / noise));
    QVERIFY2(std::fabs(match.snrDb - expected) < 0.05,
             qPrintable(QStringLiteral("%1 dB, %2 dB expected").arg(match.snrDb).arg(expected)));
}

void TestVoiceAnalysis::unusableReferences_data()
{
    QTest::addColumn<QVector<int16_t>>("reference");
    QTest::addColumn<QString>("problem"); // empty: usable

    const QVector<int16_t> speech = speechLike(2 * Rate, 12);
    QTest::newRow("empty") << QVector<int16_t>() << "it holds no samples";
    QTest::newRow("one sample") << QVector<int16_t>{12000}
                                << "it holds 1 sample(s) (0.000 s); a reference needs at least 1 s (16000 samples) "
                                   "to be lined up with a recording";
    QTest::newRow("just under a second")
        << speech.mid(0, Rate - 1)
        << "it holds 15999 sample(s) (1.000 s); a reference needs at least 1 s (16000 samples) to be lined up "
           "with a recording";
    QTest::newRow("a second") << speech.mid(0, Rate) << "";
    QTest::newRow("silent") << QVector<int16_t>(2 * Rate, 0) << "it is silent: no sample reaches -60 dBFS";
    // Line noise at its loudest just below -60 dBFS, and at -60 dBFS.
    QTest::newRow("quiet") << QVector<int16_t>(2 * Rate, -32) << "it is silent: no sample reaches -60 dBFS";
    QTest::newRow("just loud enough") << QVector<int16_t>(2 * Rate, -33) << "";
}

void TestVoiceAnalysis::unusableReferences()
{
    QFETCH(QVector<int16_t>, reference);
    QFETCH(QString, problem);
    QCOMPARE(referenceProblem(reference, Rate), problem);
}

void TestVoiceAnalysis::referenceFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("error");

    QByteArray data;
    for (const int16_t sample : {int16_t(1), int16_t(-2), int16_t(300), int16_t(-32768)})
        data.append(reinterpret_cast<const char *>(&sample), 2);
    QTest::newRow("16-bit mono 16 kHz") << waveFile(1, 16000, 2, data) << 16000 << QString();
    QTest::newRow("16-bit mono 8 kHz, recordings at 8 kHz") << waveFile(1, 8000, 2, data) << 8000 << QString();
    QTest::newRow("16 kHz, recordings at 8 kHz")
        << waveFile(1, 16000, 2, data) << 8000
        << "found 16-bit, 1 channel(s), 16000 Hz, format 1; need 16-bit mono PCM (format 1) at 8000 Hz";
    QTest::newRow("stereo")
        << waveFile(2, 16000, 2, data) << 16000
        << "found 16-bit, 2 channel(s), 16000 Hz, format 1; need 16-bit mono PCM (format 1) at 16000 Hz";
    QTest::newRow("8-bit")
        << waveFile(1, 16000, 1, data) << 16000
        << "found 8-bit, 1 channel(s), 16000 Hz, format 1; need 16-bit mono PCM (format 1) at 16000 Hz";
    QTest::newRow("44.1 kHz")
        << waveFile(1, 44100, 2, data) << 16000
        << "found 16-bit, 1 channel(s), 44100 Hz, format 1; need 16-bit mono PCM (format 1) at 16000 Hz";
    // Plain PCM in the extensible form, as many recorders write it; float in it is refused by its own name.
    const auto extensible = [&data](int subformat, int bits) {
        QByteArray format = QByteArray::fromHex("feff0100803e0000007d00000200") + char(bits) + '\0' +
                            QByteArray::fromHex("1600") + char(bits) + '\0' + QByteArray::fromHex("04000000") +
                            char(subformat) +
                            QByteArray::fromHex("0000000000100080"
                                                "0000aa00389b71");
        QByteArray file = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray::fromHex("28000000") + format +
                          "data" + QByteArray::fromHex("08000000") + data;
        qToLittleEndian<quint32>(quint32(file.size() - 8), file.data() + 4);
        return file;
    };
    QTest::newRow("extensible, 16-bit mono PCM") << extensible(1, 16) << 16000 << QString();
    QTest::newRow("extensible, float")
        << extensible(3, 16) << 16000
        << "found 16-bit, 1 channel(s), 16000 Hz, format 3; need 16-bit mono PCM (format 1) at 16000 Hz";
    // A list chunk of odd length before the samples, with its pad byte and without it.
    const QByteArray header = waveFile(1, 16000, 2, data).left(36);
    const QByteArray list = "LIST" + QByteArray::fromHex("05000000") + "INFOx";
    const QByteArray samples = "data" + QByteArray::fromHex("08000000") + data;
    QTest::newRow("odd chunk with its pad byte") << header + list + '\0' + samples << 16000 << QString();
    QTest::newRow("odd chunk without its pad byte") << header + list + samples << 16000 << QString();
    QTest::newRow("truncated") << waveFile(1, 16000, 2, data, 100) << 16000
                               << "WAV data chunk promises 100 bytes, but the file holds only 8 after its header";
    QTest::newRow("raw samples") << data << 16000
                                 << "not a WAV file (no RIFF/WAVE header); need 16-bit mono PCM at 16000 Hz";
}

void TestVoiceAnalysis::referenceFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rate);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("reference.wav");
    QVERIFY(writeFile(path, bytes));
    QVector<int16_t> samples;
    QString message;
    QCOMPARE(readReferenceWave(path, rate, samples, message), error.isEmpty());
    QCOMPARE(message, error);
    if (error.isEmpty())
        QCOMPARE(samples, (QVector<int16_t>{1, -2, 300, -32768}));

    QVERIFY(!readReferenceWave(dir.filePath("missing.wav"), rate, samples, message));
    QVERIFY2(message.startsWith("cannot be read: "), qPrintable(message));
}

void TestVoiceAnalysis::recordingFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray data;
    for (const int16_t sample : {int16_t(5), int16_t(-6), int16_t(32767)})
        data.append(reinterpret_cast<const char *>(&sample), 2);
    QVERIFY(writeFile(dir.filePath("a.wav"), waveFileHeader(data.size(), 1, VoiceSampleRateHz, 2) + data));
    // A raw file kept after a write cut short: the half sample at its end is not one.
    QVERIFY(writeFile(dir.filePath("a.dat"), data + QByteArray(1, '\x7f')));

    for (const QString &name : {QStringLiteral("a.wav"), QStringLiteral("a.dat")}) {
        QVector<int16_t> samples;
        QString error;
        QVERIFY2(readRecordingSamples(dir.filePath(name), samples, error), qPrintable(error));
        QCOMPARE(samples, (QVector<int16_t>{5, -6, 32767}));
    }
}

void TestVoiceAnalysis::keyTestMarksPressedKeys()
{
    const QString folder = sampleProfile(QStringLiteral("Korvath"));
    ProfileKeyMap keyMap;
    QString error;
    QVERIFY2(loadProfileKeyMap(folder, QString(), keyMap, error), qPrintable(error));
    const QVector<KeyProfile> &keys = keyMap.contents.keys;
    QVERIFY(keys.size() >= 4);
    const QImage base = loadProfilePicture(QDir(folder).filePath(QLatin1String(basePictureFileName)));
    const QImage pressed = loadProfilePicture(QDir(folder).filePath(QLatin1String(pressedPictureFileName)));
    QVERIFY(!base.isNull() && pressed.size() == base.size());

    // Every other key pressed.
    QSet<int> pressedCodes;
    for (int i = 0; i < keys.size(); i += 2)
        pressedCodes.insert(keys[i].code);
    const QImage picture = keyTestPicture(folder, pressedCodes, error);
    QVERIFY2(!picture.isNull(), qPrintable(error));
    QVERIFY(picture.height() > base.height());
    const int offset = (picture.width() - base.width()) / 2;

    int pressedInsides = 0;
    for (const KeyProfile &key : keys) {
        const QRect rect(key.left + offset, key.top, key.right - key.left, key.bottom - key.top);
        if (rect.width() < 10 || rect.height() < 10)
            continue;
        const bool wasPressed = pressedCodes.contains(key.code);
        const QRgb outline = wasPressed ? PressedKeyColour : NeverPressedKeyColour;
        for (const QPoint &corner : {rect.topLeft(), rect.bottomRight(), QPoint(rect.left() + 1, rect.center().y())})
            QCOMPARE(picture.pixel(corner), outline);
        // Inside the outline: the pressed picture for a pressed key, the remote as drawn for the others.
        const QPoint inside = rect.center();
        const QPoint source = inside - QPoint(offset, 0);
        QCOMPARE(picture.pixel(inside), (wasPressed ? pressed : base).pixel(source) | 0xff000000);
        if (wasPressed && pressed.pixel(source) != base.pixel(source))
            ++pressedInsides;
    }
    // The pressed picture differs from the remote inside its keys, so the check above told them apart.
    QVERIFY(pressedInsides > 0);
}

void TestVoiceAnalysis::keyTestWithoutProfile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY(keyTestPicture(dir.filePath("nothing"), {}, error).isNull());
    QVERIFY(!error.isEmpty());

    // A key map without its remote picture.
    QVERIFY(writeFile(dir.filePath(keyMapFileName), "[key1]\nname=A\n1\n1\n20\n20\n5\n"));
    error.clear();
    QVERIFY(keyTestPicture(dir.path(), {}, error).isNull());
    QVERIFY2(error.contains(basePictureFileName), qPrintable(error));
}

QTEST_MAIN(TestVoiceAnalysis)
#include "tst_voiceanalysis.moc"
