#ifndef REPORTPLOTS_H
#define REPORTPLOTS_H

#include "voiceanalysis.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <QVector>

// The bench report's pictures, painted with QPainter on a white background with axis labels and units, so
// that they read on screen and on paper. Each returns the picture; pngBytes() encodes it for embedding.

// Where a plot's data area lies inside its picture, so that tests can read a plot back.
struct PlotArea
{
    int left = 0;   // first pixel column of the data
    int top = 0;
    int width = 0;  // pixel columns of the data: one per waveform column / level window share
    int height = 0;
};

struct WaveformPlot
{
    QImage image;
    PlotArea area;
};

// The recording's waveform (minimum and maximum per pixel column), with the blocks saved as silence shaded
// over the full height of the data area. With a reference, its waveform is drawn in a second strip below,
// shifted by `referenceDelaySamples` so that matching sounds stand one above the other.
WaveformPlot waveformPlot(const QVector<int16_t> &samples, int sampleRate, const QVector<SampleRange> &silence,
                          const QVector<int16_t> *reference = nullptr, qint64 referenceDelaySamples = 0,
                          int dataWidth = 900);

// Level over time (dBFS per window) as a line, with a dBFS axis from -90 to 0 and a time axis in s.
QImage levelPlot(const QVector<double> &levels, int windowMs, int dataWidth = 900);

// The spectrogram with a colour scale in dB beside it (its legend), time in s and frequency in kHz.
QImage spectrogramPlot(const Spectrogram &spectrogram, int dataWidth = 900);

// The profile's painted remote with every key of `pressedCodes` marked in one colour and every other key
// in another, using the tool's key overlay and the profile's pictures; a null image with `error` set when
// the profile's pictures cannot be read.
QImage keyTestPicture(const QString &profileFolder, const QSet<int> &pressedCodes, QString &error);

// PNG bytes of a picture.
QByteArray pngBytes(const QImage &image);

#endif // REPORTPLOTS_H
