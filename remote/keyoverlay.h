#ifndef KEYOVERLAY_H
#define KEYOVERLAY_H

#include <QRect>
#include <QSize>

// A key's rectangle on the scaled pictures. Width or height may be 0 or negative when the key map says so.
struct ScaledKeyRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The factor from unscaled to scaled picture pixels: the scaled overlay's height over the unscaled base
// picture's height, in single precision. 0 when the base picture has no height.
float overlayScale(int scaledOverlayHeight, int basePictureHeight);

// The key rectangle scaled by the factor, each value truncated toward zero. Values beyond the int range
// saturate instead of overflowing.
ScaledKeyRect scaledKeyRect(int left, int top, int right, int bottom, float scale);

// The part of a scaled overlay of the given size to draw for the key: the key rectangle limited to the
// overlay, or the whole overlay when the key's width or height is not positive. An empty rectangle when
// the key lies wholly outside the overlay. The piece is drawn with its top-left corner at (key.x, key.y).
QRect overlaySourceRect(const ScaledKeyRect &key, QSize overlaySize);

#endif // KEYOVERLAY_H
