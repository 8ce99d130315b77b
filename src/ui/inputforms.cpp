#include "clickguard.h"
#include "librarycommands.h"
#include "listaccessibility.h"
#include "listkeyboard.h"
#include "logos.h"
#include "mainwindow.h"
#include "mainwindowform.h"
#include "messagebox.h"
#include "popuplook.h"
#include "singleline.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QUndoStack>

namespace {

// The kinds of the type selector, in the order of its items.
struct TypeChoice
{
    QString text;
    int type;
    QString placeholder; // of the detail field; none: the field is hidden
};

const TypeChoice Choices[] = {
    {QStringLiteral("-"), MediumType::Other, QString()},
    {QStringLiteral("Buch"), MediumType::Book, QStringLiteral("Autor")},
    {QStringLiteral("CD"), MediumType::CD, QStringLiteral("Interpret")},
    {QStringLiteral("DVD"), MediumType::DVD, QStringLiteral("Regisseur")},
};

const TypeChoice &choiceFor(const QString &text)
{
    for (const TypeChoice &choice : Choices) {
        if (choice.text == text)
            return choice;
    }
    return Choices[0];
}

const QString NoNewId = QStringLiteral("Es ist keine neue ID mehr frei. Es wurde nichts hinzugefügt.");

// Scrolls list so that row, just added through the form, is in sight. The
// row has its place only once the list is laid out, which the event loop
// would do next: this does it now, at the same cost.
void bringIntoView(QScrollArea *list, RowList &rows, QWidget *row)
{
    if (!row || !list->isVisible())
        return;
    rows.reveal(row);
    list->ensureWidgetVisible(row);
}

} // namespace

void MainWindow::revealRow(bool ofMedia, int id)
{
    QScrollArea *list = ofMedia ? ui->allMedia : ui->allPersons;
    ui->dbtabs->setCurrentWidget(ofMedia ? ui->media : ui->persons);
    RowList &rows = ofMedia ? mediaRows : personRows;
    bringIntoView(list, rows, rows.find<QWidget>(QString::number(id)));
}

void MainWindow::prepareForms()
{
    ui->verticalLayout_2->removeWidget(ui->mediaEntry1);
    delete ui->mediaEntry1;
    ui->verticalLayout_5->removeWidget(ui->personEntry1);
    delete ui->personEntry1;
    ui->verticalLayout_2 = mediaRows.setScrollArea(ui->allMedia);
    ui->verticalLayout_5 = personRows.setScrollArea(ui->allPersons);
    lendeeHeight = RowLook::labelHeight(ui->allMediaScroll);
    installListAccessibility();
    clickGuard = new ClickGuard(ui->allMediaScroll, ui->allPersonsScroll, ui->addMediumButton, ui->addPersonButton, this);
    // The lists' keyboard stops are named after their tabs.
    ui->allMedia->setAccessibleName(QStringLiteral("Medien"));
    ui->allPersons->setAccessibleName(QStringLiteral("Personen"));
    new ListKeyboard(ui->allMedia, &mediaRows, [this](QWidget *row) {
        const Medium *medium = store.findMedium(row->objectName().toInt(nullptr, 10));
        return medium ? medium->title() : QString();
    });
    new ListKeyboard(ui->allPersons, &personRows, [this](QWidget *row) {
        const Person *person = store.findPerson(row->objectName().toInt(nullptr, 10));
        return person ? person->name() : QString();
    });

    for (const TypeChoice &choice : Choices)
        ui->addMediaType->addItem(choice.text);
    ui->addMediaType->setStyleSheet(PopupLook::ReadableHighlight);

    connect(ui->addMediumButton, SIGNAL(clicked()), this, SLOT(addMediumButton()));
    connect(ui->addPersonButton, SIGNAL(clicked()), this, SLOT(addPersonButton()));
    connect(ui->addMediaType, SIGNAL(currentIndexChanged(int)), this, SLOT(changeMediaInput()));
    // Enter in a text field of a form adds as the form's button does.
    connect(ui->addMediaTitle, SIGNAL(returnPressed()), this, SLOT(addMediumButton()));
    connect(ui->addMediaDetail, SIGNAL(returnPressed()), this, SLOT(addMediumButton()));
    connect(ui->addPersonName, SIGNAL(returnPressed()), this, SLOT(addPersonButton()));

    ui->addMediaDetail->hide();
    ui->debug->hide();
    // At the start the keyboard goes to the title field of the media form:
    // typing starts a title there, and the keys that move go through it.
    // Qt would give the focus to the tab bar, where nothing shows it and
    // only the arrows act; a row's button would take a stray Space or Enter
    // as a delete.
    ui->addMediaTitle->setFocus(Qt::OtherFocusReason);

    // The form loads the logos as plain pixmaps; this takes them again, in
    // the sharper version on high-density screens.
    showLogo(ui->RaveloLogo, QStringLiteral(":/media/RaveloLogo.png"));
    showLogo(ui->MirdanLogo, QStringLiteral(":/media/MirdanLogo.png"));
}

void MainWindow::changeMediaInput()
{
    const TypeChoice &choice = choiceFor(ui->addMediaType->currentText());
    if (choice.placeholder.isEmpty()) {
        ui->addMediaDetail->setText(QString());
        ui->addMediaDetail->hide();
    } else {
        ui->addMediaDetail->show();
        ui->addMediaDetail->setPlaceholderText(choice.placeholder);
        ui->addMediaDetail->setAccessibleName(choice.placeholder);
    }
}

void MainWindow::addMediumButton()
{
    if (ui->addMediaTitle->text().isEmpty()) {
        showMessage(QStringLiteral("Bitte einen Titel eingeben."), MessageKind::Warning);
        return;
    }
    const int type = choiceFor(ui->addMediaType->currentText()).type;
    const QString detail = singleLine(ui->addMediaDetail->text());
    const QString title = singleLine(ui->addMediaTitle->text());
    clickGuard->adding();
    const int id = addMedium(type, title, detail, -1);
    if (id == -1) {
        showMessage(NoNewId, MessageKind::Warning);
        return;
    }
    changes->push(LibraryCommands::addedMedium(*this, id));
    ui->addMediaTitle->setText(QString());
    ui->addMediaDetail->setText(QString());
    bringIntoView(ui->allMedia, mediaRows, mediaRows.find<QWidget>(QString::number(id)));
    // Ready for the next one.
    ui->addMediaTitle->setFocus(Qt::OtherFocusReason);
}

void MainWindow::addPersonButton()
{
    if (ui->addPersonName->text().isEmpty()) {
        showMessage(QStringLiteral("Bitte einen Namen eingeben."), MessageKind::Warning);
        return;
    }
    clickGuard->adding();
    const int id = addPerson(singleLine(ui->addPersonName->text()), -1);
    if (id == -1) {
        showMessage(NoNewId, MessageKind::Warning);
        return;
    }
    changes->push(LibraryCommands::addedPerson(*this, id));
    ui->addPersonName->setText(QString());
    bringIntoView(ui->allPersons, personRows, personRows.find<QWidget>(QString::number(id)));
    ui->addPersonName->setFocus(Qt::OtherFocusReason);
}
