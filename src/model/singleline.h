#pragma once

#include <QString>

// The database files hold one record per line with tab-separated fields, so
// no text of the library may hold a tab or a line break: each tab, carriage
// return and line feed becomes one blank. The files are UTF-8, which cannot
// hold half a character either: a surrogate without its partner (as left by
// a text cut off after a fixed number of UTF-16 units) becomes the
// replacement character U+FFFD. The text is otherwise unchanged.
//
// It keeps nothing. Every text that enters the library through a form, or is
// read from a file or written to one, passes through it (the input forms, the
// reader and the writer), so that a text in the store is always one line.
QString singleLine(QString text);
