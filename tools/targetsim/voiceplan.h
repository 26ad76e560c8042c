#ifndef VOICEPLAN_H
#define VOICEPLAN_H

#include "simcommands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>

// Reads a WAV file's bytes. Only 16-bit mono PCM at 16 kHz is accepted; anything else fails with a
// message that says what was found and what is needed.
bool readVoiceWav(const QByteArray &fileBytes, QVector<int16_t> &samples, QString &error);

// Encodes the samples into voice blocks of the chosen codec and size, sequence numbers counting from 0
// and wrapping at 128; the last block is padded with silence.
QVector<QByteArray> encodeVoiceBlocks(const QVector<int16_t> &samples, int decodeType, int blockSize);

// One packet of a recording and when to send it, in milliseconds from the start of the recording.
struct TimedPacket
{
    QByteArray packet; // without checksum
    bool corruptChecksum = false;
    qint64 sendAtMs = 0;
};

// The whole recording as it goes on the line: the voice start report, the voice packets (paced at the
// audio rate unless fast, with the faults the options ask for), then the voice end report.
bool planVoiceRecording(const QVector<int16_t> &samples, const VoiceOptions &options, QList<TimedPacket> &packets,
                        QString &error);

// The preset block size of a codec, and the smallest block that still carries a coded sample.
int presetBlockSize(int decodeType);
int smallestBlockSize(int decodeType);

#endif // VOICEPLAN_H
