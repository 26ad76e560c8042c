#ifndef TIMESTAMPS_H
#define TIMESTAMPS_H

#include <QDateTime>
#include <QString>

// How the tool and its programs write an instant. The forms a program reads back, or another program does
// (the record, the events, the results store, the line capture), are ASCII whatever the system's locale;
// the forms for people and for file names are the system locale's, as Qt's own formatting gives them.
// Each takes the time in the time zone or offset it holds, except utcTimestamp().

// "2026-12-17T08:41:02.123+01:00": ISO 8601 with milliseconds and the offset from UTC, "+00:00" under UTC
// too. The record's artifacts and rf4ce-capture's events. Empty for an invalid time.
QString timestampWithOffset(const QDateTime &time);

// "2026-12-17T07:41:02.123Z": the same instant in UTC, as the results store keeps it (sorts as it reads).
// Empty for an invalid time.
QString utcTimestamp(const QDateTime &time);

// "2026-12-17T08:41:02.123+01:00", or "...Z" when the offset is zero: Qt's ISO form, which the line
// capture's start has always been written in. Empty for an invalid time.
QString timestampWithOffsetOrZ(const QDateTime &time);

// "2026-12-17T08:41:02": to the second and without an offset, as the JUnit results' suites carry it.
QString timestampToSecond(const QDateTime &time);

// "2026-12-17 08:41:02.123": for people to read, the event lines of rf4ce-capture and the bench page.
QString readableTime(const QDateTime &time);

// "Mar-07_14-05-09": names recordings and trace logs.
QString fileTimeStamp(const QDateTime &time);

// "20260307-140509": the run's time in the names of a unit's files.
QString unitFileTimeStamp(const QDateTime &time);

#endif // TIMESTAMPS_H
