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
    // smooth filtering. Scaled again only when the source picture or the view's size differs from the
    // last call; a picture that is modified or replaced is a different source.
    const QImage &fitted(const QImage &source, QSize viewSize);

private:
    qint64 sourceKey = 0;
    QSize fittedTo;
    QImage scaled;
};

#endif // SCALEDPICTURE_H
