#ifndef VOICESIGNAL_H
#define VOICESIGNAL_H

#include "audio/codecsettings.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

// A deterministic speech-like test signal at 16 kHz: a few drifting harmonics under a syllable-rate
// envelope with a little noise, so the encoders use the whole range of codes and step sizes rather than
// the handful a pure tone or silence would exercise.
QVector<int16_t> syntheticVoice(int seconds);

// The signal encoded as the remote would send it with the codec's preset block size (104 bytes IMA
// ADPCM, 103 bytes Microsoft ADPCM), sequence numbers included.
QVector<QByteArray> voiceBlocks(const QVector<int16_t> &samples, AudioDecodeType type);

#endif // VOICESIGNAL_H
