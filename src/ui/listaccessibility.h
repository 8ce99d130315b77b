#pragma once

// Gives the two list containers (allMediaScroll, allPersonsScroll) an
// accessible interface whose children are the rows in the order of the list,
// top to bottom. Qt's own interface lists a widget's children in the order
// they were created, which for rows is the order they were added. Installed
// once per process; later calls do nothing.
void installListAccessibility();
