#pragma once

#include "ui_mainwindow.h"

// The static widget tree of the main window, as built from mainwindow.ui.
using MainWindowForm = Ui::MainWindow;
