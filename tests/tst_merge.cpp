/*
 * Checks mergeLibraries, a three-way merge of a base library with two changed versions of it, and
 * the recognition of file names that sync programs give to conflict copies. Hand-written cases
 * come as short texts, are parsed into snapshots and compared with an expected library, conflict
 * sentences and ID changes. Random cases go from a seeded generator through the merge and also
 * through reference(), which works out the same rules in a second way, and both results must
 * agree. Those results must further be valid libraries, keep what either side changed, and survive
 * being written and read back.
 */
#include "conflictcopies.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "lendingstore.h"
#include "librarymerge.h"
#include "snapshottext.h"
#include "storeloading.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <map>
#include <optional>


namespace {

using Conflict = MergeConflict::Kind;

using SnapshotText::parse;
using SnapshotText::show;

// These words are compared as text on both sides of the random test. reference() also spells out
// "same-id" itself when it removes older entries, so that word must stay the same in both places.
QString kindName(Conflict kind)
{
    // There is no default branch, so a compiler that checks enum switches can point out a kind
    // added later. A value outside the enumerators falls through to the empty text below.
    switch (kind) {
    case Conflict::ChangedOnBoth:
        return QStringLiteral("changed");
    case Conflict::LentToTwo:
        return QStringLiteral("lent-to-two");
    case Conflict::SameIdOnBoth:
        return QStringLiteral("same-id");
    case Conflict::MediumDeletedButChanged:
        return QStringLiteral("medium-deleted-changed");
    case Conflict::MediumDeletedButLent:
        return QStringLiteral("medium-deleted-lent");
    case Conflict::PersonDeletedButChanged:
        return QStringLiteral("person-deleted-changed");
    case Conflict::PersonDeletedButBorrowed:
        return QStringLiteral("person-deleted-borrowed");
    }
    return QString();
}

// The result becomes the last word of a conflict key and the first word of an ID change key, such
// as "same-id 5 ours" and "ours medium 5->6".
QString sideName(MergeSide side)
{
    return side == MergeSide::Ours ? QStringLiteral("ours") : QStringLiteral("theirs");
}

// "changed 4 ours": kind, the ID the sides had, the side the kind names.
QStringList conflictKeys(const MergeResult &result)
{
    QStringList keys;
    for (const MergeConflict &c : result.conflicts)
        keys << QStringLiteral("%1 %2 %3").arg(kindName(c.kind)).arg(c.id).arg(sideName(c.side));
    // Sorted as text, so "changed 10 ours" comes before "changed 4 ours". reference() sorts its
    // own list in the same way, and the comparison therefore says nothing about the order in which
    // the merge reports its conflicts.
    keys.sort();
    return keys;
}

// Gives keys such as "ours person 3->5". The rows of namedCases and newIds write their expected ID
// changes in exactly this form, in sorted order.
QStringList idChangeKeys(const QVector<IdChange> &changes)
{
    QStringList keys;
    for (const IdChange &c : changes) {
        // The two texts go into one arg call, which fills %1 and %2 in a single pass; the numbers
        // follow as %3 and %4.
        keys << QStringLiteral("%1 %2 %3->%4")
                    .arg(sideName(c.side), c.isMedium ? QStringLiteral("medium") : QStringLiteral("person"))
                    .arg(c.from)
                    .arg(c.to);
    }
    keys.sort();
    return keys;
}

// --- The reference: the rules, one record and one medium's loan at a time.

// A record as a list of fields: type, title, detail of a medium; name of a
// person. 'M' or 'P' and the ID name it.
using Key = QPair<char, int>;
using Fields = QStringList;

// Puts media and persons into one map, so that reference() can treat both kinds with the same
// code. As a pair sorts by its first part, the media come before the persons, and within a kind
// the IDs ascend.
std::map<Key, Fields> recordsOf(const LibrarySnapshot &lib)
{
    std::map<Key, Fields> records;
    // The type becomes text to fit the list of fields. A code outside the usual range survives
    // this too: 7 becomes "7", and reference() turns it back with toInt().
    for (auto it = lib.media.cbegin(); it != lib.media.cend(); ++it)
        records[{'M', it.key()}] = Fields{QString::number(it->type), it->title, it->detail};
    for (auto it = lib.persons.cbegin(); it != lib.persons.cend(); ++it)
        records[{'P', it.key()}] = Fields{it.value()};
    return records;
}

// Gives the person that the medium is lent to, or nothing when it is not lent or not in the
// library. It takes the first loan found, which is enough as long as a medium has at most one
// loan; invalidity() checks that for merged libraries.
std::optional<int> loanOf(const LibrarySnapshot &lib, int medium)
{
    for (const auto &loan : lib.loans) {
        if (loan.first == medium)
            return loan.second;
    }
    return std::nullopt;
}

// What mergeLibraries must give for one case. Both lists are sorted, ready to be compared with the
// keys made from the real result.
struct Reference
{
    LibrarySnapshot library;
    QStringList conflicts; // as conflictKeys
    QStringList idChanges; // as idChangeKeys
};

// Works in three stages: decide for each ID and kind which records survive, then give new IDs and
// merge the loans until nothing more changes, and last build the library with its lent lists. It
// relies on each input using an ID for one record only, medium or person, so that at most two
// records can compete for an ID.
Reference reference(const LibrarySnapshot &base, const LibrarySnapshot &ours, const LibrarySnapshot &theirs)
{
    const std::map<Key, Fields> B = recordsOf(base), O = recordsOf(ours), T = recordsOf(theirs);
    // Used as a sorted set of the keys that occur in at least one of the three libraries; the bool
    // carries no information.
    std::map<Key, bool> keys;
    for (const auto *side : {&B, &O, &T}) {
        for (const auto &entry : *side)
            keys[entry.first] = true;
    }
    // The highest ID in any of the three libraries, including records that both sides deleted, so
    // that a new ID cannot fall on one that was in use. It stays -1 when all three are empty.
    int top = -1;
    for (const auto &entry : keys)
        top = std::max(top, entry.first.second);

    // A record that is in the result, or may be. It is built with positional braces, so the order
    // of the first five members must match the push_back calls below.
    struct Kept
    {
        Key key;
        Fields fields;
        // Where a record with this key exists. A record with inBase set keeps its ID when another
        // competes for it, and the other two flags say which side's loans have to follow a move.
        bool inBase, inOurs, inTheirs;
        bool pending = false;  // deleted on one side, unchanged on the other
        MergeSide deletedOn = MergeSide::Ours;
    };
    std::vector<Kept> kept;
    QStringList conflicts;
    const auto conflict = [&](Conflict kind, int id, MergeSide side) {
        conflicts << QStringLiteral("%1 %2 %3").arg(kindName(kind)).arg(id).arg(sideName(side));
    };

    // A record that was in the base and is gone on both sides matches none of the branches, so it
    // is dropped without a conflict.
    for (const auto &entry : keys) {
        const Key key = entry.first;
        const int id = key.second;
        const bool inB = B.count(key), inO = O.count(key), inT = T.count(key);
        // On both sides and in the base: each field is merged by itself. With the base title
        // "Faust", ours "Faust I" and theirs "Faust", theirs equals the base and "Faust I" is
        // taken. If theirs is "Faust 1", all three differ, ours is taken and the record counts as
        // a clash.
        if (inB && inO && inT) {
            const Fields &b = B.at(key), &o = O.at(key), &t = T.at(key);
            Fields merged;
            bool clash = false;
            for (int i = 0; i < b.size(); ++i) {
                // Covers two cases with one answer: both sides agree, or only ours changed the
                // field. In both, our value is the right one.
                if (o[i] == t[i] || t[i] == b[i]) {
                    merged << o[i];
                } else if (o[i] == b[i]) {
                    merged << t[i];
                } else {
                    merged << o[i];
                    clash = true;
                }
            }
            // One conflict for the record, however many of its fields clash, so a medium whose
            // type and detail both differ is still reported once.
            if (clash)
                conflict(Conflict::ChangedOnBoth, id, MergeSide::Ours);
            kept.push_back({key, merged, true, true, true});
        } else if (inB && (inO || inT)) {
            const MergeSide deleter = inO ? MergeSide::Theirs : MergeSide::Ours;
            const Fields &k = inO ? O.at(key) : T.at(key);
            const LibrarySnapshot &keeping = inO ? ours : theirs;
            const bool changed = k != B.at(key);
            // Only a loan that is new against the base holds a deleted medium. If the medium was
            // already lent to person 4 in the base and still is, the deletion wins; if it was
            // returned, loanOf gives nothing and the deletion wins as well.
            const bool lent = key.first == 'M' && loanOf(keeping, id) && loanOf(keeping, id) != loanOf(base, id);
            Kept record{key, k, true, inO, inT};
            // The order of these branches decides what is reported: a medium both changed and
            // newly lent on the keeping side gives the "changed" conflict alone.
            if (changed) {
                conflict(key.first == 'M' ? Conflict::MediumDeletedButChanged : Conflict::PersonDeletedButChanged,
                         id, deleter);
            } else if (lent) {
                conflict(Conflict::MediumDeletedButLent, id, deleter);
            } else if (key.first == 'P') {
                // An unchanged person stays only if a merged loan still points to them, and the
                // loans are not known yet. The loop below settles it.
                record.pending = true;
                record.deletedOn = deleter;
            } else {
                // Skips the push_back, so an unchanged medium that the other side deleted leaves
                // the result without a conflict.
                continue;
            }
            kept.push_back(record);
        } else if (!inB && inO && inT && O.at(key) == T.at(key)) {
            kept.push_back({key, O.at(key), false, true, true});
        } else if (!inB) {
            // New records that differ, or that only one side has. If both sides have one under the
            // same key, both are kept, ours in front of theirs; the choice of which one moves
            // below depends on knowing the side of each.
            if (inO)
                kept.push_back({key, O.at(key), false, true, false});
            if (inT)
                kept.push_back({key, T.at(key), false, false, true});
        }
    }

    // Until no pending person turns out to be borrowing: move the new
    // record of every ID that two records keep, then merge each medium's
    // loan.
    std::vector<bool> keepPending(kept.size(), false);
    // Old ID to new ID for each side. One map serves media and persons alike, because within one
    // side an ID belongs to a single record.
    std::map<int, int> moveOurs, moveTheirs;
    std::vector<int> finalId(kept.size());
    std::map<int, int> loans; // merged medium ID to merged person ID
    QStringList loanConflicts, idChanges;
    // Each round starts again with the loans and IDs that follow from the persons kept so far. A
    // person who is kept after all may take part in an ID clash and so change the new IDs of other
    // records. keepPending only goes from false to true, so the loop ends.
    for (;;) {
        moveOurs.clear();
        moveTheirs.clear();
        loans.clear();
        loanConflicts.clear();
        idChanges.clear();
        // Pending persons who are not kept must not take part in ID clashes; otherwise a record
        // would move away from an ID that ends up free.
        const auto stays = [&](size_t i) { return !kept[i].pending || keepPending[i]; };
        // Two under one ID: the new one moves, ours if both are; fresh IDs
        // in the order of the old ones.
        std::vector<std::pair<int, size_t>> movers;
        for (size_t i = 0; i < kept.size(); ++i) {
            finalId[i] = kept[i].key.second;
            // Compares each pair once and by ID alone, so a medium and a person under one ID clash
            // just as two media do.
            for (size_t j = 0; j < i; ++j) {
                if (stays(i) && stays(j) && kept[j].key.second == kept[i].key.second)
                    movers.push_back({kept[i].key.second,
                                      kept[j].inBase ? i : kept[i].inBase ? j : kept[j].inTheirs ? i : j});
            }
        }
        // Sorts by the old ID first, which fixes who gets which new ID whatever the kind. With the
        // highest ID 3 and clashes at M1 and P3, the medium becomes 4 and the person 5.
        std::sort(movers.begin(), movers.end());
        int fresh = top + 1;
        for (const auto &entry : movers) {
            const size_t mover = entry.second;
            finalId[mover] = fresh++;
            if (kept[mover].inOurs)
                moveOurs[kept[mover].key.second] = finalId[mover];
            if (kept[mover].inTheirs)
                moveTheirs[kept[mover].key.second] = finalId[mover];
            for (MergeSide side : {MergeSide::Ours, MergeSide::Theirs}) {
                if (side == MergeSide::Ours ? kept[mover].inOurs : kept[mover].inTheirs) {
                    idChanges << QStringLiteral("%1 %2 %3->%4")
                                     .arg(sideName(side),
                                          kept[mover].key.first == 'M' ? QStringLiteral("medium")
                                                                       : QStringLiteral("person"))
                                     .arg(kept[mover].key.second)
                                     .arg(finalId[mover]);
                }
            }
            // Unlike the other lists, conflicts is not emptied at the start of a round, so the
            // entry from the round before is removed under either side before it is written again.
            // Entries for clashes found earlier remain right, since the set of kept records only
            // grows.
            conflicts.removeAll(QStringLiteral("same-id %1 ours").arg(entry.first));
            conflicts.removeAll(QStringLiteral("same-id %1 theirs").arg(entry.first));
            conflict(Conflict::SameIdOnBoth, entry.first,
                     kept[mover].inOurs ? MergeSide::Ours : MergeSide::Theirs);
        }
        // Translates a borrower from a side's own numbering to the merged one. Without it, a loan
        // to our person 5, who moved to 6, would point to whatever theirs keeps under 5.
        const auto mapped = [](const std::map<int, int> &moves, std::optional<int> id) -> std::optional<int> {
            if (id && moves.count(*id))
                return moves.at(*id);
            return id;
        };
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].key.first != 'M')
                continue;
            const int id = kept[i].key.second;
            // A loan from the base needs no translation, because records from the base do not
            // move. Without a base record it stays empty, and a loan on either side then counts as
            // new.
            std::optional<int> b;
            if (kept[i].inBase)
                b = loanOf(base, id);
            const std::optional<int> o = kept[i].inOurs ? mapped(moveOurs, loanOf(ours, id)) : std::nullopt;
            const std::optional<int> t = kept[i].inTheirs ? mapped(moveTheirs, loanOf(theirs, id)) : std::nullopt;
            std::optional<int> loan;
            // The medium exists on theirs alone, as a new one or because ours deleted it, so the
            // loan there is taken as it is, even if it is unchanged since the base. This can keep
            // a borrower whom ours deleted along with the medium.
            if (!kept[i].inOurs) {
                loan = t;
            } else if (!kept[i].inTheirs) {
                loan = o;
            } else if (o == t || t == b) {
                loan = o;
            } else if (o == b) {
                loan = t;
            } else if (!o || !t) {
                loan = o ? o : t;
            } else {
                // Lent to two different persons: ours holds and the conflict is noted. These notes
                // are kept apart from the other conflicts because a later round may merge the
                // loans again.
                loan = o;
                loanConflicts << QStringLiteral("lent-to-two %1 ours").arg(finalId[i]);
            }
            // The borrower is already in merged numbering, so both sides of this entry are merged
            // IDs.
            if (loan)
                loans[finalId[i]] = *loan;
        }
        // Looks for pending persons whom a merged loan points to. They come from the base and keep
        // their ID, so the old ID can be compared with the borrower directly. One find is enough
        // to ask for another round.
        bool more = false;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].pending && !keepPending[i]) {
                for (const auto &loan : loans) {
                    if (loan.second == kept[i].key.second && !keepPending[i]) {
                        keepPending[i] = true;
                        more = true;
                    }
                }
            }
        }
        if (!more)
            break;
    }

    Reference ref;
    for (size_t i = 0; i < kept.size(); ++i) {
        // Still pending after the last round: nobody lends to this person any more, so the
        // deletion stands and nothing is reported.
        if (kept[i].pending && !keepPending[i])
            continue;
        // Only now is it certain that the deleted person is kept because of a loan. The conflict
        // names the side that deleted, not the one that lent.
        if (kept[i].pending)
            conflict(Conflict::PersonDeletedButBorrowed, kept[i].key.second, kept[i].deletedOn);
        const Fields &f = kept[i].fields;
        if (kept[i].key.first == 'M')
            ref.library.media.insert(finalId[i], {f[0].toInt(), f[1], f[2]});
        else
            ref.library.persons.insert(finalId[i], f[0]);
    }
    // Only the notes of the last round are added, as the list was emptied at the start of each
    // one.
    conflicts << loanConflicts;
    conflicts.removeDuplicates();
    conflicts.sort();
    ref.conflicts = conflicts;
    idChanges.sort();
    ref.idChanges = idChanges;

    // Each lent list: what stayed in the base's order on both sides, then
    // what ours lent (again) since, then theirs.
    const auto listOf = [](const LibrarySnapshot &lib, const std::map<int, int> &moves, int person) {
        QVector<int> list;
        for (const auto &loan : lib.loans) {
            const int p = moves.count(loan.second) ? moves.at(loan.second) : loan.second;
            if (p == person)
                list << (moves.count(loan.first) ? moves.at(loan.first) : loan.first);
        }
        return list;
    };
    // Gives the end of a list that was lent after the base. It walks along as long as the
    // positions in the base list rise, and cuts at the first medium that is out of order or not in
    // the base list. With the base list 5, 1 and the list 1, 5, medium 1 is at position 1 and
    // medium 5 at 0, so the rest from 5 on counts as lent again.
    const auto since = [](const QVector<int> &list, const QVector<int> &baseList) {
        int last = -1;
        for (int i = 0; i < list.size(); ++i) {
            const int at = baseList.indexOf(list[i]);
            // indexOf gives -1 for a medium that the base list lacks. As last starts at -1, such a
            // medium ends the common part even when it comes first.
            if (at <= last)
                return list.mid(i);
            last = at;
        }
        return QVector<int>();
    };
    for (const int person : ref.library.persons.keys()) {
        // An empty map is enough here, because the base's own IDs are the merged ones. For a
        // person with a fresh ID the list is empty, and the whole of a side's list counts as lent
        // since.
        const QVector<int> baseList = listOf(base, {}, person);
        const QVector<int> ourSince = since(listOf(ours, moveOurs, person), baseList);
        const QVector<int> theirSince = since(listOf(theirs, moveTheirs, person), baseList);
        QVector<int> order;
        for (int m : baseList) {
            // A medium lent again on either side leaves its old place and comes later with that
            // side's part. With the base list 5, 1, ours 1, 5 and theirs 5, 1, 2, medium 1 stays,
            // then 5 comes from ours and 2 from theirs: 1, 5, 2.
            if (!ourSince.contains(m) && !theirSince.contains(m))
                order << m;
        }
        order << ourSince << theirSince;
        QVector<int> placed;
        for (int m : order) {
            // The order may name a medium twice, when both sides lent it since, and may name media
            // that were returned or went to someone else. Only the first mention counts, and only
            // if the merged loans give the medium to this person.
            if (!placed.contains(m) && loans.count(m) && loans.at(m) == person) {
                placed << m;
                ref.library.loans.append(qMakePair(m, person));
            }
        }
    }
    return ref;
}

// --- Random libraries and random changes to them.

const QStringList Titles = {QStringLiteral("Faust"), QStringLiteral("Die Blechtrommel"), QStringLiteral("Ärger"),
                            QStringLiteral(" Leerzeichen "), QStringLiteral("Faust II")};
// An empty detail is among the choices, so that clearing a detail and filling an empty one both
// occur.
const QStringList Details = {QString(), QStringLiteral("Autorin A"), QStringLiteral("Autor B"), QStringLiteral("Interpretin Č")};
// Two of the names differ only in a blank at the end. They must count as different, and the blank
// must survive writing and reading.
const QStringList Names = {QStringLiteral("Leserin A"), QStringLiteral("Leser B"), QStringLiteral("Öffentliche Bücherei"),
                           QStringLiteral("Leserin A ")};
// 3 stands twice and is therefore drawn twice as often as the others. 7 lies outside 0 to 3 and
// must come through the merge unchanged.
const int Types[] = {0, 1, 2, 3, 3, 7};

// The source of all chance in these tests. With a fixed seed the same calls give the same values,
// so a failing case can be repeated; adding, removing or reordering a draw changes the cases that
// follow it.
struct Random
{
    QRandomGenerator generator;
    explicit Random(quint32 seed) : generator(seed) {}
    // Gives 0 to n - 1. For n of 0 or less it gives 0 without drawing, which spares the generator
    // an empty range.
    int below(int n) { return n <= 0 ? 0 : int(generator.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class List>
    auto pick(const List &list) -> decltype(list[0])
    {
        // Works for arrays and Qt lists alike through std::size. The list must not be empty:
        // below() would give 0, and there is no element 0.
        return list[below(int(std::size(list)))];
    }
};

LibrarySnapshot::Medium randomMedium(Random &r)
{
    return {r.pick(Types), r.pick(Titles), r.pick(Details)};
}

// Makes a valid library with 0 to 11 records: each ID is used once, each loan joins an existing
// medium and person, and a medium is lent at most once.
LibrarySnapshot randomBase(Random &r)
{
    LibrarySnapshot lib;
    const int count = r.below(12);
    QVector<int> ids;
    // Three more IDs than records. After the shuffle the first ones are used, so the IDs have gaps
    // and the highest ID is often not the number of records less one.
    for (int i = 0; i < count + 3; ++i)
        ids << i;
    std::shuffle(ids.begin(), ids.end(), r.generator);
    for (int i = 0; i < count; ++i) {
        if (r.chance(60))
            lib.media.insert(ids[i], randomMedium(r));
        else
            lib.persons.insert(ids[i], r.pick(Names));
    }
    const QList<int> persons = lib.persons.keys();
    for (int medium : lib.media.keys()) {
        if (!persons.isEmpty() && r.chance(40))
            lib.loans.append(qMakePair(medium, persons[r.below(persons.size())]));
    }
    // The loans were made in the order of the media IDs. Shuffling them makes the lending order
    // independent of the IDs, so that a merge which sorted by ID would be noticed.
    std::shuffle(lib.loans.begin(), lib.loans.end(), r.generator);
    return lib;
}

// Gives -1 for an empty library, so that the next ID is 0. The checks are needed because lastKey()
// must not be called on an empty map.
int topId(const LibrarySnapshot &lib)
{
    int top = -1;
    if (!lib.media.isEmpty())
        top = std::max(top, lib.media.lastKey());
    if (!lib.persons.isEmpty())
        top = std::max(top, lib.persons.lastKey());
    return top;
}

// One change, as a user or a hand edit makes it. Applied to a library that
// lacks what it needs, it changes nothing.
struct Change
{
    // randomChange() draws from these by number and knows how many there are. An enumerator added
    // here is drawn only when the limit there is raised as well.
    enum What { AddMedium, AddPerson, DeleteMedium, DeletePerson, Lend, Return, LendAgain, Title, Detail, Type,
                Name, SwapKind };
    What what = AddMedium;
    int id = 0;
    int other = 0; // Lend, LendAgain: the person
    // The whole record for AddMedium and for a swap from person to medium; the Type change uses
    // only its type.
    LibrarySnapshot::Medium medium;
    // The new title, detail or name, and the person's name in AddPerson and in a swap from medium
    // to person.
    QString text;
};

void returnMedium(LibrarySnapshot &lib, int medium)
{
    for (int i = 0; i < lib.loans.size(); ++i) {
        // remove() moves the following loans forward by one. The step back with i-- makes the loop
        // look at the loan that has just moved into this place.
        if (lib.loans[i].first == medium)
            lib.loans.remove(i--);
    }
}

// Keeps the library valid whatever the change: a record that goes takes its loans with it, and a
// loan is added only between records that exist. That is why a change drawn for one library can
// also be applied to another.
void apply(LibrarySnapshot &lib, const Change &c)
{
    // Media and persons share one range of IDs, so an ID must be unused by both before something
    // is added under it.
    const bool free = !lib.media.contains(c.id) && !lib.persons.contains(c.id);
    switch (c.what) {
    case Change::AddMedium:
        if (free)
            lib.media.insert(c.id, c.medium);
        break;
    case Change::AddPerson:
        if (free)
            lib.persons.insert(c.id, c.text);
        break;
    case Change::DeleteMedium:
        returnMedium(lib, c.id);
        lib.media.remove(c.id);
        break;
    case Change::DeletePerson:
        // The loans are searched only if there was such a person; remove() gives the number of
        // entries removed.
        if (lib.persons.remove(c.id)) {
            for (int i = 0; i < lib.loans.size(); ++i) {
                if (lib.loans[i].second == c.id)
                    lib.loans.remove(i--);
            }
        }
        break;
    case Change::Lend:
        // Does nothing for a medium already lent. A change of borrower goes through LendAgain.
        if (lib.media.contains(c.id) && lib.persons.contains(c.other) && !loanOf(lib, c.id))
            lib.loans.append(qMakePair(c.id, c.other));
        break;
    case Change::Return:
        returnMedium(lib, c.id);
        break;
    case Change::LendAgain:
        if (lib.media.contains(c.id) && lib.persons.contains(c.other)) {
            // Returning and lending again puts the loan at the end of the list, even when the
            // person is the same. The loan itself is then unchanged, but the order of the lent
            // list differs, which is what since() in reference() has to detect.
            returnMedium(lib, c.id);
            lib.loans.append(qMakePair(c.id, c.other));
        }
        break;
    case Change::Title:
        if (lib.media.contains(c.id))
            lib.media[c.id].title = c.text;
        break;
    case Change::Detail:
        if (lib.media.contains(c.id))
            lib.media[c.id].detail = c.text;
        break;
    case Change::Type:
        if (lib.media.contains(c.id))
            lib.media[c.id].type = c.medium.type;
        break;
    case Change::Name:
        if (lib.persons.contains(c.id))
            lib.persons[c.id] = c.text;
        break;
    case Change::SwapKind: // a hand edit puts a record of the other kind under the ID
        if (lib.media.contains(c.id)) {
            returnMedium(lib, c.id);
            lib.media.remove(c.id);
            lib.persons.insert(c.id, c.text);
        } else if (lib.persons.contains(c.id)) {
            // Deleting through apply() also ends the person's loans. Without that they would point
            // to an ID that now holds a medium.
            Change deletion = c;
            deletion.what = Change::DeletePerson;
            apply(lib, deletion);
            lib.media.insert(c.id, c.medium);
        }
        break;
    }
}

// Draws a change that fits the given library. nextId is the side's own counter and advances only
// when something is added, so an ID that was handed out is not handed out again.
Change randomChange(Random &r, const LibrarySnapshot &lib, int *nextId)
{
    const QList<int> media = lib.media.keys(), persons = lib.persons.keys();
    // -5 stands for "there is none". The generated IDs start at 0, so no record has this ID, and
    // apply() then changes nothing.
    const auto anyMedium = [&]() { return media.isEmpty() ? -5 : media[r.below(media.size())]; };
    const auto anyPerson = [&]() { return persons.isEmpty() ? -5 : persons[r.below(persons.size())]; };
    Change c;
    // 12 is the number of enumerators in Change::What.
    c.what = Change::What(r.below(12));
    c.medium = randomMedium(r);
    // Titles and names are mixed on purpose of the data, so a person may carry a book title and a
    // medium a person's name. A change of detail replaces this text below.
    c.text = r.chance(50) ? r.pick(Titles) : r.pick(Names);
    switch (c.what) {
    case Change::AddMedium:
    case Change::AddPerson:
        c.id = (*nextId)++;
        break;
    case Change::DeletePerson:
    case Change::Name:
        c.id = anyPerson();
        break;
    case Change::Lend:
    case Change::LendAgain:
        c.id = anyMedium();
        c.other = anyPerson();
        break;
    case Change::Detail:
        c.id = anyMedium();
        c.text = r.pick(Details);
        break;
    case Change::SwapKind:
        c.id = r.chance(50) ? anyMedium() : anyPerson();
        break;
    // Deleting, returning and changing a title or type need only a medium.
    default:
        c.id = anyMedium();
        break;
    }
    return c;
}

struct Case
{
    LibrarySnapshot base, ours, theirs;
};

// Starts both sides from one base and gives each up to five changes of its own. About a quarter of
// our changes are made on theirs as well, so identical changes occur beside differing ones.
Case randomCase(Random &r)
{
    Case c;
    c.base = randomBase(r);
    c.ours = c.theirs = c.base;
    // Both runs hand out new IDs from the same place, as two programs that
    // read the same files do.
    int ourNext = topId(c.base) + 1 + r.below(2), theirNext = topId(c.base) + 1 + r.below(2);
    const int ourCount = r.below(6), theirCount = r.below(6);
    for (int i = 0; i < ourCount; ++i) {
        const Change change = randomChange(r, c.ours, &ourNext);
        apply(c.ours, change);
        // The change was drawn for ours and may not fit theirs, for instance a loan of a medium
        // that was not copied; apply() then leaves theirs alone. A copied addition does not
        // advance theirNext, so a later addition on theirs can meet a used ID and do nothing.
        if (r.chance(25)) // the same change made in the files as well
            apply(c.theirs, change);
    }
    for (int i = 0; i < theirCount; ++i)
        apply(c.theirs, randomChange(r, c.theirs, &theirNext));
    return c;
}

// What is wrong with the library as a library, or nothing.
QString invalidity(const LibrarySnapshot &lib)
{
    QSet<int> lent;
    for (const auto &loan : lib.loans) {
        if (!lib.media.contains(loan.first))
            return QStringLiteral("loan of missing medium %1").arg(loan.first);
        if (!lib.persons.contains(loan.second))
            return QStringLiteral("loan to missing person %1").arg(loan.second);
        if (lent.contains(loan.first))
            return QStringLiteral("medium %1 lent twice").arg(loan.first);
        lent.insert(loan.first);
    }
    for (int id : lib.media.keys()) {
        if (lib.persons.contains(id))
            return QStringLiteral("ID %1 both a medium and a person").arg(id);
    }
    return QString();
}

// What the library is after a save and a load: through the program's
// writer and reader, as the store keeps it.
LibrarySnapshot readBack(const LibrarySnapshot &lib)
{
    LendingStore store;
    lib.fillStore(&store);
    QByteArray media = mediaFileContent(store), persons = personsFileContent(store), loans = loansFileContent(store);
    QBuffer mediaDevice(&media), personsDevice(&persons), loansDevice(&loans);
    for (QBuffer *device : {&mediaDevice, &personsDevice, &loansDevice})
        device->open(QIODevice::ReadOnly);
    StoreLoader loader;
    QBuffer diagnostics;
    diagnostics.open(QIODevice::WriteOnly);
    QString error;
    // A failed read leaves a warning and gives an empty library, so the comparison in randomCases
    // fails for a library with records.
    if (!readDatabase({&mediaDevice, &personsDevice, &loansDevice}, loader.store, loader.target(), &diagnostics,
                      &error)) {
        qWarning() << error;
        return {};
    }
    return LibrarySnapshot::fromStore(loader.store);
}

// Checks that every change of side (against base) is in the result, unless
// a conflict names its record; an empty text when so.
QString lostChange(const LibrarySnapshot &base, const LibrarySnapshot &side, const LibrarySnapshot &other,
                   MergeSide which, const MergeResult &result)
{
    // IDs that a conflict mentions, old and new. For these records a value may differ from the
    // side's, as the user is told about it.
    QSet<int> named;
    for (const MergeConflict &c : result.conflicts) {
        named << c.id;
        if (c.movedId >= 0)
            named << c.movedId;
    }
    // Where this side's records went. A record not listed kept its ID, hence the lookups with the
    // old ID as the default.
    QHash<int, int> moved;
    for (const IdChange &c : result.idChanges) {
        if (c.side == which)
            moved.insert(c.from, c.to);
    }
    const LibrarySnapshot &merged = result.library;
    for (auto it = side.media.cbegin(); it != side.media.cend(); ++it) {
        const int id = moved.value(it.key(), it.key());
        const auto baseVersion = base.media.constFind(it.key());
        const bool isNew = baseVersion == base.media.cend();
        // isNew is tested first here and below, because baseVersion must not be dereferenced when
        // the base has no such medium.
        if (!isNew && *baseVersion == *it && loanOf(side, it.key()) == loanOf(base, it.key()))
            continue; // unchanged here: the other side may delete it
        if (!merged.media.contains(id)) {
            // Returned here and deleted on the other side: nothing is lost.
            if (!isNew && *baseVersion == *it && !loanOf(side, it.key()))
                continue;
            return QStringLiteral("medium %1 is missing").arg(id);
        }
        if (named.contains(it.key()) || named.contains(id))
            continue;
        const LibrarySnapshot::Medium &m = merged.media[id];
        // A field counts only if this side changed it or the medium is new. A field left as in the
        // base may rightly hold the other side's value.
        if ((isNew || it->type != baseVersion->type) && m.type != it->type)
            return QStringLiteral("type of medium %1 lost").arg(id);
        if ((isNew || it->title != baseVersion->title) && m.title != it->title)
            return QStringLiteral("title of medium %1 lost").arg(id);
        if ((isNew || it->detail != baseVersion->detail) && m.detail != it->detail)
            return QStringLiteral("detail of medium %1 lost").arg(id);
        const std::optional<int> loan = loanOf(side, it.key());
        const std::optional<int> baseLoan = isNew ? std::nullopt : loanOf(base, it.key());
        if (loan != baseLoan) {
            const std::optional<int> now = loanOf(merged, id);
            // The borrower expected in the merged library, in its numbering: a loan to our person
            // 5, who moved to 6, must now be a loan to 6. Without a loan here, no loan is
            // expected.
            const std::optional<int> wanted = loan ? std::optional<int>(moved.value(*loan, *loan)) : std::nullopt;
            const std::optional<int> otherLoan = loanOf(other, it.key());
            // A return stands back behind a loan to someone else.
            const bool lentElsewhere = !loan && otherLoan && otherLoan != baseLoan;
            // A differing loan is accepted in two cases: this side returned the medium while the
            // other lent it to someone else, or the expected borrower is named in a conflict.
            if (now != wanted && !lentElsewhere && !(wanted && named.contains(*wanted)))
                return QStringLiteral("loan of medium %1 lost").arg(id);
        }
    }
    for (auto it = side.persons.cbegin(); it != side.persons.cend(); ++it) {
        const int id = moved.value(it.key(), it.key());
        const bool isNew = !base.persons.contains(it.key());
        if (!isNew && base.persons[it.key()] == *it)
            continue;
        // The person is new or renamed here, so they must be in the result even if the other side
        // deleted them.
        if (!merged.persons.contains(id))
            return QStringLiteral("person %1 is missing").arg(id);
        if (!named.contains(it.key()) && (isNew || base.persons[it.key()] != *it) && merged.persons[id] != *it)
            return QStringLiteral("name of person %1 lost").arg(id);
    }
    // Deletions.
    for (auto it = base.media.cbegin(); it != base.media.cend(); ++it) {
        // A record deleted here may remain only if a conflict names it. The old ID is the right
        // one to look for, since records from the base keep theirs.
        if (!side.media.contains(it.key()) && merged.media.contains(it.key()) && !named.contains(it.key()))
            return QStringLiteral("deletion of medium %1 lost").arg(it.key());
    }
    for (auto it = base.persons.cbegin(); it != base.persons.cend(); ++it) {
        if (!side.persons.contains(it.key()) && merged.persons.contains(it.key()) && !named.contains(it.key()))
            return QStringLiteral("deletion of person %1 lost").arg(it.key());
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots one after another and calls a slot once for each row of the slot
// with the same name and "_data" at its end. A renamed slot must keep that pair together.
class TestMerge : public QObject
{
    Q_OBJECT

private slots:
    void namedCases_data();
    void namedCases();
    void randomCases();
    void unchangedSides();
    void snapshotOfStore();
    void conflictText();
    void summaryLine();
    void newIds_data();
    void newIds();
    void conflictCopies_data();
    void conflictCopies();
};

// Each row gives the three inputs, the merged library, the conflict sentences and the ID changes.
// The values must follow the order and types of the columns, and the column names are those that
// namedCases fetches.
void TestMerge::namedCases_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<QStringList>("sentences");
    QTest::addColumn<QStringList>("idChanges");

    // Records are separated by " | ": M with ID, type, title and detail, P with ID and name, L
    // with the IDs of medium and person. Most rows extend this library, whose highest ID is 4, so
    // a new record on either side gets 5.
    const QString lib = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B");
    QTest::newRow("changes to different records are all kept")
        << lib << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Bernhard")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Bernhard")
        << QStringList() << QStringList();
    // Our title and their detail are merged separately: "Faust I" differs from the base only here
    // and "Autorin A. A." only there, so neither has to give way.
    QTest::newRow("different properties of one medium are both kept")
        << lib << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A. A. | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust I,Autorin A. A. | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringList() << QStringList();
    QTest::newRow("the same change on both sides is one change")
        << lib << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | L2,4")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | L2,4")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | L2,4")
        << QStringList() << QStringList();
    QTest::newRow("a title changed differently on both sides: ours")
        << lib << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringList{QStringLiteral("Das Medium „Faust I“ wurde hier und in den Dateien verschieden geändert (in "
                                      "den Dateien: „Faust 1“); die Änderung von hier gilt.")}
        << QStringList();
    // Two fields clash in one medium, yet one sentence is expected, which lists both of their
    // values.
    QTest::newRow("type and detail changed differently on both sides")
        << lib << QStringLiteral("M1,2,Faust,Regie Ü | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,1,Faust,Ensemble A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,2,Faust,Regie Ü | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringList{QStringLiteral("Das Medium „Faust“ wurde hier und in den Dateien verschieden geändert (in "
                                      "den Dateien: Typ CD, Interpret „Ensemble A“); die Änderung von hier gilt.")}
        << QStringList();
    // The comma after "Faust" with nothing behind it is an empty detail. Emptying counts as a
    // change, so it clashes with our new detail.
    QTest::newRow("a detail changed here, emptied in the files")
        << lib << QStringLiteral("M1,0,Faust,Autorin A. A. | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust, | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A. A. | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringList{QStringLiteral("Das Medium „Faust“ wurde hier und in den Dateien verschieden geändert (in "
                                      "den Dateien: ohne Autor); die Änderung von hier gilt.")}
        << QStringList();
    QTest::newRow("a name changed differently on both sides")
        << lib << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Bernhard")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B K.")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Bernhard")
        << QStringList{QStringLiteral("Die Person „Bernhard“ wurde hier und in den Dateien verschieden geändert (in "
                                      "den Dateien: „Leser B K.“); die Änderung von hier gilt.")}
        << QStringList();
    QTest::newRow("lent to two different persons: to ours'")
        << lib << lib + QStringLiteral(" | L1,3") << lib + QStringLiteral(" | L1,4") << lib + QStringLiteral(" | L1,3")
        << QStringList{QStringLiteral("Das Medium „Faust“ wurde hier an „Leserin A“ und in den Dateien an „Leser B“ "
                                      "ausgeliehen; es bleibt an „Leserin A“ ausgeliehen.")}
        << QStringList();
    // Both sides changed the loan to person 3, but a return gives way to a new loan, so L1,4 stays
    // and no conflict is expected.
    QTest::newRow("returned here, lent to another in the files: the loan stands")
        << lib + QStringLiteral(" | L1,3") << lib << lib + QStringLiteral(" | L1,4")
        << lib + QStringLiteral(" | L1,4") << QStringList() << QStringList();
    QTest::newRow("lent here and in the files to the same person")
        << lib << lib + QStringLiteral(" | L1,3") << lib + QStringLiteral(" | L1,3")
        << lib + QStringLiteral(" | L1,3") << QStringList() << QStringList();
    // Both sides gave out ID 5. Theirs keeps it, ours becomes 6 as the next above the highest, and
    // the loan L5,3 of ours turns into L6,3.
    QTest::newRow("new media under the same ID: ours moves, its loan follows")
        << lib << lib + QStringLiteral(" | M5,2,Metropolis,Regie Y | L5,3")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L5,4")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | M6,2,Metropolis,Regie Y | L5,4 | L6,3")
        << QStringList{QStringLiteral("Das Medium „Metropolis“ (hier) und das Medium „Momo“ (in den Dateien) haben "
                                      "dieselbe ID 5; beide bleiben erhalten, „Metropolis“ unter der neuen ID 6.")}
        << QStringList{QStringLiteral("ours medium 5->6")};
    // The clash is between two kinds, and this time the moved ID is on the borrower's side of the
    // loan: L2,5 becomes L2,6.
    QTest::newRow("a new person here, a new medium there, same ID: the person moves with the loans")
        << lib << lib + QStringLiteral(" | P5,Leserin C | L2,5") << lib + QStringLiteral(" | M5,0,Momo,Autor Z")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | P6,Leserin C | L2,6")
        << QStringList{QStringLiteral("Die Person „Leserin C“ (hier) und das Medium „Momo“ (in den Dateien) haben "
                                      "dieselbe ID 5; beide bleiben erhalten, „Leserin C“ unter der neuen ID 6.")}
        << QStringList{QStringLiteral("ours person 5->6")};
    QTest::newRow("the same new record on both sides is one record")
        << lib << lib + QStringLiteral(" | M5,0,Momo,Autor Z") << lib + QStringLiteral(" | M5,0,Momo,Autor Z")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z") << QStringList() << QStringList();
    QTest::newRow("person deleted in the files, borrowing here: stays")
        << lib << lib + QStringLiteral(" | L1,4")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A")
        << lib + QStringLiteral(" | L1,4")
        << QStringList{QStringLiteral("Die Person „Leser B“ wurde in den Dateien gelöscht, hat aber hier „Faust“ "
                                      "ausgeliehen; sie bleibt mit der Ausleihe erhalten.")}
        << QStringList();
    // With two media borrowed the sentence gives their number instead of a title. The loans keep
    // the order 2, 1 in which they were made.
    QTest::newRow("person deleted here, borrowing two in the files: stays")
        << lib << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P4,Leser B")
        << lib + QStringLiteral(" | L2,3 | L1,3") << lib + QStringLiteral(" | L2,3 | L1,3")
        << QStringList{QStringLiteral("Die Person „Leserin A“ wurde hier gelöscht, hat aber in den Dateien 2 Medien "
                                      "ausgeliehen; sie bleibt mit den Ausleihen erhalten.")}
        << QStringList();
    QTest::newRow("person deleted here, renamed in the files: stays renamed")
        << lib << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Leser B")
        << QStringList{QStringLiteral("Die Person „Leserin A K.“ wurde in den Dateien geändert und hier gelöscht; sie "
                                      "bleibt mit der Änderung erhalten.")}
        << QStringList();
    // The loan is gone on ours and unchanged on theirs, so its end is the only change and wins. No
    // loan then points to person 3, and the deletion stands.
    QTest::newRow("person deleted on one side, its loans unchanged on the other: deleted, loans returned")
        << lib + QStringLiteral(" | L1,3") << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P4,Leser B")
        << lib + QStringLiteral(" | L1,3")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P4,Leser B") << QStringList()
        << QStringList();
    QTest::newRow("medium deleted in the files, changed here: stays changed")
        << lib
        << QStringLiteral("M1,0,Faust. Der Tragödie erster Teil,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust. Der Tragödie erster Teil,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringList{QStringLiteral("Das Medium „Faust. Der Tragödie erster Teil“ wurde hier geändert und in den "
                                      "Dateien gelöscht; es bleibt mit der Änderung erhalten.")}
        << QStringList();
    QTest::newRow("medium deleted here, lent in the files: stays lent")
        << lib << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B") << lib + QStringLiteral(" | L1,4")
        << lib + QStringLiteral(" | L1,4")
        << QStringList{QStringLiteral("Das Medium „Faust“ wurde in den Dateien an „Leser B“ ausgeliehen und hier "
                                      "gelöscht; es bleibt mit der Ausleihe erhalten.")}
        << QStringList();
    // The only change on theirs is the return, and a medium without a loan is not held against its
    // deletion.
    QTest::newRow("medium deleted here, returned in the files: deleted")
        << lib + QStringLiteral(" | L1,4") << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B") << lib
        << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B") << QStringList() << QStringList();
    QTest::newRow("medium deleted in the files, unchanged here: deleted")
        << lib + QStringLiteral(" | L1,4") << lib + QStringLiteral(" | L1,4")
        << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B") << QStringList() << QStringList();
    // One conflict leads to the other: the changed medium stays and brings its old loan along, and
    // that loan keeps person 4, who is otherwise unchanged here and deleted in the files.
    QTest::newRow("medium and its borrower deleted in the files, the medium changed here: both stay")
        << lib + QStringLiteral(" | L1,4")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | L1,4")
        << QStringLiteral("M2,1,Abbey Road,Band X | P3,Leserin A")
        << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | L1,4")
        << QStringList{QStringLiteral("Das Medium „Faust I“ wurde hier geändert und in den Dateien gelöscht; es "
                                      "bleibt mit der Änderung erhalten."),
                       QStringLiteral("Die Person „Leser B“ wurde in den Dateien gelöscht, hat aber hier „Faust I“ "
                                      "ausgeliehen; sie bleibt mit der Ausleihe erhalten.")}
        << QStringList();
    QTest::newRow("a type code outside 0 to 3 and the detail of a '-' medium stay as they are")
        << QStringLiteral("M1,7,Karte,Maßstab 1:50000 | M2,3,Spiel,für 4")
        << QStringLiteral("M1,7,Karte,Maßstab 1:50000 | M2,3,Spiel,für 2 bis 4")
        << QStringLiteral("M1,7,Landkarte,Maßstab 1:50000 | M2,3,Spiel,für 4")
        << QStringLiteral("M1,7,Landkarte,Maßstab 1:50000 | M2,3,Spiel,für 2 bis 4") << QStringList()
        << QStringList();
    // Without a base (a conflict copy whose common ancestor is not known),
    // every record is new on both sides: what differs under one ID must stay
    // twice and be said, never quietly be one side's.
    QTest::newRow("no base: a medium and a person that differ stay twice, the same one stays once")
        << QString() << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | L1,3")
        << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | L2,3")
        << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | M4,0,Faust I,Autorin A"
                          " | P5,Leserin A | L2,3 | L4,5")
        << QStringList{QStringLiteral("Das Medium „Faust I“ (hier) und das Medium „Faust 1“ (in den Dateien) haben "
                                      "dieselbe ID 1; beide bleiben erhalten, „Faust I“ unter der neuen ID 4."),
                       QStringLiteral("Die Person „Leserin A“ (hier) und die Person „Leserin A K.“ (in den Dateien) "
                                      "haben dieselbe ID 3; beide bleiben erhalten, „Leserin A“ unter der neuen ID 5.")}
        << QStringList{QStringLiteral("ours medium 1->4"), QStringLiteral("ours person 3->5")};
    // The records are the same on both sides, so only the loan differs. Without a base both loans
    // are new, which makes it a real conflict.
    QTest::newRow("no base: one medium lent to two different persons")
        << QString() << QStringLiteral("M1,0,Faust,Autorin A | P3,Leserin A | P4,Leser B | L1,3")
        << QStringLiteral("M1,0,Faust,Autorin A | P3,Leserin A | P4,Leser B | L1,4")
        << QStringLiteral("M1,0,Faust,Autorin A | P3,Leserin A | P4,Leser B | L1,3")
        << QStringList{QStringLiteral("Das Medium „Faust“ wurde hier an „Leserin A“ und in den Dateien an „Leser B“ "
                                      "ausgeliehen; es bleibt an „Leserin A“ ausgeliehen.")}
        << QStringList();
    // Ours lent medium 5 again after the base's order 5, 1, and theirs added 2. Medium 1 is what
    // both kept in place, then comes 5 from here and 2 from there.
    QTest::newRow("lent lists: what both kept, then lent here, then lent there")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L5,3 | L1,3")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L1,3 | L5,3")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L5,3 | L1,3 | L2,3")
        << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L1,3 | L5,3 | L2,3") << QStringList() << QStringList();
}

void TestMerge::namedCases()
{
    QFETCH(QString, base);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);
    QFETCH(QStringList, sentences);
    QFETCH(QStringList, idChanges);

    const MergeResult result = mergeLibraries(parse(base), parse(ours), parse(theirs));
    // Both libraries are compared in their text form, so a failure prints readable records. The
    // expected text is parsed and shown again to bring it into the same form.
    QCOMPARE(show(result.library), show(parse(merged)));
    QCOMPARE(result.library.loansByBorrower(), parse(merged).loansByBorrower());
    QStringList said;
    for (const MergeConflict &c : result.conflicts)
        said << c.sentence();
    // The sentences are compared unsorted, so their order is part of what a row fixes. The ID
    // changes are sorted first.
    QCOMPARE(said, sentences);
    QCOMPARE(idChangeKeys(result.idChanges), idChanges);
}

// Draws 6000 cases from one seed and holds each result against the reference and against rules
// that do not depend on it. The case number in the failure text, together with the seed,
// identifies the case.
void TestMerge::randomCases()
{
    Random r(20270101);
    int conflicted = 0, moved = 0;
    for (int n = 0; n < 6000; ++n) {
        const Case c = randomCase(r);
        const MergeResult result = mergeLibraries(c.base, c.ours, c.theirs);
        const auto context = [&]() {
            return QStringLiteral("case %1\nbase:   %2\nours:   %3\ntheirs: %4\nmerged: %5")
                .arg(n)
                .arg(show(c.base), show(c.ours), show(c.theirs), show(result.library));
        };
        const Reference ref = reference(c.base, c.ours, c.theirs);
        QVERIFY2(show(result.library) == show(ref.library),
                 qPrintable(context() + QStringLiteral("\nwanted: ") + show(ref.library)));
        QVERIFY2(result.library.loansByBorrower() == ref.library.loansByBorrower(), qPrintable(context()));
        QVERIFY2(conflictKeys(result) == ref.conflicts,
                 qPrintable(context() + QStringLiteral("\nsaid:   ") + conflictKeys(result).join(QStringLiteral("; "))
                            + QStringLiteral("\nwanted: ") + ref.conflicts.join(QStringLiteral("; "))));
        QVERIFY2(idChangeKeys(result.idChanges) == ref.idChanges, qPrintable(context()));

        const QString invalid = invalidity(result.library);
        QVERIFY2(invalid.isEmpty(), qPrintable(context() + QStringLiteral("\n") + invalid));
        // The side under test goes in as the second argument and the other one as the third, so
        // the two calls have them exchanged.
        for (MergeSide side : {MergeSide::Ours, MergeSide::Theirs}) {
            const QString lost = side == MergeSide::Ours
                ? lostChange(c.base, c.ours, c.theirs, side, result)
                : lostChange(c.base, c.theirs, c.ours, side, result);
            QVERIFY2(lost.isEmpty(),
                     qPrintable(context() + QStringLiteral("\n") + sideName(side) + QStringLiteral(": ") + lost));
        }
        // The wording is not known for random cases, so only the form is checked: something is
        // named in quotation marks, and the sentence is finished.
        for (const MergeConflict &conflict : result.conflicts) {
            const QString sentence = conflict.sentence();
            QVERIFY2(sentence.contains(QStringLiteral("„")) && sentence.endsWith(QLatin1Char('.')),
                     qPrintable(context() + QStringLiteral("\n") + sentence));
        }
        // The merged library reads back as the store keeps it.
        LendingStore kept;
        // The comparison is with what the store makes of the library, not with the library itself,
        // because the store groups the loans by person and may so put them in another order.
        result.library.fillStore(&kept);
        QVERIFY2(readBack(result.library) == LibrarySnapshot::fromStore(kept), qPrintable(context()));
        // Nothing changed on one side: the other side exactly, both ways;
        // the same on both: that.
        for (const LibrarySnapshot *x : {&c.ours, &c.theirs}) {
            // With one side equal to the base, each field and loan follows the other side; with
            // both sides equal, there is nothing to choose. In all three calls the result must be
            // that side, without conflicts or moved IDs.
            for (const MergeResult &plain : {mergeLibraries(c.base, c.base, *x), mergeLibraries(c.base, *x, c.base),
                                             mergeLibraries(c.base, *x, *x)}) {
                QVERIFY2(plain.library == *x && plain.conflicts.isEmpty() && plain.idChanges.isEmpty(),
                         qPrintable(context() + QStringLiteral("\nplain: ") + show(plain.library)));
            }
        }
        conflicted += result.conflicts.isEmpty() ? 0 : 1;
        moved += result.idChanges.isEmpty() ? 0 : 1;
    }
    // The cases reach the conflicts, not only the easy merges.
    QVERIFY2(conflicted > 600 && moved > 200, qPrintable(QStringLiteral("%1 %2").arg(conflicted).arg(moved)));
}

void TestMerge::unchangedSides()
{
    // A library merged with itself on all three sides.
    Random r(7);
    for (int n = 0; n < 200; ++n) {
        const LibrarySnapshot lib = randomBase(r);
        const MergeResult result = mergeLibraries(lib, lib, lib);
        QCOMPARE(show(result.library), show(lib));
        QVERIFY(result.conflicts.isEmpty());
        // The counts of changes taken over from either side must be zero as well, since the
        // summary line reports them.
        QCOMPARE(result.fromOurs.total() + result.fromTheirs.total(), 0);
    }
}

void TestMerge::snapshotOfStore()
{
    // The lent lists come out of the store in lending order, and go back in.
    LendingStore store;
    parse(QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | M7,2,Metropolis,Regie Y | P3,Leserin A | P4,Leser B"
                         " | L7,3 | L1,4 | L2,3"))
        .fillStore(&store);
    // Person 3 borrowed 7 before 2, and the list keeps that order although 2 is the smaller ID.
    QCOMPARE(store.mediaLentTo(3), (QList<int>{7, 2}));
    const LibrarySnapshot snapshot = LibrarySnapshot::fromStore(store);
    // The loans went in as 7, 1, 2 and come out grouped by person: 7 and 2 for person 3, then 1
    // for person 4. Only the order within one person is kept.
    QCOMPARE(show(snapshot), QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | M7,2,Metropolis,Regie Y | "
                                            "P3,Leserin A | P4,Leser B | L7,3 | L2,3 | L1,4"));
    LendingStore again;
    snapshot.fillStore(&again);
    QCOMPARE(LibrarySnapshot::fromStore(again), snapshot);
    // Differs from the snapshot only in the order of person 3's two loans, so the comparison of
    // snapshots must take the lending order into account.
    QVERIFY(snapshot != parse(QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | M7,2,Metropolis,Regie Y | "
                                             "P3,Leserin A | P4,Leser B | L2,3 | L7,3 | L1,4")));
}

void TestMerge::conflictText()
{
    // Twelve media lent to two persons: ten sentences, then the rest.
    QString base = QStringLiteral("P100,Leserin A | P101,Leser B");
    QString ours = base, theirs = base;
    for (int i = 0; i < 12; ++i)
        base += QStringLiteral(" | M%1,0,Titel %1,").arg(i);
    ours = base;
    theirs = base;
    for (int i = 0; i < 12; ++i) {
        ours += QStringLiteral(" | L%1,100").arg(i);
        theirs += QStringLiteral(" | L%1,101").arg(i);
    }
    MergeResult result = mergeLibraries(parse(base), parse(ours), parse(theirs));
    QCOMPARE(result.conflicts.size(), 12);
    const QStringList lines = result.conflictText().split(QLatin1Char('\n'));
    // One heading, ten sentences and one line for the remaining two. That this equals the number
    // of conflicts is chance.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.first(), QStringLiteral("Beim Zusammenführen mit den Dateien gab es 12 Konflikte:"));
    QCOMPARE(lines.at(1), QStringLiteral("– Das Medium „Titel 0“ wurde hier an „Leserin A“ und in den Dateien an „Leser B“ "
                                         "ausgeliehen; es bleibt an „Leserin A“ ausgeliehen."));
    QVERIFY(lines.at(10).contains(QStringLiteral("„Titel 9“")));
    QCOMPARE(lines.last(), QStringLiteral("Dazu 2 weitere Konflikte."));

    // The result is cut down to reach the other wordings: 11 conflicts leave one unlisted, 1 needs
    // the singular heading and no closing line, and none gives an empty text.
    result.conflicts.resize(11);
    QCOMPARE(result.conflictText().split(QLatin1Char('\n')).last(), QStringLiteral("Dazu ein weiterer Konflikt."));
    result.conflicts.resize(1);
    QCOMPARE(result.conflictText().split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("Beim Zusammenführen mit den Dateien gab es einen Konflikt:"),
                          QStringLiteral("– Das Medium „Titel 0“ wurde hier an „Leserin A“ und in den Dateien an „Leser B“ "
                                         "ausgeliehen; es bleibt an „Leserin A“ ausgeliehen.")}));
    result.conflicts.clear();
    QCOMPARE(result.conflictText(), QString());
}

// Has a new medium, a change and a loan on ours, and a new medium, a change and a deletion on
// theirs. Their title "Faust 1" gives way to ours, so it is not counted as taken over: 0 changed
// from the files. The conflicts are the title of medium 1 and the ID 5 used twice.
void TestMerge::summaryLine()
{
    const MergeResult result = mergeLibraries(
        parse(QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")),
        parse(QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | M5,0,Momo,Autor Z | P3,Leserin A | P4,Leser B"
                             " | L5,3")),
        parse(QStringLiteral("M1,0,Faust 1,Autorin A | P3,Leserin A | P4,Leser B | M5,2,Metropolis,Regie Y")));
    QCOMPARE(result.summaryLine(),
             QStringLiteral("Medothek: Bibliothek mit den Dateien zusammengeführt; von hier: 1 neu, 1 geändert, "
                            "0 gelöscht, 1 Ausleihe; aus den Dateien: 1 neu, 0 geändert, 1 gelöscht, 0 Ausleihen; "
                            "Konflikte: 2."));
}

void TestMerge::newIds_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<qint64>("newIdsFrom");
    QTest::addColumn<QStringList>("idChanges");

    // Both sides add a different medium 10, so the highest ID is 10 and ours goes to 11.
    QTest::newRow("above every ID") << QStringLiteral("M1,0,Faust, | M9,0,Momo,") << qint64(0)
                                    << QStringList{QStringLiteral("ours medium 10->11")};
    // The lower limit of 40 is above every ID in use, so it decides instead of 10 + 1.
    QTest::newRow("not below the store's next ID") << QStringLiteral("M1,0,Faust, | M9,0,Momo,") << qint64(40)
                                                   << QStringList{QStringLiteral("ours medium 10->40")};
    // No int is left above 2147483647, so the new ID has to be a negative one, and -2 is expected
    // because -1 is not given out.
    QTest::newRow("below the lowest ID once the largest int is used, skipping -1")
        << QStringLiteral("M2147483647,0,Faust, | M9,0,Momo,") << qint64(0)
        << QStringList{QStringLiteral("ours medium 10->-2")};
}

void TestMerge::newIds()
{
    QFETCH(QString, base);
    QFETCH(qint64, newIdsFrom);
    QFETCH(QStringList, idChanges);
    // The two media 10 differ in type and title and are both new, so one of them must move. The
    // last argument is the lowest ID that may be given out.
    const MergeResult result = mergeLibraries(parse(base), parse(base + QStringLiteral(" | M10,1,Hier,")),
                                              parse(base + QStringLiteral(" | M10,2,Dort,")), newIdsFrom);
    QCOMPARE(idChangeKeys(result.idChanges), idChanges);
    // Both versions of medium 10 must be there besides the base's records: 2 + 2 = 4 media in each
    // row.
    QCOMPARE(result.library.media.size(), parse(base).media.size() + 2);
}

void TestMerge::conflictCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("copyOf"); // empty: no conflict copy
    // Carried as an int, since a column of the enum's own type would have to be known to Qt's meta
    // type system.
    QTest::addColumn<int>("tool");

    const int none = int(ConflictCopies::Tool::None), syncthing = int(ConflictCopies::Tool::Syncthing),
              nextcloud = int(ConflictCopies::Tool::Nextcloud), dropbox = int(ConflictCopies::Tool::Dropbox);
    const QString media = QStringLiteral("medothekMedia.csv"), persons = QStringLiteral("medothekPerson.csv"),
                  loans = QStringLiteral("medothekLend.csv");
    // The mark stands between the stem and the extension: a date of eight digits, a time of six
    // and a device ID of seven characters. The rows that are refused below each break one of these
    // parts.
    QTest::newRow("Syncthing, media") << QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv")
                                      << media << syncthing;
    QTest::newRow("Syncthing, persons")
        << QStringLiteral("medothekPerson.sync-conflict-20261231-235959-Z2Y3X4W.csv") << persons << syncthing;
    QTest::newRow("Syncthing, loans") << QStringLiteral("medothekLend.sync-conflict-20270101-120000-ABCDEFG.csv")
                                      << loans << syncthing;
    // This form has a time after the date. The Dropbox form has none, but names the computer
    // before the words "conflicted copy".
    QTest::newRow("Nextcloud") << QStringLiteral("medothekMedia (conflicted copy 2027-01-01 120000).csv") << media
                               << nextcloud;
    QTest::newRow("Nextcloud with the user")
        << QStringLiteral("medothekLend (conflicted copy nutzer 2027-01-01 120000).csv") << loans << nextcloud;
    QTest::newRow("Dropbox") << QStringLiteral("medothekMedia (Laptop's conflicted copy 2027-01-01).csv") << media
                             << dropbox;
    // The number of the second copy has brackets of its own inside the outer ones, and the
    // computer's name contains a letter outside ASCII. Both must still be recognised.
    QTest::newRow("Dropbox, second copy of the day")
        << QStringLiteral("medothekPerson (Büro-PC's conflicted copy 2027-01-01 (1)).csv") << persons << dropbox;
    QTest::newRow("Dropbox, typographic apostrophe")
        << QStringLiteral("medothekLend (Laptop’s conflicted copy 2027-01-01).csv") << loans << dropbox;

    QTest::newRow("the file itself") << media << QString() << none;
    QTest::newRow("the lock") << QStringLiteral(".medothek.lock") << QString() << none;
    // The mark is right, but the stem belongs to none of the three database files, so the name
    // must not count.
    QTest::newRow("another file's copy")
        << QStringLiteral("notes.sync-conflict-20270101-120000-ABCDEFG.csv") << QString() << none;
    QTest::newRow("Syncthing, short device ID")
        << QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEF.csv") << QString() << none;
    QTest::newRow("Syncthing, lower case device ID")
        << QStringLiteral("medothekMedia.sync-conflict-20270101-120000-abcdefg.csv") << QString() << none;
    QTest::newRow("Syncthing, short time")
        << QStringLiteral("medothekMedia.sync-conflict-20270101-1200-ABCDEFG.csv") << QString() << none;
    QTest::newRow("Syncthing, other extension")
        << QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv.tmp") << QString() << none;
    QTest::newRow("Syncthing's temporary file")
        << QStringLiteral(".syncthing.medothekMedia.csv.tmp") << QString() << none;
    // Without the time it is not the Nextcloud form, and without a computer's name it is not the
    // Dropbox form either.
    QTest::newRow("Nextcloud without the time")
        << QStringLiteral("medothekMedia (conflicted copy 2027-01-01).csv") << QString() << none;
    QTest::newRow("Nextcloud, letters for the date")
        << QStringLiteral("medothekMedia (conflicted copy YYYY-01-01 120000).csv") << QString() << none;
    QTest::newRow("Dropbox without the computer")
        << QStringLiteral("medothekMedia (conflicted copy 2027-01-01 (1)).csv") << QString() << none;
    QTest::newRow("Dropbox, no blank before the bracket")
        << QStringLiteral("medothekMedia(Laptop's conflicted copy 2027-01-01).csv") << QString() << none;
    // The stem is compared with regard to case, so a capital first letter makes it another file.
    QTest::newRow("another case of the name")
        << QStringLiteral("MedothekMedia (Laptop's conflicted copy 2027-01-01).csv") << QString() << none;
    QTest::newRow("a longer stem")
        << QStringLiteral("medothekMediaOld (Laptop's conflicted copy 2027-01-01).csv") << QString() << none;
    // A name that starts with a whole database file name is still no conflict copy.
    QTest::newRow("a backup copy") << QStringLiteral("medothekMedia.csv.bak") << QString() << none;
}

void TestMerge::conflictCopies()
{
    QFETCH(QString, name);
    QFETCH(QString, copyOf);
    QFETCH(int, tool);
    const ConflictCopies::Match match = ConflictCopies::conflictCopyOf(name);
    QCOMPARE(match.databaseFile, copyOf);
    QCOMPARE(int(match.tool), tool);
    // isCopy() must agree with the other two values: true exactly when a database file was found.
    QCOMPARE(match.isCopy(), !copyOf.isEmpty());
}

// A main function without a GUI application, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
