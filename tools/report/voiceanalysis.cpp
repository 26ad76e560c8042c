#include "voiceanalysis.h"

#include "inputfile.h"

#include "audio/codecsettings.h"
#include "audio/wavefile.h"

#include <QFile>
#include <QtEndian>

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Full scale of the 16-bit samples, as the recording report's levels use it.
constexpr double FullScale = 32768.0;
// Not every compiler's <cmath> defines M_PI.
constexpr double Pi = 3.14159265358979323846;

// Cross-correlations over every lag are taken in one transform while both signals together hold at most
// this many samples (65 s at 16 kHz); longer pairs are searched coarse to fine.
constexpr qint64 ExactSearchSamples = qint64(1) << 20;
// The fine search of a long pair: this many pieces of the reference of this many samples each, spread
// over the overlap found by the coarse search.
constexpr int FinePieces = 16;
constexpr int FinePieceSamples = 16384;

// A match that leaves no residual would read as infinite; anything above this is as good as exact.
constexpr double MaxSnrDb = 120.0;

// Spectrogram levels of empty bins: far below anything 16-bit samples reach, without being infinite.
constexpr float SpectrumFloor = 1e-20f;

// 10 * log10(power) for a positive, normal float, within 0.0001 dB: the exponent's bits give the whole
// octaves, and log2 of the mantissa m in [1, 2) follows from the series of atanh((m - 1) / (m + 1)).
// A library logarithm per bin took a third of a long recording's spectrogram.
inline float powerInDb(float power)
{
    std::uint32_t bits;
    std::memcpy(&bits, &power, sizeof bits);
    const int exponent = int((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float mantissa;
    std::memcpy(&mantissa, &bits, sizeof mantissa);
    const float t = (mantissa - 1.0f) / (mantissa + 1.0f);
    const float t2 = t * t;
    // 2 / ln 2 * (t + t^3 / 3 + t^5 / 5 + t^7 / 7 + t^9 / 9); t stays below 1/3.
    const float log2Mantissa =
        2.8853900817779268f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    // 10 * log10(2) dB per octave.
    return 3.0102999566398120f * (float(exponent) + log2Mantissa);
}

struct KissFftrDeleter
{
    void operator()(kiss_fftr_state *state) const { kiss_fftr_free(state); }
};
using KissFftr = std::unique_ptr<kiss_fftr_state, KissFftrDeleter>;

KissFftr makeFftr(int size, bool inverse)
{
    return KissFftr(kiss_fftr_alloc(size, inverse ? 1 : 0, nullptr, nullptr));
}

// The smallest even size of at least `minimum` whose factors are 2, 3 and 5 only: the sizes KissFFT
// transforms fastest, with far less padding than the next power of two.
int fastEvenSize(qint64 minimum)
{
    qint64 best = 2;
    while (best < minimum)
        best *= 2;
    for (qint64 threes = 1; threes < best; threes *= 3) {
        for (qint64 fives = threes; fives < best; fives *= 5) {
            qint64 size = fives * 2;
            while (size < minimum)
                size *= 2;
            best = std::min(best, size);
        }
    }
    return int(best);
}

// Sum over n of a[n + lag] * b[n] for every lag of [0, lags), a holding at least b.size() + lags - 1
// values (shorter is padded with zeros), through one forward transform of each and one inverse.
class CrossCorrelator
{
public:
    explicit CrossCorrelator(int size)
        : size(size), forward(makeFftr(size, false)), inverse(makeFftr(size, true)), padded(size),
          spectrumA(size / 2 + 1), spectrumB(size / 2 + 1), result(size)
    {
    }

    // The correlation of a with b; lag k lies at index k, and a negative lag -k at index size - k.
    const std::vector<float> &correlate(const float *a, int countA, const float *b, int countB)
    {
        transform(a, countA, spectrumA);
        transform(b, countB, spectrumB);
        for (size_t k = 0; k < spectrumA.size(); ++k) {
            const kiss_fft_cpx x = spectrumA[k];
            const kiss_fft_cpx y = spectrumB[k];
            spectrumA[k].r = x.r * y.r + x.i * y.i;
            spectrumA[k].i = x.i * y.r - x.r * y.i;
        }
        kiss_fftri(inverse.get(), spectrumA.data(), result.data());
        return result;
    }

    const int size;

private:
    void transform(const float *values, int count, std::vector<kiss_fft_cpx> &spectrum)
    {
        std::fill(std::copy(values, values + std::min(count, size), padded.begin()), padded.end(), 0.0f);
        kiss_fftr(forward.get(), padded.data(), spectrum.data());
    }

    KissFftr forward;
    KissFftr inverse;
    std::vector<float> padded;
    std::vector<kiss_fft_cpx> spectrumA;
    std::vector<kiss_fft_cpx> spectrumB;
    std::vector<float> result;
};

// Block means of `factor` samples, as floats of full scale 1; the last block may be partial.
std::vector<float> decimated(const QVector<int16_t> &samples, int factor)
{
    std::vector<float> out((samples.size() + factor - 1) / factor);
    for (size_t block = 0; block < out.size(); ++block) {
        const int first = int(block) * factor;
        const int last = std::min(first + factor, samples.size());
        qint64 sum = 0;
        for (int i = first; i < last; ++i)
            sum += samples[i];
        out[block] = float(double(sum) / (last - first) / FullScale);
    }
    return out;
}

// The lag (recording index of reference sample 0) whose correlation has the largest magnitude, over every
// lag at which the two overlap.
qint64 bestLagOverAll(const std::vector<float> &recording, const std::vector<float> &reference)
{
    const qint64 n = qint64(recording.size());
    const qint64 m = qint64(reference.size());
    CrossCorrelator correlator(fastEvenSize(n + m - 1));
    const std::vector<float> &c = correlator.correlate(recording.data(), int(n), reference.data(), int(m));
    qint64 best = 0;
    float bestMagnitude = -1;
    for (qint64 lag = -(m - 1); lag < n; ++lag) {
        const float magnitude = std::fabs(c[size_t(lag >= 0 ? lag : correlator.size + lag)]);
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = lag;
        }
    }
    return best;
}

// The lag of largest correlation magnitude within `around` +- `spread`, the correlation summed over pieces
// of the reference spread across the overlap at `around`.
qint64 bestLagNear(const QVector<int16_t> &recording, const QVector<int16_t> &reference, qint64 around, int spread)
{
    const qint64 n = recording.size();
    const qint64 m = reference.size();
    const qint64 overlapFirst = std::max<qint64>(0, -around);
    const qint64 overlapEnd = std::min<qint64>(m, n - around);
    if (overlapEnd <= overlapFirst)
        return around;
    const qint64 overlap = overlapEnd - overlapFirst;
    const int pieceSamples = int(std::min<qint64>(FinePieceSamples, overlap));
    const int pieces = int(std::min<qint64>(FinePieces, overlap / pieceSamples));
    const int lags = 2 * spread + 1;
    CrossCorrelator correlator(fastEvenSize(pieceSamples + lags - 1));
    std::vector<double> sums(lags, 0.0);
    std::vector<float> segment(pieceSamples + lags - 1);
    std::vector<float> piece(pieceSamples);
    for (int p = 0; p < pieces; ++p) {
        // Pieces evenly spaced from the overlap's start to its end.
        const qint64 first = overlapFirst + (pieces > 1 ? (overlap - pieceSamples) * p / (pieces - 1) : 0);
        for (int i = 0; i < pieceSamples; ++i)
            piece[i] = float(reference[int(first + i)] / FullScale);
        const qint64 segmentFirst = first + around - spread;
        for (int i = 0; i < int(segment.size()); ++i) {
            const qint64 at = segmentFirst + i;
            segment[i] = at >= 0 && at < n ? float(recording[int(at)] / FullScale) : 0.0f;
        }
        const std::vector<float> &c =
            correlator.correlate(segment.data(), int(segment.size()), piece.data(), pieceSamples);
        for (int j = 0; j < lags; ++j)
            sums[j] += c[j];
    }
    int best = spread;
    for (int j = 0; j < lags; ++j) {
        if (std::fabs(sums[j]) > std::fabs(sums[best]))
            best = j;
    }
    return around - spread + best;
}

// Recordings and references are read whole. A QByteArray holds less than 2 GiB: a 16 kHz recording
// reaches that after 18 hours.
const qint64 MaximumSampleFileBytes = std::numeric_limits<int>::max() - 1;

bool readWholeFile(const QString &path, QByteArray &bytes, QString &error)
{
    if (readInputFile(path, MaximumSampleFileBytes, bytes, error))
        return true;
    error = QStringLiteral("cannot be read: %1").arg(error);
    return false;
}

} // namespace

bool readRecordingSamples(const QString &path, QVector<int16_t> &samples, QString &error)
{
    QByteArray bytes;
    if (!readWholeFile(path, bytes, error))
        return false;
    if (bytes.startsWith("RIFF"))
        return readWaveSamples(bytes, VoiceSampleRateHz, samples, error);
    // A kept raw file: whole samples only (a write cut short can leave half of one at the end).
    samples.resize(bytes.size() / 2);
    qFromLittleEndian<qint16>(bytes.constData(), samples.size(), samples.data());
    return true;
}

bool readReferenceWave(const QString &path, int sampleRate, QVector<int16_t> &samples, QString &error)
{
    QByteArray bytes;
    if (!readWholeFile(path, bytes, error))
        return false;
    return readWaveSamples(bytes, sampleRate, samples, error);
}

WaveformColumns waveformColumns(const QVector<int16_t> &samples, int columns)
{
    WaveformColumns result;
    if (columns <= 0)
        return result;
    result.minimum.resize(columns);
    result.maximum.resize(columns);
    const qint64 n = samples.size();
    for (int c = 0; c < columns; ++c) {
        if (n == 0) {
            result.minimum[c] = result.maximum[c] = 0;
            continue;
        }
        const qint64 first = n * c / columns;
        const qint64 end = std::max(first + 1, n * (c + 1) / columns);
        int16_t low = samples[int(first)];
        int16_t high = low;
        for (qint64 i = first + 1; i < end; ++i) {
            low = std::min(low, samples[int(i)]);
            high = std::max(high, samples[int(i)]);
        }
        result.minimum[c] = low;
        result.maximum[c] = high;
    }
    return result;
}

QVector<double> levelOverTime(const QVector<int16_t> &samples, int sampleRate, int windowMs)
{
    QVector<double> levels;
    const qint64 window = std::max<qint64>(1, qint64(sampleRate) * windowMs / 1000);
    const qint64 n = samples.size();
    levels.reserve(int((n + window - 1) / window));
    for (qint64 first = 0; first < n; first += window) {
        const qint64 end = std::min(n, first + window);
        double sumOfSquares = 0;
        for (qint64 i = first; i < end; ++i)
            sumOfSquares += double(samples[int(i)]) * samples[int(i)];
        levels.append(levelInDbfs(std::sqrt(sumOfSquares / double(end - first))));
    }
    return levels;
}

Spectrogram spectrogramOf(const QVector<int16_t> &samples, int sampleRate, int frameSize, int hop)
{
    Spectrogram result;
    result.sampleRate = sampleRate;
    result.frameSize = frameSize;
    result.hop = hop;
    if (frameSize < 2 || frameSize % 2 != 0 || hop < 1 || samples.isEmpty())
        return result;
    const qint64 n = samples.size();
    // Frames start every `hop` samples until one reaches the last sample; the last is padded with zeros.
    const qint64 frameCount = n <= frameSize ? 1 : 1 + (n - frameSize + hop - 1) / hop;
    const qint64 binCount = frameSize / 2 + 1;
    if (frameCount * binCount > std::numeric_limits<int>::max() / qint64(sizeof(float)))
        return result;
    result.frameCount = int(frameCount);
    result.binCount = int(binCount);
    result.levels.resize(result.frameCount * result.binCount);

    // A Hann window sums to frameSize / 2, so a sine of amplitude A gives a bin of magnitude A * frameSize / 4:
    // folding 4 / (frameSize * full scale) into the window makes that bin read 1 for a full-scale sine.
    std::vector<float> window(frameSize);
    const double gain = 4.0 / (double(frameSize) * FullScale);
    for (int i = 0; i < frameSize; ++i)
        window[i] = float(gain * (0.5 - 0.5 * std::cos(2.0 * Pi * i / frameSize)));

    KissFftr fft = makeFftr(frameSize, false);
    std::vector<float> frame(frameSize);
    std::vector<kiss_fft_cpx> bins(result.binCount);
    float *out = result.levels.data();
    for (int f = 0; f < result.frameCount; ++f) {
        const qint64 first = qint64(f) * hop;
        const int available = int(std::min<qint64>(frameSize, n - first));
        const int16_t *in = samples.constData() + first;
        for (int i = 0; i < available; ++i)
            frame[i] = window[i] * in[i];
        std::fill(frame.begin() + available, frame.end(), 0.0f);
        kiss_fftr(fft.get(), frame.data(), bins.data());
        for (int k = 0; k < result.binCount; ++k)
            out[k] = powerInDb(bins[k].r * bins[k].r + bins[k].i * bins[k].i + SpectrumFloor);
        out += result.binCount;
    }
    return result;
}

ReferenceMatch matchReference(const QVector<int16_t> &recording, const QVector<int16_t> &reference, int sampleRate)
{
    ReferenceMatch match;
    const qint64 n = recording.size();
    const qint64 m = reference.size();
    const auto silent = [](const QVector<int16_t> &s) {
        return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
    };
    if (n == 0 || m == 0 || silent(recording) || silent(reference) || sampleRate <= 0)
        return match;

    qint64 lag;
    if (n + m <= ExactSearchSamples) {
        lag = bestLagOverAll(decimated(recording, 1), decimated(reference, 1));
    } else {
        // Block means of `factor` samples keep what lies below sampleRate / (2 * factor), the voiced part of
        // speech at the lengths this is used for: the coarse lag is within a block or two of the true one.
        const int factor = int((n + m + ExactSearchSamples - 1) / ExactSearchSamples);
        const qint64 coarse = bestLagOverAll(decimated(recording, factor), decimated(reference, factor));
        lag = bestLagNear(recording, reference, coarse * factor, 2 * factor);
    }

    const qint64 first = std::max<qint64>(0, -lag);
    const qint64 end = std::min<qint64>(m, n - lag);
    // Exact in 64 bits: each product is below 2^30, and a QVector holds fewer than 2^31 samples.
    qint64 rr = 0, xx = 0, xr = 0;
    for (qint64 i = first; i < end; ++i) {
        const qint64 r = reference[int(i)];
        const qint64 x = recording[int(i + lag)];
        rr += r * r;
        xx += x * x;
        xr += x * r;
    }
    match.delaySamples = lag;
    match.delayMs = 1000.0 * double(lag) / sampleRate;
    if (rr == 0 || xx == 0)
        return match;
    match.valid = true;
    match.correlation = double(xr) / std::sqrt(double(xx) * double(rr));
    match.gain = double(xr) / double(rr);
    const double explained = match.correlation * match.correlation;
    const double residual = 1.0 - explained;
    match.snrDb =
        residual <= explained * std::pow(10.0, -MaxSnrDb / 10.0) ? MaxSnrDb : 10.0 * std::log10(explained / residual);
    return match;
}
