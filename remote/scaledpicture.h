#ifndef SCALEDPICTURE_H
#define SCALEDPICTURE_H

#include <QImage>
#include <QSize>

// A picture scaled to fit a view, kept from one paint to the next. The window paints the remote on every
// paint that reaches it, and a smooth scale from the full-size picture costs about a hundred times more
// than drawing a picture already scaled.
class ScaledPicture
{
public:
    // `source` scaled to the largest size that fits inside `viewSize` with its aspect ratio kept, with
    // smooth filtering. `viewSize` is in device-independent pixels; the picture is scaled to that size in
    // the screen's own pixels (`viewSize` times `devicePixelRatio`) and carries that ratio, so that a
    // painter draws it at the view's size without scaling it again. Scaled again only when the source
    // picture, the view's size or the ratio differs from the last call; a picture that is modified or
    // replaced is a different source.
    const QImage &fitted(const QImage &source, QSize viewSize, qreal devicePixelRatio = 1.0);

private:
    qint64 sourceKey = 0;
    QSize fittedTo;
    qreal fittedRatio = 1.0;
    QImage scaled;
};

// The size a picture covers where it is drawn, in device-independent pixels.
QSizeF deviceIndependentSize(const QImage &picture);

#endif // SCALEDPICTURE_H
