/*
 * Filters the application's events and swallows presses on row buttons that a recent change may
 * have moved or relabelled. The filter notes the time of mouse and key input before the receiver
 * handles it, so when a click handler calls rowsChanging(), that time is already the click's own;
 * later presses are measured against it.
 */
#include "clickguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QInputEvent>
#include <QStyleHints>
#include <QWidget>

ClickGuard::ClickGuard(QWidget *mediaList, QWidget *personList, QObject *parent)
    : QObject(parent), m_lists{mediaList, personList}
{
    qApp->installEventFilter(this);
}

void ClickGuard::rowsChanging(QAbstractButton *clicked)
{
    m_changeTime = m_lastInput;
    // A button pressed with Space says nothing of where the pointer is.
    if (clicked && m_lastInputWasMouse) {
        // Turns null if the change destroys the button, so no later press can match it.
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
    // The button's parent is its row, so the list is exactly two levels up.
    const QObject *list = object->parent()->parent();
    return list && (list == m_lists[0] || list == m_lists[1]);
}

bool ClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const unsigned long time = static_cast<unsigned long>(static_cast<QInputEvent *>(event)->timestamp());
        m_lastInputWasMouse = true;
        if (!isRowButton(watched))
            break;
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        // The order is tested first because the unsigned difference would wrap. With a change at
        // 1000 and an interval of 400, a press at 1399 is checked, one at 1400 passes.
        if (m_changeTime != 0 && time >= m_changeTime
            && time - m_changeTime < unsigned(QGuiApplication::styleHints()->mouseDoubleClickInterval())) {
            const auto *button = static_cast<QAbstractButton *>(watched);
            if (watched != m_aimed || button->text() != m_aimedText)
                return true;
        }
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
    // An event without a time keeps the last known one.
    if (const auto time = static_cast<unsigned long>(static_cast<QInputEvent *>(event)->timestamp()))
        m_lastInput = time;
    return false;
}
