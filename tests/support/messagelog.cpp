#include "support/messagelog.h"

#include <QVector>

#include <mutex>

namespace {

// A standard mutex rather than a QMutex: the thread checker sees it, and the workers write messages from
// their own threads. Guards every log's state and the chain of logs.
std::mutex logMutex;
MessageLog *innermostLog = nullptr;
// The handler that was in place before the first log: the one that prints.
QtMessageHandler printingHandler = nullptr;

bool printedBy(MessageLog::Printing printing, QtMsgType type, const QString &message)
{
    switch (printing) {
    case MessageLog::PrintNothing:
        return false;
    case MessageLog::PrintWarnings:
        return type != QtDebugMsg && type != QtInfoMsg;
    case MessageLog::PrintAllButTraceLines:
        return type != QtDebugMsg || !message.startsWith(QLatin1String("PACKET -- "));
    case MessageLog::PrintAll:
        return true;
    }
    return true;
}

} // namespace

MessageLog::MessageLog(Printing printing) : printing(printing)
{
    std::lock_guard<std::mutex> lock(logMutex);
    outer = innermostLog;
    innermostLog = this;
    if (outer == nullptr)
        printingHandler = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    // Normally the innermost; should a test end its logs out of order, the chain still stays whole.
    for (MessageLog **link = &innermostLog; *link != nullptr; link = &(*link)->outer) {
        if (*link == this) {
            *link = outer;
            break;
        }
    }
    if (innermostLog == nullptr)
        qInstallMessageHandler(printingHandler);
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QVector<std::function<void(const QString &)>> hooks;
    bool print = true;
    QtMessageHandler output = nullptr;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        output = printingHandler;
        if (type != QtCriticalMsg && type != QtFatalMsg) {
            for (MessageLog *log = innermostLog; log != nullptr && print; log = log->outer) {
                log->kept.append(message);
                if (log->hook)
                    hooks.append(log->hook);
                print = printedBy(log->printing, type, message);
            }
        }
    }
    for (const auto &hook : qAsConst(hooks))
        hook(message);
    if (print && output != nullptr)
        output(type, context, message);
}

QStringList MessageLog::messages() const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return kept;
}

int MessageLog::count(const QString &message) const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return kept.count(message);
}

QStringList MessageLog::startingWith(const QString &prefix) const
{
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList found;
    for (const QString &message : kept) {
        if (message.startsWith(prefix))
            found.append(message);
    }
    return found;
}

void MessageLog::clear()
{
    std::lock_guard<std::mutex> lock(logMutex);
    kept.clear();
}

QStringList MessageLog::takeAll()
{
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList taken;
    taken.swap(kept);
    return taken;
}

void MessageLog::setHook(std::function<void(const QString &)> newHook)
{
    std::lock_guard<std::mutex> lock(logMutex);
    hook = std::move(newHook);
}
