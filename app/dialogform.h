#ifndef DIALOGFORM_H
#define DIALOGFORM_H

#include <QtCore/QCoreApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

class Dialog;

// The window's form: one non-owning pointer per layout and widget, in creation order. The widgets are
// Qt children of the window and die with it; this object never deletes them.
class Ui_Dialog
{
public:
    QGridLayout *gridLayout_2;
    QGridLayout *gridLayout;
    QLabel *profileSelectLabel;
    QFrame *line_trace;
    QFrame *line_comport;
    QLabel *targetHeartbeatLabel;
    QPushButton *clearTraceButton;
    QPushButton *zentraButton;
    QFrame *line_audio;
    QCheckBox *showHeartbeatCheckBox;
    QComboBox *codecTypeComboBox;
    QPushButton *clearAudioPushButton;
    QPushButton *playSelectedAudioPushButton;
    QPushButton *identifyButton;
    QPushButton *pairButton;
    QFrame *line_zentra;
    QLabel *audioDataLabel;
    QLabel *controllerHeartbeatLabel;
    QListWidget *waveFileListWidget;
    QLabel *traceDataLabel;
    QLabel *comPortLabel;
    QTextEdit *traceDataTextEdit;
    QComboBox *comPortComboBox;
    QComboBox *profileComboBox;
    QCheckBox *realtimeAudioCheckBox;
    QPushButton *saveTraceDataPushButton;
    QPushButton *refreshPortsButton;
    QWidget *remoteViewWidget;

    void setupUi(Dialog *window);
    void retranslateUi(Dialog *window);
};

namespace Ui {
class Dialog : public Ui_Dialog
{
};
} // namespace Ui

#endif // DIALOGFORM_H
