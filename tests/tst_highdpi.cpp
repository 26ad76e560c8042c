// The tool on a high-resolution screen. The real program runs on a virtual X server at 96 and at 192 dots
// per inch and is measured and photographed from outside, as a user sees it; in this process the window
// runs at twice the resolution (QT_SCALE_FACTOR) to place a lit key in the screen's pixels.
#include "app/dialog.h"
#include "remote/profilefolder.h"
#include "remote/scaledpicture.h"
#include "support/dialogwidgets.h"
#include "support/profilefixture.h"
#include "support/xdisplay.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// This process's own scale, set before the application object in main().
constexpr int inProcessRatio = 2;

// The window as the form lays it out, in device-independent pixels: its size, and the remote view along
// its left edge, inside the layout's margins and no wider than its maximum.
const QSize formSize(736, 678);
constexpr int formMargin = 11;
constexpr int remoteViewMaxWidth = 245;
const char *const windowTitle = "DI4RI Zidede Reze";

// How long the test waits for a program or a window before it gives up.
constexpr int startTimeoutMs = 30000;
constexpr int commandTimeoutMs = 15000;

const QRgb litColour = qRgb(0xe0, 0x20, 0x20);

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

// What the window shows, pixel for pixel of the screen.
QImage grabInDevicePixels(QWidget &window)
{
    QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    picture.setDevicePixelRatio(1.0);
    return picture;
}

// The pixels of `shown` (from its top-left corner) that differ from `expected`; a picture too small to hold
// `expected` differs everywhere.
int mismatchedPixels(const QImage &shown, const QImage &expected)
{
    if (shown.width() < expected.width() || shown.height() < expected.height())
        return expected.width() * expected.height();
    int count = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (qRgb(qRed(shown.pixel(x, y)), qGreen(shown.pixel(x, y)), qBlue(shown.pixel(x, y))) !=
                qRgb(qRed(expected.pixel(x, y)), qGreen(expected.pixel(x, y)), qBlue(expected.pixel(x, y))))
                ++count;
        }
    }
    return count;
}

QString builtTool()
{
    return QStringLiteral(RF4CE_REMOTE_TOOL);
}

// The environment a user's session gives the tool: none of the toolkit's own scaling switches.
QProcessEnvironment userEnvironment(const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"QT_SCALE_FACTOR", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO", "QT_USE_PHYSICAL_DPI"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

// Every file under the folder, by its path inside it.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// Runs the profile generator into `folder` (profiles, and the icons in its "icons" folder).
bool generateProfiles(const QProcessEnvironment &environment, const QString &folder, QString *error)
{
    QProcess generator;
    generator.setProcessEnvironment(environment);
    generator.start(QStringLiteral(RF4CE_PROFILEGEN),
                    {QDir(folder).filePath(QStringLiteral("profiles")), QStringLiteral("--icons"),
                     QDir(folder).filePath(QStringLiteral("icons"))});
    ProcessEnder ender{generator};
    if (!generator.waitForFinished(startTimeoutMs) || generator.exitStatus() != QProcess::NormalExit ||
        generator.exitCode() != 0) {
        *error = QStringLiteral("the profile generator failed: ") + QString::fromLocal8Bit(generator.readAll());
        return false;
    }
    return true;
}

// Starts the tool (the program at `program`) on the display and waits until its window is shown; a start
// that the display turned away is tried again.
bool startToolOnScreen(QProcess &tool, const QString &program, const QString &display, FoundWindow *window,
                       QString *error)
{
    tool.setProcessEnvironment(userEnvironment(display));
    tool.setProcessChannelMode(QProcess::MergedChannels);
    for (int attempt = 1;; ++attempt) {
        tool.start(program, QStringList());
        if (!tool.waitForStarted(startTimeoutMs)) {
            *error = tool.errorString();
            return false;
        }
        const QDeadlineTimer shownBy(startTimeoutMs);
        *window = FoundWindow();
        while (window->id.isEmpty() && tool.state() == QProcess::Running) {
            if (!findWindow(display, QString::fromLatin1(windowTitle), window, error))
                return false;
            if (window->id.isEmpty() && shownBy.hasExpired()) {
                *error = QStringLiteral("no window titled \"%1\" appeared").arg(QString::fromLatin1(windowTitle));
                return false;
            }
            if (window->id.isEmpty())
                tool.waitForReadyRead(100); // gives the tool a moment; its output, if any, is kept for a failure
        }
        if (!window->id.isEmpty())
            return true;
        const QString ended = endedText(tool);
        if (attempt == displayConnectionTries || !turnedAwayByDisplay(ended)) {
            *error = ended;
            return false;
        }
    }
}

// A picture enlarged by repeating each pixel in blocks of two by two has, at one of the two offsets, no
// pair of neighbouring pixels that differ. Of the pairs (x, x + 1) and (y, y + 1) starting at even and at
// odd places, the share that differ at the offset with fewer over that at the other: 0 for such a picture,
// near 1 for one with detail in every pixel.
qreal doubledPixelShare(const QImage &picture, const QRect &area)
{
    int differing[2] = {0, 0};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int offset = x & 1;
            if (x < area.right() && picture.pixel(x, y) != picture.pixel(x + 1, y))
                ++differing[offset];
            if (y < area.bottom() && picture.pixel(x, y) != picture.pixel(x, y + 1))
                ++differing[y & 1];
        }
    }
    const int more = qMax(differing[0], differing[1]);
    return more == 0 ? 0.0 : qreal(qMin(differing[0], differing[1])) / more;
}

// The smallest rectangle that holds every pixel of `area` that differs from `ground`.
QRect boundsOfDrawing(const QImage &picture, const QRect &area, QRgb ground)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (picture.pixel(x, y) != ground)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

bool copyFile(const QString &from, const QString &to)
{
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile(from).permissions());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void picturesAreScaledInDevicePixels_data();
    void picturesAreScaledInDevicePixels();
    void litKeyAtTwiceTheResolution();
    void toolWindowOnScreen_data();
    void toolWindowOnScreen();
    void messageBoxIconOnScreen();
    void generatedProfilesDoNotDependOnTheScreen_data();
    void generatedProfilesDoNotDependOnTheScreen();
};

void TestHighDpi::picturesAreScaledInDevicePixels_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("deviceSize");

    // A 300 x 900 picture in a 245 x 600 view covers 200 x 600 device-independent pixels at every ratio.
    QTest::newRow("100 %") << qreal(1.0) << QSize(200, 600);
    QTest::newRow("125 %: view of 306 x 750") << qreal(1.25) << QSize(250, 750);
    QTest::newRow("150 %: the full-size picture") << qreal(1.5) << QSize(300, 900);
    QTest::newRow("200 %") << qreal(2.0) << QSize(400, 1200);
    QTest::newRow("300 %: larger than the picture") << qreal(3.0) << QSize(600, 1800);
}

void TestHighDpi::picturesAreScaledInDevicePixels()
{
    QFETCH(qreal, ratio);
    QFETCH(QSize, deviceSize);

    const QImage picture = patternPicture(QSize(300, 900), 1);
    const QSize viewSize(245, 600);
    ScaledPicture cache;
    const QImage fitted = cache.fitted(picture, viewSize, ratio);
    QCOMPARE(fitted.size(), deviceSize);
    QCOMPARE(fitted.devicePixelRatio(), ratio);
    QCOMPARE(deviceIndependentSize(fitted), QSizeF(200, 600));
    // Scaled from the full-size picture, not from a picture of the device-independent size.
    QImage expected = picture.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    expected.setDevicePixelRatio(ratio);
    QCOMPARE(fitted, expected);
    // The source keeps its own ratio, even where the fitted picture shares its pixels.
    QCOMPARE(picture.devicePixelRatio(), qreal(1.0));

    QCOMPARE(cache.fitted(picture, viewSize, ratio).cacheKey(), fitted.cacheKey());
    // The window moved to a screen of another ratio: the same view needs other pixels.
    const qreal otherRatio = ratio == 2.0 ? 1.0 : 2.0;
    const QImage moved = cache.fitted(picture, viewSize, otherRatio);
    QCOMPARE(moved.devicePixelRatio(), otherRatio);
    QCOMPARE(moved.size(), QSize(200, 600) * otherRatio);
}

void TestHighDpi::litKeyAtTwiceTheResolution()
{
    FixtureProfile profile;
    profile.name = QStringLiteral("Pattern");
    profile.basePicture = patternPicture(QSize(300, 900), 1);
    profile.litPicture = solidPicture(QSize(300, 900), litColour);
    profile.keys = {{5, 30, 90, 60, 120}};
    QString error;
    QVERIFY2(writeFixtureProfiles({profile}, &error), qPrintable(error));

    Dialog window;
    QCOMPARE(window.devicePixelRatioF(), qreal(inProcessRatio));
    window.resize(1200, 622);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(DialogWidgets(window).remoteViewWidget->size(), QSize(245, 600));

    // The 300 x 900 remote fits the 245 x 600 view as 200 x 600, which are 400 x 1200 device pixels, each
    // one of them from the full-size picture.
    const QImage remote = profile.basePicture.scaled(QSize(400, 1200), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage unlit = grabInDevicePixels(window);
    QCOMPARE(unlit.size(), QSize(2400, 1244));
    QCOMPARE(unlit.copy(QRect(QPoint(0, 0), remote.size())), remote);
    QCOMPARE(unlit.pixel(400, 600), qRgb(255, 255, 255));

    // The key (30, 90)-(60, 120) scales by 1200 / 900 to (40, 120)-(80, 160) in device pixels.
    window.keyCodePressed(5, 1);
    const QImage lit = grabInDevicePixels(window);
    const QRect keyArea(40, 120, 40, 40);
    for (int y = 0; y < lit.height(); ++y) {
        for (int x = 0; x < lit.width(); ++x) {
            const QRgb expected = keyArea.contains(x, y) ? litColour : unlit.pixel(x, y);
            if (lit.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(lit.pixel(x, y), 0, 16)
                                     .arg(expected, 0, 16)));
        }
    }
}

void TestHighDpi::toolWindowOnScreen_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<bool>("userProfile"); // a profile of 300 x 900 pictures in place of the samples

    QTest::newRow("96 dpi") << 96 << QSize(736, 678) << false;
    QTest::newRow("144 dpi: 150 %, not rounded to 200 %") << 144 << QSize(1104, 1017) << false;
    QTest::newRow("192 dpi") << 192 << QSize(1472, 1356) << false;
    QTest::newRow("192 dpi, a user's 300 x 900 profile") << 192 << QSize(1472, 1356) << true;
}

void TestHighDpi::toolWindowOnScreen()
{
    QFETCH(int, dpi);
    QFETCH(QSize, windowSize);
    QFETCH(bool, userProfile);

    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xrdb"), QStringLiteral("xwininfo"), QStringLiteral("xwd")},
                    &error))
        QSKIP(qPrintable(error));
    // The tool reads the profiles beside its executable: for a user's profile, a copy of the tool sits in a
    // folder of its own with that profile beside it.
    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    QString program = builtTool();
    if (userProfile) {
        program = programFolder.filePath(QFileInfo(builtTool()).fileName());
        QVERIFY(copyFile(builtTool(), program));
        const QDir profile(programFolder.filePath(QStringLiteral("profiles/Mine")));
        QVERIFY(QDir().mkpath(profile.path()));
        QVERIFY(patternPicture(QSize(300, 900), 1).save(profile.filePath(QLatin1String(basePictureFileName)), "BMP"));
        QVERIFY(
            solidPicture(QSize(300, 900), litColour).save(profile.filePath(QLatin1String(litPictureFileName)), "BMP"));
        QVERIFY(writeFile(profile.filePath(QLatin1String(pressedPictureFileName)), QByteArray()));
        QVERIFY(writeFile(profile.filePath(QLatin1String(keyMapFileName)),
                          "[key1]\nname=Power\ncode=12\nLeft=30\nTop=90\nRight=60\nBottom=120\n"));
    }
    // The tool shows the first of the profiles beside it, by the rule it reads them with.
    const QString profilesFolder = QDir(QFileInfo(program).absolutePath()).filePath(QStringLiteral("profiles"));
    const QStringList profiles = profileNamesIn(profilesFolder, ProfileRule::Complete);
    QVERIFY2(!profiles.isEmpty(), qPrintable(QStringLiteral("no profiles in ") + profilesFolder));
    const QImage picture =
        loadProfilePicture(QDir(profilesFolder).filePath(profiles.first() + QLatin1Char('/') + basePictureFileName))
            .convertToFormat(QImage::Format_RGB32);
    QVERIFY(!picture.isNull());

    VirtualScreen screen;
    QVERIFY2(screen.start(dpi, &error), qPrintable(error));

    QTemporaryDir workingFolder;
    QVERIFY(workingFolder.isValid());
    QProcess tool;
    tool.setWorkingDirectory(workingFolder.path());
    ProcessEnder toolEnder{tool};
    FoundWindow window;
    QVERIFY2(startToolOnScreen(tool, program, screen.display, &window, &error), qPrintable(error));
    QCOMPARE(window.size, windowSize);

    // The remote fills the view's height: the same share of the window as at 96 dpi (the window is the
    // form's size times the ratio), drawn in the screen's pixels from the full-size picture.
    const qreal ratio = dpi / 96.0;
    const QSize viewSize(remoteViewMaxWidth, formSize.height() - 2 * formMargin);
    const QImage expected = picture.scaled(viewSize * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The sample pictures have the pixels to show: they are made smaller for the screen, never enlarged and
    // their labels softened. (A user's 300 x 900 picture is enlarged above 150 %, as it always was.)
    if (!userProfile)
        QVERIFY2(picture.width() >= expected.width() && picture.height() >= expected.height(),
                 qPrintable(QStringLiteral("the %1 x %2 sample picture is enlarged to %3 x %4")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(expected.width())
                                .arg(expected.height())));
    // What the tool drew before it scaled in device pixels: the picture scaled to the device-independent
    // size, then enlarged by the paint engine pixel by pixel.
    const QImage enlarged = picture.scaled(viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .scaled(expected.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The remote is painted soon after the window is shown; until then the window's pixels are undefined.
    // The picture is taken again until it shows the remote, for a bounded time.
    QImage shown;
    int mismatched = 0;
    const QDeadlineTimer paintedBy(startTimeoutMs);
    do {
        QVERIFY2(photograph(screen.display, window.id, &shown, &error), qPrintable(error));
        mismatched = mismatchedPixels(shown, expected);
    } while (mismatched > 0 && !paintedBy.hasExpired() && !tool.waitForFinished(100));
    QCOMPARE(shown.size(), windowSize);
    QVERIFY2(mismatched == 0, qPrintable(QStringLiteral("%1 of the %2 x %3 pixels of the remote differ from the "
                                                        "profile's picture scaled to that size")
                                             .arg(mismatched)
                                             .arg(expected.width())
                                             .arg(expected.height())));
    QVERIFY2(tool.state() == QProcess::Running, qPrintable(endedText(tool)));
    // The picture the tool drew before would not pass for the remote.
    if (ratio > 1.0) {
        const int enlargedMismatched = mismatchedPixels(shown, enlarged);
        QVERIFY2(enlargedMismatched > expected.width() * expected.height() / 100,
                 qPrintable(QStringLiteral("only %1 pixels tell the enlarged picture apart").arg(enlargedMismatched)));
    }

    endProcess(tool);
}

void TestHighDpi::messageBoxIconOnScreen()
{
    QString error;
    if (!haveXTools({QStringLiteral("Xvfb"), QStringLiteral("xrdb"), QStringLiteral("xwininfo"), QStringLiteral("xwd"),
                     QStringLiteral("xdotool")},
                    &error))
        QSKIP(qPrintable(error));
    constexpr int dpi = 192;
    constexpr int ratio = dpi / 96;

    // How many presses of Tab take the focus from where the window puts it to "Save to File": counted on
    // the same form in this process, with the voice remote selected as in the tool.
    int tabs = 0;
    {
        QVERIFY2(writeFixtureProfiles({bandedProfile(QStringLiteral("Korvath"), {11})}, &error), qPrintable(error));
        Dialog form;
        QCOMPARE(DialogWidgets(form).profileComboBox->currentText(), QStringLiteral("Korvath"));
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget *button = DialogWidgets(form).saveTraceDataPushButton;
        while (QApplication::focusWidget() != button && tabs < 50) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Tab);
            ++tabs;
        }
        QVERIFY2(QApplication::focusWidget() == button, "Tab never reaches \"Save to File\"");
    }

    VirtualScreen screen;
    QVERIFY2(screen.start(dpi, &error), qPrintable(error));
    QTemporaryDir workingFolder;
    QVERIFY(workingFolder.isValid());
    QProcess tool;
    tool.setWorkingDirectory(workingFolder.path());
    ProcessEnder toolEnder{tool};
    FoundWindow window;
    QVERIFY2(startToolOnScreen(tool, builtTool(), screen.display, &window, &error), qPrintable(error));

    // The saved trace log is confirmed in a message box with the question icon.
    // The window takes the keyboard first; keys sent to a window that lacks it are not taken.
    QStringList keys{QStringLiteral("windowfocus"), QStringLiteral("--sync"),  window.id,
                     QStringLiteral("key"),         QStringLiteral("--delay"), QStringLiteral("20")};
    for (int i = 0; i < tabs; ++i)
        keys << QStringLiteral("Tab");
    keys << QStringLiteral("space");
    QVERIFY2(runOnDisplay(screen.display, QStringLiteral("xdotool"), keys, {}, nullptr, &error), qPrintable(error));
    FoundWindow box;
    const QDeadlineTimer shownBy(startTimeoutMs);
    while (box.id.isEmpty()) {
        QVERIFY2(findWindow(screen.display, QString::fromLatin1(windowTitle), &box, &error, window.id),
                 qPrintable(error));
        QVERIFY2(tool.state() == QProcess::Running, qPrintable(endedText(tool)));
        QVERIFY2(!box.id.isEmpty() || !shownBy.hasExpired(), "no message box appeared");
        if (box.id.isEmpty())
            tool.waitForFinished(100);
    }

    // The icon is what the box draws at its upper left, within the first sixth of its width. It takes a
    // moment to be painted: the box is taken again until it shows the icon.
    QImage shown;
    QRect icon;
    const QDeadlineTimer paintedBy(startTimeoutMs);
    do {
        QVERIFY2(photograph(screen.display, box.id, &shown, &error), qPrintable(error));
        const QRect corner(0, 0, shown.width() / 6, shown.height());
        icon = boundsOfDrawing(shown, corner, shown.pixel(0, 0));
    } while (icon.width() < 16 * ratio && !paintedBy.hasExpired() && !tool.waitForFinished(100));
    QVERIFY2(icon.width() >= 16 * ratio && icon.height() >= 16 * ratio,
             qPrintable(QStringLiteral("no icon in the box's corner, only %1 x %2 pixels drawn")
                            .arg(icon.width())
                            .arg(icon.height())));
    // Drawn with the screen's pixels, not a small icon with each pixel doubled.
    const qreal share = doubledPixelShare(shown, icon);
    QVERIFY2(share > 0.5, qPrintable(QStringLiteral("the %1 x %2 icon looks enlarged: %3 of its neighbouring pixels "
                                                    "differ at one offset against those at the other")
                                         .arg(icon.width())
                                         .arg(icon.height())
                                         .arg(share)));
    endProcess(tool);
}

void TestHighDpi::generatedProfilesDoNotDependOnTheScreen_data()
{
    QTest::addColumn<int>("dpi");          // of a virtual screen the generator draws on; 0 for none
    QTest::addColumn<QByteArray>("scale"); // QT_SCALE_FACTOR, if any

    // Without a screen the generator draws offscreen, where the toolkit scales a little (100 dpi against
    // its 96); on a screen of exactly 96 dpi it does not scale at all.
    QTest::newRow("96 dpi screen: not scaled") << 96 << QByteArray();
    QTest::newRow("192 dpi screen") << 192 << QByteArray();
    QTest::newRow("no screen, scaled 2x") << 0 << QByteArray("2");
}

// The pictures the build ships are painted on the build machine: the same bytes whatever its screen. The
// toolkit hints text only while it does not scale, unless the generator chooses the hinting.
void TestHighDpi::generatedProfilesDoNotDependOnTheScreen()
{
    QFETCH(int, dpi);
    QFETCH(QByteArray, scale);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString error;
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_SCALE_FACTOR", "QT_QPA_PLATFORM", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"})
        plain.remove(QString::fromLatin1(name));
    const QString plainFolder = QDir(folder.path()).filePath(QStringLiteral("plain"));
    QVERIFY2(generateProfiles(plain, plainFolder, &error), qPrintable(error));

    QProcessEnvironment environment = plain;
    VirtualScreen screen;
    if (dpi > 0) {
        for (const char *program : {"Xvfb", "xrdb"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh test installs it)")
                                     .arg(QString::fromLatin1(program))));
        }
        QVERIFY2(screen.start(dpi, &error), qPrintable(error));
        environment = userEnvironment(screen.display);
    }
    if (!scale.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    const QString otherFolder = QDir(folder.path()).filePath(QStringLiteral("other"));
    QVERIFY2(generateProfiles(environment, otherFolder, &error), qPrintable(error));

    const QMap<QString, QByteArray> expected = filesUnder(plainFolder);
    const QMap<QString, QByteArray> generated = filesUnder(otherFolder);
    QVERIFY(expected.contains(QStringLiteral("icons/16x16.png")));
    QCOMPARE(generated.keys(), expected.keys());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(generated.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" differs")));
}

int main(int argc, char *argv[])
{
    // The window in this process runs at twice the resolution; the tool started on the virtual screen
    // gets an environment without this.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(inProcessRatio));
    QApplication application(argc, argv);
    TestHighDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
