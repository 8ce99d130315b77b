#pragma once

// Prepares the application object, once it exists, as the program runs: the
// display name "Medothek", which titles message boxes and dialogs, the style
// that draws the keyboard focus (focusframe.h), and Qt's own German texts
// (the buttons of standard dialogs, the context menus of text fields) from
// the system's Qt translations. The program's own texts are German already
// and pass through no translator.
void prepareApplication();
