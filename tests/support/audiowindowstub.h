#ifndef AUDIOWINDOWSTUB_H
#define AUDIOWINDOWSTUB_H

#include <QObject>
#include <QString>
#include <QStringList>

// Stands in for the window as the audio worker's parent: records the slot calls the worker posts.
class AudioWindowStub : public QObject
{
    Q_OBJECT

public:
    QStringList traces;
    QStringList waveFiles;

public slots:
    void postTrace(QString traceString) { traces.append(traceString); }
    void addWaveFile(QString waveFileName) { waveFiles.append(waveFileName); }
};

#endif // AUDIOWINDOWSTUB_H
