#include "app/dialog.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/profilefixture.h"

#include <QtTest>

namespace {

// One step, reached by name through the meta-object as nothing in the window is wired to it.
void step(Dialog &window)
{
    QVERIFY(QMetaObject::invokeMethod(&window, "on_simulateButton_clicked", Qt::DirectConnection));
}

// The key the painted remote shows lit, -1 for none; "several" when more than one shows.
QString shownLitKey(Dialog &window, int keyCount)
{
    const QVector<int> lit = litBandsShown(window.grab().toImage(), keyCount);
    if (lit.size() > 1)
        return QStringLiteral("several");
    return QString::number(lit.isEmpty() ? -1 : lit.first());
}

// Shows the window, so that the remote view has its size when it is grabbed.
void show(Dialog &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

} // namespace

class TestSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void walksKeyCodesAndEndsTheRun_data();
    void walksKeyCodesAndEndsTheRun();
    void profileSwitchRestartsTheRun();
    void noProfileDoesNothing();
    void profileWithoutKeysEndsAtOnce();
};

void TestSelfTest::walksKeyCodesAndEndsTheRun_data()
{
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<QVector<int>>("litIndexPerStep");

    // The steps follow key codes, not positions in the key list.
    QTest::newRow("codes 0, 1, 2") << QVector<int>{0, 1, 2} << QVector<int>{0, 1, 2};
    QTest::newRow("codes 2, 0, 1") << QVector<int>{2, 0, 1} << QVector<int>{1, 2, 0};
    QTest::newRow("codes 10, 20, 30: key 0 every time") << QVector<int>{10, 20, 30} << QVector<int>{0, 0, 0};
}

void TestSelfTest::walksKeyCodesAndEndsTheRun()
{
    QFETCH(QVector<int>, codes);
    QFETCH(QVector<int>, litIndexPerStep);

    QString error;
    QVERIFY2(writeFixtureProfiles({bandedProfile(QStringLiteral("Three"), codes)}, &error), qPrintable(error));
    Dialog window;
    show(window);
    MessageBoxAnswerer answerer;
    QString litWhileBoxShows;
    answerer.onShown = [&](QMessageBox *) { litWhileBoxShows = shownLitKey(window, 3); };

    for (int i = 0; i < 2; ++i) {
        step(window);
        QCOMPARE(shownLitKey(window, 3), QString::number(litIndexPerStep.at(i)));
    }
    QVERIFY(answerer.seen().isEmpty());

    step(window);
    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("DI4RI Zidede Reze"));
    QCOMPARE(box.text, QStringLiteral("Test Finished PASS"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hadParent);
    // The last key is lit while the box shows; closing it returns everything to the start of a run.
    QCOMPARE(litWhileBoxShows, QString::number(litIndexPerStep.at(2)));
    QCOMPARE(shownLitKey(window, 3), QStringLiteral("-1"));

    // A whole run again, from its first step.
    for (int i = 0; i < 3; ++i) {
        step(window);
        if (i < 2)
            QCOMPARE(shownLitKey(window, 3), QString::number(litIndexPerStep.at(i)));
    }
    QCOMPARE(answerer.seen().size(), 2);
}

void TestSelfTest::profileSwitchRestartsTheRun()
{
    QString error;
    QVERIFY2(writeFixtureProfiles(
                 {bandedProfile(QStringLiteral("First"), {0, 1, 2}), bandedProfile(QStringLiteral("Second"), {1, 0})},
                 &error),
             qPrintable(error));
    Dialog window;
    show(window);
    const DialogWidgets widgets(window);
    MessageBoxAnswerer answerer;

    step(window);
    step(window);
    widgets.profileComboBox->setCurrentIndex(1);
    QCOMPARE(shownLitKey(window, 2), QStringLiteral("-1"));

    // The run on the second remote starts from code 0.
    step(window);
    QCOMPARE(shownLitKey(window, 2), QStringLiteral("1"));
    QVERIFY(answerer.seen().isEmpty());
    step(window);
    QCOMPARE(answerer.seen().size(), 1);
}

void TestSelfTest::noProfileDoesNothing()
{
    QVERIFY2(removeFixtureProfiles(), "profiles left behind");
    Dialog window;
    show(window);
    const QImage before = window.grab().toImage();
    MessageBoxAnswerer answerer;
    step(window);
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(window.grab().toImage(), before);
}

void TestSelfTest::profileWithoutKeysEndsAtOnce()
{
    QString error;
    QVERIFY2(writeFixtureProfiles({bandedProfile(QStringLiteral("Empty"), {})}, &error), qPrintable(error));
    Dialog window;
    show(window);
    const QImage unlit = window.grab().toImage();
    MessageBoxAnswerer answerer;
    QImage whileBoxShows;
    answerer.onShown = [&](QMessageBox *) { whileBoxShows = window.grab().toImage(); };

    // The step asks for a key that does not exist: the run ends, and nothing indexes past the key list.
    step(window);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().text, QStringLiteral("Test Finished PASS"));
    QCOMPARE(whileBoxShows, unlit);
    QCOMPARE(window.grab().toImage(), unlit);
}

QTEST_MAIN(TestSelfTest)
#include "tst_selftest.moc"
