#include "rowlist.h"

#include "titleorder.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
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

// The layout of a list. It is a QVBoxLayout like any other, but for two
// things that spare it passes over all its rows:
// - A row shown or hidden by the list, which keeps its place and height
//   either way, leaves it as it is: Qt takes a widget shown or hidden for a
//   change of its layout, forgets where every row stands and lays out the
//   whole list again, every row of it, although nothing moves.
// - When rows came or went, the list takes its new height before the rows
//   are placed: the scroll area gives it that height only after the rows
//   were placed at the old one, and then they are placed once more.
class RowColumnLayout : public QVBoxLayout
{
public:
    explicit RowColumnLayout(QScrollArea *area) : m_area(area) {}

    void invalidate() override
    {
        if (!keepPlaces)
            QVBoxLayout::invalidate();
    }

    void setGeometry(const QRect &rect) override
    {
        if (!m_fitting) {
            QWidget *list = parentWidget();
            const QSize height = newHeight(list);
            if (height.isValid() && height != list->size()) {
                // Resizing lays the list out, within this call.
                m_fitting = true;
                list->resize(height);
                m_fitting = false;
                if (geometry() != list->contentsRect())
                    QVBoxLayout::setGeometry(list->contentsRect());
                return;
            }
        }
        QVBoxLayout::setGeometry(rect);
    }

    bool keepPlaces = false;

private:
    // The size the scroll area will give the list, where the list is taller
    // than its viewport and the vertical scroll bar is shown (otherwise the
    // scroll area may yet show or hide scroll bars, and decides alone).
    QSize newHeight(QWidget *list) const
    {
        if (!m_area || !m_area->widgetResizable() || m_area->widget() != list || !list->isVisible()
            || !m_area->verticalScrollBar()->isVisible())
            return QSize();
        const QSize viewport = m_area->viewport()->size();
        const QSize least = list->minimumSizeHint().expandedTo(list->minimumSize());
        if (least.height() <= viewport.height())
            return QSize();
        return viewport.expandedTo(least).boundedTo(list->maximumSize());
    }

    QPointer<QScrollArea> m_area;
    bool m_fitting = false;
};

// Keeps the rows in sight shown: after the list was laid out (Qt hands the
// layout the event before any filter), resized or shown, and when its
// viewport changes its size.
class SightWatcher : public QObject
{
public:
    SightWatcher(QObject *parent, std::function<void(QEvent::Type)> changed)
        : QObject(parent), m_changed(std::move(changed))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Show:
            m_changed(event->type());
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QEvent::Type)> m_changed;
};

// Rows shown beyond the edges of the part in sight: Tab from the outermost
// row in sight reaches a shown row. Each change of the rows shown costs a
// pass of Qt's layout over the whole list, so the shown rows change only
// when fewer than NeededSpareRows are shown on a side; then SpareRows are.
constexpr int SpareRows = 2;
constexpr int NeededSpareRows = 1;
// Before the list has a size, the rows shown are the first ones: enough
// for the tallest screen, the rest follows once the list is laid out.
constexpr int RowsShownFirst = 80;

} // namespace

RowList::RowList() = default;

RowList::~RowList()
{
    delete m_watcher.data();
}

QVBoxLayout *RowList::setScrollArea(QScrollArea *area)
{
    QWidget *list = area->widget();
    // The list's layout gives way to one that is the same but for rows
    // shown or hidden (see RowColumnLayout), with its name, spacing, margins
    // and items (the spacer).
    QLayout *given = list->layout();
    auto *layout = new RowColumnLayout(area);
    layout->setObjectName(given->objectName());
    layout->setSpacing(given->spacing());
    layout->setContentsMargins(given->contentsMargins());
    layout->setSizeConstraint(given->sizeConstraint());
    while (QLayoutItem *item = given->takeAt(0))
        layout->addItem(item);
    delete given;
    list->setLayout(layout);
    m_layout = layout;
    m_focusAnchor = area;
    m_area = area;
    m_list = list;
    list->installEventFilter(new WindowStateFilter(list));
    auto *watcher = new SightWatcher(list, [this](QEvent::Type type) {
        if (type == QEvent::LayoutRequest && m_layout->isEnabled())
            m_placesStale = false; // the layout has just placed every row
        showInSight();
    });
    m_watcher = watcher;
    list->installEventFilter(watcher);
    area->viewport()->installEventFilter(watcher);
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, watcher, [this] { showInSight(); });
    // A scroll area scrolls with a two-finger pan on a touch screen. For that
    // Qt hands every event of every widget inside it (rows are shown, moved,
    // laid out, polished...) to its gesture recognizers first, which costs
    // more than most of those events themselves. Without a touch screen
    // there is nothing to recognize.
    if (!hasTouchScreen())
        area->viewport()->ungrabGesture(Qt::PanGesture);
    return layout;
}

RowFill::Settings &RowFill::settings()
{
    static Settings current;
    return current;
}

bool RowList::lessKey(const QString &a, const QString &b)
{
    return TitleOrder::less(a, b);
}

namespace {

bool lessInListOrder(const QString &a, const QString &b)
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
    // there before it. Each key is folded once for the sort, not in each of
    // its comparisons; the folded keys live only while it lasts.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = rows.size(); i-- > 0;)
        keys.emplace_back(TitleOrder::sortKey(rows[i].key), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Pending> sorted;
    sorted.reserve(rows.size());
    for (const auto &key : keys)
        sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
}

void RowList::setPending(std::vector<Pending> rows)
{
    m_pending = std::move(rows);
    m_next = 0;
    m_made = 0;
    updateBusyCursor();
}

void RowList::makeUpTo(int count)
{
    if (count > rowCount() && isFilling() && m_makeUpTo)
        m_makeUpTo(count);
}

int RowList::countBelowAll(const QString &key) const
{
    // The rows to come sort after every row in the layout.
    const int below = countBelow(key);
    if (below < rowCount() || !isFilling())
        return below;
    return below
        + int(std::lower_bound(m_pending.begin() + std::ptrdiff_t(m_next), m_pending.end(), Pending{key, 0},
                               pendingBefore)
              - (m_pending.begin() + std::ptrdiff_t(m_next)));
}

QString RowList::keyAt(int position) const
{
    if (position < 0 || position >= fullCount())
        return QString();
    if (position < rowCount())
        return m_keys[std::size_t(position)];
    return m_pending[m_next + std::size_t(position - rowCount())].key;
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
    updateBusyCursor();
    return placed;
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
    const auto range = std::equal_range(unmade, m_pending.end(), Pending{key, id}, pendingBefore);
    const bool dropped = drop(range.first, range.second)
        || drop(m_pending.begin() + std::ptrdiff_t(m_next + m_made), m_pending.end());
    updateBusyCursor();
    return dropped;
}

void RowList::updateBusyCursor()
{
    if (!m_area || m_busy == isFilling())
        return;
    m_busy = isFilling();
    if (m_busy)
        m_area->viewport()->setCursor(Qt::BusyCursor);
    else
        m_area->viewport()->unsetCursor();
}

void RowList::append(QWidget *row, const QString &key)
{
    const int position = rowCount();
    m_keys.push_back(key);
    m_placesStale = true;
    adopt(row, position);
    m_layout->insertWidget(position, row);
    placeInTabOrder(row, position);
}

int RowList::countBelow(const QString &key) const
{
    return int(std::lower_bound(m_keys.begin(), m_keys.end(), key, lessInListOrder)
               - m_keys.begin());
}

void RowList::insert(QWidget *row, const QString &key, int amongEqual)
{
    int position = countBelow(key);
    if (amongEqual > 0) {
        const auto equalEnd = std::upper_bound(m_keys.begin() + position, m_keys.end(), key, lessInListOrder);
        position = std::min(position + amongEqual, int(equalEnd - m_keys.begin()));
    }
    m_keys.insert(m_keys.begin() + position, key);
    m_placesStale = true;
    // The spacer is the last item and the position is at most the number of
    // rows, so the spacer stays last.
    adopt(row, position);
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

int RowList::positionOf(const QWidget *row, const QString &key) const
{
    // Rows with an equal key stand together; only they need a look.
    const auto range = std::equal_range(m_keys.begin(), m_keys.end(), key, lessInListOrder);
    for (auto it = range.first; it != range.second; ++it) {
        const int candidate = int(it - m_keys.begin());
        if (m_layout->itemAt(candidate)->widget() == row)
            return candidate;
    }
    // not under this key: keep keys and rows in step all the same
    const int position = m_layout->indexOf(const_cast<QWidget *>(row));
    return position < int(m_keys.size()) ? position : -1;
}

int RowList::take(QWidget *row, const QString &key)
{
    int position = positionOf(row, key);
    if (position >= 0) {
        m_placesStale = true;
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
        updateBusyCursor();
    }
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), row), m_shown.end());
    removeName(row);
    const QList<QWidget *> children = row->findChildren<QWidget *>();
    for (QWidget *child : children)
        removeName(child);
    return position;
}

int RowList::placeAmongEqual(const QWidget *row, const QString &key) const
{
    const auto range = std::equal_range(m_keys.begin(), m_keys.end(), key, lessInListOrder);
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

void RowList::adopt(QWidget *row, int position)
{
    // A hidden row keeps its place and height in the layout.
    QSizePolicy policy = row->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    row->setSizePolicy(policy);
    // Before the list is shown, its first rows are to show with it; once it
    // is shown, the list shows the rows in sight when it is laid out.
    if (!m_list->isVisible() && (position < RowsShownFirst || rowCount() <= RowFill::settings().showAllRows)) {
        row->setVisible(true);
        m_shown.push_back(row);
    } else {
        row->setVisible(false);
    }
}

QWidget *RowList::focusRow() const
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !m_list->isAncestorOf(focused))
        return nullptr;
    while (focused->parentWidget() != m_list)
        focused = focused->parentWidget();
    return focused;
}

void RowList::setRowsVisible(const std::vector<QWidget *> &rows, bool visible)
{
    if (rows.empty())
        return;
    const bool enabled = m_layout->isEnabled();
    m_layout->setEnabled(false);
    auto *layout = static_cast<RowColumnLayout *>(m_layout);
    layout->keepPlaces = true;
    // A widget shown or hidden on its own gets the mouse pointer's enter or
    // leave event if it lies under the pointer. To find out, Qt asks the
    // window system where the pointer is and then searches every row of the
    // list. While a widget holds the mouse, Qt leaves that out; this one
    // belongs to no window on the screen and so takes nothing from the
    // window system, and no event comes while it holds the mouse. The rows
    // shown here come into sight where the pointer is only when the list
    // scrolled under it, and a scroll sends the pointer's events anew.
    const bool holdMouse = !QWidget::mouseGrabber() && m_list->isVisible();
    if (holdMouse) {
        if (!m_mouseHolder)
            m_mouseHolder = std::make_unique<QWidget>();
        m_mouseHolder->grabMouse();
    }
    for (QWidget *row : rows)
        row->setVisible(visible);
    if (holdMouse)
        m_mouseHolder->releaseMouse();
    layout->keepPlaces = false;
    m_layout->setEnabled(enabled);
}

void RowList::showInSight()
{
    if (!m_list || !m_list->isVisible() || m_showing)
        return;
    m_showing = true;
    // Rows placed since the list was last laid out have no place yet.
    placeRows();
    const int count = rowCount();
    const int showAllRows = RowFill::settings().showAllRows;
    if (count <= showAllRows || (m_showsAll && count <= showAllRows + showAllRows / 10)) {
        // Every row the list shows is in m_shown, once: when all are there,
        // no row needs a look.
        std::vector<QWidget *> hidden;
        if (int(m_shown.size()) < count) {
            for (int position = 0; position < count; ++position) {
                if (rowAt(position)->isHidden())
                    hidden.push_back(rowAt(position));
            }
        }
        setRowsVisible(hidden, true);
        m_shown.insert(m_shown.end(), hidden.begin(), hidden.end());
        // Rows placed by the fill do not count as added: a list that ends
        // its fill longer than showAllRows shows the rows in sight.
        m_showsAll = !isFilling();
        m_showing = false;
        return;
    }
    m_showsAll = false;
    const int top = -m_list->y();
    const int bottom = top + m_area->viewport()->height();
    // The rows stand one below the other: the first row whose bottom is
    // below the top of the viewport, and the first row below its bottom.
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const QRect place = rowAt(middle)->geometry();
        if (place.y() + place.height() <= top)
            low = middle + 1;
        else
            high = middle;
    }
    const int firstInSight = low;
    high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (rowAt(middle)->y() < bottom)
            low = middle + 1;
        else
            high = middle;
    }
    const int endInSight = low;
    // The rows shown change only when a row next to the sight is hidden: a
    // change that moves the rows by a row (an add, a delete) then changes
    // nothing shown.
    bool enough = true;
    for (int position = std::max(0, firstInSight - NeededSpareRows);
         enough && position < std::min(count, endInSight + NeededSpareRows); ++position)
        enough = !rowAt(position)->isHidden();
    if (enough && int(m_shown.size()) <= RowFill::settings().shownRowsAtMost) {
        m_showing = false;
        return;
    }
    const int first = std::max(0, firstInSight - SpareRows);
    const int end = std::min(count, endInSight + SpareRows);

    QSet<QWidget *> inSight;
    std::vector<QWidget *> toShow;
    for (int position = first; position < end; ++position) {
        QWidget *row = rowAt(position);
        inSight.insert(row);
        if (row->isHidden())
            toShow.push_back(row);
    }
    setRowsVisible(toShow, true);
    m_shown.insert(m_shown.end(), toShow.begin(), toShow.end());
    // Rows that left the sight stay shown until there are many: hiding
    // them costs as much as showing them (with a screen reader listening,
    // each is announced), and a jump back shows them at no cost. The row
    // with the focus stays shown: Qt would move the focus away.
    if (int(m_shown.size()) > RowFill::settings().shownRowsAtMost) {
        QWidget *focused = focusRow();
        std::vector<QWidget *> toHide;
        std::vector<QWidget *> shown;
        for (QWidget *row : m_shown) {
            if (inSight.contains(row) || row == focused)
                shown.push_back(row);
            else
                toHide.push_back(row);
        }
        setRowsVisible(toHide, false);
        m_shown = std::move(shown);
    }
    m_showing = false;
}

void RowList::reveal(QWidget *row)
{
    if (!row || row->parentWidget() != m_list)
        return;
    for (std::size_t i = m_next; i < m_next + m_made; ++i) {
        if (m_pending[i].row == row) {
            placeMade(int(i - m_next) + 1);
            break;
        }
    }
    // Shown first: the one pass of the layout below then also takes in that
    // it is shown.
    if (row->isHidden()) {
        setRowsVisible({row}, true);
        m_shown.push_back(row);
    }
    // Its place in the list, and the list's new height in the scroll area.
    placeRows();
}

void RowList::placeRows()
{
    if (!m_placesStale)
        return;
    m_layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_placesStale = false;
}

void RowList::refit(QWidget *part)
{
    QWidget *row = part;
    while (row && row->parentWidget() != m_list)
        row = row->parentWidget();
    // A shown row is measured again by Qt; a hidden one is not laid out and
    // tells nobody that its height changed.
    if (!row || !row->isHidden())
        return;
    // A widget is given its look when it is shown, and its height depends on
    // it: a new one in a hidden row gets it now.
    const QList<QWidget *> children = part->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        child->ensurePolished();
    m_placesStale = true;
    for (QWidget *widget = part; widget; widget = widget->parentWidget()) {
        if (widget->layout())
            widget->layout()->invalidate();
        widget->updateGeometry();
        if (widget == row)
            break;
    }
}

int RowList::shownCount() const
{
    return int(std::count_if(m_shown.begin(), m_shown.end(), [](QWidget *row) { return !row->isHidden(); }));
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
