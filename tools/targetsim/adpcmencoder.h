#ifndef ADPCMENCODER_H
#define ADPCMENCODER_H

#include <cstdint>

// Encoders for the two voice block layouts, the inverse of the decoders beside them. They stand in for
// the remote's microphone driver where the tool is exercised without hardware. Byte 0 (sequence number
// and overflow flag) is left 0 for the caller to fill in.

// The IMA encoder's state runs on from block to block: each block's header carries the step index and
// the predictor (the last sample of the previous block) that the decoder starts from.
struct ImaEncoderState
{
    int predictor = 0;
    int stepIndex = 0;
};

// Encodes 2 * (size - 4) samples into one IMA ADPCM block of `size` bytes. Does nothing when the block
// cannot hold its header and one data byte.
void imaEncodeBlock(const int16_t *samples, unsigned char *block, int size, ImaEncoderState &state);

// Encodes 2 + 2 * (size - 8) samples into one Microsoft ADPCM block of `size` bytes, choosing the
// coefficient pair that reproduces them best. Does nothing when the block cannot hold its header and one
// data byte.
void msEncodeBlock(const int16_t *samples, unsigned char *block, int size);

#endif // ADPCMENCODER_H
