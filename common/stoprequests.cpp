#include "common/stoprequests.h"

#include "common/threadhandoff.h"

#include <QMetaObject>
#include <QMutex>

#include <atomic>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// What every handler of the process reaches: the object to tell, and where a handler waits for the close.
struct ProcessStop
{
    QMutex mutex;
    // Guarded by the mutex, so that no request is posted to an object being destroyed.
    StopRequests *receiver = nullptr;
    StopHandshake handshake;
    // A Ctrl-C has been taken.
    std::atomic<bool> interrupted{false};
};

ProcessStop &processStop()
{
    // Never destroyed: a handler's thread may still use it while the process ends.
    static ProcessStop *const stop = new ProcessStop;
    return *stop;
}

#ifdef Q_OS_UNIX

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int handledSignalCount = int(sizeof handledSignals / sizeof handledSignals[0]);

int signalPipe[2] = {-1, -1};
struct sigaction previousActions[handledSignalCount];
bool installed[handledSignalCount] = {};

QString causeOf(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("sigterm");
    case SIGHUP:
        return QStringLiteral("sighup");
    default:
        return QStringLiteral("sigint");
    }
}

extern "C" void writeSignalToPipe(int number)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    // Nothing to do if the pipe is full: a stop is already waiting.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandledSignalsToDefault()
{
    for (int i = 0; i < handledSignalCount; ++i) {
        if (installed[i])
            std::signal(handledSignals[i], SIG_DFL);
    }
}

#endif // Q_OS_UNIX

#ifdef Q_OS_WIN

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // A second one ends the program at once, should the clean end hang: the default handler does that.
        if (processStop().interrupted.exchange(true))
            return FALSE;
        StopRequests::request(QStringLiteral("sigint"));
        return TRUE;
    case CTRL_CLOSE_EVENT:
        StopRequests::requestAndWaitForClose(QStringLiteral("console_closed"), StopRequests::closeWaitBoundMs);
        return TRUE;
    case CTRL_LOGOFF_EVENT:
        StopRequests::requestAndWaitForClose(QStringLiteral("logoff"), StopRequests::closeWaitBoundMs);
        return TRUE;
    case CTRL_SHUTDOWN_EVENT:
        StopRequests::requestAndWaitForClose(QStringLiteral("shutdown"), StopRequests::closeWaitBoundMs);
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CLOSE:
        // What taskkill without /f sends to every window of a program: a request to end, not to lose this
        // window, which is kept for the session's end.
        StopRequests::request(QStringLiteral("close_requested"));
        return 0;
    case WM_ENDSESSION:
        // The session may end as soon as this returns.
        if (wParam != FALSE) {
            StopRequests::requestAndWaitForClose((lParam & ENDSESSION_LOGOFF) != 0 ? QStringLiteral("logoff")
                                                                                   : QStringLiteral("shutdown"),
                                                 StopRequests::closeWaitBoundMs);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

DWORD WINAPI runSessionWindow(LPVOID)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = sessionWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"rf4ce-session-end";
    if (RegisterClassW(&windowClass) == 0)
        return 1;
    // Top-level (no parent, not a message-only window), never shown: only such windows hear of the end.
    if (CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                        windowClass.hInstance, nullptr) == nullptr)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

// On a thread of its own, which lives as long as the process: the program's own thread is the one that
// closes the run while the window waits.
void startSessionWindow()
{
    static const bool started = [] {
        const HANDLE thread = CreateThread(nullptr, 0, runSessionWindow, nullptr, 0, nullptr);
        if (thread != nullptr)
            CloseHandle(thread);
        return thread != nullptr;
    }();
    Q_UNUSED(started)
}

#endif // Q_OS_WIN

} // namespace

StopRequests::StopRequests(QObject *parent) : QObject(parent)
{
    ProcessStop &stop = processStop();
    stop.handshake.reopen();
    stop.interrupted = false;
    {
        HandOffLocker lock(&stop.mutex);
        stop.receiver = this;
    }
#ifdef Q_OS_UNIX
    if (::pipe(signalPipe) == 0) {
        for (int fd : signalPipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &StopRequests::takeSignal);
        struct sigaction action = {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < handledSignalCount; ++i) {
            struct sigaction previous = {};
            sigaction(handledSignals[i], nullptr, &previous);
            // Whoever started the program ignored it on purpose (nohup, a background job).
            installed[i] = previous.sa_handler != SIG_IGN;
            if (installed[i])
                sigaction(handledSignals[i], &action, &previousActions[i]);
        }
    }
#endif
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    startSessionWindow();
#endif
}

StopRequests::~StopRequests()
{
#ifdef Q_OS_UNIX
    for (int i = 0; i < handledSignalCount; ++i) {
        if (installed[i])
            sigaction(handledSignals[i], &previousActions[i], nullptr);
        installed[i] = false;
    }
    delete notifier;
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
#endif
    ProcessStop &stop = processStop();
    {
        HandOffLocker lock(&stop.mutex);
        stop.receiver = nullptr;
    }
    closed();
}

void StopRequests::closed()
{
    processStop().handshake.closed();
}

void StopRequests::request(const QString &cause)
{
    ProcessStop &stop = processStop();
    HandOffLocker lock(&stop.mutex);
    StopRequests *receiver = stop.receiver;
    if (receiver == nullptr)
        return;
    QMetaObject::invokeMethod(
        receiver, [receiver, cause] { emit receiver->stopRequested(cause); }, Qt::QueuedConnection);
}

bool StopRequests::requestAndWaitForClose(const QString &cause, int boundMs)
{
    request(cause);
    return processStop().handshake.waitUntilClosed(boundMs);
}

const StopHandshake &StopRequests::closeHandshake()
{
    return processStop().handshake;
}

#ifdef Q_OS_UNIX
void StopRequests::takeSignal()
{
    char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    // A second signal ends the program at once, should the clean end hang.
    setHandledSignalsToDefault();
    emit stopRequested(causeOf(byte));
}
#endif
