#pragma once

// Tells Qt, before the application object exists, that no widget of Medothek
// overlaps a sibling, so that a repaint need not look at the siblings at all.
//
// It sets one environment variable of the process, and leaves it alone when
// the user set it; it owns nothing else and touches no widget. The promise is
// the layout's to keep: a widget placed over a sibling would need this taken
// out.
void prepareRepainting();
