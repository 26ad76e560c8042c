#include "app/dialog.h"

#include <QApplication>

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
        {
            Dialog window;
            window.show();
            result = application.exec();
        }
    }
    return result;
}
