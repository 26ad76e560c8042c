// Every form an instant is written in, side by side on the same instants: the forms that carry the offset
// (and "+00:00" or "Z" under UTC), the UTC form across midnight and the year's end, and the milliseconds at
// both ends. An invalid time writes nothing where a program reads the form back.
#include "common/timestamps.h"

#include <QtTest>

class TestTimestamps : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
};

void TestTimestamps::forms_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("withOffset");
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("withOffsetOrZ");
    QTest::addColumn<QString>("toSecond");
    QTest::addColumn<QString>("readable");
    QTest::addColumn<QString>("unitFileStamp");

    QTest::newRow("2026-12-17 08:41:02.123 +05:30")
        << QDateTime(QDate(2026, 12, 17), QTime(8, 41, 2, 123), Qt::OffsetFromUTC, 5 * 3600 + 1800)
        << "2026-12-17T08:41:02.123+05:30"
        << "2026-12-17T03:11:02.123Z"
        << "2026-12-17T08:41:02.123+05:30"
        << "2026-12-17T08:41:02"
        << "2026-12-17 08:41:02.123"
        << "20261217-084102";
    QTest::newRow("2026-03-07 14:05:09.000 UTC")
        << QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9, 0), Qt::UTC) << "2026-03-07T14:05:09.000+00:00"
        << "2026-03-07T14:05:09.000Z"
        << "2026-03-07T14:05:09.000Z"
        << "2026-03-07T14:05:09"
        << "2026-03-07 14:05:09.000"
        << "20260307-140509";
    // West of UTC late in the evening: in UTC already the next day, month and year.
    QTest::newRow("2026-12-31 22:30:00.999 -03:30")
        << QDateTime(QDate(2026, 12, 31), QTime(22, 30, 0, 999), Qt::OffsetFromUTC, -(3 * 3600 + 1800))
        << "2026-12-31T22:30:00.999-03:30"
        << "2027-01-01T02:00:00.999Z"
        << "2026-12-31T22:30:00.999-03:30"
        << "2026-12-31T22:30:00"
        << "2026-12-31 22:30:00.999"
        << "20261231-223000";
    // East of UTC just after midnight: in UTC still the day before, the last of a February.
    QTest::newRow("2026-03-01 00:15:00.000 +01:00")
        << QDateTime(QDate(2026, 3, 1), QTime(0, 15), Qt::OffsetFromUTC, 3600) << "2026-03-01T00:15:00.000+01:00"
        << "2026-02-28T23:15:00.000Z"
        << "2026-03-01T00:15:00.000+01:00"
        << "2026-03-01T00:15:00"
        << "2026-03-01 00:15:00.000"
        << "20260301-001500";
    // Less than an hour west: the sign is the offset's, not its hours'.
    QTest::newRow("2026-06-01 23:59:59.999 -00:30")
        << QDateTime(QDate(2026, 6, 1), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -1800)
        << "2026-06-01T23:59:59.999-00:30"
        << "2026-06-02T00:29:59.999Z"
        << "2026-06-01T23:59:59.999-00:30"
        << "2026-06-01T23:59:59"
        << "2026-06-01 23:59:59.999"
        << "20260601-235959";
    QTest::newRow("invalid") << QDateTime() << QString() << QString() << QString() << QString() << QString()
                             << QString();
}

void TestTimestamps::forms()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, withOffset);
    QFETCH(QString, utc);
    QFETCH(QString, withOffsetOrZ);
    QFETCH(QString, toSecond);
    QFETCH(QString, readable);
    QFETCH(QString, unitFileStamp);
    QCOMPARE(timestampWithOffset(time), withOffset);
    QCOMPARE(utcTimestamp(time), utc);
    QCOMPARE(timestampWithOffsetOrZ(time), withOffsetOrZ);
    QCOMPARE(timestampToSecond(time), toSecond);
    QCOMPARE(readableTime(time), readable);
    QCOMPARE(unitFileTimeStamp(time), unitFileStamp);
}

QTEST_GUILESS_MAIN(TestTimestamps)
#include "tst_timestamps.moc"
