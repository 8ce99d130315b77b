#pragma once

#include "conflictcopies.h"
#include "databasefiles.h"
#include "databasereader.h"
#include "librarymerge.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Bringing the conflict copies of a sync tool into the library: the copies
// in the library folder are found and grouped by the conflict that left
// them, each group is read as the other computer's library (its copies and,
// for a file without a copy, the file as it is), merged into the run's
// library against the newest earlier library both descend from, and the
// copies of a merged group are moved into a subfolder, so that they are
// merged once.
//
// Nothing here writes the library: the caller puts the merged library in
// its store, has it on the disk (in the recovery record) and only then moves
// the copies (moveCopies).
namespace ConflictIntake {

// The subfolder of the library folder that merged copies go to.
inline QString mergedFolderName() { return QStringLiteral("Konfliktkopien (zusammengeführt)"); }

// The copies one conflict left: at most one per database file.
struct Group
{
    ConflictCopies::Tool tool = ConflictCopies::Tool::None;
    QMap<QString, QString> copies; // database file name -> copy's file name
    QStringList names() const { return copies.values(); }
};

// The name of a tool, for messages ("Syncthing").
QString toolName(ConflictCopies::Tool tool);

// Groups the conflict copies among fileNames (bare names; other names are
// left out). Copies belong to one conflict when the same tool wrote them for
// the same device, user or computer at about the same time: Syncthing and
// Nextcloud within ten minutes of the group's first copy, Dropbox on the
// same day with the same number. A second copy of a file that the group has
// already starts a group of its own. Groups are in the order of their
// first copy's time, then name.
QVector<Group> groupCopies(const QStringList &fileNames);

// The groups of the conflict copies in folder.
QVector<Group> findGroups(const QDir &folder);

// What became of one group.
struct GroupOutcome
{
    Group group;
    enum Status {
        Merged,
        // A copy (or, with it, a file of the library) does not read as a
        // library: not merged, not moved.
        Damaged,
    } status = Merged;
    // The backup folder that served as the base; empty when none was found
    // and the group was merged without one.
    QString base;
    QDateTime baseTime; // the backup's time, from its name
    // What the copies changed in the run's library: records added, changed,
    // deleted, media whose loan changed.
    MergeCounts counts;
    int conflicts = 0;
    // The records that a loan of the copies needed and that their library
    // lacked, taken from the base or the run's library (IDs).
    QVector<int> borrowedRecords;
    // Damaged: the copy's name, the reader's message and line (whose
    // fileName is the database file's name).
    QString damagedCopy;
    QString error;
    DamagedLine damaged;
};

struct Result
{
    // The run's library with every merged group in it; ours, when none was.
    LibrarySnapshot library;
    QVector<GroupOutcome> groups;
    // Of all groups, in the order of the groups; their sentences say
    // "in der Konfliktkopie" for the copies' side.
    QVector<MergeConflict> conflicts;
    QVector<IdChange> idChanges;
    MergeCounts fromCopies; // the groups' counts, added up

    bool anyMerged() const;
    // The names of the copies of the merged groups: the ones to move.
    QStringList toMove() const;
};

// Merges every group in groups into ours, the run's library, one after the
// other. The files of folder as they are now are the run's side of the
// base search: ours must descend from them (it is their library, or a
// record of a run that read them, or the library a run made of them). The
// base of a group is the newest whole backup of the library (below
// backupRoot; see Backup) that precedes both sides: each of its three files
// is the same as that file of the side, or was last written before it. With
// none, the group is merged without a base: a record that differs under
// one ID stays twice, and is said. newIdsFrom: see mergeLibraries.
Result bringIn(const QDir &folder, const QString &backupRoot, const QVector<Group> &groups,
               const LibrarySnapshot &ours, qint64 newIdsFrom);

// Moves the copies named into the subfolder of folder (mergedFolderName),
// made when missing, each with one rename; a name taken there gets " (2)",
// " (3)", … before ".csv". *moved receives the paths they got; returns false,
// with *reason, at the first that could not be moved (the rest stay).
bool moveCopies(const QDir &folder, const QStringList &names, QStringList *moved, QString *reason);

// The message about result for the user, in German: what came in from which
// copies and tool, against what base, how many records, the conflicts (the
// first ten), the damaged copies with file and line, and where the merged
// copies went (movedTo, the subfolder; empty when they stay, with
// whyNotMoved). *warning is set when anything conflicted or was damaged.
QString message(const Result &result, const QDir &folder, const QString &movedTo, const QString &whyNotMoved,
                bool *warning);
// One line for the error output.
QString summaryLine(const Result &result);

} // namespace ConflictIntake
