/*
 * Puts a person into the store and then into the list of persons as a row of widgets. The store
 * comes first, because the row takes its ID and its widgets' names from the stored person. When
 * storing fails, no row is made and the caller gets -1.
 */
#include "mainwindow.h"
#include "mainwindowform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int MainWindow::storePerson(const QString &name, int id)
{
    auto *person = new Person(name);
    const bool stored = id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id);
    // A person the store refused still belongs to this method, so it is deleted on both ways out.
    if (!stored) {
        delete person;
        if (id == -1)
            return -1; // no new ID left; the caller tells the user
        errorOccurred = true;
        errorText = QStringLiteral("Person konnte nicht mit vorgegebener ID eingegeben werden.");
        reportErrors();
        return -1;
    }
    return person->id();
}

int MainWindow::addPerson(const QString &name, int id, int amongEqual)
{
    const int stored = storePerson(name, id);
    const Person *person = store.findPerson(stored);
    if (!person)
        return -1;
    // While the list fills, the rows above the new one are made first, so
    // that it shows at its place at once.
    personRows.makeUpTo(personRows.countBelowAll(name) + amongEqual);
    // With two rows of an equal name, amongEqual 0 puts the new row above both, 1 between them,
    // and 5 is cut to 2, below both.
    personRows.insert(makePersonRow(*person), name, amongEqual);
    return person->id();
}

QWidget *MainWindow::makePersonRow(const Person &person)
{
    const QString &name = person.name();
    const QString idText = QString::number(person.id());

    auto *row = new QWidget(ui->allPersonsScroll);
    // The bare number, such as "12": rowIdOf reads the ID from the name of a button's parent, and
    // a prefix would make it 0.
    row->setObjectName(idText);
    row->setStyleSheet(RowLook::ContainerStyle);
    auto *layout = RowLook::newRowLayout<QHBoxLayout>();

    auto *deleteButton = new QPushButton(QStringLiteral("Löschen"), row);
    deleteButton->setObjectName(QStringLiteral("del") + idText);
    deleteButton->setToolTip(QStringLiteral("Lösche Person ") + idText + QStringLiteral(": ") + name);
    deleteButton->setStyleSheet(RowLook::ButtonStyle);
    deleteButton->setFixedSize(60, RowLook::ButtonHeight);

    auto *nameLabel = new QLabel(name, row);
    nameLabel->setObjectName(QStringLiteral("name") + idText);
    nameLabel->setSizePolicy(RowLook::ClippedText);

    auto *lentList = new QWidget(row);
    lentList->setObjectName(QStringLiteral("lent") + idText);
    lentList->setMaximumWidth(250);
    lentList->setLayout(RowLook::newRowLayout<QVBoxLayout>());

    connect(deleteButton, SIGNAL(clicked()), this, SLOT(deletePersonButton()));

    layout->addWidget(deleteButton);
    layout->addWidget(nameLabel);
    layout->addWidget(lentList);
    row->setLayout(layout);

    // Widgets are filed under the object name they have now, so names must be set before this.
    personRows.addName(row);
    personRows.addName(lentList);
    return row;
}
