#include "standardadpcm.h"

#include <QtEndian>

namespace {

enum : int { WaveFormatMsAdpcm = 0x0002, WaveFormatImaAdpcm = 0x0011 };

const int sampleRate = 16000;

void appendLe16(QByteArray &out, int value)
{
    char bytes[2];
    qToLittleEndian<quint16>(quint16(value), bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

QByteArray msCoefficientExtra()
{
    static const int pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    QByteArray extra;
    appendLe16(extra, 7);
    for (const auto &pair : pairs) {
        appendLe16(extra, pair[0]);
        appendLe16(extra, pair[1]);
    }
    return extra;
}

QByteArray riffFile(int formatTag, int blockAlign, const QByteArray &extra, int samplesPerBlock, int blockCount,
                    const QByteArray &data)
{
    QByteArray fmt;
    appendLe16(fmt, formatTag);
    appendLe16(fmt, 1);
    appendLe32(fmt, sampleRate);
    appendLe32(fmt, quint32(sampleRate * blockAlign / samplesPerBlock));
    appendLe16(fmt, blockAlign);
    appendLe16(fmt, 4);
    appendLe16(fmt, extra.size() + 2);
    appendLe16(fmt, samplesPerBlock);
    fmt += extra;

    QByteArray body("WAVE");
    body += "fmt ";
    appendLe32(body, quint32(fmt.size()));
    body += fmt;
    body += "fact";
    appendLe32(body, 4);
    appendLe32(body, quint32(samplesPerBlock * blockCount));
    body += "data";
    appendLe32(body, quint32(data.size()));
    body += data;

    QByteArray file("RIFF");
    appendLe32(file, quint32(body.size()));
    return file + body;
}

} // namespace

QByteArray standardImaBlock(const QByteArray &block)
{
    QByteArray standard;
    standard.append(block[2]).append(block[3]).append(char(qMin(quint8(block[1]), quint8(88)))).append('\0');
    for (int i = 4; i < block.size(); ++i) {
        const quint8 byte = quint8(block[i]);
        standard.append(char(quint8((byte << 4) | (byte >> 4))));
    }
    return standard;
}

QByteArray standardMsBlock(const QByteArray &block)
{
    QByteArray standard = block.mid(1);
    standard[0] = char(qMin(quint8(standard[0]), quint8(6)));
    return standard;
}

int standardSamplesPerBlock(AudioDecodeType type, int size)
{
    return type == IMADPCM ? 2 * (size - 4) + 1 : 2 + 2 * (size - 8);
}

QByteArray standardAdpcmWav(const QVector<QByteArray> &blocks, AudioDecodeType type)
{
    if (blocks.isEmpty())
        return QByteArray();
    const int size = blocks.first().size();
    QByteArray data;
    if (type == IMADPCM) {
        data.reserve(blocks.size() * size);
        for (const QByteArray &block : blocks)
            data += standardImaBlock(block);
        return riffFile(WaveFormatImaAdpcm, size, QByteArray(), standardSamplesPerBlock(type, size), blocks.size(),
                        data);
    }
    data.reserve(blocks.size() * (size - 1));
    for (const QByteArray &block : blocks)
        data += standardMsBlock(block);
    return riffFile(WaveFormatMsAdpcm, size - 1, msCoefficientExtra(), standardSamplesPerBlock(type, size),
                    blocks.size(), data);
}

QVector<short> ourSamplesFromStandard(const QByteArray &pcm, AudioDecodeType type, int size)
{
    const int perBlock = standardSamplesPerBlock(type, size);
    QVector<short> samples;
    samples.reserve(pcm.size() / 2);
    for (int i = 0; i + 1 < pcm.size(); i += 2) {
        if (type == IMADPCM && (i / 2) % perBlock == 0)
            continue;
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    }
    return samples;
}
