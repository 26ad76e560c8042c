#include "audio/recordingfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr int WaveHeaderSize = 44;
constexpr int FormatChunkSize = 16;
constexpr int PcmFormatTag = 1;
constexpr qint64 CopyChunkSize = 64 * 1024;

void putLittleEndian32(QByteArray &header, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, header.data() + offset);
}

void putLittleEndian16(QByteArray &header, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, header.data() + offset);
}

// A bare file name as the path to open: inside `folder`, or in the working folder when it is empty.
QString pathIn(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

bool recordingNameInUse(const QString &folder, const QString &stamp)
{
    return fileNameInUse(pathIn(folder, rawRecordingName(stamp))) ||
           fileNameInUse(pathIn(folder, waveRecordingName(stamp)));
}

} // namespace

QByteArray waveFileHeader(qint64 rawBytes, int channelCount, int sampleRate, int bytesPerSample)
{
    const qint64 frames = rawBytes / bytesPerSample;
    const auto dataBytes = static_cast<quint32>(bytesPerSample * channelCount * frames);

    QByteArray header(WaveHeaderSize, '\0');
    header.replace(0, 4, "RIFF");
    putLittleEndian32(header, 4, 36 + dataBytes);
    header.replace(8, 8, "WAVEfmt ");
    putLittleEndian32(header, 16, FormatChunkSize);
    putLittleEndian16(header, 20, PcmFormatTag);
    putLittleEndian16(header, 22, static_cast<quint16>(channelCount));
    putLittleEndian32(header, 24, static_cast<quint32>(sampleRate));
    putLittleEndian32(header, 28, static_cast<quint32>(bytesPerSample * sampleRate * channelCount));
    putLittleEndian16(header, 32, static_cast<quint16>(bytesPerSample * channelCount));
    putLittleEndian16(header, 34, static_cast<quint16>(bytesPerSample * 8));
    header.replace(36, 4, "data");
    putLittleEndian32(header, 40, static_cast<quint32>(bytesPerSample * frames));
    return header;
}

QString rawRecordingName(const QString &stamp)
{
    return stamp + QLatin1String(".dat");
}

QString waveRecordingName(const QString &stamp)
{
    return stamp + QLatin1String(".wav");
}

bool RawRecordingFile::create(const QString &recordingFolder, const QString &stamp)
{
    folder = recordingFolder;
    // A stamp that either file of a recording uses is skipped; one taken between the test and the open
    // gets the next number.
    const bool created = openNewFileWithFreeName(
        file, stamp, [this](const QString &candidate) { return pathIn(folder, rawRecordingName(candidate)); },
        &firstError, [this](const QString &candidate) { return recordingNameInUse(folder, candidate); },
        QIODevice::ReadWrite | QIODevice::Unbuffered);
    // The file's name is the one created, or else the last one tried.
    streamStamp = file.fileName().isEmpty() ? stamp : QFileInfo(file.fileName()).completeBaseName();
    return created;
}

void RawRecordingFile::append(const QByteArray &samples)
{
    if (!file.isOpen() || !firstError.isEmpty()) {
        notKept += samples.size();
        return;
    }
    const qint64 result = writeAll(file, samples.constData(), samples.size());
    written += result;
    if (result != samples.size()) {
        firstError = file.errorString();
        notKept += samples.size() - result;
    }
}

RecordingResult RawRecordingFile::finish(int channelCount, int sampleRate, int bytesPerSample)
{
    RecordingResult result;
    if (!file.isOpen()) {
        if (notKept > 0) {
            result.outcome = RecordingResult::Lost;
            result.reason = firstError;
        }
        return result;
    }
    if (written == 0) {
        file.remove();
        if (notKept > 0) {
            result.outcome = RecordingResult::Lost;
            result.reason = firstError;
        }
        return result;
    }

    // What was written is the recording, whatever a size read would say after a failed write.
    QFile wave;
    QString waveError;
    // The stream's own stamp is held by its raw file; a numbered name is free only when no recording at all
    // uses it.
    bool waveWritten = openNewFileWithFreeName(
        wave, streamStamp, [this](const QString &stamp) { return pathIn(folder, waveRecordingName(stamp)); },
        &waveError, [this](const QString &stamp) { return stamp != streamStamp && recordingNameInUse(folder, stamp); });
    if (waveWritten) {
        const QByteArray header = waveFileHeader(written, channelCount, sampleRate, bytesPerSample);
        waveWritten = writeAll(wave, header.constData(), header.size()) == header.size() && file.seek(0);
        for (qint64 copied = 0; waveWritten && copied < written;) {
            const QByteArray chunk = file.read(qMin(CopyChunkSize, written - copied));
            waveWritten = !chunk.isEmpty() && writeAll(wave, chunk.constData(), chunk.size()) == chunk.size();
            copied += chunk.size();
        }
        if (!waveWritten)
            waveError = wave.error() != QFileDevice::NoError ? wave.errorString() : file.errorString();
    }
    if (!waveWritten) {
        if (wave.isOpen())
            wave.remove();
        file.close();
        result.outcome = RecordingResult::RawKept;
        result.keptFileName = rawRecordingName(streamStamp);
        result.samplesKept = written / (qint64(channelCount) * bytesPerSample);
        result.reason = firstError.isEmpty() ? waveError : firstError;
        return result;
    }
    wave.close();
    file.remove();
    result.outcome = RecordingResult::Saved;
    result.waveFileName = QFileInfo(wave.fileName()).fileName();
    result.samplesKept = written / (qint64(channelCount) * bytesPerSample);
    if (notKept > 0)
        result.reason = firstError;
    return result;
}

QString recordingProblemLine(const RecordingResult &result, const QString &intendedWaveName)
{
    switch (result.outcome) {
    case RecordingResult::NoAudio:
        return QString();
    case RecordingResult::Saved:
        if (result.reason.isEmpty())
            return QString();
        return QStringLiteral("Recording %1 is incomplete: %2; the samples received before that are kept in %1")
            .arg(result.waveFileName, result.reason);
    case RecordingResult::RawKept:
        return QStringLiteral("Recording %1 failed: %2; the samples are kept in %3")
            .arg(intendedWaveName, result.reason, result.keptFileName);
    case RecordingResult::Lost:
        return QStringLiteral("Recording %1 failed: %2; no samples could be kept").arg(intendedWaveName, result.reason);
    }
    return QString();
}
