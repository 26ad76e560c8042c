#ifndef CAPTURERUN_H
#define CAPTURERUN_H

#include "captureoptions.h"
#include "unitrun.h"

#include <QFile>
#include <QObject>

class StandardInputReader;

// One run of rf4ce-capture: the unit's run with its events on standard output, its warnings and the guide's
// lines on standard error, and in guided mode the operator's answers read from standard input.
class CaptureRun : public QObject, private UnitRunOutput
{
    Q_OBJECT

public:
    explicit CaptureRun(const CaptureOptions &options, QObject *parent = nullptr);
    ~CaptureRun() override;

    // As UnitRun's: false with one line that says what is wrong, and for start() the exit code.
    bool prepare(QString *error);
    bool start(QString *error, int *exitCode);
    void requestStop(const QString &reason);

signals:
    // Every file is closed; the program may end with this exit code.
    void finished(int exitCode);

private:
    bool runEvent(const CaptureEvent &event) override;
    void warning(const QString &text) override;
    void guideLine(const QString &line) override;

    const bool json;
    const bool guided;
    UnitRun run;
    // --events: the file the events go to instead of standard output, opened with the first event (the port
    // is open by then); failed once it took no more.
    QFile eventsFile;
    bool eventsFailed = false;
    StandardInputReader *operatorInput = nullptr;
};

#endif // CAPTURERUN_H
