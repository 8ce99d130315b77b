#include "clickguard.h"
#include "librarycommands.h"
#include "mainwindow.h"
#include "rowdescriptions.h"

#include <QFontMetrics>
#include <QLabel>
#include <QBoxLayout>
#include <QLayout>
#include <QPushButton>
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

    const std::optional<int> chosen = borrowerChoice.ask();
    if (!chosen)
        return;
    const int personId = *chosen;
    // While the dialog was open, the program may have been told to end, or
    // code may have changed the library: a lend is one change of the library
    // as it is now, or none.
    if (!store.hasMedium(mediumId) || !store.hasPerson(personId) || store.loanTable().contains(mediumId))
        return;
    clickGuard->rowsChanging();
    changes->push(LibraryCommands::lend(*this, mediumId, personId));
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

void MainWindow::removeLentEntry(int mediumId, int borrower)
{
    if (auto *entry = personRows.find<QWidget>(QStringLiteral("lentItem") + QString::number(mediumId))) {
        personRows.removeName(entry);
        QWidget *lentList = entry->parentWidget();
        delete entry;
        personRows.refit(lentList);
        RowDescriptions::describeHoldings(personRows, borrower);
    }
}

void MainWindow::returnMedium(int mediumId)
{
    const int borrower = store.loanTable().value(mediumId, -1);
    store.clearLoan(mediumId);
    const QString mediumIdText = QString::number(mediumId);
    const Medium *medium = store.findMedium(mediumId);

    if (auto *lendee = mediaRows.find<QLabel>(QStringLiteral("lendee") + mediumIdText))
        showLendee(lendee, QString());
    removeLentEntry(mediumId, borrower);
    auto *button = mediaRows.find<QPushButton>(QStringLiteral("retlend") + mediumIdText);
    if (button && medium) {
        button->setText(LendText);
        button->setToolTip(QStringLiteral("Leihe Medium ") + mediumIdText + QStringLiteral(" aus: ")
                           + medium->title());
    }
    if (medium)
        RowDescriptions::describeLoan(mediaRows, mediumId, medium->title(), QString());
}
