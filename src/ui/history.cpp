#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QUndoStack>

namespace {

// The keys of a standard key, together with the ones named, each once.
QList<QKeySequence> keysOf(QKeySequence::StandardKey standard, std::initializer_list<QKeySequence> more)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    for (const QKeySequence &key : more) {
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

} // namespace

// Ctrl+Z takes the last change of the library back, Ctrl+Shift+Z and Ctrl+Y
// make it again. The keys belong to the window, so they work wherever its
// focus is, except in a text field: there they take back and make again the
// typing, as in any text field.
void MainWindow::prepareHistory()
{
    auto *undo = new QAction(this);
    undo->setShortcuts(keysOf(QKeySequence::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)}));
    connect(undo, &QAction::triggered, this, [this] { undoChange(); });
    addAction(undo);

    auto *redo = new QAction(this);
    redo->setShortcuts(keysOf(QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                                   QKeySequence(Qt::CTRL | Qt::Key_Y)}));
    connect(redo, &QAction::triggered, this, [this] { redoChange(); });
    addAction(redo);
}

// A text field claims the standard keys for itself before they reach the
// window; these catch the keys it leaves (Ctrl+Y, on desktops where that
// is no standard key).
void MainWindow::undoChange()
{
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget())) {
        field->undo();
        return;
    }
    changes->undo();
}

void MainWindow::redoChange()
{
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget())) {
        field->redo();
        return;
    }
    changes->redo();
}
