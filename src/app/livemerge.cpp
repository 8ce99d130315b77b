#include "livemerge.h"

#include "databasewriter.h"
#include "librarycommands.h"
#include "librarysession.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "conflictintake.h"

#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUndoStack>

namespace {

// The records a merge touches in the run's library, besides those the other
// side changed: what the difference changes, and records moved to a new ID.
QVector<int> touchedRecords(const LibraryDifference &d, const QVector<IdChange> &idChanges)
{
    QVector<int> touched;
    touched << d.returned << d.removedPersons << d.removedMedia << d.addedMedia << d.addedPersons;
    for (const auto &loan : d.lent)
        touched << loan.first;
    for (const IdChange &moved : idChanges)
        touched << moved.from << moved.to;
    return touched;
}

// The steps of the history left out, in one sentence each for one or more.
QString leftOutText(const QStringList &leftOut)
{
    if (leftOut.isEmpty())
        return QString();
    return leftOut.size() == 1
        ? QStringLiteral("Ein anderes Programm hat geändert, was der Schritt %1 betraf: Er lässt sich nicht mehr "
                         "rückgängig machen oder wiederholen.")
              .arg(leftOut.first())
        : QStringLiteral("Ein anderes Programm hat geändert, was die Schritte %1 betrafen: Sie lassen sich nicht "
                         "mehr rückgängig machen oder wiederholen.")
              .arg(leftOut.join(QStringLiteral(", ")));
}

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
    copiesTimer.setInterval(2 * LibraryWatcher::PollInterval);
    connect(&copiesTimer, &QTimer::timeout, this, &LiveMerge::lookForConflictCopies);
    copiesTimer.start();
    // Those the start found were brought in then, or said.
    for (const ConflictIntake::Group &group : ConflictIntake::findGroups(session.folder())) {
        for (const QString &name : group.names())
            copiesLookedAt.insert(name);
    }
}

LiveMerge::~LiveMerge()
{
    stop();
}

void LiveMerge::stop()
{
    stopped = true;
    copiesTimer.stop();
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
    merging = true;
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
        outcome.touched = changedRecords(base, files) + touchedRecords(outcome.changes, outcome.merged.idChanges);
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
    merging = false;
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
        text += leftOutText(leftOut);
    }
    if (!text.isEmpty()) {
        LibrarySession::printError(text);
        QTimer::singleShot(0, [text] { showMessage(text, MessageKind::Warning); });
    }
    watcher.resume();
}

void LiveMerge::lookForConflictCopies()
{
    if (stopped || merging)
        return;
    bool fresh = false;
    const QVector<ConflictIntake::Group> groups = ConflictIntake::findGroups(session.folder());
    for (const ConflictIntake::Group &group : groups) {
        for (const QString &name : group.names())
            fresh = fresh || !copiesLookedAt.contains(name);
    }
    // A change of the files themselves is merged first (the copies' base
    // search needs the files the run knows).
    DatabaseFiles::FileStates now;
    if (!fresh || !session.knownBase() || !LibraryWatcher::statesNow(session.folder(), &now)
        || now != session.filesState())
        return;
    for (const ConflictIntake::Group &group : groups) {
        for (const QString &name : group.names())
            copiesLookedAt.insert(name);
    }
    const LendingStore &store = window.lendingStore();
    const LibrarySnapshot ours = LibrarySnapshot::fromStore(store);
    const ConflictIntake::Result result = session.mergeConflictCopies(ours, store.nextIdCandidate());
    QStringList leftOut;
    if (result.anyMerged()) {
        const LibraryDifference changes = LibraryDifference::between(ours, result.library);
        window.takeOutsideChanges(result.library, changes);
        const QVector<int> touched = touchedRecords(changes, result.idChanges);
        leftOut = LibraryCommands::leaveOut(window.history(), QSet<int>(touched.cbegin(), touched.cend()));
    }
    // Records the merged library, moves the copies and says what came in.
    session.conflictCopiesApplied(result);
    if (!leftOut.isEmpty()) {
        const QString text = leftOutText(leftOut);
        LibrarySession::printError(text);
        showMessage(text, MessageKind::Warning);
    }
}
