#pragma once

#include "lendingstore.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class QInputDialog;
class QWidget;

// The dialog that asks to whom a medium is lent: a list of every person,
// by name and ID. It owns the dialog, which it keeps from one lend to the
// next while the persons stay the same (Qt measures every choice for the
// dialog's width, and need not measure them again), and makes it anew once
// the persons changed. It reads the store and changes nothing: the lend
// itself is the caller's (the window's lendMedium). It touches no row and
// no widget of the window, which is only the dialog's parent.
class BorrowerChoice
{
public:
    // store and window (the dialog's parent, over which it is centred) must
    // outlive the choice.
    BorrowerChoice(const LendingStore &store, QWidget *window);

    // Asks for the borrower and returns the ID of the person chosen; none
    // when the user cancelled or there is no person to choose.
    std::optional<int> ask();

private:
    QInputDialog &dialog();

    const LendingStore &store;
    QWidget *window;
    // The dialog with its choices, made when the persons had changed
    // madeAt times (see LendingStore::changeCount).
    QPointer<QInputDialog> kept;
    QStringList choices;
    quint64 madeAt = ~quint64(0);
};
