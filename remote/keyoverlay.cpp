/*
 * Scales a key's rectangle from unscaled picture coordinates and picks the part of an overlay to
 * draw for it. The factor from overlayScale goes into scaledKeyRect, whose result
 * overlaySourceRect clips to the overlay. Nothing is kept between calls.
 */
#include "remote/keyoverlay.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace {

int truncateToInt(float value)
{
    // Casting NaN or an out-of-range float to int is undefined in C++, so these cases are settled
    // before the cast.
    if (std::isnan(value))
        return 0;
    // 2^31 is exactly representable as a float; every float below it and above -2^31 fits an int.
    constexpr float twoToThe31 = 2147483648.0f;
    if (value >= twoToThe31)
        return std::numeric_limits<int>::max();
    if (value <= -twoToThe31)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

float overlayScale(int scaledOverlayHeight, int basePictureHeight)
{
    if (basePictureHeight <= 0)
        return 0.0f;
    return static_cast<float>(scaledOverlayHeight) / static_cast<float>(basePictureHeight);
}

ScaledKeyRect scaledKeyRect(int left, int top, int right, int bottom, float scale)
{
    // The differences are taken in 64 bits: right - left of two extreme values does not fit an int.
    const qint64 width = qint64(right) - qint64(left);
    const qint64 height = qint64(bottom) - qint64(top);
    ScaledKeyRect rect;
    rect.x = truncateToInt(static_cast<float>(left) * scale);
    rect.y = truncateToInt(static_cast<float>(top) * scale);
    // The size is truncated on its own, not taken from scaled edges: left 3 and right 6 at 0.5
    // give x 1 and width 1.
    rect.width = truncateToInt(static_cast<float>(width) * scale);
    rect.height = truncateToInt(static_cast<float>(height) * scale);
    return rect;
}

QRect overlaySourceRect(const ScaledKeyRect &key, QSize overlaySize)
{
    if (overlaySize.isEmpty())
        return QRect();
    if (key.width <= 0 || key.height <= 0)
        return QRect(QPoint(0, 0), overlaySize);
    const qint64 x1 = qMax<qint64>(key.x, 0);
    const qint64 y1 = qMax<qint64>(key.y, 0);
    // Summed in 64 bits because a saturated x plus a width can pass the int range. With x -5,
    // width 20 and an overlay 10 wide, x1 is 0 and x2 is 10.
    const qint64 x2 = qMin<qint64>(qint64(key.x) + key.width, overlaySize.width());
    const qint64 y2 = qMin<qint64>(qint64(key.y) + key.height, overlaySize.height());
    if (x2 <= x1 || y2 <= y1)
        return QRect();
    return QRect(int(x1), int(y1), int(x2 - x1), int(y2 - y1));
}
