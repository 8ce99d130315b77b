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

RowFill::Settings &RowFill::settings()
{
    static Settings current;
    return current;
}

bool RowList::lessKey(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

namespace {

bool lessCaseInsensitive(const QString &a, const QString &b)
{
    return RowList::lessKey(a, b);
}

bool pendingBefore(const RowList::Pending &a, const RowList::Pending &b)
{
    return RowList::lessKey(a.key, b.key);
}

} // namespace

void RowList::sortIntoListOrder(std::vector<Pending> &rows)
{
    // A row added later stands before the rows with an equal key that were
    // there before it.
    std::reverse(rows.begin(), rows.end());
    std::stable_sort(rows.begin(), rows.end(), pendingBefore);
}

void RowList::setPending(std::vector<Pending> rows)
{
    m_pending = std::move(rows);
    m_next = 0;
    m_made = 0;
}

std::vector<QWidget *> RowList::placeMade(int count)
{
    std::vector<QWidget *> placed;
    while (count-- > 0 && m_made > 0) {
        Pending &next = m_pending[m_next];
        append(next.row, next.key);
        placed.push_back(next.row);
        next = Pending();
        ++m_next;
        --m_made;
    }
    if (m_next == m_pending.size()) {
        m_pending.clear();
        m_pending.shrink_to_fit();
        m_next = 0;
    }
    return placed;
}

bool RowList::sortsAmongMade(const QString &key) const
{
    return m_made > 0 && !lessKey(m_pending[m_next + m_made - 1].key, key);
}

bool RowList::deferIfBelow(const Pending &row)
{
    if (!isFilling() || countBelow(row.key) < rowCount())
        return false;
    const auto place = std::lower_bound(m_pending.begin() + std::ptrdiff_t(m_next + m_made), m_pending.end(), row,
                                        pendingBefore);
    m_pending.insert(place, row);
    return true;
}

bool RowList::dropPending(int id, const QString &key)
{
    const auto unmade = m_pending.begin() + std::ptrdiff_t(m_next + m_made);
    auto drop = [&](auto from, auto to) {
        for (auto it = from; it != to; ++it) {
            if (it->id == id && !it->row) {
                m_pending.erase(it);
                return true;
            }
        }
        return false;
    };
    const auto range = std::equal_range(unmade, m_pending.end(), Pending{key, id, QString()}, pendingBefore);
    return drop(range.first, range.second) || drop(m_pending.begin() + std::ptrdiff_t(m_next + m_made), m_pending.end());
}

void RowList::append(QWidget *row, const QString &key)
{
    const int position = rowCount();
    m_keys.push_back(key);
    m_layout->insertWidget(position, row);
    placeInTabOrder(row, position);
}

int RowList::countBelow(const QString &key) const
{
    return int(std::lower_bound(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive)
               - m_keys.begin());
}

void RowList::insert(QWidget *row, const QString &key, int amongEqual)
{
    int position = countBelow(key);
    if (amongEqual > 0) {
        const auto equalEnd = std::upper_bound(m_keys.begin() + position, m_keys.end(), key, lessCaseInsensitive);
        position = std::min(position + amongEqual, int(equalEnd - m_keys.begin()));
    }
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
    // The piece ends at the row's last widget in the chain, focusable or
    // not: a label left behind would stand at the end of the chain, and
    // Qt walks back over every widget there that takes no focus each time a
    // widget is moved in from the end, as every new row is.
    QWidget *last = first;
    for (QWidget *next = first->nextInFocusChain(); next != row && row->isAncestorOf(next);
         next = next->nextInFocusChain())
        last = next;
    const Qt::FocusPolicy lastPolicy = last->focusPolicy();
    if (lastPolicy == Qt::NoFocus)
        last->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(previous, row);
    if (lastPolicy == Qt::NoFocus)
        last->setFocusPolicy(Qt::NoFocus);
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
        // a row made but not placed yet
        for (std::size_t i = m_next; i < m_next + m_made; ++i) {
            if (m_pending[i].row == row) {
                m_pending.erase(m_pending.begin() + std::ptrdiff_t(i));
                --m_made;
                break;
            }
        }
    }
    removeName(row);
    const QList<QWidget *> children = row->findChildren<QWidget *>();
    for (QWidget *child : children)
        removeName(child);
    return position;
}

int RowList::placeAmongEqual(const QWidget *row, const QString &key) const
{
    const auto range = std::equal_range(m_keys.begin(), m_keys.end(), key, lessCaseInsensitive);
    for (auto it = range.first; it != range.second; ++it) {
        if (m_layout->itemAt(int(it - m_keys.begin()))->widget() == row)
            return int(it - range.first);
    }
    return -1;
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
