#pragma once

#include "borrowerchoice.h"
#include "databasereader.h"
#include "lendingstore.h"
#include "librarydifference.h"
#include "librarycommands.h"
#include "librarysession.h"
#include "rowlist.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class ClickGuard;
class LiveMerge;
class QTimer;
class QUndoStack;

namespace Ui {
class MainWindow;
}
using MainWindowForm = Ui::MainWindow;

// The one window of the program. It owns the run-time state: the form with
// its widget tree, the library in memory, the rows and the pending error, and
// it conducts the run: the session of the library folder (librarysession.h)
// reads and saves the library, the borrower choice (borrowerchoice.h) asks
// to whom a medium goes, the commands (librarycommands.h) make the history.
// Every change of the library goes through one of its operations, which
// update the store and the rows on screen together. Its operations are
// defined in the files of src/ui named for them (mediumrows.cpp,
// personrows.cpp, lending.cpp, deleting.cpp, inputforms.cpp, history.cpp).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows a pending error and ends the process; returns when none is pending.
    void reportErrors();
    void fillSampleLibrary();
    void loadDatabase();
    void saveDatabase();
    // Makes the destructor end the process with status right after saving,
    // instead of taking the widgets down first (see quickend.h).
    void endProcessAfterSaving(int status) { processEndStatus = status; }

    // Stores a medium under id (-1: a new ID) and shows its row. Returns the
    // medium's ID, or -1 when no new ID was left. A medium brought back by a
    // step of the history goes below amongEqual rows of an equal title (see
    // placeAmongEqual), at its old place; a new one goes above them.
    int addMedium(int type, const QString &title, const QString &detail, int id, int amongEqual = 0);
    // How many media (ofMedia) or persons have a title or name that compares
    // less than text in alphabetical order (TitleOrder): the place of a new row.
    int sortedRowIndex(const QString &text, bool ofMedia) const;
    // Stores a person under id (-1: a new ID) and shows the row. Returns the
    // person's ID, or -1 when no new ID was left. amongEqual as for addMedium.
    int addPerson(const QString &name, int id, int amongEqual = 0);
    // How many rows with a title or name equal to the record's stand above
    // its row (0 for a row not in the list yet).
    int placeAmongEqual(bool ofMedia, int id) const;
    void lendMedium(int mediumId, int personId);
    // Lends the medium again as a loan that was taken back, at its old place
    // in the borrower's lent list (see LendingStore::restoreLoan).
    void restoreLoan(int mediumId, int personId, quint64 serial);
    void returnMedium(int mediumId);
    void removeMedium(int mediumId);
    void removePerson(int personId);
    void prepareForms();

    const LendingStore &lendingStore() const { return store; }
    // Whether every row of both lists is made. A large library shows its
    // window with the top of each list and makes the rest in the background.
    bool rowsComplete() const { return !mediaRows.isFilling() && !personRows.isFilling(); }

    // The changes of this run, to be taken back (Ctrl+Z) and made again
    // (Ctrl+Shift+Z, Ctrl+Y) one by one.
    QUndoStack &history() const { return *changes; }
    // Shows the page of the list that holds the row of id and scrolls the
    // row into view, after a change was taken back or made again.
    void revealRow(bool ofMedia, int id);
    // Where the row of id stands in its list, counted from the top; -1 when
    // it is not in the list (yet).
    int rowPosition(bool ofMedia, int id) const;

    // Brings the library and its rows to merged, a library merged with the
    // changes of another program, by the steps of changes (from the library
    // as it is now to merged), outside the history (see outsidechanges.cpp).
    void takeOutsideChanges(const LibrarySnapshot &merged, const LibraryDifference &changes);

private slots:
    void deleteMediumButton();
    void deletePersonButton();
    void retlendMediumButton();
    void addMediumButton();
    void addPersonButton();
    void changeMediaInput();

private:
    // The title or name that places the record's row (empty for none).
    QString rowKey(bool ofMedia, int id) const;
    MainWindowForm *ui;
    LendingStore store;
    bool dbReadFailed;
    bool errorOccurred;
    QString errorText;
    // The faulty line at which loading stopped, for the message.
    DamagedLine damagedLine;

    RowList mediaRows;
    RowList personRows;
    // Loading fills the store alone; the rows are made from the store
    // afterwards, in list order: appended rather than inserted, each placed
    // once. The IDs in the order they were read, since of two equal titles
    // or names the one read later stands above.
    std::vector<int> mediaAsRead;
    std::vector<int> personsAsRead;
    // Stores a record without a row, as addMedium and addPerson do.
    int storeMedium(int type, const QString &title, const QString &detail, int id);
    int storePerson(const QString &name, int id);
    QTimer *fillTimer = nullptr;
    // Ends the fill's timer once every row is made.
    void stopRowFill();
    void startRowFill();
    void fillSlice();
    // Makes up to count rows of the list still to come, at most for
    // milliseconds (when given), and returns how many.
    int makeRows(bool ofMedia, int count, int milliseconds = 0);
    // Puts up to count made rows into the list.
    void placeRows(bool ofMedia, int count);
    // Makes and places the rows to come until the list holds count rows
    // (or all): for a key or a new row that goes beyond the rows there.
    void makeRowsUpTo(bool ofMedia, int count);
    QWidget *makeMediumRow(const Medium &medium);
    QWidget *makePersonRow(const Person &person);
    // The lent state of a medium row, and a person's entry for a lent medium.
    void showLoanInRow(const Medium &medium, const Person &borrower);
    // Adds the medium's entry to a borrower's lent list, at place (-1: last).
    void addLentEntry(QWidget *lentList, const Medium &medium, int place = -1);
    // Takes the medium's entry out of its borrower's lent list, if there is one.
    void removeLentEntry(int mediumId, int borrower);
    // The fixed height of the lendee labels, found when the forms are prepared.
    int lendeeHeight = 0;

    // The library folder of this run: its lock, its files, the recovery
    // record and the save.
    LibrarySession session;

    std::optional<int> processEndStatus;
    // Watches the files while the window runs, and merges another program's
    // changes into the library.
    std::unique_ptr<LiveMerge> liveMerge;

    QUndoStack *changes;
    void prepareHistory();
    void undoChange();
    void redoChange();
    void stepHistory(bool back);
    // Where the keyboard focus goes after a step of the history: to the row
    // it showed, or the row now at its place.
    void focusRevealedRow(const LibraryCommands::FocusTarget &revealed, const QString &buttonKind);
    ClickGuard *clickGuard = nullptr;
    void makeLoan(int mediumId, int personId, std::optional<quint64> serial);

    // Asks to whom a medium is lent.
    BorrowerChoice borrowerChoice;
};
