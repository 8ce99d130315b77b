#include "livemerge.h"

#include "databasewriter.h"
#include "librarycommands.h"
#include "librarysession.h"
#include "mainwindow.h"
#include "messagebox.h"

#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUndoStack>

namespace {

quint64 storeChanges(const LendingStore &store)
{
    return store.changeCount(LendingStore::Part::Media) + store.changeCount(LendingStore::Part::Persons)
        + store.changeCount(LendingStore::Part::Loans);
}

} // namespace

LiveMerge::LiveMerge(MainWindow &window, LibrarySession &session, QObject *parent)
    : QObject(parent)
    , window(window)
    , session(session)
    , watcher(session.folder(), [&session] { return session.filesState(); }, this)
{
    merger.setMaxThreadCount(1);
    connect(&watcher, &LibraryWatcher::filesChanged, this, &LiveMerge::filesChanged);
    // A run restored from a recovery record does not know the library of the
    // files it descends from: while they are unchanged, it reads them.
    if (!session.knownBase())
        watcher.requestLibrary();
}

LiveMerge::~LiveMerge()
{
    stop();
}

void LiveMerge::stop()
{
    stopped = true;
    watcher.stop();
    merger.waitForDone();
}

void LiveMerge::filesChanged(const DatabaseFiles::FileStates &states, const LibrarySnapshot &library)
{
    if (stopped)
        return;
    if (states == session.filesState()) {
        if (!session.knownBase())
            session.filesMerged(states, library);
        watcher.resume();
        return;
    }
    if (!session.knownBase()) {
        // Without the files' library as they were, the changes of either
        // side cannot be told apart: the save at the end deals with them.
        if (!std::exchange(unknownBaseSaid, true)) {
            LibrarySession::printError(QStringLiteral("Medothek: Die Dateien der Bibliothek wurden von einem "
                                                      "anderen Programm geändert; sie werden beim Schließen "
                                                      "zusammengeführt."));
        }
        watcher.resume();
        return;
    }
    theirStates = states;
    theirs = library;
    startMerge();
}

void LiveMerge::startMerge()
{
    const LendingStore &store = window.lendingStore();
    changesAtMerge = storeChanges(store);
    const LibrarySnapshot ours = LibrarySnapshot::fromStore(store);
    const LibrarySnapshot base = session.filesBase();
    const LibrarySnapshot files = theirs;
    const qint64 newIdsFrom = store.nextIdCandidate();
    const QString rescueRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QDir folder = session.folder();
    QPointer<LiveMerge> self(this);
    merger.start([self, ours, base, files, newIdsFrom, rescueRoot, folder] {
        Outcome outcome;
        outcome.merged = mergeLibraries(base, ours, files, newIdsFrom);
        outcome.changes = LibraryDifference::between(ours, outcome.merged.library);
        // What the other program changed, and what the merge changes in the
        // run's library besides (a record the run deleted that stays, one
        // moved to a new ID).
        outcome.touched = changedRecords(base, files);
        const LibraryDifference &d = outcome.changes;
        outcome.touched << d.returned << d.removedPersons << d.removedMedia << d.addedMedia << d.addedPersons;
        for (const auto &loan : d.lent)
            outcome.touched << loan.first;
        for (const IdChange &moved : outcome.merged.idChanges)
            outcome.touched << moved.from << moved.to;
        if (!outcome.merged.conflicts.isEmpty()) {
            // The run's version of what did not win stays at hand.
            if (rescueRoot.isEmpty()) {
                outcome.rescueError = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");
            } else {
                LendingStore copy;
                ours.fillStore(&copy);
                outcome.rescueFolder =
                    writeRescueCopy(rescueRoot, copy, &outcome.rescueError, libraryPermissions(folder));
            }
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, outcome] {
                if (self)
                    self->mergeDone(outcome);
            },
            Qt::QueuedConnection);
    });
}

void LiveMerge::mergeDone(const Outcome &outcome)
{
    if (stopped)
        return;
    // The user changed the library meanwhile: the merge is made again, with
    // the library as it is now.
    if (storeChanges(window.lendingStore()) != changesAtMerge) {
        startMerge();
        return;
    }
    window.takeOutsideChanges(outcome.merged.library, outcome.changes);
    QSet<int> touched(outcome.touched.cbegin(), outcome.touched.cend());
    const QStringList leftOut = LibraryCommands::leaveOut(window.history(), touched);
    session.filesMerged(theirStates, theirs);
    // The recovery record names the files as they are now: until it holds the
    // merged library, a crash would bring back the run's library against
    // files it no longer descends from.
    session.flushRecoveryRecord();
    LibrarySession::printError(outcome.merged.summaryLine());

    QString text;
    if (!outcome.merged.conflicts.isEmpty()) {
        text = outcome.merged.conflictText();
        if (!outcome.rescueFolder.isEmpty()) {
            text += QStringLiteral("\n\nDie Bibliothek, wie sie hier vor dem Zusammenführen war, liegt als Kopie in "
                                   "diesem Ordner:\n%1")
                        .arg(QDir::toNativeSeparators(outcome.rescueFolder));
        } else {
            text += QStringLiteral("\n\nEine Kopie der Bibliothek, wie sie hier vor dem Zusammenführen war, konnte "
                                   "nicht angelegt werden: %1")
                        .arg(outcome.rescueError);
        }
    }
    if (!leftOut.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += leftOut.size() == 1
            ? QStringLiteral("Ein anderes Programm hat geändert, was der Schritt %1 betraf: Er lässt sich nicht mehr "
                             "rückgängig machen oder wiederholen.")
                  .arg(leftOut.first())
            : QStringLiteral("Ein anderes Programm hat geändert, was die Schritte %1 betrafen: Sie lassen sich nicht "
                             "mehr rückgängig machen oder wiederholen.")
                  .arg(leftOut.join(QStringLiteral(", ")));
    }
    if (!text.isEmpty()) {
        LibrarySession::printError(text);
        QTimer::singleShot(0, [text] { showMessage(text, MessageKind::Warning); });
    }
    watcher.resume();
}
