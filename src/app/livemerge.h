#pragma once

#include "databasefiles.h"
#include "librarydifference.h"
#include "librarymerge.h"
#include "librarywatcher.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QThreadPool>

class LibrarySession;
class MainWindow;

// Brings changes that another program made to the files into the running
// window: the watcher (librarywatcher.h) reports the files whole and
// changed, the merge (librarymerge.h) joins them with the run's library
// against the files' library the run knows (its base), and the window takes
// the merged library through its own operations (MainWindow::
// takeOutsideChanges), outside its history. The merge runs on a thread of its
// own; should the user change the library meanwhile, it is made again with
// the library as it is then.
//
// Conflict copies that a sync tool leaves in the folder while the window
// runs are brought in the same way (LibrarySession::mergeConflictCopies),
// once the files themselves hold nothing new; each copy is looked at once.
//
// Where both sides conflicted, the run's library as it was before the merge
// goes to a rescue copy, and the message says the conflicts and where the
// copy is. Steps of the history that an outside change touched are left out
// of it, and said.
class LiveMerge : public QObject
{
    Q_OBJECT

public:
    LiveMerge(MainWindow &window, LibrarySession &session, QObject *parent = nullptr);
    ~LiveMerge() override;

    // Ends the watching and waits for a merge under way; nothing is merged
    // afterwards (before the library is saved).
    void stop();

private:
    struct Outcome
    {
        MergeResult merged;
        LibraryDifference changes;
        QVector<int> touched; // records theirs or the merge changed
        QString rescueFolder;
        QString rescueError;
    };
    void filesChanged(const DatabaseFiles::FileStates &states, const LibrarySnapshot &library);
    void startMerge();
    void mergeDone(const Outcome &outcome);
    // Brings in conflict copies not looked at yet, while no merge is under
    // way and the files are what the run last read or merged.
    void lookForConflictCopies();

    MainWindow &window;
    LibrarySession &session;
    LibraryWatcher watcher;
    QThreadPool merger;
    bool stopped = false;
    // What the files are now, while it is merged.
    DatabaseFiles::FileStates theirStates;
    LibrarySnapshot theirs;
    // The store's change counts when the run's library was taken for the
    // merge.
    quint64 changesAtMerge = 0;
    bool unknownBaseSaid = false;
    bool merging = false;
    QTimer copiesTimer;
    // The conflict copies brought in or found damaged: each is said once.
    QSet<QString> copiesLookedAt;
};
