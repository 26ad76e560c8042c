#include "speechlike.h"

#include "audio/codecsettings.h"

#include <cmath>
#include <random>

QVector<int16_t> speechLike(qint64 count, quint32 seed, double level)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> noise(-150, 150);
    QVector<int16_t> samples(int(count), 0);
    int at = 0;
    double phase = 0;
    while (at < count) {
        const int length = 1200 + int(unit(random) * 3600);
        const double startPitch = 90 + unit(random) * 150;
        const double endPitch = startPitch * (0.8 + unit(random) * 0.45);
        double weights[8];
        for (int h = 0; h < 8; ++h)
            weights[h] = (0.2 + 0.8 * unit(random)) / (h + 1);
        for (int i = 0; i < length && at < count; ++i, ++at) {
            const double f = double(i) / length;
            phase += 2 * M_PI * (startPitch + (endPitch - startPitch) * f) / VoiceSampleRateHz;
            double value = 0;
            for (int h = 0; h < 8; ++h)
                value += weights[h] * std::sin((h + 1) * phase);
            samples[at] = int16_t(level * std::sin(M_PI * f) * value + noise(random));
        }
        const int pause = int(unit(random) * 2400);
        for (int i = 0; i < pause && at < count; ++i, ++at)
            samples[at] = int16_t(noise(random));
    }
    return samples;
}
