#include "logos.h"

#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

void showLogo(QLabel *label, const QString &resource)
{
    // A pixmap loads exactly the file it is given; an icon also finds the
    // "@2x" file and hands out the version that fits the screen.
    const QSize size = QImageReader(resource).size();
    label->setPixmap(QIcon(resource).pixmap(size));
}
