/*
 * Converts in a single pass: checks the options, parses the whole capture into memory, then opens
 * the output and feeds it the records in order. The output is opened only after the parse, so an
 * unreadable capture returns before any file is opened for writing. From there on, failures come
 * back through the callback given to RunFiles, and the exit code is settled once the streams are
 * closed.
 */
#include "captureconversion.h"

#include "inputfile.h"
#include "linecapture.h"
#include "programversion.h"
#include "runchecks.h"
#include "runfiles.h"

#include <QDir>

#include <cstdio>

namespace {

// As the simulator's replay reads a capture.
constexpr qint64 MaximumCaptureBytes = 512 * 1024 * 1024;

void printLine(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
}

} // namespace

int convertLineCapture(const CaptureOptions &options, const QString &profilesFolder)
{
    RunSetup setup;
    QString error;
    if (!checkRunSetup(options, profilesFolder, setup, error)) {
        printLine(error);
        return ExitBadUsage;
    }
    QByteArray text;
    LineCapture capture;
    // A failed read skips the parse and keeps its own message; only a parse failure gets the
    // prefix.
    if (readInputFile(setup.replayCapturePath, MaximumCaptureBytes, text, error) &&
        !readLineCapture(text, capture, error))
        error = QStringLiteral("not a usable line capture: %1").arg(error);
    if (!error.isEmpty()) {
        printLine(
            QStringLiteral("cannot convert %1: %2").arg(QDir::toNativeSeparators(options.replayCaptureFile), error));
        return ExitBadUsage;
    }
    if (capture.cutLine > 0)
        printLine(QStringLiteral("%1 ends inside line %2, which was cut while it was written: the conversion stops "
                                 "at the record before it")
                      .arg(QDir::toNativeSeparators(options.replayCaptureFile))
                      .arg(capture.cutLine));

    // Declared before files, so it outlives the callback that refers to it.
    bool whole = true;
    RunFiles files([&whole](const QString &failure) {
        printLine(failure);
        whole = false;
    });
    if (!files.openStreams(QString(), QString(), setup.pcapngPath, &error)) {
        printLine(error);
        return ExitBadUsage;
    }
    const QString preset = codecPresetName(options.codec);
    files.writePcapngHeader(
        LineInterface{capture.port, setup.profileName, preset, codecSettingsOf(options.codec, setup.customCodec)},
        QStringLiteral("rf4ce-capture ") + QString::fromStdString(programVersion()));
    // Without a valid start the times count from 0: a record at 1500 ms gets 1500000 us.
    const qint64 startUs = capture.start.isValid() ? capture.start.toMSecsSinceEpoch() * 1000 : 0;
    files.writePcapngNote(
        QStringLiteral("converted from the line capture %1").arg(QDir::toNativeSeparators(options.replayCaptureFile)),
        startUs);
    qint64 lastUs = startUs;
    for (const LineCaptureRecord &record : qAsConst(capture.records)) {
        lastUs = startUs + record.milliseconds * 1000;
        files.writePcapngTraffic(record.bytes, record.fromTarget, lastUs);
    }
    files.finishPcapng(lastUs);
    files.closeStreams();
    // Read after the close, so a failure told while closing still counts.
    return whole ? ExitDone : ExitOutputFailed;
}
