// The capture program's key test on its own: which key reports count as a key seen, which fail it (codes
// the profile lacks, keys held too long, keys skipped), when the test is over, and how a recording under way
// holds the end back until its report.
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
    // One report a line, report N (from 0) at N seconds: "press CODE [FLAGS]" (a timed press unless FLAGS
    // say otherwise), "hold CODE" (a press with the hold flags), "release CODE", "voice start", "voice end",
    // "recording" for a recording's report, "check" for the run's look at the keys held at that moment,
    // "skip CODE" for the operator giving up on a key. The longest hold allowed is 2.5 s.
    QTest::addColumn<QStringList>("reports");
    // What the test said, in order: "seen NAME REMAINING" for a key seen first, "unknown CODE", "release
    // without press CODE", "held NAME SECONDS" at a held key's release, "stuck NAME", "skipped NAME", and
    // "over" when the test is over and the run may end.
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QString>("notSeen");
    // "NAME@N": the key first pressed by report N.
    QTest::addColumn<QString>("firstPresses");
    // "NAME:failure" for each key of the profile that did not pass, then "code N:unknown_code".
    QTest::addColumn<QString>("failures");

    const QString keys = QStringLiteral("one=1 two=2 mic=11");
    QTest::newRow("every key pressed: the last one ends it")
        << keys << QStringList{"press 1", "press 2", "press 11"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "over"} << ""
        << "one@0 two@1 mic@2"
        << "";
    QTest::newRow("timed and unnamed flags press and hold nothing back")
        << keys << QStringList{"press 1 3", "press 2 2", "press 11"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "over"} << ""
        << "one@0 two@1 mic@2"
        << "";
    QTest::newRow("a held key ends the test only with its release")
        << keys << QStringList{"press 1", "press 2", "hold 11", "release 11"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "held mic 1", "over"} << ""
        << "one@0 two@1 mic@2"
        << "";
    QTest::newRow("a release without a press is told and fails nothing")
        << keys << QStringList{"release 1", "press 2", "release 2", "release 2"}
        << QStringList{"release without press 1", "seen two 2", "release without press 2"} << "one mic"
        << "two@1"
        << "one:not_pressed mic:not_pressed";
    QTest::newRow("a key counts at its first press only")
        << keys << QStringList{"press 1", "release 1", "press 1", "press 2"} << QStringList{"seen one 2", "seen two 1"}
        << "mic"
        << "one@0 two@3"
        << "mic:not_pressed";
    QTest::newRow("a code the profile lacks fails the test, once a code")
        << keys << QStringList{"press 99", "press 0", "press 99", "press 1", "press 2", "press 11"}
        << QStringList{"unknown 99", "unknown 0", "seen one 2", "seen two 1", "seen mic 0", "over"} << ""
        << "one@3 two@4 mic@5"
        << "code 99:unknown_code code 0:unknown_code";
    QTest::newRow("a key held too long is stuck when the run looks")
        << keys << QStringList{"press 1", "hold 2", "check", "check", "check", "press 11"}
        << QStringList{"seen one 2", "seen two 1", "stuck two", "seen mic 0", "over"} << ""
        << "one@0 two@1 mic@5"
        << "two:stuck";
    QTest::newRow("a key let go too late is stuck at its release")
        << keys << QStringList{"press 1", "press 11", "hold 2", "check", "check", "release 2"}
        << QStringList{"seen one 2", "seen mic 1", "seen two 0", "held two 3", "stuck two", "over"} << ""
        << "one@0 two@2 mic@1"
        << "two:stuck";
    QTest::newRow("a held key let go in time passes")
        << keys << QStringList{"press 1", "press 11", "hold 2", "check", "release 2"}
        << QStringList{"seen one 2", "seen mic 1", "seen two 0", "held two 2", "over"} << ""
        << "one@0 two@2 mic@1"
        << "";
    QTest::newRow("a skipped key fails, and the test goes on to its end")
        << keys << QStringList{"press 1", "skip 2", "skip 2", "skip 1", "press 11"}
        << QStringList{"seen one 2", "skipped two", "seen mic 0", "over"} << ""
        << "one@0 mic@4"
        << "two:skipped";
    QTest::newRow("skipping the last key ends the test")
        << keys << QStringList{"press 1", "press 11", "skip 2"}
        << QStringList{"seen one 2", "seen mic 1", "skipped two", "over"} << ""
        << "one@0 mic@1"
        << "two:skipped";
    QTest::newRow("a voice start is the microphone key's press")
        << keys << QStringList{"voice start", "voice end", "recording"} << QStringList{"seen mic 2"} << "one two"
        << "mic@0"
        << "one:not_pressed two:not_pressed";
    QTest::newRow("the microphone last: its recording's report ends it")
        << keys << QStringList{"press 1", "press 2", "voice start", "voice end", "recording"}
        << QStringList{"seen one 2", "seen two 1", "seen mic 0", "over"} << ""
        << "one@0 two@1 mic@2"
        << "";
    QTest::newRow("the last key during a recording: the report after its end ends it")
        << keys << QStringList{"voice start", "press 1", "press 2", "recording", "voice end", "recording"}
        << QStringList{"seen mic 2", "seen one 1", "seen two 0", "over"} << ""
        << "one@1 two@2 mic@0"
        << "";
    QTest::newRow("a recording with keys missing ends nothing")
        << keys << QStringList{"press 1", "voice start", "voice end", "recording", "press 1"}
        << QStringList{"seen one 2", "seen mic 1"} << "two"
        << "one@0 mic@1"
        << "two:not_pressed";
    QTest::newRow("a recording under way without a microphone key holds the end too")
        << QStringLiteral("one=1 two=2") << QStringList{"voice start", "press 1", "press 2", "voice end", "recording"}
        << QStringList{"seen one 1", "seen two 0", "over"} << ""
        << "one@1 two@2"
        << "";
    QTest::newRow("keys of one code are seen together")
        << QStringLiteral("one=1 uno=1 two=2 deux=2") << QStringList{"press 2", "press 1"}
        << QStringList{"seen two 2", "seen one 0", "over"} << ""
        << "one@1 uno@1 two@0 deux@0"
        << "";
}

void TestKeyTest::reportsInTheirOrder()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, said);
    QFETCH(QString, notSeen);
    QFETCH(QString, firstPresses);
    QFETCH(QString, failures);

    const QDateTime start(QDate(2024, 3, 7), QTime(14, 5, 9));
    KeyTest test(profileOf(profile), 2500);
    QStringList told;
    bool over = false;
    for (int i = 0; i < reports.size(); ++i) {
        const QStringList words = reports.at(i).split(QLatin1Char(' '));
        const QDateTime now = start.addSecs(i);
        const QString &what = words.first();
        if (what == QLatin1String("recording")) {
            if (test.recordingReported() && !over)
                told.append(QStringLiteral("over"));
            QCOMPARE(test.recordingReported(), test.over());
            over = test.over();
            continue;
        }
        if (what == QLatin1String("check")) {
            for (const KeyProfile &key : test.checkHolds(now))
                told.append(QStringLiteral("stuck %1").arg(keyLabel(key)));
            if (test.over() && !over)
                told.append(QStringLiteral("over"));
            over = test.over();
            continue;
        }
        if (what == QLatin1String("skip")) {
            if (test.skip(words.at(1).toInt(), now))
                told.append(QStringLiteral("skipped %1").arg(keyLabel(test.namedKey(words.at(1).toInt()))));
            if (test.over() && !over)
                told.append(QStringLiteral("over"));
            over = test.over();
            continue;
        }
        KeyReport report;
        if (what == QLatin1String("voice")) {
            report.keyCode = words.at(1) == QLatin1String("start") ? VoiceStartKeyCode : VoiceEndKeyCode;
            report.keyFlags = VoiceMarkerKeyFlags;
        } else {
            report.keyCode = words.at(1).toInt();
            if (what == QLatin1String("release"))
                report.keyFlags = ReleaseKeyFlags;
            else if (what == QLatin1String("hold"))
                report.keyFlags = HoldKeyFlags;
            else
                report.keyFlags = words.size() > 2 ? words.at(2).toInt() : TimedPressKeyFlags;
        }
        const KeyTest::Step step = test.keyReport(report, now);
        if (step.unknownCode)
            told.append(QStringLiteral("unknown %1").arg(report.keyCode));
        if (step.releaseWithoutPress)
            told.append(QStringLiteral("release without press %1").arg(report.keyCode));
        if (step.heldMs >= 0)
            told.append(QStringLiteral("held %1 %2").arg(keyLabel(step.key)).arg(step.heldMs / 1000));
        if (step.stuck)
            told.append(QStringLiteral("stuck %1").arg(keyLabel(step.key)));
        if (step.firstPress)
            told.append(QStringLiteral("seen %1 %2").arg(keyLabel(step.key)).arg(step.remaining));
        // Said by the step, and by over() from then on.
        QCOMPARE(step.passed, test.over() && !over);
        if (step.passed)
            told.append(QStringLiteral("over"));
        over = test.over();
    }
    QCOMPARE(told, said);
    QCOMPARE(namesOf(test.keysNotSeen()), notSeen);
    QCOMPARE(test.anyFailed(), !failures.isEmpty());

    QStringList pressed;
    QStringList failed;
    QSet<int> codes;
    for (const KeyProfile &key : test.keys()) {
        const QDateTime first = test.firstPress(key.code);
        if (first.isValid()) {
            pressed.append(QStringLiteral("%1@%2").arg(keyLabel(key)).arg(start.secsTo(first)));
            codes.insert(key.code);
        }
        if (test.verdict(key.code) != KeyTest::Failure::None)
            failed.append(QStringLiteral("%1:%2").arg(keyLabel(key), keyFailureName(test.verdict(key.code))));
    }
    for (const KeyTest::KeyFailure &failure : test.failures()) {
        if (failure.failure == KeyTest::Failure::UnknownCode)
            failed.append(QStringLiteral("code %1:%2").arg(failure.key.code).arg(keyFailureName(failure.failure)));
    }
    QCOMPARE(pressed.join(QLatin1Char(' ')), firstPresses);
    QCOMPARE(failed.join(QLatin1Char(' ')), failures);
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
