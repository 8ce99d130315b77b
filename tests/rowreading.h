#pragma once

// Reads the two lists of the main window the way a user sees them: the rows
// from top to bottom, found through the layouts of the scrolled list widgets.

#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <QStringList>
#include <QWidget>

namespace RowReading {

inline QWidget *mediaList(QWidget *window)
{
    return window->findChild<QWidget *>(QStringLiteral("allMediaScroll"));
}

inline QWidget *personList(QWidget *window)
{
    return window->findChild<QWidget *>(QStringLiteral("allPersonsScroll"));
}

// The object names of the row containers, top to bottom.
inline QStringList rowIds(QWidget *list)
{
    QStringList ids;
    QLayout *layout = list->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *row = layout->itemAt(i)->widget())
            ids.append(row->objectName());
    }
    return ids;
}

// The texts of the labels named prefix + ID in the rows, top to bottom: the
// titles ("title") of the media list or the names ("name") of the person list.
inline QStringList rowTexts(QWidget *list, const QString &prefix)
{
    QStringList texts;
    for (const QString &id : rowIds(list)) {
        auto *label = list->findChild<QLabel *>(prefix + id);
        texts.append(label ? label->text() : QStringLiteral("<no label %1>").arg(prefix + id));
    }
    return texts;
}

// True when the list layout holds exactly rows widgets followed by one spacer.
inline bool onlyRowsThenSpacer(QWidget *list, int rows)
{
    QLayout *layout = list->layout();
    if (layout->count() != rows + 1 || !layout->itemAt(rows)->spacerItem())
        return false;
    for (int i = 0; i < rows; ++i) {
        if (!layout->itemAt(i)->widget())
            return false;
    }
    return true;
}

// The texts of the entries in a person's lent list, top to bottom.
inline QStringList lentEntries(QWidget *window, int personId)
{
    QStringList texts;
    auto *lent = personList(window)->findChild<QWidget *>(QStringLiteral("lent") + QString::number(personId));
    if (!lent)
        return {QStringLiteral("<no lent list>")};
    QLayout *layout = lent->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto *label = qobject_cast<QLabel *>(layout->itemAt(i)->widget());
        texts.append(label ? label->text() : QStringLiteral("<not a label>"));
    }
    return texts;
}

} // namespace RowReading
