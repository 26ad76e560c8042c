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
// cross-correlation, normalised by both signals' whole energy, has its largest magnitude; the correlation
// there over the overlap (-1..1); the least-squares gain that maps the reference onto the recording; and
// the ratio of the gained reference to what remains, in dB (at most 120), over the overlap. `valid` is
// false when either holds no signal or their overlap holds none.
// Every delay is tried at once through KissFFT while both together hold up to 2^20 samples (65 s at
// 16 kHz). Longer pairs are searched coarse to fine: first every delay on block means of both (down to
// 2^20 samples together, which keeps the voiced part of speech), then, at full rate, the delays within two
// blocks of that one, on 16 pieces of 16,384 reference samples spread over the overlap.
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
// that says what was found and what is needed (or "cannot be read: ..."), meant to follow the file's name.
bool readReferenceWave(const QString &path, int sampleRate, QVector<int16_t> &samples, QString &error);

#endif // VOICEANALYSIS_H
