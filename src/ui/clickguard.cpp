#include "clickguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QInputEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

ClickGuard::ClickGuard(QWidget *mediaList, QWidget *personList, QObject *parent)
    : QObject(parent), m_lists{mediaList, personList}
{
    // The lists' window gets its window-system window when it is shown; it
    // is watched from then on. Any other window (a dialog, a message box) is
    // watched once it has the keyboard, which it takes when it shows.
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
    QWidget *under = QApplication::widgetAt(QCursor::pos());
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

QAbstractButton *ClickGuard::rowButtonAt(const QObject *window, const QPoint &pos) const
{
    // Qt gives a press to the widget under the pointer, as found here; a
    // window blocked by a dialog gets none.
    QWidget *top = m_lists[0]->window();
    if (window != top->windowHandle())
        return nullptr;
    QWidget *under = top->childAt(pos);
    return isRowButton(under) ? static_cast<QAbstractButton *>(under) : nullptr;
}

bool ClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType()) {
        // The lists' window: shown, it has its window-system window.
        if (event->type() == QEvent::Show) {
            if (QWindow *window = static_cast<QWidget *>(watched)->windowHandle())
                watch(window);
        }
        return false;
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
