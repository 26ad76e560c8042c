#ifndef VOICETESTDATA_H
#define VOICETESTDATA_H

#include "audio/codecsettings.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Voice blocks and what a recording of them must hold, shared by the voice tests.

// A block of random codes with the given byte 0 (sequence number and overflow flag) and a modest step
// index or coefficient pair in byte 1.
QByteArray randomVoiceBlock(int firstByte, int size, quint32 seed);

// `count` random Microsoft ADPCM blocks of 103 bytes, numbered from 0.
QByteArray randomMsBlocks(int count, quint32 seed);

// The bytes a recording of these blocks holds: each whole block decoded and scaled, little-endian 16-bit;
// a block marked in `silent` is silence of the block's length.
QByteArray savedSamples(const QByteArray &blocks, int blockSize, AudioDecodeType type, short offset = 0, short gain = 1,
                        const QVector<bool> &silent = {});

// A 16-bit mono PCM WAV file at 16 kHz holding `samples`: voice for the simulator to send.
QByteArray waveFileOf(const QVector<int16_t> &samples);

// The whole content of a file, or nothing when it cannot be read.
QByteArray readFile(const QString &name);

#endif // VOICETESTDATA_H
