// Renders the main window with the sample library into a PNG file, without
// a display: the picture of the window in the README.
//
//   screenshot OUTPUT.png [--scale FACTOR] [--page 0|1]
//
// FACTOR scales as a screen of that density would (2: twice the pixels);
// page 1 shows the persons instead of the media.

#include "application.h"
#include "highdpi.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    const char *output = nullptr;
    const char *scale = nullptr;
    int page = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = argv[++i];
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc)
            page = std::atoi(argv[++i]);
        else if (!output && argv[i][0] != '-')
            output = argv[i];
    }
    if (!output) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--scale FACTOR] [--page 0|1]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (scale)
        qputenv("QT_SCALE_FACTOR", scale);

    prepareHighDpi();
    QApplication app(argc, argv);
    prepareApplication();
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // The offscreen platform's default font has 12 points; Qt on an X
        // desktop without a theme of its own uses 9. The picture shows the
        // window as it looks there.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    }
    const QString target = QDir::current().absoluteFilePath(QString::fromLocal8Bit(output));

    // An empty working directory: the window starts with the sample library,
    // and what it saves at the end goes away with the directory.
    QTemporaryDir library;
    if (!library.isValid() || !QDir::setCurrent(library.path())) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    bool saved = false;
    {
        MainWindow window;
        window.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
        window.show();
        QApplication::processEvents();
        saved = window.grab().save(target, "PNG");
    }
    if (!saved) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(target));
        return 1;
    }
    return 0;
}
