#include "voiceplan.h"

#include "adpcmencoder.h"
#include "audio/adpcmdecoder.h"
#include "audio/voiceblock.h"
#include "targetprotocol.h"

#include <QtEndian>

namespace {

quint16 readLe16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + offset));
}

quint32 readLe32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + offset));
}

} // namespace

int presetBlockSize(int decodeType)
{
    return builtInPresetFor(decodeTypeFromValue(decodeType)).settings.audioCompressedBufferSize;
}

int smallestBlockSize(int decodeType)
{
    return blockHeaderSize(decodeType == IMADPCM ? IMADPCM : MSADPCM) + 1;
}

bool readVoiceWav(const QByteArray &fileBytes, QVector<int16_t> &samples, QString &error)
{
    if (fileBytes.size() < 12 || !fileBytes.startsWith("RIFF") || fileBytes.mid(8, 4) != "WAVE") {
        error = QStringLiteral("not a WAV file (no RIFF/WAVE header); need 16-bit mono PCM at %1 Hz")
                    .arg(VoiceSampleRateHz);
        return false;
    }
    int formatTag = -1, channels = 0, bitsPerSample = 0;
    quint32 rate = 0;
    bool haveFormat = false;
    int offset = 12;
    while (offset + 8 <= fileBytes.size()) {
        const QByteArray id = fileBytes.mid(offset, 4);
        const quint32 length = readLe32(fileBytes, offset + 4);
        const int body = offset + 8;
        const qint64 available = fileBytes.size() - body;
        if (id == "fmt ") {
            if (length < 16 || available < 16) {
                error = QStringLiteral("WAV format chunk is too short");
                return false;
            }
            formatTag = readLe16(fileBytes, body);
            channels = readLe16(fileBytes, body + 2);
            rate = readLe32(fileBytes, body + 4);
            bitsPerSample = readLe16(fileBytes, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                error = QStringLiteral("WAV data chunk comes before its format chunk");
                return false;
            }
            if (formatTag != 1 || channels != 1 || rate != quint32(VoiceSampleRateHz) || bitsPerSample != 16) {
                error = QStringLiteral("found %1-bit, %2 channel(s), %3 Hz, format %4; need 16-bit mono PCM "
                                       "(format 1) at %5 Hz")
                            .arg(bitsPerSample)
                            .arg(channels)
                            .arg(rate)
                            .arg(formatTag)
                            .arg(VoiceSampleRateHz);
                return false;
            }
            const qint64 bytes = qMin<qint64>(length, available);
            samples.resize(static_cast<int>(bytes / 2));
            for (int i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(readLe16(fileBytes, body + 2 * i));
            return true;
        }
        offset = body + static_cast<int>(qMin<qint64>(length + (length & 1), available));
        if (length > static_cast<quint32>(available))
            break;
    }
    error = QStringLiteral("WAV file has no data chunk");
    return false;
}

QVector<QByteArray> encodeVoiceBlocks(const QVector<int16_t> &samples, int decodeType, int blockSize)
{
    const AudioDecodeType type = decodeType == IMADPCM ? IMADPCM : MSADPCM;
    const int perBlock = samplesPerBlock(type, blockSize);
    QVector<QByteArray> blocks;
    if (perBlock <= 0)
        return blocks;
    QVector<int16_t> chunk(perBlock);
    ImaEncoderState imaState;
    for (int start = 0, sequence = 0; start < samples.size();
         start += perBlock, sequence = (sequence + 1) & VoiceSequenceMask) {
        for (int i = 0; i < perBlock; ++i)
            chunk[i] = start + i < samples.size() ? samples[start + i] : 0;
        QByteArray block(blockSize, '\0');
        unsigned char *bytes = reinterpret_cast<unsigned char *>(block.data());
        if (type == IMADPCM)
            imaEncodeBlock(chunk.constData(), bytes, blockSize, imaState);
        else
            msEncodeBlock(chunk.constData(), bytes, blockSize);
        bytes[0] = static_cast<unsigned char>(sequence);
        blocks.append(block);
    }
    return blocks;
}

bool planVoiceRecording(const QVector<int16_t> &samples, const VoiceOptions &options, QList<TimedPacket> &packets,
                        QString &error)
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

    QVector<QByteArray> blocks = encodeVoiceBlocks(samples, options.decodeType, blockSize);
    QByteArray stream;
    for (int i = 0; i < blocks.size(); ++i) {
        const int number = i + 1;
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
