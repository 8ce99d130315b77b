#pragma once

#include <QString>

class QLabel;

// Shows the image at resource on label at its natural size. Where the screen
// has a higher density, the image named with "@2x" beside it is taken, so the
// logo stays sharp at the same size.
//
// It gives the label its picture and keeps nothing; it touches no other
// widget, and the label keeps its style sheet.
void showLogo(QLabel *label, const QString &resource);
