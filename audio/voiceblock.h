#ifndef VOICEBLOCK_H
#define VOICEBLOCK_H

#include "audio/codecsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// The voice path's pure steps: cutting one recording's byte stream into blocks, and turning one block into
// the samples that are played and saved. No file, lock or thread in sight; the audio worker moves the
// results around.

// Block byte 0: bit 7 is the microphone driver's overflow flag, bits 0 to 6 the block's sequence number,
// which wraps from 127 to 0.
constexpr unsigned char VoiceOverflowFlag = 0x80;
constexpr unsigned char VoiceSequenceMask = 0x7f;

// What one block yields.
struct VoiceBlockResult
{
    // Read from the received block; false for a block replaced by silence.
    bool decoded = false;
    bool overflow = false;
    // The block's number differs from the expected one; the count continues from the received number.
    bool sequenceGap = false;
    int expectedSequence = 0;
    int receivedSequence = 0;
    int nextExpectedSequence = 0;
    // Unscaled samples, for live playback.
    QVector<int16_t> samples;
    // Scaled samples as the recording stores them: signed 16-bit little-endian.
    QByteArray savedSamples;
    // The largest magnitude among the saved samples, their sum of squares, and how many sit at the limits
    // of the 16-bit range.
    int peak = 0;
    double sumOfSquares = 0;
    int clipped = 0;
};

// Checks, decodes, scales and packs one received block of codec.audioCompressedBufferSize bytes.
VoiceBlockResult decodeVoiceBlock(const QByteArray &block, const CodecSettings &codec, int expectedSequence);

// A block whose bytes did not all arrive: silence of the block's full length, counted in sequence, so the
// recording keeps its duration and the next block is not taken for a gap.
VoiceBlockResult silentVoiceBlock(const CodecSettings &codec, int expectedSequence);

// The debug lines a block gives: the overflow message, then the sequence mismatch.
QStringList voiceBlockMessages(const VoiceBlockResult &result);

// One block cut from the stream. `spoiled` when any of its bytes was lost on the line.
struct CutVoiceBlock
{
    QByteArray bytes;
    bool spoiled = false;
};

// Cuts the voice byte stream of one recording into blocks of a fixed size. Bytes lost on the line (a
// rejected voice packet) keep their place in the stream, so every later block starts where it should.
class VoiceBlockCutter
{
public:
    explicit VoiceBlockCutter(int blockSize);

    // Adds received bytes; every block they complete is appended to `blocks`.
    void addBytes(const QByteArray &bytes, QVector<CutVoiceBlock> &blocks);
    // Adds `count` bytes that were lost at this point of the stream.
    void addLostBytes(int count, QVector<CutVoiceBlock> &blocks);
    // Bytes of the block not yet complete.
    int pendingBytes() const { return pending.size(); }

private:
    void completeBlock(QVector<CutVoiceBlock> &blocks);

    int blockSize;
    QByteArray pending;
    bool pendingSpoiled = false;
};

// A stretch of a recording in samples from its first sample.
struct SampleRange
{
    qint64 first = 0;
    qint64 count = 0;
};

// What a recording held, for the one summary line at its end.
struct RecordingSummary
{
    int blocksDecoded = 0;
    int blocksLost = 0;
    int sequenceGaps = 0;
    int overflowFlags = 0;
    qint64 bytesDropped = 0;
    qint64 samples = 0;
    int peak = 0;
    double sumOfSquares = 0;
    qint64 clipped = 0;
    // Where the blocks saved as silence lie, in order; blocks next to each other make one range.
    QVector<SampleRange> silentRanges;

    void add(const VoiceBlockResult &result);
    // Root mean square of the saved samples in dBFS; minus infinity for silence.
    double rmsLevel() const;
};

// A level of the 16-bit range in dBFS; minus infinity for 0.
double levelInDbfs(double magnitude);

// Peak level in dBFS with one decimal ("-6.0 dBFS"), "-inf dBFS" for silence.
QString peakLevelText(int peak);

// "Recording X.wav: 12 blocks decoded, 1 lost (saved as silence), 0 sequence gaps, 0 overflow flags,
// 0 bytes dropped, 0.156 s, peak -3.5 dBFS"
QString recordingSummaryLine(const QString &name, const RecordingSummary &summary, int sampleRate);

// Whether a recording looks like voice decoded with another codec than the remote's: blocks of the wrong
// size put voice data where the block number and overflow flag should be, so most blocks come out of
// sequence and many carry the flag, which real voice, even with packets lost, does not do.
bool codecMismatchSuspected(const RecordingSummary &summary);

// The debug line for such a recording; empty when it does not look like one.
QString codecMismatchLine(const QString &name, const RecordingSummary &summary);

#endif // VOICEBLOCK_H
