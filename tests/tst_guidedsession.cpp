#include "guidedsession.h"

#include <QtTest>

// The guided session driven as a face drives it, on a clock the test sets: each row is what happens (the
// operator's answers, the checks' findings, the time) and what the session asks the face to do, in order.

namespace {

const QVector<KeyProfile> profileKeys{KeyProfile{QStringLiteral("one"), 0, 0, 1, 1, 1},
                                      KeyProfile{QStringLiteral("two"), 0, 0, 1, 1, 2},
                                      KeyProfile{QStringLiteral("three"), 0, 0, 1, 1, 3}};

// The keys with these codes, in the profile's order.
QVector<KeyProfile> keysWith(const QString &codes)
{
    QVector<KeyProfile> keys;
    for (const KeyProfile &key : profileKeys) {
        if (codes.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(QString::number(key.code)))
            keys.append(key);
    }
    return keys;
}

// An action in short: "ask key 2 (2 left, 20 s)", "ask pairing-ready", "send pair", "identify found",
// "fail 1 skipped", "tell y or n, then Enter".
QString shortly(const GuidedSession::Action &action)
{
    switch (action.kind) {
    case GuidedSession::Action::Ask:
        switch (action.prompt.step) {
        case GuidedSession::Step::PairingReady:
            return QStringLiteral("ask pairing-ready");
        case GuidedSession::Step::PairingKey:
            return QStringLiteral("ask pairing-key");
        case GuidedSession::Step::Identify:
            return QStringLiteral("ask identify");
        case GuidedSession::Step::Keys:
            return QStringLiteral("ask key %1 (%2 left, %3 s)")
                .arg(action.prompt.key.code)
                .arg(action.prompt.remaining.size())
                .arg(action.prompt.timeoutSeconds);
        case GuidedSession::Step::NotStarted:
        case GuidedSession::Step::Stopped:
            break;
        }
        return QStringLiteral("ask ?");
    case GuidedSession::Action::Tell:
        return QStringLiteral("tell ") + action.text;
    case GuidedSession::Action::SendPairRequest:
        return QStringLiteral("send pair");
    case GuidedSession::Action::SendIdentify:
        return QStringLiteral("send identify");
    case GuidedSession::Action::IdentifyAnswered:
        return action.found ? QStringLiteral("identify found") : QStringLiteral("identify not found");
    case GuidedSession::Action::EndRun:
        return QStringLiteral("end: ") + action.text;
    case GuidedSession::Action::FailKey:
        return QStringLiteral("fail %1 %2")
            .arg(action.keyCode)
            .arg(action.failure == KeyTest::Failure::Skipped ? QStringLiteral("skipped") : QStringLiteral("timed out"));
    }
    return QStringLiteral("?");
}

} // namespace

class TestGuidedSession : public QObject
{
    Q_OBJECT

private slots:
    void sessionFollowsItsInputs_data();
    void sessionFollowsItsInputs();
    void promptsNameTheKeyAndItsTime();
};

void TestGuidedSession::sessionFollowsItsInputs_data()
{
    QTest::addColumn<QString>("checks"); // "pair", "identify", "keys" and the key time in ms, e.g. "keys 20000"
    // What happens, in order: "start", "answer TEXT" (answer "" is Enter alone), "paired" (the pair check was
    // judged), "keys CODES" (the keys still to press), "wait MS" (the clock moves on), "time" (the face's timer
    // fired), "eof" (standard input ended), "stop". After each, " => " and the actions, joined by "; ".
    QTest::addColumn<QStringList>("script");

    QTest::newRow("every step, every key") << "pair identify keys 20000"
                                           << QStringList{"start => ask pairing-ready",
                                                          "answer  => send pair; ask pairing-key",
                                                          "answer y => ",
                                                          "paired => send identify; ask identify",
                                                          "answer maybe => tell y or n, then Enter",
                                                          "answer Y => identify found; ask key 1 (3 left, 20 s)",
                                                          "keys 1,2,3 => ",
                                                          "keys 2,3 => ask key 2 (2 left, 20 s)",
                                                          "keys 3 => ask key 3 (1 left, 20 s)",
                                                          "keys  => "};
    // A key pressed out of turn leaves the key asked for asked, with its time running on.
    QTest::newRow("a key out of turn") << "keys 20000"
                                       << QStringList{"start => ask key 1 (3 left, 20 s)",
                                                      "wait 5000 => ",
                                                      "keys 1,3 => ",
                                                      "wait 14999 => ",
                                                      "time => ",
                                                      "wait 1 => ",
                                                      "time => fail 1 timed out",
                                                      "keys 3 => ask key 3 (1 left, 20 s)"};
    QTest::newRow("a key skipped, the next given its own time") << "keys 1000"
                                                                << QStringList{"start => ask key 1 (3 left, 1 s)",
                                                                               "wait 900 => ",
                                                                               "answer s => fail 1 skipped",
                                                                               "keys 2,3 => ask key 2 (2 left, 1 s)",
                                                                               "wait 900 => ",
                                                                               "time => ",
                                                                               "wait 100 => ",
                                                                               "time => fail 2 timed out"};
    QTest::newRow("no time for keys: none runs out")
        << "keys 0" << QStringList{"start => ask key 1 (3 left, 0 s)", "wait 86400000 => ", "time => "};
    QTest::newRow("identify answered no, no keys to test")
        << "identify"
        << QStringList{"start => send identify; ask identify", "answer n => identify not found", "answer s => "};
    QTest::newRow("a skip before any key is asked for skips nothing")
        << "pair keys 1000"
        << QStringList{"start => ask pairing-ready", "answer s => send pair; ask pairing-key", "answer s => ",
                       "paired => ask key 1 (3 left, 1 s)"};
    // Standard input at its end: a step that waits for an answer ends the run, now or once it comes; the
    // keys, pressed on the remote, go on.
    QTest::newRow("input ended at the pairing prompt")
        << "pair keys 1000"
        << QStringList{"start => ask pairing-ready", "eof => end: no more answers can come: standard input has ended"};
    QTest::newRow("input ended before identify is asked")
        << "pair identify keys 1000"
        << QStringList{"start => ask pairing-ready", "answer  => send pair; ask pairing-key", "eof => ",
                       "paired => end: no more answers can come: standard input has ended"};
    QTest::newRow("input ended while keys are asked for")
        << "keys 1000"
        << QStringList{"start => ask key 1 (3 left, 1 s)", "eof => ", "keys 2,3 => ask key 2 (2 left, 1 s)"};
    QTest::newRow("stopped: nothing more is asked or done")
        << "pair keys 1000" << QStringList{"start => ask pairing-ready",
                                           "stop => ",
                                           "answer  => ",
                                           "paired => ",
                                           "keys 2 => ",
                                           "wait 5000 => ",
                                           "time => "};
}

void TestGuidedSession::sessionFollowsItsInputs()
{
    QFETCH(QString, checks);
    QFETCH(QStringList, script);

    GuidedSession::Settings settings;
    settings.pairCheck = checks.contains(QLatin1String("pair"));
    settings.pairLimitMs = 10000;
    settings.identify = checks.contains(QLatin1String("identify"));
    settings.keyTest = checks.contains(QLatin1String("keys"));
    settings.keyTimeoutMs = checks.section(QStringLiteral("keys "), 1).toLongLong();
    QDateTime now(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC);
    GuidedSession session(settings, [&now] { return now; });

    for (const QString &line : script) {
        const QString input = line.section(QStringLiteral(" => "), 0, 0);
        const QString expected = line.section(QStringLiteral(" => "), 1);
        const QString what = input.section(QLatin1Char(' '), 0, 0);
        const QString argument = input.section(QLatin1Char(' '), 1);
        QVector<GuidedSession::Action> actions;
        if (what == QLatin1String("start"))
            actions = session.start(settings.keyTest ? profileKeys : QVector<KeyProfile>());
        else if (what == QLatin1String("answer"))
            actions = session.answer(argument);
        else if (what == QLatin1String("paired"))
            actions = session.pairingJudged();
        else if (what == QLatin1String("keys"))
            actions = session.keysChanged(keysWith(argument));
        else if (what == QLatin1String("wait"))
            now = now.addMSecs(argument.toLongLong());
        else if (what == QLatin1String("time"))
            actions = session.timePassed();
        else if (what == QLatin1String("stop"))
            session.stop();
        else if (what == QLatin1String("eof"))
            actions = session.inputEnded();
        else
            QFAIL(qPrintable(QStringLiteral("no such input: ") + input));
        QStringList done;
        for (const GuidedSession::Action &action : actions)
            done.append(shortly(action));
        QCOMPARE(done.join(QStringLiteral("; ")), expected);
    }
}

// What a terminal prints and a window paints come from the same prompt: the key with its name, those left,
// and its time; the deadline the face sets its timer by.
void TestGuidedSession::promptsNameTheKeyAndItsTime()
{
    QDateTime now(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC);
    GuidedSession::Settings settings;
    settings.keyTest = true;
    settings.keyTimeoutMs = 20000;
    GuidedSession session(settings, [&now] { return now; });
    const QVector<GuidedSession::Action> actions = session.start(profileKeys);
    QCOMPARE(actions.size(), 1);
    const GuidedSession::Prompt &prompt = actions.first().prompt;
    QCOMPARE(prompt.key.name, QStringLiteral("one"));
    QCOMPARE(prompt.line,
             QStringLiteral("Press one (3 keys remain: one, two, three; 20 s for it; s and Enter skips it)"));
    QCOMPARE(session.keyAskedFor(), 1);
    QCOMPARE(session.deadline(), now.addSecs(20));
    now = now.addSecs(3);
    session.keysChanged(keysWith(QStringLiteral("2,3")));
    QCOMPARE(session.keyAskedFor(), 2);
    QCOMPARE(session.deadline(), now.addSecs(20));
    session.keysChanged({});
    QCOMPARE(session.keyAskedFor(), 0);
    QVERIFY(!session.deadline().isValid());
}

QTEST_GUILESS_MAIN(TestGuidedSession)
#include "tst_guidedsession.moc"
