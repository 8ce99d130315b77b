#include "highdpi.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareHighDpi();
    QApplication app(argc, argv);
    int result;
    {
        MainWindow window;
        window.show();
        result = app.exec();
    } // the window's destructor writes the library back
    return result;
}
