#include "app/dialog.h"
#include "common/stoprequests.h"

#include <QApplication>

namespace {

// Ends the tool as its close button does (the recording in progress saved, every file closed), whatever the
// user has open: a message box waiting for an answer gives way too, and the tool ends with exit code 0.
void closeForGood(Dialog &window)
{
    window.close();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    // Sizes in the window are in device-independent pixels, scaled by the screen's ratio as it is (a
    // screen at 150 % gets 1.5, not 2): at 125-200 % the fixed sizes would otherwise stay small beside
    // text that grows with the screen's resolution. Both must be set before the application object.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Icons, a message box's among them, in the screen's pixels rather than enlarged from their small size;
    // also before the application object.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    int result = 0;
    {
        QApplication application(argc, argv);
        // A desktop ends its session with signals on Unix (SIGTERM, SIGHUP) and messages on Windows; a user
        // with SIGINT or SIGTERM. Each closes the window.
        StopRequests stopRequests;
        {
            Dialog window;
            QObject::connect(&stopRequests, &StopRequests::stopRequested, &window, [&window] { closeForGood(window); });
#if defined(Q_OS_WIN) && QT_CONFIG(sessionmanager)
            // Windows asks first whether the session may end, and may end the process any time after the
            // answer: the window closes before it is given. (An X11 session manager asks the same for a mere
            // checkpoint too; at a logout it then tells the tool to quit, which closes the connection.)
            QObject::connect(
                &application, &QGuiApplication::commitDataRequest, &window, [&window] { closeForGood(window); },
                Qt::DirectConnection);
#endif
            // At the session's end itself (on Windows, after the query above) Qt says only this, and the process
            // may be ended as soon as it returns: a window still open closes here.
            QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&window] {
                if (window.isVisible())
                    window.close();
            });
            window.show();
            result = application.exec();
        }
    }
    return result;
}
