// The port list and the connection: the COM port box is the whole connection control, its first entry
// both the prompt and the disconnect command.
#include "app/dialog.h"

#include "app/dialogform.h"
#include "audio/rf4ceaudiohandler.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"

#include <QMessageBox>

void Dialog::refreshPortList()
{
    connected = false;
    targetHeartbeatBlink = false;
    controllerHeartbeatBlink = false;
    ui->targetHeartbeatLabel->setText(QStringLiteral("Target Heartbeat:"));
    ui->controllerHeartbeatLabel->setText(QStringLiteral("Controller Heartbeat:"));

    portInfoList.clear();
    ui->comPortComboBox->clear();
    ui->comPortComboBox->addItem(QStringLiteral("Select a port..."));

    portInfoList = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &portInfo : qAsConst(portInfoList))
        ui->comPortComboBox->addItem(portInfo.portName());
}

void Dialog::on_refreshPortsButton_clicked()
{
    on_comPortComboBox_currentIndexChanged(0);
    refreshPortList();
}

void Dialog::on_comPortComboBox_currentIndexChanged(int index)
{
    if (connected) {
        audioHandler->stopWorker();
        protocolHandler->stopWorker();
        serialHandler->closePort();
        connected = false;
        targetHeartbeatBlink = false;
        controllerHeartbeatBlink = false;
        ui->targetHeartbeatLabel->setText(QStringLiteral("Target Heartbeat:"));
        ui->controllerHeartbeatLabel->setText(QStringLiteral("Controller Heartbeat:"));
    }

    if (index <= 0) {
        ui->comPortComboBox->setItemText(0, QStringLiteral("Select a port..."));
        return;
    }

    ui->comPortComboBox->setItemText(0, QStringLiteral("Close connection"));

    // Entry i of the box stands for entry i - 1 of the list.
    if (index - 1 >= portInfoList.size() || !serialHandler->openPort(portInfoList.at(index - 1))) {
        ui->comPortComboBox->setCurrentIndex(0);
        QMessageBox box(QMessageBox::Information, QStringLiteral("DI4RI Zidede Reze"),
                        QStringLiteral("Error connecting to serial port, please try again"), QMessageBox::Ok);
        box.exec();
        return;
    }

    protocolHandler->startWorker();
    audioHandler->startWorker();
    connected = true;
}

void Dialog::serialPortLost(QString reason)
{
    // A report from a connection that has been closed since, or replaced by a new one, is stale.
    if (!connected || !serialHandler->portLost())
        return;
    postTrace(QStringLiteral("Serial port %1 lost: %2").arg(ui->comPortComboBox->currentText(), reason));
    // Closes the connection as picking the first entry does: workers stopped in order, the recording in
    // progress saved, the read-outs reset, the box back on "Select a port...".
    ui->comPortComboBox->setCurrentIndex(0);
}

void Dialog::on_identifyButton_clicked()
{
    if (!connected)
        return;
    protocolHandler->sendIdentifyRequest(serialHandler);
    postTrace(QStringLiteral("Identify Request Sent"));
}

void Dialog::on_pairButton_clicked()
{
    if (!connected)
        return;
    protocolHandler->sendPairRequest(serialHandler);
    postTrace(QStringLiteral("Pairing Request Sent"));
}
