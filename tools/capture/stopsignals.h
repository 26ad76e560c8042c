#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// Turns Ctrl-C and SIGTERM into a signal of the event loop, so that the run ends through its ordinary
// path. A signal handler may do almost nothing: on Unix it writes the signal's number into a pipe that the
// event loop watches; elsewhere it sets a flag that the event loop looks at a few times a second.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    // `name` is "SIGINT" or "SIGTERM".
    void stopRequested(const QString &name);

private:
    void takeSignal();

#ifdef Q_OS_UNIX
    QSocketNotifier *notifier = nullptr;
#else
    QTimer *flagCheck = nullptr;
#endif
};

#endif // STOPSIGNALS_H
