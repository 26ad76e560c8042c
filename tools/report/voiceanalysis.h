#ifndef VOICEANALYSIS_H
#define VOICEANALYSIS_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// What the bench report draws and measures of one recording: plain functions over 16-bit samples, so that
// the tests can check every picture against the samples it was drawn from. The transforms come from KissFFT.

// A stretch of a recording in samples from its first sample; used for the blocks saved as silence.
struct SampleRange
{
    qint64 first = 0;
    qint64 count = 0;
};

// The samples of a recording's file: a WAV file of the tool, or a raw file kept when the WAV could not be
// written (signed 16-bit little-endian, no header). False with one line that says what is wrong.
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
// frames.size() == frameCount * binCount, frame by frame, bin 0 (DC) first; bin k lies at
// k * sampleRate / frameSize Hz. A full-scale sine reads close to 0 dBFS at its bin.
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
// normalised cross-correlation peaks, the correlation there (-1..1), the least-squares gain that maps the
// reference onto the recording, and the ratio of the gained reference to what remains, in dB, over the
// overlap. `valid` is false when either holds no signal or they do not overlap.
struct ReferenceMatch
{
    bool valid = false;
    qint64 delaySamples = 0;
    double delayMs = 0;
    double correlation = 0;
    double gain = 0;
    double snrDb = 0;
};
ReferenceMatch matchReference(const QVector<int16_t> &recording, const QVector<int16_t> &reference, int sampleRate);

// The reference file of --reference: 16-bit PCM mono WAV at the recordings' rate. False with one line
// that says what was found and what is needed.
bool readReferenceWave(const QString &path, int sampleRate, QVector<int16_t> &samples, QString &error);

#endif // VOICEANALYSIS_H
