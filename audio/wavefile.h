#ifndef WAVEFILE_H
#define WAVEFILE_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// Reading 16-bit mono PCM WAV files held in memory: the voice the simulator sends and the reference a
// recording is compared with. Only 16-bit mono PCM at `sampleRate` is accepted, also in the extensible
// form (format 0xFFFE with the PCM GUID); anything else fails with a message that says what was found and
// what is needed, and so does a file that holds less sample data than its header promises. A chunk of odd
// length is read with or without the pad byte after it, whichever leaves a chunk where the next one starts.

// Where the samples start in the file's bytes, and how many there are, without taking them out.
bool findWaveSamples(const QByteArray &fileBytes, int sampleRate, int &firstByte, int &sampleCount, QString &error);

// The file's samples.
bool readWaveSamples(const QByteArray &fileBytes, int sampleRate, QVector<int16_t> &samples, QString &error);

#endif // WAVEFILE_H
