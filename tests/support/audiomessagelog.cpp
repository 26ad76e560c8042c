#include "support/audiomessagelog.h"

#include <QMutexLocker>

namespace {
AudioMessageLog *activeLog = nullptr;
}

AudioMessageLog::AudioMessageLog()
{
    activeLog = this;
    previous = qInstallMessageHandler(&AudioMessageLog::handler);
}

AudioMessageLog::~AudioMessageLog()
{
    qInstallMessageHandler(previous);
    activeLog = nullptr;
}

void AudioMessageLog::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg || activeLog == nullptr) {
        if (activeLog != nullptr && activeLog->previous != nullptr)
            activeLog->previous(type, context, message);
        return;
    }
    QMutexLocker lock(&activeLog->mutex);
    activeLog->collected.append(message);
}

QStringList AudioMessageLog::messages() const
{
    QMutexLocker lock(&mutex);
    return collected;
}

int AudioMessageLog::count(const QString &message) const
{
    QMutexLocker lock(&mutex);
    return collected.count(message);
}

QStringList AudioMessageLog::startingWith(const QString &prefix) const
{
    QMutexLocker lock(&mutex);
    QStringList found;
    for (const QString &message : collected) {
        if (message.startsWith(prefix))
            found.append(message);
    }
    return found;
}

void AudioMessageLog::clear()
{
    QMutexLocker lock(&mutex);
    collected.clear();
}
