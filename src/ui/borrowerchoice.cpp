#include "borrowerchoice.h"

#include "popuplook.h"

#include <QComboBox>
#include <QInputDialog>
#include <QScreen>
#include <QStyledItemDelegate>

namespace {

const QString LendText = QStringLiteral("Ausleihen");

} // namespace

BorrowerChoice::BorrowerChoice(const LendingStore &store, QWidget *window)
    : store(store)
    , window(window)
{
}

std::optional<int> BorrowerChoice::ask()
{
    QInputDialog &shown = dialog();
    if (shown.exec() != QDialog::Accepted) {
        // When the program ends on a signal, exec() returns with the dialog
        // still shown and still counted as modal; only taking it down clears
        // that, as it did for a dialog of its own for each lend.
        if (shown.isVisible())
            delete kept;
        return std::nullopt;
    }
    const QString choice = shown.textValue();
    if (choice.isEmpty())
        return std::nullopt;
    // The name itself may hold " ID: "; the ID is what follows the last one.
    return choice.split(QStringLiteral(" ID: ")).last().toInt(nullptr, 10);
}

QInputDialog &BorrowerChoice::dialog()
{
    // What QInputDialog::getItem shows, with a readable highlight in the list.
    // A dialog is kept only while the persons stay the same; after they
    // changed a new one is made, with the choices made again.
    const quint64 personChanges = store.changeCount(LendingStore::Part::Persons);
    if (kept && madeAt != personChanges) {
        delete kept;
        kept = nullptr;
    }
    if (!kept) {
        choices.clear();
        const QMap<int, Person *> persons = store.allPersonsMap();
        for (const Person *person : persons)
            choices.append(person->name() + QStringLiteral("\t ID: ") + QString::number(person->id()));
        madeAt = personChanges;
        QInputDialog *lendDialog = new QInputDialog(window);
        kept = lendDialog;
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
    QInputDialog *lendDialog = kept;
    // Shown again, it is as a new one: the first choice taken, as large as
    // its contents ask for (the dialog puts the keyboard focus into the list
    // each time it shows).
    lendDialog->setTextValue(choices.value(0));
    lendDialog->adjustSize();
    // Centred over the window, on its screen, as Qt places a dialog itself;
    // placed by Qt, it would first walk every widget of the program to find
    // the windows among them (for the width of their frames).
    QRect place(QPoint(), lendDialog->size());
    place.moveCenter(window->frameGeometry().center());
    if (const QScreen *screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        place.moveRight(qMin(place.right(), available.right()));
        place.moveBottom(qMin(place.bottom(), available.bottom()));
        place.moveLeft(qMax(place.left(), available.left()));
        place.moveTop(qMax(place.top(), available.top()));
    }
    lendDialog->move(place.topLeft());
    return *lendDialog;
}
