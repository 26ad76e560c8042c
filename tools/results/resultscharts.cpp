/*
 * Draws result charts into images: single values with their moving ranges below, daily means with
 * low-to-high bars, and two yields by day. Each chart puts fixed margins around a plot of the
 * width asked for, settles the range of its value axis, and lets ValueAxis turn values into pixel
 * rows. The shared helpers then paint in layers, with later calls covering earlier ones, so the
 * order of the calls decides what stays visible. They all work on one painter, whose pen, brush
 * and antialiasing carry over from call to call.
 */
#include "resultscharts.h"

#include "reportplots.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Holds the rotated axis title, the value labels and the ticks, all of which are drawn left of the
// area.
constexpr int MarginLeft = 78;
constexpr int MarginRight = 96; // the names of the lines at their right end
constexpr int MarginTop = 26;
// Holds the ticks, one row of labels and the axis title below them.
constexpr int MarginBottom = 48;
constexpr int PanelHeight = 240;
constexpr int RangePanelHeight = 110;
constexpr int PanelGap = 30;
constexpr int FontPixels = 12;
constexpr int TickLength = 5;

const QColor Ink(0x20, 0x20, 0x20);
const QColor GridColour(0xdd, 0xdd, 0xdd);

// A plot rectangle in pixels. bottom() is the first row below it: top 26 and height 240 cover rows
// 26 to 265, and bottom() is 266.
struct Area
{
    int left, top, width, height;
    int bottom() const { return top + height; }
};

// The size is set in pixels, not points, so the text keeps its proportion to the fixed pixel
// margins whatever the resolution of the screen.
QFont chartFont()
{
    QFont font;
    font.setPixelSize(FontPixels);
    return font;
}

// A value axis from `low` to `high` over an area: rows of values, grid lines, ticks and the title.
struct ValueAxis
{
    Area area;
    double low;
    double high;
    int rowOf(double value) const
    {
        // Image rows grow downwards, so the share is taken off the last row. On an axis from 0 to
        // 100 over top 26 and height 240, 0 lands on row 265, 50 on 145 and 100 on 26. Values off
        // the axis are held at its edge, and an axis without extent puts everything in the middle.
        const double share = high > low ? (value - low) / (high - low) : 0.5;
        return area.top + area.height - 1 - int(std::lround(std::clamp(share, 0.0, 1.0) * (area.height - 1)));
    }
};

// Widens [low, high] to hold every finite value given, with a little room.
void widen(double &low, double &high)
{
    // Callers start from +infinity and -infinity, so without any value the ends are still infinite
    // here, and the axis falls back to 0 to 1 before the margin is added.
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    // 10 to 20 becomes 9.2 to 20.8. Equal ends need room of their own or the axis would have no
    // extent: 50 becomes 45 to 55, and 0 becomes -1 to 1.
    const double margin = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(high) * 0.1);
    low -= margin;
    high += margin;
}

void drawValueAxis(QPainter &painter, const ValueAxis &axis, const QString &title)
{
    const QFontMetrics metrics(painter.font());
    // Asks for about one step per 40 pixels of height and at least two: 6 for a panel of 240, 2
    // for one of 110.
    const double step = niceStep(axis.high - axis.low, std::max(2, axis.area.height / 40));
    const int decimals = decimalsFor(step);
    // Starts at the first multiple of the step on the axis: from 9.2 with a step of 2 that is 10.
    // The small tolerance keeps the last tick when repeated addition has pushed it just past the
    // upper end.
    for (double value = std::ceil(axis.low / step) * step; value <= axis.high + step * 1e-9; value += step) {
        const int y = axis.rowOf(value);
        painter.setPen(QPen(GridColour, 1));
        painter.drawLine(axis.area.left, y, axis.area.left + axis.area.width - 1, y);
        painter.setPen(QPen(Ink, 1));
        painter.drawLine(axis.area.left - 1 - TickLength, y, axis.area.left - 1, y);
        // Repeated addition can leave a tiny remainder where zero is meant, which could print as
        // "-0.0"; it is set to zero for the label.
        const QString label = QString::number(std::abs(value) < step * 1e-9 ? 0.0 : value, 'f', decimals);
        painter.drawText(axis.area.left - 3 - TickLength - metrics.horizontalAdvance(label),
                         y + metrics.ascent() / 2 - 1, label);
    }
    // The shift and the rotation would apply to all later drawing, so they are undone by
    // restore(). Turned by -90 degrees the text runs upwards, so it starts half its length below
    // the middle of the area to be centered.
    painter.save();
    painter.translate(metrics.ascent() + 2,
                      axis.area.top + axis.area.height / 2 + metrics.horizontalAdvance(title) / 2);
    painter.rotate(-90);
    painter.drawText(0, 0, title);
    painter.restore();
}

void drawFrame(QPainter &painter, const Area &area)
{
    painter.setPen(QPen(Ink, 1));
    painter.setBrush(Qt::NoBrush);
    // With a pen one pixel wide the outline falls just outside the area, on rows 25 and 266 for
    // rows 26 to 265, and so covers no data.
    painter.drawRect(area.left - 1, area.top - 1, area.width + 1, area.height + 1);
}

// A horizontal line across the area at `value`, named at its right end.
void drawLevel(QPainter &painter, const ValueAxis &axis, double value, const QColor &colour, Qt::PenStyle style,
               const QString &name)
{
    // A level off the axis would be drawn at the edge while its label still shows the true value.
    // The charts therefore take their levels into the range before they build the axis.
    const int y = axis.rowOf(value);
    painter.setPen(QPen(colour, 2, style));
    painter.drawLine(axis.area.left, y, axis.area.left + axis.area.width - 1, y);
    const QFontMetrics metrics(painter.font());
    // The text needs a pen of its own, set after the line is drawn with the wide and possibly
    // dashed one.
    painter.setPen(QPen(colour, 1));
    painter.drawText(axis.area.left + axis.area.width + 4, y + metrics.ascent() / 2 - 1,
                     QStringLiteral("%1 %2").arg(name).arg(value, 0, 'g', 4));
}

// Labels under the area at the given columns, as many as fit, with the axis title.
void drawBottomLabels(QPainter &painter, const Area &area, int imageWidth, const QVector<int> &columns,
                      const QStringList &labels, const QString &title)
{
    painter.setPen(QPen(Ink, 1));
    const QFontMetrics metrics(painter.font());
    int widest = 0;
    for (const QString &label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // Each label is given the width of the widest plus 16 pixels. 100 columns at 34 + 16 pixels
    // need 5000, so on an area of 1000 every fifth is labelled. The lower bounds of 1 keep the
    // division and the loop's step from being zero.
    const int every = std::max(1, int(std::ceil(double(columns.size()) * (widest + 16) / std::max(1, area.width))));
    for (int i = 0; i < columns.size(); i += every) {
        painter.drawLine(columns[i], area.bottom(), columns[i], area.bottom() + TickLength);
        // value() gives an empty text when there are fewer labels than columns, so only the tick
        // is drawn there.
        const int width = metrics.horizontalAdvance(labels.value(i));
        // Centers the label under its column but moves it inwards where it would run off the
        // image.
        painter.drawText(std::clamp(columns[i] - width / 2, 0, imageWidth - width),
                         area.bottom() + TickLength + metrics.ascent() + 1, labels.value(i));
    }
    painter.drawText(area.left + (area.width - metrics.horizontalAdvance(title)) / 2,
                     area.bottom() + TickLength + 2 * metrics.height() + 4, title);
}

// Spreads the points evenly with the first on the left edge and the last on the right: 5 points
// from 78 over a width of 401 fall on 78, 178, 278, 378 and 478. A single point goes to the
// middle, which also avoids dividing by zero.
QVector<int> columnsOf(int count, const Area &area)
{
    QVector<int> columns;
    for (int i = 0; i < count; ++i)
        columns << area.left +
                       (count > 1 ? int(std::lround(double(i) / (count - 1) * (area.width - 1))) : area.width / 2);
    return columns;
}

void drawValidatorLimits(QPainter &painter, const ValueAxis &axis, const ValidatorLimits &validated)
{
    if (validated.hasLower)
        drawLevel(painter, axis, validated.lower, QColor::fromRgb(ValidatorLimitColour), Qt::SolidLine,
                  QStringLiteral("LSL"));
    if (validated.hasUpper)
        drawLevel(painter, axis, validated.upper, QColor::fromRgb(ValidatorLimitColour), Qt::SolidLine,
                  QStringLiteral("USL"));
}

// A series joined by a line with a dot at each value; values of `marked` drawn larger in the break colour.
void drawSeries(QPainter &painter, const QVector<int> &columns, const QVector<int> &rows, const QVector<bool> &gaps,
                const QVector<bool> &marked)
{
    // Lines, plain dots and marked dots are painted in separate passes, so a line never crosses a
    // dot and a marked dot lies above its neighbours. `columns` and `rows` must be equally long;
    // `gaps` and `marked` may be empty, as value() then gives false.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgb(ChartPointColour), 1.5));
    for (int i = 1; i < columns.size(); ++i) {
        // A gap at either end drops the line, so a missing value breaks the series on both sides.
        if (!gaps.value(i) && !gaps.value(i - 1))
            painter.drawLine(columns[i - 1], rows[i - 1], columns[i], rows[i]);
    }
    painter.setBrush(QColor::fromRgb(ChartPointColour));
    for (int i = 0; i < columns.size(); ++i) {
        if (!gaps.value(i) && !marked.value(i))
            painter.drawEllipse(QPoint(columns[i], rows[i]), 2, 2);
    }
    painter.setPen(QPen(QColor::fromRgb(RuleBreakColour), 1));
    painter.setBrush(QColor::fromRgb(RuleBreakColour));
    for (int i = 0; i < columns.size(); ++i) {
        if (!gaps.value(i) && marked.value(i))
            painter.drawEllipse(QPoint(columns[i], rows[i]), 5, 5);
    }
    painter.setBrush(Qt::NoBrush);
    // Switched off again so that the straight lines drawn afterwards stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

QImage whiteImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it has to be filled before anything is drawn on it.
    image.fill(Qt::white);
    return image;
}

} // namespace

QImage individualsChart(const QVector<double> &values, const QVector<unsigned> &breaks, const ControlLimits &limits,
                        const ValidatorLimits &validated, int firstNumber, const QString &axisTitle, int dataWidth)
{
    // An image needs a positive width, so zero or less becomes one pixel.
    const int width = std::max(1, dataWidth);
    const Area top{MarginLeft, MarginTop, width, PanelHeight};
    const Area bottom{MarginLeft, top.bottom() + PanelGap, width, RangePanelHeight};
    QImage image = whiteImage(MarginLeft + width + MarginRight, bottom.bottom() + MarginBottom);
    QPainter painter(&image);
    painter.setFont(chartFont());

    // The infinities give way to the first value taken. Control and validator limits are taken
    // too, so their lines lie on the axis even when all values are far from them.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    const auto take = [&](double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    };
    for (const double value : values)
        take(value);
    if (limits.valid) {
        take(limits.lower);
        take(limits.upper);
    }
    if (validated.hasLower)
        take(validated.lower);
    if (validated.hasUpper)
        take(validated.upper);
    widen(low, high);
    const ValueAxis axis{top, low, high};
    const QVector<int> columns = columnsOf(values.size(), top);

    // The baseline's values, where they are among those shown.
    const int baselineEnd = std::min(int(values.size()), limits.baselineCount - (firstNumber - 1));
    // The values shown may start later in the series: with firstNumber 11 and a baseline of 25,
    // the first 25 - 10 = 15 of them belong to it. A count of zero or less means the baseline lies
    // before them. The shade is painted before grid and series, which it would otherwise cover.
    if (baselineEnd > 0 && !columns.isEmpty()) {
        // Goes half a column step past the last baseline value, so the edge falls midway to the
        // next one: with columns 10 pixels apart, 5 pixels further.
        const int right = columns[baselineEnd - 1] + (values.size() > 1 ? (columns.value(1) - columns[0]) / 2 : 0);
        painter.fillRect(top.left, top.top, std::max(1, right - top.left), top.height,
                         QColor::fromRgb(BaselineShadeColour));
        painter.fillRect(bottom.left, bottom.top, std::max(1, right - bottom.left), bottom.height,
                         QColor::fromRgb(BaselineShadeColour));
    }
    drawValueAxis(painter, axis, axisTitle);
    if (limits.valid) {
        const QColor control = QColor::fromRgb(ControlLineColour);
        drawLevel(painter, axis, limits.center, control, Qt::SolidLine, QStringLiteral("CL"));
        drawLevel(painter, axis, limits.upper, control, Qt::DashLine, QStringLiteral("UCL"));
        drawLevel(painter, axis, limits.lower, control, Qt::DashLine, QStringLiteral("LCL"));
    }
    drawValidatorLimits(painter, axis, validated);
    QVector<int> rows;
    QVector<bool> marked;
    for (int i = 0; i < values.size(); ++i) {
        rows << axis.rowOf(values[i]);
        // A break mask shorter than the values reads as 0 for the rest, which leaves those points
        // unmarked.
        marked << (breaks.value(i) != 0);
    }
    drawSeries(painter, columns, rows, {}, marked);
    drawFrame(painter, top);

    // The moving ranges, each under the second value of its pair.
    const QVector<double> ranges = movingRanges(values);
    // Begins with the control limit so that its line fits even when every range is smaller.
    double rangeHigh = limits.valid ? limits.movingRangeUpper : 0;
    for (const double range : ranges)
        rangeHigh = std::max(rangeHigh, range);
    // Ranges cannot be negative, so the axis starts at 0. A tenth is left above the highest, and
    // when all ranges are 0 the axis runs to 1 so that it still has an extent.
    const ValueAxis rangeAxis{bottom, 0, rangeHigh > 0 ? rangeHigh * 1.1 : 1};
    drawValueAxis(painter, rangeAxis, QStringLiteral("Moving range"));
    if (limits.valid) {
        const QColor control = QColor::fromRgb(ControlLineColour);
        drawLevel(painter, rangeAxis, limits.movingRangeCenter, control, Qt::SolidLine, QStringLiteral("MR"));
        drawLevel(painter, rangeAxis, limits.movingRangeUpper, control, Qt::DashLine, QStringLiteral("UCL"));
    }
    QVector<int> rangeColumns, rangeRows;
    for (int i = 0; i < ranges.size(); ++i) {
        // There is one range fewer than there are values, so range i takes column i + 1: four
        // values give ranges under the second, third and fourth.
        rangeColumns << columns[i + 1];
        rangeRows << rangeAxis.rowOf(ranges[i]);
    }
    drawSeries(painter, rangeColumns, rangeRows, {}, {});
    drawFrame(painter, bottom);
    // Numbers follow the whole series, not the part shown. They are drawn once, below the lower
    // panel, since both panels share the same columns.
    QStringList numbers;
    for (int i = 0; i < values.size(); ++i)
        numbers << QString::number(firstNumber + i);
    drawBottomLabels(painter, bottom, image.width(), columns, numbers, QStringLiteral("Value, in test order"));
    return image;
}

QImage dailyRunChart(const QStringList &days, const QVector<double> &means, const QVector<double> &lows,
                     const QVector<double> &highs, const ValidatorLimits &validated, const QString &axisTitle,
                     int dataWidth)
{
    const int width = std::max(1, dataWidth);
    const Area area{MarginLeft, MarginTop, width, PanelHeight};
    QImage image = whiteImage(MarginLeft + width + MarginRight, area.bottom() + MarginBottom + 12);
    QPainter painter(&image);
    painter.setFont(chartFont());
    // Lists of different length are cut to the shortest, so the indexing below stays within all
    // four.
    const int count = std::min({days.size(), means.size(), lows.size(), highs.size()});
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (int i = 0; i < count; ++i) {
        // Only lows and highs set the range; a mean is expected between its two, and one outside
        // the axis would be held at its edge.
        low = std::min(low, lows[i]);
        high = std::max(high, highs[i]);
    }
    // The comma puts both assignments under the condition. A limit may extend either end: for data
    // from 5 to 6, a lower limit of 8 raises the top to 8.
    if (validated.hasLower)
        low = std::min(low, validated.lower), high = std::max(high, validated.lower);
    if (validated.hasUpper)
        low = std::min(low, validated.upper), high = std::max(high, validated.upper);
    widen(low, high);
    const ValueAxis axis{area, low, high};
    drawValueAxis(painter, axis, axisTitle);
    drawValidatorLimits(painter, axis, validated);
    const QVector<int> columns = columnsOf(count, area);
    // The bars from low to high come first, in a lighter shade, so that the line and dots of the
    // means stay visible on top.
    painter.setPen(QPen(QColor::fromRgb(ChartPointColour).lighter(150), 3));
    QVector<int> rows;
    for (int i = 0; i < count; ++i) {
        painter.drawLine(columns[i], axis.rowOf(lows[i]), columns[i], axis.rowOf(highs[i]));
        rows << axis.rowOf(means[i]);
    }
    drawSeries(painter, columns, rows, {}, {});
    drawFrame(painter, area);
    drawBottomLabels(painter, area, image.width(), columns, days.mid(0, count), QStringLiteral("Day"));
    return image;
}

QImage twoYieldChart(const QStringList &days, const QVector<double> &firstPass, const QVector<double> &final,
                     int dataWidth)
{
    const int width = std::max(1, dataWidth);
    const Area area{MarginLeft, MarginTop, width, PanelHeight};
    QImage image = whiteImage(MarginLeft + width + MarginRight, area.bottom() + MarginBottom + 12);
    QPainter painter(&image);
    painter.setFont(chartFont());
    // Percentages have a fixed range, so nothing is gathered from the values, and 0 and 100 lie
    // exactly on the edges.
    const ValueAxis axis{area, 0, 100};
    drawValueAxis(painter, axis, QStringLiteral("Yield of units (%)"));
    const int count = std::min({days.size(), firstPass.size(), final.size()});
    const QVector<int> columns = columnsOf(count, area);
    const auto line = [&](const QVector<double> &percent, const QColor &colour) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(colour, 2));
        painter.setBrush(colour);
        for (int i = 0; i < count; ++i) {
            // NaN marks a day without a figure. It has to be skipped before rowOf(), which cannot
            // round it to a row. For 90, NaN, 95 two dots appear with no line between them.
            if (std::isnan(percent[i]))
                continue;
            const QPoint point(columns[i], axis.rowOf(percent[i]));
            if (i > 0 && !std::isnan(percent[i - 1]))
                painter.drawLine(QPoint(columns[i - 1], axis.rowOf(percent[i - 1])), point);
            painter.drawEllipse(point, 3, 3);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
    };
    // The first-pass line is drawn second and so covers the final one on days when both are equal.
    line(final, QColor::fromRgb(ControlLineColour));
    line(firstPass, QColor::fromRgb(ChartPointColour));
    // The legend, at the right.
    const QFontMetrics metrics(painter.font());
    // The legend sits in the right margin, which is free here as this chart draws no named levels.
    // Its colours have to match the two calls above.
    const int x = area.left + area.width + 6;
    painter.fillRect(x, area.top + 4, 12, 4, QColor::fromRgb(ChartPointColour));
    painter.setPen(QPen(Ink, 1));
    painter.drawText(x + 16, area.top + 4 + metrics.ascent() / 2, QStringLiteral("first pass"));
    painter.fillRect(x, area.top + 24, 12, 4, QColor::fromRgb(ControlLineColour));
    painter.drawText(x + 16, area.top + 24 + metrics.ascent() / 2, QStringLiteral("final"));
    drawFrame(painter, area);
    drawBottomLabels(painter, area, image.width(), columns, days.mid(0, count), QStringLiteral("Day of first test"));
    return image;
}
