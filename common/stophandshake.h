#ifndef STOPHANDSHAKE_H
#define STOPHANDSHAKE_H

#include <QMutex>
#include <QWaitCondition>

// Where a thread that has asked the program to stop waits until the program has closed: the recording in
// progress written, every file closed. Windows ends a process as soon as its handler of a console close, a
// logoff or a shutdown returns, so that handler must not return before the event loop has closed the run;
// it waits here, for at most the time Windows gives it.
class StopHandshake
{
public:
    // Blocks the calling thread until closed() has been called, or for at most boundMs. True when the
    // program has closed (also when it had before this call), false when the bound ran out first.
    bool waitUntilClosed(int boundMs);
    // The program has closed: every waiting thread returns, and later waits return at once.
    void closed();
    bool isClosed() const;
    // How many threads are blocked in waitUntilClosed() now.
    int waiting() const;
    // A new run begins: waits block again until the next closed().
    void reopen();

private:
    mutable QMutex mutex;
    QWaitCondition closedCondition;
    bool closedFlag = false;
    int waiters = 0;
};

#endif // STOPHANDSHAKE_H
