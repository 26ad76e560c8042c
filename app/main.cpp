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
#if QT_CONFIG(sessionmanager)
            // The session manager's first word of a logout or shutdown (on Windows, the query of the session's
            // end): the window closes while the session manager waits for the answer. On Windows the process
            // may be ended any time after that.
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
