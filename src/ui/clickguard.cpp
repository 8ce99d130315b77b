#include "clickguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

ClickGuard::ClickGuard(QWidget *mediaList, QWidget *personList, QObject *parent)
    : QObject(parent), m_lists{mediaList, personList}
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
    m_changeTime = m_lastInput;
    // A button pressed with Space says nothing of where the pointer is.
    if (clicked && m_lastInputWasMouse) {
        m_aimed = clicked;
        m_aimedText = clicked->text();
        return;
    }
    // Where the pointer stands is known from the windows' own events: asking
    // the window system would wait for its answer, at every change.
    QWidget *under = widgetAt(m_pointerWindow, m_pointerPos);
    m_aimed = under;
    auto *button = qobject_cast<QAbstractButton *>(under);
    m_aimedText = button ? button->text() : QString();
}

bool ClickGuard::isRowButton(const QObject *object) const
{
    if (!qobject_cast<const QAbstractButton *>(object) || !object->parent())
        return false;
    const QObject *list = object->parent()->parent();
    return list && (list == m_lists[0] || list == m_lists[1]);
}

QWidget *ClickGuard::widgetAt(const QObject *window, const QPoint &pos) const
{
    // Qt gives a press to the widget under the pointer, as found here. The
    // row buttons are in the lists' window.
    QWidget *top = m_lists[0]->window();
    return window && window == top->windowHandle() ? top->childAt(pos) : nullptr;
}

QAbstractButton *ClickGuard::rowButtonAt(const QObject *window, const QPoint &pos) const
{
    QWidget *under = widgetAt(window, pos);
    return isRowButton(under) ? static_cast<QAbstractButton *>(under) : nullptr;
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
    case QEvent::MouseButtonDblClick:
        m_pointerWindow = static_cast<QWindow *>(watched);
        m_pointerPos = static_cast<QMouseEvent *>(event)->pos();
        break;
    case QEvent::Enter:
        m_pointerWindow = static_cast<QWindow *>(watched);
        m_pointerPos = static_cast<QEnterEvent *>(event)->pos();
        return false;
    case QEvent::Leave:
        if (m_pointerWindow == watched)
            m_pointerWindow = nullptr;
        return false;
    default:
        break;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const unsigned long time = static_cast<unsigned long>(mouse->timestamp());
        m_lastInputWasMouse = true;
        // The window is told of the second press of a double click twice:
        // as a press, which Qt hands to no widget, and then as the double
        // click, which it hands on as the press.
        if (event->type() == QEvent::MouseButtonPress && mouse->flags().testFlag(Qt::MouseEventCreatedDoubleClick))
            break;
        // Only a double click, or a press right after a change, needs to
        // know what it is on (Qt searches the rows under the pointer for it).
        const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
        const bool rightAfterChange = m_changeTime != 0 && time >= m_changeTime
            && time - m_changeTime < unsigned(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        if (!doubleClick && !rightAfterChange)
            break;
        QAbstractButton *button = rowButtonAt(watched, mouse->pos());
        if (button && (doubleClick || button != m_aimed || button->text() != m_aimedText))
            return true;
        break;
    }
    case QEvent::MouseButtonRelease:
        m_lastInputWasMouse = true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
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
