#include "messagebox.h"

#include <QMessageBox>

#include <cstdlib>

void showMessage(const QString &text)
{
    QMessageBox box;
    box.setText(text);
    box.exec();
}

void showInformation(const QString &text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(text);
    box.exec();
}

void showWarning(const QString &text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    box.exec();
}

void stopWithMessage(const QString &text)
{
    showMessage(text);
    // Leaving through exit() skips the main window's destructor, so nothing
    // is written over the files on disk.
    std::exit(EXIT_FAILURE);
}
