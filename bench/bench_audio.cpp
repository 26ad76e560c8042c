// The voice path the audio worker runs for every block: decode, scale for the recording, upsample the
// unscaled samples to 48 kHz. Figures are seconds of audio per second of CPU ("xRealTime"), and the same
// blocks decoded by SoX from a standard WAV file as a ratio against ours.
#include "voicesignal.h"

#include "audio/adpcmdecoder.h"
#include "audio/audioout48.h"
#include "audio/upsample.h"
#include "standardadpcm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <vector>

extern char **environ;

namespace {

const int pathSeconds = 60;
const int soxSeconds = 600;

// The blocks of one codec laid end to end, as the worker takes them off its queue.
struct BlockStream
{
    AudioDecodeType type;
    int blockSize = 0;
    int blockCount = 0;
    int samplesPerBlockOut = 0;
    std::vector<unsigned char> bytes;
    QVector<QByteArray> blocks;

    double audioSeconds() const { return double(blockCount) * samplesPerBlockOut / VoiceSampleRateHz; }
};

BlockStream makeStream(AudioDecodeType type, int seconds)
{
    BlockStream stream;
    stream.type = type;
    stream.blocks = voiceBlocks(syntheticVoice(seconds), type);
    stream.blockCount = stream.blocks.size();
    stream.blockSize = stream.blocks.first().size();
    stream.samplesPerBlockOut = samplesPerBlock(type, stream.blockSize);
    for (const QByteArray &block : qAsConst(stream.blocks))
        stream.bytes.insert(stream.bytes.end(), block.begin(), block.end());
    return stream;
}

const BlockStream &pathStream(AudioDecodeType type)
{
    static const BlockStream ima = makeStream(IMADPCM, pathSeconds);
    static const BlockStream ms = makeStream(MSADPCM, pathSeconds);
    return type == IMADPCM ? ima : ms;
}

const char *codecLabel(AudioDecodeType type)
{
    return type == IMADPCM ? "IMA ADPCM 104-byte blocks" : "Microsoft ADPCM 103-byte blocks";
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Decoding alone, into one sample buffer: what SoX is compared against.
int decodeAll(const BlockStream &stream, int16_t *out)
{
    int count = 0;
    for (int block = 0; block < stream.blockCount; ++block) {
        count += decodeBlock(stream.bytes.data() + size_t(block) * stream.blockSize, stream.blockSize, stream.type,
                             [&out](int16_t sample) { *out++ = sample; });
    }
    return count;
}

// The worker's path: each decoded sample is scaled into the recording buffer and, unscaled, turned into
// three 48 kHz samples.
void runAudioPath(const BlockStream &stream, int16_t *saved, int16_t *played, UpsampleFilterState &filter)
{
    const short offset = 0;
    const short gain = 1;
    for (int block = 0; block < stream.blockCount; ++block) {
        decodeBlock(stream.bytes.data() + size_t(block) * stream.blockSize, stream.blockSize, stream.type,
                    [&](int16_t sample) {
                        *saved++ = scaleSample(sample, offset, gain);
                        upsample16kTo48k(filter, sample, played);
                        played += 3;
                    });
    }
}

void setAudioCounters(benchmark::State &state, const BlockStream &stream)
{
    state.SetLabel(codecLabel(stream.type));
    state.counters["xRealTime"] =
        benchmark::Counter(stream.audioSeconds(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["perBlock"] = benchmark::Counter(stream.blockCount, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_AudioPath(benchmark::State &state)
{
    const BlockStream &stream = pathStream(AudioDecodeType(state.range(0)));
    const size_t sampleCount = size_t(stream.blockCount) * stream.samplesPerBlockOut;
    std::vector<int16_t> saved(sampleCount);
    std::vector<int16_t> played(3 * sampleCount);
    for (auto _ : state) {
        UpsampleFilterState filter;
        runAudioPath(stream, saved.data(), played.data(), filter);
        benchmark::DoNotOptimize(saved.data());
        benchmark::DoNotOptimize(played.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, stream);
}
BENCHMARK(BM_AudioPath)->ArgName("codec")->Arg(IMADPCM)->Arg(MSADPCM)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State &state)
{
    const BlockStream &stream = pathStream(AudioDecodeType(state.range(0)));
    std::vector<int16_t> samples(size_t(stream.blockCount) * stream.samplesPerBlockOut);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeAll(stream, samples.data()));
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, stream);
}
BENCHMARK(BM_DecodeOnly)->ArgName("codec")->Arg(IMADPCM)->Arg(MSADPCM)->Unit(benchmark::kMillisecond);

// With live playback on, the unscaled samples of every block also go through the playback device, as the
// worker hands them over: the whole block converted to 48 kHz and queued under one lock. The buffer is
// drained after each pass as the audio output would drain it.
void BM_AudioPathWithPlaybackDevice(benchmark::State &state)
{
    const BlockStream &stream = pathStream(AudioDecodeType(state.range(0)));
    std::vector<int16_t> saved(size_t(stream.blockCount) * stream.samplesPerBlockOut);
    std::vector<int16_t> block(size_t(stream.samplesPerBlockOut));
    std::vector<char> drained(1 << 16);
    AudioOut48 device(nullptr);
    device.open(QIODevice::ReadOnly);
    for (auto _ : state) {
        device.beginStream();
        int16_t *out = saved.data();
        for (int b = 0; b < stream.blockCount; ++b) {
            int16_t *decoded = block.data();
            const int count = decodeBlock(stream.bytes.data() + size_t(b) * stream.blockSize, stream.blockSize,
                                          stream.type, [&](int16_t sample) {
                                              *decoded++ = sample;
                                              *out++ = scaleSample(sample, 0, 1);
                                          });
            device.pushSamples(block.data(), count);
        }
        while (device.bytesAvailable() > 0)
            device.read(drained.data(), qint64(drained.size()));
        benchmark::DoNotOptimize(saved.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, stream);
}
BENCHMARK(BM_AudioPathWithPlaybackDevice)->ArgName("codec")->Arg(IMADPCM)->Arg(MSADPCM)->Unit(benchmark::kMillisecond);

// Runs SoX once and returns the CPU time (user + system) its process used, or a negative value.
double soxCpuSeconds(const QString &input, const QString &output)
{
    const QByteArray in = QFile::encodeName(input);
    const QByteArray out = QFile::encodeName(output);
    const char *argv[] = {"sox", "-q", in.constData(),  "-t",   "raw", "-e", "signed-integer", "-b",
                          "16",  "-L", out.constData(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1.0;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// SoX decodes the same blocks, rewritten as a standard WAV file, to 16-bit samples. The child's CPU time
// is the iteration time; our decoder's CPU time on the same blocks is measured in the same run.
void BM_SoxDecode(benchmark::State &state)
{
    const auto type = AudioDecodeType(state.range(0));
    const BlockStream stream = makeStream(type, soxSeconds);
    QTemporaryDir dir;
    const QString input = dir.filePath("voice.wav");
    const QString oneBlockInput = dir.filePath("one-block.wav");
    const QString checkOutput = dir.filePath("voice.raw");
    if (!dir.isValid() || !writeFile(input, standardAdpcmWav(stream.blocks, type)) ||
        !writeFile(oneBlockInput, standardAdpcmWav(stream.blocks.mid(0, 1), type))) {
        state.SkipWithError("cannot write the SoX input files");
        return;
    }

    // An untimed run first, whose output must match ours sample for sample: the ratio is only meaningful
    // when both decoders did the same work.
    std::vector<int16_t> ours(size_t(stream.blockCount) * stream.samplesPerBlockOut);
    decodeAll(stream, ours.data());
    if (soxCpuSeconds(input, checkOutput) < 0) {
        state.SkipWithError("sox failed (is it installed?)");
        return;
    }
    QFile check(checkOutput);
    check.open(QIODevice::ReadOnly);
    const QVector<short> theirs = ourSamplesFromStandard(check.readAll(), type, stream.blockSize);
    check.close();
    QFile::remove(checkOutput);
    int mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        mismatches += (i >= size_t(theirs.size()) || theirs[int(i)] != ours[i]) ? 1 : 0;

    double soxTotal = 0.0;
    for (auto _ : state) {
        const double cpu = soxCpuSeconds(input, QStringLiteral("/dev/null"));
        if (cpu < 0) {
            state.SkipWithError("sox failed");
            break;
        }
        soxTotal += cpu;
        state.SetIterationTime(cpu);
    }
    const double soxMean = soxTotal / double(state.iterations());
    const double soxStartup = soxCpuSeconds(oneBlockInput, QStringLiteral("/dev/null"));

    double oursDecode = 1e9;
    double oursPath = 1e9;
    std::vector<int16_t> played(3 * ours.size());
    for (int repeat = 0; repeat < 3; ++repeat) {
        double start = threadCpuSeconds();
        benchmark::DoNotOptimize(decodeAll(stream, ours.data()));
        oursDecode = std::min(oursDecode, threadCpuSeconds() - start);
        UpsampleFilterState filter;
        start = threadCpuSeconds();
        runAudioPath(stream, ours.data(), played.data(), filter);
        benchmark::DoNotOptimize(played.data());
        oursPath = std::min(oursPath, threadCpuSeconds() - start);
    }

    state.SetLabel(codecLabel(type));
    state.counters["audioSeconds"] = stream.audioSeconds();
    state.counters["soxXRealTime"] = stream.audioSeconds() / soxMean;
    state.counters["soxStartupMs"] = soxStartup * 1e3;
    state.counters["oursDecodeXRealTime"] = stream.audioSeconds() / oursDecode;
    state.counters["soxCpuOverOursDecode"] = soxMean / oursDecode;
    state.counters["soxCpuOverOursPath"] = soxMean / oursPath;
    state.counters["sampleMismatches"] = mismatches;
}
BENCHMARK(BM_SoxDecode)
    ->ArgName("codec")
    ->Arg(IMADPCM)
    ->Arg(MSADPCM)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
