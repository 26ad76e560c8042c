#ifndef AUDIOOUT48_H
#define AUDIOOUT48_H

#include "audio/upsample.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

// The source the audio output pulls 48 kHz mono 16-bit samples from. The audio worker pushes 16 kHz
// samples in; each becomes three output samples. An empty buffer reads as silence, so the output never
// runs dry.
class AudioOut48 : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioOut48(QObject *parent);
    ~AudioOut48() override;

    qint64 bytesAvailable() const override;

    // Zeroes the filter history; queued samples stay queued.
    void beginStream();
    void pushSample(short sample);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    mutable QMutex bufferMutex;
    QByteArray playBuffer;
    // Used only on the audio worker's thread.
    UpsampleFilterState filterState;
};

#endif // AUDIOOUT48_H
