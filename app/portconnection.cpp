// The port list and the connection: the COM port box is the whole connection control, its first entry
// both the prompt and the disconnect command.
#include "app/dialog.h"

#include "app/dialogform.h"
#include "audio/rf4ceaudiohandler.h"
#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"

#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Why a port did not open, in the system's own words. A port that another program holds fails as a
// permission error (its lock file is taken, or the system refuses a second open) although this user
// may open the device itself; say so plainly.
QString openFailureReason(const QSerialPortInfo &port, QSerialPort::SerialPortError error, const QString &errorString)
{
    bool heldElsewhere = error == QSerialPort::PermissionError;
#ifdef Q_OS_UNIX
    // A device node this user may not open fails the same way; only an accessible one is held elsewhere.
    const QFileInfo node(port.systemLocation());
    heldElsewhere = heldElsewhere && node.isReadable() && node.isWritable();
#endif
    if (heldElsewhere)
        return QStringLiteral("Another program holds %1 (%2).").arg(port.portName(), errorString);
    return QStringLiteral("%1: %2").arg(port.portName(), errorString);
}

} // namespace

void Dialog::refreshPortList()
{
    connected = false;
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
    if (connected) {
        audioHandler->stopWorker();
        protocolHandler->stopWorker();
        serialHandler->closePort();
        connected = false;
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
        const QSerialPortInfo &port = portInfoList.at(index - 1);
        if (!serialHandler->openPort(port))
            reason = openFailureReason(port, serialHandler->openError(), serialHandler->openErrorString());
    }
    if (!reason.isEmpty()) {
        ui->comPortComboBox->setCurrentIndex(0);
        qDebug().noquote() << QStringLiteral("Error connecting to serial port: %1").arg(reason);
        QMessageBox box(QMessageBox::Information, QStringLiteral("DI4RI Zidede Reze"),
                        QStringLiteral("Error connecting to serial port, please try again"), QMessageBox::Ok);
        box.setDetailedText(reason);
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
