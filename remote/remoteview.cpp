#include "app/dialog.h"

#include "app/dialogform.h"
#include "protocol/packetrules.h"
#include "remote/keyoverlay.h"
#include "remote/remoteprofile.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace {

// Every key with the code moves the index, so the last match in the key map wins; no match keeps it.
int lastKeyIndexWithCode(const RemoteProfile &profile, int code, int currentIndex)
{
    int index = currentIndex;
    for (int i = 0; i < profile.keys.size(); ++i) {
        if (profile.keys.at(i)->code == code)
            index = i;
    }
    return index;
}

} // namespace

// What the window paints of the remote in its current state, from pictures already scaled to the view in
// the screen's pixels. Places on the window are in device-independent pixels, pieces of a picture in its
// own (device) pixels.
struct RemoteDrawing
{
    const QImage *base = nullptr;
    QRectF baseTarget; // where the scaled base picture goes on the window
    const QImage *overlay = nullptr;
    QRect overlaySource;  // the piece of the scaled overlay
    QRectF overlayTarget; // where that piece goes on the window
    QRect area;           // every pixel of the window that the two drawings touch
};

void Dialog::keyCodePressed(int keyCode, unsigned char keyFlags)
{
    if (keyCode == VoiceEndKeyCode) {
        keyPressed = false;
        keyReleased = true;
        repaintRemote();
        return;
    }
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return;
    const RemoteProfile *profile = remoteProfiles.at(currentProfileIndex);

    if (keyCode == VoiceStartKeyCode) {
        litKeyIndex = lastKeyIndexWithCode(*profile, VoiceKeyCode, litKeyIndex);
        keyPressed = true;
        repaintRemote();
        return;
    }

    litKeyIndex = lastKeyIndexWithCode(*profile, keyCode, litKeyIndex);
    switch (keyFlags) {
    case TimedPressKeyFlags:
        keyPressed = true;
        // Timers are never cancelled: each one releases whatever key is lit when it runs out. A negative
        // test time from a key map releases at once rather than never.
        QTimer::singleShot(qMax(0, profile->testTime), this, &Dialog::on_timeout);
        break;
    case HoldKeyFlags:
        keyPressed = true;
        break;
    case ReleaseKeyFlags:
        keyPressed = false;
        keyReleased = true;
        break;
    default:
        break;
    }
    repaintRemote();
}

void Dialog::on_timeout()
{
    keyPressed = false;
    keyReleased = true;
    repaintRemote();
}

void Dialog::on_profileComboBox_currentIndexChanged(int index)
{
    currentProfileIndex = index;
    showAudioGroupForProfile();
    litKeyIndex = 0;
    selfTestStep = 0;
    keyPressed = false;
    keyReleased = false;
    repaint();
}

// The remote and the key's overlay, each scaled once per view size and picture. Returns false when
// nothing of the remote is drawn.
bool Dialog::remoteDrawing(RemoteDrawing &drawing)
{
    drawing = RemoteDrawing();
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return false;
    const RemoteProfile *profile = remoteProfiles.at(currentProfileIndex);
    // Nothing is drawn from an empty picture, and without a base height there is no scale for a key.
    if (profile->basePicture.isNull())
        return false;

    // The pictures are scaled to the view in the screen's own pixels, so that a high-resolution screen
    // shows the full-size picture's detail; at a ratio of 1 these are the view's pixels.
    const QSize viewSize = ui->remoteViewWidget->size();
    const qreal ratio = devicePixelRatioF();
    drawing.base = &scaledBasePicture.fitted(profile->basePicture, viewSize, ratio);
    drawing.baseTarget = QRectF(QPointF(0, 0), deviceIndependentSize(*drawing.base));
    drawing.area = drawing.baseTarget.toAlignedRect();

    const QImage *overlaySource = nullptr;
    ScaledPicture *scaledOverlay = nullptr;
    if (keyPressed) {
        overlaySource = &profile->pressedPicture;
        scaledOverlay = &scaledPressedPicture;
    } else if (keyReleased) {
        overlaySource = &profile->releasedPicture;
        scaledOverlay = &scaledReleasedPicture;
    } else {
        return true;
    }
    // A profile without keys, or an index that names none, has no rectangle to cut.
    if (overlaySource->isNull() || litKeyIndex < 0 || litKeyIndex >= profile->keys.size())
        return true;

    // The key's rectangle is scaled to the overlay's own pixels and placed on the window at that divided
    // by the ratio.
    const QImage &overlay = scaledOverlay->fitted(*overlaySource, viewSize, ratio);
    const float scale = overlayScale(overlay.height(), profile->basePicture.height());
    const KeyProfile *key = profile->keys.at(litKeyIndex);
    const ScaledKeyRect keyRect = scaledKeyRect(key->left, key->top, key->right, key->bottom, scale);
    const QRect source = overlaySourceRect(keyRect, overlay.size());
    if (source.isEmpty())
        return true;
    drawing.overlay = &overlay;
    drawing.overlaySource = source;
    // In floating point: a key far outside the picture has a corner near the int limits. What lies
    // outside the window is never drawn, so the area stops at the window's edges.
    drawing.overlayTarget = QRectF(QPointF(keyRect.x, keyRect.y) / ratio, QSizeF(source.size()) / ratio);
    const QRectF overlayArea = drawing.overlayTarget.intersected(QRectF(rect()));
    if (!overlayArea.isEmpty())
        drawing.area |= overlayArea.toAlignedRect();
    return true;
}

// A key's light must show before the slot returns, so the remote is repainted at once; only the remote's
// part of the window, as it was shown last and as it shows now, is painted again.
void Dialog::repaintRemote()
{
    RemoteDrawing drawing;
    remoteDrawing(drawing);
    QRegion area(QRect(QPoint(0, 0), ui->remoteViewWidget->size()));
    area += shownRemoteArea;
    area += drawing.area;
    shownRemoteArea = drawing.area;
    repaint(area);
}

void Dialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    RemoteDrawing drawing;
    if (!remoteDrawing(drawing) || !event->region().intersects(drawing.area))
        return;
    QPainter painter(this);
    painter.drawImage(drawing.baseTarget, *drawing.base);
    if (drawing.overlay)
        painter.drawImage(drawing.overlayTarget, *drawing.overlay, QRectF(drawing.overlaySource));
}
