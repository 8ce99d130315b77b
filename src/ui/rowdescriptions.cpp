/*
 * Writes accessible descriptions for lent media and for persons who hold some, and clears them
 * once nothing is lent. Both functions find their widgets by object name in the given list and
 * skip those that are not there. describeHoldings counts what the lent list holds at that moment,
 * so it has to run after the list has changed.
 */
#include "rowdescriptions.h"

#include "rowlist.h"

#include <QLayout>
#include <QPushButton>
#include <QWidget>

namespace RowDescriptions {

void describeLoan(const RowList &mediaRows, int mediumId, const QString &title, const QString &borrower)
{
    const QString idText = QString::number(mediumId);
    const QString lentTo = QStringLiteral("ausgeliehen an ") + borrower;
    if (auto *button = mediaRows.find<QPushButton>(QStringLiteral("retlend") + idText)) {
        // Lent, the tool tip names no medium; it does while available, and
        // then says it all.
        if (!borrower.isEmpty()) {
            // Medium 7, Hamlet, lent to Anna gives "Gebe Medium 7 zurück: Hamlet, ausgeliehen an
            // Anna".
            button->setAccessibleDescription(QStringLiteral("Gebe Medium ") + idText + QStringLiteral(" zurück: ")
                                             + title + QStringLiteral(", ") + lentTo);
        } else if (!button->accessibleDescription().isEmpty()) {
            button->setAccessibleDescription(QString());
        }
    }
    if (auto *row = mediaRows.find<QWidget>(idText)) {
        // The row's tool tip, its description otherwise, with the borrower.
        if (!borrower.isEmpty())
            row->setAccessibleDescription(row->toolTip() + QLatin1Char('\n') + lentTo);
        else if (!row->accessibleDescription().isEmpty())
            row->setAccessibleDescription(QString());
    }
}

void describeHoldings(const RowList &personRows, int personId)
{
    const QString idText = QString::number(personId);
    auto *row = personRows.find<QWidget>(idText);
    auto *lentList = personRows.find<QWidget>(QStringLiteral("lent") + idText);
    // A person's row registers only itself and its lent list by name, so the button is looked up
    // among the row's children.
    auto *button = row ? row->findChild<QPushButton *>(QStringLiteral("del") + idText, Qt::FindDirectChildrenOnly)
                       : nullptr;
    if (!button || !lentList || !lentList->layout())
        return;
    // Each layout item counts as one medium, so the lent list may hold nothing else.
    const int held = lentList->layout()->count();
    if (held == 0) {
        if (!button->accessibleDescription().isEmpty())
            button->setAccessibleDescription(QString()); // the tool tip says it all
        return;
    }
    const QString goBack = held == 1 ? QStringLiteral("1 ausgeliehenes Medium geht zurück")
                                     : QStringLiteral("%1 ausgeliehene Medien gehen zurück").arg(held);
    // Built anew from the tool tip each time, so repeated calls don't pile up counts.
    button->setAccessibleDescription(button->toolTip() + QStringLiteral(", ") + goBack);
}

} // namespace RowDescriptions
