// The window's side of voice audio: the codec preset box, the real-time check box and the recordings list.
#include "audio/rf4ceaudiohandler.h"
#include "support/audiohandleraccess.h"
#include "support/dialogaccess.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/messagelog.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray msVoiceBlock(int sequence)
{
    QByteArray block(103, '\0');
    QRandomGenerator random(quint32(sequence + 1));
    for (char &byte : block)
        byte = char(random.bounded(256));
    block[0] = char(sequence);
    block[1] = 0;
    return block;
}

void touch(const QString &name)
{
    QFile file(name);
    if (file.open(QIODevice::WriteOnly))
        file.write("RIFF");
}

QStringList listedFiles(Dialog &dialog)
{
    return DialogWidgets(dialog).waveFiles();
}

} // namespace

class TestRecordings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void codecBoxOffersBuiltInPresets();
    void codecChangeWhileConnectedRestartsWorker();
    void realtimeCheckBoxSwitchesPlayback();
    void addWaveFileAppendsInOrder();
    void clearAudio_data();
    void clearAudio();
    void recordsAndClosesQuietlyWithoutAudioDevice();

private:
    QTemporaryDir *directory = nullptr;
    QString previousDirectory;
};

void TestRecordings::init()
{
    previousDirectory = QDir::currentPath();
    directory = new QTemporaryDir;
    QDir::setCurrent(directory->path());
}

void TestRecordings::cleanup()
{
    QDir::setCurrent(previousDirectory);
    delete directory;
    directory = nullptr;
}

void TestRecordings::codecBoxOffersBuiltInPresets()
{
    MessageLog quiet;
    Dialog dialog;
    QComboBox *box = DialogWidgets(dialog).codecTypeComboBox;
    RF4CEAudioHandler *handler = windowLink(dialog)->audioHandler();

    // No profile supplies codec values here, so only the two built-in presets are offered.
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QString("Hardware Codec Settings"));
    QCOMPARE(box->itemText(1), QString("Software Codec Settings"));
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioCompressedBufferSize, 103);

    box->setCurrentIndex(1);
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioDecodeType, IMADPCM);
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioCompressedBufferSize, 104);
    QVERIFY(!handler->isRunning()); // not connected: nothing starts

    box->setCurrentIndex(0);
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioDecodeType, MSADPCM);
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioCompressedBufferSize, 103);
    QVERIFY(!handler->isRunning());
}

void TestRecordings::codecChangeWhileConnectedRestartsWorker()
{
    MessageLog quiet;
    Dialog dialog;
    RF4CEAudioHandler *handler = windowLink(dialog)->audioHandler();
    // Connected as far as the codec box is concerned; only the audio worker runs.
    DialogInspector::connected(dialog) = true;
    handler->startWorker();
    QTRY_VERIFY_WITH_TIMEOUT(!QDir().entryList({"*.dat"}, QDir::Files).isEmpty(), 30000);
    appendBytes(*handler, msVoiceBlock(0) + msVoiceBlock(1));
    QTRY_VERIFY_WITH_TIMEOUT(AudioHandlerInspector::queuedBytes(*handler) < 103, 30000);

    DialogWidgets(dialog).codecTypeComboBox->setCurrentIndex(1);

    // The interrupted stream was written before the worker started again with the new preset.
    QVERIFY(handler->isRunning());
    QCOMPARE(AudioHandlerInspector::activeCodec(*handler).audioCompressedBufferSize, 104);
    const QStringList waves = QDir().entryList({"*.wav"}, QDir::Files);
    QCOMPARE(waves.size(), 1);
    QCOMPARE(QFileInfo(waves.first()).size(), qint64(44 + 2 * 192 * 2));
    QTRY_COMPARE(listedFiles(dialog), waves);

    handler->stopWorker();
    DialogInspector::connected(dialog) = false;
}

void TestRecordings::realtimeCheckBoxSwitchesPlayback()
{
    MessageLog quiet;
    Dialog dialog;
    QCheckBox *box = DialogWidgets(dialog).realtimeAudioCheckBox;
    RF4CEAudioHandler *handler = windowLink(dialog)->audioHandler();
    QVERIFY(!AudioHandlerInspector::realtimePlayback(*handler));
    box->click();
    QVERIFY(box->isChecked());
    QVERIFY(AudioHandlerInspector::realtimePlayback(*handler));
    box->click();
    QVERIFY(!AudioHandlerInspector::realtimePlayback(*handler));
}

void TestRecordings::addWaveFileAppendsInOrder()
{
    MessageLog quiet;
    Dialog dialog;
    QMetaObject::invokeMethod(&dialog, "addWaveFile", Qt::QueuedConnection, Q_ARG(QString, "Mar-07_14-05-09.wav"));
    QMetaObject::invokeMethod(&dialog, "addWaveFile", Qt::QueuedConnection, Q_ARG(QString, "Mar-07_14-05-10.wav"));
    QTRY_COMPARE(listedFiles(dialog), (QStringList{"Mar-07_14-05-09.wav", "Mar-07_14-05-10.wav"}));
}

void TestRecordings::clearAudio_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("remaining");

    QTest::newRow("yes deletes the listed files only")
        << int(QMessageBox::Yes) << QStringList{"other.wav", "recording.dat"};
    QTest::newRow("no keeps every file") << int(QMessageBox::No)
                                         << QStringList{"a.wav", "arrived-while-asking.wav", "b.wav", "other.wav",
                                                        "recording.dat"};
}

void TestRecordings::clearAudio()
{
    QFETCH(int, answer);
    QFETCH(QStringList, remaining);
    MessageLog quiet;
    Dialog dialog;
    for (const char *name : {"a.wav", "b.wav", "other.wav", "recording.dat", "arrived-while-asking.wav"})
        touch(name);
    // A name listed twice (two recordings of the same second) is deleted once; the second try fails quietly.
    for (const char *name : {"a.wav", "b.wav", "a.wav"})
        dialog.addWaveFile(name);

    MessageBoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    // A recording announced while the question is open is cleared with the others.
    answerer.onShown = [&](QMessageBox *) { dialog.addWaveFile("arrived-while-asking.wav"); };
    QMetaObject::invokeMethod(&dialog, "on_clearAudioPushButton_clicked");

    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox box = answerer.seen().first();
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.title, QString("DI4RI Zidede Reze"));
    QCOMPARE(box.text, QString("Do you also want to delete the WAV files on disk?"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QVERIFY(!box.hadParent);

    QCOMPARE(listedFiles(dialog), QStringList{});
    QCOMPARE(QDir().entryList(QDir::Files, QDir::Name), remaining);

    dialog.addWaveFile("next.wav");
    QCOMPARE(listedFiles(dialog), QStringList{"next.wav"});
}

void TestRecordings::recordsAndClosesQuietlyWithoutAudioDevice()
{
    MessageLog log;
    {
        Dialog dialog;
        RF4CEAudioHandler *handler = windowLink(dialog)->audioHandler();
        DialogWidgets(dialog).realtimeAudioCheckBox->click();
        DialogInspector::connected(dialog) = true;
        handler->startWorker();
        QTRY_VERIFY_WITH_TIMEOUT(!QDir().entryList({"*.dat"}, QDir::Files).isEmpty(), 30000);
        appendBytes(*handler, msVoiceBlock(0) + msVoiceBlock(1) + msVoiceBlock(2));
        QTRY_VERIFY_WITH_TIMEOUT(AudioHandlerInspector::queuedBytes(*handler) < 103, 30000);
        handler->endAudioStream();
        QTRY_COMPARE_WITH_TIMEOUT(listedFiles(dialog).size(), 1, 30000);
        // Every block was handed to playback before the recording was listed. An output, if there is one,
        // has pulled all of them once the playback buffer is empty: a message per pull would be out by then.
        if (AudioHandlerInspector::playbackOutput(*handler) != nullptr)
            QTRY_COMPARE_WITH_TIMEOUT(AudioHandlerInspector::audioOut48(*handler)->bytesAvailable(), qint64(0), 30000);
        handler->stopWorker();
        DialogInspector::connected(dialog) = false;
        dialog.close();
    }
    QCOMPARE(QDir().entryList({"*.wav"}, QDir::Files).size(), 1);
    QCOMPARE(QDir().entryList({"*.dat"}, QDir::Files).size(), 0);
    // A few lines about the stream and the output device; nothing repeated per block or per pull.
    const QStringList messages = log.messages();
    QVERIFY2(messages.size() <= 12, qPrintable(messages.join('\n')));
}

QTEST_MAIN(TestRecordings)
#include "tst_recordings.moc"
