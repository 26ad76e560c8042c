#include "remote/scaledpicture.h"

const QImage &ScaledPicture::fitted(const QImage &source, QSize viewSize, qreal devicePixelRatio)
{
    // QImage::cacheKey names the picture's data: it changes when the picture is modified, and a
    // different picture never shares it.
    if (source.cacheKey() != sourceKey || viewSize != fittedTo || devicePixelRatio != fittedRatio) {
        // Rounded as the window system rounds the window's own size to the screen's pixels. Scaling the
        // full-size picture straight to the screen's pixels keeps its detail: a picture scaled to the
        // device-independent size would be enlarged again by the painter, blurred or blocky.
        const QSize deviceSize = viewSize * devicePixelRatio;
        scaled = source.isNull() ? QImage() : source.scaled(deviceSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(devicePixelRatio);
        sourceKey = source.cacheKey();
        fittedTo = viewSize;
        fittedRatio = devicePixelRatio;
    }
    return scaled;
}

QSizeF deviceIndependentSize(const QImage &picture)
{
    return QSizeF(picture.size()) / picture.devicePixelRatio();
}
