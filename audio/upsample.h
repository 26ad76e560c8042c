#ifndef UPSAMPLE_H
#define UPSAMPLE_H

#include <cstdint>

// History of the 48 kHz low-pass filter: the last four inputs and the last four outputs, newest first.
// Outputs are kept before clamping, so an overshoot does not distort the filter's memory.
struct UpsampleFilterState
{
    int32_t x[4] = {0, 0, 0, 0};
    int32_t y[4] = {0, 0, 0, 0};
};

// Turns one 16 kHz sample into three 48 kHz samples: the inputs 0, 0 and 3 * sample (the new sample last,
// tripled to make up for the two stuffed zeros) pass through a fourth-order recursive low-pass filter with
// the numerator 97, 387, 580, 387, 97 over 2^13, flat to about 6 kHz and about -49 dB at the 16 kHz images.
void upsample16kTo48k(UpsampleFilterState &state, short sample, short out[3]);

#endif // UPSAMPLE_H
