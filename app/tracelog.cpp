#include "app/tracelog.h"

#include "common/newfile.h"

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
    const QString stamp = fileTimeStamp(dateTime);
    // Beyond this many logs of one second something else is wrong.
    constexpr int maxNameAttempts = 1000;
    for (int number = 1; number <= maxNameAttempts; ++number) {
        file.setFileName(number < 2 ? QString::fromLatin1("%1-trace_log.txt").arg(stamp)
                                    : QString::fromLatin1("%1-%2-trace_log.txt").arg(stamp).arg(number));
        if (openNewFile(file, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return true;
        // Any failure but a taken name (no room, no permission) would fail for every name.
        if (!fileNameInUse(file.fileName())) {
            *reason = file.errorString();
            return false;
        }
    }
    *reason = QStringLiteral("no free file name");
    return false;
}
