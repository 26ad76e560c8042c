#ifndef CODECSETTINGS_H
#define CODECSETTINGS_H

#include <QString>

#include <cstdint>

// Which decoder reads the voice blocks. The values are those the key map files and the presets use.
enum AudioDecodeType : int32_t { IMADPCM = 0, MSADPCM = 1 };

// How the voice blocks are read and how decoded samples are scaled before they are saved. One type from
// the key map reader through the window to the audio worker.
struct CodecSettings
{
    AudioDecodeType audioDecodeType = MSADPCM;
    // Bytes in one compressed block, header included.
    int32_t audioCompressedBufferSize = 0;
    // Subtracted from every decoded sample before the gain is applied.
    int16_t offset = 0;
    int16_t gain = 0;
};

inline bool operator==(const CodecSettings &a, const CodecSettings &b)
{
    return a.audioDecodeType == b.audioDecodeType && a.audioCompressedBufferSize == b.audioCompressedBufferSize &&
           a.offset == b.offset && a.gain == b.gain;
}

// A decode type as the key map files give it: any value but 0 reads Microsoft ADPCM blocks.
constexpr AudioDecodeType decodeTypeFromValue(int value)
{
    return value == 0 ? IMADPCM : MSADPCM;
}

// The voice the remote sends, whatever its codec: 16-bit mono samples at this rate, in hertz. The recordings
// hold them at this rate too.
constexpr int VoiceSampleRateHz = 16000;

// A named preset of the codec box.
struct CodecPreset
{
    const char *name;
    CodecSettings settings;
};

// The built-in presets: 192 samples (12 ms) of 16 kHz audio per 103-byte Microsoft ADPCM block, or 200
// samples (12.5 ms) per 104-byte IMA ADPCM block. The tool's codec box and the target simulator share them.
constexpr CodecPreset HardwareCodecPreset{"Hardware Codec Settings", {MSADPCM, 103, 0, 1}};
constexpr CodecPreset SoftwareCodecPreset{"Software Codec Settings", {IMADPCM, 104, 0, 1}};
constexpr const char *CustomCodecPresetName = "Custom INI Codec Settings";

// The built-in preset that reads blocks of the given decode type.
constexpr const CodecPreset &builtInPresetFor(AudioDecodeType type)
{
    return type == IMADPCM ? SoftwareCodecPreset : HardwareCodecPreset;
}

// No voice packet stream uses blocks larger than this; a larger size from a key map is a mistake, and would
// otherwise have the worker allocate a buffer of that size.
constexpr int LargestVoiceBlockSize = 4096;

// "IMA ADPCM" or "Microsoft ADPCM".
QString decodeTypeName(AudioDecodeType type);

// Why blocks of these settings cannot be decoded (a size not larger than the block header, or larger than
// any voice block), or an empty string when they can.
QString blockSizeProblem(const CodecSettings &settings);

#endif // CODECSETTINGS_H
