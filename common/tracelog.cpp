#include "common/tracelog.h"

#include "common/newfile.h"

#include <QTextCodec>

bool isControllerHeartbeatLine(const QString &traceString)
{
    return traceString.contains(QLatin1String("Type: 0x1e"));
}

bool isTargetHeartbeatLine(const QString &traceString)
{
    return traceString.contains(QLatin1String("Type: 0x0"));
}

QString stampedTraceLine(const QTime &time, const QString &traceString)
{
    return QString::fromLatin1("%1%2").arg(time.toString(QString::fromLatin1("hh:mm:ss:zzz | ")), traceString);
}

QString traceLogFileName(const QDateTime &dateTime)
{
    return QString::fromLatin1("%1-trace_log.txt").arg(fileTimeStamp(dateTime));
}

bool createTraceLogFile(QFile &file, const QDateTime &dateTime, QString *reason)
{
    return openNewFileWithFreeName(
        file, fileTimeStamp(dateTime), [](const QString &stamp) { return stamp + QLatin1String("-trace_log.txt"); },
        reason);
}

QByteArray traceLogBytes(const QString &traceText)
{
    return QTextCodec::codecForLocale()->fromUnicode(traceText);
}
