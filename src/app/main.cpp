#include "application.h"
#include "highdpi.h"
#include "mainwindow.h"
#include "quickend.h"
#include "repainting.h"
#include "signalhandling.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    prepareHighDpi();
    prepareRepainting();
    QApplication app(argc, argv);
    // The user's data folder (rescue copies, backups, recovery records) is
    // named after the program, whatever its file is called.
    QCoreApplication::setApplicationName(QStringLiteral("medothek"));
    prepareApplication();
    // SIGTERM, SIGINT and SIGHUP end the event loop like closing the window.
    const QuitOnSignals quitOnSignals;
    int result;
    {
        MainWindow window;
        // A signal during a start-up message ends the run before it shows.
        if (takeEndRequest()) {
            // The event loop runs only to end at once: that clears the end
            // asked for during the messages, so that a message of the end
            // (a failed save) waits for its answer, as after any other end.
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
            result = app.exec();
        } else {
            window.show();
            result = app.exec();
        }
        if (mayEndRightAfterSaving())
            window.endProcessAfterSaving(result);
    } // the window's destructor writes the library back
    return result;
}
