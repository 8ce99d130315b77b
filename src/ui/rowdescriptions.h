#pragma once

#include <QString>

class RowList;

// What a screen reader says about a row beyond what the row shows: the
// accessible descriptions of rows and their buttons where the tool tips say
// less than the screen. The visible texts and tool tips stay as they are.
//
// It sets accessible descriptions and nothing else; it keeps nothing, finds
// the widgets through the RowList, and never reads the store: the window's
// operations call it after a loan changed, with the title and the borrower.
namespace RowDescriptions {

// The lend/return button and the row of medium mediumId (title) lent to
// borrower, or available when borrower is empty: a lent medium's button and
// row say who has it.
void describeLoan(const RowList &mediaRows, int mediumId, const QString &title, const QString &borrower);

// The delete button of person personId says how many media go back with the
// person: as many as stand in the person's lent list.
void describeHoldings(const RowList &personRows, int personId);

} // namespace RowDescriptions
