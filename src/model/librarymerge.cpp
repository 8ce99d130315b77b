/*
 * Merges two library states that grew from a common base, and words the outcome for the user.
 * fromStore and fillStore carry a library between the store and the plain snapshots that
 * mergeLibraries works on. That function walks the three snapshots into a list of survivors, lets
 * settle assign final IDs and merge loans until no further person has to be kept, and then builds
 * the library, counts, ID changes and conflicts. The text methods read what was stored there, so
 * the fields filled for a kind of conflict must match what its sentence uses.
 */
#include "librarymerge.h"

#include "lendingstore.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

// How the merge works, in short (the rules are those of mergeLibraries):
// every ID of the three libraries is taken once, in ascending order. A
// record is one medium or one person under one ID; the same kind under the
// same ID on two sides is the same record. Its fate is decided from the
// three versions alone, except for a person deleted on one side and kept
// unchanged on the other, who stays only when the merged loans still lend
// to them. Two records that both stay under one ID are a clash: the new one
// (ours when both are new) moves to a fresh ID, and its side's loans follow
// it. The loans are then merged per medium, in the IDs of the merged
// library, and each person's lent list is ordered: first what both sides
// kept of the base's order, then what ours lent since, then theirs.

namespace {

// Outside the int range, so it cannot equal a person's ID, not even a negative one; this is why
// loans are compared as qint64 during the merge.
constexpr qint64 NoLoan = std::numeric_limits<qint64>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();
constexpr qint64 IntMin = std::numeric_limits<int>::min();

// MergeConflict::sentence recognises a single title by the opening mark put here, so the two must
// change together.
QString quoted(const QString &text)
{
    return QStringLiteral("\u201E") + text + QStringLiteral("\u201C");
}

QString typeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Buch");
    case 1:
        return QStringLiteral("CD");
    case 2:
        return QStringLiteral("DVD");
    case 3:
        return QStringLiteral("-");
    default:
        return QString::number(type);
    }
}

QString detailName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Autor");
    case 1:
        return QStringLiteral("Interpret");
    case 2:
        return QStringLiteral("Regisseur");
    default:
        return QStringLiteral("Angabe");
    }
}

QString whereDone(MergeSide side)
{
    return side == MergeSide::Ours ? QStringLiteral("hier") : QStringLiteral("in den Dateien");
}

MergeSide otherSide(MergeSide side)
{
    return side == MergeSide::Ours ? MergeSide::Theirs : MergeSide::Ours;
}

// "das Medium „Titel“" or "die Person „Name“", with a capital at the start
// of a sentence.
QString recordName(bool isMedium, const QString &text, bool capital)
{
    if (isMedium)
        return (capital ? QStringLiteral("Das Medium ") : QStringLiteral("das Medium ")) + quoted(text);
    return (capital ? QStringLiteral("Die Person ") : QStringLiteral("die Person ")) + quoted(text);
}

// One side's library with the loans looked up by medium: only loans whose
// person exists, a medium lent twice counting as lent last. A medium's loan
// is asked for only where the side holds the medium.
struct SideView
{
    const LibrarySnapshot *library = nullptr;
    QHash<int, int> loanOf;

    explicit SideView(const LibrarySnapshot &lib) : library(&lib)
    {
        loanOf.reserve(lib.loans.size());
        for (const auto &loan : lib.loans) {
            if (lib.persons.contains(loan.second))
                loanOf.insert(loan.first, loan.second);
        }
    }
    qint64 loan(int mediumId) const
    {
        auto it = loanOf.constFind(mediumId);
        return it == loanOf.cend() ? NoLoan : qint64(it.value());
    }
};

// One record of the merged library, before its final ID is known.
struct Survivor
{
    bool isMedium = true;
    int id = 0;      // under which the sides hold it
    int finalId = 0; // in the merged library
    bool inBase = false;
    bool fromOurs = false; // ours holds it under id
    bool fromTheirs = false;
    LibrarySnapshot::Medium medium;
    QString name;
    // A person deleted on one side and unchanged on the other: kept only
    // while the merged loans lend to them.
    bool pending = false;
    // False only for pending persons, until a merged loan to them is found.
    bool kept = true;
    // Filled only for a person missing on one side; for other records the default says nothing.
    MergeSide deletedOn = MergeSide::Ours;
};

// Walks through a map's entries along ascending IDs.
template <class Map>
struct Cursor
{
    // The map must stay unchanged while the cursor is in use. IDs have to be asked for in
    // ascending order without leaving out a key, since take moves on only when the entry at hand
    // has exactly the given ID; a skipped entry would block the cursor.
    typename Map::const_iterator at, end;
    explicit Cursor(const Map &map) : at(map.cbegin()), end(map.cend()) {}
    // The entry under id, stepping past it, or the end.
    typename Map::const_iterator take(int id) { return at != end && at.key() == id ? at++ : end; }
    // At the end this is larger than any int ID, so an exhausted map does not hold back the
    // others, and the walk ends once the smallest key exceeds the int range.
    qint64 nextKey() const { return at != end ? qint64(at.key()) : std::numeric_limits<qint64>::max(); }
};

// Three-way choice for one value. With base A, ours A and theirs B the result is B; with ours B
// and theirs A it is B too; with ours B and theirs C it is B and a clash. The flag is set but not
// cleared here, so the caller starts it at false.
template <class T>
T mergeValue(const T &base, const T &ours, const T &theirs, bool *clash)
{
    if (ours == theirs || theirs == base)
        return ours;
    if (ours == base)
        return theirs;
    *clash = true;
    return ours;
}

} // namespace

QVector<QPair<int, int>> LibrarySnapshot::loansByBorrower() const
{
    QVector<QPair<int, int>> sorted = loans;
    // Stable, so that loans of the same person keep their order in the list, which is their
    // lending order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QPair<int, int> &a, const QPair<int, int> &b) { return a.second < b.second; });
    return sorted;
}

// Two libraries with the same records are equal when each person's lent list is; how the loans of
// different persons are interleaved does not count. The loans (1, 5), (2, 4) equal (2, 4), (1, 5).
bool LibrarySnapshot::operator==(const LibrarySnapshot &other) const
{
    return media == other.media && persons == other.persons && loansByBorrower() == other.loansByBorrower();
}

LibrarySnapshot LibrarySnapshot::fromStore(const LendingStore &store)
{
    LibrarySnapshot snapshot;
    // allMediaMap returns by value; the variable makes cbegin and cend belong to one map and keeps
    // it alive during the loop.
    const QMap<int, ::Medium *> allMedia = store.allMediaMap();
    for (auto it = allMedia.cbegin(); it != allMedia.cend(); ++it)
        snapshot.media.insert(it.key(), {it.value()->type(), it.value()->title(), mediumDetail(*it.value())});
    const QMap<int, Person *> allPersons = store.allPersonsMap();
    for (auto it = allPersons.cbegin(); it != allPersons.cend(); ++it)
        snapshot.persons.insert(it.key(), it.value()->name());
    snapshot.loans = store.loansByBorrower();
    return snapshot;
}

// Adds to what the store already holds, without emptying it. Media go in before persons, and loans
// last, as a loan is taken over only when both of its records are there.
void LibrarySnapshot::fillStore(LendingStore *store) const
{
    for (auto it = media.cbegin(); it != media.cend(); ++it) {
        ::Medium *medium = createMedium(it->type, it->title, it->detail);
        // The store owns the medium only after a successful insertion; one refused because its ID
        // is taken is still to be deleted here.
        if (!store->insertMedium(medium, it.key()))
            delete medium;
    }
    for (auto it = persons.cbegin(); it != persons.cend(); ++it) {
        auto *person = new Person(it.value());
        if (!store->insertPerson(person, it.key()))
            delete person;
    }
    // setLoan numbers the loans as they come, so the order of this list becomes the order of the
    // lent lists; a medium listed twice ends with its later borrower.
    for (const auto &loan : loans) {
        if (store->hasMedium(loan.first) && store->hasPerson(loan.second)) {
            store->clearLoan(loan.first);
            store->setLoan(loan.first, loan.second);
        }
    }
}

// Words one conflict from the fields its kind fills. For the deletion kinds, side is the one that
// deleted, so here names the place of the deletion and there the place where the record was kept;
// the title is then read from the keeping side's text.
QString MergeConflict::sentence() const
{
    const QString files = theirPlace.isEmpty() ? whereDone(MergeSide::Theirs) : theirPlace;
    const auto place = [&files](MergeSide s) { return s == MergeSide::Ours ? whereDone(s) : files; };
    const QString here = place(side);
    const QString there = place(otherSide(side));
    switch (kind) {
    // arg binds to the literal after the plus, so the title in front is not searched for place
    // markers; giving both texts in one call keeps a marker inside theirVersion from being
    // replaced as well.
    case Kind::ChangedOnBoth:
        return recordName(isMedium, ourText, true)
            + QStringLiteral(" wurde hier und %1 verschieden geändert (%1: %2); die Änderung von hier gilt.")
                  .arg(files, theirVersion);
    case Kind::LentToTwo:
        return recordName(true, ourText, true)
            + QStringLiteral(" wurde hier an %1 und %2 an %3 ausgeliehen; es bleibt an %1 ausgeliehen.")
                  .arg(quoted(ourPerson), files, quoted(theirPerson));
    case Kind::SameIdOnBoth: {
        // In this kind, side is the one whose record moved, not one that deleted something.
        // ourText still belongs to our record, whichever of the two moved.
        const bool movedIsOurs = side == MergeSide::Ours;
        const QString moved = movedIsOurs ? ourText : theirText;
        if (movedId < 0)
            break;
        return recordName(isMedium, ourText, true) + QStringLiteral(" (hier) und ")
            + recordName(theirIsMedium, theirText, false)
            + QStringLiteral(" (%1) haben dieselbe ID %2; beide bleiben erhalten, %3 unter der neuen ID %4.")
                  .arg(files)
                  .arg(id)
                  .arg(quoted(moved))
                  .arg(movedId);
    }
    case Kind::MediumDeletedButChanged:
        return recordName(true, side == MergeSide::Ours ? theirText : ourText, true)
            + QStringLiteral(" wurde %1 geändert und %2 gelöscht; es bleibt mit der Änderung erhalten.")
                  .arg(there, here);
    case Kind::MediumDeletedButLent:
        return recordName(true, side == MergeSide::Ours ? theirText : ourText, true)
            + QStringLiteral(" wurde %1 an %2 ausgeliehen und %3 gelöscht; es bleibt mit der Ausleihe erhalten.")
                  .arg(there, quoted(side == MergeSide::Ours ? theirPerson : ourPerson), here);
    case Kind::PersonDeletedButChanged:
        return recordName(false, side == MergeSide::Ours ? theirText : ourText, true)
            + QStringLiteral(" wurde %1 geändert und %2 gelöscht; sie bleibt mit der Änderung erhalten.")
                  .arg(there, here);
    case Kind::PersonDeletedButBorrowed: {
        // The person field holds no person here: mergeLibraries stores either one quoted title or
        // a count such as "3 Medien" in it. The opening quotation mark tells them apart and picks
        // singular or plural.
        const QString lent = side == MergeSide::Ours ? theirPerson : ourPerson;
        const bool several = !lent.startsWith(QStringLiteral("\u201E"));
        return recordName(false, side == MergeSide::Ours ? theirText : ourText, true)
            + QStringLiteral(" wurde %1 gelöscht, hat aber %2 %3 ausgeliehen; sie bleibt mit %4 erhalten.")
                  .arg(here, there, lent,
                       several ? QStringLiteral("den Ausleihen") : QStringLiteral("der Ausleihe"));
    }
    }
    return QString();
}

QString MergeResult::conflictText() const
{
    if (conflicts.isEmpty())
        return QString();
    QString text = conflicts.size() == 1
        ? QStringLiteral("Beim Zusammenführen mit den Dateien gab es einen Konflikt:")
        : QStringLiteral("Beim Zusammenführen mit den Dateien gab es %1 Konflikte:").arg(conflicts.size());
    // Keeps the message short: of 12 conflicts 10 are listed and the last line counts 2 more; with
    // 11 it uses the singular form.
    const int shown = std::min<int>(conflicts.size(), 10);
    for (int i = 0; i < shown; ++i)
        text += QStringLiteral("\n– ") + conflicts.at(i).sentence();
    const int more = conflicts.size() - shown;
    if (more == 1)
        text += QStringLiteral("\nDazu ein weiterer Konflikt.");
    else if (more > 1)
        text += QStringLiteral("\nDazu %1 weitere Konflikte.").arg(more);
    return text;
}

QString MergeCounts::text() const
{
    return QStringLiteral("%1 neu, %2 geändert, %3 gelöscht, %4")
        .arg(added)
        .arg(changed)
        .arg(deleted)
        .arg(loans == 1 ? QStringLiteral("1 Ausleihe") : QStringLiteral("%1 Ausleihen").arg(loans));
}

QString MergeResult::summaryLine() const
{
    return QStringLiteral("Medothek: Bibliothek mit den Dateien zusammengeführt; von hier: %1; aus den Dateien: "
                          "%2; Konflikte: %3.")
        .arg(fromOurs.text(), fromTheirs.text())
        .arg(conflicts.size());
}

// The walk over the IDs decides what a record's own three versions can decide; what depends on
// other records, such as pending persons, clashing IDs and loans, waits until the list of
// survivors is complete. The steps after the last settle read its mapOurs, mapTheirs, loans and
// clashes, so they cannot move before it.
MergeResult mergeLibraries(const LibrarySnapshot &base, const LibrarySnapshot &ours, const LibrarySnapshot &theirs,
                           qint64 newIdsFrom)
{
    MergeResult result;
    const SideView b(base), o(ours), t(theirs);

    // Every ID of the three, ascending, as the walk below meets them.
    QVector<int> ids;
    ids.reserve(std::max({base.media.size(), ours.media.size(), theirs.media.size()})
                + std::max({base.persons.size(), ours.persons.size(), theirs.persons.size()}));

    QVector<Survivor> survivors;
    survivors.reserve(ids.capacity());
    QVector<MergeConflict> conflicts;

    // A return does not count: if the base lent medium 3 to person 8 and the side took it back,
    // this is false. Only a loan that the base does not have to the same person can keep a deleted
    // medium.
    const auto loanChanged = [&](const SideView &side, int id) {
        const qint64 loan = side.loan(id);
        return loan != NoLoan && loan != b.loan(id);
    };

    // The records, one kind after the other under each ID.
    using Media = QMap<int, LibrarySnapshot::Medium>;
    using Persons = QMap<int, QString>;
    Cursor<Media> baseMedia(base.media), ourMedia(ours.media), theirMedia(theirs.media);
    Cursor<Persons> basePersons(base.persons), ourPersons(ours.persons), theirPersons(theirs.persons);
    for (;;) {
        // The smallest key at any cursor. Each cursor standing on it steps past it below, so every
        // ID is met once and the survivors of one ID end up side by side, which settle relies on.
        const qint64 next = std::min({baseMedia.nextKey(), ourMedia.nextKey(), theirMedia.nextKey(),
                                      basePersons.nextKey(), ourPersons.nextKey(), theirPersons.nextKey()});
        if (next > IntMax)
            break;
        const int id = int(next);
        ids.append(id);
        // Media.
        {
            const auto bm = baseMedia.take(id), om = ourMedia.take(id), tm = theirMedia.take(id);
            const bool inB = bm != base.media.cend(), inO = om != ours.media.cend(),
                       inT = tm != theirs.media.cend();
            if (inB && inO && inT) {
                Survivor s;
                s.id = id;
                s.inBase = s.fromOurs = s.fromTheirs = true;
                bool typeClash = false, titleClash = false, detailClash = false;
                s.medium.type = mergeValue(bm->type, om->type, tm->type, &typeClash);
                s.medium.title = mergeValue(bm->title, om->title, tm->title, &titleClash);
                s.medium.detail = mergeValue(bm->detail, om->detail, tm->detail, &detailClash);
                // A side counts as having contributed when one of its changed fields is in the
                // result. If ours changed the title and theirs the detail, both count; if both
                // changed only the title, in different ways, ours wins and theirs does not count.
                const auto tookChange = [&](const LibrarySnapshot::Medium &side) {
                    return (side.type != bm->type && s.medium.type == side.type)
                        || (side.title != bm->title && s.medium.title == side.title)
                        || (side.detail != bm->detail && s.medium.detail == side.detail);
                };
                result.fromOurs.changed += tookChange(*om) ? 1 : 0;
                result.fromTheirs.changed += tookChange(*tm) ? 1 : 0;
                if (typeClash || titleClash || detailClash) {
                    MergeConflict c;
                    c.kind = MergeConflict::Kind::ChangedOnBoth;
                    c.id = id;
                    c.ourText = om->title;
                    c.theirText = tm->title;
                    QStringList version;
                    if (titleClash)
                        version << quoted(tm->title);
                    if (typeClash)
                        version << QStringLiteral("Typ ") + typeName(tm->type);
                    if (detailClash && tm->detail.isEmpty())
                        version << QStringLiteral("ohne ") + detailName(tm->type);
                    else if (detailClash)
                        version << detailName(tm->type) + QLatin1Char(' ') + quoted(tm->detail);
                    c.theirVersion = version.join(QStringLiteral(", "));
                    conflicts.append(c);
                }
                survivors.append(s);
            } else if (inB && (inO || inT)) {
                // Deleted on one side.
                const bool keptByOurs = inO;
                const SideView &keeping = keptByOurs ? o : t;
                const LibrarySnapshot::Medium &kept = keptByOurs ? *om : *tm;
                // Deletion wins over an untouched medium, but not over a change or a new loan. If
                // both happened, the change names the conflict.
                const bool changed = kept != *bm;
                const bool lent = loanChanged(keeping, id);
                if (changed || lent) {
                    Survivor s;
                    s.id = id;
                    s.inBase = true;
                    s.fromOurs = keptByOurs;
                    s.fromTheirs = !keptByOurs;
                    s.medium = kept;
                    survivors.append(s);
                    (keptByOurs ? result.fromOurs : result.fromTheirs).changed += changed ? 1 : 0;
                    MergeConflict c;
                    c.kind = changed ? MergeConflict::Kind::MediumDeletedButChanged
                                     : MergeConflict::Kind::MediumDeletedButLent;
                    // The side that deleted. Its text is the base's title, as it no longer has one
                    // of its own.
                    c.side = keptByOurs ? MergeSide::Theirs : MergeSide::Ours;
                    c.id = id;
                    c.ourText = keptByOurs ? kept.title : bm->title;
                    c.theirText = keptByOurs ? bm->title : kept.title;
                    if (!changed) {
                        // Reached only when the medium was lent, so loan does not return NoLoan
                        // here and the value fits in an int.
                        const QString borrower = keeping.library->persons.value(int(keeping.loan(id)));
                        (keptByOurs ? c.ourPerson : c.theirPerson) = borrower;
                    }
                    conflicts.append(c);
                } else {
                    (keptByOurs ? result.fromTheirs : result.fromOurs).deleted += 1;
                }
            } else if (inB) {
                result.fromOurs.deleted += 1;
                result.fromTheirs.deleted += 1;
            } else if (inO && inT && *om == *tm) {
                Survivor s;
                s.id = id;
                s.fromOurs = s.fromTheirs = true;
                s.medium = *om;
                survivors.append(s);
                result.fromOurs.added += 1;
                result.fromTheirs.added += 1;
            } else {
                // New on one side, or new on both with different content. In the second case two
                // survivors share the ID and settle moves one.
                if (inO) {
                    Survivor s;
                    s.id = id;
                    s.fromOurs = true;
                    s.medium = *om;
                    survivors.append(s);
                    result.fromOurs.added += 1;
                }
                if (inT) {
                    Survivor s;
                    s.id = id;
                    s.fromTheirs = true;
                    s.medium = *tm;
                    survivors.append(s);
                    result.fromTheirs.added += 1;
                }
            }
        }
        // Persons.
        {
            const auto bp = basePersons.take(id), op = ourPersons.take(id), tp = theirPersons.take(id);
            const bool inB = bp != base.persons.cend(), inO = op != ours.persons.cend(),
                       inT = tp != theirs.persons.cend();
            Survivor s;
            s.isMedium = false;
            s.id = id;
            if (inB && inO && inT) {
                s.inBase = s.fromOurs = s.fromTheirs = true;
                bool clash = false;
                s.name = mergeValue(*bp, *op, *tp, &clash);
                result.fromOurs.changed += *op != *bp && s.name == *op ? 1 : 0;
                result.fromTheirs.changed += *tp != *bp && s.name == *tp ? 1 : 0;
                if (clash) {
                    MergeConflict c;
                    c.kind = MergeConflict::Kind::ChangedOnBoth;
                    c.isMedium = false;
                    c.id = id;
                    c.ourText = *op;
                    c.theirText = *tp;
                    c.theirVersion = quoted(*tp);
                    conflicts.append(c);
                }
                survivors.append(s);
            } else if (inB && (inO || inT)) {
                const bool keptByOurs = inO;
                const QString &kept = keptByOurs ? *op : *tp;
                s.inBase = true;
                s.fromOurs = keptByOurs;
                s.fromTheirs = !keptByOurs;
                s.name = kept;
                s.deletedOn = keptByOurs ? MergeSide::Theirs : MergeSide::Ours;
                if (kept != *bp) {
                    (keptByOurs ? result.fromOurs : result.fromTheirs).changed += 1;
                    MergeConflict c;
                    c.kind = MergeConflict::Kind::PersonDeletedButChanged;
                    c.side = s.deletedOn;
                    c.isMedium = false;
                    c.id = id;
                    c.ourText = keptByOurs ? kept : *bp;
                    c.theirText = keptByOurs ? *bp : kept;
                    conflicts.append(c);
                } else {
                    // Whether a merged loan needs this person is not known yet, so the decision,
                    // and the count of the deletion, wait for the settle rounds.
                    s.pending = true;
                    s.kept = false;
                }
                survivors.append(s);
            } else if (inB) {
                result.fromOurs.deleted += 1;
                result.fromTheirs.deleted += 1;
            } else if (inO && inT && *op == *tp) {
                s.fromOurs = s.fromTheirs = true;
                s.name = *op;
                survivors.append(s);
                result.fromOurs.added += 1;
                result.fromTheirs.added += 1;
            } else {
                if (inO) {
                    Survivor mine = s;
                    mine.fromOurs = true;
                    mine.name = *op;
                    survivors.append(mine);
                    result.fromOurs.added += 1;
                }
                if (inT) {
                    Survivor other = s;
                    other.fromTheirs = true;
                    other.name = *tp;
                    survivors.append(other);
                    result.fromTheirs.added += 1;
                }
            }
        }
    }

    // IDs taken anywhere (ids, sorted), and where fresh ones start.
    const auto used = [&ids](qint64 id) { return std::binary_search(ids.cbegin(), ids.cend(), int(id)); };
    // Above every ID of the three libraries and not below newIdsFrom: with 41 as the largest ID,
    // newIdsFrom 50 gives 50 and newIdsFrom 12 gives 42. The addition is done in qint64, as one
    // past the largest int is possible.
    const qint64 firstFresh = std::max<qint64>(ids.isEmpty() ? 0 : qint64(ids.last()) + 1, newIdsFrom);
    const qint64 lowest = ids.isEmpty() ? 0 : ids.first();

    QHash<int, int> mapOurs, mapTheirs; // moved records: side ID to merged ID
    // Merged loans by merged medium ID, and where each came from.
    QHash<int, int> loans;
    QVector<int> clashes; // survivor index of each record that moved
    QVector<MergeConflict> loanConflicts;

    // Turns a side's ID into the merged one; a record that did not move keeps its ID. NoLoan is
    // passed through untouched, as narrowing it to an int could turn it into an ordinary ID.
    const auto mapped = [](const QHash<int, int> &map, qint64 id) {
        return id == NoLoan ? NoLoan : qint64(map.value(int(id), int(id)));
    };

    // Moves the clashing records, then merges the loans; repeated while a
    // pending person turns out to be borrowing.
    const auto settle = [&](bool final) {
        // Each run starts from nothing, including the fresh IDs below, so the run with final set
        // repeats the last trial run with the same IDs and loans. Loan conflicts and counts are
        // written only in that run, or each round would add to the counts again.
        mapOurs.clear();
        mapTheirs.clear();
        loans.clear();
        clashes.clear();
        loanConflicts.clear();
        qint64 nextFresh = firstFresh;
        // Used once the top of the int range is exhausted. With 3 as the lowest ID it starts at
        // -1, which is skipped, so -2 comes first; with -5 it starts at -6.
        qint64 nextBelow = std::min<qint64>(lowest, 0) - 1;
        const auto freshId = [&]() {
            while (nextFresh <= IntMax && used(nextFresh))
                ++nextFresh;
            if (nextFresh <= IntMax)
                return int(nextFresh++);
            while (nextBelow >= IntMin && (nextBelow == -1 || used(nextBelow)))
                --nextBelow;
            return int(nextBelow--); // more records than IDs cannot be
        };
        for (int i = 0; i < survivors.size(); ++i) {
            Survivor &s = survivors[i];
            s.finalId = s.id;
            if (!s.kept)
                continue;
            // The other record that stays under the same ID, if any: the
            // survivors of one ID are next to each other.
            int other = -1;
            for (int j = i + 1; j < survivors.size() && survivors.at(j).id == s.id; ++j) {
                if (survivors.at(j).kept)
                    other = j;
            }
            if (other < 0)
                continue;
            Survivor &r = survivors[other];
            // The jump of i at the end of this loop passes over r, so its ID is reset here.
            r.finalId = r.id;
            // The new one moves; of two new ones, ours.
            Survivor &mover = s.inBase ? r : r.inBase ? s : (s.fromOurs && !s.fromTheirs) ? s : r;
            // A record of the base keeps its ID, so loans to a person of the base need no
            // translation. If ours added a medium and theirs a person under 7, and the base has no
            // 7, our medium gets the fresh ID.
            mover.finalId = freshId();
            // Each side has its own map, because under the old ID the other side means the record
            // that stayed.
            if (mover.fromOurs)
                mapOurs.insert(mover.id, mover.finalId);
            if (mover.fromTheirs)
                mapTheirs.insert(mover.id, mover.finalId);
            clashes.append(&mover == &s ? i : other);
            // This holds as long as no snapshot uses one ID for both a medium and a person, since
            // each survivor is held by at least one side.
            i = other; // at most two stay under one ID
        }

        for (const Survivor &s : qAsConst(survivors)) {
            if (!s.isMedium || !s.kept)
                continue;
            // The base's loan needs no mapping, as base records do not move. The sides' loans name
            // persons by that side's IDs and are turned into merged IDs before they are compared.
            const qint64 bl = s.inBase ? b.loan(s.id) : NoLoan;
            const qint64 ol = s.fromOurs ? mapped(mapOurs, o.loan(s.id)) : NoLoan;
            const qint64 tl = s.fromTheirs ? mapped(mapTheirs, t.loan(s.id)) : NoLoan;
            qint64 merged;
            if (s.fromOurs && s.fromTheirs) {
                // Examples with the base lending to 4: ours returned and theirs unchanged gives no
                // loan; ours unchanged and theirs lent to 6 gives 6; ours returned and theirs lent
                // to 6 gives 6; ours lent to 5 and theirs to 6 gives 5 and a conflict.
                if (ol == tl || tl == bl) {
                    merged = ol;
                } else if (ol == bl) {
                    merged = tl;
                } else if (ol == NoLoan || tl == NoLoan) {
                    merged = ol == NoLoan ? tl : ol; // a loan stands against a return
                } else {
                    merged = ol;
                    if (final) {
                        MergeConflict c;
                        c.kind = MergeConflict::Kind::LentToTwo;
                        c.id = s.finalId;
                        // Titles and names are looked up with the side's own IDs, not the merged
                        // ones, since they come from that side's library.
                        c.ourText = ours.media.value(s.id).title;
                        c.theirText = theirs.media.value(s.id).title;
                        c.ourPerson = ours.persons.value(int(o.loan(s.id)));
                        c.theirPerson = theirs.persons.value(int(t.loan(s.id)));
                        loanConflicts.append(c);
                    }
                }
            } else {
                merged = s.fromOurs ? ol : tl;
            }
            if (merged != NoLoan)
                loans.insert(s.finalId, int(merged));
            if (final) {
                // A return counts as well: lent in the base, but neither in ours nor in the
                // result, adds one to ours. If both sides made the same change, both count it.
                if (s.fromOurs && ol != bl && ol == merged)
                    result.fromOurs.loans += 1;
                if (s.fromTheirs && tl != bl && tl == merged)
                    result.fromTheirs.loans += 1;
            }
        }
    };

    // Keeping a person can push another record off their ID, which changes the maps and the loans,
    // so settle has to run again. Each further round has kept at least one more person, so the
    // loop ends.
    for (;;) {
        settle(false);
        QSet<int> borrowing;
        for (auto it = loans.cbegin(); it != loans.cend(); ++it)
            borrowing.insert(it.value());
        bool more = false;
        for (Survivor &s : survivors) {
            // A pending person is in the base and so does not move: s.id is also the ID that the
            // merged loans use.
            if (s.pending && !s.kept && borrowing.contains(s.id)) {
                s.kept = true;
                more = true;
            }
        }
        if (!more)
            break;
    }
    settle(true);

    // The merged records.
    LibrarySnapshot &merged = result.library;
    for (int i = 0; i < survivors.size(); ++i) {
        const Survivor &s = survivors.at(i);
        // What is still not kept is a pending person to whom no merged loan lends; only now is the
        // deletion certain and counted.
        if (!s.kept) {
            (s.deletedOn == MergeSide::Ours ? result.fromOurs : result.fromTheirs).deleted += 1;
            continue;
        }
        // Mostly in ascending order: quickly, with the end as the hint.
        if (s.isMedium)
            merged.media.insert(merged.media.cend(), s.finalId, s.medium);
        else
            merged.persons.insert(merged.persons.cend(), s.finalId, s.name);
    }

    // Pending persons kept for their loans.
    QHash<int, QVector<int>> lentTo;
    for (auto it = loans.cbegin(); it != loans.cend(); ++it)
        lentTo[it.value()].append(it.key());
    for (const Survivor &s : qAsConst(survivors)) {
        if (!s.pending || !s.kept)
            continue;
        MergeConflict c;
        c.kind = MergeConflict::Kind::PersonDeletedButBorrowed;
        c.side = s.deletedOn;
        c.isMedium = false;
        c.id = s.finalId;
        c.ourText = c.theirText = s.name;
        QVector<int> media = lentTo.value(s.finalId);
        std::sort(media.begin(), media.end());
        const QString lent = media.size() == 1 ? quoted(merged.media.value(media.first()).title)
                                               : QStringLiteral("%1 Medien").arg(media.size());
        (s.deletedOn == MergeSide::Ours ? c.theirPerson : c.ourPerson) = lent;
        conflicts.append(c);
    }

    // Records that moved.
    for (int index : qAsConst(clashes)) {
        const Survivor &mover = survivors.at(index);
        // The one that stayed under the old ID.
        const Survivor *stayed = nullptr;
        // One is found for each clash: settle records a clash only when two kept survivors share
        // the ID, and kept does not change after its last run.
        for (const Survivor &s : qAsConst(survivors)) {
            if (&s != &mover && s.kept && s.id == mover.id)
                stayed = &s;
        }
        const MergeSide movedSide = mover.fromOurs ? MergeSide::Ours : MergeSide::Theirs;
        if (mover.fromOurs)
            result.idChanges.append({MergeSide::Ours, mover.isMedium, mover.id, mover.finalId});
        if (mover.fromTheirs)
            result.idChanges.append({MergeSide::Theirs, mover.isMedium, mover.id, mover.finalId});
        MergeConflict c;
        c.kind = MergeConflict::Kind::SameIdOnBoth;
        c.side = movedSide;
        c.id = mover.id;
        c.movedId = mover.finalId;
        // Arranged by side, not by which record moved, because the sentence calls the first record
        // the one from here.
        const Survivor &mine = movedSide == MergeSide::Ours ? mover : *stayed;
        const Survivor &theirsToo = movedSide == MergeSide::Ours ? *stayed : mover;
        c.isMedium = mine.isMedium;
        c.theirIsMedium = theirsToo.isMedium;
        c.ourText = mine.isMedium ? mine.medium.title : mine.name;
        c.theirText = theirsToo.isMedium ? theirsToo.medium.title : theirsToo.name;
        conflicts.append(c);
    }
    conflicts += loanConflicts;
    // Stable, so conflicts under one ID keep the order in which they were added: those of the walk
    // first, then borrowing persons, moved records and double loans.
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [](const MergeConflict &x, const MergeConflict &y) { return x.id < y.id; });
    result.conflicts = conflicts;
    std::sort(result.idChanges.begin(), result.idChanges.end(),
              [](const IdChange &x, const IdChange &y) { return x.from < y.from; });

    // Each person's lent list: first the base's loans that both sides left
    // in their place, in the base's order; then those ours lent since, in
    // ours' order; then theirs'.
    const auto listsOf = [](const LibrarySnapshot &lib, const SideView &view, const QHash<int, int> &map) {
        QHash<int, QVector<int>> lists;
        for (const auto &loan : lib.loans) {
            // loanOf knows only a medium's last loan. The default, one less than the person looked
            // for, makes a medium without a valid loan fail the comparison too.
            if (view.loanOf.value(loan.first, loan.second - 1) != loan.second)
                continue; // not a loan of the library, or lent again later in the list
            // Both IDs are translated, so the lists of the three libraries can be compared with
            // each other and with the merged loans.
            lists[map.value(loan.second, loan.second)].append(map.value(loan.first, loan.first));
        }
        return lists;
    };
    const QHash<int, QVector<int>> baseLists = listsOf(base, b, {});
    const QHash<int, QVector<int>> ourLists = listsOf(ours, o, mapOurs);
    const QHash<int, QVector<int>> theirLists = listsOf(theirs, t, mapTheirs);
    // Of a side's list, the loans after the longest start that keeps to the
    // base's order: lent (or lent again) on that side.
    const auto lentSince = [](const QVector<int> &list, const QVector<int> &baseList) {
        QHash<int, int> place;
        for (int i = 0; i < baseList.size(); ++i)
            place.insert(baseList.at(i), i);
        // With base order 1, 2, 3 a side's list 1, 3, 2 gives places 0, 2, 1; the fall from 2 to 1
        // ends the start, and medium 2 counts as lent again. A medium that is not in the base list
        // has place -1 and ends it as well; one that was returned is merely skipped.
        int last = -1, i = 0;
        for (; i < list.size(); ++i) {
            const int at = place.value(list.at(i), -1);
            if (at <= last)
                break;
            last = at;
        }
        return list.mid(i);
    };

    QList<int> borrowers = lentTo.keys();
    // The keys come in hash order; sorting lists the loans by ascending person, as loansByBorrower
    // does.
    std::sort(borrowers.begin(), borrowers.end());
    merged.loans.reserve(loans.size());
    for (int person : qAsConst(borrowers)) {
        const QVector<int> baseList = baseLists.value(person);
        const QVector<int> ourSince = lentSince(ourLists.value(person), baseList);
        const QVector<int> theirSince = lentSince(theirLists.value(person), baseList);
        const QVector<int> &all = lentTo[person];
        // The merged loans of this person still without a place. Since place appends a medium only
        // if it could remove it from this set, a medium in several lists goes in once, and one
        // that the merge returned or lent to someone else is left out.
        QSet<int> toPlace(all.cbegin(), all.cend());
        const QSet<int> movedOurs(ourSince.cbegin(), ourSince.cend());
        const QSet<int> movedTheirs(theirSince.cbegin(), theirSince.cend());
        const auto place = [&](int medium) {
            if (toPlace.remove(medium))
                merged.loans.append(qMakePair(medium, person));
        };
        // Example: base 1, 2, 3, ours 1, 3, 4 and theirs 1, 2, 3, 5. Ours returned 2, so it is not
        // in toPlace; the base's part gives 1, 3, then 4 follows from ours and 5 from theirs.
        for (int medium : baseList) {
            if (!movedOurs.contains(medium) && !movedTheirs.contains(medium))
                place(medium);
        }
        for (int medium : ourSince)
            place(medium);
        for (int medium : theirSince)
            place(medium);
        // Cannot happen, as every merged loan is one side's: kept all the same.
        QVector<int> rest(toPlace.cbegin(), toPlace.cend());
        std::sort(rest.begin(), rest.end());
        for (int medium : rest)
            place(medium);
    }
    return result;
}
