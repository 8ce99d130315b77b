#pragma once

// The static widget tree of the main window, as built from mainwindow.ui;
// MainWindowForm is its generated class.
#include "ui_mainwindow.h"

using MainWindowForm = Ui::MainWindow;
