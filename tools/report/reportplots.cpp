#include "reportplots.h"

#include "remote/keyoverlay.h"
#include "remote/profilefolder.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// Room around a plot's data area for the tick labels and axis titles.
constexpr int MarginLeft = 78;
constexpr int MarginRight = 24;
constexpr int MarginTop = 26;
constexpr int MarginBottom = 48;
// Beside the spectrogram: its colour scale and the scale's labels.
constexpr int LegendGap = 16;
constexpr int LegendBarWidth = 16;
constexpr int LegendRoom = 70;

constexpr int WaveformStripHeight = 160;
constexpr double SilenceShadeFloor = 1.0 / 3;
constexpr int StripGap = 40;
constexpr int LevelHeight = 200;
constexpr double LevelBottomDb = -90.0;
constexpr int SpectrogramHeight = 256;
constexpr double SpectrogramBottomDb = -100.0;

constexpr int FontPixels = 12;
constexpr int PngQuality = 85;
constexpr int TickLength = 5;

const QColor Ink(0x20, 0x20, 0x20);
const QColor GridColour(0xdd, 0xdd, 0xdd);
const QColor WaveColour(0x14, 0x32, 0x78);
const QColor ReferenceColour(0x30, 0x60, 0x30);
const QColor LevelColour(0x14, 0x32, 0x78);

QFont plotFont()
{
    QFont font;
    font.setPixelSize(FontPixels);
    return font;
}

QImage whiteImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The first and one-past-last index of share `part` of `count` items split into `parts` (at least one
// item: a share that would be empty repeats the item it starts at).
struct Share
{
    qint64 first;
    qint64 end;
};

Share shareOf(qint64 count, int parts, int part)
{
    const qint64 first = count * part / parts;
    return {first, std::max(first + 1, count * (part + 1) / parts)};
}

void drawFrame(QPainter &painter, const PlotArea &area)
{
    painter.setPen(QPen(Ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.left - 1, area.top - 1, area.width + 1, area.height + 1);
}

// Ticks and labels in seconds under the data area, for `seconds` over its width, with the axis title.
void drawTimeAxis(QPainter &painter, const PlotArea &area, double seconds)
{
    painter.setPen(QPen(Ink, 1));
    const QFontMetrics metrics(painter.font());
    const double step = niceStep(seconds, std::max(1, area.width / 80));
    const int decimals = decimalsFor(step);
    const int bottom = area.top + area.height;
    for (int i = 0;; ++i) {
        const double t = i * step;
        if (t > seconds * (1.0 + 1e-9))
            break;
        const int x = area.left + (seconds > 0 ? int(std::lround(t / seconds * (area.width - 1))) : 0);
        painter.drawLine(x, bottom, x, bottom + TickLength);
        const QString label = QString::number(t, 'f', decimals);
        const int width = metrics.horizontalAdvance(label);
        painter.drawText(x - width / 2, bottom + TickLength + metrics.ascent() + 1, label);
    }
    const QString title = QStringLiteral("Time (s)");
    painter.drawText(area.left + (area.width - metrics.horizontalAdvance(title)) / 2,
                     bottom + TickLength + 2 * metrics.height() + 4, title);
}

// A label at the left of the data area, right-aligned against its tick at row y.
void drawLeftTick(QPainter &painter, const PlotArea &area, int y, const QString &label)
{
    const QFontMetrics metrics(painter.font());
    painter.drawLine(area.left - 1 - TickLength, y, area.left - 1, y);
    painter.drawText(area.left - 3 - TickLength - metrics.horizontalAdvance(label), y + metrics.ascent() / 2 - 1,
                     label);
}

// The axis title along the left edge, read from bottom to top, centred on the data area's height.
void drawLeftTitle(QPainter &painter, const PlotArea &area, const QString &title)
{
    const QFontMetrics metrics(painter.font());
    painter.save();
    painter.translate(metrics.ascent() + 2, area.top + area.height / 2 + metrics.horizontalAdvance(title) / 2);
    painter.rotate(-90);
    painter.drawText(0, 0, title);
    painter.restore();
}

// A note in the top margin, at the data area's right edge.
void drawCornerNote(QPainter &painter, const PlotArea &area, const QString &note, const QColor &swatch)
{
    const QFontMetrics metrics(painter.font());
    const int width = metrics.horizontalAdvance(note);
    const int x = area.left + area.width - width;
    const int baseline = area.top - 8;
    if (swatch.isValid()) {
        painter.fillRect(x - 18, baseline - metrics.ascent() + 1, 12, metrics.ascent() - 1, swatch);
        painter.setPen(QPen(Ink, 1));
        painter.drawRect(x - 18, baseline - metrics.ascent() + 1, 12, metrics.ascent() - 1);
    }
    painter.setPen(QPen(Ink, 1));
    painter.drawText(x, baseline, note);
}

// The shade of a column by the share of its samples saved as silence: the full colour for a column that is
// all silence, and never lighter than a third of the way from white, so that a single block shows in a
// column of a long recording.
QColor silenceShade(double share)
{
    const double strength = SilenceShadeFloor + (1.0 - SilenceShadeFloor) * std::clamp(share, 0.0, 1.0);
    const auto mix = [strength](int full) { return int(std::lround(255 - strength * (255 - full))); };
    return QColor(mix(qRed(SilenceShadeColour)), mix(qGreen(SilenceShadeColour)), mix(qBlue(SilenceShadeColour)));
}

int sampleRow(const PlotArea &area, int sample)
{
    return area.top + int(std::lround((32767.0 - sample) * (area.height - 1) / 65535.0));
}

// A waveform's columns as vertical strokes, each stretched to meet its neighbour's so that the line stays
// joined where a column holds only a sample or two.
void drawWaveColumns(QPainter &painter, const PlotArea &area, const WaveformColumns &columns,
                     const QVector<bool> &drawn, const QColor &colour)
{
    painter.setPen(QPen(colour, 1));
    int previousLow = 0;
    int previousHigh = 0;
    bool havePrevious = false;
    for (int c = 0; c < columns.minimum.size(); ++c) {
        if (!drawn.isEmpty() && !drawn[c]) {
            havePrevious = false;
            continue;
        }
        int low = columns.minimum[c];
        int high = columns.maximum[c];
        const int ownLow = low;
        const int ownHigh = high;
        if (havePrevious) {
            low = std::min(low, previousHigh);
            high = std::max(high, previousLow);
        }
        previousLow = ownLow;
        previousHigh = ownHigh;
        havePrevious = true;
        painter.drawLine(area.left + c, sampleRow(area, high), area.left + c, sampleRow(area, low));
    }
}

void drawAmplitudeTicks(QPainter &painter, const PlotArea &area)
{
    painter.setPen(QPen(Ink, 1));
    drawLeftTick(painter, area, sampleRow(area, 32767), QStringLiteral("+1"));
    drawLeftTick(painter, area, sampleRow(area, 0), QStringLiteral("0"));
    drawLeftTick(painter, area, sampleRow(area, -32768), QStringLiteral("-1"));
}

// The colour scale of the spectrogram: white for quiet, through yellow, orange, red and purple to near
// black for full scale, so that what is loud prints dark.
const QVector<QRgb> &spectrogramColours()
{
    static const QVector<QRgb> table = [] {
        struct Stop
        {
            double at;
            int r, g, b;
        };
        const Stop stops[] = {{0.0, 255, 255, 255}, {0.25, 255, 237, 160}, {0.5, 254, 160, 60},
                              {0.7, 220, 50, 40},   {0.85, 120, 0, 90},    {1.0, 20, 0, 30}};
        QVector<QRgb> colours(256);
        for (int i = 0; i < 256; ++i) {
            const double at = i / 255.0;
            int s = 0;
            while (s + 2 < int(std::size(stops)) && stops[s + 1].at < at)
                ++s;
            const Stop &a = stops[s];
            const Stop &b = stops[s + 1];
            const double f = std::clamp((at - a.at) / (b.at - a.at), 0.0, 1.0);
            colours[i] = qRgb(int(std::lround(a.r + f * (b.r - a.r))), int(std::lround(a.g + f * (b.g - a.g))),
                              int(std::lround(a.b + f * (b.b - a.b))));
        }
        return colours;
    }();
    return table;
}

QRgb spectrogramColour(float level)
{
    const double at = (double(level) - SpectrogramBottomDb) / -SpectrogramBottomDb;
    return spectrogramColours()[int(std::lround(std::clamp(at, 0.0, 1.0) * 255.0))];
}

} // namespace

WaveformPlot waveformPlot(const QVector<int16_t> &samples, int sampleRate, const QVector<SampleRange> &silence,
                          const QVector<int16_t> *reference, qint64 referenceDelaySamples, int dataWidth)
{
    WaveformPlot plot;
    dataWidth = std::max(1, dataWidth);
    plot.area = PlotArea{MarginLeft, MarginTop, dataWidth, WaveformStripHeight};
    const int strips = reference ? 2 : 1;
    const int height = MarginTop + strips * WaveformStripHeight + (strips - 1) * StripGap + MarginBottom;
    plot.image = whiteImage(MarginLeft + dataWidth + MarginRight, height);
    const PlotArea &area = plot.area;
    const qint64 n = samples.size();

    QPainter painter(&plot.image);
    painter.setFont(plotFont());

    // Shading first, so the waveform is drawn over it. Both the ranges and the columns' shares are in
    // ascending order, so one pass over each finds every range a column touches.
    QVector<SampleRange> ranges;
    for (const SampleRange &range : silence) {
        if (range.count > 0)
            ranges.append(range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const SampleRange &a, const SampleRange &b) { return a.first < b.first; });
    if (n > 0) {
        int r = 0;
        for (int c = 0; c < dataWidth && r < ranges.size(); ++c) {
            const Share share = shareOf(n, dataWidth, c);
            while (r < ranges.size() && ranges[r].first + ranges[r].count <= share.first)
                ++r;
            qint64 silent = 0;
            for (int i = r; i < ranges.size() && ranges[i].first < share.end; ++i)
                silent += std::max<qint64>(0, std::min(share.end, ranges[i].first + ranges[i].count) -
                                                  std::max(share.first, ranges[i].first));
            if (silent > 0)
                painter.fillRect(area.left + c, area.top, 1, area.height,
                                 silenceShade(double(silent) / double(share.end - share.first)));
        }
    }
    painter.setPen(QPen(GridColour, 1));
    painter.drawLine(area.left, sampleRow(area, 0), area.left + area.width - 1, sampleRow(area, 0));
    drawWaveColumns(painter, area, waveformColumns(samples, dataWidth), {}, WaveColour);
    drawFrame(painter, area);
    drawAmplitudeTicks(painter, area);
    drawLeftTitle(painter, area, QStringLiteral("Recording (full scale)"));
    if (!ranges.isEmpty())
        drawCornerNote(painter, area, QStringLiteral("blocks saved as silence"), QColor::fromRgb(SilenceShadeColour));

    PlotArea bottomArea = area;
    if (reference) {
        // The reference in the recording's time: the column of recording samples [a, b) shows reference
        // samples [a - delay, b - delay), where there are any.
        PlotArea strip{area.left, area.top + area.height + StripGap, area.width, area.height};
        WaveformColumns columns;
        columns.minimum.resize(dataWidth);
        columns.maximum.resize(dataWidth);
        QVector<bool> drawn(dataWidth, false);
        const qint64 m = reference->size();
        for (int c = 0; c < dataWidth && n > 0; ++c) {
            const Share share = shareOf(n, dataWidth, c);
            const qint64 first = std::max<qint64>(0, share.first - referenceDelaySamples);
            const qint64 end = std::min<qint64>(m, share.end - referenceDelaySamples);
            if (end <= first)
                continue;
            const int16_t *values = reference->constData();
            int16_t low = values[first];
            int16_t high = low;
            for (qint64 i = first + 1; i < end; ++i) {
                low = std::min(low, values[i]);
                high = std::max(high, values[i]);
            }
            columns.minimum[c] = low;
            columns.maximum[c] = high;
            drawn[c] = true;
        }
        painter.setPen(QPen(GridColour, 1));
        painter.drawLine(strip.left, sampleRow(strip, 0), strip.left + strip.width - 1, sampleRow(strip, 0));
        drawWaveColumns(painter, strip, columns, drawn, ReferenceColour);
        drawFrame(painter, strip);
        drawAmplitudeTicks(painter, strip);
        drawLeftTitle(painter, strip, QStringLiteral("Reference (full scale)"));
        const double delayMs = sampleRate > 0 ? 1000.0 * double(referenceDelaySamples) / sampleRate : 0.0;
        painter.setPen(QPen(Ink, 1));
        painter.drawText(strip.left, strip.top - 8,
                         QStringLiteral("Reference, placed at %1 ms").arg(delayMs, 0, 'f', 1));
        bottomArea = strip;
        plot.referenceArea = strip;
    }
    drawTimeAxis(painter, bottomArea, sampleRate > 0 ? double(n) / sampleRate : 0.0);
    return plot;
}

PlotArea levelPlotArea(int dataWidth)
{
    return PlotArea{MarginLeft, MarginTop, std::max(1, dataWidth), LevelHeight};
}

QImage levelPlot(const QVector<double> &levels, int windowMs, int dataWidth)
{
    const PlotArea area = levelPlotArea(dataWidth);
    QImage image = whiteImage(MarginLeft + area.width + MarginRight, MarginTop + LevelHeight + MarginBottom);
    QPainter painter(&image);
    painter.setFont(plotFont());

    const auto rowOf = [&area](double level) {
        const double clamped = std::isnan(level) ? LevelBottomDb : std::clamp(level, LevelBottomDb, 0.0);
        return area.top + int(std::lround(clamped / LevelBottomDb * (area.height - 1)));
    };
    painter.setPen(QPen(Ink, 1));
    for (double db = 0; db >= LevelBottomDb - 1e-9; db -= 10) {
        const int y = rowOf(db);
        if (db > LevelBottomDb && db < 0) {
            painter.setPen(QPen(GridColour, 1));
            painter.drawLine(area.left, y, area.left + area.width - 1, y);
            painter.setPen(QPen(Ink, 1));
        }
        drawLeftTick(painter, area, y, QString::number(int(db)));
    }

    // Rows grow downwards: the top of a column's stroke is its loudest window.
    painter.setPen(QPen(LevelColour, 1));
    const qint64 count = levels.size();
    int previousTop = 0, previousBottom = 0;
    for (int c = 0; c < area.width && count > 0; ++c) {
        const Share share = shareOf(count, area.width, c);
        double low = levels[int(share.first)];
        double high = low;
        for (qint64 i = share.first + 1; i < share.end; ++i) {
            low = std::min(low, levels[int(i)]);
            high = std::max(high, levels[int(i)]);
        }
        const int top = rowOf(high);
        const int bottom = rowOf(low);
        // Joined to the previous column, so that a step shows as a line and not as a gap.
        const int drawTop = c > 0 ? std::min(top, previousBottom) : top;
        const int drawBottom = c > 0 ? std::max(bottom, previousTop) : bottom;
        painter.drawLine(area.left + c, drawTop, area.left + c, drawBottom);
        previousTop = top;
        previousBottom = bottom;
    }
    drawFrame(painter, area);
    drawLeftTitle(painter, area, QStringLiteral("Level (dBFS)"));
    drawCornerNote(painter, area, QStringLiteral("RMS per %1 ms").arg(windowMs), QColor());
    drawTimeAxis(painter, area, double(count) * windowMs / 1000.0);
    return image;
}

PlotArea spectrogramPlotArea(int dataWidth)
{
    return PlotArea{MarginLeft, MarginTop, std::max(1, dataWidth), SpectrogramHeight};
}

QImage spectrogramPlot(const Spectrogram &spectrogram, int dataWidth)
{
    const PlotArea area = spectrogramPlotArea(dataWidth);
    QImage image = whiteImage(MarginLeft + area.width + LegendGap + LegendBarWidth + LegendRoom,
                              MarginTop + area.height + MarginBottom);

    // The data straight into the picture's rows: for each column, the loudest level of each bin over the
    // column's frames, then the loudest bin of each row's share.
    const int frames = spectrogram.frameCount;
    const int bins = spectrogram.binCount;
    if (frames > 0 && bins > 0) {
        std::vector<float> loudest(bins);
        for (int c = 0; c < area.width; ++c) {
            const Share frameShare = shareOf(frames, area.width, c);
            std::fill(loudest.begin(), loudest.end(), -std::numeric_limits<float>::infinity());
            for (qint64 f = frameShare.first; f < frameShare.end; ++f) {
                const float *levels = spectrogram.levels.constData() + f * bins;
                for (int k = 0; k < bins; ++k)
                    loudest[k] = std::max(loudest[k], levels[k]);
            }
            for (int row = 0; row < area.height; ++row) {
                const Share binShare = shareOf(bins, area.height, row);
                float level = loudest[binShare.first];
                for (qint64 k = binShare.first + 1; k < binShare.end; ++k)
                    level = std::max(level, loudest[k]);
                // Row 0 of the shares is 0 Hz, at the bottom of the picture.
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(area.top + area.height - 1 - row));
                line[area.left + c] = spectrogramColour(level);
            }
        }
    }

    QPainter painter(&image);
    painter.setFont(plotFont());
    drawFrame(painter, area);

    // Frequency ticks in kHz.
    const double topKhz = spectrogram.sampleRate / 2000.0;
    const double stepKhz = niceStep(topKhz, std::max(1, area.height / 40));
    painter.setPen(QPen(Ink, 1));
    for (int i = 0; topKhz > 0; ++i) {
        const double khz = i * stepKhz;
        if (khz > topKhz * (1.0 + 1e-9))
            break;
        const int y = area.top + area.height - 1 - int(std::lround(khz / topKhz * (area.height - 1)));
        drawLeftTick(painter, area, y, QString::number(khz, 'f', decimalsFor(stepKhz)));
    }
    drawLeftTitle(painter, area, QStringLiteral("Frequency (kHz)"));
    const double seconds = spectrogram.sampleRate > 0
                               ? double(frames > 0 ? qint64(frames - 1) * spectrogram.hop + spectrogram.frameSize : 0) /
                                     spectrogram.sampleRate
                               : 0.0;
    drawTimeAxis(painter, area, seconds);
    drawCornerNote(
        painter, area,
        QStringLiteral("%1-point frames every %2 samples, Hann window").arg(spectrogram.frameSize).arg(spectrogram.hop),
        QColor());

    // The legend: the colour scale from -100 dBFS at the bottom to 0 dBFS at the top.
    const int barLeft = area.left + area.width + LegendGap;
    for (int row = 0; row < area.height; ++row) {
        const double db = SpectrogramBottomDb * (1.0 - double(row) / (area.height - 1));
        painter.setPen(QColor::fromRgb(spectrogramColour(float(db))));
        const int y = area.top + area.height - 1 - row;
        painter.drawLine(barLeft, y, barLeft + LegendBarWidth - 1, y);
    }
    painter.setPen(QPen(Ink, 1));
    painter.drawRect(barLeft - 1, area.top - 1, LegendBarWidth + 1, area.height + 1);
    const QFontMetrics metrics(painter.font());
    for (int db = 0; db >= int(SpectrogramBottomDb); db -= 20) {
        const int y = area.top + int(std::lround(db / SpectrogramBottomDb * (area.height - 1)));
        painter.drawLine(barLeft + LegendBarWidth, y, barLeft + LegendBarWidth + TickLength, y);
        painter.drawText(barLeft + LegendBarWidth + TickLength + 3, y + metrics.ascent() / 2 - 1, QString::number(db));
    }
    painter.drawText(barLeft, area.top + area.height + metrics.ascent() + TickLength + 1, QStringLiteral("dBFS"));
    return image;
}

QImage keyTestPicture(const QString &profileFolder, const QSet<int> &pressedCodes, QString &error)
{
    ProfileKeyMap keyMap;
    if (!loadProfileKeyMap(profileFolder, QString(), keyMap, error))
        return QImage();
    const QDir folder(keyMap.folder);
    const QImage base = loadProfilePicture(folder.filePath(QLatin1String(basePictureFileName)));
    if (base.isNull()) {
        error =
            QStringLiteral("%1 cannot be read as a picture").arg(folder.filePath(QLatin1String(basePictureFileName)));
        return QImage();
    }
    // The pressed picture is drawn at the base picture's size, so the overlay's scale is that of the window's
    // pictures at their own size.
    QImage pressed = loadProfilePicture(folder.filePath(QLatin1String(pressedPictureFileName)));
    if (!pressed.isNull() && pressed.size() != base.size())
        pressed = pressed.scaled(base.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const float scale = overlayScale(pressed.isNull() ? base.height() : pressed.height(), base.height());

    QFont font = plotFont();
    const QFontMetrics metrics(font);
    int pressedCount = 0;
    int neverCount = 0;
    for (const KeyProfile &key : keyMap.contents.keys)
        ++(pressedCodes.contains(key.code) ? pressedCount : neverCount);
    const QString pressedText = QStringLiteral("pressed (%1 keys)").arg(pressedCount);
    const QString neverText = QStringLiteral("never pressed (%1 keys)").arg(neverCount);
    const int legendWidth = 30 + std::max(metrics.horizontalAdvance(pressedText), metrics.horizontalAdvance(neverText));
    const int legendHeight = 2 * (metrics.height() + 6) + 8;
    const int width = std::max(base.width(), legendWidth + 16);
    const int offsetX = (width - base.width()) / 2;

    QImage picture = whiteImage(width, base.height() + legendHeight);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawImage(offsetX, 0, base);
    painter.translate(offsetX, 0);
    constexpr int Outline = 3;
    for (const KeyProfile &key : keyMap.contents.keys) {
        const ScaledKeyRect rect = scaledKeyRect(key.left, key.top, key.right, key.bottom, scale);
        if (rect.width <= 0 || rect.height <= 0)
            continue;
        const bool wasPressed = pressedCodes.contains(key.code);
        if (wasPressed && !pressed.isNull()) {
            const QRect source = overlaySourceRect(rect, pressed.size());
            if (!source.isEmpty())
                painter.drawImage(QPoint(rect.x, rect.y), pressed, source);
        }
        // The outline lies inside the key's rectangle, so that neighbouring keys keep their own colours.
        const QColor colour = QColor::fromRgb(wasPressed ? PressedKeyColour : NeverPressedKeyColour);
        const int thickness = std::min({Outline, (rect.width + 1) / 2, (rect.height + 1) / 2});
        painter.fillRect(rect.x, rect.y, rect.width, thickness, colour);
        painter.fillRect(rect.x, rect.y + rect.height - thickness, rect.width, thickness, colour);
        painter.fillRect(rect.x, rect.y, thickness, rect.height, colour);
        painter.fillRect(rect.x + rect.width - thickness, rect.y, thickness, rect.height, colour);
    }
    painter.resetTransform();

    int y = base.height() + 8;
    for (const auto &[colour, text] :
         {std::make_pair(PressedKeyColour, pressedText), std::make_pair(NeverPressedKeyColour, neverText)}) {
        const int swatch = metrics.ascent();
        painter.fillRect(8, y, swatch, swatch, QColor::fromRgb(colour));
        painter.setPen(QPen(Ink, 1));
        painter.drawText(8 + swatch + 8, y + metrics.ascent() - 1, text);
        y += metrics.height() + 6;
    }
    return picture;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt's PNG quality 85 is zlib's level 1: a plot's large plain areas pack almost as well as at the
    // default level 6, in a fraction of the time.
    image.save(&buffer, "PNG", PngQuality);
    return bytes;
}

namespace {

constexpr int HistoryHeight = 220;
constexpr int ParetoLabelRoom = 110; // below the bars: their causes, slanted
constexpr int RightScaleRoom = 44;

// Ticks and grid lines for a count axis from 0 to `top` at the left of the data area.
void drawCountAxis(QPainter &painter, const PlotArea &area, double top, const QString &title)
{
    // Counts are whole: no tick between 0 and 1.
    const double step = std::max(1.0, niceStep(top, std::max(1, area.height / 40)));
    for (int i = 0;; ++i) {
        const double value = i * step;
        if (value > top * (1.0 + 1e-9))
            break;
        const int y = area.top + area.height - 1 - int(std::lround(value / top * (area.height - 1)));
        if (value > 0) {
            painter.setPen(QPen(GridColour, 1));
            painter.drawLine(area.left, y, area.left + area.width - 1, y);
        }
        painter.setPen(QPen(Ink, 1));
        drawLeftTick(painter, area, y, QString::number(value, 'f', decimalsFor(step)));
    }
    drawLeftTitle(painter, area, title);
}

// The largest count, rounded up to a step of its axis, so that the top bar stays below the frame.
double countTop(int largest)
{
    const double top = std::max(1, largest);
    const double step = niceStep(top, 5);
    return std::ceil(top / step) * step;
}

} // namespace

QImage yieldPlot(const QStringList &days, const QVector<double> &yieldPercent, int dataWidth)
{
    const PlotArea area{MarginLeft, MarginTop, std::max(1, dataWidth), HistoryHeight};
    QImage image = whiteImage(MarginLeft + area.width + MarginRight, MarginTop + HistoryHeight + MarginBottom + 12);
    QPainter painter(&image);
    painter.setFont(plotFont());
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto rowOf = [&area](double percent) {
        return area.top + area.height - 1 -
               int(std::lround(std::clamp(percent, 0.0, 100.0) / 100.0 * (area.height - 1)));
    };
    for (int percent = 0; percent <= 100; percent += 20) {
        const int y = rowOf(percent);
        if (percent > 0 && percent < 100) {
            painter.setPen(QPen(GridColour, 1));
            painter.drawLine(area.left, y, area.left + area.width - 1, y);
        }
        painter.setPen(QPen(Ink, 1));
        drawLeftTick(painter, area, y, QString::number(percent));
    }
    drawLeftTitle(painter, area, QStringLiteral("Yield (%)"));

    const int count = std::min(days.size(), yieldPercent.size());
    const auto columnOf = [&](int i) {
        return area.left + (count > 1 ? int(std::lround(double(i) / (count - 1) * (area.width - 1))) : area.width / 2);
    };
    painter.setPen(QPen(QColor::fromRgb(YieldLineColour), 2));
    QPoint previous;
    bool joined = false;
    for (int i = 0; i < count; ++i) {
        if (std::isnan(yieldPercent[i])) {
            joined = false;
            continue;
        }
        const QPoint point(columnOf(i), rowOf(yieldPercent[i]));
        if (joined)
            painter.drawLine(previous, point);
        painter.drawEllipse(point, 2, 2);
        previous = point;
        joined = true;
    }
    // Day labels under the axis, as many as fit.
    painter.setPen(QPen(Ink, 1));
    const QFontMetrics metrics(painter.font());
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("0000-00-00")) + 16;
    const int every = std::max(1, int(std::ceil(double(count) * labelWidth / std::max(1, area.width))));
    const int bottom = area.top + area.height;
    for (int i = 0; i < count; i += every) {
        const int x = columnOf(i);
        painter.drawLine(x, bottom, x, bottom + TickLength);
        const int width = metrics.horizontalAdvance(days[i]);
        painter.drawText(std::clamp(x - width / 2, 0, image.width() - width),
                         bottom + TickLength + metrics.ascent() + 1, days[i]);
    }
    const QString title = QStringLiteral("Day");
    painter.drawText(area.left + (area.width - metrics.horizontalAdvance(title)) / 2,
                     bottom + TickLength + 2 * metrics.height() + 4, title);
    drawFrame(painter, area);
    return image;
}

QImage paretoPlot(const QStringList &causes, const QVector<int> &counts, int dataWidth)
{
    const PlotArea area{MarginLeft, MarginTop, std::max(1, dataWidth), HistoryHeight};
    QImage image =
        whiteImage(MarginLeft + area.width + RightScaleRoom + MarginRight, MarginTop + HistoryHeight + ParetoLabelRoom);
    QPainter painter(&image);
    painter.setFont(plotFont());
    const int count = std::min(causes.size(), counts.size());
    int largest = 0;
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        largest = std::max(largest, counts[i]);
        total += counts[i];
    }
    const double top = countTop(largest);
    drawCountAxis(painter, area, top, QStringLiteral("Failures"));

    const QFontMetrics metrics(painter.font());
    const int slot = count > 0 ? area.width / count : area.width;
    const int barWidth = std::clamp(slot * 2 / 3, 1, 60);
    QVector<QPoint> cumulative;
    qint64 sum = 0;
    for (int i = 0; i < count; ++i) {
        const int x = area.left + i * slot + (slot - barWidth) / 2;
        const int height = int(std::lround(counts[i] / top * (area.height - 1)));
        painter.fillRect(x, area.top + area.height - height, barWidth, height, QColor::fromRgb(BarColour));
        sum += counts[i];
        cumulative << QPoint(x + barWidth / 2,
                             area.top + area.height - 1 - int(std::lround(double(sum) / total * (area.height - 1))));
        // The cause under its bar, slanted so that long names fit.
        painter.save();
        painter.setPen(QPen(Ink, 1));
        painter.translate(x + barWidth / 2 + metrics.ascent() / 2, area.top + area.height + TickLength + 2);
        painter.rotate(60);
        painter.drawText(0, 0, metrics.elidedText(causes[i], Qt::ElideRight, ParetoLabelRoom + 10));
        painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgb(CumulativeLineColour), 2));
    for (int i = 0; i < cumulative.size(); ++i) {
        if (i > 0)
            painter.drawLine(cumulative[i - 1], cumulative[i]);
        painter.drawEllipse(cumulative[i], 2, 2);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The cumulative share's scale at the right.
    painter.setPen(QPen(Ink, 1));
    const int right = area.left + area.width;
    for (int percent = 0; percent <= 100; percent += 25) {
        const int y = area.top + area.height - 1 - int(std::lround(percent / 100.0 * (area.height - 1)));
        painter.drawLine(right, y, right + TickLength, y);
        painter.drawText(right + TickLength + 2, y + metrics.ascent() / 2 - 1, QString::number(percent) + '%');
    }
    drawCornerNote(painter, area, QStringLiteral("cumulative share"), QColor::fromRgb(CumulativeLineColour));
    drawFrame(painter, area);
    return image;
}

QImage histogramPlot(const QVector<int> &bins, double low, double high, const QString &axisTitle,
                     const QVector<double> &limits, int dataWidth)
{
    const PlotArea area{MarginLeft, MarginTop, std::max(1, dataWidth), HistoryHeight};
    QImage image = whiteImage(MarginLeft + area.width + MarginRight, MarginTop + HistoryHeight + MarginBottom);
    QPainter painter(&image);
    painter.setFont(plotFont());
    int largest = 0;
    for (const int count : bins)
        largest = std::max(largest, count);
    const double top = countTop(largest);
    drawCountAxis(painter, area, top, QStringLiteral("Units"));
    const double span = high > low ? high - low : 1.0;
    const auto columnOf = [&](double value) {
        return area.left + int(std::lround((value - low) / span * (area.width - 1)));
    };
    for (int i = 0; i < bins.size(); ++i) {
        const int left = columnOf(low + span * i / bins.size());
        const int right = columnOf(low + span * (i + 1) / bins.size());
        const int height = int(std::lround(bins[i] / top * (area.height - 1)));
        painter.fillRect(left, area.top + area.height - height, std::max(1, right - left - 1), height,
                         QColor::fromRgb(BarColour));
    }
    painter.setPen(QPen(QColor::fromRgb(LimitLineColour), 2, Qt::DashLine));
    for (const double limit : limits) {
        if (limit < low || limit > high)
            continue;
        const int x = columnOf(limit);
        painter.drawLine(x, area.top, x, area.top + area.height - 1);
    }
    // The value axis.
    painter.setPen(QPen(Ink, 1));
    const QFontMetrics metrics(painter.font());
    const double step = niceStep(span, std::max(1, area.width / 80));
    const int bottom = area.top + area.height;
    for (double value = std::ceil(low / step) * step; value <= high + step * 1e-9; value += step) {
        const int x = columnOf(value);
        painter.drawLine(x, bottom, x, bottom + TickLength);
        const QString label = QString::number(value, 'f', decimalsFor(step));
        painter.drawText(x - metrics.horizontalAdvance(label) / 2, bottom + TickLength + metrics.ascent() + 1, label);
    }
    painter.drawText(area.left + (area.width - metrics.horizontalAdvance(axisTitle)) / 2,
                     bottom + TickLength + 2 * metrics.height() + 4, axisTitle);
    if (!limits.isEmpty())
        drawCornerNote(painter, area, QStringLiteral("limit"), QColor::fromRgb(LimitLineColour));
    drawFrame(painter, area);
    return image;
}

double niceStep(double span, int maxTicks)
{
    // Nothing to divide (no span, or not a number): one unit a step.
    if (!(span > 0) || maxTicks < 1)
        return 1.0;
    const double raw = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw)
            return factor * power;
    }
    return 10.0 * power;
}

int decimalsFor(double step)
{
    return step >= 1.0 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
}
