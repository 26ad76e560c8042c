#ifndef AUDIOMESSAGELOG_H
#define AUDIOMESSAGELOG_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every debug, warning and info message, from any thread, while it lives; nothing is printed.
// Only one may live at a time.
class AudioMessageLog
{
public:
    AudioMessageLog();
    ~AudioMessageLog();
    AudioMessageLog(const AudioMessageLog &) = delete;
    AudioMessageLog &operator=(const AudioMessageLog &) = delete;

    QStringList messages() const;
    int count(const QString &message) const;
    bool contains(const QString &message) const { return count(message) > 0; }
    // Messages that start with the given text.
    QStringList startingWith(const QString &prefix) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex mutex;
    QStringList collected;
    QtMessageHandler previous;
};

#endif // AUDIOMESSAGELOG_H
