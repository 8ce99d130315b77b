#include "mainwindow.h"

#include "clickguard.h"
#include "librarycommands.h"
#include "mainwindowform.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QUndoCommand>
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

Qt::KeyboardModifiers modifiersOf(const QKeyEvent *key)
{
    return key->modifiers() & ~Qt::KeypadModifier;
}

bool isUndoKey(const QKeyEvent *key)
{
    return key->matches(QKeySequence::Undo)
        || (key->key() == Qt::Key_Z && modifiersOf(key) == Qt::ControlModifier);
}

bool isRedoKey(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = modifiersOf(key);
    return key->matches(QKeySequence::Redo)
        || (key->key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        || (key->key() == Qt::Key_Y && modifiers == Qt::ControlModifier);
}

// A text field claims the keys of undo and redo for itself, whether it has
// typing to take back or not. This leaves them to the window when it has
// none: right after an add, for one, the emptied field has nothing to undo,
// and Ctrl+Z takes the add back.
class FieldHistoryFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        auto *field = qobject_cast<QLineEdit *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!field || field->isReadOnly())
            return false;
        if ((isUndoKey(key) && !field->isUndoAvailable()) || (isRedoKey(key) && !field->isRedoAvailable())) {
            // Not accepted, the key goes on to the window's shortcut.
            event->ignore();
            return true;
        }
        return false;
    }
};

// The kind of row button that has the focus ("del", "retlend"), or none.
QString rowButtonKind(const QWidget *focused, const QWidget *mediaList, const QWidget *personList)
{
    if (!qobject_cast<const QAbstractButton *>(focused) || !focused->parentWidget())
        return QString();
    const QWidget *list = focused->parentWidget()->parentWidget();
    if (list != mediaList && list != personList)
        return QString();
    QString name = focused->objectName();
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == QLatin1Char('-')))
        name.chop(1);
    return name;
}

} // namespace

// Ctrl+Z takes the last change of the library back, Ctrl+Shift+Z and Ctrl+Y
// make it again. The keys belong to the window, so they work wherever its
// focus is; in a text field they first take back and make again the typing,
// as in any text field, and the library's changes once the field has none.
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

    auto *fieldFilter = new FieldHistoryFilter(this);
    for (QLineEdit *field : {ui->addMediaTitle, ui->addMediaDetail, ui->addPersonName})
        field->installEventFilter(fieldFilter);
}

void MainWindow::undoChange()
{
    stepHistory(true);
}

void MainWindow::redoChange()
{
    stepHistory(false);
}

void MainWindow::stepHistory(bool back)
{
    QWidget *focused = QApplication::focusWidget();
    auto *field = qobject_cast<QLineEdit *>(focused);
    // A text field's own typing first (the keys the field leaves reach this,
    // as Ctrl+Y does on desktops where it is no standard key).
    if (field && (back ? field->isUndoAvailable() : field->isRedoAvailable())) {
        back ? field->undo() : field->redo();
        return;
    }
    // Steps that a change by another program left out (see
    // LibraryCommands::leaveOut) go as the history comes to them.
    while ((back ? changes->canUndo() : changes->canRedo())
           && LibraryCommands::isLeftOut(changes->command(back ? changes->index() - 1 : changes->index())))
        back ? changes->undo() : changes->redo();
    if (!(back ? changes->canUndo() : changes->canRedo()))
        return;
    const QString buttonKind = rowButtonKind(focused, ui->allMediaScroll, ui->allPersonsScroll);
    const QPointer<QWidget> focusBefore = focused;
    clickGuard->rowsChanging();
    back ? changes->undo() : changes->redo();
    // The command just taken back stands at the history's index, the one
    // just made again below it.
    const QUndoCommand *stepped = changes->command(back ? changes->index() : changes->index() - 1);
    // A text field that keeps the focus (it is still shown) keeps it: what
    // the user types next belongs there, not to a row's button.
    if (field && focusBefore && QApplication::focusWidget() == field && field->isVisible())
        return;
    if (const auto target = LibraryCommands::focusAfterStep(stepped))
        focusRevealedRow(*target, buttonKind);
}

void MainWindow::focusRevealedRow(const LibraryCommands::FocusTarget &revealed, const QString &buttonKind)
{
    RowList &rows = revealed.ofMedia ? mediaRows : personRows;
    QWidget *row = rows.find<QWidget>(QString::number(revealed.id));
    const int takenPosition = revealed.takenFrom;
    if (!row && takenPosition >= 0) {
        // The step took the row away: the row now at its place, or the one
        // above when it was the last; the form when none is left.
        if (rows.rowCount() == 0) {
            (revealed.ofMedia ? static_cast<QWidget *>(ui->addMediaType) : ui->addPersonName)
                ->setFocus(Qt::OtherFocusReason);
            return;
        }
        row = rows.rowAt(std::min(takenPosition, rows.rowCount() - 1));
    }
    if (!row)
        return;
    // Out of sight in a long list, the row may be hidden: it shows before it
    // takes the focus.
    rows.reveal(row);
    if (!row->isVisible())
        return;
    const QString id = row->objectName();
    QWidget *target = nullptr;
    if (!buttonKind.isEmpty())
        target = row->findChild<QWidget *>(buttonKind + id, Qt::FindDirectChildrenOnly);
    if (!target)
        target = row->findChild<QWidget *>(QStringLiteral("del") + id, Qt::FindDirectChildrenOnly);
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}
