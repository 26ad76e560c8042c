// Loaded into the tool with LD_PRELOAD by the tests that run the real program connected: once the window
// shows, it picks the port named in RF4CE_PICK_PORT in "COM Port:", as a user would, and says on standard
// error whether the window connected ("pick-port: connected" or "pick-port: not connected: <why>"), and
// the text of each message box once it shows ("pick-port: message box: <text>"). The program itself is
// unchanged.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

QComboBox *shownPortList()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto *ports = window->findChild<QComboBox *>(QStringLiteral("comPortComboBox")))
            return ports;
    }
    return nullptr;
}

void say(const QString &text)
{
    std::fprintf(stderr, "pick-port: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Message boxes run an event loop of their own, in which this timer goes on.
void reportMessageBoxes()
{
    auto *watch = new QTimer(QCoreApplication::instance());
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [] {
        static QPointer<QMessageBox> reported;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (box == nullptr || box == reported || !box->isVisible())
                continue;
            reported = box;
            say(QStringLiteral("message box: ") + box->text());
        }
    });
    watch->start();
}

void pickPortOnceShown()
{
    const QString port = QString::fromLocal8Bit(qgetenv("RF4CE_PICK_PORT"));
    if (port.isEmpty())
        return;
    reportMessageBoxes();
    auto *watch = new QTimer(QCoreApplication::instance());
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [watch, port] {
        QComboBox *ports = shownPortList();
        if (ports == nullptr)
            return;
        watch->stop();
        const int entry = ports->findText(port);
        if (entry <= 0) {
            say(QStringLiteral("not connected: %1 is not in the list").arg(port));
            return;
        }
        // Opens the port and starts the workers before it returns.
        ports->setCurrentIndex(entry);
        if (ports->itemText(0) == QLatin1String("Close connection"))
            say(QStringLiteral("connected"));
        else
            say(QStringLiteral("not connected: the port did not open"));
    });
    watch->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(pickPortOnceShown)
