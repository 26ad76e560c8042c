#ifndef STANDARDADPCM_H
#define STANDARDADPCM_H

#include "audio/codecsettings.h"

#include <QByteArray>
#include <QVector>

// Our voice blocks rewritten as the standard ADPCM blocks of WAV files, so that an independent decoder
// (SoX) can decode the same data. Used by the decoder tests as an oracle and by the benchmarks.

// Our IMA block as a standard one: predictor before the step index, low nibble first. The standard block
// also outputs its header predictor as its first sample, which our layout does not.
QByteArray standardImaBlock(const QByteArray &block);

// Our Microsoft block without its sequence byte is a standard mono block. The standard lists seven
// coefficient pairs; our layout takes any pair index above 6 as 6.
QByteArray standardMsBlock(const QByteArray &block);

// Samples per standard block of the given type for one of our blocks of `size` bytes.
int standardSamplesPerBlock(AudioDecodeType type, int size);

// A complete 16 kHz mono WAV file holding the blocks (all of one size) as standard blocks.
QByteArray standardAdpcmWav(const QVector<QByteArray> &blocks, AudioDecodeType type);

// Turns the 16-bit little-endian samples a standard decoder wrote back into our output order, dropping
// the header sample each standard IMA block outputs first.
QVector<short> ourSamplesFromStandard(const QByteArray &pcm, AudioDecodeType type, int size);

#endif // STANDARDADPCM_H
