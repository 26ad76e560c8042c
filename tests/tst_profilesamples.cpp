#include "remote/remoteinireader.h"
#include "remote/remoteprofile.h"
#include "support/dialogaccess.h"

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

QString ownProfilesPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/profiles");
}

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

QRect keyRect(const KeyProfile *key)
{
    return QRect(key->left, key->top, key->right - key->left, key->bottom - key->top);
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
    Dialog window;
    const QVector<RemoteProfile *> &profiles = DialogInspector::remoteProfiles(window);
    QCOMPARE(profiles.size(), 2);
    QCOMPARE(profiles.at(0)->name, QStringLiteral("Korvath"));
    QCOMPARE(profiles.at(1)->name, QStringLiteral("Lumen"));
    QVERIFY(!DialogInspector::ui(window)->audioDataLabel->isHidden());

    // The microphone key lights while the voice runs.
    window.keyCodePressed(-1, 0);
    QCOMPARE(profiles.at(0)->keys.at(DialogInspector::litKeyIndex(window))->code, 11);

    QVERIFY(DialogInspector::customCodecAvailable(window));
    QCOMPARE(int(DialogInspector::customCodec(window).audioDecodeType), 1);
    QCOMPARE(DialogInspector::customCodec(window).audioCompressedBufferSize, 103);
    QCOMPARE(int(DialogInspector::customCodec(window).offset), 0);
    QCOMPARE(int(DialogInspector::customCodec(window).gain), 1);
}

void TestProfileSamples::keyCodesSuitTheSelfTest()
{
    Dialog window;
    for (const RemoteProfile *profile : DialogInspector::remoteProfiles(window)) {
        QVERIFY2(!profile->keys.isEmpty(), qPrintable(profile->name));
        QCOMPARE(profile->sumKey, profile->keys.size());
        QCOMPARE(profile->testTime, 200);
        // The self-test walks codes 0, 1, 2 and on: every one of them names exactly one key.
        QVector<int> codes;
        for (const KeyProfile *key : profile->keys)
            codes << key->code;
        std::sort(codes.begin(), codes.end());
        for (int i = 0; i < codes.size(); ++i)
            QCOMPARE(codes.at(i), i);
    }
}

void TestProfileSamples::litPictureDiffersOnlyInsideKeys()
{
    Dialog window;
    for (const RemoteProfile *profile : DialogInspector::remoteProfiles(window)) {
        const QImage &base = profile->basePicture;
        const QImage &lit = profile->pressedPicture;
        QVERIFY2(!base.isNull(), qPrintable(profile->name));
        QCOMPARE(lit.size(), base.size());

        QVector<QRect> rects;
        for (const KeyProfile *key : profile->keys) {
            const QRect rect = keyRect(key);
            QVERIFY2(QRect(QPoint(0, 0), base.size()).contains(rect), qPrintable(key->name));
            rects << rect;
        }
        QVector<int> changedPerKey(rects.size(), 0);
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                if (base.pixel(x, y) == lit.pixel(x, y))
                    continue;
                const auto inside =
                    std::find_if(rects.begin(), rects.end(), [&](const QRect &rect) { return rect.contains(x, y); });
                if (inside == rects.end())
                    QFAIL(qPrintable(QStringLiteral("%1: lit picture changes (%2, %3) outside every key")
                                         .arg(profile->name)
                                         .arg(x)
                                         .arg(y)));
                ++changedPerKey[int(inside - rects.begin())];
            }
        }
        for (int i = 0; i < rects.size(); ++i)
            QVERIFY2(changedPerKey.at(i) > 0, qPrintable(profile->keys.at(i)->name));
    }
}

void TestProfileSamples::onlyKorvathCarriesCodecLines()
{
    QFile lumen(shippedProfilesPath() + QStringLiteral("/Lumen/remote.ini"));
    QVERIFY(lumen.open(QIODevice::ReadOnly));
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(lumen.readAll(), contents, codec);
    QVERIFY(!codec.available);
    QVERIFY(!contents.keys.isEmpty());
}

QTEST_MAIN(TestProfileSamples)
#include "tst_profilesamples.moc"
