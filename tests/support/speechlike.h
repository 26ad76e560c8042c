#ifndef SPEECHLIKE_H
#define SPEECHLIKE_H

#include <QVector>

#include <cstdint>

// A speech-like signal at 16 kHz that is never periodic, so that a cross-correlation with it has one clear
// peak: syllables of random length, pitch glide and timbre, with pauses between them and a little noise
// throughout. The same seed gives the same samples; `level` scales the syllables (0: the noise alone).
QVector<int16_t> speechLike(qint64 count, quint32 seed, double level = 7000);

#endif // SPEECHLIKE_H
