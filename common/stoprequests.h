#ifndef STOPREQUESTS_H
#define STOPREQUESTS_H

#include "common/stophandshake.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

// A stop asked for from outside the program, turned into a signal of the event loop so that the program
// ends through its ordinary path: the window closes as by its close button, rf4ce-capture ends its run.
//
// On Unix: SIGINT, SIGTERM and SIGHUP (a closed terminal, the end of a session). A signal handler may do
// almost nothing, so it writes the signal's number into a pipe that the event loop watches. A signal that
// was ignored when the program started (SIGHUP under nohup) stays ignored. A second signal ends the program
// at once, should the clean end hang.
//
// On Windows: a console program's Ctrl-C and Ctrl-Break, the closing of its console window, logoff and
// shutdown. Windows runs the console handler on a thread of its own and ends the process as soon as the
// handler returns from a close, logoff or shutdown event, so for those the handler waits until the program
// has closed (closed(), or this object's end), for at most closeWaitBoundMs. Windows tells a program that
// has loaded its window library (Qt does) of logoff and shutdown only through the session messages of a
// top-level window, so a hidden one, on a thread of its own, waits the same way there; asked to close
// (taskkill without /f asks every window of a program), it asks for a stop.
//
// One object at a time: the handlers belong to the process.
class StopRequests : public QObject
{
    Q_OBJECT

public:
    // How long a handler waits for the program to close: the time Windows gives a console program after a
    // close event (SPI_GETHUNGAPPTIMEOUT) and a program at logoff or shutdown (SPI_GETWAITTOKILLTIMEOUT),
    // 5 seconds unless changed; Windows ends the process when its own time runs out.
    static constexpr int closeWaitBoundMs = 5000;

    explicit StopRequests(QObject *parent = nullptr);
    // Puts the handlers that were there before back, and counts as closed().
    ~StopRequests() override;

    // The program has closed: every file written and closed. A handler waiting for it returns.
    void closed();

    // From any thread: asks for a stop as a signal does; stopRequested(cause) follows on the object's thread.
    // Nothing happens while there is no object.
    static void request(const QString &cause);
    // From a thread other than the object's, which must not go on before the program has closed: asks for a
    // stop, then waits until the program has closed or boundMs have passed. True when it closed in time.
    static bool requestAndWaitForClose(const QString &cause, int boundMs);
    // Where those requests wait.
    static const StopHandshake &closeHandshake();

signals:
    // `cause`: "sigint", "sigterm" or "sighup"; on Windows also "console_closed", "logoff", "shutdown" or
    // "close_requested".
    void stopRequested(const QString &cause);

private:
#ifdef Q_OS_UNIX
    void takeSignal();

    QSocketNotifier *notifier = nullptr;
#endif
};

#endif // STOPREQUESTS_H
