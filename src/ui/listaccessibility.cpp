#include "listaccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHash>
#include <QLayout>
#include <QWidget>

namespace {

// The children are the widgets of the list's layout, in its order; the
// spacer that closes the list is none. Each child is found by its place in
// the layout, and each child's place through an index of the rows that is
// made again only when a row is no longer where the index says, so that
// reading all rows, and the place of each, costs one step per row.
class ListAccessible : public QAccessibleWidget
{
public:
    explicit ListAccessible(QWidget *list) : QAccessibleWidget(list, QAccessible::Client) {}

    int childCount() const override
    {
        const QLayout *layout = widget()->layout();
        if (!layout)
            return 0;
        int count = layout->count();
        if (count > 0 && !layout->itemAt(count - 1)->widget())
            --count;
        return count;
    }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        QWidget *row = widget()->layout()->itemAt(index)->widget();
        return row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        QWidget *row = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
        const QLayout *layout = widget()->layout();
        if (!row || row->parentWidget() != widget() || !layout)
            return -1;
        int index = places.value(row, -1);
        if (!isAt(row, index)) {
            places.clear();
            for (int i = 0; i < layout->count(); ++i) {
                if (QWidget *item = layout->itemAt(i)->widget())
                    places.insert(item, i);
            }
            index = places.value(row, -1);
        }
        return index >= 0 && index < childCount() ? index : -1;
    }

private:
    bool isAt(const QWidget *row, int index) const
    {
        const QLayout *layout = widget()->layout();
        if (index < 0 || index >= layout->count())
            return false;
        return layout->itemAt(index)->widget() == row;
    }

    mutable QHash<const QWidget *, int> places;
};

// A combo box whose items may carry a text for screen readers beside the
// shown one (Qt::AccessibleTextRole): the borrower choice, whose shown items
// hold a tab ("Name\t ID: 6"). Its name and value are the current item's
// text for screen readers, where Qt's own interface reads the shown text;
// like Qt's, it has the list of items as its one child and opens it on
// request.
class ChoiceAccessible : public QAccessibleWidget
{
public:
    explicit ChoiceAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name && kind != QAccessible::Value)
            return QAccessibleWidget::text(kind);
        const QVariant spoken = box()->currentData(Qt::AccessibleTextRole);
        return spoken.isValid() ? spoken.toString() : box()->currentText();
    }

    int childCount() const override { return box()->view() ? 1 : 0; }

    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(object()); }
};

// A person's lent list ("lent" and the person's ID, in a row of the persons
// list): a loan brought back by undo stands at its old place in it, but was
// made last.
bool isLentList(const QObject *object)
{
    const QString name = object->objectName();
    if (!name.startsWith(QLatin1String("lent")) || name.size() == 4)
        return false;
    bool isId = false;
    name.mid(4).toInt(&isId, 10);
    const QObject *row = object->parent();
    return isId && row && row->parent() && row->parent()->objectName() == QLatin1String("allPersonsScroll");
}

QAccessibleInterface *listFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // The choice of the borrower dialog, known by the dialog's name: Qt may
    // ask for the choice's interface as soon as it is filled.
    if (className == QLatin1String("QComboBox") && object->parent()
        && object->parent()->objectName() == QLatin1String("borrowerDialog"))
        return new ChoiceAccessible(static_cast<QComboBox *>(object));
    // The containers are plain widgets, known by their object names.
    if (className != QLatin1String("QWidget"))
        return nullptr;
    const QString name = object->objectName();
    if (name == QLatin1String("allMediaScroll") || name == QLatin1String("allPersonsScroll")
        || isLentList(object))
        return new ListAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void installListAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(listFactory);
}
