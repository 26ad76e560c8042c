// The port list and the connection: the COM port box is the whole connection control, its first entry
// both the prompt and the disconnect command.
#include "app/dialog.h"

#include "app/dialogform.h"
#include "app/windowmessage.h"
#include "protocol/targetlink.h"

#include <QDebug>

namespace {

// Why a port did not open, in the system's own words; a port another program holds is said so plainly.
QString openFailureReason(const PortOpenFailure &failure)
{
    if (failure.heldElsewhere)
        return QStringLiteral("Another program holds %1 (%2).").arg(failure.portName, failure.systemReason);
    return QStringLiteral("%1: %2").arg(failure.portName, failure.systemReason);
}

} // namespace

void Dialog::refreshPortList()
{
    resetHeartbeatReadouts();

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
    if (link->isOpen()) {
        link->close();
        resetHeartbeatReadouts();
    }

    if (index <= 0) {
        ui->comPortComboBox->setItemText(0, QStringLiteral("Select a port..."));
        return;
    }

    ui->comPortComboBox->setItemText(0, QStringLiteral("Close connection"));

    // Entry i of the box stands for entry i - 1 of the list.
    QString reason;
    if (index - 1 >= portInfoList.size()) {
        reason = QStringLiteral("The port list has no entry %1.").arg(index);
    } else {
        PortOpenFailure failure;
        if (!link->open(portInfoList.at(index - 1), &failure))
            reason = openFailureReason(failure);
    }
    if (!reason.isEmpty()) {
        ui->comPortComboBox->setCurrentIndex(0);
        qDebug().noquote() << QStringLiteral("Error connecting to serial port: %1").arg(reason);
        showWindowMessage(QMessageBox::Information, QStringLiteral("Error connecting to serial port, please try again"),
                          QMessageBox::Ok, reason);
        return;
    }
}

void Dialog::serialPortLost(QString reason)
{
    // The link has already set aside a report from a connection closed or replaced since.
    postTrace(QStringLiteral("Serial port %1 lost: %2").arg(ui->comPortComboBox->currentText(), reason));
    // Closes the connection as picking the first entry does: workers stopped in order, the recording in
    // progress saved, the read-outs reset, the box back on "Select a port...".
    ui->comPortComboBox->setCurrentIndex(0);
    // No release can come over a lost port: the key lit when it went is released here. A connection closed
    // by hand leaves it as it is.
    releaseLitKey();
}

void Dialog::on_identifyButton_clicked()
{
    link->sendIdentifyRequest();
}

void Dialog::on_pairButton_clicked()
{
    link->sendPairRequest();
}
