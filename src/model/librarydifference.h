#pragma once

#include "librarymerge.h"

#include <QPair>
#include <QVector>

// What turns one library (from) into another (to), as the steps the window
// makes with its own operations, in this order: loans ended, persons and
// media removed, media and persons added, loans made. A record whose title,
// detail, type or name differs is removed and added again under its ID; a
// borrower's lent list ends up in the order of to's.
struct LibraryDifference
{
    QVector<int> returned;       // media whose loan ends first
    QVector<int> removedPersons; // their remaining loans end with them
    QVector<int> removedMedia;
    QVector<int> addedMedia;   // IDs in to
    QVector<int> addedPersons; // IDs in to
    QVector<QPair<int, int>> lent; // (medium, person), in lending order

    bool isEmpty() const
    {
        return returned.isEmpty() && removedPersons.isEmpty() && removedMedia.isEmpty() && addedMedia.isEmpty()
            && addedPersons.isEmpty() && lent.isEmpty();
    }

    static LibraryDifference between(const LibrarySnapshot &from, const LibrarySnapshot &to);
};

// The IDs of the records that theirs changed against base: media and persons
// added, removed or changed, media lent, given back or lent to another.
QVector<int> changedRecords(const LibrarySnapshot &base, const LibrarySnapshot &theirs);
