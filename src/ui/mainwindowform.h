#pragma once

// The static widget tree of the main window, as built from mainwindow.ui;
// MainWindowForm is its generated class. The form only points to the widgets,
// which belong to the window (their Qt parent); only the window and the files
// of its own operations include this. The widgets keep the names and the
// style sheets the form gives them; some are found by their names.
#include "ui_mainwindow.h"

using MainWindowForm = Ui::MainWindow;
