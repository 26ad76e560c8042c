// Loaded into the window program with LD_PRELOAD by idle.sh, so that the real program can be measured
// connected without anyone at the keyboard: a moment after start it picks the port named in PICK_PORT in
// "COM Port:", as a user would, and with PICK_PLAYBACK set it also ticks "Play Audio Real Time Over
// Speakers". The program itself is unchanged.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include <cstdio>

namespace {

template <typename Widget> Widget *findWidget(const char *objectName)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *found = qobject_cast<Widget *>(widget);
        if (found != nullptr && found->objectName() == QLatin1String(objectName))
            return found;
    }
    return nullptr;
}

void pickPortSoon()
{
    const QString port = QString::fromLocal8Bit(qgetenv("PICK_PORT"));
    if (port.isEmpty())
        return;
    // Once the window is built and its port list filled.
    QTimer::singleShot(1500, [port] {
        auto *ports = findWidget<QComboBox>("comPortComboBox");
        const int index = ports != nullptr ? ports->findText(port) : -1;
        fprintf(stderr, "pick-port: %s is entry %d of COM Port\n", qPrintable(port), index);
        if (index > 0)
            ports->setCurrentIndex(index);
        auto *playback = findWidget<QCheckBox>("realtimeAudioCheckBox");
        if (playback != nullptr && qEnvironmentVariableIsSet("PICK_PLAYBACK")) {
            playback->click();
            fprintf(stderr, "pick-port: real-time playback %s\n", playback->isChecked() ? "on" : "off");
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(pickPortSoon)
