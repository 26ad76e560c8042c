#ifndef VOICEANALYSIS_H
#define VOICEANALYSIS_H

#include "audio/voiceblock.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// What the bench report draws and measures of one recording: plain functions over 16-bit samples, so that
// the tests can check every picture against the samples it was drawn from. The transforms come from KissFFT.

// SampleRange (audio/voiceblock.h): a stretch of a recording in samples; the recording's summary gives the
// blocks saved as silence as such ranges.

// The samples of a recording's file: a WAV file of the tool, or a raw file kept when the WAV could not be
// written (signed 16-bit little-endian, no header; a half sample at its end is left out). False with one
// line that says what is wrong, meant to follow the file's name ("cannot be read: ...", or what the WAV
// reader found).
bool readRecordingSamples(const QString &path, QVector<int16_t> &samples, QString &error);

// The smallest and largest sample of each of `columns` equal shares of the samples (a share without any
// sample, when there are fewer samples than columns, repeats its neighbour's sample).
struct WaveformColumns
{
    QVector<int16_t> minimum;
    QVector<int16_t> maximum;
};
WaveformColumns waveformColumns(const QVector<int16_t> &samples, int columns);

// Root mean square level in dBFS of each whole or last partial window of `windowMs` milliseconds; minus
// infinity for a silent window. Uses the same full scale as the recording report's RMS figure.
QVector<double> levelOverTime(const QVector<int16_t> &samples, int sampleRate, int windowMs = 20);

// Power spectrum in dBFS of successive frames (Hann window, `frameSize` points, every `hop` samples),
// levels.size() == frameCount * binCount, frame by frame, bin 0 (DC) first; bin k lies at
// k * sampleRate / frameSize Hz. A full-scale sine reads close to 0 dBFS at its bin. Frames follow each
// other until one reaches the last sample, which is padded with zeros; an empty bin reads -200 dBFS. No
// frames without samples, for a frame size that is odd or below 2, a hop below 1, or levels too many to
// hold.
struct Spectrogram
{
    int sampleRate = 0;
    int frameSize = 0;
    int hop = 0;
    int frameCount = 0;
    int binCount = 0; // frameSize / 2 + 1
    QVector<float> levels;
    float level(int frame, int bin) const { return levels[frame * binCount + bin]; }
};
Spectrogram spectrogramOf(const QVector<int16_t> &samples, int sampleRate, int frameSize = 512, int hop = 256);

// How a recording matches a reference recording of what was spoken: the delay (recording sample index of
// the reference's first sample; negative when the recording starts inside the reference) at which the
// cross-correlation of the two, over every sample they share, has its largest magnitude; the correlation
// there over the overlap (-1..1); the least-squares gain that maps the reference onto the recording; the
// share of the reference the overlap covers; and the ratio of the gained reference to all the rest of the
// recording, in dB (at most 120): what the recording holds outside the overlap counts as noise too.
// `valid` is false when either holds no signal or their overlap holds none.
// Every delay is tried at once in one transform while both together hold up to `singleTransformSamples`
// (by default 2^20 samples, 65 s at 16 kHz). Longer pairs are searched coarse to fine: first every delay on
// block means of both (down to that many samples together), then at full rate, over the whole reference,
// every delay near the highest few peaks found; the answer is the one every delay tried at once would give
// unless the true peak lies far from all of those.
struct ReferenceMatch
{
    bool valid = false;
    qint64 delaySamples = 0;
    double delayMs = 0;
    double correlation = 0;
    double gain = 0;
    double snrDb = 0;
    // Reference samples that have a recording sample at the delay, of how many, and their share (0..1).
    qint64 overlapSamples = 0;
    qint64 referenceSamples = 0;
    double coverage = 0;
};
constexpr qint64 SingleTransformSamples = qint64(1) << 20;
// The ratio stops here: a match that leaves no residual would read as infinite, and anything above this is
// as good as exact.
constexpr double HighestSnrDb = 120.0;
ReferenceMatch matchReference(const QVector<int16_t> &recording, const QVector<int16_t> &reference, int sampleRate,
                              qint64 singleTransformSamples = SingleTransformSamples);

// What a reference must be to be compared with: a second at least, to hold a few syllables to line a
// recording up by, and not silent (some sample reaches -60 dBFS).
constexpr double MinimumReferenceSeconds = 1.0;
constexpr double SilentReferenceDbfs = -60.0;
// Why these samples cannot be a reference, or empty when they can; one line meant to follow "cannot use
// <file> as the reference: ".
QString referenceProblem(const QVector<int16_t> &reference, int sampleRate);

// The reference file of --reference: 16-bit PCM mono WAV at the recordings' rate. False with one line
// that says what was found and what is needed (or "cannot be read: ..."), meant to follow the file's name.
bool readReferenceWave(const QString &path, int sampleRate, QVector<int16_t> &samples, QString &error);

#endif // VOICEANALYSIS_H
