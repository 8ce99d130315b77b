#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QKeyEvent;
class QScrollArea;
class QWidget;
class RowList;

// The keyboard of the two lists. TypeAheadSearch keeps the text typed and
// its time, and nothing of the rows: it is given them (Rows) at each key and
// touches no widget. ListKeyboard moves the focus and scrolls, and has the
// list make the rows up to the one gone to (RowList::makeUpTo); it never
// changes a row or the order of the rows, and knows neither the store nor
// the window.
//
// Jumping to a row by typing the start of its key (title or name), as in
// Qt's item views, without any widget. Letters typed within the interval of
// each other add up to one text ("ha" finds "Hamlet"); a letter typed after
// a longer pause starts a new text and looks from the row after the current
// one, so that pressing one letter again and again steps through the rows
// that start with it, and so does repeating one letter quickly ("hhh").
// The search wraps around at the end of the list.
class TypeAheadSearch
{
public:
    // The rows searched, in the order of the list: how many there are, how
    // many have a key that compares less than a text (in the list's order,
    // TitleOrder), and the key of the row at a position.
    struct Rows
    {
        int count = 0;
        std::function<int(const QString &)> countBelow;
        std::function<QString(int)> keyAt;
    };

    explicit TypeAheadSearch(int intervalMs) : m_interval(intervalMs) {}
    void setInterval(int intervalMs) { m_interval = intervalMs; }

    // text typed at nowMs (a steady clock in milliseconds) while the row at
    // current has the focus (-1: none). Returns the row to go to, or -1 when
    // no row matches (the focus stays where it is).
    int type(const QString &text, qint64 nowMs, int current, const Rows &rows);

    // Whether text typed at nowMs continues the search: a blank then belongs
    // to the text searched, else it presses the focused button.
    bool continues(qint64 nowMs) const;

    // The text searched for since the last pause.
    QString typed() const { return m_typed; }
    // Ends the text typed: the next letter starts a new one, and a blank
    // presses the focused button.
    void reset()
    {
        m_typed.clear();
        m_last = -1;
    }

    // The first row at or after from (wrapping around at the end) whose key
    // starts with text (TitleOrder::startsWith), or -1. Costs a binary search
    // and two keys: the rows that start with text stand together, from
    // countBelow(text) on. A text that ends in digits costs a look at each
    // key that has a number in their place.
    static int findFrom(const QString &text, int from, const Rows &rows);

private:
    int m_interval;
    QString m_typed;
    qint64 m_last = -1;
};

// The keyboard in a list of rows (the scroll area of the media or of the
// persons). While a row's button has the focus:
// - Home and End (also with Ctrl) go to the same button of the first and the
//   last row, Page Up and Page Down a page of rows up and down, the arrows
//   Up and Down one row; the row gone to is scrolled into view.
// - Typing the start of a title or name goes to that row (TypeAheadSearch);
//   so it does while the list itself has the focus, to the row's first
//   button.
// While the list itself has the focus, Home and End go to the first button
// of the first and the last row, the arrows Up and Down and Page Up and
// Page Down to that of the first row in sight.
// While the list still fills, each key goes where it goes in the filled
// list: the rows up to the one gone to are made first.
// It listens to the focused widget only, and only while that is in the list.
class ListKeyboard : public QObject
{
public:
    // keyOf gives the key (title or name) of a row of rows.
    ListKeyboard(QScrollArea *area, RowList *rows, std::function<QString(QWidget *row)> keyOf);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged(QWidget *old, QWidget *now);
    bool keyPressed(QWidget *focused, QKeyEvent *event);
    // The row (a direct child of the list's widget) that holds widget, or none.
    QWidget *rowOf(QWidget *widget) const;
    int positionOf(QWidget *row) const;
    int pageFrom(int position, bool down) const;
    // The first row in sight, or -1 when no row is made.
    int firstInSight() const;
    void goTo(int position, int column);
    TypeAheadSearch::Rows searchedRows() const;

    QScrollArea *m_area;
    QPointer<QWidget> m_list; // the area's widget, which holds the rows
    RowList *m_rows;
    std::function<QString(QWidget *)> m_keyOf;
    QPointer<QWidget> m_watched;
    TypeAheadSearch m_search;
    QElapsedTimer m_clock;
};
