#ifndef REPORTPLOTS_H
#define REPORTPLOTS_H

#include "voiceanalysis.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The bench report's pictures, painted with QPainter on a white background with axis labels and units, so
// that they read on screen and on paper. Each returns the picture; pngBytes() encodes it for embedding.
// Text is drawn with the platform's fonts: a QGuiApplication must exist (the offscreen platform will do).

// The colours the pictures mark with, so that a reader of the picture (and a test) can tell them apart.
constexpr QRgb SilenceShadeColour = 0xffe8a0a0;    // behind the blocks saved as silence
constexpr QRgb PressedKeyColour = 0xff0072b2;      // outline of a key that was pressed
constexpr QRgb NeverPressedKeyColour = 0xffd55e00; // outline of a key never pressed

// Where a plot's data area lies inside its picture, so that tests can read a plot back.
struct PlotArea
{
    int left = 0; // first pixel column of the data
    int top = 0;
    int width = 0; // pixel columns of the data: one per waveform column / level window share
    int height = 0;
};

struct WaveformPlot
{
    QImage image;
    PlotArea area;
    // The reference's strip, in the same columns as the recording's; all 0 without a reference.
    PlotArea referenceArea;
};

// The recording's waveform (minimum and maximum per pixel column), with the blocks saved as silence shaded
// over the full height of the data area: a column is shaded when any sample of its share (as
// waveformColumns shares them) lies in one of the `silence` ranges, in SilenceShadeColour when all of them
// do and lighter by the share of samples that do not (at least a third of the colour's strength, so that
// one block shows in a long recording). With a reference, its waveform is drawn in a second strip below,
// shifted by `referenceDelaySamples` so that matching sounds stand one above the other.
WaveformPlot waveformPlot(const QVector<int16_t> &samples, int sampleRate, const QVector<SampleRange> &silence,
                          const QVector<int16_t> *reference = nullptr, qint64 referenceDelaySamples = 0,
                          int dataWidth = 900);

// Level over time (dBFS per window) as a line, with a dBFS axis from -90 to 0 and a time axis in s. Each
// pixel column spans the smallest and largest level of its share of the windows (shares as in
// waveformColumns); levels below -90 dBFS, silence included, lie on the bottom edge.
QImage levelPlot(const QVector<double> &levels, int windowMs, int dataWidth = 900);
// Where levelPlot() puts its data: the top row is 0 dBFS, the bottom row -90 dBFS.
PlotArea levelPlotArea(int dataWidth = 900);

// The spectrogram with a colour scale in dB beside it (its legend), time in s and frequency in kHz, from
// white (-100 dBFS and below) to near black (0 dBFS). Pixel columns take equal shares of the frames and
// rows equal shares of the bins, as waveformColumns shares samples; a pixel shows the loudest level of its
// frames and bins, so that a click or a short tone in a long recording is not averaged away.
QImage spectrogramPlot(const Spectrogram &spectrogram, int dataWidth = 900);
// Where spectrogramPlot() puts its data: the bottom row is 0 Hz, the top row half the sample rate.
PlotArea spectrogramPlotArea(int dataWidth = 900);

// The profile's painted remote with every key of `pressedCodes` marked in one colour and every other key
// in another, using the tool's key overlay and the profile's pictures; a null image with `error` set when
// the profile's key map or its remote.bmp cannot be read. A pressed key shows its piece of the pressed
// picture (when the profile has one) and an outline of PressedKeyColour just inside its rectangle; a key
// never pressed an outline of NeverPressedKeyColour. A key without a rectangle (no width or height) has
// nothing to outline. A legend below the remote counts both kinds.
QImage keyTestPicture(const QString &profileFolder, const QSet<int> &pressedCodes, QString &error);

// The results store's pictures: a lab's history over many units.

constexpr QRgb YieldLineColour = 0xff0072b2;      // the yield per day
constexpr QRgb BarColour = 0xff56b4e9;            // the bars of the Pareto chart and the histograms
constexpr QRgb CumulativeLineColour = 0xffd55e00; // the Pareto chart's cumulative share
constexpr QRgb LimitLineColour = 0xffcc0000;      // a limit drawn over a histogram

// Yield in percent (0 to 100) per day, one point per entry of `days` ("yyyy-MM-dd"), joined by a line;
// a NaN (a day without a verdict) leaves a gap.
QImage yieldPlot(const QStringList &days, const QVector<double> &yieldPercent, int dataWidth = 900);

// Failure causes as bars, largest first as given, with the cumulative share of all failures as a line on a
// percent scale at the right.
QImage paretoPlot(const QStringList &causes, const QVector<int> &counts, int dataWidth = 900);

// A histogram: `bins` counts of equal width from `low` to `high`, the value axis titled `axisTitle`, with
// each of `limits` drawn as a vertical line in LimitLineColour.
QImage histogramPlot(const QVector<int> &bins, double low, double high, const QString &axisTitle,
                     const QVector<double> &limits, int dataWidth = 900);

// PNG bytes of a picture.
QByteArray pngBytes(const QImage &image);

// The step of an axis's ticks: 1, 2 or 5 times a power of ten, at most `maxTicks` over `span`; and the
// decimals its values are written with.
double niceStep(double span, int maxTicks);
int decimalsFor(double step);

#endif // REPORTPLOTS_H
