#include "audio/recordingfiles.h"

#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr int WaveHeaderSize = 44;
constexpr int FormatChunkSize = 16;
constexpr int PcmFormatTag = 1;

void putLittleEndian32(QByteArray &header, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, header.data() + offset);
}

void putLittleEndian16(QByteArray &header, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, header.data() + offset);
}

bool nameInUse(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.exists() || info.isSymLink();
}

bool recordingNameInUse(const QString &stamp)
{
    return nameInUse(stamp + QLatin1String(".dat")) || nameInUse(stamp + QLatin1String(".wav"));
}

} // namespace

QByteArray waveFileHeader(qint64 rawBytes, int channelCount, int sampleRate, int bytesPerSample)
{
    const qint64 frames = rawBytes / bytesPerSample;
    const auto dataBytes = static_cast<quint32>(bytesPerSample * channelCount * frames);

    QByteArray header(WaveHeaderSize, '\0');
    header.replace(0, 4, "RIFF");
    putLittleEndian32(header, 4, 36 + dataBytes);
    header.replace(8, 8, "WAVEfmt ");
    putLittleEndian32(header, 16, FormatChunkSize);
    putLittleEndian16(header, 20, PcmFormatTag);
    putLittleEndian16(header, 22, static_cast<quint16>(channelCount));
    putLittleEndian32(header, 24, static_cast<quint32>(sampleRate));
    putLittleEndian32(header, 28, static_cast<quint32>(bytesPerSample * sampleRate * channelCount));
    putLittleEndian16(header, 32, static_cast<quint16>(bytesPerSample * channelCount));
    putLittleEndian16(header, 34, static_cast<quint16>(bytesPerSample * 8));
    header.replace(36, 4, "data");
    putLittleEndian32(header, 40, static_cast<quint32>(bytesPerSample * frames));
    return header;
}

QString freeRecordingStamp(const QString &stamp)
{
    if (!recordingNameInUse(stamp))
        return stamp;
    for (int suffix = 2;; ++suffix) {
        const QString candidate = QStringLiteral("%1-%2").arg(stamp).arg(suffix);
        if (!recordingNameInUse(candidate))
            return candidate;
    }
}
