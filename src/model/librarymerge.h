#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

class LendingStore;

// A whole library as plain values, to be compared and merged without the
// store's records. Media and persons share one ID space: an ID names a
// medium or a person, never both.
struct LibrarySnapshot
{
    struct Medium
    {
        int type = 0; // the type code as stored, also one outside 0 to 3
        QString title;
        QString detail; // kept for every type, "-" media included
        bool operator==(const Medium &other) const
        {
            return type == other.type && title == other.title && detail == other.detail;
        }
        bool operator!=(const Medium &other) const { return !(*this == other); }
    };

    QMap<int, Medium> media;
    QMap<int, QString> persons; // ID to name
    // (medium ID, person ID), each person's media in the order they were
    // lent: the order of the person's lent list. How the loans of different
    // persons interleave carries no meaning.
    QVector<QPair<int, int>> loans;

    // The loans by ascending person ID, each person's in lending order.
    QVector<QPair<int, int>> loansByBorrower() const;
    // Equal media, persons, loans and lent lists.
    bool operator==(const LibrarySnapshot &other) const;
    bool operator!=(const LibrarySnapshot &other) const { return !(*this == other); }

    static LibrarySnapshot fromStore(const LendingStore &store);
    // Stores every record under its ID and makes the loans in their order,
    // into an empty store. What the records cannot hold is lost as the
    // store loses it (see createMedium).
    void fillStore(LendingStore *store) const;
};

// Which side of a merge: this run's library, or the files as they are now.
enum class MergeSide { Ours, Theirs };

// One conflict of a merge: what both sides did to one record, and what the
// merged library holds.
struct MergeConflict
{
    enum class Kind {
        // Changed differently on both sides (title, detail, type or name):
        // ours wins for each property both changed.
        ChangedOnBoth,
        // Lent to two different persons: lent to ours' person.
        LentToTwo,
        // Two different new records under one ID: both stay, the one that
        // moved under a new ID (movedId) is ours', unless the other one is
        // an old record.
        SameIdOnBoth,
        // Deleted on one side (side), changed on the other: stays, changed.
        MediumDeletedButChanged,
        // Deleted on one side (side), lent on the other: stays, lent.
        MediumDeletedButLent,
        // Deleted on one side (side), renamed on the other: stays, renamed.
        PersonDeletedButChanged,
        // Deleted on one side (side), borrowing on the other: stays, with
        // the loans.
        PersonDeletedButBorrowed,
    };
    Kind kind = Kind::ChangedOnBoth;
    // The deleting side (deletion kinds), the side whose record took a new
    // ID (SameIdOnBoth); Ours otherwise.
    MergeSide side = MergeSide::Ours;
    bool isMedium = true; // the record is a medium (a person otherwise)
    int id = 0;           // the record's ID in the merged library
    // The record's title or name as ours and theirs have it (the deleting
    // side's text is the base's). SameIdOnBoth: ours' record and theirs'.
    QString ourText;
    QString theirText;
    // SameIdOnBoth: whether theirs' record is a medium, and the moved
    // record's new ID; the other record keeps id.
    bool theirIsMedium = true;
    int movedId = -1;
    // ChangedOnBoth: theirs' version of the properties that both changed,
    // in words ("„Titel“, Autor „Name“").
    QString theirVersion;
    // LentToTwo: the borrowers' names. MediumDeletedButLent: ours' or
    // theirs' borrower in ourPerson or theirPerson, the keeping side's.
    // PersonDeletedButBorrowed: in ourPerson the title of the one medium
    // lent, or the number of media ("3 Medien") when more.
    QString ourPerson;
    QString theirPerson;

    // Where theirs' version is, as the sentence names it ("in der
    // Konfliktkopie"); empty: the files ("in den Dateien").
    QString theirPlace;

    // The conflict in one German sentence, with titles and names.
    QString sentence() const;
};

// A record of one side that the merge moved to a new ID, with its loans.
struct IdChange
{
    MergeSide side = MergeSide::Ours;
    bool isMedium = true;
    int from = 0;
    int to = 0;
};

// What the merge took from one side: records added, changed and deleted,
// and media whose loan changed (lent, returned, lent to another).
struct MergeCounts
{
    int added = 0;
    int changed = 0;
    int deleted = 0;
    int loans = 0;
    int total() const { return added + changed + deleted + loans; }
    // In German words: "2 neu, 0 geändert, 1 gelöscht, 1 Ausleihe".
    QString text() const;
};

struct MergeResult
{
    LibrarySnapshot library;
    QVector<MergeConflict> conflicts; // by ascending ID
    QVector<IdChange> idChanges;      // by ascending old ID
    MergeCounts fromOurs;
    MergeCounts fromTheirs;

    // The conflicts for a message: a first line, the first ten sentences,
    // then how many more. Empty without conflicts.
    QString conflictText() const;
    // One line for the standard error stream: what came from where.
    QString summaryLine() const;
};

// Merges two libraries that both descend from base: ours (this run's) and
// theirs (the files as they are now). Each of the three must be a valid
// library (unique IDs across media and persons; every loan's medium and
// person exist; a medium lent once). Changes to different records, and
// different properties of one record, are all kept; every addition is
// kept; a change made on both sides is one change; a deletion stands unless
// the other side changed or lent that record; loans merge per medium. New
// IDs, for records that must move, are above every ID of the three
// libraries and not below newIdsFrom (the store's next ID, so that an ID
// handed out and deleted since is not used again).
MergeResult mergeLibraries(const LibrarySnapshot &base, const LibrarySnapshot &ours, const LibrarySnapshot &theirs,
                           qint64 newIdsFrom = 0);
