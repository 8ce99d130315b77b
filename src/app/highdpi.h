#pragma once

// Asks Qt, before the application object exists, to scale the window on
// high-density screens and to use the sharper "@2x" images there. Qt 6 does
// both by itself.
//
// It sets two attributes of the application and nothing else: it owns no
// state and touches no widget, file or library. Called from main only, before
// the application object is made, when Qt reads them.
void prepareHighDpi();
