/*
 * Compares two library snapshots, either as steps to apply or as a set of touched IDs.
 * LibraryDifference::between first settles which records go and come, because the loans depend on
 * it: a loan of a removed medium or to a removed person ends with the record and must be made anew
 * if the target still has it. changedRecords needs no such order and just collects differing IDs
 * from records and borrowers.
 */
#include "librarydifference.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QHash<int, int> borrowers(const LibrarySnapshot &library)
{
    QHash<int, int> result;
    for (const auto &loan : library.loans)
        result.insert(loan.first, loan.second);
    return result;
}

// Each borrower's media in lending order.
QHash<int, QVector<int>> lentLists(const LibrarySnapshot &library)
{
    QHash<int, QVector<int>> result;
    for (const auto &loan : library.loans)
        result[loan.second].append(loan.first);
    return result;
}

} // namespace

LibraryDifference LibraryDifference::between(const LibrarySnapshot &from, const LibrarySnapshot &to)
{
    LibraryDifference d;
    QSet<int> goneMedia;
    QSet<int> gonePersons;
    for (auto it = from.media.cbegin(); it != from.media.cend(); ++it) {
        const auto there = to.media.constFind(it.key());
        if (there == to.media.cend() || there.value() != it.value()) {
            d.removedMedia.append(it.key());
            goneMedia.insert(it.key());
        }
    }
    for (auto it = from.persons.cbegin(); it != from.persons.cend(); ++it) {
        const auto there = to.persons.constFind(it.key());
        if (there == to.persons.cend() || there.value() != it.value()) {
            d.removedPersons.append(it.key());
            gonePersons.insert(it.key());
        }
    }
    for (auto it = to.media.cbegin(); it != to.media.cend(); ++it) {
        // A medium that both hold with different content is in goneMedia, so its ID lands in both
        // lists: removed, then added with the new content.
        if (!from.media.contains(it.key()) || goneMedia.contains(it.key()))
            d.addedMedia.append(it.key());
    }
    for (auto it = to.persons.cbegin(); it != to.persons.cend(); ++it) {
        if (!from.persons.contains(it.key()) || gonePersons.contains(it.key()))
            d.addedPersons.append(it.key());
    }

    // The loans that stay are, for each borrower who stays, the longest
    // start of the lent list that both libraries share; every other loan
    // ends, and to's loans that are missing then are made in its order.
    const QHash<int, QVector<int>> fromLists = lentLists(from);
    const QHash<int, QVector<int>> toLists = lentLists(to);
    QSet<int> kept; // media whose loan stays
    for (auto it = fromLists.cbegin(); it != fromLists.cend(); ++it) {
        const int person = it.key();
        const QVector<int> &had = it.value();
        if (gonePersons.contains(person))
            continue; // the loans end with the person
        const QVector<int> wanted = toLists.value(person);
        // With had 1, 2, 3 and wanted 1, 3, 2 only 1 stays: 2 and 3 are returned, then lent again
        // as 3, 2. A removed medium also ends the shared start, since its new loan goes to the end
        // of the list and those after it must follow.
        int same = 0;
        while (same < had.size() && same < wanted.size() && had.at(same) == wanted.at(same)
               && !goneMedia.contains(had.at(same)))
            ++same;
        for (int i = 0; i < had.size(); ++i) {
            if (i < same)
                kept.insert(had.at(i));
            else if (!goneMedia.contains(had.at(i)))
                d.returned.append(had.at(i));
        }
    }
    // The lists were walked in hash order; sorting gives the result a fixed order.
    std::sort(d.returned.begin(), d.returned.end());
    for (const auto &loan : to.loans) {
        if (!kept.contains(loan.first))
            d.lent.append(loan);
    }
    return d;
}

QVector<int> changedRecords(const LibrarySnapshot &base, const LibrarySnapshot &theirs)
{
    QSet<int> ids;
    auto compare = [&ids](const auto &a, const auto &b) {
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            const auto there = b.constFind(it.key());
            if (there == b.cend() || !(there.value() == it.value()))
                ids.insert(it.key());
        }
        // The loop above cannot meet IDs that only b holds, so those are looked for here.
        for (auto it = b.cbegin(); it != b.cend(); ++it) {
            if (!a.contains(it.key()))
                ids.insert(it.key());
        }
    };
    compare(base.media, theirs.media);
    compare(base.persons, theirs.persons);
    const QHash<int, int> before = borrowers(base);
    const QHash<int, int> after = borrowers(theirs);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key(), -1) != it.value())
            ids.insert(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key(), -1) != it.value())
            ids.insert(it.key());
    }
    // IDs from records and loans share one set, so a medium both retitled and lent appears once.
    QVector<int> result(ids.cbegin(), ids.cend());
    std::sort(result.begin(), result.end());
    return result;
}
