#include "app/dialog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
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
