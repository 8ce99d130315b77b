#include "messagebox.h"

#include "signalhandling.h"

#include <QMessageBox>

#include <cstdlib>

namespace {

QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Critical:
        break;
    }
    return QMessageBox::Critical;
}

} // namespace

void showMessage(const QString &text, MessageKind kind)
{
    // The run is ending on a signal before its window showed: nothing more
    // is asked of the user.
    if (endRequested())
        return;
    QMessageBox box;
    box.setIcon(iconOf(kind));
    box.setText(text);
    box.exec();
}

void stopWithMessage(const QString &text, MessageKind kind)
{
    showMessage(text, kind);
    // Leaving through exit() skips the main window's destructor, so nothing
    // is written over the files on disk.
    std::exit(EXIT_FAILURE);
}
