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

// WAVE_FORMAT_EXTENSIBLE: the format proper is the first two bytes of a GUID that ends like this.
constexpr int ExtensibleFormatTag = 0xfffe;
constexpr int ExtensibleFormatSize = 40;
const QByteArray extensibleGuidTail = QByteArray::fromHex("000000001000800000aa00389b71");

// Whether a chunk can start at `offset`: a name of four printable characters, and a length that fits in
// the file (a data chunk may promise more: a file cut short is told as such).
bool plausibleChunkAt(const QByteArray &bytes, qint64 offset)
{
    if (offset + 8 > bytes.size())
        return false;
    for (int i = 0; i < 4; ++i) {
        const char c = bytes.at(int(offset) + i);
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return bytes.mid(int(offset), 4) == "data" || offset + 8 + readLe32(bytes, int(offset) + 4) <= bytes.size();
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
            // Many recorders write plain PCM in the extensible form; its format is the GUID's.
            if (formatTag == ExtensibleFormatTag && length >= ExtensibleFormatSize &&
                available >= ExtensibleFormatSize &&
                fileBytes.mid(body + 26, extensibleGuidTail.size()) == extensibleGuidTail)
                formatTag = readLe16(fileBytes, body + 24);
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
        if (length > static_cast<quint32>(available))
            break;
        // A chunk of odd length is followed by a pad byte; some writers leave it out, which shows when only
        // the place without it holds a chunk.
        offset = body + static_cast<int>(length);
        if ((length & 1) && (plausibleChunkAt(fileBytes, offset + 1) || !plausibleChunkAt(fileBytes, offset)))
            ++offset;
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
