// The receive side of the link as the serial and protocol workers run it for every byte: frame recovery,
// then for every packet the unescape pass, the checks and the dispatch decision (with the trace line for
// packets that get one). Figures are bytes per second against what the serial line can carry.
#include "voicesignal.h"

#include "pcapngline.h"
#include "protocol/packetrules.h"
#include "serial/framing.h"
#include "targetprotocol.h"

#include <benchmark/benchmark.h>

#include <QFile>

namespace {

// 115200 baud, 10 bits per byte on the line (start, 8 data, stop).
const double lineBytesPerSecond = 11520.0;

const int voicePayloadSize = 32;

// One second of a voice recording as the target sends it: Microsoft ADPCM blocks in voice packets.
QByteArray voiceTraffic()
{
    QByteArray voice;
    for (const QByteArray &block : voiceBlocks(syntheticVoice(1), MSADPCM))
        voice += block;
    QByteArray stream;
    for (int at = 0; at < voice.size(); at += voicePayloadSize)
        stream +=
            TargetProtocol::buildTargetFrame(TargetProtocol::packet(VoiceDataPacket, voice.mid(at, voicePayloadSize)));
    return stream;
}

// Ten seconds of a session without voice: both heartbeats at 10 Hz and a key report every 100 ms.
QByteArray controlTraffic()
{
    QByteArray stream;
    for (int tick = 0; tick < 100; ++tick) {
        stream += TargetProtocol::buildTargetFrame(TargetProtocol::packet(TargetHeartbeatPacket, {}));
        stream += TargetProtocol::buildTargetFrame(
            TargetProtocol::packet(ControllerHeartbeatPacket, QByteArray(1, char(tick))));
        stream += TargetProtocol::buildTargetFrame(TargetProtocol::keyReportPacket(0x20 + tick % 64, 1));
    }
    return stream;
}

void BM_ReceivePath(benchmark::State &state)
{
    const bool voice = state.range(0) == 0;
    const QByteArray stream = voice ? voiceTraffic() : controlTraffic();
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    int packets = 0;
    int rejected = 0;
    for (auto _ : state) {
        for (int i = 0; i < stream.size(); ++i) {
            QList<char> *packet = receiveByte(bytes[i], waitingForStart, currentPacket);
            if (packet == nullptr)
                continue;
            const PacketOutcome outcome = processPacket(*packet);
            benchmark::DoNotOptimize(outcome.traceLine.constData());
            rejected += outcome.rejection.isEmpty() ? 0 : 1;
            ++packets;
            delete packet;
        }
    }
    resetReceiveState(waitingForStart, currentPacket);
    if (rejected != 0)
        state.SkipWithError("the generated traffic has packets that fail the checks");
    state.SetLabel(voice ? "voice packets, 32 payload bytes" : "heartbeats and key reports");
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["xLineRate"] =
        benchmark::Counter(stream.size() / lineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceivePath)->ArgName("voice0_control1")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Frame recovery alone, for the share of the per-byte step in the figure above.
void BM_ReceiveStepOnly(benchmark::State &state)
{
    const QByteArray stream = voiceTraffic();
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
    bool waitingForStart = true;
    QList<char> *currentPacket = nullptr;
    for (auto _ : state) {
        for (int i = 0; i < stream.size(); ++i)
            delete receiveByte(bytes[i], waitingForStart, currentPacket);
    }
    resetReceiveState(waitingForStart, currentPacket);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["xLineRate"] =
        benchmark::Counter(stream.size() / lineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReceiveStepOnly)->Unit(benchmark::kMicrosecond);

} // namespace

// rf4ce-capture --pcapng: the line's bytes, in reads of 64 bytes (a busy line's read size), split into
// frames and written as pcapng blocks to a file opened as the run opens it (unbuffered, a write per read),
// here the null device. The tool's own frames are few and left out. Figures are bytes per second of line;
// the share of a core the writing takes at the full line rate is the line rate over that.
void BM_PcapngWriting(benchmark::State &state)
{
    const bool voice = state.range(0) == 0;
    const QByteArray stream = voice ? voiceTraffic() : controlTraffic();
    const int readSize = 64;
    QFile sink(QStringLiteral("/dev/null"));
    if (!sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    PcapngLineWriter writer(LineInterface{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Korvath"),
                                          QString::fromLatin1(HardwareCodecPreset.name), HardwareCodecPreset.settings});
    sink.write(writer.header(QStringLiteral("rf4ce-bench")));
    qint64 microseconds = 0;
    qint64 written = 0;
    for (auto _ : state) {
        for (int at = 0; at < stream.size(); at += readSize) {
            const QByteArray blocks = writer.traffic(stream.mid(at, readSize), true, microseconds++);
            written += sink.write(blocks);
        }
    }
    state.SetLabel(voice ? "voice packets, 32 payload bytes" : "heartbeats and key reports");
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["xLineRate"] =
        benchmark::Counter(stream.size() / lineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fileBytes/lineByte"] =
        benchmark::Counter(double(written) / (double(state.iterations()) * stream.size()));
}
BENCHMARK(BM_PcapngWriting)->ArgName("voice0_control1")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
