#include "app/messageboxicons.h"

#include <QFont>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace {

struct SignLook
{
    QColor disc;
    QColor sign;
    QString text; // empty: a cross of two strokes
};

bool signLookFor(QStyle::StandardPixmap kind, SignLook *look)
{
    switch (kind) {
    case QStyle::SP_MessageBoxInformation:
        *look = {QColor(0x2f, 0x6f, 0xc4), Qt::white, QStringLiteral("i")};
        return true;
    case QStyle::SP_MessageBoxQuestion:
        *look = {QColor(0x4b, 0x5f, 0xc8), Qt::white, QStringLiteral("?")};
        return true;
    case QStyle::SP_MessageBoxWarning:
        *look = {QColor(0xf0, 0xa8, 0x1c), QColor(0x26, 0x26, 0x26), QStringLiteral("!")};
        return true;
    case QStyle::SP_MessageBoxCritical:
        *look = {QColor(0xd0, 0x34, 0x2c), Qt::white, QString()};
        return true;
    default:
        return false;
    }
}

// The disc fills `area` but for a thin margin; the sign stands in its middle, in the application's font.
void drawSign(QPainter &painter, const QRectF &area, const SignLook &look)
{
    const qreal side = qMin(area.width(), area.height());
    if (side <= 0)
        return;
    const QRectF disc(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const qreal edge = qMax<qreal>(1.0, side / 32);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(disc.topLeft(), disc.bottomLeft());
    shade.setColorAt(0, look.disc.lighter(125));
    shade.setColorAt(1, look.disc.darker(110));
    painter.setPen(QPen(look.disc.darker(140), edge));
    painter.setBrush(shade);
    painter.drawEllipse(disc.adjusted(edge, edge, -edge, -edge));

    if (look.text.isEmpty()) {
        const qreal arm = side * 0.2;
        painter.setPen(QPen(look.sign, side * 0.12, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(disc.center() + QPointF(-arm, -arm), disc.center() + QPointF(arm, arm));
        painter.drawLine(disc.center() + QPointF(-arm, arm), disc.center() + QPointF(arm, -arm));
    } else {
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(qMax(1, int(side * 0.62)));
        QPainterPath sign;
        sign.addText(QPointF(0, 0), font, look.text);
        sign.translate(disc.center() - sign.boundingRect().center());
        painter.fillPath(sign, look.sign);
    }
    painter.restore();
}

// Draws the icon afresh for every size asked for, so a screen of any resolution gets its own pixels. Every
// mode has the same look: a message box shows its icon only as it is.
class DrawnIconEngine : public QIconEngine
{
public:
    explicit DrawnIconEngine(const SignLook &look) : look(look) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        drawSign(*painter, QRectF(rect), look);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        drawSign(painter, QRectF(QPointF(0, 0), QSizeF(size)), look);
        painter.end();
        return QPixmap::fromImage(picture);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine *clone() const override { return new DrawnIconEngine(look); }

private:
    SignLook look;
};

} // namespace

QIcon messageBoxIcon(QStyle::StandardPixmap kind)
{
    SignLook look;
    if (!signLookFor(kind, &look))
        return QIcon();
    return QIcon(new DrawnIconEngine(look));
}

bool hasPixelsFor(const QIcon &icon, QSize deviceSize)
{
    const QList<QSize> sizes = icon.availableSizes();
    return std::any_of(sizes.begin(), sizes.end(), [deviceSize](QSize size) {
        return size.width() >= deviceSize.width() && size.height() >= deviceSize.height();
    });
}

int MessageBoxIconStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    const int side = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric != PM_MessageBoxIconSize)
        return side;
    // An icon is never shown larger than its largest picture; one without sizes draws at any.
    int largest = 0;
    for (QSize size : QProxyStyle::standardIcon(SP_MessageBoxInformation, option, widget).availableSizes())
        largest = qMax(largest, qMin(size.width(), size.height()));
    return largest > 0 ? qMin(side, largest) : side;
}

QIcon MessageBoxIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                        const QWidget *widget) const
{
    const QIcon own = QProxyStyle::standardIcon(standardIcon, option, widget);
    const QIcon drawn = messageBoxIcon(standardIcon);
    if (drawn.isNull())
        return own;
    // A message box takes its icon before it is shown, at the largest ratio of the screens (or at 1 when
    // the application does not take pictures at the screens' resolution).
    const qreal ratio =
        QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps) ? qGuiApp->devicePixelRatio() : qreal(1.0);
    const int side = pixelMetric(PM_MessageBoxIconSize, option, widget);
    return hasPixelsFor(own, QSize(side, side) * ratio) ? own : drawn;
}
