#include "remote/remoteprofile.h"
#include "support/dialogaccess.h"
#include "support/messageboxanswerer.h"

#include <QtTest>

namespace {

RemoteProfile *makeProfile(const QString &name, const QVector<int> &codes)
{
    RemoteProfile *profile = new RemoteProfile;
    profile->name = name;
    profile->basePicture = QImage(30, 90, QImage::Format_RGB32);
    profile->basePicture.fill(Qt::gray);
    profile->pressedPicture = profile->basePicture;
    profile->releasedPicture = profile->basePicture;
    for (int i = 0; i < codes.size(); ++i) {
        KeyProfile *key = new KeyProfile;
        key->code = codes.at(i);
        key->left = 1;
        key->top = 1 + 10 * i;
        key->right = 9;
        key->bottom = 9 + 10 * i;
        profile->keys.append(key);
    }
    return profile;
}

void addProfile(Dialog &window, RemoteProfile *profile)
{
    DialogInspector::remoteProfiles(window).append(profile);
    DialogInspector::ui(window)->profileComboBox->addItem(profile->name);
}

// One step, reached by name through the meta-object as nothing in the window is wired to it.
void step(Dialog &window)
{
    QVERIFY(QMetaObject::invokeMethod(&window, "on_simulateButton_clicked", Qt::DirectConnection));
}

struct WindowState
{
    int litKeyIndex;
    bool keyPressed;
    bool keyReleased;
    int selfTestStep;
};

WindowState stateOf(Dialog &window)
{
    return {DialogInspector::litKeyIndex(window), DialogInspector::keyPressed(window),
            DialogInspector::keyReleased(window), DialogInspector::selfTestStep(window)};
}

QString describe(const WindowState &state)
{
    return QStringLiteral("lit %1 pressed %2 released %3 step %4")
        .arg(state.litKeyIndex)
        .arg(state.keyPressed)
        .arg(state.keyReleased)
        .arg(state.selfTestStep);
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

    Dialog window;
    addProfile(window, makeProfile(QStringLiteral("Three"), codes));
    MessageBoxAnswerer answerer;
    WindowState whileBoxShows{-1, false, false, -1};
    answerer.onShown = [&](QMessageBox *) { whileBoxShows = stateOf(window); };

    for (int i = 0; i < 2; ++i) {
        step(window);
        QCOMPARE(describe(stateOf(window)), describe({litIndexPerStep.at(i), true, false, i + 1}));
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
    QCOMPARE(describe(whileBoxShows), describe({litIndexPerStep.at(2), true, false, 3}));
    QCOMPARE(describe(stateOf(window)), describe({0, false, false, 0}));

    step(window);
    QCOMPARE(describe(stateOf(window)), describe({litIndexPerStep.at(0), true, false, 1}));
    QCOMPARE(answerer.seen().size(), 1);
}

void TestSelfTest::profileSwitchRestartsTheRun()
{
    Dialog window;
    addProfile(window, makeProfile(QStringLiteral("First"), {0, 1, 2}));
    addProfile(window, makeProfile(QStringLiteral("Second"), {0, 1}));
    MessageBoxAnswerer answerer;

    step(window);
    step(window);
    DialogInspector::ui(window)->profileComboBox->setCurrentIndex(1);
    QCOMPARE(DialogInspector::selfTestStep(window), 0);

    step(window);
    QVERIFY(answerer.seen().isEmpty());
    step(window);
    QCOMPARE(answerer.seen().size(), 1);
}

void TestSelfTest::noProfileDoesNothing()
{
    Dialog window;
    MessageBoxAnswerer answerer;
    step(window);
    QCOMPARE(describe(stateOf(window)), describe({0, false, false, 0}));
    QVERIFY(answerer.seen().isEmpty());
}

void TestSelfTest::profileWithoutKeysEndsAtOnce()
{
    Dialog window;
    addProfile(window, makeProfile(QStringLiteral("Empty"), {}));
    MessageBoxAnswerer answerer;
    WindowState whileBoxShows{-1, false, false, -1};
    answerer.onShown = [&](QMessageBox *) { whileBoxShows = stateOf(window); };

    step(window);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().text, QStringLiteral("Test Finished PASS"));
    // The step asked for a key that does not exist: the index stays on 0 and nothing indexes past the list.
    QCOMPARE(describe(whileBoxShows), describe({0, true, false, 1}));
    QCOMPARE(describe(stateOf(window)), describe({0, false, false, 0}));
}

QTEST_MAIN(TestSelfTest)
#include "tst_selftest.moc"
