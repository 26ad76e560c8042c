/*
 * Turns recorded speech into a timed list of packets for the line. WAV bytes are checked and read
 * into samples, which encodeVoiceBlocks codes into fixed-size numbered blocks. planVoiceRecording
 * then applies the requested faults, joins the blocks into one byte stream and cuts that into
 * payloads with send times. voicePacketCount repeats the same sizing arithmetic without encoding,
 * so a change to block choice, dropping or payload cutting has to be made in both.
 */
#include "voiceplan.h"

#include "adpcmencoder.h"
#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"
#include "audio/wavefile.h"
#include "targetprotocol.h"

int presetBlockSize(int decodeType)
{
    return builtInPresetFor(decodeTypeFromValue(decodeType)).settings.audioCompressedBufferSize;
}

int smallestBlockSize(int decodeType)
{
    return blockHeaderSize(decodeType == IMADPCM ? IMADPCM : MSADPCM) + 1;
}

bool findVoiceWavSamples(const QByteArray &fileBytes, int &firstByte, int &sampleCount, QString &error)
{
    return findWaveSamples(fileBytes, VoiceSampleRateHz, firstByte, sampleCount, error);
}

bool readVoiceWav(const QByteArray &fileBytes, QVector<int16_t> &samples, QString &error)
{
    return readWaveSamples(fileBytes, VoiceSampleRateHz, samples, error);
}

QVector<QByteArray> encodeVoiceBlocks(const QVector<int16_t> &samples, int decodeType, int blockSize,
                                      const std::atomic<bool> *cancelled)
{
    const AudioDecodeType type = decodeType == IMADPCM ? IMADPCM : MSADPCM;
    const int perBlock = samplesPerBlock(type, blockSize);
    QVector<QByteArray> blocks;
    // Besides rejecting a size that holds no samples, this guarantees that the loop below
    // advances.
    if (perBlock <= 0)
        return blocks;
    QVector<int16_t> chunk(perBlock);
    // Lives outside the loop because the IMA encoder carries its state from one block to the next;
    // the MS encoder is given none.
    ImaEncoderState imaState;
    for (int start = 0, sequence = 0; start < samples.size();
         start += perBlock, sequence = (sequence + 1) & VoiceSequenceMask) {
        for (int i = 0; i < perBlock; ++i)
            chunk[i] = start + i < samples.size() ? samples[start + i] : 0;
        if (cancelled && *cancelled)
            break;
        QByteArray block(blockSize, '\0');
        unsigned char *bytes = reinterpret_cast<unsigned char *>(block.data());
        if (type == IMADPCM)
            imaEncodeBlock(chunk.constData(), bytes, blockSize, imaState);
        else
            msEncodeBlock(chunk.constData(), bytes, blockSize);
        // Written after encoding so that the sequence number replaces whatever the encoder left in
        // byte 0.
        bytes[0] = static_cast<unsigned char>(sequence);
        blocks.append(block);
    }
    return blocks;
}

bool planVoiceRecording(const QVector<int16_t> &samples, const VoiceOptions &options, QList<TimedPacket> &packets,
                        QString &error, const std::atomic<bool> *cancelled)
{
    const int blockSize = options.blockSize > 0 ? options.blockSize : presetBlockSize(options.decodeType);
    if (blockSize < smallestBlockSize(options.decodeType)) {
        error = QStringLiteral("block size %1 is too small: it must be at least %2 for this codec")
                    .arg(blockSize)
                    .arg(smallestBlockSize(options.decodeType));
        return false;
    }
    const AudioDecodeType type = options.decodeType == IMADPCM ? IMADPCM : MSADPCM;
    const double blockMs = 1000.0 * samplesPerBlock(type, blockSize) / VoiceSampleRateHz;

    QVector<QByteArray> blocks = encodeVoiceBlocks(samples, options.decodeType, blockSize, cancelled);
    // A cancelled encode returns a shortened list with no error, so the flag is read again here to
    // keep a partial recording from being planned.
    if (cancelled && *cancelled) {
        error = QStringLiteral("stopped before it was encoded");
        return false;
    }
    QByteArray stream;
    for (int i = 0; i < blocks.size(); ++i) {
        const int number = i + 1;
        // Sequence numbers are already in the blocks, so a drop leaves a gap: with dropEvery 3,
        // sequences 2, 5, 8 go missing. A block due for both faults is just dropped.
        if (options.dropEvery > 0 && number % options.dropEvery == 0)
            continue;
        if (options.overflowEvery > 0 && number % options.overflowEvery == 0)
            blocks[i][0] = static_cast<char>(static_cast<unsigned char>(blocks[i][0]) | VoiceOverflowFlag);
        stream.append(blocks[i]);
    }

    packets.clear();
    TimedPacket start;
    start.packet = TargetProtocol::voiceStartPacket();
    packets.append(start);
    qint64 lastMs = 0;
    int packetNumber = 0;
    // Payloads ignore block boundaries, so one packet may end inside a block or span several.
    // payloadSize must be positive for the offset to advance.
    for (int offset = 0; offset < stream.size(); offset += options.payloadSize) {
        const QByteArray payload = stream.mid(offset, options.payloadSize);
        ++packetNumber;
        TimedPacket voice;
        voice.packet = TargetProtocol::packet(VoiceDataPacket, payload);
        voice.corruptChecksum = options.corruptEvery > 0 && packetNumber % options.corruptEvery == 0;
        // A packet leaves once the audio it carries has been spoken.
        const double endBlocks = static_cast<double>(offset + payload.size()) / blockSize;
        voice.sendAtMs = options.fast ? 0 : static_cast<qint64>(endBlocks * blockMs);
        lastMs = voice.sendAtMs;
        packets.append(voice);
    }
    TimedPacket end;
    end.packet = TargetProtocol::voiceEndPacket();
    end.sendAtMs = lastMs;
    packets.append(end);
    return true;
}

int voicePacketCount(int sampleCount, const VoiceOptions &options)
{
    const int blockSize = options.blockSize > 0 ? options.blockSize : presetBlockSize(options.decodeType);
    const int perBlock = samplesPerBlock(options.decodeType == IMADPCM ? IMADPCM : MSADPCM, blockSize);
    if (perBlock <= 0 || options.payloadSize <= 0)
        return 0;
    // Both divisions round up, for the padded last block and the short last payload. 1000 samples
    // at 400 per block give 3 blocks; dropEvery 2 leaves 2, and at 256 bytes each their 512 bytes
    // fill 6 payloads of 100.
    const qint64 blocks = (qint64(sampleCount) + perBlock - 1) / perBlock;
    const qint64 dropped = options.dropEvery > 0 ? blocks / options.dropEvery : 0;
    const qint64 streamBytes = (blocks - dropped) * blockSize;
    return static_cast<int>((streamBytes + options.payloadSize - 1) / options.payloadSize);
}
