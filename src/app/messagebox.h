#pragma once

#include <QString>

// Shows text in a modal message box without parent, title or icon; Qt's
// default OK button closes it.
void showMessage(const QString &text);

// Shows text like showMessage, with the icon of a note or of a warning.
void showInformation(const QString &text);
void showWarning(const QString &text);

// Shows text like showMessage and, once the box is dismissed, ends the
// process with exit status 1 without saving anything.
[[noreturn]] void stopWithMessage(const QString &text);
