#include "support/voicetestdata.h"

#include "audio/adpcmdecoder.h"
#include "audio/recordingfiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

QByteArray randomVoiceBlock(int firstByte, int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray block(size, '\0');
    for (char &byte : block)
        byte = char(random.bounded(256));
    block[0] = char(firstByte);
    block[1] = char(random.bounded(40));
    return block;
}

QByteArray randomMsBlocks(int count, quint32 seed)
{
    QByteArray blocks;
    for (int i = 0; i < count; ++i)
        blocks += randomVoiceBlock(i & 0x7f, HardwareCodecPreset.settings.audioCompressedBufferSize, seed + quint32(i));
    return blocks;
}

QByteArray savedSamples(const QByteArray &blocks, int blockSize, AudioDecodeType type, short offset, short gain,
                        const QVector<bool> &silent)
{
    QByteArray raw;
    for (int at = 0, index = 0; at + blockSize <= blocks.size(); at += blockSize, ++index) {
        if (silent.value(index)) {
            raw += QByteArray(2 * samplesPerBlock(type, blockSize), '\0');
            continue;
        }
        decodeBlock(reinterpret_cast<const unsigned char *>(blocks.constData() + at), blockSize, type,
                    [&](int16_t sample) {
                        char bytes[2];
                        qToLittleEndian<qint16>(scaleSample(sample, offset, gain), bytes);
                        raw.append(bytes, 2);
                    });
    }
    return raw;
}

QByteArray waveFileOf(const QVector<int16_t> &samples)
{
    QByteArray data(samples.size() * 2, '\0');
    for (int i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples.at(i), data.data() + 2 * i);
    return waveFileHeader(data.size(), 1, 16000, 2) + data;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
