#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWindow>

class QAbstractButton;
class QWidget;

// Keeps a click on a row button to what the user aimed at. Rows move when
// one is deleted, taken back or brought back, and a button changes its
// meaning when a medium is lent or returned: the second click of a double
// click, or any click that follows such a change within the double-click
// interval, would land on a button the user never saw there. So:
//
// - the second click of a double click on a row button does nothing (the
//   first has acted);
// - a press on a row button within the double-click interval after the rows
//   changed does nothing, unless the button is the one that was under the
//   pointer before the change and still reads the same.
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
class ClickGuard : public QObject
{
public:
    // Watches the row buttons of the two lists (the widgets that hold the
    // rows) and the input of the program's windows.
    ClickGuard(QWidget *mediaList, QWidget *personList, QObject *parent);

    // To be called just before a change of the rows that the user started:
    // with the row button whose click makes it, or with none when the change
    // comes from elsewhere (a key, a dialog, the form); then, as for a button
    // pressed with Space, whatever stands under the pointer counts as aimed
    // at: where the pointer was last seen over the program's windows.
    void rowsChanging(QAbstractButton *clicked = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isRowButton(const QObject *object) const;
    void watch(QWindow *window);
    // The widget of the lists' window that a press at pos of window goes
    // to, and the row button, or none.
    QWidget *widgetAt(const QObject *window, const QPoint &pos) const;
    QAbstractButton *rowButtonAt(const QObject *window, const QPoint &pos) const;

    QWidget *m_lists[2];
    unsigned long m_lastInput = 0; // the time of the latest input event
    bool m_lastInputWasMouse = false;
    unsigned long m_changeTime = 0; // 0: no change to guard against
    QPointer<QWidget> m_aimed;
    QString m_aimedText;
    // The window the pointer is over, and where in it (none: outside the
    // program's windows, or not seen yet).
    QPointer<QWindow> m_pointerWindow;
    QPoint m_pointerPos;
};
