#include "voicesignal.h"

#include "voiceplan.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

QVector<int16_t> syntheticVoice(int seconds)
{
    const double twoPi = 2.0 * M_PI;
    QRandomGenerator noise(0x5eed);
    QVector<int16_t> samples(seconds * VoiceSampleRateHz);
    double phase = 0.0;
    for (int i = 0; i < samples.size(); ++i) {
        const double t = double(i) / VoiceSampleRateHz;
        const double pitch = 140.0 + 40.0 * std::sin(twoPi * 0.7 * t);
        phase += twoPi * pitch / VoiceSampleRateHz;
        const double envelope = 0.5 + 0.5 * std::sin(twoPi * 4.0 * t);
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            value += std::sin(harmonic * phase) / harmonic;
        value = 9000.0 * envelope * value + 600.0 * (noise.generateDouble() - 0.5);
        samples[i] = int16_t(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

QVector<QByteArray> voiceBlocks(const QVector<int16_t> &samples, AudioDecodeType type)
{
    return encodeVoiceBlocks(samples, type, presetBlockSize(type));
}
