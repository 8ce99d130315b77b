#include "listaccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLayout>
#include <QWidget>

namespace {

// The children are the widgets of the list's layout, in its order; the
// spacer that closes the list is none. Each child is found by its place in
// the layout, so that reading all rows costs one step per row.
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
        if (!row || row->parentWidget() != widget() || !widget()->layout())
            return -1;
        const int index = widget()->layout()->indexOf(row);
        return index < childCount() ? index : -1;
    }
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
