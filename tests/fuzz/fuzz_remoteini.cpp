// The "remote.ini" reader on arbitrary bytes, and the key-rectangle arithmetic on every key it yields.
#include "remote/keyoverlay.h"
#include "remote/remoteinireader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(bytes, contents, codec);
    if (contents.keys.size() > maxRemoteIniKeys)
        std::abort();

    // Lay every key over a picture the way the painter does, at a few view heights.
    for (const KeyProfile &key : contents.keys) {
        for (int height : {0, 1, 600, 900, 100000}) {
            const float scale = overlayScale(height, 900);
            const ScaledKeyRect rect = scaledKeyRect(key.left, key.top, key.right, key.bottom, scale);
            const QRect source = overlaySourceRect(rect, QSize(height / 3, height));
            if (!source.isEmpty() && !QRect(0, 0, height / 3, height).contains(source))
                std::abort();
        }
    }
    return 0;
}
