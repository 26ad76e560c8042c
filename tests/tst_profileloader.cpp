#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "remote/remoteprofile.h"
#include "simkeymap.h"
#include "support/dialogaccess.h"
#include "support/dialogwidgets.h"
#include "support/profilefixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QRgb baseColour = qRgb(0x30, 0x50, 0x90);
const QRgb litColour = qRgb(0xe0, 0x20, 0x20);
const QRgb pressedColour = qRgb(0x20, 0xc0, 0x20);

const QRgb white = qRgb(255, 255, 255);

QString profilesPath()
{
    return fixtureProfilesPath();
}

QByteArray bmpBytes(QRgb colour, QSize size = QSize(30, 90))
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A profile sub-folder. The files are the four a profile needs unless a smaller list is given.
void writeProfile(const QString &name, const QByteArray &ini = QByteArray("SumKey=0\n"),
                  const QStringList &files = requiredProfileFiles())
{
    const QString folder = profilesPath() + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    for (const QString &file : files) {
        const QString path = folder + QLatin1Char('/') + file;
        if (file == QLatin1String("remote.ini"))
            writeFile(path, ini);
        else if (file == QLatin1String("remote.bmp"))
            writeFile(path, bmpBytes(baseColour));
        else if (file == QLatin1String("remoteReleased.bmp"))
            writeFile(path, bmpBytes(litColour));
        else
            writeFile(path, bmpBytes(pressedColour));
    }
}

QStringList allBut(const QString &missing)
{
    QStringList files = requiredProfileFiles();
    files.removeAll(missing);
    return files;
}

// The profiles the window offers, in order.
QStringList profileNames(Dialog &window)
{
    return comboBoxTexts(DialogWidgets(window).profileComboBox);
}

// Whether the window offers the custom codec preset that codec lines in key maps make.
bool offersCustomCodec(Dialog &window)
{
    return comboBoxTexts(DialogWidgets(window).codecTypeComboBox).contains(QLatin1String(CustomCodecPresetName));
}

// Shows the window at its usual size, so that the remote view has the size the layout gives it.
void show(Dialog &window)
{
    window.resize(736, 678);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// Where a remote picture of this size is drawn on the window: at the view's corner, fitted to the view.
QRect drawnRemote(Dialog &window, QSize pictureSize)
{
    return QRect(QPoint(0, 0), pictureSize.scaled(DialogWidgets(window).remoteViewWidget->size(), Qt::KeepAspectRatio));
}

// A key's rectangle in the picture's pixels, as the window places it on a picture of `pictureSize` drawn
// into `drawn`.
QRectF keyOnWindow(const QRect &key, QSize pictureSize, const QRect &drawn)
{
    const qreal scale = qreal(drawn.height()) / pictureSize.height();
    return QRectF(QPointF(key.topLeft()) * scale, QPointF(key.bottomRight()) * scale);
}

// The lit area lies on the key's rectangle, give or take the pixels that the window's scaling, toward zero
// for a corner and again for a side, leaves off.
void compareLitArea(const QRect &lit, const QRectF &key)
{
    QVERIFY2(
        !lit.isEmpty() && key.adjusted(-2, -2, 2, 2).contains(QRectF(lit)) &&
            QRectF(lit).adjusted(-2, -2, 2, 2).contains(key),
        qPrintable(QStringLiteral("lit %1,%2 %3x%4").arg(lit.x()).arg(lit.y()).arg(lit.width()).arg(lit.height())));
}

// Opening a pipe for reading waits until a writer comes. This plays that writer from a thread of its own,
// so a loader that opens the pipe goes on (it reads an empty file) instead of waiting for ever, and counts
// how often it had to.
class PipeWriterWatch
{
public:
    explicit PipeWriterWatch(const QString &path) : path(QFile::encodeName(path)), thread([this] { watch(); }) {}
    ~PipeWriterWatch() { stop(); }

    // Ends the watch; returns how many times a reader had opened the pipe.
    int stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return opened;
    }

private:
    void watch()
    {
        while (running) {
            // Without a reader waiting, a non-blocking open for writing fails at once.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            } else {
                ::usleep(1000);
            }
        }
    }

    const QByteArray path;
    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::thread thread;
};

// "name|code|left,top,right,bottom", the name in brackets so that blanks show.
QString describeKey(const KeyProfile &key)
{
    return QStringLiteral("[%1]|%2|%3,%4,%5,%6")
        .arg(key.name)
        .arg(key.code)
        .arg(key.left)
        .arg(key.top)
        .arg(key.right)
        .arg(key.bottom);
}

} // namespace

class TestProfileLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void folderScanning_data();
    void folderScanning();
    void noProfilesFolder();
    void picturesComeFromTheirFiles();
    void pictureFormatIsToldByContents();
    void undecodablePicturesLeaveTheProfileWithoutPictures_data();
    void undecodablePicturesLeaveTheProfileWithoutPictures();
    void pipeInAProfileIsNeverOpened_data();
    void pipeInAProfileIsNeverOpened();
    void keyMapReachesTheProfile();
    void codecValuesFromTheLastFileStand();
    void profilesWithoutCodecLinesOfferNoCustomCodec();
    void emptyKeyMapGivesAProfileWithoutKeys();
    void windowAndToolsReadTheSameKeyMap_data();
    void windowAndToolsReadTheSameKeyMap();
    void hostileKeyMapsLoadAndPaint();
};

void TestProfileLoader::init()
{
    QDir(profilesPath()).removeRecursively();
    QVERIFY(QDir().mkpath(profilesPath()));
}

void TestProfileLoader::cleanupTestCase()
{
    QDir(profilesPath()).removeRecursively();
}

void TestProfileLoader::folderScanning_data()
{
    // Each entry lays out one sub-folder: "name" holds the four files, "name-<file>" lacks that file,
    // "name+empty-pressed" has an empty "remotePressed.bmp", "file:name" is a plain file.
    // "expected" is what the window offers; "toolNames" what the console programs list as the shipped
    // profiles, which need no pictures.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("toolNames");

    QTest::newRow("beta and Alpha") << QStringList{"beta", "Alpha"} << QStringList{"Alpha", "beta"}
                                    << QStringList{"Alpha", "beta"};
    QTest::newRow("lower-cased character order")
        << QStringList{"b", "_x", "B1", "a9", "a10"} << QStringList{"_x", "a10", "a9", "b", "B1"}
        << QStringList{"_x", "a10", "a9", "b", "B1"};
    QTest::newRow("no remotePressed.bmp")
        << QStringList{"Zeta-remotePressed.bmp"} << QStringList{} << QStringList{"Zeta"};
    QTest::newRow("empty remotePressed.bmp")
        << QStringList{"Zeta+empty-pressed"} << QStringList{"Zeta"} << QStringList{"Zeta"};
    QTest::newRow("each other file missing") << QStringList{"A-remote.bmp", "B-remoteReleased.bmp", "C-remote.ini", "D"}
                                             << QStringList{"D"} << QStringList{"A", "B", "D"};
    QTest::newRow("hidden folder") << QStringList{".hidden", "Shown"} << QStringList{"Shown"} << QStringList{"Shown"};
    QTest::newRow("plain file in the profiles folder")
        << QStringList{"file:loose", "Kept"} << QStringList{"Kept"} << QStringList{"Kept"};
    QTest::newRow("deeper level") << QStringList{"outer/inner"} << QStringList{} << QStringList{};
    QTest::newRow("remote.ini is a folder")
        << QStringList{"Odd-remote.ini", "dir:Odd/remote.ini"} << QStringList{} << QStringList{};
}

void TestProfileLoader::folderScanning()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, toolNames);

    for (const QString &entry : layout) {
        if (entry.startsWith(QLatin1String("file:"))) {
            writeFile(profilesPath() + QLatin1Char('/') + entry.mid(5), "remote.ini");
        } else if (entry.startsWith(QLatin1String("dir:"))) {
            QVERIFY(QDir().mkpath(profilesPath() + QLatin1Char('/') + entry.mid(4)));
        } else if (entry.endsWith(QLatin1String("+empty-pressed"))) {
            const QString name = entry.section(QLatin1Char('+'), 0, 0);
            writeProfile(name, "SumKey=0\n", allBut(QStringLiteral("remotePressed.bmp")));
            writeFile(profilesPath() + QLatin1Char('/') + name + QStringLiteral("/remotePressed.bmp"), QByteArray());
        } else if (entry.contains(QLatin1Char('-'))) {
            writeProfile(entry.section(QLatin1Char('-'), 0, 0), "SumKey=0\n",
                         allBut(entry.section(QLatin1Char('-'), 1)));
        } else {
            writeProfile(entry);
        }
    }

    Dialog window;
    QCOMPARE(profileNames(window), expected);
    QCOMPARE(DialogWidgets(window).profileComboBox->currentIndex(), expected.isEmpty() ? -1 : 0);
    QCOMPARE(profileNamesIn(profilesPath(), ProfileRule::KeyMapOnly), toolNames);
}

void TestProfileLoader::noProfilesFolder()
{
    QVERIFY(QDir(profilesPath()).removeRecursively());
    Dialog window;
    QVERIFY(profileNames(window).isEmpty());
    QCOMPARE(DialogWidgets(window).profileComboBox->currentIndex(), -1);
    QVERIFY(!offersCustomCodec(window));
    // Nothing is drawn, and a key report finds no remote to light.
    show(window);
    window.keyCodePressed(0, 1);
    const QRect remoteView(QPoint(0, 0), DialogWidgets(window).remoteViewWidget->size());
    QCOMPARE(colourArea(window.grab().toImage().copy(remoteView), white), remoteView);
}

void TestProfileLoader::picturesComeFromTheirFiles()
{
    writeProfile(QStringLiteral("Remote"), "SumKey=1\n[key]\nname=A\ncode=4\nLeft=0\nTop=0\nRight=15\nBottom=45\n");
    Dialog window;
    show(window);
    QCOMPARE(profileNames(window), QStringList{"Remote"});

    // The remote is "remote.bmp" at its own size, fitted to the view.
    const QRect drawn = drawnRemote(window, QSize(30, 90));
    const QImage unlit = window.grab().toImage();
    QCOMPARE(colourArea(unlit, baseColour), drawn);
    // A lit key is cut from "remoteReleased.bmp"; "remotePressed.bmp" is never read.
    window.keyCodePressed(4, 1);
    const QImage lit = window.grab().toImage();
    compareLitArea(colourArea(lit, litColour), keyOnWindow(QRect(QPoint(0, 0), QPoint(15, 45)), QSize(30, 90), drawn));
    QVERIFY(colourArea(lit, pressedColour).isEmpty());
    // A released key is cut from "remote.bmp": the remote looks as before.
    window.keyCodePressed(4, 0);
    QCOMPARE(window.grab().toImage(), unlit);
}

void TestProfileLoader::pictureFormatIsToldByContents()
{
    writeProfile(QStringLiteral("Remote"));
    QImage png(12, 24, QImage::Format_RGB32);
    png.fill(litColour);
    QVERIFY(png.save(profilesPath() + QStringLiteral("/Remote/remote.bmp"), "PNG"));

    Dialog window;
    show(window);
    QCOMPARE(colourArea(window.grab().toImage(), litColour), drawnRemote(window, QSize(12, 24)));
}

void TestProfileLoader::undecodablePicturesLeaveTheProfileWithoutPictures_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("text") << QByteArray("not a picture");
    QTest::newRow("empty") << QByteArray();

    // A bitmap header that claims 100000 x 100000 pixels with no pixel data behind it.
    QByteArray forged = bmpBytes(baseColour).left(54);
    char hugeSide[4];
    qToLittleEndian<qint32>(100000, hugeSide);
    forged.replace(18, 4, hugeSide, 4);
    forged.replace(22, 4, hugeSide, 4);
    QTest::newRow("forged huge size") << forged;
}

void TestProfileLoader::undecodablePicturesLeaveTheProfileWithoutPictures()
{
    QFETCH(QByteArray, content);
    writeProfile(QStringLiteral("Broken"), "SumKey=1\n[key]\nname=A\ncode=0\nLeft=1\nTop=1\nRight=9\nBottom=9\n");
    writeFile(profilesPath() + QStringLiteral("/Broken/remote.bmp"), content);
    writeFile(profilesPath() + QStringLiteral("/Broken/remoteReleased.bmp"), content);

    Dialog window;
    show(window);
    QCOMPARE(profileNames(window), QStringList{"Broken"});

    // Nothing is drawn from an empty picture, and its key lights nothing: the remote view stays the
    // window's white.
    window.keyCodePressed(0, 1);
    const QRect remoteView(QPoint(0, 0), DialogWidgets(window).remoteViewWidget->size());
    QCOMPARE(colourArea(window.grab().toImage().copy(remoteView), white), remoteView);
}

void TestProfileLoader::pipeInAProfileIsNeverOpened_data()
{
    QTest::addColumn<QString>("pipeName");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("remoteDrawn");
    QTest::addColumn<bool>("keyLights");

    // A picture that is a pipe counts as undecodable: without "remote.bmp" nothing is drawn, without
    // "remoteReleased.bmp" no key lights. A key map that is one discards the profile.
    QTest::newRow("remote.bmp") << "remote.bmp" << QStringList{"Piped", "Plain"} << false << false;
    QTest::newRow("remoteReleased.bmp") << "remoteReleased.bmp" << QStringList{"Piped", "Plain"} << true << false;
    QTest::newRow("remotePressed.bmp") << "remotePressed.bmp" << QStringList{"Piped", "Plain"} << true << true;
    QTest::newRow("remote.ini") << "remote.ini" << QStringList{"Plain"} << true << false;
}

void TestProfileLoader::pipeInAProfileIsNeverOpened()
{
    QFETCH(QString, pipeName);
    QFETCH(QStringList, expected);
    QFETCH(bool, remoteDrawn);
    QFETCH(bool, keyLights);
    writeProfile(QStringLiteral("Piped"), "SumKey=1\n[key]\nname=A\ncode=0\nLeft=1\nTop=1\nRight=9\nBottom=9\n",
                 allBut(pipeName));
    writeProfile(QStringLiteral("Plain"));
    const QString pipePath = profilesPath() + QStringLiteral("/Piped/") + pipeName;
    QCOMPARE(mkfifo(QFile::encodeName(pipePath).constData(), 0600), 0);

    PipeWriterWatch watch(pipePath);
    Dialog window;
    QCOMPARE(watch.stop(), 0);

    QCOMPARE(profileNames(window), expected);
    // The first profile is the one shown.
    show(window);
    window.keyCodePressed(0, 1);
    const QImage shown = window.grab().toImage();
    QCOMPARE(!colourArea(shown, baseColour).isEmpty(), remoteDrawn);
    QCOMPARE(!colourArea(shown, litColour).isEmpty(), keyLights);
}

void TestProfileLoader::keyMapReachesTheProfile()
{
    // The key map stops at "SumKey=": a third key, whose empty rectangle would light the whole picture,
    // is never read.
    writeProfile(QStringLiteral("Remote"),
                 "SumKey=2\nTestTime=25\n[key1]\nname=Power\ncode=12\nLeft=10\nTop=20\nRight=50\nBottom=40\n"
                 "[key2]\nname=Mic\ncode=11\nLeft=100\nTop=200\nRight=200\nBottom=300\n[key3]\nname=Never\n");
    const QSize pictureSize(300, 900);
    writeFile(profilesPath() + QStringLiteral("/Remote/remote.bmp"), bmpBytes(baseColour, pictureSize));
    writeFile(profilesPath() + QStringLiteral("/Remote/remoteReleased.bmp"), bmpBytes(litColour, pictureSize));
    Dialog window;
    show(window);
    const QRect drawn = drawnRemote(window, pictureSize);

    window.keyCodePressed(12, 1);
    compareLitArea(colourArea(window.grab().toImage(), litColour),
                   keyOnWindow(QRect(QPoint(10, 20), QPoint(50, 40)), pictureSize, drawn));
    // The start of a voice lights the key with code 11.
    window.keyCodePressed(-1, 0);
    const QRectF mic = keyOnWindow(QRect(QPoint(100, 200), QPoint(200, 300)), pictureSize, drawn);
    compareLitArea(colourArea(window.grab().toImage(), litColour), mic);
    // Code 0 is no key's: the light stays where it is.
    window.keyCodePressed(0, 1);
    compareLitArea(colourArea(window.grab().toImage(), litColour), mic);

    QCOMPARE(DialogInspector::loadedProfile(window, 0)->testTime, 100);
}

void TestProfileLoader::codecValuesFromTheLastFileStand()
{
    writeProfile(QStringLiteral("alpha"), "AudioDecodeType=IMADPCM\nAudioCompressedBufferSize=103\nOffset=4\nGain=2\n");
    writeProfile(QStringLiteral("Beta"), "Offset=65537\n");
    writeProfile(QStringLiteral("gamma"), "SumKey=0\n");

    Dialog window;
    QCOMPARE(profileNames(window), (QStringList{"alpha", "Beta", "gamma"}));
    QCOMPARE(comboBoxTexts(DialogWidgets(window).codecTypeComboBox),
             (QStringList{HardwareCodecPreset.name, SoftwareCodecPreset.name, CustomCodecPresetName}));
    QCOMPARE(int(DialogInspector::customCodec(window).audioDecodeType), 0);
    QCOMPARE(DialogInspector::customCodec(window).audioCompressedBufferSize, 103);
    QCOMPARE(int(DialogInspector::customCodec(window).offset), 1);
    QCOMPARE(int(DialogInspector::customCodec(window).gain), 2);
}

void TestProfileLoader::profilesWithoutCodecLinesOfferNoCustomCodec()
{
    writeProfile(QStringLiteral("Plain"), "SumKey=0\nTestTime=50\n");
    Dialog window;
    QCOMPARE(comboBoxTexts(DialogWidgets(window).codecTypeComboBox),
             (QStringList{HardwareCodecPreset.name, SoftwareCodecPreset.name}));
    QCOMPARE(int(DialogInspector::customCodec(window).audioDecodeType), 1);
    QCOMPARE(DialogInspector::customCodec(window).audioCompressedBufferSize, 0);
}

void TestProfileLoader::emptyKeyMapGivesAProfileWithoutKeys()
{
    writeProfile(QStringLiteral("Empty"), QByteArray());
    Dialog window;
    QCOMPARE(profileNames(window), QStringList{"Empty"});
    QVERIFY(!offersCustomCodec(window));
    QCOMPARE(DialogInspector::loadedProfile(window, 0)->testTime, defaultTestTime);

    // The remote is drawn; with no keys, no report lights anything.
    show(window);
    const QImage unlit = window.grab().toImage();
    QCOMPARE(colourArea(unlit, baseColour), drawnRemote(window, QSize(30, 90)));
    window.keyCodePressed(0, 1);
    window.keyCodePressed(-1, 0);
    QCOMPARE(window.grab().toImage(), unlit);
}

void TestProfileLoader::windowAndToolsReadTheSameKeyMap_data()
{
    QTest::addColumn<QByteArray>("ini");

    QTest::newRow("two keys") << QByteArray("SumKey=2\nTestTime=25\n[key1]\nname=Power\ncode=12\nLeft=10\nTop=20\n"
                                            "Right=50\nBottom=40\n[key2]\nname=Mic\ncode=11\nLeft=1\nTop=2\n"
                                            "Right=3\nBottom=4\n");
    QTest::newRow("names with blanks, CR LF")
        << QByteArray("[key]\r\nname = Volume Up \r\ncode=19\r\nLeft=1\r\nTop=1\r\nRight=2\r\nBottom=2\r\n"
                      "[key]\r\nname=\r\ncode=3\r\n\r\n\r\n\r\n\r\n");
    QTest::newRow("codec lines, one after the last key read")
        << QByteArray("AudioDecodeType=IMADPCM\nOffset=65537\nSumKey=1\n[key]\nname=OK\ncode=6\n\n\n\n\n"
                      "Gain=9\n[key]\nname=Never\n");
}

// The window builds its profile record from the key map; the simulator and the capture
// program take the key map whole. The same file must give all of them the same keys and codec values.
void TestProfileLoader::windowAndToolsReadTheSameKeyMap()
{
    QFETCH(QByteArray, ini);
    writeProfile(QStringLiteral("Remote"), ini);

    Dialog window;
    QCOMPARE(profileNames(window), QStringList{"Remote"});
    const RemoteProfile *profile = DialogInspector::loadedProfile(window, 0);
    QStringList windowKeys;
    QStringList windowLabels;
    for (const KeyProfile *key : profile->keys) {
        windowKeys << describeKey(*key);
        windowLabels << key->name.trimmed();
    }

    ProfileKeyMap keyMap;
    QString error;
    QVERIFY2(loadProfileKeyMap(QStringLiteral("Remote"), profilesPath(), keyMap, error), qPrintable(error));
    QCOMPARE(keyMap.name, profile->name);
    QStringList toolKeys;
    for (const KeyProfile &key : qAsConst(keyMap.contents.keys))
        toolKeys << describeKey(key);
    QCOMPARE(toolKeys, windowKeys);
    QCOMPARE(keyMap.contents.sumKey, profile->sumKey);
    QCOMPARE(keyMap.contents.testTime, profile->testTime);
    QCOMPARE(keyMap.codec.available, offersCustomCodec(window));
    QVERIFY(keyMap.codec.settings == DialogInspector::customCodec(window));

    // The simulator names the keys by their labels: the window's names without the blanks around them.
    SimKeyMap simKeys;
    QVERIFY2(loadSimKeyMap(profilesPath() + QStringLiteral("/Remote"), QString(), simKeys, error), qPrintable(error));
    QStringList simLabels;
    for (const KeyProfile &key : qAsConst(simKeys.keys))
        simLabels << simKeys.nameOf(key.code);
    QCOMPARE(simLabels, windowLabels);
}

void TestProfileLoader::hostileKeyMapsLoadAndPaint()
{
    QByteArray binary(256 * 1024, '\0');
    QRandomGenerator generator(7);
    for (char &byte : binary)
        byte = char(generator.bounded(256));
    writeProfile(QStringLiteral("binary"), binary);
    writeProfile(
        QStringLiteral("enormous"),
        QByteArray("[key]\ncode=1\nLeft=-5\nRight=900000\n\n\n\n").repeated(int(maxRemoteIniBytes / 32) + 100));
    writeProfile(QStringLiteral("extremes"), "[key]\ncode=1\nLeft=-2147483648\nTop=2147483647\n"
                                             "Right=2147483647\nBottom=-2147483648\n");
    writeProfile(QStringLiteral("truncated"), "SumKey=3\n[key]\nname=A\nco");
    writeFile(profilesPath() + QStringLiteral("/truncated/remoteReleased.bmp"), bmpBytes(litColour).left(200));

    Dialog window;
    show(window);
    QCOMPARE(profileNames(window), (QStringList{"binary", "enormous", "extremes", "truncated"}));
    QVERIFY(DialogInspector::loadedProfile(window, 1)->keys.size() <= maxRemoteIniKeys);

    for (int index = 0; index < 4; ++index) {
        DialogWidgets(window).profileComboBox->setCurrentIndex(index);
        window.keyCodePressed(1, 1);
        const QImage painted = window.grab().toImage();
        QCOMPARE(painted.size(), window.size());
        // Where the pictures are intact the remote is still drawn, under whatever the key map made of the
        // overlay. The truncated picture's content is the image library's business.
        if (profileNames(window).at(index) != QLatin1String("truncated")) {
            const QRgb corner = painted.pixel(1, 1);
            QVERIFY2(corner == baseColour || corner == litColour, qPrintable(QString::number(corner, 16)));
        }
    }
}

QTEST_MAIN(TestProfileLoader)
#include "tst_profileloader.moc"
