#include "audio/wavefile.h"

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

bool findWaveSamples(const QByteArray &fileBytes, int sampleRate, int &firstByte, int &sampleCount, QString &error)
{
    if (fileBytes.size() < 12 || !fileBytes.startsWith("RIFF") || fileBytes.mid(8, 4) != "WAVE") {
        error = QStringLiteral("not a WAV file (no RIFF/WAVE header); need 16-bit mono PCM at %1 Hz").arg(sampleRate);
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
            if (formatTag != 1 || channels != 1 || rate != quint32(sampleRate) || bitsPerSample != 16) {
                error = QStringLiteral("found %1-bit, %2 channel(s), %3 Hz, format %4; need 16-bit mono PCM "
                                       "(format 1) at %5 Hz")
                            .arg(bitsPerSample)
                            .arg(channels)
                            .arg(rate)
                            .arg(formatTag)
                            .arg(sampleRate);
                return false;
            }
            // A header that promises more than the file holds belongs to a file cut short or still being
            // written: what it holds is not the recording the header describes.
            if (length > available) {
                error = QStringLiteral("WAV data chunk promises %1 bytes, but the file holds only %2 after its "
                                       "header")
                            .arg(length)
                            .arg(available);
                return false;
            }
            firstByte = body;
            sampleCount = static_cast<int>(length / 2);
            return true;
        }
        offset = body + static_cast<int>(qMin<qint64>(length + (length & 1), available));
        if (length > static_cast<quint32>(available))
            break;
    }
    error = QStringLiteral("WAV file has no data chunk");
    return false;
}

bool readWaveSamples(const QByteArray &fileBytes, int sampleRate, QVector<int16_t> &samples, QString &error)
{
    int firstByte = 0;
    int sampleCount = 0;
    if (!findWaveSamples(fileBytes, sampleRate, firstByte, sampleCount, error))
        return false;
    samples.resize(sampleCount);
    qFromLittleEndian<qint16>(fileBytes.constData() + firstByte, sampleCount, samples.data());
    return true;
}
