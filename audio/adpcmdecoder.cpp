#include "audio/adpcmdecoder.h"

#include <algorithm>

namespace {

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
