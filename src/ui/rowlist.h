#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;
class QVBoxLayout;

// The look that medium and person rows share.
namespace RowLook {
inline const QString ContainerStyle = QStringLiteral("border-bottom: 1px solid #DEE2CF");
inline const QString ButtonStyle = QStringLiteral("background: #DEE2CF;");
constexpr int ButtonHeight = 25;
// The height of a one-line label in a row of list: that of the row's
// buttons, or that of a line of text where the font is larger.
int labelHeight(QWidget *list);
// For the title or name label of a row: it takes the width the row leaves
// it, however long its text, and shows as much of the text as fits there
// (the whole text is in the tool tips of the row). A label's text would otherwise
// be its least width, and a long title would widen the whole list.
inline const QSizePolicy ClippedText(QSizePolicy::Ignored, QSizePolicy::Preferred);

// A box layout with margin 0 for a row, to be filled and then installed with
// QWidget::setLayout. A layout posts a layout request at its first change
// after it was last activated; this one has that first change (the margins)
// while it has no widget yet, so it posts none. That matters: Qt compares
// every posted layout request with all events still queued, and while the
// library loads that queue holds one polish request per widget built so far,
// so one request per row made loading quadratic. The layout is activated when
// its row is shown, like every layout.
template <class BoxLayout>
BoxLayout *newRowLayout()
{
    auto *layout = new BoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}
} // namespace RowLook

// How the rows of a large library are made: a list of up to builtBeforeShow
// rows is made whole before the window shows; a longer one gets its first
// slice then and the rest in slices while the window already takes input,
// each slice at most sliceRows rows and, once sliceMs milliseconds have gone
// into it, ended with the next row.
namespace RowFill {
struct Settings
{
    int builtBeforeShow = 1000;
    int sliceRows = 200;
    int sliceMs = 20;
    // Made rows are placed into their list at least this many at a time, and
    // in batches of at least a part of the list's rows so far: each batch
    // costs a pass of Qt's layout over all rows of the list, so that the
    // batches grow with the list and the passes cost a fixed multiple of
    // the rows in all, however long the list.
    int placeRows = 300;
    int batchesPerList = 8;
    // A list of up to this many rows shows all of them; a longer one only
    // those in sight (see RowList). A short list costs Qt little to walk,
    // and scrolling it then shows no rows. A list that shows all its rows
    // goes on showing all while rows added to it make it up to a tenth
    // longer than this: its first added row would otherwise hide every row
    // out of sight, and each add after it, which scrolls to the new row,
    // would show the rows around it, which costs more than the pass over a
    // few more shown rows that it saves.
    int showAllRows = 1000;
    // A long list hides the rows shown out of sight once more than this many
    // rows are shown.
    int shownRowsAtMost = 200;
};
Settings &settings();
} // namespace RowFill

// One of the two lists of rows, media or persons. The rows stand in the list's
// layout ordered by a key (title or name) in alphabetical order (TitleOrder),
// a newer row before older ones with an equal key, and the layout's last item
// (the spacer) stays last. Beside the layout the list keeps its keys in order,
// so that a row's place is found by binary search, and an index of the row
// widgets by object name, so that a widget is found without searching the
// widget tree.
//
// Only the rows in sight are shown, with a few on either side and the row
// that holds the keyboard focus; every other row is hidden and keeps its
// place and height in the layout. Qt walks every shown widget of a page when
// the page is hidden or shown, and each shown row costs that walk its six
// widgets: with the rows out of sight hidden, switching pages costs the same
// at 100 rows as at 100,000. Scrolling shows the rows that come into sight
// before anything is painted.
//
// It owns the order and the keys of the rows, the index of names, which rows
// are shown, and the rows still to come; the rows themselves belong to the
// list's widget (their Qt parent). It neither makes a row nor deletes one:
// the window's operations build and destroy rows and tell the list (insert,
// take, the maker of setMaker). It knows neither the store nor the window.
class RowList
{
public:
    RowList();
    ~RowList();
    RowList(const RowList &) = delete;
    RowList &operator=(const RowList &) = delete;

    // The list shows in area: the rows stand in the layout of area's widget,
    // and Tab reaches area just before the first row's buttons. Spares the
    // rows the work that Qt does for every widget of a window on occasions
    // that do not concern them. The layout of area's widget is replaced by
    // one of the same kind, spacing, margins and items, which is returned;
    // the layout given must hold no widget.
    QVBoxLayout *setScrollArea(QScrollArea *area);

    // Shows the rows that are in sight, or next to it, and hides the others
    // that were shown. Called whenever the list scrolls, is laid out or
    // changes its size.
    void showInSight();
    // Gets row ready to take the focus or to be scrolled to: placed (made
    // rows waiting to be placed before it are placed first), laid out and
    // shown.
    void reveal(QWidget *row);
    // After part of a row (a person's lent list) got or lost a widget: the
    // list takes the row's new height, also while the row is hidden.
    void refit(QWidget *part);
    // How many rows are shown (for tests and the benchmark).
    int shownCount() const;

    // How many rows have a key that compares less than key.
    int countBelow(const QString &key) const;

    // Puts row into the layout at the place of its key, and its buttons into
    // the Tab order at the same place. Among rows with an equal key it goes
    // first, or below amongEqual of them (as many as there are at most).
    void insert(QWidget *row, const QString &key, int amongEqual = 0);
    // How many rows with a key equal to row's stand above it; -1 when row is
    // not in the layout.
    int placeAmongEqual(const QWidget *row, const QString &key) const;
    // Where row stands in the layout, counted from the top; -1 when it is
    // not in the layout.
    int positionOf(const QWidget *row, const QString &key) const;

    // Takes row out of the layout and forgets the names of row and of all
    // widgets below it. The row itself is left to the caller. Returns the
    // position the row had, or -1 when it was not in the list.
    int take(QWidget *row, const QString &key);

    // Puts row at the end of the list (its key sorts after, or with, the
    // keys of all rows there) and into the Tab order after the last row.
    void append(QWidget *row, const QString &key);

    // Rows still to come, known by their key and their record's ID; the
    // row is made from the record in the store. While any are left the list is filling: the rows in the layout
    // are the top of the list, the ones to come stand below them in this
    // order. They are made first (row set: the widgets exist, hidden, and
    // are found by name), then placed into the layout in batches, since
    // every change of a long layout costs a pass over all its rows.
    struct Pending
    {
        QString key;
        int id;
        QWidget *row = nullptr;
    };
    // rows must be in list order, none made.
    void setPending(std::vector<Pending> rows);
    // Makes rows to come and places them until count rows are in the layout
    // or none is left to come; set by the owner, who knows how a row is made.
    void setMaker(std::function<void(int count)> makeUpTo) { m_makeUpTo = std::move(makeUpTo); }
    void makeUpTo(int count);
    // The rows of the list when filled: those in the layout and those to come.
    int fullCount() const { return rowCount() + pendingCount(); }
    // countBelow and the key at a position, over the filled list.
    int countBelowAll(const QString &key) const;
    QString keyAt(int position) const;
    bool isFilling() const { return m_next < m_pending.size(); }
    int pendingCount() const { return int(m_pending.size() - m_next); }
    // Rows made and waiting to be placed, and whether any is still to make.
    int madeCount() const { return int(m_made); }
    bool hasUnmade() const { return m_next + m_made < m_pending.size(); }
    // The next row to make; made() records its widgets.
    const Pending &nextUnmade() const { return m_pending[m_next + m_made]; }
    void made(QWidget *row) { m_pending[m_next + m_made++].row = row; }
    // Leaves the next row to make out (its record is gone).
    void skipUnmade() { m_pending.erase(m_pending.begin() + std::ptrdiff_t(m_next + m_made)); }
    // Appends up to count made rows to the layout and returns them.
    std::vector<QWidget *> placeMade(int count);
    // Forgets a row still to come that was not made; false when there is none
    // with that ID.
    bool dropPending(int id, const QString &key);

    // The sort order of the list: orders keys alphabetically (TitleOrder).
    static bool lessKey(const QString &a, const QString &b);
    // Puts rows (given in the order they were added) into list order: by
    // key, and among equal keys the one added later first.
    static void sortIntoListOrder(std::vector<Pending> &rows);

    // The rows that exist, in the layout.
    int rowCount() const { return int(m_keys.size()); }
    // The row at position, counted from the top.
    QWidget *rowAt(int position) const;

    // Makes widget findable by its object name.
    void addName(QWidget *widget);
    // Forgets widget's object name.
    void removeName(QWidget *widget);

    template <class T>
    T *find(const QString &objectName) const;

private:
    QWidget *findWidget(const QString &objectName) const { return m_names.value(objectName); }

    void placeInTabOrder(QWidget *row, int position) const;
    // A row joins the list: hidden unless it is to show at once.
    void adopt(QWidget *row, int position);
    // Lays out the list now when rows were placed or taken since it was
    // last laid out, and gives it its new height.
    void placeRows();
    // Shows or hides rows with the list's layout switched off and told that
    // nothing moves: Qt would lay out the whole list for each of them, and
    // once more afterwards.
    void setRowsVisible(const std::vector<QWidget *> &rows, bool visible);
    // The row that holds the keyboard focus, or none.
    QWidget *focusRow() const;
    // The busy cursor over the list while rows are still to come.
    void updateBusyCursor();

    QScrollArea *m_area = nullptr;
    QWidget *m_list = nullptr;
    QPointer<QObject> m_watcher;
    std::vector<QWidget *> m_shown; // rows shown, in no particular order
    bool m_showing = false;
    // The list showed all its rows when last in sight, and was not filling.
    bool m_showsAll = false;
    // Rows were placed or taken, or changed their height, since the list was
    // last laid out: their places are not known before it is laid out again.
    // (Showing or hiding a row changes no place.)
    bool m_placesStale = false;
    bool m_busy = false;
    std::unique_ptr<QWidget> m_mouseHolder;
    std::function<void(int)> m_makeUpTo;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_focusAnchor = nullptr;
    std::vector<QString> m_keys; // in the order of the rows
    std::vector<Pending> m_pending; // from m_next on: the rows to come
    std::size_t m_next = 0;
    std::size_t m_made = 0; // made rows to come, from m_next on
    QHash<QString, QWidget *> m_names;
};

template <class T>
T *RowList::find(const QString &objectName) const
{
    return qobject_cast<T *>(findWidget(objectName));
}


// The ID of the row that holds button: the row container, the button's
// parent, is named by the decimal ID.
int rowIdOf(const QObject *button);
