#include "remote/scaledpicture.h"

const QImage &ScaledPicture::fitted(const QImage &source, QSize viewSize)
{
    // QImage::cacheKey names the picture's data: it changes when the picture is modified, and a
    // different picture never shares it.
    if (source.cacheKey() != sourceKey || viewSize != fittedTo) {
        scaled = source.isNull() ? QImage() : source.scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        sourceKey = source.cacheKey();
        fittedTo = viewSize;
    }
    return scaled;
}
