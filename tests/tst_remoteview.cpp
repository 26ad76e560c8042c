#include "app/dialog.h"
#include "remote/keyoverlay.h"
#include "remote/profilefolder.h"
#include "remote/scaledpicture.h"
#include "support/dialogwidgets.h"
#include "support/profilefixture.h"

#include <QDir>
#include <QScreen>
#include <QtTest>

#include <limits>

namespace {

const QRgb baseColour = qRgb(0x30, 0x50, 0x90);
const QRgb litColour = qRgb(0xe0, 0x20, 0x20);
const QRgb white = qRgb(255, 255, 255);
constexpr int intMin = std::numeric_limits<int>::min();
constexpr int intMax = std::numeric_limits<int>::max();

// A 300 x 900 remote, solid in the unlit colour, lit all over: every pixel says which picture was drawn.
FixtureProfile solidProfile(const QString &name, const QVector<FixtureKey> &keys)
{
    FixtureProfile profile;
    profile.name = name;
    profile.basePicture = solidPicture(QSize(300, 900), baseColour);
    profile.litPicture = solidPicture(QSize(300, 900), litColour);
    profile.keys = keys;
    return profile;
}

// The key map of the state table: codes 7 and 11 appear twice so that the last match shows.
QVector<FixtureKey> stateTableKeys()
{
    return {{5, 30, 90, 60, 120}, {7, 0, 0, 10, 10},   {7, 0, 20, 10, 30},
            {11, 0, 40, 10, 50},  {11, 0, 60, 10, 70}, {9, 0, 80, 10, 90}};
}

// Keys of no width, key i with its corner 9 (i + 1) pixels right of the remote's. The window draws the
// whole overlay at such a key's corner: lit, the lit picture shifted right; released, the unlit picture
// shifted right past the remote's edge. In the 245 x 600 view a shift of 6 (i + 1) pixels tells the key.
QVector<FixtureKey> cornerKeys(const QVector<int> &codes)
{
    QVector<FixtureKey> keys;
    for (int i = 0; i < codes.size(); ++i)
        keys.append({codes.at(i), 9 * (i + 1), 0, 9 * (i + 1), 30});
    return keys;
}

// The state table's codes on corner keys, released by a timed press only after an hour.
FixtureProfile stateTableProfile(const QString &name)
{
    FixtureProfile profile = solidProfile(name, cornerKeys({5, 7, 7, 11, 11, 9}));
    profile.testTimeUnits = 3600 * 250;
    return profile;
}

void writeProfiles(const QVector<FixtureProfile> &profiles)
{
    QString error;
    QVERIFY2(writeFixtureProfiles(profiles, &error), qPrintable(error));
}

// The corner key shifted by this many pixels in the 245 x 600 view.
QString cornerKeyShiftedBy(int shift)
{
    if (shift > 0 && shift % 6 == 0)
        return QString::number(shift / 6 - 1);
    return QStringLiteral("shifted by %1").arg(shift);
}

// What the painted remote shows of a profile of corner keys, in a 245 x 600 view: "lit N" while key N is
// lit, "released N" while key N is drawn released, "none" when no key is drawn.
QString shownKeyState(Dialog &window)
{
    const QImage view = window.grab().toImage().copy(QRect(0, 0, 245, 600));
    const QRect lit = colourArea(view, litColour);
    if (!lit.isEmpty())
        return QStringLiteral("lit ") + cornerKeyShiftedBy(lit.left());
    const int unlitRight = colourArea(view, baseColour).right();
    if (unlitRight == 199)
        return QStringLiteral("none");
    return QStringLiteral("released ") + cornerKeyShiftedBy(unlitRight - 199);
}

// "code:flags" pairs separated by blanks.
void sendReports(Dialog &window, const QString &reports)
{
    for (const QString &report : reports.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int code = report.section(QLatin1Char(':'), 0, 0).toInt();
        const int flags = report.section(QLatin1Char(':'), 1, 1).toInt();
        window.keyCodePressed(code, static_cast<unsigned char>(flags));
    }
}

// Counts the paint events the window receives, to tell a repaint done at once from one scheduled later.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Shows the window so that the remote view is 245 wide and 600 high.
void showWithViewOf245By600(Dialog &window)
{
    window.resize(1200, 622);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(DialogWidgets(window).remoteViewWidget->size(), QSize(245, 600));
}

// Every pixel inside the region is lit; every pixel outside it is as in the unlit picture.
void compareLitRegion(const QImage &unlit, const QImage &lit, const QRect &region)
{
    QCOMPARE(lit.size(), unlit.size());
    for (int y = 0; y < lit.height(); ++y) {
        for (int x = 0; x < lit.width(); ++x) {
            const QRgb expected = region.contains(x, y) ? litColour : unlit.pixel(x, y);
            if (lit.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(lit.pixel(x, y), 0, 16)
                                     .arg(expected, 0, 16)));
        }
    }
}

// What the window shows right now, read from its backing store without painting anything again.
QImage shownOnScreen(Dialog &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A picture whose every pixel differs from its neighbours, so that any other scale or offset shows.
QImage patternPicture(QSize size, int seed)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + seed) & 0xFF, (y * 3 + seed) & 0xFF, (x * y + seed) & 0xFF));
    }
    return picture;
}

} // namespace

Q_DECLARE_METATYPE(QVector<FixtureKey>)

class TestRemoteView : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void overlayArithmetic_data();
    void overlayArithmetic();
    void keyFeedback_data();
    void keyFeedback();
    void releaseTimersAreNeverCancelled();
    void reportsWithoutProfile();
    void repaintsAtOnce_data();
    void repaintsAtOnce();
    void litKeyLandsOnItsRectangle();
    void keyLightIsOnScreenWhenTheSlotReturns();
    void scaledPictureIsKeptUntilPictureOrSizeChanges_data();
    void scaledPictureIsKeptUntilPictureOrSizeChanges();
    void remoteFollowsViewSizeAndProfile();
    void overlayEdgeCases_data();
    void overlayEdgeCases();
    void emptyBasePictureDrawsNothing();
    void profileSwitch();
};

void TestRemoteView::cleanupTestCase()
{
    QVERIFY(removeFixtureProfiles());
}

void TestRemoteView::overlayArithmetic_data()
{
    QTest::addColumn<int>("scaledHeight");
    QTest::addColumn<int>("baseHeight");
    QTest::addColumn<QRect>("key"); // left, top, right, bottom as the key map gives them
    QTest::addColumn<QSize>("overlaySize");
    QTest::addColumn<QRect>("expectedKey"); // x, y, width, height after scaling
    QTest::addColumn<QRect>("expectedSource");

    const auto edges = [](int left, int top, int right, int bottom) {
        return QRect(QPoint(left, top), QPoint(right, bottom));
    };
    QTest::newRow("600 of 900: (30, 90) lands on (20, 60)")
        << 600 << 900 << edges(30, 90, 60, 120) << QSize(200, 600) << QRect(20, 60, 20, 20) << QRect(20, 60, 20, 20);
    QTest::newRow("truncation toward zero")
        << 1 << 2 << edges(-3, 5, 4, 8) << QSize(50, 50) << QRect(-1, 2, 3, 1) << QRect(0, 2, 2, 1);
    QTest::newRow("right equal to left: whole overlay")
        << 600 << 900 << edges(30, 90, 30, 120) << QSize(200, 600) << QRect(20, 60, 0, 20) << QRect(0, 0, 200, 600);
    QTest::newRow("bottom above top: whole overlay")
        << 900 << 900 << edges(10, 90, 40, 20) << QSize(300, 900) << QRect(10, 90, 30, -70) << QRect(0, 0, 300, 900);
    QTest::newRow("key larger than the picture") << 900 << 900 << edges(-10, -10, 5000, 5000) << QSize(300, 900)
                                                 << QRect(-10, -10, 5010, 5010) << QRect(0, 0, 300, 900);
    QTest::newRow("key wholly outside the picture")
        << 900 << 900 << edges(400, 10, 450, 20) << QSize(300, 900) << QRect(400, 10, 50, 10) << QRect();
    QTest::newRow("extreme values saturate and end left of the picture")
        << 900 << 900 << edges(intMin, intMin, intMax, intMax) << QSize(300, 900)
        << QRect(intMin, intMin, intMax, intMax) << QRect();
    QTest::newRow("extreme values scaled up") << 1800 << 900 << edges(intMax, 0, intMax, 10) << QSize(600, 1800)
                                              << QRect(intMax, 0, 0, 20) << QRect(0, 0, 600, 1800);
    QTest::newRow("empty base picture: no scale")
        << 600 << 0 << edges(30, 90, 60, 120) << QSize(200, 600) << QRect(0, 0, 0, 0) << QRect(0, 0, 200, 600);
    QTest::newRow("empty overlay") << 0 << 900 << edges(30, 90, 60, 120) << QSize(0, 0) << QRect(0, 0, 0, 0) << QRect();
}

void TestRemoteView::overlayArithmetic()
{
    QFETCH(int, scaledHeight);
    QFETCH(int, baseHeight);
    QFETCH(QRect, key);
    QFETCH(QSize, overlaySize);
    QFETCH(QRect, expectedKey);
    QFETCH(QRect, expectedSource);

    const float scale = overlayScale(scaledHeight, baseHeight);
    // QRect keeps its right edge as left + width - 1, so the edges are read back from left/right directly.
    const ScaledKeyRect scaled = scaledKeyRect(key.left(), key.top(), key.right(), key.bottom(), scale);
    QCOMPARE(QRect(scaled.x, scaled.y, scaled.width, scaled.height), expectedKey);
    QCOMPARE(overlaySourceRect(scaled, overlaySize), expectedSource);
}

void TestRemoteView::keyFeedback_data()
{
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nothing yet") << ""
                                 << "none";
    QTest::newRow("flags 3 lights") << "9:3"
                                    << "lit 5";
    QTest::newRow("flags 1 lights, last match wins") << "7:1"
                                                     << "lit 2";
    QTest::newRow("flags 1 then 0 releases") << "7:1 7:0"
                                             << "released 2";
    QTest::newRow("flags 1 after a release lights") << "7:0 5:1"
                                                    << "lit 0";
    QTest::newRow("other flags change no light") << "9:2"
                                                 << "none";
    QTest::newRow("flags 2 moves the lit key") << "7:1 5:2"
                                               << "lit 0";
    QTest::newRow("flags 255 while released moves the released key") << "7:0 9:255"
                                                                     << "released 5";
    QTest::newRow("unknown code keeps the index") << "7:1 99:0"
                                                  << "released 2";
    QTest::newRow("unknown code at the start lights key 0") << "99:3"
                                                            << "lit 0";
    QTest::newRow("-1 lights the last key with code 11") << "-1:0"
                                                         << "lit 4";
    QTest::newRow("-1 after a release lights") << "5:0 -1:0"
                                               << "lit 4";
    QTest::newRow("-2 releases") << "-1:0 -2:0"
                                 << "released 4";
    QTest::newRow("a press during voice moves the light") << "-1:0 9:3"
                                                          << "lit 5";
    QTest::newRow("-2 ignores flags") << "5:1 -2:1"
                                      << "released 0";
}

void TestRemoteView::keyFeedback()
{
    QFETCH(QString, reports);
    QFETCH(QString, shown);

    writeProfiles({stateTableProfile(QStringLiteral("Keys"))});
    Dialog window;
    showWithViewOf245By600(window);

    sendReports(window, reports);
    QCOMPARE(shownKeyState(window), shown);
}

void TestRemoteView::releaseTimersAreNeverCancelled()
{
    // The same keys released 20 ms, an hour and -4 ms after a timed press.
    FixtureProfile shortTime = stateTableProfile(QStringLiteral("Short"));
    shortTime.testTimeUnits = 5;
    const FixtureProfile hourLong = stateTableProfile(QStringLiteral("Hour"));
    FixtureProfile negative = stateTableProfile(QStringLiteral("Negative"));
    negative.testTimeUnits = -1;
    negative.extraLines = "TestTime=-1\n";
    writeProfiles({shortTime, hourLong, negative});
    Dialog window;
    showWithViewOf245By600(window);
    QComboBox *profiles = DialogWidgets(window).profileComboBox;
    const auto pick = [profiles](const char *name) {
        profiles->setCurrentIndex(profiles->findText(QLatin1String(name)));
    };

    // A timer releases whatever key is lit when it runs out, even one held without a timer of its own.
    pick("Short");
    window.keyCodePressed(5, 3);
    window.keyCodePressed(9, 1);
    QCOMPARE(shownKeyState(window), QStringLiteral("lit 5"));
    QTRY_COMPARE(shownKeyState(window), QStringLiteral("released 5"));

    // A second timed press neither cancels nor restarts the first timer: the first one, short, releases
    // the second key, pressed on a remote whose own timer runs for an hour.
    window.keyCodePressed(5, 3);
    pick("Hour");
    window.keyCodePressed(9, 3);
    QCOMPARE(shownKeyState(window), QStringLiteral("lit 5"));
    QTRY_COMPARE(shownKeyState(window), QStringLiteral("released 5"));

    // A negative test time from a key map releases at once instead of never.
    pick("Negative");
    window.keyCodePressed(7, 3);
    QCOMPARE(shownKeyState(window), QStringLiteral("lit 2"));
    QTRY_COMPARE(shownKeyState(window), QStringLiteral("released 2"));
}

void TestRemoteView::reportsWithoutProfile()
{
    QVERIFY2(removeFixtureProfiles(), "profiles left behind");
    Dialog window;
    showWithViewOf245By600(window);
    QCOMPARE(DialogWidgets(window).profileComboBox->currentIndex(), -1);
    const QImage before = window.grab().toImage();

    sendReports(window, QStringLiteral("5:1 -1:0 5:3 -2:0"));
    QCOMPARE(window.grab().toImage(), before);
}

void TestRemoteView::repaintsAtOnce_data()
{
    QTest::addColumn<bool>("withProfile");
    QTest::addColumn<QString>("reports");
    QTest::addColumn<int>("paints");

    QTest::newRow("flags 3") << true << "5:3" << 1;
    QTest::newRow("flags 1, 0 and 2") << true << "5:1 5:0 5:2" << 3;
    QTest::newRow("-1 and -2") << true << "-1:0 -2:0" << 2;
    QTest::newRow("no profile: -2 only") << false << "5:1 -1:0 -2:0" << 1;
}

void TestRemoteView::repaintsAtOnce()
{
    QFETCH(bool, withProfile);
    QFETCH(QString, reports);
    QFETCH(int, paints);

    if (withProfile)
        writeProfiles({solidProfile(QStringLiteral("Keys"), stateTableKeys())});
    else
        QVERIFY2(removeFixtureProfiles(), "profiles left behind");
    Dialog window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    PaintCounter counter;
    window.installEventFilter(&counter);
    // No event loop runs between the reports and the count: only a repaint done at once is counted.
    sendReports(window, reports);
    QCOMPARE(counter.count, paints);
    window.removeEventFilter(&counter);
}

void TestRemoteView::litKeyLandsOnItsRectangle()
{
    writeProfiles({solidProfile(QStringLiteral("Keys"), stateTableKeys())});
    Dialog window;
    showWithViewOf245By600(window);

    const QImage unlit = window.grab().toImage();
    // The 300 x 900 remote fits the 245 x 600 view as 200 x 600 at the window's origin.
    QCOMPARE(unlit.pixel(0, 0), baseColour);
    QCOMPARE(unlit.pixel(199, 599), baseColour);
    QCOMPARE(unlit.pixel(200, 300), white);
    QCOMPARE(unlit.pixel(100, 600), white);

    window.keyCodePressed(5, 1);
    compareLitRegion(unlit, window.grab().toImage(), QRect(20, 60, 20, 20));

    // Released, the key is drawn from the unlit picture and the remote looks as before.
    window.keyCodePressed(5, 0);
    QCOMPARE(window.grab().toImage(), unlit);
}

void TestRemoteView::keyLightIsOnScreenWhenTheSlotReturns()
{
    // Code 13 is a key of no width at key 5's corner.
    writeProfiles({solidProfile(QStringLiteral("Keys"), stateTableKeys() << FixtureKey{13, 30, 90, 30, 120})});
    Dialog window;
    showWithViewOf245By600(window);
    QCoreApplication::processEvents();
    const QImage unlit = window.grab().toImage();
    QCOMPARE(shownOnScreen(window), unlit);

    // No event loop runs between a report and the look at the screen: what shows was painted at once.
    window.keyCodePressed(5, 1);
    compareLitRegion(unlit, shownOnScreen(window), QRect(20, 60, 20, 20));
    // The light moves: the key left behind is painted unlit again, the new one lit.
    window.keyCodePressed(9, 1);
    compareLitRegion(unlit, shownOnScreen(window), QRect(0, 53, 6, 6));
    window.keyCodePressed(9, 0);
    QCOMPARE(shownOnScreen(window), unlit);
    // A key whose overlay reaches past the remote: the whole lit picture at the key's corner.
    window.keyCodePressed(13, 1);
    compareLitRegion(unlit, shownOnScreen(window), QRect(20, 60, 200, 562));
    // Released, that whole picture is drawn from the unlit picture: on screen as a full paint draws it.
    window.keyCodePressed(13, 0);
    QCOMPARE(shownOnScreen(window), window.grab().toImage());
    QVERIFY(shownOnScreen(window) != unlit);
}

void TestRemoteView::scaledPictureIsKeptUntilPictureOrSizeChanges_data()
{
    QTest::addColumn<int>("change"); // 0 nothing, 1 view size, 2 picture modified, 3 another picture
    QTest::addColumn<bool>("scaledAgain");
    QTest::newRow("same picture, same size: kept") << 0 << false;
    QTest::newRow("view resized") << 1 << true;
    QTest::newRow("picture modified") << 2 << true;
    QTest::newRow("another picture of the same size") << 3 << true;
}

void TestRemoteView::scaledPictureIsKeptUntilPictureOrSizeChanges()
{
    QFETCH(int, change);
    QFETCH(bool, scaledAgain);

    QImage picture = patternPicture(QSize(300, 900), 1);
    QSize viewSize(245, 600);
    ScaledPicture cache;
    const QImage first = cache.fitted(picture, viewSize);
    QCOMPARE(first, picture.scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    QCOMPARE(first.size(), QSize(200, 600));

    if (change == 1)
        viewSize = QSize(245, 400);
    else if (change == 2)
        picture.setPixel(150, 450, qRgb(1, 2, 3));
    else if (change == 3)
        picture = patternPicture(QSize(300, 900), 2);
    const QImage second = cache.fitted(picture, viewSize);
    QCOMPARE(second.cacheKey() != first.cacheKey(), scaledAgain);
    QCOMPARE(second, picture.scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TestRemoteView::remoteFollowsViewSizeAndProfile()
{
    FixtureProfile first = solidProfile(QStringLiteral("First"), stateTableKeys());
    first.basePicture = patternPicture(QSize(300, 900), 1);
    FixtureProfile second = solidProfile(QStringLiteral("Second"), stateTableKeys());
    second.basePicture = patternPicture(QSize(300, 900), 2);
    writeProfiles({first, second});
    // The pictures as the window reads them from the profile folders.
    const auto picture = [](const char *profile, const char *file) {
        return loadProfilePicture(QDir(fixtureProfilesPath()).filePath(QLatin1String(profile)) + QLatin1Char('/') +
                                  QLatin1String(file));
    };
    Dialog window;
    const DialogWidgets widgets(window);
    showWithViewOf245By600(window);

    const auto expectedRemote = [&widgets](const QImage &base) {
        return base.scaled(widgets.remoteViewWidget->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    };
    const auto shownRemote = [&window](QSize size) { return window.grab().toImage().copy(QRect(QPoint(0, 0), size)); };
    QImage expected = expectedRemote(picture("First", basePictureFileName));
    QCOMPARE(shownRemote(expected.size()), expected);

    window.resize(1200, 422);
    QTRY_COMPARE(widgets.remoteViewWidget->size(), QSize(245, 400));
    expected = expectedRemote(picture("First", basePictureFileName));
    QCOMPARE(expected.size(), QSize(133, 400));
    QCOMPARE(shownRemote(expected.size()), expected);

    widgets.profileComboBox->setCurrentIndex(1);
    expected = expectedRemote(picture("Second", basePictureFileName));
    QCOMPARE(shownRemote(expected.size()), expected);
    // A lit key is cut from the new profile's pictures at the new size.
    window.keyCodePressed(5, 1);
    const QImage lit =
        picture("Second", litPictureFileName).scaled(QSize(245, 400), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QRect key(13, 40, 13, 13); // (30, 90)-(60, 120) at 400 / 900
    QCOMPARE(shownRemote(expected.size()).copy(key), lit.copy(key));
    QCOMPARE(shownOnScreen(window).copy(QRect(QPoint(0, 0), expected.size())), shownRemote(expected.size()));
}

void TestRemoteView::overlayEdgeCases_data()
{
    QTest::addColumn<QVector<FixtureKey>>("keys");
    QTest::addColumn<bool>("emptyLitPicture");
    QTest::addColumn<QRect>("litRegion");

    QTest::newRow("profile without keys") << QVector<FixtureKey>{} << false << QRect();
    QTest::newRow("lit picture empty") << QVector<FixtureKey>{{5, 30, 90, 60, 120}} << true << QRect();
    QTest::newRow("right equal to left: whole overlay at the key's corner")
        << QVector<FixtureKey>{{5, 30, 90, 30, 120}} << false << QRect(20, 60, 200, 562);
    QTest::newRow("key larger than the picture")
        << QVector<FixtureKey>{{5, 0, 0, 3000, 3000}} << false << QRect(0, 0, 200, 600);
    QTest::newRow("key reaching past the picture's edge")
        << QVector<FixtureKey>{{5, 270, 870, 400, 1000}} << false << QRect(180, 580, 20, 20);
    QTest::newRow("negative rectangle drawn off the window")
        << QVector<FixtureKey>{{5, -30, -90, 30, 90}} << false << QRect();
    QTest::newRow("extreme values") << QVector<FixtureKey>{{5, intMin, intMin, intMax, intMax}} << false << QRect();
    QTest::newRow("key wholly outside the picture") << QVector<FixtureKey>{{5, 600, 10, 650, 20}} << false << QRect();
}

void TestRemoteView::overlayEdgeCases()
{
    QFETCH(QVector<FixtureKey>, keys);
    QFETCH(bool, emptyLitPicture);
    QFETCH(QRect, litRegion);

    FixtureProfile profile = solidProfile(QStringLiteral("Edges"), keys);
    if (emptyLitPicture)
        profile.litPicture = QImage();
    writeProfiles({profile});
    Dialog window;
    showWithViewOf245By600(window);

    const QImage unlit = window.grab().toImage();
    window.keyCodePressed(5, 1);
    compareLitRegion(unlit, window.grab().toImage(), litRegion);
}

void TestRemoteView::emptyBasePictureDrawsNothing()
{
    FixtureProfile profile = solidProfile(QStringLiteral("Blank"), {{5, 30, 90, 60, 120}});
    profile.basePicture = QImage();
    writeProfiles({profile});
    Dialog window;
    showWithViewOf245By600(window);

    window.keyCodePressed(5, 1);
    const QImage painted = window.grab().toImage();
    for (const QPoint &point : {QPoint(0, 0), QPoint(25, 65), QPoint(199, 599)})
        QCOMPARE(painted.pixel(point), white);
}

void TestRemoteView::profileSwitch()
{
    writeProfiles(
        {stateTableProfile(QStringLiteral("Korvath")), solidProfile(QStringLiteral("Other"), cornerKeys({1, 2}))});
    Dialog window;
    showWithViewOf245By600(window);
    const DialogWidgets ui(window);
    QCOMPARE(ui.profileComboBox->currentText(), QStringLiteral("Korvath"));
    const QList<QWidget *> audioGroup{ui.audioDataLabel,
                                      ui.clearAudioPushButton,
                                      ui.playSelectedAudioPushButton,
                                      ui.realtimeAudioCheckBox,
                                      ui.codecTypeComboBox,
                                      ui.waveFileListWidget,
                                      ui.line_audio};
    const auto switchAwayAndBack = [&] {
        ui.profileComboBox->setCurrentIndex(1);
        QCOMPARE(shownKeyState(window), QStringLiteral("none"));
        for (QWidget *widget : audioGroup)
            QVERIFY2(widget->isHidden(), qPrintable(widget->objectName()));
        ui.profileComboBox->setCurrentIndex(0);
    };

    // Neither a lit nor a released key stays over a switch and back.
    window.keyCodePressed(9, 1);
    QCOMPARE(shownKeyState(window), QStringLiteral("lit 5"));
    switchAwayAndBack();
    QCOMPARE(shownKeyState(window), QStringLiteral("none"));
    window.keyCodePressed(9, 0);
    QCOMPARE(shownKeyState(window), QStringLiteral("released 5"));
    switchAwayAndBack();
    QCOMPARE(shownKeyState(window), QStringLiteral("none"));
    for (QWidget *widget : audioGroup)
        QVERIFY2(!widget->isHidden(), qPrintable(widget->objectName()));
    QVERIFY(ui.zentraButton->isHidden());
    QVERIFY(ui.line_zentra->isHidden());

    // The light starts from the first key again: a code no key has lights key 0.
    window.keyCodePressed(99, 1);
    QCOMPARE(shownKeyState(window), QStringLiteral("lit 0"));
}

QTEST_MAIN(TestRemoteView)
#include "tst_remoteview.moc"
