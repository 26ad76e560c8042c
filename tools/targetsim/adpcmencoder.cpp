/*
 * Compresses 16-bit samples into blocks of 4-bit codes, in an IMA and a Microsoft layout. Each
 * nibble encoder picks a code, rebuilds the sample the decoder will get from it, and predicts the
 * next sample from that instead of the input, so rounding errors do not pile up. The IMA path
 * carries its state from block to block in the caller's struct; the Microsoft path starts afresh
 * and tries its coefficient pairs on the block before writing it with the best. In both, the
 * earlier sample of a byte goes into the high nibble.
 */
#include "adpcmencoder.h"

#include "audio/adpcmdecoder.h"
#include "audio/adpcmtables.h"

#include <cstdlib>
#include <limits>

namespace {

int clampSample(int value)
{
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// Picks the code whose reconstruction the decoder computes exactly as here, so encoder and decoder
// never drift apart.
unsigned imaEncodeNibble(ImaEncoderState &state, int sample)
{
    int step = imaStepTable[state.stepIndex];
    int difference = sample - state.predictor;
    unsigned code = 0;
    // Bit 3 holds the sign, and the three lower bits then describe the magnitude.
    if (difference < 0) {
        code = 8;
        difference = -difference;
    }
    // The eighth of a step is added whatever the code. With step 16 and difference 21, the start
    // is 2, bit 2 adds 16 and leaves 5, bit 1 (8) does not fit and bit 0 adds 4: code 5,
    // reconstructed 22.
    int reconstructed = step >> 3;
    if (difference >= step) {
        code |= 4;
        difference -= step;
        reconstructed += step;
    }
    if (difference >= (step >> 1)) {
        code |= 2;
        difference -= step >> 1;
        reconstructed += step >> 1;
    }
    if (difference >= (step >> 2)) {
        code |= 1;
        reconstructed += step >> 2;
    }
    state.predictor = clampSample(code & 8 ? state.predictor - reconstructed : state.predictor + reconstructed);
    // The new index takes effect with the next sample; the clamp keeps that lookup inside the step
    // table.
    state.stepIndex += imaIndexTable[code];
    state.stepIndex = state.stepIndex < 0 ? 0 : (state.stepIndex > ImaMaxStepIndex ? ImaMaxStepIndex : state.stepIndex);
    return code;
}

struct MsEncoding
{
    // The newest reconstructed sample; sample2 is the one before it.
    int sample1;
    int sample2;
    int delta;
    int coefficient1;
    int coefficient2;
};

unsigned msEncodeNibble(MsEncoding &state, int sample, long long &squaredError)
{
    // Coefficients are fixed point with 256 as one, so 256 and 0 simply repeat sample1.
    const int predicted = (state.sample1 * state.coefficient1 + state.sample2 * state.coefficient2) >> 8;
    const int error = sample - predicted;
    const int half = state.delta / 2;
    // Rounds to the nearest step, alike for both signs because division truncates towards zero:
    // with delta 16, an error of 25 gives 2 and -25 gives -2.
    int quantised = error >= 0 ? (error + half) / state.delta : -((-error + half) / state.delta);
    quantised = quantised < -8 ? -8 : (quantised > 7 ? 7 : quantised);
    const int reconstructed = clampSample(predicted + quantised * state.delta);
    // The low four bits in two's complement: -3 becomes 13.
    const unsigned code = static_cast<unsigned>(quantised) & 0x0f;
    int delta = ((msAdaptationTable[code] * state.delta) >> 8) & 0xffff;
    state.delta = delta < MsMinimumDelta ? MsMinimumDelta : delta;
    state.sample2 = state.sample1;
    state.sample1 = reconstructed;
    const long long miss = sample - reconstructed;
    squaredError += miss * miss;
    return code;
}

void putLe16(unsigned char *bytes, int value)
{
    bytes[0] = static_cast<unsigned char>(value & 0xff);
    bytes[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

} // namespace

void imaEncodeBlock(const int16_t *samples, unsigned char *block, int size, ImaEncoderState &state)
{
    if (samples == nullptr || block == nullptr || size <= ImaBlockHeaderSize)
        return;
    // The header must be written before the loop, which changes the state the decoder has to start
    // from.
    block[1] = static_cast<unsigned char>(state.stepIndex);
    putLe16(block + 2, state.predictor);
    for (int i = ImaBlockHeaderSize, s = 0; i < size; ++i, s += 2) {
        const unsigned high = imaEncodeNibble(state, samples[s]);
        const unsigned low = imaEncodeNibble(state, samples[s + 1]);
        block[i] = static_cast<unsigned char>((high << 4) | low);
    }
}

void msEncodeBlock(const int16_t *samples, unsigned char *block, int size)
{
    if (samples == nullptr || block == nullptr || size <= MsBlockHeaderSize)
        return;
    const int codedSamples = 2 * (size - MsBlockHeaderSize);

    // Start the quantiser near the size of the first prediction errors: too small a step clips the
    // first codes, too large a one wastes them.
    long long residual = 0;
    // At least 2, since one data byte holds two samples, so the division below never meets zero.
    const int probe = codedSamples < 8 ? codedSamples : 8;
    for (int i = 0; i < probe; ++i)
        residual += std::abs(samples[2 + i] - samples[1 + i]);
    // Half the mean jump between neighbours: jumps adding up to 1600 over 8 samples give 100.
    int initialDelta = static_cast<int>(residual / (probe * 2));
    initialDelta = initialDelta < MsMinimumDelta ? MsMinimumDelta : (initialDelta > 0xffff ? 0xffff : initialDelta);

    int bestPair = 0;
    long long bestError = std::numeric_limits<long long>::max();
    for (int pair = 0; pair < MsCoefficientPairCount; ++pair) {
        MsEncoding trial{samples[1], samples[0], initialDelta, msCoefficient1[pair], msCoefficient2[pair]};
        long long squaredError = 0;
        // A trial ends as soon as it cannot beat the best so far; on a tie the lower pair number
        // stays.
        for (int i = 0; i < codedSamples && squaredError < bestError; ++i)
            msEncodeNibble(trial, samples[2 + i], squaredError);
        if (squaredError < bestError) {
            bestError = squaredError;
            bestPair = pair;
        }
    }

    block[1] = static_cast<unsigned char>(bestPair);
    putLe16(block + 2, initialDelta);
    putLe16(block + 4, samples[1]);
    putLe16(block + 6, samples[0]);
    // The trials kept only their error, so the winning pair is run again from the same start to
    // produce the codes.
    MsEncoding state{samples[1], samples[0], initialDelta, msCoefficient1[bestPair], msCoefficient2[bestPair]};
    long long ignored = 0;
    for (int i = MsBlockHeaderSize, s = 2; i < size; ++i, s += 2) {
        const unsigned high = msEncodeNibble(state, samples[s], ignored);
        const unsigned low = msEncodeNibble(state, samples[s + 1], ignored);
        block[i] = static_cast<unsigned char>((high << 4) | low);
    }
}
