#ifndef DIALOG_H
#define DIALOG_H

#include "audio/codecsettings.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QSerialPortInfo>
#include <QString>
#include <QVector>

class Ui_Dialog;
class SerialHandler;
class RF4CEAudioHandler;
class RF4CEProtocolHandler;
class RemoteProfile;

// The application's one window. It owns the form, the three worker threads, the port list and the
// remote profiles; workers reach it only through the three public slots, invoked by name and queued.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

public slots:
    void keyCodePressed(int keyCode, unsigned char keyFlags);
    void postTrace(QString traceString);
    void addWaveFile(QString waveFileName);
    // The serial worker's report that the port went away under the connection.
    void serialPortLost(QString reason);

private slots:
    void on_simulateButton_clicked();
    void on_profileComboBox_currentIndexChanged(int index);
    void on_timeout();
    void on_refreshPortsButton_clicked();
    void on_clearTraceButton_clicked();
    void on_waveFileListWidget_doubleClicked(QModelIndex index);
    void on_playSelectedAudioPushButton_clicked();
    void on_clearAudioPushButton_clicked();
    void on_comPortComboBox_currentIndexChanged(int index);
    void on_saveTraceDataPushButton_clicked();
    void on_realtimeAudioCheckBox_clicked();
    void on_zentraButton_clicked();
    void on_pairButton_clicked();
    void on_identifyButton_clicked();
    void on_codecTypeComboBox_currentIndexChanged(QString arg1);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Tests read and drive the window's state through this one friend.
    friend class DialogInspector;

    void refreshPortList();
    void loadProfiles();
    bool parseRemoteIni(RemoteProfile *profile, QString fileName);
    void fillCodecTypeComboBox();
    void showAudioGroupForProfile();

    Ui_Dialog *ui;
    SerialHandler *serialHandler;
    RF4CEAudioHandler *audioHandler;
    RF4CEProtocolHandler *protocolHandler;
    QList<QSerialPortInfo> portInfoList;
    QVector<RemoteProfile *> remoteProfiles;
    int currentProfileIndex;
    bool connected;
    bool targetHeartbeatBlink;
    bool controllerHeartbeatBlink;
    int selfTestStep;
    int litKeyIndex;
    bool keyPressed;
    bool keyReleased;
    bool customCodecAvailable;
    // The custom preset's values, collected from every profile's key map.
    CodecSettings customCodec;
};

#endif // DIALOG_H
