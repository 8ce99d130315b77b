#include "listaccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

QAccessibleInterface *listFactory(const QString &className, QObject *object)
{
    // The containers are plain widgets, known by their object names.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    const QString name = object->objectName();
    if (name != QLatin1String("allMediaScroll") && name != QLatin1String("allPersonsScroll"))
        return nullptr;
    return new ListAccessible(static_cast<QWidget *>(object));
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
