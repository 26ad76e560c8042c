// Both block decoders and the saved-sample scaling on arbitrary blocks of arbitrary size.
#include "audio/adpcmdecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    // The first bytes choose the codec, the offset and the gain; the rest is the block, in a buffer of
    // exactly its size so that any read past its end is caught.
    const AudioDecodeType type = (data[0] & 1) ? MSADPCM : IMADPCM;
    const short offset = static_cast<short>(data[1] | (data[2] << 8));
    const short gain = static_cast<short>(data[3] | (data[4] << 8));
    const std::vector<unsigned char> block(data + 5, data + size);
    const int blockSize = static_cast<int>(block.size());

    int produced = 0;
    volatile long long sum = 0;
    const int reported = decodeBlock(block.empty() ? nullptr : block.data(), blockSize, type, [&](int16_t sample) {
        ++produced;
        const int scaled = scaleSample(sample, offset, gain);
        if (scaled < -32768 || scaled > 32767)
            std::abort();
        sum = sum + scaled;
    });
    if (produced != reported || reported != samplesPerBlock(type, blockSize))
        std::abort();
    return 0;
}
