#include "remoteartist.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <cmath>
#include <cstdio>

namespace {

// Every label and brand name is painted in this family. Its file is loaded rather than looked up among
// the installed fonts, so the pictures are the same bytes on every machine, and hinting is off, since the
// systems hint differently (or, with a font missing, a look-up falls back to another font, or to none).
const QString labelFamily = QStringLiteral("DejaVu Sans");

// Why the labels cannot be painted as designed; empty when they can. Loads the font file on its first call.
QString labelFontProblem()
{
    static const QString problem = [] {
        // The file the build found; RF4CE_LABEL_FONT in the environment names another.
        QString file = qEnvironmentVariable("RF4CE_LABEL_FONT");
#ifdef RF4CE_LABEL_FONT_FILE
        if (file.isEmpty())
            file = QStringLiteral(RF4CE_LABEL_FONT_FILE);
#endif
        if (!file.isEmpty()) {
            const int id = QFontDatabase::addApplicationFont(file);
            if (id < 0)
                return QStringLiteral("cannot load the label font from %1").arg(file);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.contains(labelFamily))
                return QStringLiteral("the label font file %1 holds %2, not %3")
                    .arg(file, families.join(QStringLiteral(", ")), labelFamily);
        }
        QFont font(labelFamily);
        font.setBold(true);
        const QString found = QFontInfo(font).family();
        if (found != labelFamily || !QFontDatabase().styles(labelFamily).contains(QStringLiteral("Bold")))
            return QStringLiteral("the label font %1 Bold is not available (the font found is \"%2\"); give its "
                                  "file (DejaVuSans-Bold.ttf) in RF4CE_LABEL_FONT")
                .arg(labelFamily, found);
        return QString();
    }();
    return problem;
}

// Says why on the standard error when the labels cannot be painted. Not through Qt's log: on Windows that
// goes to the debugger unless the program has a console of its own.
bool refuseWithoutLabelFont()
{
    if (labelFontProblem().isEmpty())
        return false;
    std::fprintf(stderr, "%s\n", qPrintable(labelFontProblem()));
    return true;
}

QFont labelFont(int pixelSize)
{
    QFont font(labelFamily);
    font.setBold(true);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return font;
}

// The text centred in `area`, as outlines that Qt's own rasterizer fills: glyph images would come from
// the font library each Qt is built with, and its versions antialias the same glyph differently.
void drawLabel(QPainter &painter, const QRectF &area, const QFont &font, const QString &text, const QColor &colour)
{
    const QFontMetricsF metrics(font);
    const QPointF baseline(area.center().x() - metrics.horizontalAdvance(text) / 2,
                           area.center().y() + (metrics.ascent() - metrics.descent()) / 2);
    QPainterPath outlines;
    outlines.addText(baseline, font, text);
    painter.fillPath(outlines, colour);
}

// Words the key map reader looks for on the lines of a key block; a key name holding one would also set
// that field.
const QStringList keyFieldWords{QStringLiteral("Left"),   QStringLiteral("Top"),  QStringLiteral("Right"),
                                QStringLiteral("Bottom"), QStringLiteral("name"), QStringLiteral("code")};

QColor faceFor(const KeyDesign &key, const RemoteDesign &design, KeyLook look)
{
    switch (look) {
    case KeyLook::Lit:
        return design.litFace;
    case KeyLook::Pushed:
        return key.face.darker(135);
    case KeyLook::Rest:
        break;
    }
    return key.face;
}

QColor glyphColourFor(const KeyDesign &key, KeyLook look)
{
    if (look == KeyLook::Lit)
        return QColor(0x10, 0x10, 0x10);
    return key.face.lightness() > 150 ? QColor(0x26, 0x26, 0x26) : QColor(0xf4, 0xf4, 0xf4);
}

// The resolution written into the files: 100 dots per inch for each pixel a unit, so a remote keeps its
// printed size however finely it is painted. A new image takes the screen's, which varies from one machine
// to the next and changes again when the toolkit scales for a high-resolution screen.
constexpr int dotsPerMeterPerPixelPerUnit = 3937;

QImage blankPicture(QSize size, int pixelsPerUnit, QImage::Format format, Qt::GlobalColor ground)
{
    QImage picture(size, format);
    picture.setDotsPerMeterX(dotsPerMeterPerPixelPerUnit * pixelsPerUnit);
    picture.setDotsPerMeterY(dotsPerMeterPerPixelPerUnit * pixelsPerUnit);
    picture.fill(ground);
    return picture;
}

// A key's rectangle in pixels of the remote's pictures.
QRect pictureRect(const KeyDesign &key)
{
    return QRect(key.rect.topLeft() * picturePixelsPerUnit, key.rect.size() * picturePixelsPerUnit);
}

QPainterPath keyOutline(const KeyDesign &key)
{
    // A unit and a half in from the rectangle on every side, so the outline's pen and its antialiased
    // edges stay inside it too.
    const QRectF inner = QRectF(key.rect).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath path;
    switch (key.shape) {
    case KeyShape::Round:
        path.addEllipse(inner);
        break;
    case KeyShape::Pill: {
        const qreal radius = qMin(inner.width(), inner.height()) / 2;
        path.addRoundedRect(inner, radius, radius);
        break;
    }
    case KeyShape::Square:
        path.addRoundedRect(inner, 8, 8);
        break;
    }
    return path;
}

QPolygonF triangle(QPointF centre, qreal size, qreal angleDegrees)
{
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(angleDegrees);
    // Pointing up before the turn.
    return turn.map(QPolygonF({QPointF(0, -size), QPointF(size, size * 0.7), QPointF(-size, size * 0.7)}));
}

void drawGlyph(QPainter &painter, const KeyDesign &key, QColor colour)
{
    const QRectF area(key.rect);
    const QPointF centre = area.center();
    const qreal unit = qMin(area.width(), area.height()) / 4.0;
    painter.setPen(QPen(colour, qMax<qreal>(2.0, unit / 3.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    switch (key.glyph) {
    case KeyGlyph::Text: {
        // As large as the key's height allows, then smaller until the label fits between the key's ends.
        int pixelSize = int(qBound<qreal>(10, area.height() * 0.4, 22));
        QFont font = labelFont(pixelSize);
        while (pixelSize > 8 && QFontMetrics(font).horizontalAdvance(key.label) > area.width() - 14) {
            --pixelSize;
            font.setPixelSize(pixelSize);
        }
        drawLabel(painter, area, font, key.label, colour);
        break;
    }
    case KeyGlyph::Power: {
        const QRectF ring(centre.x() - unit * 1.3, centre.y() - unit * 1.2, unit * 2.6, unit * 2.6);
        painter.drawArc(ring, 120 * 16, 300 * 16);
        painter.drawLine(QPointF(centre.x(), centre.y() - unit * 1.6), QPointF(centre.x(), centre.y()));
        break;
    }
    case KeyGlyph::Microphone: {
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(centre.x() - unit * 0.5, centre.y() - unit * 1.6, unit, unit * 1.9), unit * 0.5,
                                unit * 0.5);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(centre.x() - unit, centre.y() - unit * 1.0, unit * 2, unit * 2), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(centre.x(), centre.y() + unit), QPointF(centre.x(), centre.y() + unit * 1.5));
        break;
    }
    case KeyGlyph::ArrowUp:
    case KeyGlyph::ArrowRight:
    case KeyGlyph::ArrowDown:
    case KeyGlyph::ArrowLeft: {
        const int quarterTurns = int(key.glyph) - int(KeyGlyph::ArrowUp);
        const qreal angles[] = {0, 180, 270, 90};
        painter.setBrush(colour);
        painter.drawPolygon(triangle(centre, unit * 0.8, angles[quarterTurns]));
        break;
    }
    case KeyGlyph::PlayPause: {
        painter.setBrush(colour);
        painter.drawPolygon(triangle(centre - QPointF(unit * 0.8, 0), unit * 0.7, 90));
        painter.drawLine(centre + QPointF(unit * 0.5, -unit * 0.7), centre + QPointF(unit * 0.5, unit * 0.7));
        painter.drawLine(centre + QPointF(unit * 1.1, -unit * 0.7), centre + QPointF(unit * 1.1, unit * 0.7));
        break;
    }
    case KeyGlyph::Rewind:
    case KeyGlyph::Forward: {
        const qreal angle = key.glyph == KeyGlyph::Forward ? 90 : 270;
        painter.setBrush(colour);
        painter.drawPolygon(triangle(centre - QPointF(unit * 0.55, 0), unit * 0.7, angle));
        painter.drawPolygon(triangle(centre + QPointF(unit * 0.55, 0), unit * 0.7, angle));
        break;
    }
    }
}

void drawKey(QPainter &painter, const KeyDesign &key, const RemoteDesign &design, KeyLook look)
{
    painter.save();
    painter.setClipRect(key.rect);
    const QPainterPath outline = keyOutline(key);
    const QColor face = faceFor(key, design, look);
    QLinearGradient shade(key.rect.topLeft(), key.rect.bottomLeft());
    shade.setColorAt(0, face.lighter(look == KeyLook::Pushed ? 100 : 112));
    shade.setColorAt(1, face.darker(look == KeyLook::Pushed ? 100 : 112));
    painter.setPen(QPen(face.darker(160), 1.5));
    painter.setBrush(shade);
    painter.drawPath(outline);
    drawGlyph(painter, key, glyphColourFor(key, look));
    painter.restore();
}

void drawBody(QPainter &painter, const RemoteDesign &design)
{
    const QRectF body = QRectF(QPointF(0, 0), QSizeF(design.size)).adjusted(12, 8, -12, -8);
    QLinearGradient shade(body.topLeft(), body.topRight());
    shade.setColorAt(0, design.body.darker(108));
    shade.setColorAt(0.5, design.body.lighter(106));
    shade.setColorAt(1, design.body.darker(112));
    painter.setPen(QPen(design.bodyEdge, 3));
    painter.setBrush(shade);
    painter.drawRoundedRect(body, 70, 70);

    if (design.microphoneGrille) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(design.labelColour.darker(180));
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 4; ++column)
                painter.drawEllipse(QPointF(132 + column * 12, 74 + row * 12), 2.5, 2.5);
        }
    }

    QFont font = labelFont(26);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    drawLabel(painter, QRectF(body.left(), body.bottom() - 90, body.width(), 50), font, design.brand,
              design.labelColour);
}

} // namespace

QImage paintRemote(const RemoteDesign &design, KeyLook look)
{
    if (refuseWithoutLabelFont())
        return QImage();
    QImage picture =
        blankPicture(design.size * picturePixelsPerUnit, picturePixelsPerUnit, QImage::Format_RGB32, Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A whole number of pixels a unit: each key's clip, a rectangle in units, stays a rectangle of whole
    // pixels, so nothing of a key reaches past its rectangle in the key map.
    painter.scale(picturePixelsPerUnit, picturePixelsPerUnit);
    drawBody(painter, design);
    for (const KeyDesign &key : design.keys)
        drawKey(painter, key, design, look);
    painter.end();
    return picture;
}

QImage paintIcon(const RemoteDesign &design, int size, int litKeyCode)
{
    if (refuseWithoutLabelFont())
        return QImage();
    QImage icon = blankPicture(QSize(size, size), 1, QImage::Format_ARGB32_Premultiplied, Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The remote lies on the square's diagonal, its top to the upper right. A rectangle turned by 45 degrees
    // takes a square of side (width + height) / sqrt(2), so the whole body fits with a small margin.
    const QSizeF body(design.size);
    const qreal turnedSide = (body.width() + body.height()) / std::sqrt(2.0);
    const qreal scale = size * 0.96 / turnedSide;
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(45);
    painter.scale(scale, scale);
    painter.translate(-body.width() / 2, -body.height() / 2);

    drawBody(painter, design);
    for (const KeyDesign &key : design.keys)
        drawKey(painter, key, design, key.code == litKeyCode ? KeyLook::Lit : KeyLook::Rest);
    painter.end();
    return icon;
}

QByteArray keyMapText(const RemoteDesign &design)
{
    QStringList lines;
    lines << QStringLiteral("; %1 key map, made by the profile generator").arg(design.name);
    lines << QStringLiteral("SumKey=%1").arg(design.keys.size());
    lines << QStringLiteral("TestTime=%1").arg(design.testTimeUnits);
    // The codec lines stand before the key blocks: reading stops after the last key.
    lines << design.codecLines;
    for (int i = 0; i < design.keys.size(); ++i) {
        const KeyDesign &key = design.keys.at(i);
        const QRect rect = pictureRect(key);
        lines << QString();
        lines << QStringLiteral("[key%1]").arg(i + 1);
        lines << QStringLiteral("name=%1").arg(key.name);
        lines << QStringLiteral("code=%1").arg(key.code);
        lines << QStringLiteral("Left=%1").arg(rect.left());
        lines << QStringLiteral("Top=%1").arg(rect.top());
        // The right and bottom edges lie just past the key: width is right - left.
        lines << QStringLiteral("Right=%1").arg(rect.left() + rect.width());
        lines << QStringLiteral("Bottom=%1").arg(rect.top() + rect.height());
    }
    lines << QString();
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QStringList designProblems(const RemoteDesign &design)
{
    QStringList problems;
    if (!labelFontProblem().isEmpty())
        problems << QStringLiteral("%1: %2").arg(design.name, labelFontProblem());
    const QRect picture(QPoint(0, 0), design.size);
    QSet<int> codes;
    for (const KeyDesign &key : design.keys) {
        for (const QString &word : keyFieldWords) {
            if (key.name.contains(word))
                problems << QStringLiteral("%1: key name \"%2\" holds \"%3\"").arg(design.name, key.name, word);
        }
        if (!picture.contains(key.rect))
            problems << QStringLiteral("%1: key \"%2\" lies outside the picture").arg(design.name, key.name);
        if (codes.contains(key.code))
            problems << QStringLiteral("%1: code %2 used twice").arg(design.name).arg(key.code);
        codes.insert(key.code);
    }
    for (int a = 0; a < design.keys.size(); ++a) {
        for (int b = a + 1; b < design.keys.size(); ++b) {
            if (design.keys.at(a).rect.intersects(design.keys.at(b).rect))
                problems << QStringLiteral("%1: keys \"%2\" and \"%3\" overlap")
                                .arg(design.name, design.keys.at(a).name, design.keys.at(b).name);
        }
    }
    return problems;
}
