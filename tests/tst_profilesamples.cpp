/*
 * Checks the sample profiles that the build ships, both as data and as the window shows them. The
 * shipped folder is copied once beside the test program before the first test and removed after
 * the last. Most tests then read the copy through loadSamples(), which joins each profile's key
 * map to its two pictures, and compare codes, rectangles and pixels. One test also opens the
 * window and looks for the change on screen, and the codec test reads a shipped key map directly.
 */
#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"
#include "support/dialogaccess.h"
#include "support/dialogwidgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// The build paints the sample profiles next to the tool, two levels above this test's own folder.
QString shippedProfilesPath()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../profiles")).absolutePath();
}

// The tests hand the window no folder, so the copy has to lie where the window looks by itself: in
// "profiles" beside the running program.
QString ownProfilesPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/profiles");
}

// Copies a folder with its sub-folders, depth first, and gives up at the first failure, leaving
// what was copied so far. QFile::copy() never overwrites, so a file already at the target makes
// this return false. A source that doesn't exist lists no entries and still returns true.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QString &file : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(file), to + QLatin1Char('/') + file))
            return false;
    }
    for (const QString &folder : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!copyFolder(source.filePath(folder), to + QLatin1Char('/') + folder))
            return false;
    }
    return true;
}

// The right and bottom edges are left out: Left=10 and Right=50 give a width of 40, so columns 10
// to 49 belong to the key.
QRect keyRect(const KeyProfile &key)
{
    return QRect(key.left, key.top, key.right - key.left, key.bottom - key.top);
}

// A sample profile as the programs read it from its folder, with its pictures as the window loads them.
struct SampleProfile
{
    ProfileKeyMap keyMap;
    QImage basePicture;
    QImage litPicture;
};

// One unreadable key map empties the whole result and leaves the reason in `error`, which must not
// be null. The result is also empty, with `error` untouched, when the folder holds no complete
// profile.
QVector<SampleProfile> loadSamples(QString *error)
{
    QVector<SampleProfile> samples;
    for (const QString &name : profileNamesIn(ownProfilesPath(), ProfileRule::Complete)) {
        SampleProfile sample;
        if (!loadProfileKeyMap(name, ownProfilesPath(), sample.keyMap, *error))
            return {};
        const QDir folder(sample.keyMap.folder);
        sample.basePicture = loadProfilePicture(folder.filePath(QLatin1String(basePictureFileName)));
        sample.litPicture = loadProfilePicture(folder.filePath(QLatin1String(litPictureFileName)));
        samples << sample;
    }
    return samples;
}

// The smallest rectangle around every pixel in which two pictures of one size differ.
QRect differingArea(const QImage &a, const QImage &b)
{
    // Starts empty, and uniting an empty rectangle with a pixel gives just that pixel, so equal
    // pictures return an empty area.
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

} // namespace

class TestProfileSamples : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowOffersTheSamples();
    void keyCodesSuitTheSelfTest();
    void litPictureDiffersOnlyInsideKeys();
    void onlyKorvathCarriesCodecLines();
};

void TestProfileSamples::initTestCase()
{
    // Checked first because copyFolder() would report success for a missing source. Leftovers of
    // an earlier run must go before the copy, since existing files would make it fail.
    QVERIFY2(QDir(shippedProfilesPath()).exists(), qPrintable(shippedProfilesPath()));
    QDir(ownProfilesPath()).removeRecursively();
    QVERIFY(copyFolder(shippedProfilesPath(), ownProfilesPath()));
}

void TestProfileSamples::cleanupTestCase()
{
    QDir(ownProfilesPath()).removeRecursively();
}

void TestProfileSamples::windowOffersTheSamples()
{
    QString error;
    const QVector<SampleProfile> samples = loadSamples(&error);
    QVERIFY2(!samples.isEmpty(), qPrintable(error));
    Dialog window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const DialogWidgets ui(window);
    QCOMPARE(comboBoxTexts(ui.profileComboBox), QStringList({"Korvath", "Lumen"}));
    QVERIFY(!ui.audioDataLabel->isHidden());

    // The microphone key lights while the voice runs: the remote changes inside that key's rectangle.
    const QImage unlit = window.grab().toImage();
    window.keyCodePressed(-1, 0);
    // The whole window is compared, so a change in any other widget between the two grabs would
    // widen this area and fail the test below.
    const QRect lit = differingArea(unlit, window.grab().toImage());
    QVERIFY(!lit.isEmpty());
    const QImage &base = samples.first().basePicture;
    // The picture is fitted to the view with its proportions kept, so one factor serves both axes:
    // a picture 900 high drawn 600 high gives 2/3, and a key edge at 300 lands at 200.
    const qreal scale =
        qreal(base.size().scaled(ui.remoteViewWidget->size(), Qt::KeepAspectRatio).height()) / base.height();
    const QVector<KeyProfile> &keys = samples.first().keyMap.contents.keys;
    // Searching from the back takes the last key with code 11 if the map holds several.
    const auto voiceKey =
        std::find_if(keys.rbegin(), keys.rend(), [](const KeyProfile &key) { return key.code == 11; });
    QVERIFY(voiceKey != keys.rend());
    const QRectF scaledKey(QPointF(voiceKey->left, voiceKey->top) * scale,
                           QPointF(voiceKey->right, voiceKey->bottom) * scale);
    // The one-pixel margin allows for rounding when the key is scaled. No offset is added, as the
    // remote is drawn from the window's top left corner.
    QVERIFY2(
        scaledKey.adjusted(-1, -1, 1, 1).contains(QRectF(lit)),
        qPrintable(QStringLiteral("lit %1,%2 %3x%4").arg(lit.x()).arg(lit.y()).arg(lit.width()).arg(lit.height())));

    QCOMPARE(comboBoxTexts(ui.codecTypeComboBox).last(), QString::fromLatin1(CustomCodecPresetName));
    QCOMPARE(int(DialogInspector::customCodec(window).audioDecodeType), 1);
    // Without codec lines this size stays 0 while the decode type is 1 anyway, so it's the 103
    // that shows the lines were read.
    QCOMPARE(DialogInspector::customCodec(window).audioCompressedBufferSize, 103);
    QCOMPARE(int(DialogInspector::customCodec(window).offset), 0);
    QCOMPARE(int(DialogInspector::customCodec(window).gain), 1);
}

void TestProfileSamples::keyCodesSuitTheSelfTest()
{
    QString error;
    const QVector<SampleProfile> samples = loadSamples(&error);
    QCOMPARE(samples.size(), 2);
    for (const SampleProfile &sample : samples) {
        const RemoteIniContents &contents = sample.keyMap.contents;
        QVERIFY2(!contents.keys.isEmpty(), qPrintable(sample.keyMap.name));
        QCOMPARE(contents.sumKey, contents.keys.size());
        QCOMPARE(contents.testTime, 200);
        // The self-test walks codes 0, 1, 2 and on: every one of them names exactly one key.
        QVector<int> codes;
        for (const KeyProfile &key : contents.keys)
            codes << key.code;
        std::sort(codes.begin(), codes.end());
        // After sorting, each code must equal its index, which rules out gaps and duplicates at
        // once: 0, 1, 1, 3 fails at index 2, where 1 stands instead of 2.
        for (int i = 0; i < codes.size(); ++i)
            QCOMPARE(codes.at(i), i);
    }
}

void TestProfileSamples::litPictureDiffersOnlyInsideKeys()
{
    QString error;
    const QVector<SampleProfile> samples = loadSamples(&error);
    QCOMPARE(samples.size(), 2);
    for (const SampleProfile &sample : samples) {
        const QString &name = sample.keyMap.name;
        const QImage &base = sample.basePicture;
        const QImage &lit = sample.litPicture;
        QVERIFY2(!base.isNull(), qPrintable(name));
        QCOMPARE(lit.size(), base.size());

        const QVector<KeyProfile> &keys = sample.keyMap.contents.keys;
        QVector<QRect> rects;
        for (const KeyProfile &key : keys) {
            const QRect rect = keyRect(key);
            QVERIFY2(QRect(QPoint(0, 0), base.size()).contains(rect), qPrintable(key.name));
            rects << rect;
        }
        QVector<int> changedPerKey(rects.size(), 0);
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                if (base.pixel(x, y) == lit.pixel(x, y))
                    continue;
                // A changed pixel counts for the first key that contains it, so where rectangles
                // overlap the later key gets nothing from the shared part.
                const auto inside =
                    std::find_if(rects.begin(), rects.end(), [&](const QRect &rect) { return rect.contains(x, y); });
                if (inside == rects.end())
                    QFAIL(qPrintable(
                        QStringLiteral("%1: lit picture changes (%2, %3) outside every key").arg(name).arg(x).arg(y)));
                ++changedPerKey[int(inside - rects.begin())];
            }
        }
        // A key with no changed pixel would look the same lit and unlit.
        for (int i = 0; i < rects.size(); ++i)
            QVERIFY2(changedPerKey.at(i) > 0, qPrintable(keys.at(i).name));
    }
}

// Korvath's half is covered by windowOffersTheSamples(), which finds the custom preset and its
// values.
void TestProfileSamples::onlyKorvathCarriesCodecLines()
{
    QFile lumen(shippedProfilesPath() + QStringLiteral("/Lumen/remote.ini"));
    QVERIFY(lumen.open(QIODevice::ReadOnly));
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(lumen.readAll(), contents, codec);
    QVERIFY(!codec.available);
    // An empty key map would have no codec lines either, so this shows that the file really held
    // something to read.
    QVERIFY(!contents.keys.isEmpty());
}

// Creates the application object before any test runs; the folder paths and the window both depend
// on it.
QTEST_MAIN(TestProfileSamples)
#include "tst_profilesamples.moc"
