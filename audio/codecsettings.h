#ifndef CODECSETTINGS_H
#define CODECSETTINGS_H

#include <cstdint>

enum AudioDecodeType : int32_t { IMADPCM = 0, MSADPCM = 1 };

// How the voice blocks are read and how decoded samples are scaled before they are saved.
struct CodecSettings
{
    int32_t audioDecodeType;
    int32_t audioCompressedBufferSize;
    int16_t offset;
    int16_t gain;
};

#endif // CODECSETTINGS_H
