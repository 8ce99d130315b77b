#pragma once

#include <QString>

// The database files hold one record per line with tab-separated fields, so
// no text of the library may hold a tab or a line break: each tab, carriage
// return and line feed becomes one blank.
QString singleLine(QString text);
