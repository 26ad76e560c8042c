#include "app/dialog.h"

#include "app/dialogform.h"
#include "audio/rf4ceaudiohandler.h"
#include "remote/keyoverlay.h"
#include "remote/remoteprofile.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace {

// Key codes the protocol side reports for the start and end of a voice recording, and the code of the
// microphone key that stays lit while one runs.
constexpr int voiceStartKeyCode = -1;
constexpr int voiceEndKeyCode = -2;
constexpr int microphoneKeyCode = 11;

// Key flags of a key report.
constexpr unsigned char keyFlagsRelease = 0;
constexpr unsigned char keyFlagsHold = 1;
constexpr unsigned char keyFlagsTimedPress = 3;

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

void Dialog::keyCodePressed(int keyCode, unsigned char keyFlags)
{
    if (keyCode == voiceEndKeyCode) {
        keyPressed = false;
        keyReleased = true;
        if (audioHandler)
            audioHandler->endAudioStream();
        repaint();
        return;
    }
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return;
    const RemoteProfile *profile = remoteProfiles.at(currentProfileIndex);

    if (keyCode == voiceStartKeyCode) {
        litKeyIndex = lastKeyIndexWithCode(*profile, microphoneKeyCode, litKeyIndex);
        keyPressed = true;
        repaint();
        return;
    }

    litKeyIndex = lastKeyIndexWithCode(*profile, keyCode, litKeyIndex);
    switch (keyFlags) {
    case keyFlagsTimedPress:
        keyPressed = true;
        // Timers are never cancelled: each one releases whatever key is lit when it runs out. A negative
        // test time from a key map releases at once rather than never.
        QTimer::singleShot(qMax(0, profile->testTime), this, &Dialog::on_timeout);
        break;
    case keyFlagsHold:
        keyPressed = true;
        break;
    case keyFlagsRelease:
        keyPressed = false;
        keyReleased = true;
        break;
    default:
        break;
    }
    repaint();
}

void Dialog::on_timeout()
{
    keyPressed = false;
    keyReleased = true;
    repaint();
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

void Dialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return;
    const RemoteProfile *profile = remoteProfiles.at(currentProfileIndex);
    // Nothing is drawn from an empty picture, and without a base height there is no scale for a key.
    if (profile->basePicture.isNull())
        return;

    const QSize viewSize = ui->remoteViewWidget->size();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0),
                      profile->basePicture.scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    const QImage *overlaySource = nullptr;
    if (keyPressed)
        overlaySource = &profile->pressedPicture;
    else if (keyReleased)
        overlaySource = &profile->releasedPicture;
    else
        return;
    // A profile without keys, or an index that names none, has no rectangle to cut.
    if (overlaySource->isNull() || litKeyIndex < 0 || litKeyIndex >= profile->keys.size())
        return;

    const QImage overlay = overlaySource->scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const float scale = overlayScale(overlay.height(), profile->basePicture.height());
    const KeyProfile *key = profile->keys.at(litKeyIndex);
    const ScaledKeyRect keyRect = scaledKeyRect(key->left, key->top, key->right, key->bottom, scale);
    const QRect source = overlaySourceRect(keyRect, overlay.size());
    if (source.isEmpty())
        return;
    // In floating point: a key far outside the picture has a corner near the int limits.
    painter.drawImage(QPointF(keyRect.x, keyRect.y), overlay, QRectF(source));
}
