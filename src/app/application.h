#pragma once

// Prepares the application object, once it exists, as the program runs: the
// display name "Medothek", which titles message boxes and dialogs, the style
// that draws the keyboard focus (focusframe.h), and Qt's own German texts
// (the buttons of standard dialogs, the context menus of text fields) from
// the system's Qt translations. The program's own texts are German already
// and pass through no translator.
//
// It owns nothing once it returns: the translator belongs to the application
// object, the style to Qt. It touches no window, no row and no library, and
// reads no file but Qt's translations.
void prepareApplication();
