#include "rowlist.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QInputDevice>
#else
#include <QTouchDevice>
#endif

#include <algorithm>

namespace {

// Qt tells every widget of a window that the window became active or
// inactive, and that a modal dialog blocked it or freed it again, by passing
// the event from each widget on to all its children. Rows look the same in
// an active and an inactive window and have nothing to do when blocked, so
// this filter on the list stops those events there: showing and closing the
// borrower choice then no longer walks every row four times.
class WindowStateFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

bool hasTouchScreen()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QList<const QInputDevice *> devices = QInputDevice::devices();
    return std::any_of(devices.cbegin(), devices.cend(), [](const QInputDevice *device) {
        return device->type() == QInputDevice::DeviceType::TouchScreen;
    });
#else
    const QList<const QTouchDevice *> devices = QTouchDevice::devices();
    return std::any_of(devices.cbegin(), devices.cend(), [](const QTouchDevice *device) {
        return device->type() == QTouchDevice::TouchScreen;
    });
#endif
}

} // namespace

void RowList::setScrollArea(QScrollArea *area)
{
    QWidget *list = area->widget();
    m_layout = qobject_cast<QVBoxLayout *>(list->layout());
    m_focusAnchor = area;
    list->installEventFilter(new WindowStateFilter(list));
    // A scroll area scrolls with a two-finger pan on a touch screen. For that
    // Qt hands every event of every widget inside it (rows are shown, moved,
    // laid out, polished...) to its gesture recognizers first, which costs
    // more than most of those events themselves. Without a touch screen
    // there is nothing to recognize.
    if (!hasTouchScreen())
        area->viewport()->ungrabGesture(Qt::PanGesture);
}

namespace {

bool lessCaseInsensitive(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

int RowList::countBelow(const QString &key) const
{
    return int(std::lower_bound(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive)
               - m_keys.begin());
}

void RowList::insert(QWidget *row, const QString &key)
{
    const int position = countBelow(key);
    m_keys.insert(m_keys.begin() + position, key);
    // The spacer is the last item and the position is at most the number of
    // rows, so the spacer stays last.
    m_layout->insertWidget(position, row);
    placeInTabOrder(row, position);
}

namespace {

// The first or last widget of a row that takes keyboard focus.
QWidget *focusableEnd(QWidget *row, bool last)
{
    QLayout *layout = row->layout();
    const int count = layout ? layout->count() : 0;
    for (int i = 0; i < count; ++i) {
        QWidget *widget = layout->itemAt(last ? count - 1 - i : i)->widget();
        if (widget && widget->focusPolicy() != Qt::NoFocus)
            return widget;
    }
    return nullptr;
}

} // namespace

void RowList::placeInTabOrder(QWidget *row, int position) const
{
    // A new row joins the Tab order at the end of the window; it belongs
    // after the row above it, or after the list itself.
    QWidget *previous = m_focusAnchor;
    for (int above = position - 1; above >= 0; --above) {
        if (QWidget *focusable = focusableEnd(m_layout->itemAt(above)->widget(), true)) {
            previous = focusable;
            break;
        }
    }
    QWidget *first = focusableEnd(row, false);
    if (!previous || !first)
        return;
    // QWidget::setTabOrder moves one focusable widget, or one that has a
    // focus proxy among its children together with the widgets after it up
    // to its last focusable child. Focusable for this one move, with its
    // first button as proxy, the row moves as a whole, labels included:
    // moving only the buttons would leave the labels of every row behind at
    // the end of the chain, and each later move would walk back over all of
    // them.
    row->setFocusPolicy(Qt::TabFocus);
    row->setFocusProxy(first);
    QWidget::setTabOrder(previous, row);
    row->setFocusProxy(nullptr);
    row->setFocusPolicy(Qt::NoFocus);
}

int RowList::take(QWidget *row, const QString &key)
{
    // Rows with an equal key stand together; only they need a look.
    int position = -1;
    const auto range = std::equal_range(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive);
    for (auto it = range.first; it != range.second; ++it) {
        const int candidate = int(it - m_keys.begin());
        if (m_layout->itemAt(candidate)->widget() == row) {
            position = candidate;
            break;
        }
    }
    if (position < 0) // not under this key: keep keys and rows in step all the same
        position = m_layout->indexOf(row);
    if (position >= 0 && position < int(m_keys.size())) {
        delete m_layout->takeAt(position);
        m_keys.erase(m_keys.begin() + position);
    } else {
        position = -1;
    }
    removeName(row);
    const QList<QWidget *> children = row->findChildren<QWidget *>();
    for (QWidget *child : children)
        removeName(child);
    return position;
}

QWidget *RowList::rowAt(int position) const
{
    QLayoutItem *item = m_layout->itemAt(position);
    return item ? item->widget() : nullptr;
}

void RowList::addName(QWidget *widget)
{
    m_names.insert(widget->objectName(), widget);
}

void RowList::removeName(QWidget *widget)
{
    const auto it = m_names.constFind(widget->objectName());
    if (it != m_names.cend() && it.value() == widget)
        m_names.erase(it);
}

int RowLook::labelHeight(QWidget *list)
{
    QWidget probeRow(list);
    probeRow.setStyleSheet(ContainerStyle);
    QLabel probe(QStringLiteral("Xg"), &probeRow);
    probe.ensurePolished();
    return std::max(ButtonHeight, probe.sizeHint().height());
}

int rowIdOf(const QObject *button)
{
    return button->parent()->objectName().toInt(nullptr, 10);
}
