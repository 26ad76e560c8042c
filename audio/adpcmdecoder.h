#ifndef ADPCMDECODER_H
#define ADPCMDECODER_H

#include "audio/codecsettings.h"

#include <cstdint>

// Decoders for the two voice block layouts the remote sends. Every block starts with a byte holding the
// overflow flag (bit 7) and the sequence number (bits 0 to 6); the decoders skip it.
//
// IMA ADPCM block:
//   +0  sequence / overflow
//   +1  initial step index (0 to 88; larger values are taken as 88)
//   +2  initial predictor, signed 16-bit little-endian; seeds the decoder but is not itself a sample
//   +4  codes, two per byte, high nibble first: 2 * (size - 4) samples
//
// Microsoft ADPCM block (byte 0 followed by a standard mono block header):
//   +0  sequence / overflow
//   +1  coefficient pair index (values above 6 select pair 6)
//   +2  initial delta, unsigned 16-bit little-endian
//   +4  sample 1 (the newer), signed 16-bit little-endian
//   +6  sample 2, signed 16-bit little-endian
//   +8  codes, two per byte, high nibble first
//   Output: sample 2, sample 1, then one sample per code: 2 + 2 * (size - 8) samples.
//
// Blocks shorter than their header yield nothing; nothing is ever read outside [block, block + size).

constexpr int ImaBlockHeaderSize = 4;
constexpr int MsBlockHeaderSize = 8;
constexpr int MsMinimumDelta = 16;

struct ImaDecoderState
{
    int predictor;
    int stepIndex;
};

struct MsDecoderState
{
    int sample1;
    int sample2;
    uint16_t delta;
    int coefficient1;
    int coefficient2;
};

// Number of samples one block of the given size yields (0 when the block cannot hold its header).
int imaSamplesPerBlock(int size);
int msSamplesPerBlock(int size);
int samplesPerBlock(AudioDecodeType type, int size);

// Header size of a decoder; a block must be longer than this to carry any coded sample.
int blockHeaderSize(AudioDecodeType type);

// Read a block header into a fresh decoder state. The block must hold at least the header.
ImaDecoderState imaReadHeader(const unsigned char *block);
MsDecoderState msReadHeader(const unsigned char *block);

// Decode one 4-bit code (0 to 15), update the state and return the new sample.
int16_t imaExpandNibble(ImaDecoderState &state, unsigned code);
int16_t msExpandNibble(MsDecoderState &state, unsigned code);

// (sample - offset) * gain, clamped to the signed 16-bit range: the value saved to a recording.
int16_t scaleSample(int sample, short offset, short gain);

// Decode one block, handing each sample in output order to sink(int16_t). Returns the number of samples.
template <typename Sink> int imaDecodeBlock(const unsigned char *block, int size, Sink &&sink)
{
    if (block == nullptr || size < ImaBlockHeaderSize)
        return 0;
    ImaDecoderState state = imaReadHeader(block);
    for (int i = ImaBlockHeaderSize; i < size; ++i) {
        sink(imaExpandNibble(state, block[i] >> 4));
        sink(imaExpandNibble(state, block[i] & 0x0f));
    }
    return imaSamplesPerBlock(size);
}

template <typename Sink> int msDecodeBlock(const unsigned char *block, int size, Sink &&sink)
{
    if (block == nullptr || size < MsBlockHeaderSize)
        return 0;
    MsDecoderState state = msReadHeader(block);
    sink(static_cast<int16_t>(state.sample2));
    sink(static_cast<int16_t>(state.sample1));
    for (int i = MsBlockHeaderSize; i < size; ++i) {
        sink(msExpandNibble(state, block[i] >> 4));
        sink(msExpandNibble(state, block[i] & 0x0f));
    }
    return msSamplesPerBlock(size);
}

// IMADPCM selects the IMA decoder; any other value the Microsoft one.
template <typename Sink> int decodeBlock(const unsigned char *block, int size, AudioDecodeType type, Sink &&sink)
{
    if (type == IMADPCM)
        return imaDecodeBlock(block, size, sink);
    return msDecodeBlock(block, size, sink);
}

#endif // ADPCMDECODER_H
