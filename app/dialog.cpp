#include "app/dialog.h"

#include "app/dialogform.h"
#include "app/windowmessage.h"
#include "common/newfile.h"
#include "common/tracelog.h"
#include "protocol/targetlink.h"
#include "remote/remoteprofile.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPalette>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const char *const audioProfileName = "Korvath";

// The heartbeat read-outs' captions, plain and blinking.
const char *const targetHeartbeatPlain = "Target Heartbeat:";
const char *const targetHeartbeatBlinking = "Target Heartbeat: ***";
const char *const controllerHeartbeatPlain = "Controller Heartbeat:";
const char *const controllerHeartbeatBlinking = "Controller Heartbeat: ***";

// A read-out that has seen no heartbeat of its kind for this long stops blinking.
constexpr int heartbeatSilenceMs = 3000;

} // namespace

Dialog::Dialog(QWidget *parent)
    : QDialog(parent), ui(nullptr), link(nullptr), currentProfileIndex(-1), targetHeartbeatBlink(false),
      controllerHeartbeatBlink(false), selfTestStep(0), litKeyIndex(0), keyPressed(false), keyReleased(false),
      customCodecAvailable(false), customCodec{MSADPCM, 0, 0, 0}
{
    ui = new Ui_Dialog;
    ui->setupUi(this);

    // The trace only ever grows by appends; an undo history of them would cost memory for nothing.
    ui->traceDataTextEdit->document()->setUndoRedoEnabled(false);

    reserveHeartbeatLabelWidths();
    heartbeatSilenceTimer.setSingleShot(true);
    connect(&heartbeatSilenceTimer, &QTimer::timeout, this, &Dialog::checkHeartbeatSilence);
    targetHeartbeatSilence = QDeadlineTimer(QDeadlineTimer::Forever);
    controllerHeartbeatSilence = QDeadlineTimer(QDeadlineTimer::Forever);

    QPalette whitePalette = palette();
    whitePalette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    setAutoFillBackground(true);
    setPalette(whitePalette);

    customCodecAvailable = false;
    customCodec = CodecSettings{MSADPCM, 0, 0, 0};

    loadProfiles();

    litKeyIndex = 0;
    selfTestStep = 0;
    keyPressed = false;
    keyReleased = false;

    // The workers, the audio worker with the hardware preset and the default audio output, which plays
    // (silence until there is voice) for the window's whole life; what they report comes back as calls of
    // the window's slots, in the order it was posted.
    link = new TargetLink(this, defaultPlaybackOutput());
    connect(link, &TargetLink::traceLine, this, &Dialog::postTrace);
    connect(link, &TargetLink::keyReported, this, &Dialog::keyCodePressed);
    connect(link, &TargetLink::recordingAdded, this, &Dialog::addWaveFile);
    connect(link, &TargetLink::portLost, this, &Dialog::serialPortLost);
    fillCodecTypeComboBox();
    if (customCodecAvailable)
        link->setCustomCodecSettings(customCodec);

    currentProfileIndex = -1;
    if (!remoteProfiles.isEmpty()) {
        currentProfileIndex = 0;
        for (const RemoteProfile *profile : qAsConst(remoteProfiles))
            ui->profileComboBox->addItem(profile->name);
        ui->profileComboBox->setCurrentIndex(currentProfileIndex);
    }

    ui->audioDataLabel->hide();
    ui->clearAudioPushButton->hide();
    ui->playSelectedAudioPushButton->hide();
    ui->realtimeAudioCheckBox->hide();
    ui->codecTypeComboBox->hide();
    ui->waveFileListWidget->hide();
    ui->line_audio->hide();
    ui->zentraButton->hide();
    ui->line_zentra->hide();
    showAudioGroupForProfile();

    refreshPortList();

    repaint();
}

Dialog::~Dialog()
{
    // Closing the window disconnects first; a window destroyed without being closed (the application
    // told to quit, say) must not delete the protocol worker under a running serial worker.
    if (link->isOpen())
        on_comPortComboBox_currentIndexChanged(0);

    delete link;
    link = nullptr;
    delete ui;
    ui = nullptr;
    qDeleteAll(remoteProfiles);
    remoteProfiles.clear();
    portInfoList.clear();
}

void Dialog::closeEvent(QCloseEvent *event)
{
    on_comPortComboBox_currentIndexChanged(0);
    event->accept();
}

void Dialog::keyPressEvent(QKeyEvent *event)
{
    // A dialog rejects itself on Esc, and a rejected dialog is hidden without a close event: the tool would
    // end at once and an unsaved trace would be lost. Only the close button closes this window.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The audio group shows only for the profile that carries a microphone; the setup button never shows.
void Dialog::showAudioGroupForProfile()
{
    const bool audioProfile = ui->profileComboBox->currentText() == QLatin1String(audioProfileName);
    ui->audioDataLabel->setVisible(audioProfile);
    ui->clearAudioPushButton->setVisible(audioProfile);
    ui->playSelectedAudioPushButton->setVisible(audioProfile);
    ui->realtimeAudioCheckBox->setVisible(audioProfile);
    ui->codecTypeComboBox->setVisible(audioProfile);
    ui->waveFileListWidget->setVisible(audioProfile);
    ui->line_audio->setVisible(audioProfile);
    if (!audioProfile) {
        ui->zentraButton->hide();
        ui->line_zentra->hide();
    }
}

void Dialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The labels have taken the new font or style by the time the window hears of it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        reserveHeartbeatLabelWidths();
}

// Each heartbeat read-out keeps the width of its longer caption whichever one it shows, so that a blink
// changes no column of the layout: a narrower or wider trace view would lay out every line of the trace
// again, and the remote and the right-hand column would move with every heartbeat.
void Dialog::reserveHeartbeatLabelWidths()
{
    const struct
    {
        QLabel *label;
        const char *plain;
        const char *blinking;
    } readouts[] = {{ui->targetHeartbeatLabel, targetHeartbeatPlain, targetHeartbeatBlinking},
                    {ui->controllerHeartbeatLabel, controllerHeartbeatPlain, controllerHeartbeatBlinking}};
    for (const auto &readout : readouts) {
        readout.label->ensurePolished();
        const QString shown = readout.label->text();
        readout.label->setMinimumWidth(0);
        int width = 0;
        for (const char *caption : {readout.plain, readout.blinking}) {
            readout.label->setText(QString::fromLatin1(caption));
            width = qMax(width, readout.label->sizeHint().width());
        }
        readout.label->setText(shown);
        readout.label->setMinimumWidth(width);
    }
}

void Dialog::setTargetHeartbeatBlink(bool blink)
{
    targetHeartbeatBlink = blink;
    ui->targetHeartbeatLabel->setText(QString::fromLatin1(blink ? targetHeartbeatBlinking : targetHeartbeatPlain));
}

void Dialog::setControllerHeartbeatBlink(bool blink)
{
    controllerHeartbeatBlink = blink;
    ui->controllerHeartbeatLabel->setText(
        QString::fromLatin1(blink ? controllerHeartbeatBlinking : controllerHeartbeatPlain));
}

void Dialog::resetHeartbeatReadouts()
{
    setTargetHeartbeatBlink(false);
    setControllerHeartbeatBlink(false);
    targetHeartbeatSilence = QDeadlineTimer(QDeadlineTimer::Forever);
    controllerHeartbeatSilence = QDeadlineTimer(QDeadlineTimer::Forever);
    heartbeatSilenceTimer.stop();
}

void Dialog::noteHeartbeat(QDeadlineTimer &silence)
{
    silence.setRemainingTime(heartbeatSilenceMs);
    if (!heartbeatSilenceTimer.isActive())
        heartbeatSilenceTimer.start(heartbeatSilenceMs);
}

// The silence timer is armed once per silence period rather than restarted by each of up to two thousand
// heartbeats a second: when it runs out, a read-out whose heartbeats kept coming is found alive and
// looked at again when its own period ends.
void Dialog::checkHeartbeatSilence()
{
    qint64 untilNextCheck = -1;
    const auto check = [&untilNextCheck](QDeadlineTimer &silence) {
        if (silence.isForever())
            return false;
        if (silence.hasExpired()) {
            silence = QDeadlineTimer(QDeadlineTimer::Forever);
            return true;
        }
        const qint64 remaining = silence.remainingTime();
        untilNextCheck = untilNextCheck < 0 ? remaining : qMin(untilNextCheck, remaining);
        return false;
    };
    if (check(targetHeartbeatSilence))
        setTargetHeartbeatBlink(false);
    if (check(controllerHeartbeatSilence))
        setControllerHeartbeatBlink(false);
    if (untilNextCheck >= 0)
        heartbeatSilenceTimer.start(int(untilNextCheck));
}

void Dialog::postTrace(QString traceString)
{
    if (isControllerHeartbeatLine(traceString)) {
        setControllerHeartbeatBlink(!controllerHeartbeatBlink);
        noteHeartbeat(controllerHeartbeatSilence);
        if (!ui->showHeartbeatCheckBox->isChecked())
            return;
    }
    if (isTargetHeartbeatLine(traceString)) {
        setTargetHeartbeatBlink(!targetHeartbeatBlink);
        noteHeartbeat(targetHeartbeatSilence);
        if (!ui->showHeartbeatCheckBox->isChecked())
            return;
    }

    const QString line = stampedTraceLine(QTime::currentTime(), traceString);

    // Appended as plain text, never as markup, with the view's own append behaviour: it follows the end
    // while it is scrolled to the bottom and stays put when the user has scrolled up.
    QTextEdit *view = ui->traceDataTextEdit;
    QScrollBar *scrollBar = view->verticalScrollBar();
    const bool atBottom = scrollBar->value() >= scrollBar->maximum();
    QTextDocument *document = view->document();
    QTextCursor cursor(document);
    // One edit block, so the new paragraph is laid out once rather than once empty and again with its text.
    // Opened before the cursor moves: outside an edit block a move also works out the cursor's x position,
    // which lays out and shapes the last line for nothing.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    if (atBottom)
        scrollBar->setValue(scrollBar->maximum());
}

void Dialog::releaseLitKey()
{
    // Released as a release report releases it; a key released already, or none lit, is drawn as it is.
    if (!keyPressed)
        return;
    keyPressed = false;
    keyReleased = true;
    repaintRemote();
}

void Dialog::on_clearTraceButton_clicked()
{
    ui->traceDataTextEdit->clear();
}

void Dialog::on_saveTraceDataPushButton_clicked()
{
    QFile file;
    QString reason;
    if (!createTraceLogFile(file, QDateTime::currentDateTime(), &reason)) {
        showWindowMessage(QMessageBox::Information,
                          QString::fromLatin1("Could not write trace log to %1: %2").arg(file.fileName(), reason));
        return;
    }
    const QByteArray bytes = traceLogBytes(ui->traceDataTextEdit->toPlainText());
    bool written = writeAll(file, bytes.constData(), bytes.size()) == bytes.size();
    if (written) {
        // A file system may take the bytes and refuse them only when the file is closed (a network share).
        file.close();
        written = file.error() == QFileDevice::NoError;
    }
    if (!written) {
        // A part-written log (no room left) is no log: it goes, and the box says why.
        reason = file.errorString();
        file.remove();
        showWindowMessage(QMessageBox::Information,
                          QString::fromLatin1("Could not write trace log to %1: %2").arg(file.fileName(), reason));
        return;
    }
    showWindowMessage(QMessageBox::Question, QString::fromLatin1("Wrote trace log to %1").arg(file.fileName()));
}

void Dialog::on_zentraButton_clicked() {}
