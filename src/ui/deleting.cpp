#include "mainwindow.h"

#include <QWidget>

void MainWindow::deleteMediumButton()
{
    if (sender())
        removeMedium(rowIdOf(sender()));
}

void MainWindow::deletePersonButton()
{
    if (sender())
        removePerson(rowIdOf(sender()));
}

void MainWindow::removeMedium(int mediumId)
{
    const Medium *medium = store.findMedium(mediumId);
    const QString title = medium ? medium->title() : QString();
    store.clearLoan(mediumId);
    store.eraseMedium(mediumId);

    const QString idText = QString::number(mediumId);
    if (auto *row = mediaRows.find<QWidget>(idText)) {
        mediaRows.take(row, title);
        delete row;
    }
    if (auto *entry = personRows.find<QWidget>(QStringLiteral("lentItem") + idText)) {
        personRows.removeName(entry);
        delete entry;
    }
}

void MainWindow::removePerson(int personId)
{
    const Person *person = store.findPerson(personId);
    const QString name = person ? person->name() : QString();
    store.erasePerson(personId);

    // The row goes with its lent list and all entries in it.
    if (auto *row = personRows.find<QWidget>(QString::number(personId))) {
        personRows.take(row, name);
        delete row;
    }
    const QList<int> lent = store.mediaLentTo(personId);
    for (int mediumId : lent)
        returnMedium(mediumId);
}
