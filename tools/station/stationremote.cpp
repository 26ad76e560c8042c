/*
 * Paints a remote's picture with the test marks over its keys, and holds the helpers that lay the
 * remote out beside a fixture's steps and put a mark into words. setProfile() and setMarks() store
 * what they are given and ask for a repaint. paintEvent() then takes position and scale from
 * pictureArea(), draws the scaled picture and goes through the keys, looking each one's mark up by
 * its code. A new profile drops the marks, so the profile has to be set before its marks.
 */
#include "stationremote.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

// The marks' colours: the same meaning wherever the station shows a verdict.
const QColor nextColour(0x1e, 0x64, 0xe6);
const QColor passedColour(0x1e, 0x9e, 0x3c);
const QColor failedColour(0xd0, 0x21, 0x21);
const QColor heldColour(0xe8, 0x9a, 0x00);

QColor markColour(StationRemote::KeyMark mark)
{
    switch (mark) {
    case StationRemote::KeyMark::Next:
        return nextColour;
    case StationRemote::KeyMark::Passed:
        return passedColour;
    case StationRemote::KeyMark::Failed:
        return failedColour;
    case StationRemote::KeyMark::Held:
        return heldColour;
    case StationRemote::KeyMark::None:
        break;
    }
    // An invalid colour; paintEvent() skips unmarked keys before it asks, so none is drawn with
    // it.
    return QColor();
}

} // namespace

StationRemote::StationRemote(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("remote"));
}

void StationRemote::setProfile(const QImage &base, const QImage &lit, const QVector<KeyProfile> &profileKeys)
{
    basePicture = base;
    litPicture = lit;
    keys = profileKeys;
    // The marks go by key code, and a code can mean another key, or none, in the new profile.
    marks.clear();
    update();
}

bool StationRemote::setMarks(const QHash<int, KeyMark> &keyMarks)
{
    if (keyMarks == marks)
        return false;
    marks = keyMarks;
    update();
    return true;
}

RemoteArrangement arrangeRemoteBesideSteps(const QSize &area, const QSize &picture, const QSize &steps)
{
    RemoteArrangement arrangement;
    if (picture.isEmpty() || area.isEmpty())
        return arrangement;
    // The height the picture reaches in a box with its shape kept. A box without room counts as 0,
    // so steps as wide or as high as the area rule that arrangement out.
    const auto fittedHeight = [&picture](int width, int height) {
        if (width <= 0 || height <= 0)
            return 0.0;
        return QSizeF(picture).scaled(QSizeF(width, height), Qt::KeepAspectRatio).height();
    };
    const double beside = fittedHeight(area.width() - steps.width(), area.height());
    const double below = fittedHeight(area.width(), area.height() - steps.height());
    // A tie stays below. For an area of 600 x 600, a picture of 100 x 250 and steps of 200 x 200,
    // beside gives a height of 600 and below 400, so the remote goes beside, 240 wide.
    if (beside > below) {
        arrangement.besideSteps = true;
        // Rounded up, so that a lost fraction of a pixel in width does not shrink the height too,
        // but never beyond what the steps leave.
        arrangement.remoteWidth =
            qMin(area.width() - steps.width(), int(std::ceil(beside * picture.width() / picture.height())));
    }
    return arrangement;
}

QString keyMarkWord(StationRemote::KeyMark mark)
{
    switch (mark) {
    case StationRemote::KeyMark::Next:
        return QStringLiteral("next");
    case StationRemote::KeyMark::Passed:
        return QStringLiteral("passed");
    case StationRemote::KeyMark::Failed:
        return QStringLiteral("failed");
    case StationRemote::KeyMark::Held:
        return QStringLiteral("held");
    case StationRemote::KeyMark::None:
        break;
    }
    return QString();
}

QSize StationRemote::sizeHint() const
{
    return QSize(240, 600);
}

QSize StationRemote::minimumSizeHint() const
{
    return QSize(80, 200);
}

QRectF StationRemote::pictureArea(qreal *scale) const
{
    *scale = 0;
    // The scale stays 0 and the area empty, which paintEvent() takes as nothing to draw.
    if (basePicture.isNull() || basePicture.height() <= 0)
        return QRectF();
    // With the shape kept, one factor serves both directions. A picture of 480 x 1200 in a widget
    // of 300 x 600 becomes 240 x 600, with scale 0.5 and 30 pixels free on either side.
    const QSizeF fitted = QSizeF(basePicture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    *scale = fitted.height() / basePicture.height();
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void StationRemote::paintEvent(QPaintEvent *event)
{
    qreal scale = 0;
    const QRectF area = pictureArea(&scale);
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QSize viewSize = area.size().toSize();
    const qreal ratio = devicePixelRatioF();
    painter.drawImage(area.topLeft(), scaledBase.fitted(basePicture, viewSize, ratio));
    // Null without a lit picture: a passed key then gets its outline alone.
    const QImage *lit = litPicture.isNull() ? nullptr : &scaledLit.fitted(litPicture, viewSize, ratio);

    painter.setRenderHint(QPainter::Antialiasing);
    for (const KeyProfile &key : qAsConst(keys)) {
        const KeyMark keyMark = marks.value(key.code, KeyMark::None);
        if (keyMark == KeyMark::None)
            continue;
        // Key bounds are in the picture's own pixels. At scale 0.5 with the area starting at 30, a
        // key from 100 to 180 starts at 80 and is 40 wide.
        const QRectF keyRect(area.left() + key.left * scale, area.top() + key.top * scale,
                             (key.right - key.left) * scale, (key.bottom - key.top) * scale);
        if (keyRect.width() <= 0 || keyRect.height() <= 0 || !event->region().intersects(keyRect.toAlignedRect()))
            continue;
        if (keyMark == KeyMark::Passed && lit) {
            // The lit picture's piece under the key, in its own (device) pixels.
            const QRectF source((keyRect.topLeft() - area.topLeft()) * ratio, keyRect.size() * ratio);
            painter.drawImage(keyRect, *lit, source);
        }
        const QColor colour = markColour(keyMark);
        // The line grows with the key but stays visible on a small one: 4 for a key 40 high, 2 for
        // anything up to 20.
        const qreal pen = qMax<qreal>(2, keyRect.height() / 10);
        if (keyMark == KeyMark::Failed) {
            QColor fill = colour;
            // Translucent, so the key's print still shows through under the cross.
            fill.setAlpha(110);
            painter.fillRect(keyRect, fill);
            painter.setPen(QPen(colour, pen));
            painter.drawLine(keyRect.topLeft(), keyRect.bottomRight());
            painter.drawLine(keyRect.topRight(), keyRect.bottomLeft());
        }
        // The key to press now: a wide outline standing off the key, seen from across the bench.
        const qreal outset = keyMark == KeyMark::Next ? pen * 1.5 : pen / 2;
        // For a pen of 4, the next key's outline is 6.4 wide and centred 6 outside the key, which
        // leaves a gap. The others are 4 wide and centred 2 outside, so their inner side touches
        // the key's edge.
        painter.setPen(QPen(colour, keyMark == KeyMark::Next ? pen * 1.6 : pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(keyRect.adjusted(-outset, -outset, outset, outset), pen, pen);
    }
}
