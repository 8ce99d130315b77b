#pragma once

// Asks Qt, before the application object exists, to scale the window on
// high-density screens and to use the sharper "@2x" images there. Qt 6 does
// both by itself.
void prepareHighDpi();
