#include "common/stophandshake.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

bool StopHandshake::waitUntilClosed(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    QMutexLocker lock(&mutex);
    ++waiters;
    // A wait condition may wake without a call of closed(): the flag decides.
    while (!closedFlag && !deadline.hasExpired())
        closedCondition.wait(&mutex, deadline);
    --waiters;
    return closedFlag;
}

void StopHandshake::closed()
{
    QMutexLocker lock(&mutex);
    closedFlag = true;
    closedCondition.wakeAll();
}

bool StopHandshake::isClosed() const
{
    QMutexLocker lock(&mutex);
    return closedFlag;
}

int StopHandshake::waiting() const
{
    QMutexLocker lock(&mutex);
    return waiters;
}

void StopHandshake::reopen()
{
    QMutexLocker lock(&mutex);
    closedFlag = false;
}
