#include "common/stophandshake.h"

#include "common/threadhandoff.h"

#include <QDeadlineTimer>

bool StopHandshake::waitUntilClosed(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    HandOffLocker lock(&mutex);
    ++waiters;
    // A wait condition may wake without a call of closed(): the flag decides.
    while (!closedFlag && !deadline.hasExpired()) {
        markHandOff(&mutex);
        closedCondition.wait(&mutex, deadline);
        markTakeOver(&mutex);
    }
    --waiters;
    return closedFlag;
}

void StopHandshake::closed()
{
    HandOffLocker lock(&mutex);
    closedFlag = true;
    closedCondition.wakeAll();
}

bool StopHandshake::isClosed() const
{
    HandOffLocker lock(&mutex);
    return closedFlag;
}

int StopHandshake::waiting() const
{
    HandOffLocker lock(&mutex);
    return waiters;
}

void StopHandshake::reopen()
{
    HandOffLocker lock(&mutex);
    closedFlag = false;
}
