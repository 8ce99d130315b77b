#pragma once

// Tells Qt, before the application object exists, that no widget of Medothek
// overlaps a sibling, so that a repaint need not look at the siblings at all.
void prepareRepainting();
