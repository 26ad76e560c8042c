// The capture program's key test on its own: which key reports count as a key seen, when the test passes,
// and how a recording under way holds the pass back until its report.
#include "keytest.h"

#include <QtTest>

namespace {

// "one=1 two=2": keys by name and code, in the profile's order.
QVector<KeyProfile> profileOf(const QString &keys)
{
    QVector<KeyProfile> profile;
    for (const QString &entry : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        KeyProfile key;
        key.name = entry.section(QLatin1Char('='), 0, 0);
        key.code = entry.section(QLatin1Char('='), 1).toInt();
        profile.append(key);
    }
    return profile;
}

QString namesOf(const QVector<KeyProfile> &keys)
{
    QStringList names;
    for (const KeyProfile &key : keys)
        names.append(keyLabel(key));
    return names.join(QLatin1Char(' '));
}

} // namespace

class TestKeyTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsInTheirOrder_data();
    void reportsInTheirOrder();
    void keysAreNamedByTheFirstOfTheirCode();
};

void TestKeyTest::reportsInTheirOrder_data()
{
    QTest::addColumn<QString>("profile");
    // One report a line: "press CODE [FLAGS]", "release CODE", "voice start", "voice end", or "recording" for
    // a recording's report.
    QTest::addColumn<QStringList>("reports");
    // What the test said, in order: "seen NAME REMAINING" for a key seen first, "passed" when the run may end
    // with a key report, "passed with the recording" when it may end with a recording's report.
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QString>("notSeen");
    // "NAME@N": the key first pressed by report N (from 0).
    QTest::addColumn<QString>("firstPresses");

    const QString keys = QStringLiteral("one=1 two=2 mic=11");
    QTest::newRow("every key pressed: the last one passes")
        << keys << QStringList{"press 1", "press 2", "press 11"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "passed"} << ""
        << "one@0 two@1 mic@2";
    QTest::newRow("held, timed and unnamed flags all press")
        << keys << QStringList{"press 1 1", "press 2 3", "press 11 2"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "passed"} << ""
        << "one@0 two@1 mic@2";
    QTest::newRow("a release is no press")
        << keys << QStringList{"release 1", "press 2", "release 2"} << QStringList{"seen two 2"} << "one mic"
        << "two@1";
    QTest::newRow("a key counts at its first press only")
        << keys << QStringList{"press 1", "release 1", "press 1", "press 2"} << QStringList{"seen one 2", "seen two 1"}
        << "mic"
        << "one@0 two@3";
    QTest::newRow("a code the profile lacks counts for nothing")
        << keys << QStringList{"press 99", "press 0", "press 1"} << QStringList{"seen one 2"} << "two mic"
        << "one@2";
    QTest::newRow("a voice start is the microphone key's press")
        << keys << QStringList{"voice start", "voice end", "recording"} << QStringList{"seen mic 2"} << "one two"
        << "mic@0";
    QTest::newRow("the microphone last: its recording's report passes")
        << keys << QStringList{"press 1", "press 2", "voice start", "voice end", "recording"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "passed with the recording"} << ""
        << "one@0 two@1 mic@2";
    QTest::newRow("the last key during a recording: the report after its end passes")
        << keys << QStringList{"voice start", "press 1", "press 2", "recording", "voice end", "recording"}
        << QStringList{"seen mic 2", "seen one 1", "seen two 0", "passed with the recording"} << ""
        << "one@1 two@2 mic@0";
    QTest::newRow("a recording with keys missing passes nothing")
        << keys << QStringList{"press 1", "voice start", "voice end", "recording", "press 1"}
        << QStringList{"seen one 2", "seen mic 1"} << "two"
        << "one@0 mic@1";
    QTest::newRow("a recording under way without a microphone key holds the pass too")
        << QStringLiteral("one=1 two=2") << QStringList{"voice start", "press 1", "press 2", "voice end", "recording"}
        << QStringList{"seen one 1", "seen two 0", "passed with the recording"} << ""
        << "one@1 two@2";
    QTest::newRow("keys of one code are seen together")
        << QStringLiteral("one=1 uno=1 two=2 deux=2") << QStringList{"press 2", "press 1"}
        << QStringList{"seen two 2", "seen one 0", "passed"} << ""
        << "one@1 uno@1 two@0 deux@0";
}

void TestKeyTest::reportsInTheirOrder()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, said);
    QFETCH(QString, notSeen);
    QFETCH(QString, firstPresses);

    const QDateTime start(QDate(2024, 3, 7), QTime(14, 5, 9));
    KeyTest test(profileOf(profile));
    QStringList told;
    for (int i = 0; i < reports.size(); ++i) {
        const QStringList words = reports.at(i).split(QLatin1Char(' '));
        if (words.first() == QLatin1String("recording")) {
            if (test.recordingReported())
                told.append(QStringLiteral("passed with the recording"));
            continue;
        }
        KeyReport report;
        if (words.first() == QLatin1String("voice")) {
            report.keyCode = words.at(1) == QLatin1String("start") ? VoiceStartKeyCode : VoiceEndKeyCode;
            report.keyFlags = VoiceMarkerKeyFlags;
        } else {
            report.keyCode = words.at(1).toInt();
            report.keyFlags = words.first() == QLatin1String("release")
                                  ? ReleaseKeyFlags
                                  : (words.size() > 2 ? words.at(2).toInt() : TimedPressKeyFlags);
        }
        const KeyTest::Step step = test.keyReport(report, start.addSecs(i));
        if (step.firstPress)
            told.append(QStringLiteral("seen %1 %2").arg(keyLabel(step.key)).arg(step.remaining));
        if (step.passed)
            told.append(QStringLiteral("passed"));
    }
    QCOMPARE(told, said);
    QCOMPARE(namesOf(test.keysNotSeen()), notSeen);

    QStringList pressed;
    QSet<int> codes;
    for (const KeyProfile &key : test.keys()) {
        const QDateTime first = test.firstPress(key.code);
        if (first.isValid()) {
            pressed.append(QStringLiteral("%1@%2").arg(keyLabel(key)).arg(start.secsTo(first)));
            codes.insert(key.code);
        }
    }
    QCOMPARE(pressed.join(QLatin1Char(' ')), firstPresses);
    QCOMPARE(test.codesSeen(), codes);
}

void TestKeyTest::keysAreNamedByTheFirstOfTheirCode()
{
    const KeyTest test(profileOf(QStringLiteral("one=1 uno=1 two=2")));
    QCOMPARE(test.namedKey(1).name, QStringLiteral("one"));
    QCOMPARE(test.namedKey(2).name, QStringLiteral("two"));
    // A code the profile lacks keeps its code, for the key event, and has no name.
    const KeyProfile unknown = test.namedKey(99);
    QCOMPARE(unknown.code, 99);
    QVERIFY(unknown.name.isEmpty());
}

QTEST_APPLESS_MAIN(TestKeyTest)
#include "tst_keytest.moc"
