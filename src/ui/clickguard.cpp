#include "clickguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

namespace {

template <typename Event>
QPoint onScreen(const Event *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition().toPoint();
#else
    return event->globalPos();
#endif
}

QPoint inWindow(const QEnterEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position().toPoint();
#else
    return event->pos();
#endif
}

// Whether b is within the double-click distance of a, as the platform
// tells a double click: on neither axis farther.
bool near(const QPoint &a, const QPoint &b)
{
    const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    return qAbs(a.x() - b.x()) <= distance && qAbs(a.y() - b.y()) <= distance;
}

bool within(unsigned long time, unsigned long since)
{
    return since != 0 && time >= since
        && time - since < unsigned(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

} // namespace

ClickGuard::ClickGuard(QWidget *mediaList, QWidget *personList, QAbstractButton *addMedium,
                       QAbstractButton *addPerson, QObject *parent)
    : QObject(parent), m_lists{mediaList, personList}, m_addButtons{addMedium, addPerson}
{
    // The lists' window gets its window-system window when it is shown, and
    // so do its dialogs and message boxes; each is watched from then on. Any
    // other window is watched once it has the keyboard.
    mediaList->window()->installEventFilter(this);
    if (QWindow *window = mediaList->window()->windowHandle())
        watch(window);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window)
            watch(window);
    });
}

void ClickGuard::watch(QWindow *window)
{
    // Installed again, a filter is still called once per event.
    window->installEventFilter(this);
}

void ClickGuard::rowsChanging(QAbstractButton *clicked)
{
    // Where the pointer rests is known from the windows' own events: asking
    // the window system would wait for its answer, at every change. Where
    // the pointer was never seen, it comes from elsewhere when it comes.
    m_changeTime = m_pointerSeen ? m_lastInput : 0;
    m_changeAt = m_pointerAt;
    // A button pressed with Space says nothing of where the pointer is.
    if (clicked && m_lastInputWasMouse) {
        m_aimed = clicked;
        m_aimedText = clicked->text();
        return;
    }
    QWidget *under = widgetAt(m_pointerWindow, m_pointerPos);
    m_aimed = under;
    auto *button = qobject_cast<QAbstractButton *>(under);
    m_aimedText = button ? button->text() : QString();
}

void ClickGuard::adding()
{
    rowsChanging();
    // The add button under a resting pointer now adds from an emptied form.
    if (m_aimed == m_addButtons[0] || m_aimed == m_addButtons[1])
        m_aimed = nullptr;
}

bool ClickGuard::isGuarded(const QObject *object) const
{
    if (!qobject_cast<const QAbstractButton *>(object) || !object->parent())
        return false;
    if (object == m_addButtons[0] || object == m_addButtons[1])
        return true;
    const QObject *list = object->parent()->parent();
    return list && (list == m_lists[0] || list == m_lists[1]);
}

QWidget *ClickGuard::widgetAt(const QObject *window, const QPoint &pos) const
{
    // Qt gives a press to the widget under the pointer, as found here. The
    // row buttons and the forms are in the lists' window.
    QWidget *top = m_lists[0]->window();
    return window && window == top->windowHandle() ? top->childAt(pos) : nullptr;
}

QAbstractButton *ClickGuard::guardedAt(const QObject *window, const QPoint &pos) const
{
    QWidget *under = widgetAt(window, pos);
    return isGuarded(under) ? static_cast<QAbstractButton *>(under) : nullptr;
}

bool ClickGuard::drops(const QObject *window, const QMouseEvent *press)
{
    const auto time = static_cast<unsigned long>(press->timestamp());
    const QPoint at = onScreen(press);
    const bool doubleClick = press->type() == QEvent::MouseButtonDblClick && within(time, m_pressTime)
        && near(at, m_pressAt);
    if (!doubleClick) {
        m_pressTime = time;
        m_pressAt = at;
    }
    // Only a double click, or a press right after a change where the
    // pointer rested, needs to know what it is on (Qt searches the rows
    // under the pointer for it).
    const bool rightAfterChange = within(time, m_changeTime) && near(at, m_changeAt);
    if (!doubleClick && !rightAfterChange)
        return false;
    QAbstractButton *button = guardedAt(window, press->pos());
    return button && (doubleClick || button != m_aimed || button->text() != m_aimedText);
}

bool ClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::ChildAdded: {
            // A dialog or message box of the window: watched as it shows.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType() && static_cast<QWidget *>(child)->isWindow())
                child->installEventFilter(this);
            break;
        }
        case QEvent::Show:
            // Shown, a window has its window-system window.
            if (QWindow *window = static_cast<QWidget *>(watched)->windowHandle())
                watch(window);
            break;
        default:
            break;
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_pointerWindow = static_cast<QWindow *>(watched);
        m_pointerPos = mouse->pos();
        m_pointerAt = onScreen(mouse);
        m_pointerSeen = true;
        break;
    }
    case QEvent::Enter: {
        auto *enter = static_cast<QEnterEvent *>(event);
        m_pointerWindow = static_cast<QWindow *>(watched);
        m_pointerPos = inWindow(enter);
        m_pointerAt = onScreen(enter);
        m_pointerSeen = true;
        if (m_changeTime != 0 && !near(m_pointerAt, m_changeAt))
            m_changeTime = 0;
        return false;
    }
    case QEvent::Leave:
        if (m_pointerWindow == watched)
            m_pointerWindow = nullptr;
        return false;
    default:
        break;
    }
    switch (event->type()) {
    case QEvent::MouseMove:
        // Gone from where it rested at the change, the pointer went for
        // whatever it reaches next.
        if (m_changeTime != 0 && !near(m_pointerAt, m_changeAt))
            m_changeTime = 0;
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_lastInputWasMouse = true;
        // The window is told of the second press of a double click twice:
        // as a press, which Qt hands to no widget, and then as the double
        // click, which it hands on as the press.
        if (event->type() == QEvent::MouseButtonPress && mouse->flags().testFlag(Qt::MouseEventCreatedDoubleClick))
            break;
        if (drops(watched, mouse))
            return true;
        break;
    }
    case QEvent::MouseButtonRelease:
        m_lastInputWasMouse = true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Enter held down acts once. The window system repeats a key held
        // down as a release and a press at the same moment; Qt marks them as
        // repeats when it finds the press already waiting as it handles the
        // release, and a press it did not find is told by its time.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const auto time = static_cast<unsigned long>(key->timestamp());
            if (event->type() == QEvent::KeyRelease) {
                m_enterReleased = time;
            } else if (key->isAutoRepeat() || (time != 0 && time == m_enterReleased)) {
                return true;
            }
        }
        m_lastInputWasMouse = false;
        break;
    }
    case QEvent::ShortcutOverride:
        m_lastInputWasMouse = false;
        break;
    default:
        return false;
    }
    if (const auto time = static_cast<unsigned long>(static_cast<QInputEvent *>(event)->timestamp()))
        m_lastInput = time;
    return false;
}
