#ifndef STATIONREMOTE_H
#define STATIONREMOTE_H

#include "remote/profilekey.h"
#include "remote/scaledpicture.h"

#include <QHash>
#include <QImage>
#include <QVector>
#include <QWidget>

// The station's painted remote: the profile's picture as large as the widget allows, each key marked by
// how the key test has it. The pictures are scaled once per size and screen ratio (crisp on a screen at
// 200 %); the marks are drawn as shapes over them.
class StationRemote : public QWidget
{
    Q_OBJECT

public:
    enum class KeyMark { None, Next, Passed, Failed, Held };

    explicit StationRemote(QWidget *parent = nullptr);

    // The remote as drawn, the remote with every key lit (a passed key shows lit), and its keys.
    void setProfile(const QImage &base, const QImage &lit, const QVector<KeyProfile> &keys);
    // How each key (by code) is marked; a code not given is not marked. True when a mark changed.
    bool setMarks(const QHash<int, KeyMark> &marks);
    KeyMark mark(int code) const { return marks.value(code, KeyMark::None); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the scaled picture goes in the widget, and the factor from the picture's pixels to the widget's.
    QRectF pictureArea(qreal *scale) const;

    QImage basePicture;
    QImage litPicture;
    QVector<KeyProfile> keys;
    QHash<int, KeyMark> marks;
    ScaledPicture scaledBase;
    ScaledPicture scaledLit;
};

// Where the remote goes in a fixture's column: beside the steps (then `remoteWidth` wide, the picture's width
// at the area's full height, or what the steps leave) or below them (the area's full width).
struct RemoteArrangement
{
    bool besideSteps = false;
    int remoteWidth = 0;
};
// Whichever of the two shows a picture of `picture`'s shape larger in `area`, the steps taking `steps` (their
// width beside the remote, their height above it).
RemoteArrangement arrangeRemoteBesideSteps(const QSize &area, const QSize &picture, const QSize &steps);

// "next", "passed", "failed", "held"; empty for a key not marked.
QString keyMarkWord(StationRemote::KeyMark mark);

#endif // STATIONREMOTE_H
