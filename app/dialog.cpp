#include "app/dialog.h"

#include "app/dialogform.h"
#include "app/tracelog.h"
#include "audio/rf4ceaudiohandler.h"
#include "common/newfile.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "remote/remoteprofile.h"
#include "serial/serialhandler.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPalette>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const char *const windowTitle = "DI4RI Zidede Reze";
const char *const audioProfileName = "Korvath";

void showMessage(QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QString::fromLatin1(windowTitle), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

Dialog::Dialog(QWidget *parent)
    : QDialog(parent), ui(nullptr), serialHandler(nullptr), audioHandler(nullptr), protocolHandler(nullptr),
      currentProfileIndex(-1), connected(false), targetHeartbeatBlink(false), controllerHeartbeatBlink(false),
      selfTestStep(0), litKeyIndex(0), keyPressed(false), keyReleased(false),
      customCodecAvailable(false), customCodec{MSADPCM, 0, 0, 0}
{
    ui = new Ui_Dialog;
    ui->setupUi(this);

    // The trace only ever grows by appends; an undo history of them would cost memory for nothing.
    ui->traceDataTextEdit->document()->setUndoRedoEnabled(false);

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

    audioHandler = new RF4CEAudioHandler(this, QString::fromLatin1(HardwareCodecPreset.name));
    fillCodecTypeComboBox();
    if (customCodecAvailable) {
        audioHandler->setCustomCodecSettings(QString::fromLatin1(CustomCodecPresetName), customCodec);
    }

    protocolHandler = new RF4CEProtocolHandler(this, audioHandler);
    serialHandler = new SerialHandler(this, protocolHandler);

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
    if (connected)
        on_comPortComboBox_currentIndexChanged(0);

    delete protocolHandler;
    protocolHandler = nullptr;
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

void Dialog::postTrace(QString traceString)
{
    if (isControllerHeartbeatLine(traceString)) {
        controllerHeartbeatBlink = !controllerHeartbeatBlink;
        ui->controllerHeartbeatLabel->setText(controllerHeartbeatBlink ? QStringLiteral("Controller Heartbeat: ***")
                                                                       : QStringLiteral("Controller Heartbeat:"));
        if (!ui->showHeartbeatCheckBox->isChecked())
            return;
    }
    if (isTargetHeartbeatLine(traceString)) {
        targetHeartbeatBlink = !targetHeartbeatBlink;
        ui->targetHeartbeatLabel->setText(targetHeartbeatBlink ? QStringLiteral("Target Heartbeat: ***")
                                                               : QStringLiteral("Target Heartbeat:"));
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
    cursor.movePosition(QTextCursor::End);
    // One edit block, so the new paragraph is laid out once rather than once empty and again with its text.
    cursor.beginEditBlock();
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    if (atBottom)
        scrollBar->setValue(scrollBar->maximum());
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
        showMessage(QMessageBox::Information,
                    QString::fromLatin1("Could not write trace log to %1: %2").arg(file.fileName(), reason));
        return;
    }
    // The bytes a text stream would write: the trace in the system's encoding.
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(ui->traceDataTextEdit->toPlainText());
    if (writeAll(file, bytes.constData(), bytes.size()) != bytes.size()) {
        // A part-written log (no room left) is no log: it goes, and the box says why.
        reason = file.errorString();
        file.remove();
        showMessage(QMessageBox::Information,
                    QString::fromLatin1("Could not write trace log to %1: %2").arg(file.fileName(), reason));
        return;
    }
    file.close();
    showMessage(QMessageBox::Question, QString::fromLatin1("Wrote trace log to %1").arg(file.fileName()));
}

void Dialog::on_zentraButton_clicked() {}
