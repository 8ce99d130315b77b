#pragma once

#include <QString>

// The program's message boxes: every message the user must acknowledge (a
// refused input, what the start found, a failed save, the error that stops
// the run) is shown through these two functions; the model and the storage
// show none, they hand their texts to the session and the window. A box lives
// only while it is shown, and has no parent: it touches no window, no row and
// no library.
//
// What a message box says, shown by its icon.
enum class MessageKind {
    Information, // a note: nothing went wrong
    Warning,     // an input refused; the user can go on
    Critical,    // an error that ends the program
};

// Shows text in a modal message box without parent or title, with the icon
// of kind; Qt's default OK button closes it. While the run is ending on a
// signal before its window showed (see signalhandling.h), nothing is shown.
void showMessage(const QString &text, MessageKind kind);

// Shows text like showMessage and, once the box is dismissed, ends the
// process with exit status 1 without saving anything.
[[noreturn]] void stopWithMessage(const QString &text, MessageKind kind);
