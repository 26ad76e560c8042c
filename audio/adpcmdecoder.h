#ifndef ADPCMDECODER_H
#define ADPCMDECODER_H

#include "audio/adpcmtables.h"
#include "audio/codecsettings.h"

#include <algorithm>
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

// Decode one 4-bit code (0 to 15), update the state and return the new sample. Inline, so that a block
// decoder keeps the state in registers. Every intermediate value fits in 32 bits: the predictor and the
// samples stay within 16 bits, a step or delta within 16 bits unsigned, a coefficient within +-512.
inline int16_t imaExpandNibble(ImaDecoderState &state, unsigned code)
{
    code &= 0x0f;
    const int step = imaStepTable[state.stepIndex];
    int diff = step >> 3;
    if (code & 1)
        diff += step >> 2;
    if (code & 2)
        diff += step >> 1;
    if (code & 4)
        diff += step;
    if (code & 8)
        diff = -diff;
    state.predictor = std::clamp(state.predictor + diff, int(INT16_MIN), int(INT16_MAX));
    state.stepIndex = std::clamp(state.stepIndex + imaIndexTable[code], 0, ImaMaxStepIndex);
    return static_cast<int16_t>(state.predictor);
}

inline int16_t msExpandNibble(MsDecoderState &state, unsigned code)
{
    code &= 0x0f;
    // The code as a signed 4-bit number, -8 to 7.
    const int signedCode = int(code ^ 8u) - 8;
    const int predicted = (state.sample1 * state.coefficient1 + state.sample2 * state.coefficient2) >> 8;
    const int sample = std::clamp(predicted + signedCode * int(state.delta), int(INT16_MIN), int(INT16_MAX));
    // The delta is a 16-bit field: an adaptation beyond 65535 wraps, then the floor applies.
    const auto delta = static_cast<uint16_t>((msAdaptationTable[code] * int(state.delta)) >> 8);
    state.delta = delta < MsMinimumDelta ? uint16_t(MsMinimumDelta) : delta;
    state.sample2 = state.sample1;
    state.sample1 = sample;
    return static_cast<int16_t>(sample);
}

// (sample - offset) * gain, clamped to the signed 16-bit range: the value saved to a recording. Inline, as
// it runs once for every sample decoded.
inline int16_t scaleSample(int sample, short offset, short gain)
{
    return static_cast<int16_t>(std::clamp<int64_t>((int64_t(sample) - offset) * gain, INT16_MIN, INT16_MAX));
}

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
