// The audio worker's steps for one recording, without its thread or files: the voice byte stream, with
// bytes lost to rejected packets, cut into blocks, each decoded or replaced by silence, summed up. The
// first bytes choose the codec settings, as a profile's key map may.
#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    CodecSettings codec;
    codec.audioDecodeType = (data[0] & 1) ? MSADPCM : IMADPCM;
    codec.audioCompressedBufferSize = 1 + ((data[1] | (data[2] << 8)) % 600);
    codec.offset = static_cast<short>(data[3] | (data[4] << 8));
    codec.gain = static_cast<short>(data[5] | (data[6] << 8));
    // The worker refuses what it cannot decode before anything of the block size is allocated.
    if (!blockSizeProblem(codec).isEmpty())
        return 0;
    const int blockSize = codec.audioCompressedBufferSize;
    const int samplesEach = samplesPerBlock(codec.audioDecodeType, blockSize);

    // The rest is a run of items: a byte whose top bit marks a loss (its low bits count the bytes lost),
    // else the length of the received bytes that follow it.
    VoiceBlockCutter cutter(blockSize);
    RecordingSummary summary;
    int expected = 0;
    qint64 streamBytes = 0;
    int blocksSeen = 0;
    for (size_t at = 7; at < size;) {
        const uint8_t item = data[at++];
        QVector<CutVoiceBlock> blocks;
        if (item & 0x80) {
            const int lost = 1 + (item & 0x7f) * 2;
            cutter.addLostBytes(lost, blocks);
            streamBytes += lost;
        } else {
            const size_t count = qMin<size_t>(item, size - at);
            cutter.addBytes(QByteArray(reinterpret_cast<const char *>(data + at), int(count)), blocks);
            at += count;
            streamBytes += qint64(count);
        }
        for (const CutVoiceBlock &block : blocks) {
            if (block.bytes.size() != blockSize)
                std::abort();
            const VoiceBlockResult result =
                block.spoiled ? silentVoiceBlock(codec, expected) : decodeVoiceBlock(block.bytes, codec, expected);
            // Every block, decoded or silent, keeps the recording's length.
            if (result.savedSamples.size() != 2 * samplesEach || result.samples.size() != samplesEach)
                std::abort();
            if (result.nextExpectedSequence < 0 || result.nextExpectedSequence > VoiceSequenceMask)
                std::abort();
            voiceBlockMessages(result);
            summary.add(result);
            expected = result.nextExpectedSequence;
            ++blocksSeen;
        }
    }
    // Nothing is lost or made up between the stream and its blocks.
    if (qint64(blocksSeen) * blockSize + cutter.pendingBytes() != streamBytes)
        std::abort();
    if (summary.blocksDecoded + summary.blocksLost != blocksSeen || summary.samples != qint64(blocksSeen) * samplesEach)
        std::abort();
    recordingSummaryLine(QStringLiteral("fuzz.wav"), summary, VoiceSampleRateHz);
    return 0;
}
