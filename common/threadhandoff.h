#ifndef THREADHANDOFF_H
#define THREADHANDOFF_H

#include <QMutex>
#include <QMutexLocker>

// Qt's mutexes and thread joins synchronise through futexes inside the Qt library, where a thread-checking
// build (ThreadSanitizer) cannot see them, and it would then report the data they guard as raced. These
// marks tell it about every hand-over those primitives make between the tool's threads, so it checks the
// tool's own data accesses. In any other build they compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define RF4CE_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RF4CE_THREAD_CHECKER 1
#endif
#endif

#ifdef RF4CE_THREAD_CHECKER
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
// What this thread did so far becomes visible to the thread that next takes over `token`.
inline void markHandOff(const void *token)
{
    __tsan_release(const_cast<void *>(token));
}
// This thread sees what the thread that last handed off `token` did before.
inline void markTakeOver(const void *token)
{
    __tsan_acquire(const_cast<void *>(token));
}
#else
inline void markHandOff(const void *) {}
inline void markTakeOver(const void *) {}
#endif

// A QMutexLocker whose lock and unlock the thread checker sees.
class HandOffLocker
{
public:
    explicit HandOffLocker(QMutex *mutex) : locker(mutex), mutex(mutex) { markTakeOver(mutex); }
    ~HandOffLocker() { markHandOff(mutex); }
    HandOffLocker(const HandOffLocker &) = delete;
    HandOffLocker &operator=(const HandOffLocker &) = delete;

private:
    QMutexLocker locker;
    QMutex *mutex;
};

// Declared first in a thread's run(): when run() returns, everything it did is handed to whoever waits for
// the thread to end (see markThreadJoined).
class ThreadEndMark
{
public:
    explicit ThreadEndMark(const void *thread) : thread(thread) {}
    ~ThreadEndMark() { markHandOff(thread); }

private:
    const void *thread;
};

// Called once a thread is known to have ended (wait() returned, or isRunning() turned false).
inline void markThreadJoined(const void *thread)
{
    markTakeOver(thread);
}

#endif // THREADHANDOFF_H
