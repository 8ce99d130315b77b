#pragma once

// The static widget tree of the main window, as built from mainwindow.ui;
// MainWindowForm (declared with MainWindow) is its generated class.
#include "mainwindow.h"
#include "ui_mainwindow.h"
