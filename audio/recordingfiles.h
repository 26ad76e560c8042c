#ifndef RECORDINGFILES_H
#define RECORDINGFILES_H

#include <QByteArray>
#include <QString>

// The canonical 44-byte RIFF/WAVE header for PCM, little-endian, for rawBytes bytes of samples:
//   0 "RIFF"   4 36 + data size   8 "WAVEfmt "   16 16   20 1 (PCM)   22 channels   24 sample rate
//   28 bytes per second   32 block alignment   34 bits per sample   36 "data"   40 data size
// The data size counts whole frames only.
QByteArray waveFileHeader(qint64 rawBytes, int channelCount, int sampleRate, int bytesPerSample);

// A recording name in the working directory that neither "<name>.dat" nor "<name>.wav" uses yet: the
// stamp itself when free, else the stamp followed by "-2", "-3", ... so no recording is ever replaced.
QString freeRecordingStamp(const QString &stamp);

#endif // RECORDINGFILES_H
