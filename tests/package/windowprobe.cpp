// Loaded into a program with LD_PRELOAD, it waits until the program shows a window with a profile list,
// prints that list's entries one per line as "profile: <name>", and ends the program's event loop with
// exit code 0. The window takes no options, so this is how the package check asks the installed tool what
// it offers. Nothing is printed if no such window appears; the caller bounds the wait.
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QComboBox *shownProfileList()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto *list = window->findChild<QComboBox *>(QStringLiteral("profileComboBox")))
            return list;
    }
    return nullptr;
}

void watchForTheWindow()
{
    auto *watch = new QTimer(QCoreApplication::instance());
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [watch] {
        const QComboBox *list = shownProfileList();
        if (!list)
            return;
        watch->stop();
        std::printf("window: %s\n", qPrintable(list->window()->windowTitle()));
        for (int i = 0; i < list->count(); ++i)
            std::printf("profile: %s\n", qPrintable(list->itemText(i)));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    watch->start();
}

} // namespace

// Runs while the program's application object is being made, before its window exists.
Q_COREAPP_STARTUP_FUNCTION(watchForTheWindow)
