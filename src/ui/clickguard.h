#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWindow>

class QAbstractButton;
class QMouseEvent;
class QWidget;

// Keeps a click on a row button, or on a form's add button, to what the
// user aimed at. Rows move when one is added, deleted, taken back or
// brought back, a button changes its meaning when a medium is lent or
// returned, and an add empties its form: the second click of a double
// click, or a click that follows such a change with the pointer still where
// it was, would land on a button the user never saw there. So a press on
// such a button does nothing when it is
//
// - the second press of a double click: within the double-click interval
//   and the double-click distance of the first press (the first has acted);
// - a press within the double-click interval after a change, with the
//   pointer still within the double-click distance of where it was at the
//   change, unless the button is the one that was under the pointer then
//   and still reads the same: a row or a button that slid under a resting
//   pointer.
//
// A press after the pointer moved farther than the double-click distance
// since the change acts at once, however soon: the user went for it. The
// distance is the one the platform uses to tell a double click
// (QStyleHints::mouseDoubleClickDistance).
//
// Enter held down acts once: the key's repeats are dropped, so that an add
// from a form field adds once and does not go on to the emptied form.
//
// Times are those of the input events (the window system's clock), so a
// program busy with the first click does not turn a quick second click into
// a deliberate one. A change made without an input event with a time (as in
// a program driven by code) guards nothing. A deliberate click a moment
// later, and the keyboard, work as always.
//
// The guard watches the input where the window system delivers it: at the
// windows of the program (the main window, each of its dialogs and message
// boxes from its first show, and any other window once it has the
// keyboard), before Qt hands it on to the widget under the pointer or with
// the focus. Watching every event of every widget instead
// would cost each of the program's many events a call, showing and hiding
// rows included.
//
// It owns only its filters and what it remembers of the latest input, press
// and change. It only drops presses and repeats: it never presses, changes
// or moves a widget, and it knows neither the store nor the window's
// operations, which tell it of a change (rowsChanging, adding).
class ClickGuard : public QObject
{
public:
    // Watches the row buttons of the two lists (the widgets that hold the
    // rows), the forms' add buttons, and the input of the program's
    // windows.
    ClickGuard(QWidget *mediaList, QWidget *personList, QAbstractButton *addMedium, QAbstractButton *addPerson,
               QObject *parent);

    // To be called just before a change of the rows that the user started:
    // with the row button whose click makes it, or with none when the change
    // comes from elsewhere (a key, a dialog, the form); then, as for a button
    // pressed with Space, whatever stands under the pointer counts as aimed
    // at: where the pointer was last seen over the program's windows.
    void rowsChanging(QAbstractButton *clicked = nullptr);
    // The same, for an add through a form, which empties the form: a press
    // on its add button right after, with the pointer resting there, would
    // add nothing.
    void adding();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isGuarded(const QObject *object) const;
    void watch(QWindow *window);
    // The widget of the lists' window that a press at pos of window goes
    // to, and the guarded button, or none.
    QWidget *widgetAt(const QObject *window, const QPoint &pos) const;
    QAbstractButton *guardedAt(const QObject *window, const QPoint &pos) const;
    // Whether the press (a press or a double click) is to be dropped.
    bool drops(const QObject *window, const QMouseEvent *press);

    QWidget *m_lists[2];
    QAbstractButton *m_addButtons[2];
    unsigned long m_lastInput = 0; // the time of the latest input event
    bool m_lastInputWasMouse = false;
    // The latest press that began a click (not the second of a double
    // click): its time and where on the screen (time 0: none yet).
    unsigned long m_pressTime = 0;
    QPoint m_pressAt;
    unsigned long m_enterReleased = 0; // the time Enter was last released
    // The latest change: its time (0: no change to guard against), where
    // the pointer rested on the screen then, and what it was on.
    unsigned long m_changeTime = 0;
    QPoint m_changeAt;
    QPointer<QWidget> m_aimed;
    QString m_aimedText;
    // The window the pointer is over, and where in it (none: outside the
    // program's windows, or not seen yet), and where on the screen it was
    // last seen (whether seen at all).
    QPointer<QWindow> m_pointerWindow;
    QPoint m_pointerPos;
    QPoint m_pointerAt;
    bool m_pointerSeen = false;
};
