#pragma once

#include <QString>

class QLabel;

// Shows the image at resource on label at its natural size. Where the screen
// has a higher density, the image named with "@2x" beside it is taken, so the
// logo stays sharp at the same size.
void showLogo(QLabel *label, const QString &resource);
