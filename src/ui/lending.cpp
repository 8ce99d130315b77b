#include "clickguard.h"
#include "librarycommands.h"
#include "mainwindow.h"
#include "popuplook.h"
#include "rowdescriptions.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QUndoStack>

namespace {

const QString LendText = QStringLiteral("Ausleihen");

QString lentEntrySuffix(int type)
{
    switch (type) {
    case MediumType::Book:
        return QStringLiteral(" (Buch)");
    case MediumType::CD:
        return QStringLiteral(" (CD)");
    case MediumType::DVD:
        return QStringLiteral(" (DVD)");
    default:
        return QString();
    }
}

// Shows name in the lendee label; a name too long for the label is also
// its tool tip, where it can be read whole.
void showLendee(QLabel *lendee, const QString &name)
{
    lendee->setText(name);
    const bool fits = lendee->fontMetrics().horizontalAdvance(name) <= lendee->contentsRect().width();
    lendee->setToolTip(fits ? QString() : name);
}

} // namespace

void MainWindow::retlendMediumButton()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const int mediumId = rowIdOf(button);
    if (button->text() != LendText) {
        clickGuard->rowsChanging(button);
        changes->push(LibraryCommands::giveBack(*this, mediumId));
        return;
    }

    // The choices are made again only after the persons changed.
    const quint64 personChanges = store.changeCount(LendingStore::Part::Persons);
    if (lendChoicesMadeAt != personChanges) {
        QStringList choices;
        const QMap<int, Person *> persons = store.allPersonsMap();
        for (const Person *person : persons)
            choices.append(person->name() + QStringLiteral("\t ID: ") + QString::number(person->id()));
        lendChoices = choices;
        lendChoicesMadeAt = personChanges;
    }

    QInputDialog &dialog = borrowerDialog(lendChoices);
    if (dialog.exec() != QDialog::Accepted) {
        // When the program ends on a signal, exec() returns with the dialog
        // still shown and still counted as modal; only taking it down clears
        // that, as it did for a dialog of its own for each lend.
        if (dialog.isVisible()) {
            delete lendDialog;
            lendDialog = nullptr;
        }
        return;
    }
    const QString choice = dialog.textValue();
    if (choice.isEmpty())
        return;
    // The name itself may hold " ID: "; the ID is what follows the last one.
    const int personId = choice.split(QStringLiteral(" ID: ")).last().toInt(nullptr, 10);
    // While the dialog was open, the program may have been told to end, or
    // code may have changed the library: a lend is one change of the library
    // as it is now, or none.
    if (!store.hasMedium(mediumId) || !store.hasPerson(personId) || store.loanTable().contains(mediumId))
        return;
    clickGuard->rowsChanging();
    changes->push(LibraryCommands::lend(*this, mediumId, personId));
}

QInputDialog &MainWindow::borrowerDialog(const QStringList &choices)
{
    // What QInputDialog::getItem shows, with a readable highlight in the list.
    // A dialog is kept only while the choices stay the same; for other
    // choices a new one is made, as it was for every lend before.
    // (Compared with the list it was made from: the same list is the same at
    // once, while reading the dialog's items back takes every one of them.)
    if (lendDialog && choices != lendDialogChoices) {
        delete lendDialog;
        lendDialog = nullptr;
    }
    if (!lendDialog) {
        lendDialogChoices = choices;
        lendDialog = new QInputDialog(this);
        lendDialog->setObjectName(QStringLiteral("borrowerDialog"));
        lendDialog->setWindowTitle(LendText);
        lendDialog->setLabelText(QStringLiteral("Ausleihen an:"));
        // With no choice, this shows a text field instead of the list.
        lendDialog->setComboBoxItems(choices);
        lendDialog->setComboBoxEditable(false);
        lendDialog->setStyleSheet(PopupLook::ReadableHighlight + PopupLook::ReadableListHighlight);
        // The list is as wide as its widest item, for which Qt measures every
        // item. Unless a least length is given, it measures them all a second
        // time for the width the list may shrink to when the user makes the
        // dialog narrower; one character is enough for that. And by default
        // it measures them all again once it is shown, in case its look
        // changed in between; here its look is set before it is measured.
        if (auto *choice = lendDialog->findChild<QComboBox *>()) {
            // Drawn as a menu, as the style has it, each choice would show the
            // "ID: n" after the tab as a menu item's shortcut: at the right
            // edge of the list, where it is cut off. Drawn as the items of a
            // list, the tab stands for room, and the list is wide enough for
            // its widest item.
            choice->setItemDelegate(new QStyledItemDelegate(choice));
            choice->setMinimumContentsLength(1);
            choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            // A screen reader reads each choice without the tab that the
            // shown text holds before " ID: " (see listaccessibility.h).
            for (int i = 0; i < choice->count(); ++i) {
                choice->setItemData(i, choice->itemText(i).replace(QLatin1Char('\t'), QLatin1Char(',')),
                                    Qt::AccessibleTextRole);
            }
        }
    }
    // Shown again, it is as a new one: the first choice taken, as large as
    // its contents ask for (the dialog puts the keyboard focus into the list
    // each time it shows).
    lendDialog->setTextValue(choices.value(0));
    lendDialog->adjustSize();
    // Centred over the window, on its screen, as Qt places a dialog itself;
    // placed by Qt, it would first walk every widget of the program to find
    // the windows among them (for the width of their frames).
    QRect place(QPoint(), lendDialog->size());
    place.moveCenter(frameGeometry().center());
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        place.moveRight(qMin(place.right(), available.right()));
        place.moveBottom(qMin(place.bottom(), available.bottom()));
        place.moveLeft(qMax(place.left(), available.left()));
        place.moveTop(qMax(place.top(), available.top()));
    }
    lendDialog->move(place.topLeft());
    return *lendDialog;
}

void MainWindow::lendMedium(int mediumId, int personId)
{
    makeLoan(mediumId, personId, std::nullopt);
}

void MainWindow::restoreLoan(int mediumId, int personId, quint64 serial)
{
    makeLoan(mediumId, personId, serial);
}

void MainWindow::makeLoan(int mediumId, int personId, std::optional<quint64> serial)
{
    const Medium *medium = store.findMedium(mediumId);
    const Person *person = store.findPerson(personId);
    if (!medium || !person)
        return; // a loan must name a medium and a person that exist
    // A medium is lent to one person at a time: the earlier borrower gives it
    // back first, so that both borrowers' lists stay true.
    if (store.loanTable().contains(mediumId))
        returnMedium(mediumId);

    if (serial)
        store.restoreLoan(mediumId, personId, *serial);
    else
        store.setLoan(mediumId, personId);
    // A row not made yet shows the loan from the store once it is made.
    showLoanInRow(*medium, *person);
    if (auto *lentList = personRows.find<QWidget>(QStringLiteral("lent") + QString::number(personId))) {
        // A new loan is the borrower's last; a restored one goes back to
        // where it stood.
        addLentEntry(lentList, *medium, serial ? int(store.mediaLentTo(personId).indexOf(mediumId)) : -1);
        RowDescriptions::describeHoldings(personRows, personId);
    }
}

void MainWindow::showLoanInRow(const Medium &medium, const Person &borrower)
{
    const QString mediumIdText = QString::number(medium.id());
    if (auto *lendee = mediaRows.find<QLabel>(QStringLiteral("lendee") + mediumIdText))
        showLendee(lendee, borrower.name());
    if (auto *button = mediaRows.find<QPushButton>(QStringLiteral("retlend") + mediumIdText)) {
        button->setText(QStringLiteral("Zurück geben"));
        button->setToolTip(QStringLiteral("Gebe Medium ") + mediumIdText + QStringLiteral(" zurück."));
    }
    // A screen reader names the medium, as for the other row buttons, and
    // who has it.
    RowDescriptions::describeLoan(mediaRows, medium.id(), medium.title(), borrower.name());
}

void MainWindow::addLentEntry(QWidget *lentList, const Medium &medium, int place)
{
    auto *entry = new QLabel(medium.title() + lentEntrySuffix(medium.type()), lentList);
    entry->setObjectName(QStringLiteral("lentItem") + QString::number(medium.id()));
    static_cast<QBoxLayout *>(lentList->layout())->insertWidget(place, entry);
    personRows.addName(entry);
    personRows.refit(lentList);
}

void MainWindow::returnMedium(int mediumId)
{
    const int borrower = store.loanTable().value(mediumId, -1);
    store.clearLoan(mediumId);
    const QString mediumIdText = QString::number(mediumId);
    const Medium *medium = store.findMedium(mediumId);

    if (auto *lendee = mediaRows.find<QLabel>(QStringLiteral("lendee") + mediumIdText))
        showLendee(lendee, QString());
    if (auto *entry = personRows.find<QLabel>(QStringLiteral("lentItem") + mediumIdText)) {
        personRows.removeName(entry);
        QWidget *lentList = entry->parentWidget();
        delete entry;
        personRows.refit(lentList);
        RowDescriptions::describeHoldings(personRows, borrower);
    }
    auto *button = mediaRows.find<QPushButton>(QStringLiteral("retlend") + mediumIdText);
    if (button && medium) {
        button->setText(LendText);
        button->setToolTip(QStringLiteral("Leihe Medium ") + mediumIdText + QStringLiteral(" aus: ")
                           + medium->title());
    }
    if (medium)
        RowDescriptions::describeLoan(mediaRows, mediumId, medium->title(), QString());
}
