#include "audio/adpcmdecoder.h"

#include "audio/adpcmtables.h"

#include <algorithm>

namespace {

int clampToSample(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

int16_t readLittleEndian16(const unsigned char *bytes)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

} // namespace

int imaSamplesPerBlock(int size)
{
    return size > ImaBlockHeaderSize ? 2 * (size - ImaBlockHeaderSize) : 0;
}

int msSamplesPerBlock(int size)
{
    return size >= MsBlockHeaderSize ? 2 + 2 * (size - MsBlockHeaderSize) : 0;
}

int samplesPerBlock(AudioDecodeType type, int size)
{
    return type == IMADPCM ? imaSamplesPerBlock(size) : msSamplesPerBlock(size);
}

int blockHeaderSize(AudioDecodeType type)
{
    return type == IMADPCM ? ImaBlockHeaderSize : MsBlockHeaderSize;
}

ImaDecoderState imaReadHeader(const unsigned char *block)
{
    ImaDecoderState state;
    state.stepIndex = std::min<int>(block[1], ImaMaxStepIndex);
    state.predictor = readLittleEndian16(block + 2);
    return state;
}

MsDecoderState msReadHeader(const unsigned char *block)
{
    const int pair = std::min<int>(block[1], MsCoefficientPairCount - 1);
    MsDecoderState state;
    state.coefficient1 = msCoefficient1[pair];
    state.coefficient2 = msCoefficient2[pair];
    state.delta = static_cast<uint16_t>(block[2] | (block[3] << 8));
    state.sample1 = readLittleEndian16(block + 4);
    state.sample2 = readLittleEndian16(block + 6);
    return state;
}

int16_t imaExpandNibble(ImaDecoderState &state, unsigned code)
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
    state.predictor = clampToSample(int64_t(state.predictor) + diff);
    state.stepIndex = std::clamp(state.stepIndex + imaIndexTable[code], 0, ImaMaxStepIndex);
    return static_cast<int16_t>(state.predictor);
}

int16_t msExpandNibble(MsDecoderState &state, unsigned code)
{
    code &= 0x0f;
    const int signedCode = code >= 8 ? int(code) - 16 : int(code);
    const int predicted = (state.sample1 * state.coefficient1 + state.sample2 * state.coefficient2) >> 8;
    const int sample = clampToSample(int64_t(predicted) + int64_t(signedCode) * state.delta);
    // The delta is a 16-bit field: an adaptation beyond 65535 wraps, then the floor applies.
    const uint16_t delta = static_cast<uint16_t>((msAdaptationTable[code] * int(state.delta)) >> 8);
    state.delta = delta < MsMinimumDelta ? uint16_t(MsMinimumDelta) : delta;
    state.sample2 = state.sample1;
    state.sample1 = sample;
    return static_cast<int16_t>(sample);
}

int16_t scaleSample(int sample, short offset, short gain)
{
    return static_cast<int16_t>(clampToSample((int64_t(sample) - offset) * gain));
}
