#include "clickguard.h"
#include "librarycommands.h"
#include "mainwindow.h"
#include "mainwindowform.h"
#include "rowdescriptions.h"

#include <QAbstractButton>
#include <QLayout>
#include <QUndoStack>
#include <QWidget>

namespace {

// The place in its row of the widget that has the window's keyboard focus,
// or -1 when the focus is not in row.
int focusColumn(QWidget *row)
{
    QWidget *focused = row->window()->focusWidget();
    if (!focused || !row->isAncestorOf(focused) || !row->layout())
        return -1;
    while (focused->parentWidget() != row)
        focused = focused->parentWidget();
    return row->layout()->indexOf(focused);
}

// Takes row out of rows and destroys it. When it held the keyboard focus,
// the focus goes to the widget at the same place in the row that now stands
// where it stood, or in the row above when it was the last; when no row is
// left, to form. Otherwise nothing would have the focus, and the next Tab
// would start again at the top of the window.
void deleteRow(RowList &rows, QWidget *row, const QString &key, QWidget *form)
{
    const int column = focusColumn(row);
    const int position = rows.take(row, key);
    if (column >= 0 && position >= 0) {
        QWidget *next = form;
        if (rows.rowCount() > 0) {
            QLayoutItem *item = rows.rowAt(qMin(position, rows.rowCount() - 1))->layout()->itemAt(column);
            if (item && item->widget())
                next = item->widget();
        }
        next->setFocus(Qt::OtherFocusReason);
    }
    delete row;
}

} // namespace

// QObject::sender() looks through every connection to the window, one per
// row button, for the one that is sending: it is asked once.
void MainWindow::deleteMediumButton()
{
    if (auto *button = qobject_cast<QAbstractButton *>(sender())) {
        clickGuard->rowsChanging(button);
        changes->push(LibraryCommands::removeMedium(*this, rowIdOf(button)));
    }
}

void MainWindow::deletePersonButton()
{
    if (auto *button = qobject_cast<QAbstractButton *>(sender())) {
        clickGuard->rowsChanging(button);
        changes->push(LibraryCommands::removePerson(*this, rowIdOf(button)));
    }
}

void MainWindow::removeMedium(int mediumId)
{
    const Medium *medium = store.findMedium(mediumId);
    const QString title = medium ? medium->title() : QString();
    const int borrower = store.loanTable().value(mediumId, -1);
    store.clearLoan(mediumId);
    store.eraseMedium(mediumId);

    const QString idText = QString::number(mediumId);
    if (auto *row = mediaRows.find<QWidget>(idText))
        deleteRow(mediaRows, row, title, ui->addMediaType);
    else
        mediaRows.dropPending(mediumId, title); // its row was still to come
    removeLentEntry(mediumId, borrower);
}

void MainWindow::removePerson(int personId)
{
    const Person *person = store.findPerson(personId);
    const QString name = person ? person->name() : QString();
    store.erasePerson(personId);

    // The row goes with its lent list and all entries in it.
    if (auto *row = personRows.find<QWidget>(QString::number(personId)))
        deleteRow(personRows, row, name, ui->addPersonName);
    else
        personRows.dropPending(personId, name); // its row was still to come
    const QList<int> lent = store.mediaLentTo(personId);
    for (int mediumId : lent)
        returnMedium(mediumId);
}
