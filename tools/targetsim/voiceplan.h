#ifndef VOICEPLAN_H
#define VOICEPLAN_H

#include "simcommands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

// Reads a WAV file's bytes with the tool's WAV reader at the voice's rate: only 16-bit mono PCM at 16 kHz
// is accepted; anything else fails with a message that says what was found and what is needed, and so does
// a file that holds less sample data than its header promises.
bool readVoiceWav(const QByteArray &fileBytes, QVector<int16_t> &samples, QString &error);
// The same checks without taking the samples out: where they start in the file's bytes, and how many.
bool findVoiceWavSamples(const QByteArray &fileBytes, int &firstByte, int &sampleCount, QString &error);

// Encodes the samples into voice blocks of the chosen codec and size, sequence numbers counting from 0
// and wrapping at 128; the last block is padded with silence. Stops early, with the blocks made so far,
// once `cancelled` is set.
QVector<QByteArray> encodeVoiceBlocks(const QVector<int16_t> &samples, int decodeType, int blockSize,
                                      const std::atomic<bool> *cancelled = nullptr);

// One packet of a recording and when to send it, in milliseconds from the start of the recording.
struct TimedPacket
{
    QByteArray packet; // without checksum
    bool corruptChecksum = false;
    qint64 sendAtMs = 0;
};

// The whole recording as it goes on the line: the voice start report, the voice packets (paced at the
// audio rate unless fast, with the faults the options ask for), then the voice end report. Fails when
// `cancelled` is set before it is done.
bool planVoiceRecording(const QVector<int16_t> &samples, const VoiceOptions &options, QList<TimedPacket> &packets,
                        QString &error, const std::atomic<bool> *cancelled = nullptr);

// How many voice packets (between the start and the end report) planVoiceRecording makes of so many
// samples, worked out without encoding them.
int voicePacketCount(int sampleCount, const VoiceOptions &options);

// The preset block size of a codec, and the smallest block that still carries a coded sample.
int presetBlockSize(int decodeType);
int smallestBlockSize(int decodeType);

#endif // VOICEPLAN_H
