#ifndef RECORDINGREPORT_H
#define RECORDINGREPORT_H

#include "audio/codecsettings.h"
#include "audio/recordingfiles.h"
#include "audio/voiceblock.h"

#include <QDateTime>
#include <QMetaType>

// Everything known about one finished recording. The audio worker reports it through the link's events
// (after the recording's trace line and list entry) when a program connects to them; the window does not.
struct RecordingReport
{
    RecordingResult result;
    // The WAV file's name when the recording was planned; the written file may carry a later free name.
    QString intendedWaveFileName;
    CodecSettings codec;
    RecordingSummary summary;
    // When the worker took the recording's first and last voice bytes off its queue.
    QDateTime firstVoiceTime;
    QDateTime lastVoiceTime;
};

Q_DECLARE_METATYPE(RecordingReport)

#endif // RECORDINGREPORT_H
