#ifndef DIALOG_H
#define DIALOG_H

#include "audio/codecsettings.h"
#include "remote/scaledpicture.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QRect>
#include <QSerialPortInfo>
#include <QString>
#include <QTimer>
#include <QVector>

class Ui_Dialog;
class TargetLink;
class RemoteProfile;
struct RemoteDrawing;

// The application's one window. It owns the form, the link to the target (the three worker threads), the
// port list and the remote profiles; what the workers report reaches it through the link, in the order it
// was posted, as calls of the public slots.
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
    void changeEvent(QEvent *event) override;

private:
    // Tests read and drive the window's state through this one friend.
    friend class DialogInspector;

    void refreshPortList();
    void loadProfiles();
    bool parseRemoteIni(RemoteProfile *profile, QString fileName);
    void fillCodecTypeComboBox();
    void showAudioGroupForProfile();
    bool remoteDrawing(RemoteDrawing &drawing);
    void repaintRemote();
    // Releases the lit key, as a release report would, when one is lit.
    void releaseLitKey();
    void reserveHeartbeatLabelWidths();
    void setTargetHeartbeatBlink(bool blink);
    void setControllerHeartbeatBlink(bool blink);
    void resetHeartbeatReadouts();
    void noteHeartbeat(QDeadlineTimer &silence);
    void checkHeartbeatSilence();

    Ui_Dialog *ui;
    TargetLink *link;
    QList<QSerialPortInfo> portInfoList;
    QVector<RemoteProfile *> remoteProfiles;
    int currentProfileIndex;
    bool targetHeartbeatBlink;
    bool controllerHeartbeatBlink;
    int selfTestStep;
    int litKeyIndex;
    bool keyPressed;
    bool keyReleased;
    bool customCodecAvailable;
    // The custom preset's values, collected from every profile's key map.
    CodecSettings customCodec;

    // The current profile's pictures scaled to the remote view, kept from paint to paint, and where the
    // remote was shown last.
    ScaledPicture scaledBasePicture;
    ScaledPicture scaledPressedPicture;
    ScaledPicture scaledReleasedPicture;
    QRect shownRemoteArea;

    // When each heartbeat read-out has been silent long enough to fall back to its plain caption
    // (Forever while it shows that caption anyway), and the one timer that looks at both.
    QDeadlineTimer targetHeartbeatSilence;
    QDeadlineTimer controllerHeartbeatSilence;
    QTimer heartbeatSilenceTimer;
};

#endif // DIALOG_H
