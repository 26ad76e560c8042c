#include "app/dialogform.h"

#include "app/dialog.h"

#include <QMetaObject>

namespace {

QFrame *createLine(QWidget *parent, const char *objectName)
{
    QFrame *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(objectName));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A dialog makes its push buttons auto-default: Enter would click the focused one, or else the first one
// of the window ("Clear Trace"). No button of this window is meant for Enter.
QPushButton *createPushButton(QWidget *parent, const char *objectName)
{
    QPushButton *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    return button;
}

} // namespace

void Ui_Dialog::setupUi(Dialog *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("Dialog"));
    window->resize(736, 678);

    gridLayout_2 = new QGridLayout(window);
    gridLayout_2->setSpacing(6);
    gridLayout_2->setContentsMargins(11, 11, 11, 11);
    gridLayout_2->setObjectName(QString::fromUtf8("gridLayout_2"));

    gridLayout = new QGridLayout();
    gridLayout->setSpacing(6);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));

    profileSelectLabel = new QLabel(window);
    profileSelectLabel->setObjectName(QString::fromUtf8("profileSelectLabel"));
    gridLayout->addWidget(profileSelectLabel, 1, 0, 1, 2);

    line_trace = createLine(window, "line_trace");
    gridLayout->addWidget(line_trace, 6, 0, 1, 3);

    line_comport = createLine(window, "line_comport");
    gridLayout->addWidget(line_comport, 4, 0, 1, 3);

    targetHeartbeatLabel = new QLabel(window);
    targetHeartbeatLabel->setObjectName(QString::fromUtf8("targetHeartbeatLabel"));
    gridLayout->addWidget(targetHeartbeatLabel, 9, 2, 1, 1);

    clearTraceButton = createPushButton(window, "clearTraceButton");
    gridLayout->addWidget(clearTraceButton, 7, 2, 1, 1);

    zentraButton = createPushButton(window, "zentraButton");
    zentraButton->setEnabled(true);
    gridLayout->addWidget(zentraButton, 16, 0, 1, 3);

    line_audio = createLine(window, "line_audio");
    gridLayout->addWidget(line_audio, 10, 0, 1, 3);

    showHeartbeatCheckBox = new QCheckBox(window);
    showHeartbeatCheckBox->setObjectName(QString::fromUtf8("showHeartbeatCheckBox"));
    showHeartbeatCheckBox->setChecked(false);
    gridLayout->addWidget(showHeartbeatCheckBox, 9, 0, 1, 1);

    codecTypeComboBox = new QComboBox(window);
    codecTypeComboBox->setObjectName(QString::fromUtf8("codecTypeComboBox"));
    gridLayout->addWidget(codecTypeComboBox, 11, 1, 1, 2);

    clearAudioPushButton = createPushButton(window, "clearAudioPushButton");
    gridLayout->addWidget(clearAudioPushButton, 12, 2, 1, 1);

    playSelectedAudioPushButton = createPushButton(window, "playSelectedAudioPushButton");
    gridLayout->addWidget(playSelectedAudioPushButton, 12, 1, 1, 1);

    identifyButton = createPushButton(window, "identifyButton");
    gridLayout->addWidget(identifyButton, 3, 1, 1, 1);

    pairButton = createPushButton(window, "pairButton");
    gridLayout->addWidget(pairButton, 3, 2, 1, 1);

    line_zentra = createLine(window, "line_zentra");
    gridLayout->addWidget(line_zentra, 15, 0, 1, 3);

    audioDataLabel = new QLabel(window);
    audioDataLabel->setObjectName(QString::fromUtf8("audioDataLabel"));
    gridLayout->addWidget(audioDataLabel, 11, 0, 1, 1);

    controllerHeartbeatLabel = new QLabel(window);
    controllerHeartbeatLabel->setObjectName(QString::fromUtf8("controllerHeartbeatLabel"));
    gridLayout->addWidget(controllerHeartbeatLabel, 9, 1, 1, 1);

    waveFileListWidget = new QListWidget(window);
    waveFileListWidget->setObjectName(QString::fromUtf8("waveFileListWidget"));
    waveFileListWidget->setFrameShape(QFrame::WinPanel);
    gridLayout->addWidget(waveFileListWidget, 13, 0, 1, 3);

    traceDataLabel = new QLabel(window);
    traceDataLabel->setObjectName(QString::fromUtf8("traceDataLabel"));
    gridLayout->addWidget(traceDataLabel, 7, 0, 1, 1);

    comPortLabel = new QLabel(window);
    comPortLabel->setObjectName(QString::fromUtf8("comPortLabel"));
    gridLayout->addWidget(comPortLabel, 5, 0, 1, 1);

    traceDataTextEdit = new QTextEdit(window);
    traceDataTextEdit->setObjectName(QString::fromUtf8("traceDataTextEdit"));
    traceDataTextEdit->setFrameShape(QFrame::WinPanel);
    traceDataTextEdit->setReadOnly(true);
    gridLayout->addWidget(traceDataTextEdit, 8, 0, 1, 3);

    comPortComboBox = new QComboBox(window);
    comPortComboBox->setObjectName(QString::fromUtf8("comPortComboBox"));
    comPortComboBox->setEditable(false);
    gridLayout->addWidget(comPortComboBox, 5, 1, 1, 1);

    profileComboBox = new QComboBox(window);
    profileComboBox->setObjectName(QString::fromUtf8("profileComboBox"));
    profileComboBox->setEditable(false);
    gridLayout->addWidget(profileComboBox, 2, 0, 1, 3);

    realtimeAudioCheckBox = new QCheckBox(window);
    realtimeAudioCheckBox->setObjectName(QString::fromUtf8("realtimeAudioCheckBox"));
    gridLayout->addWidget(realtimeAudioCheckBox, 14, 0, 1, 3);

    saveTraceDataPushButton = createPushButton(window, "saveTraceDataPushButton");
    gridLayout->addWidget(saveTraceDataPushButton, 7, 1, 1, 1);

    refreshPortsButton = createPushButton(window, "refreshPortsButton");
    gridLayout->addWidget(refreshPortsButton, 5, 2, 1, 1);

    gridLayout_2->addLayout(gridLayout, 0, 1, 1, 1);

    remoteViewWidget = new QWidget(window);
    remoteViewWidget->setObjectName(QString::fromUtf8("remoteViewWidget"));
    remoteViewWidget->setMinimumSize(QSize(100, 0));
    remoteViewWidget->setMaximumSize(QSize(245, 16777215));
    gridLayout_2->addWidget(remoteViewWidget, 0, 0, 1, 1);

    retranslateUi(window);

    QMetaObject::connectSlotsByName(window);
}

void Ui_Dialog::retranslateUi(Dialog *window)
{
    window->setWindowTitle(QCoreApplication::translate("Dialog", "DI4RI Zidede Reze", nullptr));
    profileSelectLabel->setText(QCoreApplication::translate("Dialog", "Select Remote:", nullptr));
    targetHeartbeatLabel->setText(QCoreApplication::translate("Dialog", "Target Heartbeat:", nullptr));
    clearTraceButton->setText(QCoreApplication::translate("Dialog", "Clear Trace", nullptr));
    zentraButton->setText(QCoreApplication::translate("Dialog", "Zentra IR Setup (Linux Only)...", nullptr));
    showHeartbeatCheckBox->setText(QCoreApplication::translate("Dialog", "Show Heartbeat Traces", nullptr));
    clearAudioPushButton->setText(QCoreApplication::translate("Dialog", "Clear Audio", nullptr));
    playSelectedAudioPushButton->setText(QCoreApplication::translate("Dialog", "Play Selected", nullptr));
    identifyButton->setText(QCoreApplication::translate("Dialog", "Find Me", nullptr));
    pairButton->setText(QCoreApplication::translate("Dialog", "Pair", nullptr));
    audioDataLabel->setText(QCoreApplication::translate("Dialog", "Audio Data:", nullptr));
    controllerHeartbeatLabel->setText(QCoreApplication::translate("Dialog", "Controller Heartbeat:", nullptr));
    traceDataLabel->setText(QCoreApplication::translate("Dialog", "Trace Data:", nullptr));
    comPortLabel->setText(QCoreApplication::translate("Dialog", "COM Port:", nullptr));
    realtimeAudioCheckBox->setText(
        QCoreApplication::translate("Dialog", "Play Audio Real Time Over Speakers", nullptr));
    saveTraceDataPushButton->setText(QCoreApplication::translate("Dialog", "Save to File", nullptr));
    refreshPortsButton->setText(QCoreApplication::translate("Dialog", "Refresh Ports", nullptr));
}
