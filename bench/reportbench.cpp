// What the bench report costs for one long recording: the analysis, every picture and their PNG encoding,
// for a 10-minute recording at 16 kHz against a reference as long as the recording and against a one-minute
// excerpt. Prints the time of each step, the whole, and the process's peak memory.
#include "audio/voiceblock.h"
#include "reportplots.h"
#include "speechlike.h"
#include "voiceanalysis.h"
#include "voiceplan.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextStream>
#include <QtEndian>

#include <cmath>
#include <functional>
#include <random>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

constexpr int Rate = VoiceSampleRateHz;

// The kernel keeps this as a high-water mark for the whole life of the process, so it never falls
// again and cannot be split between the cases. -1 stands for a platform without getrusage.
long peakResidentKb()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return -1;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // Painting text into a QImage needs Qt's GUI application object, not just QCoreApplication,
    // although no window is opened here.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Time of the bench report's analysis and pictures for one long recording.");
    parser.addHelpOption();
    QCommandLineOption minutesOption("minutes", "Length of the recording (default 10).", "minutes", "10");
    QCommandLineOption runsOption("runs", "Runs of each case; the best and the median are printed (default 3).",
                                  "count", "3");
    QCommandLineOption profileOption("profile",
                                     "Profile folder for the key test picture (default: the build's "
                                     "Korvath sample).",
                                     "folder");
    parser.addOption(minutesOption);
    parser.addOption(runsOption);
    QCommandLineOption picturesOption("pictures", "Also write the last run's pictures into this folder.", "folder");
    parser.addOption(profileOption);
    parser.addOption(picturesOption);
    parser.process(app);
    // toInt() gives 0 for text that is not a number, and qMax lifts that to 1. At least one run is
    // therefore certain, which the first() and median lookups on the timings rely on.
    const int minutes = qMax(1, parser.value(minutesOption).toInt());
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const QString profile = parser.isSet(profileOption)
                                ? parser.value(profileOption)
                                : QDir(QCoreApplication::applicationDirPath()).filePath("profiles/Korvath");

    QTextStream out(stdout);
    // The recording: the speech through the IMA ADPCM codec with every 50th block lost and saved as
    // silence, started 0.25 s before the speech (what the reference holds).
    const QVector<int16_t> speech = speechLike(qint64(minutes) * 60 * Rate, 1);
    const CodecSettings codec = builtInPresetFor(IMADPCM).settings;
    // A quarter of a second of zeros, 4,000 samples at 16 kHz, so that the match has a real offset
    // to find.
    QVector<int16_t> spoken(Rate / 4, 0);
    spoken += speech;
    const QVector<QByteArray> blocks = encodeVoiceBlocks(spoken, IMADPCM, codec.audioCompressedBufferSize);
    RecordingSummary summary;
    QByteArray saved;
    int expected = 0;
    for (int i = 0; i < blocks.size(); ++i) {
        // Counting from one, blocks 50, 100, 150 and so on (i = 49, 99, 149) are replaced by
        // silence. Both branches return the next expected sequence number, and carrying it forward
        // keeps the numbering continuous across a lost block.
        const VoiceBlockResult result =
            (i + 1) % 50 == 0 ? silentVoiceBlock(codec, expected) : decodeVoiceBlock(blocks[i], codec, expected);
        saved += result.savedSamples;
        summary.add(result);
        expected = result.nextExpectedSequence;
    }
    // The saved bytes are 16-bit little-endian samples, hence half as many samples as bytes; the
    // conversion keeps the values right on a big-endian host too.
    QVector<int16_t> recording(saved.size() / 2);
    qFromLittleEndian<qint16>(saved.constData(), recording.size(), recording.data());
    const QSet<int> pressed{1, 2, 3, 11};

    struct Case
    {
        QString name;
        QVector<int16_t> reference;
    };
    // For 10 minutes the speech has 9,600,000 samples, so the excerpt starts at 4,800,000, which
    // is 4,804,000 in the input with its leading silence. mid() stops at the end of the speech:
    // with --minutes 1 the excerpt is only 30 s long.
    const QVector<Case> cases{
        {QStringLiteral("reference as long as the recording"), speech},
        {QStringLiteral("reference of 60 s from the middle"), speech.mid(speech.size() / 2, 60 * Rate)}};
    out << "recording: " << recording.size() << " samples (" << recording.size() / double(Rate) << " s), "
        << summary.silentRanges.size() << " silent ranges\n";
    out.flush();

    for (const Case &c : cases) {
        QVector<double> totals;
        QMap<QString, QVector<double>> steps;
        // Declared outside the run loop because the figures printed after it come from the last
        // run.
        ReferenceMatch match;
        qint64 pngBytesTotal = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer whole;
            whole.start();
            QElapsedTimer step;
            // Runs the step at once on this thread and files its milliseconds under the step's
            // name. All steps share one timer, so calls must not be nested.
            const auto timed = [&](const QString &name, const std::function<void()> &work) {
                step.start();
                work();
                steps[name].append(step.nsecsElapsed() / 1e6);
            };
            QVector<double> levels;
            Spectrogram spectrogram;
            WaveformPlot waveform;
            QImage level, spectrum, keys;
            timed("level over time", [&] { levels = levelOverTime(recording, Rate, 20); });
            timed("spectrogram", [&] { spectrogram = spectrogramOf(recording, Rate); });
            timed("reference match", [&] { match = matchReference(recording, c.reference, Rate); });
            // Has to follow the reference match, whose delay places the reference against the
            // recording.
            timed("waveform picture", [&] {
                waveform = waveformPlot(recording, Rate, summary.silentRanges, &c.reference, match.delaySamples);
            });
            // The interval must be the one given to levelOverTime above.
            timed("level picture", [&] { level = levelPlot(levels, 20); });
            timed("spectrogram picture", [&] { spectrum = spectrogramPlot(spectrogram); });
            timed("key test picture", [&] {
                QString error;
                keys = keyTestPicture(profile, pressed, error);
            });
            timed("PNG encoding", [&] {
                // Reset on each run, so the total printed is for one set of four pictures.
                pngBytesTotal = 0;
                for (const QImage *image : {&waveform.image, &level, &spectrum, &keys})
                    pngBytesTotal += pngBytes(*image).size();
            });
            // Read before any picture is saved, which keeps disk writes out of the whole.
            totals.append(whole.nsecsElapsed() / 1e6);
            if (run == runs - 1 && parser.isSet(picturesOption)) {
                const QDir folder(parser.value(picturesOption));
                // The excerpt is at most half the speech, so equal lengths can only mean the full
                // reference.
                const QString prefix = c.reference.size() == speech.size() ? "long-" : "excerpt-";
                waveform.image.save(folder.filePath(prefix + "waveform.png"));
                level.save(folder.filePath(prefix + "level.png"));
                spectrum.save(folder.filePath(prefix + "spectrogram.png"));
                keys.save(folder.filePath(prefix + "keys.png"));
            }
        }
        // Takes a copy, so sorting leaves the caller's order alone. With an even count the median
        // is the upper middle value: of four runs, the third fastest.
        const auto summaryOf = [](QVector<double> values) {
            std::sort(values.begin(), values.end());
            return QStringLiteral("best %1 ms, median %2 ms")
                .arg(values.first(), 0, 'f', 1)
                .arg(values[values.size() / 2], 0, 'f', 1);
        };
        out << "== " << c.name << " (" << c.reference.size() << " samples)\n";
        // QMap iterates by key, so the steps print alphabetically, not in the order they ran.
        for (auto it = steps.cbegin(); it != steps.cend(); ++it)
            out << "  " << it.key() << ": " << summaryOf(it.value()) << "\n";
        out << "  whole report: " << summaryOf(totals) << "\n";
        out << "  match: delay " << match.delaySamples << " samples (" << match.delayMs << " ms), correlation "
            << match.correlation << ", gain " << match.gain << ", SNR " << match.snrDb << " dB\n";
        out << "  PNG bytes: " << pngBytesTotal << "\n";
        out.flush();
    }
    out << "peak resident memory: " << peakResidentKb() / 1024 << " MB\n";
    return 0;
}
