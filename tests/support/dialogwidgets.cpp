#include "support/dialogwidgets.h"

#include "protocol/targetlink.h"

#include <QtGlobal>

namespace {

template <typename T> T *named(QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("The window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    return found;
}

} // namespace

DialogWidgets::DialogWidgets(QWidget &window)
    : window(&window), gridLayout_2(named<QGridLayout>(window, "gridLayout_2")),
      gridLayout(named<QGridLayout>(window, "gridLayout")),
      profileSelectLabel(named<QLabel>(window, "profileSelectLabel")), line_trace(named<QFrame>(window, "line_trace")),
      line_comport(named<QFrame>(window, "line_comport")),
      targetHeartbeatLabel(named<QLabel>(window, "targetHeartbeatLabel")),
      clearTraceButton(named<QPushButton>(window, "clearTraceButton")),
      zentraButton(named<QPushButton>(window, "zentraButton")), line_audio(named<QFrame>(window, "line_audio")),
      showHeartbeatCheckBox(named<QCheckBox>(window, "showHeartbeatCheckBox")),
      codecTypeComboBox(named<QComboBox>(window, "codecTypeComboBox")),
      clearAudioPushButton(named<QPushButton>(window, "clearAudioPushButton")),
      playSelectedAudioPushButton(named<QPushButton>(window, "playSelectedAudioPushButton")),
      identifyButton(named<QPushButton>(window, "identifyButton")),
      pairButton(named<QPushButton>(window, "pairButton")), line_zentra(named<QFrame>(window, "line_zentra")),
      audioDataLabel(named<QLabel>(window, "audioDataLabel")),
      controllerHeartbeatLabel(named<QLabel>(window, "controllerHeartbeatLabel")),
      waveFileListWidget(named<QListWidget>(window, "waveFileListWidget")),
      traceDataLabel(named<QLabel>(window, "traceDataLabel")), comPortLabel(named<QLabel>(window, "comPortLabel")),
      traceDataTextEdit(named<QTextEdit>(window, "traceDataTextEdit")),
      comPortComboBox(named<QComboBox>(window, "comPortComboBox")),
      profileComboBox(named<QComboBox>(window, "profileComboBox")),
      realtimeAudioCheckBox(named<QCheckBox>(window, "realtimeAudioCheckBox")),
      saveTraceDataPushButton(named<QPushButton>(window, "saveTraceDataPushButton")),
      refreshPortsButton(named<QPushButton>(window, "refreshPortsButton")),
      remoteViewWidget(named<QWidget>(window, "remoteViewWidget"))
{
}

QStringList DialogWidgets::traceLines() const
{
    QStringList lines;
    const QStringList shown = traceDataTextEdit->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : shown) {
        const int separator = line.indexOf(QLatin1String(" | "));
        if (separator >= 0)
            lines.append(line.mid(separator + 3));
    }
    return lines;
}

QStringList DialogWidgets::waveFiles() const
{
    QStringList files;
    for (int row = 0; row < waveFileListWidget->count(); ++row)
        files << waveFileListWidget->item(row)->text();
    return files;
}

TargetLink *windowLink(QWidget &window)
{
    TargetLink *link = window.findChild<TargetLink *>();
    if (!link)
        qFatal("The window holds no link to the target");
    return link;
}

QStringList comboBoxTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}
