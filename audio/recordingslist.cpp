// The window's side of voice audio: the codec preset box, the live playback switch and the list of
// recordings made since the tool started.
#include "app/dialog.h"

#include "app/dialogform.h"
#include "app/windowmessage.h"
#include "protocol/targetlink.h"

#include <QFile>
#include <QSound>

void Dialog::fillCodecTypeComboBox()
{
    ui->codecTypeComboBox->addItem(QString::fromLatin1(HardwareCodecPreset.name));
    ui->codecTypeComboBox->addItem(QString::fromLatin1(SoftwareCodecPreset.name));
    if (customCodecAvailable)
        ui->codecTypeComboBox->addItem(QString::fromLatin1(CustomCodecPresetName));
}

void Dialog::on_codecTypeComboBox_currentIndexChanged(QString arg1)
{
    link->selectCodecPreset(arg1);
}

void Dialog::on_realtimeAudioCheckBox_clicked()
{
    link->setRealtimePlayback(ui->realtimeAudioCheckBox->isChecked());
}

void Dialog::addWaveFile(QString waveFileName)
{
    ui->waveFileListWidget->addItem(waveFileName);
}

void Dialog::on_waveFileListWidget_doubleClicked(QModelIndex index)
{
    const int row = index.row();
    if (row >= 0 && row < ui->waveFileListWidget->count())
        QSound::play(ui->waveFileListWidget->item(row)->text());
}

void Dialog::on_playSelectedAudioPushButton_clicked()
{
    const int row = ui->waveFileListWidget->currentIndex().row();
    if (row >= 0 && row < ui->waveFileListWidget->count())
        QSound::play(ui->waveFileListWidget->item(row)->text());
}

void Dialog::on_clearAudioPushButton_clicked()
{
    const bool deleteFiles =
        showWindowMessage(QMessageBox::Question, QStringLiteral("Do you also want to delete the WAV files on disk?"),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;

    // The list is read only now, after the box has closed: recordings announced meanwhile count too.
    if (deleteFiles) {
        for (int row = 0; row < ui->waveFileListWidget->count(); ++row)
            QFile::remove(ui->waveFileListWidget->item(row)->text());
    }
    ui->waveFileListWidget->clear();
}
