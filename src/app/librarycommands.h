#pragma once

#include <QSet>
#include <QStringList>

#include <optional>

class MainWindow;
class QUndoCommand;
class QUndoStack;

// Every change of the library that the user makes is one command on the
// window's history. Taking a command back puts the library and its rows where
// they were before it; making it again gives the state it gave the first
// time, IDs included. Commands change the library only through the window's
// operations, so the store and the rows stay together, and they keep copies
// of what a removed record held, never the record itself (records belong to
// the store alone).
//
// A command owns its copies and the focus target of its latest step; the
// history (QUndoStack) owns the commands. Commands read the store through
// the window (lendingStore(), read only), reach the rows only through the
// window's revealRow and rowPosition, never a widget of their own, and write
// no file: the save at the end of the run writes what they did.
//
// The history takes commands back in the reverse order of their making, so a
// command meets the library as it left it. Should a record it needs be gone
// all the same, or an ID it would give back be taken, it leaves that part out
// instead of making the library inconsistent.
namespace LibraryCommands {

// Where the keyboard focus goes after a command was taken back or made
// again: the row of the record it showed (ofMedia, id), or, when the step
// took that row away, the row now at the place it had (takenFrom, -1 when
// it was not in the list).
struct FocusTarget
{
    bool ofMedia = true;
    int id = -1;
    int takenFrom = -1;
};
// What the latest undo() or redo() of command showed; none when it showed
// no row (or it is not a command of the library).
std::optional<FocusTarget> focusAfterStep(const QUndoCommand *command);

// A change that another program made to the library, merged in while the
// program runs, is no step of the history: a step that touches a record that
// change or the merge touched (changed, added, deleted, lent or given back,
// moved to another ID) could not be taken back or made again as it was. leaveOut
// leaves every such step of history out, and returns each in words
// ("„Ausleihen“ von „Momo“"). A step left out does nothing; the history drops
// it when undo or redo comes to it (see isLeftOut).
QStringList leaveOut(QUndoStack &history, const QSet<int> &changed);
bool isLeftOut(const QUndoCommand *command);

// For a medium or a person that was just added: the first redo(), the one
// QUndoStack::push calls, does nothing.
QUndoCommand *addedMedium(MainWindow &window, int mediumId);
QUndoCommand *addedPerson(MainWindow &window, int personId);

// These make their change when they are pushed.
QUndoCommand *lend(MainWindow &window, int mediumId, int personId);
QUndoCommand *giveBack(MainWindow &window, int mediumId);
QUndoCommand *removeMedium(MainWindow &window, int mediumId);
QUndoCommand *removePerson(MainWindow &window, int personId);

} // namespace LibraryCommands
