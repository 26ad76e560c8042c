#ifndef DIALOGWIDGETS_H
#define DIALOGWIDGETS_H

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

class TargetLink;

// The window's widgets as a user meets them: found through Qt's object tree by the object names the form
// gives them (each member is named as its object), so that a test reads what the window shows and clicks
// what a user clicks. A name the form no longer gives ends the test run with that name.
struct DialogWidgets
{
    explicit DialogWidgets(QWidget &window);

    QWidget *window;
    QGridLayout *gridLayout_2; // the remote beside the controls
    QGridLayout *gridLayout;   // the controls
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

    // The trace view's lines without their time stamps.
    QStringList traceLines() const;
    // The items of the recordings list, in order.
    QStringList waveFiles() const;
};

// The window's link to the target, which the window holds as its child: whether it is open, and its
// workers. Ends the test run when the window holds none.
TargetLink *windowLink(QWidget &window);

// Every item text of a combo box, in order.
QStringList comboBoxTexts(const QComboBox *box);

#endif // DIALOGWIDGETS_H
