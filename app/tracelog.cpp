#include "app/tracelog.h"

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

QString fileTimeStamp(const QDateTime &dateTime)
{
    return dateTime.toString(QString::fromLatin1("MMM-dd_hh-mm-ss"));
}

QString traceLogFileName(const QDateTime &dateTime)
{
    return QString::fromLatin1("%1-trace_log.txt").arg(fileTimeStamp(dateTime));
}
