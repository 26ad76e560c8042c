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
#include <utility>
#include <vector>

namespace {

// Full scale of the 16-bit samples, as the recording report's levels use it.
constexpr double FullScale = 32768.0;
// Not every compiler's <cmath> defines M_PI.
constexpr double Pi = 3.14159265358979323846;

// The fine search of a long pair correlates the whole reference in pieces of this many samples.
constexpr int FinePieceSamples = 16384;
// The coarse search of a long pair looks at block means of both, which keep the voice's low part, and at
// their levels block by block, which keep where it is loud whatever its sound. Neither is sure: block means
// may put the peak a pitch period or more from the true delay, or lose a voice without its low part
// altogether; levels find the right stretch only to a block or so. This many of the highest peaks of each
// are searched at full rate, two blocks and the longest pitch period (20 ms) either side.
constexpr int CoarseCandidatesOfEach = 2;
constexpr int LongestPitchPeriodsPerSecond = 50;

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

// The level of each block of `factor` samples (their mean square, of full scale 1), less the mean of all
// blocks, so that the correlation of two of these peaks where their loud parts line up.
std::vector<float> blockLevels(const QVector<int16_t> &samples, int factor)
{
    std::vector<float> out((samples.size() + factor - 1) / factor);
    double total = 0;
    for (size_t block = 0; block < out.size(); ++block) {
        const int first = int(block) * factor;
        const int last = std::min(first + factor, samples.size());
        double sum = 0;
        for (int i = first; i < last; ++i)
            sum += double(samples[i]) * samples[i];
        const double level = sum / (last - first) / (FullScale * FullScale);
        out[block] = float(level);
        total += level;
    }
    const float mean = out.empty() ? 0.0f : float(total / double(out.size()));
    for (float &level : out)
        level -= mean;
    return out;
}

// The correlation of the recording with the reference at every lag at which they overlap: lag k (the
// recording index of reference sample 0) at index k + m - 1.
std::vector<float> correlationOverAll(const std::vector<float> &recording, const std::vector<float> &reference)
{
    const qint64 n = qint64(recording.size());
    const qint64 m = qint64(reference.size());
    CrossCorrelator correlator(fastEvenSize(n + m - 1));
    const std::vector<float> &c = correlator.correlate(recording.data(), int(n), reference.data(), int(m));
    std::vector<float> byLag(size_t(n + m - 1));
    for (qint64 lag = -(m - 1); lag < n; ++lag)
        byLag[size_t(lag + m - 1)] = c[size_t(lag >= 0 ? lag : correlator.size + lag)];
    return byLag;
}

enum class Peaks { ByMagnitude, Positive };

// The lags of the `count` largest values of `byLag` (lag = index - lagOfFirst), by magnitude or only those
// above zero, each at least `apart` from the ones before it, the largest first.
std::vector<qint64> highestPeaks(const std::vector<float> &byLag, qint64 lagOfFirst, int count, qint64 apart,
                                 Peaks kind = Peaks::ByMagnitude)
{
    const auto size = [kind](float value) { return kind == Peaks::ByMagnitude ? std::fabs(value) : value; };
    std::vector<qint64> peaks;
    std::vector<bool> taken(byLag.size(), false);
    for (int k = 0; k < count; ++k) {
        qint64 best = -1;
        for (size_t i = 0; i < byLag.size(); ++i) {
            if (!taken[i] && (best < 0 || size(byLag[i]) > size(byLag[size_t(best)])))
                best = qint64(i);
        }
        if (best < 0)
            break;
        peaks.push_back(best - lagOfFirst);
        const size_t from = size_t(std::max<qint64>(0, best - apart));
        const size_t to = size_t(std::min<qint64>(qint64(byLag.size()), best + apart + 1));
        std::fill(taken.begin() + from, taken.begin() + to, true);
    }
    return peaks;
}

// The correlation of the recording with the whole reference at each lag of [first, first + lags), taken
// piece by piece of the reference: sums[j] belongs to lag first + j.
std::vector<double> correlationNear(const QVector<int16_t> &recording, const QVector<int16_t> &reference, qint64 first,
                                    int lags)
{
    const qint64 n = recording.size();
    const qint64 m = reference.size();
    const int pieceSamples = int(std::min<qint64>(FinePieceSamples, m));
    CrossCorrelator correlator(fastEvenSize(pieceSamples + lags - 1));
    std::vector<double> sums(size_t(lags), 0.0);
    std::vector<float> segment(size_t(pieceSamples + lags - 1));
    std::vector<float> piece(static_cast<size_t>(pieceSamples));
    for (qint64 start = 0; start < m; start += pieceSamples) {
        const int count = int(std::min<qint64>(pieceSamples, m - start));
        const qint64 segmentFirst = start + first;
        // A piece that meets the recording at none of these lags adds nothing.
        if (segmentFirst >= n || segmentFirst + count + lags - 1 <= 0)
            continue;
        for (int i = 0; i < count; ++i)
            piece[size_t(i)] = float(reference[int(start + i)] / FullScale);
        const int segmentCount = count + lags - 1;
        for (int i = 0; i < segmentCount; ++i) {
            const qint64 at = segmentFirst + i;
            segment[size_t(i)] = at >= 0 && at < n ? float(recording[int(at)] / FullScale) : 0.0f;
        }
        const std::vector<float> &c = correlator.correlate(segment.data(), segmentCount, piece.data(), count);
        for (int j = 0; j < lags; ++j)
            sums[size_t(j)] += c[size_t(j)];
    }
    return sums;
}

// The lag of a long pair whose correlation has the largest magnitude: the coarse search on block means of
// `factor` samples gives the candidates, and the one at full rate decides among every lag near them.
qint64 bestLagOfLongPair(const QVector<int16_t> &recording, const QVector<int16_t> &reference, int factor,
                         int sampleRate)
{
    const qint64 spread = 2 * qint64(factor) + sampleRate / LongestPitchPeriodsPerSecond;
    const qint64 apart = 2 * spread / factor + 1;
    const qint64 lagOfFirst = (reference.size() + factor - 1) / factor - 1;
    std::vector<qint64> candidates;
    // The waveform may come back inverted; its level never does.
    const std::pair<std::vector<float> (*)(const QVector<int16_t> &, int), Peaks> searches[] = {
        {decimated, Peaks::ByMagnitude}, {blockLevels, Peaks::Positive}};
    for (const auto &search : searches) {
        const std::vector<float> byLag =
            correlationOverAll(search.first(recording, factor), search.first(reference, factor));
        for (const qint64 peak : highestPeaks(byLag, lagOfFirst, CoarseCandidatesOfEach, apart, search.second)) {
            // Near a candidate already taken, it would be searched twice.
            if (std::none_of(candidates.cbegin(), candidates.cend(),
                             [&](qint64 taken) { return std::abs(taken - peak) < apart; }))
                candidates.push_back(peak);
        }
    }
    qint64 best = 0;
    double bestMagnitude = -1;
    for (const qint64 candidate : candidates) {
        const qint64 first = candidate * factor - spread;
        const std::vector<double> sums = correlationNear(recording, reference, first, int(2 * spread + 1));
        for (size_t j = 0; j < sums.size(); ++j) {
            if (std::fabs(sums[j]) > bestMagnitude) {
                bestMagnitude = std::fabs(sums[j]);
                best = first + qint64(j);
            }
        }
    }
    return best;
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

QString referenceProblem(const QVector<int16_t> &reference, int sampleRate)
{
    if (reference.isEmpty())
        return QStringLiteral("it holds no samples");
    const qint64 shortest = qint64(std::ceil(MinimumReferenceSeconds * sampleRate));
    if (reference.size() < shortest)
        return QStringLiteral("it holds %1 sample(s) (%2 s); a reference needs at least %3 s (%4 samples) to be "
                              "lined up with a recording")
            .arg(reference.size())
            .arg(double(reference.size()) / sampleRate, 0, 'f', 3)
            .arg(MinimumReferenceSeconds)
            .arg(shortest);
    const auto loudest = std::minmax_element(reference.begin(), reference.end());
    const int peak = std::max(-int(*loudest.first), int(*loudest.second));
    if (levelInDbfs(peak) < SilentReferenceDbfs)
        return QStringLiteral("it is silent: no sample reaches %1 dBFS").arg(SilentReferenceDbfs);
    return QString();
}

ReferenceMatch matchReference(const QVector<int16_t> &recording, const QVector<int16_t> &reference, int sampleRate,
                              qint64 singleTransformSamples)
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
    if (n + m <= singleTransformSamples) {
        const std::vector<float> byLag = correlationOverAll(decimated(recording, 1), decimated(reference, 1));
        lag = highestPeaks(byLag, m - 1, 1, 0).front();
    } else {
        const int factor = int((n + m + singleTransformSamples - 1) / singleTransformSamples);
        lag = bestLagOfLongPair(recording, reference, factor, sampleRate);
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
    qint64 recordingEnergy = 0;
    for (const int16_t sample : recording)
        recordingEnergy += qint64(sample) * sample;
    match.delaySamples = lag;
    match.delayMs = 1000.0 * double(lag) / sampleRate;
    match.overlapSamples = std::max<qint64>(0, end - first);
    match.referenceSamples = m;
    match.coverage = double(match.overlapSamples) / double(m);
    if (rr == 0 || xx == 0)
        return match;
    match.valid = true;
    match.correlation = double(xr) / std::sqrt(double(xx) * double(rr));
    match.gain = double(xr) / double(rr);
    // The gained reference explains this much of the recording; all the rest is noise, also what the
    // recording holds outside the overlap.
    const double explained = double(xr) * double(xr) / double(rr);
    const double residual = std::max(0.0, double(recordingEnergy) - explained);
    match.snrDb = residual <= explained * std::pow(10.0, -HighestSnrDb / 10.0)
                      ? HighestSnrDb
                      : 10.0 * std::log10(explained / residual);
    return match;
}
