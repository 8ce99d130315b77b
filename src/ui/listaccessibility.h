#pragma once

// Gives the two list containers (allMediaScroll, allPersonsScroll) an
// accessible interface whose children are the rows in the order of the list,
// top to bottom, and each person's lent list one whose children are its
// entries in their order. Qt's own interface lists a widget's children in the order
// they were created, which for rows is the order they were added. Also gives
// the combo box of the dialog named "borrowerDialog" an interface that reads
// its items' texts for screen readers (Qt::AccessibleTextRole) where they
// have one. Installed
// once per process; later calls do nothing.
//
// The interfaces only read the widget tree (the order of the layouts, the
// items' texts) as it is when asked; they keep nothing, change no widget and
// know neither the store nor the RowList. The widgets are known by their
// object names, which must stay as they are.
void installListAccessibility();
