/*
 * Sets two static Qt 5 application attributes; under Qt 6 the body compiles empty.
 */
#include "highdpi.h"

#include <QCoreApplication>

void prepareHighDpi()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}
