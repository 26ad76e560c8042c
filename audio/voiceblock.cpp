#include "audio/voiceblock.h"

#include "audio/adpcmdecoder.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

void packSavedSample(int16_t sample, char *out)
{
    qToLittleEndian<qint16>(sample, out);
}

} // namespace

VoiceBlockResult decodeVoiceBlock(const QByteArray &block, const CodecSettings &codec, int expectedSequence)
{
    VoiceBlockResult result;
    result.decoded = true;
    const auto header = static_cast<unsigned char>(block.isEmpty() ? 0 : block.at(0));
    result.overflow = (header & VoiceOverflowFlag) != 0;
    result.expectedSequence = expectedSequence & VoiceSequenceMask;
    result.receivedSequence = header & VoiceSequenceMask;
    result.sequenceGap = result.receivedSequence != result.expectedSequence;
    result.nextExpectedSequence = (result.receivedSequence + 1) & VoiceSequenceMask;

    const int size = qMin(block.size(), codec.audioCompressedBufferSize);
    const int count = samplesPerBlock(codec.audioDecodeType, size);
    result.samples.reserve(count);
    result.savedSamples.resize(count * 2);
    char *out = result.savedSamples.data();
    decodeBlock(reinterpret_cast<const unsigned char *>(block.constData()), size, codec.audioDecodeType,
                [&](int16_t sample) {
                    result.samples.append(sample);
                    const int16_t saved = scaleSample(sample, codec.offset, codec.gain);
                    result.peak = qMax(result.peak, std::abs(int(saved)));
                    result.sumOfSquares += double(saved) * saved;
                    if (saved == INT16_MAX || saved == INT16_MIN)
                        ++result.clipped;
                    packSavedSample(saved, out);
                    out += 2;
                });
    return result;
}

VoiceBlockResult silentVoiceBlock(const CodecSettings &codec, int expectedSequence)
{
    VoiceBlockResult result;
    result.expectedSequence = expectedSequence & VoiceSequenceMask;
    result.receivedSequence = result.expectedSequence;
    result.nextExpectedSequence = (result.expectedSequence + 1) & VoiceSequenceMask;
    const int count = samplesPerBlock(codec.audioDecodeType, codec.audioCompressedBufferSize);
    result.samples.fill(0, count);
    result.savedSamples.fill('\0', count * 2);
    return result;
}

QStringList voiceBlockMessages(const VoiceBlockResult &result)
{
    QStringList messages;
    if (result.overflow)
        messages << QStringLiteral("Microphone Driver reported a FIFO overflow!\r\n");
    if (result.sequenceGap) {
        messages << QStringLiteral("Sequence mismatch: Expected %1, Received %2")
                        .arg(result.expectedSequence)
                        .arg(result.receivedSequence);
    }
    return messages;
}

VoiceBlockCutter::VoiceBlockCutter(int blockSize) : blockSize(qMax(1, blockSize)) {}

void VoiceBlockCutter::addBytes(const QByteArray &bytes, QVector<CutVoiceBlock> &blocks)
{
    int at = 0;
    while (at < bytes.size()) {
        const int take = qMin(blockSize - pending.size(), bytes.size() - at);
        pending.append(bytes.constData() + at, take);
        at += take;
        if (pending.size() == blockSize)
            completeBlock(blocks);
    }
}

void VoiceBlockCutter::addLostBytes(int count, QVector<CutVoiceBlock> &blocks)
{
    while (count > 0) {
        const int take = qMin(blockSize - pending.size(), count);
        // The lost bytes' places are held with zeros; a spoiled block is never decoded.
        pending.append(QByteArray(take, '\0'));
        pendingSpoiled = true;
        count -= take;
        if (pending.size() == blockSize)
            completeBlock(blocks);
    }
}

void VoiceBlockCutter::completeBlock(QVector<CutVoiceBlock> &blocks)
{
    CutVoiceBlock block;
    block.bytes = pending;
    block.spoiled = pendingSpoiled;
    blocks.append(block);
    pending.clear();
    pendingSpoiled = false;
}

void RecordingSummary::add(const VoiceBlockResult &result)
{
    if (result.decoded) {
        ++blocksDecoded;
    } else {
        ++blocksLost;
        const qint64 count = result.samples.size();
        if (!silentRanges.isEmpty() && silentRanges.last().first + silentRanges.last().count == samples)
            silentRanges.last().count += count;
        else if (count > 0)
            silentRanges.append(SampleRange{samples, count});
    }
    if (result.sequenceGap)
        ++sequenceGaps;
    if (result.overflow)
        ++overflowFlags;
    samples += result.samples.size();
    peak = qMax(peak, result.peak);
    sumOfSquares += result.sumOfSquares;
    clipped += result.clipped;
}

double RecordingSummary::rmsLevel() const
{
    return levelInDbfs(samples > 0 ? std::sqrt(sumOfSquares / double(samples)) : 0.0);
}

double levelInDbfs(double magnitude)
{
    if (magnitude <= 0)
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(magnitude / 32768.0);
}

QString peakLevelText(int peak)
{
    if (peak <= 0)
        return QStringLiteral("-inf dBFS");
    return QStringLiteral("%1 dBFS").arg(levelInDbfs(peak), 0, 'f', 1);
}

QString recordingSummaryLine(const QString &name, const RecordingSummary &summary, int sampleRate)
{
    return QStringLiteral("Recording %1: %2 blocks decoded, %3 lost (saved as silence), %4 sequence gaps, "
                          "%5 overflow flags, %6 bytes dropped, %7 s, peak %8")
        .arg(name)
        .arg(summary.blocksDecoded)
        .arg(summary.blocksLost)
        .arg(summary.sequenceGaps)
        .arg(summary.overflowFlags)
        .arg(summary.bytesDropped)
        .arg(sampleRate > 0 ? double(summary.samples) / sampleRate : 0.0, 0, 'f', 3)
        .arg(peakLevelText(summary.peak));
}

bool codecMismatchSuspected(const RecordingSummary &summary)
{
    // Fewer blocks than this say too little either way.
    constexpr int MinimumBlocks = 8;
    const int blocks = summary.blocksDecoded;
    return blocks >= MinimumBlocks && 2 * summary.sequenceGaps >= blocks && 8 * summary.overflowFlags >= blocks;
}

QString codecMismatchLine(const QString &name, const RecordingSummary &summary)
{
    if (!codecMismatchSuspected(summary))
        return QString();
    return QStringLiteral("Recording %1 looks garbled: %2 of %3 blocks out of sequence, %4 with the overflow flag. "
                          "The codec preset may not match the remote's codec.")
        .arg(name)
        .arg(summary.sequenceGaps)
        .arg(summary.blocksDecoded)
        .arg(summary.overflowFlags);
}
