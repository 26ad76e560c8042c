#include "audio/upsample.h"

#include <algorithm>

namespace {

// Filter arithmetic is 32-bit two's complement; unsigned arithmetic gives that wrap without overflow.
int32_t wrapped(uint32_t value)
{
    return static_cast<int32_t>(value);
}

int32_t filterStep(UpsampleFilterState &s, int32_t x)
{
    const uint32_t acc = 97u * (uint32_t(x) + uint32_t(s.x[3]) - 170u * uint32_t(s.y[1])) +
                         387u * (uint32_t(s.x[0]) + uint32_t(s.x[2])) + 580u * uint32_t(s.x[1]) +
                         16704u * uint32_t(s.y[0]) + 8108u * uint32_t(s.y[2]) - 1677u * uint32_t(s.y[3]);
    const int32_t y = wrapped(acc) >> 13;
    s.x[3] = s.x[2];
    s.x[2] = s.x[1];
    s.x[1] = s.x[0];
    s.x[0] = x;
    s.y[3] = s.y[2];
    s.y[2] = s.y[1];
    s.y[1] = s.y[0];
    s.y[0] = y;
    return y;
}

short clampToSample(int32_t value)
{
    return static_cast<short>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

} // namespace

void upsample16kTo48k(UpsampleFilterState &state, short sample, short out[3])
{
    out[0] = clampToSample(filterStep(state, 0));
    out[1] = clampToSample(filterStep(state, 0));
    out[2] = clampToSample(filterStep(state, 3 * int32_t(sample)));
}
