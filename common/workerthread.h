#ifndef WORKERTHREAD_H
#define WORKERTHREAD_H

#include "common/threadhandoff.h"

#include <QThread>

#include <atomic>

// The one way the tool's worker threads start and stop. A worker sleeps until it has work or is asked to
// stop; stopping is: clear `running`, wake the worker out of its wait, wait until its thread has ended.
class WorkerThread : public QThread
{
public:
    using QThread::QThread;

protected:
    // Raised before the thread starts, so that a stop that follows at once is never undone by the start.
    void startRunning()
    {
        running = true;
        start();
    }

    // Blocks the calling thread until the worker has finished what it does on a stop.
    void stopRunning()
    {
        running = false;
        wakeWorker();
        wait();
        markThreadJoined(this);
    }

    // Wakes the worker out of its wait so that it sees `running` cleared. Must not lose a wake-up that comes
    // between the worker's test of `running` and its wait.
    virtual void wakeWorker() = 0;

    std::atomic<bool> running{false};
};

#endif // WORKERTHREAD_H
