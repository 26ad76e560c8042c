#include "common/timestamps.h"

#include <cstdlib>

namespace {

QString digits(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// "2026-12-17T08:41:02.123", ASCII digits: QDateTime::toString() with a format gives the system locale's.
QString isoDateTimeWithMilliseconds(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
        .arg(digits(date.year(), 4), digits(date.month(), 2), digits(date.day(), 2), digits(clock.hour(), 2),
             digits(clock.minute(), 2), digits(clock.second(), 2), digits(clock.msec(), 3));
}

} // namespace

QString timestampWithOffset(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const int offsetMinutes = time.offsetFromUtc() / 60;
    const int offset = std::abs(offsetMinutes);
    return isoDateTimeWithMilliseconds(time) + (offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           digits(offset / 60, 2) + QLatin1Char(':') + digits(offset % 60, 2);
}

QString utcTimestamp(const QDateTime &time)
{
    return time.isValid() ? isoDateTimeWithMilliseconds(time.toUTC()) + QLatin1Char('Z') : QString();
}

QString timestampWithOffsetOrZ(const QDateTime &time)
{
    // Qt writes a time in local time without its offset; held at its offset it is written with it.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString timestampToSecond(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString readableTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString fileTimeStamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("MMM-dd_hh-mm-ss"));
}

QString unitFileTimeStamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyyMMdd-hhmmss"));
}
