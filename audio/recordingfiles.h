#ifndef RECORDINGFILES_H
#define RECORDINGFILES_H

#include "common/newfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The canonical 44-byte RIFF/WAVE header for PCM, little-endian, for rawBytes bytes of samples:
//   0 "RIFF"   4 36 + data size   8 "WAVEfmt "   16 16   20 1 (PCM)   22 channels   24 sample rate
//   28 bytes per second   32 block alignment   34 bits per sample   36 "data"   40 data size
// The data size counts whole frames only.
QByteArray waveFileHeader(qint64 rawBytes, int channelCount, int sampleRate, int bytesPerSample);

QString rawRecordingName(const QString &stamp);  // "<stamp>.dat"
QString waveRecordingName(const QString &stamp); // "<stamp>.wav"

// How a recording ended.
struct RecordingResult
{
    enum Outcome {
        NoAudio, // nothing was received; no file is left
        Saved,   // the WAV file holds every sample that could be written
        RawKept, // the WAV file could not be written; the samples are in the raw file
        Lost,    // samples were received but none could be kept
    };
    Outcome outcome = NoAudio;
    QString waveFileName; // Saved
    QString keptFileName; // RawKept
    // Why the recording is missing or incomplete; empty for a complete one.
    QString reason;
    // Samples in the file that holds the recording (the WAV or the kept raw file); 0 when none does.
    qint64 samplesKept = 0;
};

// The raw file of one recording: created new under a free stamp, written unbuffered block by block so
// that what is on disk is known from what was written, then converted into the WAV file through the same
// open file (never reopened by name). Both files lie in the recording's folder; every name it gives out
// (stamp, file names, messages) is a bare file name without that folder.
class RawRecordingFile
{
public:
    RawRecordingFile() = default;
    RawRecordingFile(const RawRecordingFile &) = delete;
    RawRecordingFile &operator=(const RawRecordingFile &) = delete;

    // Creates "<stamp>.dat" in `folder` (empty: the working folder) under the first form of the stamp
    // ("<stamp>", "<stamp>-2", ...) that no recording there uses yet, neither as ".dat" nor as ".wav", so
    // no recording is ever replaced. False with errorString() when it cannot.
    bool create(const QString &folder, const QString &stamp);
    bool isOpen() const { return file.isOpen(); }
    QString stamp() const { return streamStamp; }
    QString errorString() const { return firstError; }

    // Appends saved samples. After the first failed write nothing more is written (a recording with a hole
    // in the middle would be worse than a short one); the samples are counted as not kept.
    void append(const QByteArray &samples);
    qint64 bytesWritten() const { return written; }

    // Closes the recording: with samples on disk writes "<stamp>.wav" (or the next free name) and removes
    // the raw file; keeps the raw file when the WAV file cannot be written whole; removes an empty raw file.
    RecordingResult finish(int channelCount, int sampleRate, int bytesPerSample);

private:
    QFile file;
    QString folder;
    QString streamStamp;
    QString firstError;
    qint64 written = 0;
    qint64 notKept = 0;
};

// The trace line that tells the user about a recording that is missing or incomplete; empty for a
// complete recording or a stream without audio.
QString recordingProblemLine(const RecordingResult &result, const QString &intendedWaveName);

#endif // RECORDINGFILES_H
