#include "listkeyboard.h"

#include "rowlist.h"
#include "titleorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

bool TypeAheadSearch::continues(qint64 nowMs) const
{
    return m_last >= 0 && !m_typed.isEmpty() && nowMs - m_last <= m_interval;
}

int TypeAheadSearch::type(const QString &text, qint64 nowMs, int current, const Rows &rows)
{
    const bool fresh = !continues(nowMs);
    m_last = nowMs;
    if (fresh)
        m_typed = text;
    else
        m_typed += text;
    if (m_typed.isEmpty() || rows.count <= 0)
        return -1;
    if (current >= rows.count)
        current = -1;

    // One letter typed again and again ("hhh") steps through the rows that
    // start with it, as one letter typed after a pause does.
    const QStringView first = QStringView(m_typed).left(1);
    const bool oneLetterRepeated = m_typed.size() > 1
        && std::all_of(m_typed.cbegin(), m_typed.cend(),
                       [first](const QChar &c) { return TitleOrder::compare(QStringView(&c, 1), first) == 0; });
    const QString searched = oneLetterRepeated ? m_typed.left(1) : m_typed;
    int from = std::max(current, 0);
    if ((fresh || oneLetterRepeated) && current >= 0)
        from = (current + 1) % rows.count;
    return findFrom(searched, from, rows);
}

int TypeAheadSearch::findFrom(const QString &text, int from, const Rows &rows)
{
    if (text.isEmpty() || rows.count <= 0)
        return -1;
    auto startsWith = [&](int position, const QString &start) {
        return position >= 0 && position < rows.count && TitleOrder::startsWith(rows.keyAt(position), start);
    };
    // Every key that starts with a text that ends in a letter (or a blank,
    // or punctuation) compares at least equal to the text, and any key
    // between two of them starts with the text as well.
    int head = text.size();
    while (head > 0 && text.at(head - 1).isDigit())
        --head;
    if (head == text.size()) {
        const int first = rows.countBelow(text);
        if (from >= first && startsWith(from, text))
            return from;
        return startsWith(first, text) ? first : -1; // above from, or wrapped around
    }
    // A text that ends in digits is the start of a number, and the keys that
    // start with it do not stand together ("Band 1", "Band 10" and "Band 2"
    // stand in the order 1, 2, 10). They stand among the keys that start
    // with the text before the digits: the first of those at or after from
    // is searched, wrapping around.
    const QString before = text.left(head);
    const int first = rows.countBelow(before);
    int end = first;
    for (int step = rows.count - first; step > 0;) {
        const int half = step / 2;
        if (startsWith(end + half, before)) {
            end += half + 1;
            step -= half + 1;
        } else {
            step = half;
        }
    }
    for (int position = std::max(from, first); position < end; ++position) {
        if (startsWith(position, text))
            return position;
    }
    for (int position = first; position < std::min(from, end); ++position) {
        if (startsWith(position, text))
            return position;
    }
    return -1;
}

ListKeyboard::ListKeyboard(QScrollArea *area, RowList *rows, std::function<QString(QWidget *)> keyOf)
    : QObject(area->widget()) // goes before the rows, which may have the focus then
    , m_area(area)
    , m_list(area->widget())
    , m_rows(rows)
    , m_keyOf(std::move(keyOf))
    , m_search(QApplication::keyboardInputInterval())
{
    m_clock.start();
    connect(qApp, &QApplication::focusChanged, this, &ListKeyboard::focusChanged);
}

void ListKeyboard::focusChanged(QWidget *, QWidget *now)
{
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = nullptr;
    if (now && m_list && (now == m_area || m_list->isAncestorOf(now))) {
        now->installEventFilter(this);
        m_watched = now;
    }
}

bool ListKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched == m_watched)
        return keyPressed(m_watched, static_cast<QKeyEvent *>(event));
    return QObject::eventFilter(watched, event);
}

namespace {

// The place in row's layout of the widget of row that holds widget, or -1.
int columnOf(QWidget *row, QWidget *widget)
{
    if (!row || !row->layout())
        return -1;
    while (widget && widget->parentWidget() != row)
        widget = widget->parentWidget();
    return widget ? row->layout()->indexOf(widget) : -1;
}

} // namespace

bool ListKeyboard::keyPressed(QWidget *focused, QKeyEvent *event)
{
    QWidget *row = rowOf(focused);
    const int column = columnOf(row, focused);
    const int position = column >= 0 ? positionOf(row) : -1;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int count = m_rows->fullCount();

    if (position >= 0) {
        const bool plain = modifiers == Qt::NoModifier;
        const bool plainOrCtrl = plain || modifiers == Qt::ControlModifier;
        int target = -1;
        switch (event->key()) {
        case Qt::Key_Home:
            target = plainOrCtrl ? 0 : -1;
            break;
        case Qt::Key_End:
            target = plainOrCtrl ? count - 1 : -1;
            break;
        case Qt::Key_PageUp:
            target = plain ? pageFrom(position, false) : -1;
            break;
        case Qt::Key_PageDown:
            target = plain ? pageFrom(position, true) : -1;
            break;
        case Qt::Key_Up:
            target = plain ? std::max(position - 1, 0) : -1;
            break;
        case Qt::Key_Down:
            target = plain ? std::min(position + 1, count - 1) : -1;
            break;
        default:
            break;
        }
        if (target >= 0) {
            // A move by a key ends the title being typed.
            m_search.reset();
            goTo(target, column);
            return true;
        }
    }

    if (position < 0 && focused == m_area && count > 0) {
        // On the list's own keyboard stop, the keys that move go into the
        // rows: Home and End to the first and the last row, the others to
        // the first row in sight.
        int target = -1;
        if (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier) {
            switch (event->key()) {
            case Qt::Key_Home:
                target = 0;
                break;
            case Qt::Key_End:
                target = count - 1;
                break;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                target = modifiers == Qt::NoModifier ? firstInSight() : -1;
                break;
            default:
                break;
            }
        }
        if (target >= 0) {
            m_search.reset();
            goTo(target, 0);
            return true;
        }
    }

    const QString text = event->text();
    // A character outside the basic plane (a rarer CJK character, an emoji)
    // comes as two halves, neither of them printable on its own.
    if (text.isEmpty() || !QChar::isPrint(text.toUcs4().value(0))
        || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    m_search.setInterval(QApplication::keyboardInputInterval());
    // When the key was pressed, as the window system tells it: keys typed
    // while the window was busy (making the rows up to a key's target) keep
    // their own pace. Without a time of its own, when it is handled.
    const qint64 now = event->timestamp() != 0 ? qint64(event->timestamp()) : m_clock.elapsed();
    // A blank presses the focused button, unless it comes within a title
    // being typed.
    if (text.at(0).isSpace() && !m_search.continues(now))
        return false;
    const int target = m_search.type(text, now, position, searchedRows());
    if (target >= 0 && target != position)
        goTo(target, column);
    return true;
}

QWidget *ListKeyboard::rowOf(QWidget *widget) const
{
    while (widget && widget->parentWidget() != m_list)
        widget = widget->parentWidget();
    return widget;
}

int ListKeyboard::positionOf(QWidget *row) const
{
    // Rows with an equal key stand together, from the first place of the key.
    const QString key = m_keyOf(row);
    const int count = m_rows->rowCount();
    for (int position = m_rows->countBelow(key); position < count; ++position) {
        QWidget *at = m_rows->rowAt(position);
        if (at == row)
            return position;
        if (TitleOrder::compare(m_keyOf(at), key) != 0)
            break;
    }
    const int position = m_list->layout()->indexOf(row);
    return position < count ? position : -1;
}

int ListKeyboard::pageFrom(int position, bool down) const
{
    // The row that stands a viewport's height above or below this one, found
    // by binary search over the rows' places; at least the next row.
    const int page = m_area->viewport()->height();
    // No row is lower than a button: the rows of a page below are there.
    if (down)
        m_rows->makeUpTo(position + page / RowLook::ButtonHeight + 2);
    // The places of rows that changed their height (a hidden row that got a
    // lent medium) are known once the list is laid out and has its height.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int count = m_rows->rowCount();
    const int top = m_rows->rowAt(position)->y();
    if (down) {
        int low = position;
        int high = count - 1;
        while (low < high) { // the last row whose top is at most a page below
            const int middle = low + (high - low + 1) / 2;
            if (m_rows->rowAt(middle)->y() <= top + page)
                low = middle;
            else
                high = middle - 1;
        }
        return std::max(low, std::min(position + 1, count - 1));
    }
    int low = 0;
    int high = position;
    while (low < high) { // the first row whose top is at most a page above
        const int middle = low + (high - low) / 2;
        if (m_rows->rowAt(middle)->y() >= top - page)
            high = middle;
        else
            low = middle + 1;
    }
    return std::min(low, std::max(position - 1, 0));
}

int ListKeyboard::firstInSight() const
{
    // The first row whose top is in sight, by binary search over the rows'
    // places; the last row made when none is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int count = m_rows->rowCount();
    if (count <= 0)
        return -1;
    const int top = -m_list->y();
    int low = 0;
    int high = count - 1;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (m_rows->rowAt(middle)->y() >= top)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void ListKeyboard::goTo(int position, int column)
{
    m_rows->makeUpTo(position + 1);
    QWidget *row = m_rows->rowAt(position);
    QLayout *layout = row ? row->layout() : nullptr;
    if (!layout)
        return;
    QWidget *target = nullptr;
    if (column >= 0 && column < layout->count())
        target = layout->itemAt(column)->widget();
    for (int i = 0; i < layout->count() && (!target || target->focusPolicy() == Qt::NoFocus); ++i)
        target = layout->itemAt(i)->widget(); // the row's first button
    if (!target || target->focusPolicy() == Qt::NoFocus)
        return;
    // A row out of sight is hidden, and a row just added has its place only
    // once the event loop comes round; this does both now.
    m_rows->reveal(row);
    target->setFocus(Qt::OtherFocusReason);
    QScrollBar *scrollBar = m_area->verticalScrollBar();
    if (position == 0) {
        scrollBar->setValue(scrollBar->minimum()); // the top of the list, its margin included
    } else if (position == m_rows->rowCount() - 1) {
        scrollBar->setValue(scrollBar->maximum());
    } else {
        m_area->ensureWidgetVisible(row, 0, 0);
        m_area->ensureWidgetVisible(target, 0, 0); // in a row higher than the list
    }
}

TypeAheadSearch::Rows ListKeyboard::searchedRows() const
{
    TypeAheadSearch::Rows rows;
    rows.count = m_rows->fullCount();
    rows.countBelow = [this](const QString &text) { return m_rows->countBelowAll(text); };
    rows.keyAt = [this](int position) { return m_rows->keyAt(position); };
    return rows;
}
