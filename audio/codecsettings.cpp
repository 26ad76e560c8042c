#include "audio/codecsettings.h"

#include "audio/adpcmdecoder.h"

QString decodeTypeName(AudioDecodeType type)
{
    return type == IMADPCM ? QStringLiteral("IMA ADPCM") : QStringLiteral("Microsoft ADPCM");
}

QString blockSizeProblem(const CodecSettings &settings)
{
    const int size = settings.audioCompressedBufferSize;
    const int header = blockHeaderSize(settings.audioDecodeType);
    if (size <= header) {
        return QStringLiteral("Audio block size %1 is not larger than the %2-byte %3 block header")
            .arg(size)
            .arg(header)
            .arg(decodeTypeName(settings.audioDecodeType));
    }
    if (size > LargestVoiceBlockSize) {
        return QStringLiteral("Audio block size %1 is larger than the largest voice block of %2 bytes")
            .arg(size)
            .arg(LargestVoiceBlockSize);
    }
    return QString();
}
