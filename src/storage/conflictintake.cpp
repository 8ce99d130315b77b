/*
 * Brings conflict copies of the database files back into the library by a three-way merge and
 * words the outcome in German for the user. findGroups lists the copies in the library folder and
 * groupCopies puts together those of one conflict; bringIn then merges group after group into a
 * library held in memory, with the newest backup that precedes both sides as the base. Its Result
 * goes on to toMove, which names the copies for moveCopies to put away, and to message and
 * summaryLine. bringIn only reads the database files and copies, moveCopies moves the copies, and
 * the merged library is not saved here.
 */
#include "conflictintake.h"

#include "backups.h"
#include "filesystem.h"
#include "lendingstore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ConflictIntake {

namespace {

// 600 seconds, counted from the earliest copy of a group and not from its latest. A copy exactly
// 600 seconds after the first still joins.
constexpr qint64 SameConflictSeconds = 10 * 60;

// A copy's name taken apart.
struct Copy
{
    QString name;
    QString databaseFile;
    ConflictCopies::Tool tool = ConflictCopies::Tool::None;
    QString who;     // device, user or computer, as the tool wrote it
    QDateTime when;  // Syncthing, Nextcloud; invalid when the name has none
    QString day;     // Dropbox: the date and the number after it
};

Copy parse(const QString &name, const ConflictCopies::Match &match)
{
    Copy copy;
    copy.name = name;
    copy.databaseFile = match.databaseFile;
    copy.tool = match.tool;
    switch (match.tool) {
    case ConflictCopies::Tool::Syncthing: {
        // For .sync-conflict-20270101-120000-ABCDEFG the two runs of digits are joined and read as
        // 2027-01-01 12:00:00, and who becomes ABCDEFG. The pattern checks digits only, so a month
        // 13 gets this far and leaves when invalid.
        static const QRegularExpression re(QStringLiteral("^\\.sync-conflict-(\\d{8})-(\\d{6})-(\\w+)$"));
        const auto m = re.match(match.tag);
        copy.when = QDateTime::fromString(m.captured(1) + m.captured(2), QStringLiteral("yyyyMMddHHmmss"));
        copy.who = m.captured(3);
        break;
    }
    case ConflictCopies::Tool::Nextcloud: {
        static const QRegularExpression re(
            QStringLiteral("^ \\(conflicted copy (?:(.+) )?(\\d{4}-\\d{2}-\\d{2}) (\\d{6})\\)$"));
        const auto m = re.match(match.tag);
        copy.when = QDateTime::fromString(m.captured(2) + m.captured(3), QStringLiteral("yyyy-MM-ddHHmmss"));
        copy.who = m.captured(1);
        break;
    }
    case ConflictCopies::Tool::Dropbox: {
        // From (Laptop's conflicted copy 2027-01-01 (1)) who is Laptop and day is 2027-01-01 (1).
        // The number stays in day, so a second conflict of the same day forms a group of its own.
        // when stays invalid, as the name has no time.
        static const QRegularExpression re(QStringLiteral("^ \\((.+)['\u2019]s conflicted copy (.+)\\)$"));
        const auto m = re.match(match.tag);
        copy.who = m.captured(1);
        copy.day = m.captured(2);
        break;
    }
    case ConflictCopies::Tool::None:
        break;
    }
    // A name whose date is no date groups by its whole mark.
    if (copy.tool != ConflictCopies::Tool::Dropbox && !copy.when.isValid())
        copy.day = match.tag;
    return copy;
}

// One database file of one side: what it is and when it was last written.
struct FileSide
{
    bool exists = false;
    QByteArray bytes;
    QByteArray state;
    QDateTime written;
};

// Returns false only when reading fails. A missing file is no failure: exists is false and written
// stays invalid, so a caller that needs the file must test exists itself.
bool readSide(const QString &path, FileSide *side, QString *reason)
{
    if (!FileSystem::readFile(path, &side->exists, &side->bytes, reason))
        return false;
    side->state = fileState(side->exists, side->bytes);
    if (side->exists)
        side->written = QFileInfo(path).lastModified();
    return true;
}

// Whether the base's file can be an earlier state of the side's.
bool precedes(const FileSide &base, const FileSide &side)
{
    // Equal states settle it whatever the times say: a file with the same content passes even if
    // it was written anew since the backup.
    if (base.state == side.state)
        return true;
    if (!base.exists)
        return true; // made since
    if (!side.exists)
        return false;
    // Strictly earlier: with different content and equal times nothing tells which came first, so
    // the answer is no.
    return base.written < side.written;
}

// Reads a library from the three files' bytes (a null pointer: no file)
// into *library. extra: IDs whose records are put in before the loans are
// read, from the first of from that holds them.
bool readLibrary(const QMap<QString, const QByteArray *> &files, const QSet<int> &extra,
                 const QVector<const LibrarySnapshot *> &from, LibrarySnapshot *library, QString *error,
                 DamagedLine *damaged)
{
    LendingStore store;
    const LoadTarget target = storeTarget(store);

    // The devices are pointers to these buffers, which therefore have to live until the second
    // readDatabase is done.
    QBuffer media, persons, loans;
    const auto device = [&files](QBuffer &buffer, const QString &name) -> QIODevice * {
        const QByteArray *bytes = files.value(name);
        if (!bytes)
            return nullptr;
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        return &buffer;
    };
    // Media and persons go in first, without loans: a loan names both by ID, and the borrowed
    // records of extra must be in the store before the loans are read against it.
    DatabaseDevices records{device(media, DatabaseFiles::mediaFileName()),
                            device(persons, DatabaseFiles::personsFileName()), nullptr};
    if (!readDatabase(records, store, target, nullptr, error, damaged))
        return false;
    for (int id : extra) {
        for (const LibrarySnapshot *other : from) {
            if (other->media.contains(id)) {
                const LibrarySnapshot::Medium &m = other->media.value(id);
                // Only a record stored under the asked-for ID helps, since the loan names that
                // one; otherwise the next library of from gets its turn.
                if (target.addMedium(m.type, m.title, m.detail, id) == id)
                    break;
            } else if (other->persons.contains(id)) {
                if (target.addPerson(other->persons.value(id), id) == id)
                    break;
            }
        }
    }
    DatabaseDevices lending{nullptr, nullptr, device(loans, DatabaseFiles::loansFileName())};
    if (!readDatabase(lending, store, target, nullptr, error, damaged))
        return false;
    *library = LibrarySnapshot::fromStore(store);
    return true;
}

// The ID a loan line names that its library lacks, or -1.
int missingRecord(const DamagedLine &damaged)
{
    if (damaged.fileName != DatabaseFiles::loansFileName()
        || (damaged.problem != DamagedLine::NoMedium && damaged.problem != DamagedLine::NoPerson))
        return -1;
    bool ok = false;
    const int id = damaged.fieldBytes.trimmed().toInt(&ok);
    return ok ? id : -1;
}

// Reads the library of a group: its copies, the files of folder for the
// rest. A loan that names a medium or a person its library lacks takes that
// record from the first of from that holds it, of the right kind.
bool readGroup(const QMap<QString, FileSide> &sides, const QVector<const LibrarySnapshot *> &from,
               LibrarySnapshot *library, QVector<int> *borrowed, QString *error, DamagedLine *damaged)
{
    QMap<QString, const QByteArray *> files;
    for (auto it = sides.cbegin(); it != sides.cend(); ++it)
        files.insert(it.key(), it->exists ? &it->bytes : nullptr);
    // The IDs to borrow, found one at a time, because a failed read reports one line. If the loans
    // name medium 7 and person 12 and both are missing, the first read fails on 7, the second,
    // with 7 borrowed, on 12, and the third succeeds; borrowed is then 7, 12.
    QSet<int> extra;
    for (;;) {
        if (readLibrary(files, extra, from, library, error, damaged)) {
            borrowed->clear();
            for (int id : extra)
                borrowed->append(id);
            std::sort(borrowed->begin(), borrowed->end());
            return true;
        }
        const int id = missingRecord(*damaged);
        const bool wantsMedium = damaged->problem == DamagedLine::NoMedium;
        bool found = false;
        for (const LibrarySnapshot *other : from)
            found = found || (wantsMedium ? other->media.contains(id) : other->persons.contains(id));
        // This ends the loop: a further turn needs a new ID that a library of from holds as the
        // right kind, and there are only so many. An ID already in extra that is still reported
        // missing could not be put in, so another try would not help. error and damaged then
        // describe the last read.
        if (id == -1 || extra.contains(id) || !found)
            return false;
        extra.insert(id);
    }
}


// What the merge changed in the run's library: records added, changed and
// deleted, and media (in both) whose loan changed.
MergeCounts difference(const LibrarySnapshot &before, const LibrarySnapshot &after)
{
    MergeCounts counts;
    const auto compare = [&counts](const auto &from, const auto &to) {
        for (auto it = to.cbegin(); it != to.cend(); ++it) {
            const auto was = from.constFind(it.key());
            if (was == from.cend())
                ++counts.added;
            else if (!(was.value() == it.value()))
                ++counts.changed;
        }
        for (auto it = from.cbegin(); it != from.cend(); ++it)
            counts.deleted += to.contains(it.key()) ? 0 : 1;
    };
    compare(before.media, after.media);
    compare(before.persons, after.persons);
    QHash<int, int> lentBefore, lentAfter;
    for (const auto &loan : before.loans)
        lentBefore.insert(loan.first, loan.second);
    for (const auto &loan : after.loans)
        lentAfter.insert(loan.first, loan.second);
    for (auto it = after.media.cbegin(); it != after.media.cend(); ++it) {
        // -1 stands for not lent. Medium 5 lent to person 3 before and to nobody after gives 3
        // against -1 and counts once. A medium the merge added or deleted is counted as a record
        // and not here.
        if (before.media.contains(it.key()) && lentBefore.value(it.key(), -1) != lentAfter.value(it.key(), -1))
            ++counts.loans;
    }
    return counts;
}

void add(MergeCounts *sum, const MergeCounts &c)
{
    sum->added += c.added;
    sum->changed += c.changed;
    sum->deleted += c.deleted;
    sum->loans += c.loans;
}

} // namespace

QString toolName(ConflictCopies::Tool tool)
{
    switch (tool) {
    case ConflictCopies::Tool::Syncthing:
        return QStringLiteral("Syncthing");
    case ConflictCopies::Tool::Nextcloud:
        return QStringLiteral("Nextcloud");
    case ConflictCopies::Tool::Dropbox:
        return QStringLiteral("Dropbox");
    case ConflictCopies::Tool::None:
        break;
    }
    return QString();
}

// A group holds at most one copy of each database file. Take copies of one tool and device at
// 12:00:00 (media), 12:08:00 (persons) and 12:12:00 (loans): the second is 480 seconds after the
// first and joins it; the third is 720 seconds after the first and opens a new group, though only
// 240 after the second.
QVector<Group> groupCopies(const QStringList &fileNames)
{
    QVector<Copy> copies;
    for (const QString &name : fileNames) {
        const ConflictCopies::Match match = ConflictCopies::conflictCopyOf(name);
        if (match.isCopy())
            copies.append(parse(name, match));
    }
    // The earliest copy must come first, since it opens the group and the time span is measured
    // from it. The name decides between equal times, so the grouping does not depend on the order
    // of fileNames.
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        if (a.when != b.when)
            return a.when < b.when;
        return a.name < b.name;
    });
    struct Open
    {
        Group group;
        Copy first;
    };
    QVector<Open> groups;
    for (const Copy &copy : qAsConst(copies)) {
        Open *into = nullptr;
        for (Open &open : groups) {
            const Copy &first = open.first;
            // A second copy of a file the group already has belongs to another conflict. day is
            // empty for Syncthing and Nextcloud names with a valid date, so for these who and the
            // time decide.
            if (first.tool != copy.tool || first.who != copy.who || first.day != copy.day
                || open.group.copies.contains(copy.databaseFile))
                continue;
            if (copy.when.isValid() != first.when.isValid()
                || (copy.when.isValid() && first.when.secsTo(copy.when) > SameConflictSeconds))
                continue;
            into = &open;
            break;
        }
        if (!into) {
            groups.append(Open{Group{copy.tool, {}}, copy});
            // Taken after the append, because appending can move the elements of the vector.
            into = &groups.last();
        }
        into->group.copies.insert(copy.databaseFile, copy.name);
    }
    QVector<Group> result;
    for (const Open &open : qAsConst(groups))
        result.append(open.group);
    return result;
}

QVector<Group> findGroups(const QDir &folder)
{
    QStringList names;
    QString reason;
    if (!FileSystem::listFiles(folder.absolutePath(), QStringLiteral("medothek"), &names, &reason))
        return {};
    QStringList files;
    for (const QString &name : qAsConst(names)) {
        if (ConflictCopies::conflictCopyOf(name).isCopy() && QFileInfo(folder.filePath(name)).isFile())
            files.append(name);
    }
    return groupCopies(files);
}

bool Result::anyMerged() const
{
    return std::any_of(groups.cbegin(), groups.cend(),
                       [](const GroupOutcome &g) { return g.status == GroupOutcome::Merged; });
}

// The copies of a damaged group are left out together, the readable ones too: none of them went
// into result.library, so they have to stay for the next attempt.
QStringList Result::toMove() const
{
    QStringList names;
    for (const GroupOutcome &g : groups) {
        if (g.status == GroupOutcome::Merged)
            names += g.group.names();
    }
    return names;
}

// Merges each group into the library that the groups before it produced, so their order matters. A
// damaged group leaves result.library as it was and does not stop the following ones. With no
// groups, ours comes back unchanged.
Result bringIn(const QDir &folder, const QString &backupRoot, const QVector<Group> &groups,
               const LibrarySnapshot &ours, qint64 newIdsFrom)
{
    Result result;
    result.library = ours;
    if (groups.isEmpty())
        return result;
    const FileSystem::CallScope scope("copies");

    // The files as they are: the run's side.
    QMap<QString, FileSide> files;
    for (const QString &name : DatabaseFiles::fileNames()) {
        QString reason;
        FileSide side;
        readSide(folder.filePath(name), &side, &reason);
        files.insert(name, side);
    }
    // The earlier libraries that may be a base, newest first; read when
    // first needed.
    QVector<QDateTime> backupTimes;
    const QStringList backups = Backup::backupsNewestFirst(backupRoot, folder, &backupTimes);
    QVector<QMap<QString, FileSide>> backupFiles(backups.size());
    QVector<int> backupRead(backups.size(), 0); // 0 not yet, 1 read, -1 not whole
    QVector<LibrarySnapshot> backupLibrary(backups.size());

    for (const Group &group : groups) {
        GroupOutcome outcome;
        outcome.group = group;
        // Starts from the library's own files and replaces those the group has a copy of: a group
        // with only a media copy is read with the present persons and loans.
        QMap<QString, FileSide> theirs = files;
        bool readable = true;
        for (auto it = group.copies.cbegin(); it != group.copies.cend(); ++it) {
            FileSide side;
            QString reason;
            // A copy can vanish between listing and reading. Then there is no file but no reason
            // either, and the text below takes its place.
            if (!readSide(folder.filePath(it.value()), &side, &reason) || !side.exists) {
                outcome.status = GroupOutcome::Damaged;
                outcome.damagedCopy = it.value();
                outcome.error = reason.isEmpty() ? QStringLiteral("Die Datei ist verschwunden.") : reason;
                readable = false;
                break;
            }
            theirs.insert(it.key(), side);
        }

        // The newest backup that precedes both sides.
        int base = -1;
        // backups is sorted newest first, so the first that fits is the newest, and setting base
        // ends the search. A group with an unreadable copy skips it.
        for (int i = 0; readable && i < backups.size() && base < 0; ++i) {
            if (backupRead[i] == 0) {
                backupRead[i] = -1;
                bool whole = true;
                for (const QString &name : DatabaseFiles::fileNames()) {
                    FileSide side;
                    QString reason;
                    whole = whole && readSide(backups.at(i) + QLatin1Char('/') + name, &side, &reason);
                    backupFiles[i].insert(name, side);
                }
                if (whole)
                    backupRead[i] = 1;
            }
            if (backupRead[i] != 1)
                continue;
            // All three files must precede both sides: a base has to be a state that both grew
            // from, so one file that fails the test rules the backup out.
            bool before = true;
            for (const QString &name : DatabaseFiles::fileNames()) {
                before = before && precedes(backupFiles[i].value(name), files.value(name))
                    && precedes(backupFiles[i].value(name), theirs.value(name));
            }
            if (!before)
                continue;
            QMap<QString, const QByteArray *> bytes;
            for (auto it = backupFiles[i].cbegin(); it != backupFiles[i].cend(); ++it)
                bytes.insert(it.key(), it->exists ? &it->bytes : nullptr);
            QString error;
            DamagedLine damaged;
            // Nothing is borrowed for a base. A backup that does not read as a library by itself
            // is marked -1, which excludes it for later groups too, and the search goes on to the
            // next older one.
            if (readLibrary(bytes, {}, {}, &backupLibrary[i], &error, &damaged)) {
                base = i;
            } else {
                backupRead[i] = -1;
                backupLibrary[i] = {};
            }
        }
        const LibrarySnapshot none;
        // Without a base the merge compares with an empty library; message then tells the user
        // that differing records are kept twice.
        const LibrarySnapshot &baseLibrary = base >= 0 ? backupLibrary.at(base) : none;

        LibrarySnapshot copyLibrary;
        if (readable) {
            QString error;
            DamagedLine damaged;
            // The base is asked first for missing records, then the library merged so far, which
            // includes what earlier groups brought in.
            if (!readGroup(theirs, {&baseLibrary, &result.library}, &copyLibrary, &outcome.borrowedRecords, &error,
                           &damaged)) {
                outcome.status = GroupOutcome::Damaged;
                outcome.error = error;
                outcome.damaged = damaged;
                // The file at fault: the copy, where the group has one of it.
                outcome.damagedCopy = group.copies.value(damaged.fileName, damaged.fileName);
                readable = false;
            }
        }
        if (!readable) {
            result.groups.append(outcome);
            continue;
        }

        MergeResult merged = mergeLibraries(baseLibrary, result.library, copyLibrary, newIdsFrom);
        for (MergeConflict &conflict : merged.conflicts) {
            conflict.theirPlace = QStringLiteral("in der Konfliktkopie");
            result.conflicts.append(conflict);
        }
        result.idChanges += merged.idChanges;
        // Has to run before result.library is replaced: it compares the library before this group
        // with the one after it, so the counts hold this group's share only.
        outcome.counts = difference(result.library, merged.library);
        result.library = merged.library;
        outcome.base = base >= 0 ? backups.at(base) : QString();
        outcome.baseTime = base >= 0 ? backupTimes.at(base) : QDateTime();
        outcome.conflicts = merged.conflicts.size();
        add(&result.fromCopies, outcome.counts);
        result.groups.append(outcome);
    }
    return result;
}

// Moves in the order of names and stops at the first failure: moved then lists the new paths of
// the copies already moved, and the rest stays in folder. Empty names count as success and make no
// folder.
bool moveCopies(const QDir &folder, const QStringList &names, QStringList *moved, QString *reason)
{
    moved->clear();
    if (names.isEmpty())
        return true;
    const FileSystem::CallScope scope("copies");
    const QString target = folder.filePath(mergedFolderName());
    QStringList made;
    if (!FileSystem::makeFolders(target, &made, reason))
        return false;
    bool ok = true;
    for (const QString &name : names) {
        QString to = target + QLatin1Char('/') + name;
        bool exists = true;
        // Looks for a free name, so that a copy kept from an earlier merge is not replaced. With
        // x.csv taken it tries x (2).csv, then x (3).csv; chopped(4) takes off the .csv. An error
        // while asking ends the search and, through ok, the move.
        for (int n = 2; ok && exists; ++n) {
            if (!FileSystem::fileExists(to, &exists, reason))
                ok = false;
            else if (exists)
                to = target + QLatin1Char('/') + name.chopped(4) + QStringLiteral(" (%1).csv").arg(n);
        }
        if (!ok || !FileSystem::replaceFile(folder.filePath(name), to, reason)) {
            ok = false;
            break;
        }
        moved->append(to);
    }
    QString ignored;
    // Both folders, because a move changes the entries of each. This also runs after a failed
    // move, for the copies already moved; a failing sync changes neither the result nor reason.
    FileSystem::syncFolder(target, &ignored);
    FileSystem::syncFolder(folder.absolutePath(), &ignored);
    return ok;
}

// Puts the merged groups first and the damaged ones after them, whatever their order in result. An
// empty movedTo means the copies were not moved, and whyNotMoved says why. *warning is set by a
// conflict or a damaged group. Without groups the text is empty.
QString message(const Result &result, const QDir &folder, const QString &movedTo, const QString &whyNotMoved,
                bool *warning)
{
    *warning = !result.conflicts.isEmpty();
    const QLocale german(QLocale::German, QLocale::Germany);
    QStringList merged, damaged;
    for (const GroupOutcome &g : result.groups) {
        const QString copies = QStringList(g.group.names()).join(QStringLiteral(", "));
        if (g.status == GroupOutcome::Damaged) {
            *warning = true;
            // arg with several texts fills all places in one pass, so a percent sign with a digit
            // in a file name or in the error is left as it is.
            QString text = QStringLiteral("Die Konfliktkopie %1 (%2) wurde nicht übernommen: Sie lässt sich nicht als "
                                          "Bibliothek lesen.\n%3")
                               .arg(g.damagedCopy, toolName(g.group.tool), g.error);
            if (g.damaged.problem != DamagedLine::None) {
                text += QStringLiteral("\nDatei: %1\nZeile %2: %3\n%4")
                            .arg(QDir::toNativeSeparators(folder.filePath(g.damagedCopy)))
                            .arg(g.damaged.number)
                            .arg(shownLine(g.damaged.bytes), g.damaged.explanation());
            }
            if (g.group.copies.size() > 1)
                text += QStringLiteral("\nMit ihr bleiben auch die Kopien %1 liegen.").arg(copies);
            text += QStringLiteral("\nMedothek hat an ihr nichts verändert; sie bleibt, wo sie ist. Berichtigen Sie "
                                   "die Zeile in einem Texteditor, dann führt der nächste Start von Medothek die "
                                   "Kopie zusammen.");
            damaged.append(text);
            continue;
        }
        QString text = QStringLiteral("• %1: %2\n").arg(toolName(g.group.tool), copies);
        const bool several = g.group.copies.size() > 1;
        if (g.base.isEmpty()) {
            text += (several ? QStringLiteral("Eine frühere Fassung, von der die Bibliothek und die Kopien beide "
                                              "abstammen, wurde nicht gefunden: ")
                             : QStringLiteral("Eine frühere Fassung, von der die Bibliothek und die Kopie beide "
                                              "abstammen, wurde nicht gefunden: "))
                + QStringLiteral("Was in beiden verschieden ist, bleibt zweimal erhalten, und was nur in einer von "
                                 "beiden steht, bleibt auch erhalten.");
        } else {
            text += QStringLiteral("Verglichen mit der Sicherung vom %1.")
                        .arg(german.toString(g.baseTime, QStringLiteral("dd.MM.yyyy, HH:mm:ss")));
        }
        text += QStringLiteral(" Dadurch in der Bibliothek: %1; Konflikte: %2.")
                    .arg(g.counts.text())
                    .arg(g.conflicts);
        if (!g.borrowedRecords.isEmpty()) {
            text += (several ? QStringLiteral(" Ausleihen der Kopien nennen %1, die es dort nicht gibt; sie wurden "
                                              "aus der Sicherung oder der Bibliothek übernommen, damit keine "
                                              "Ausleihe verloren geht.")
                             : QStringLiteral(" Ausleihen der Kopie nennen %1, die es dort nicht gibt; sie wurden "
                                              "aus der Sicherung oder der Bibliothek übernommen, damit keine "
                                              "Ausleihe verloren geht."))
                        .arg(g.borrowedRecords.size() == 1
                                 ? QStringLiteral("ein Medium oder eine Person")
                                 : QStringLiteral("%1 Medien oder Personen").arg(g.borrowedRecords.size()));
        }
        merged.append(text);
    }

    QString text;
    if (!merged.isEmpty()) {
        text = QStringLiteral("Medothek hat Konfliktkopien der Bibliothek gefunden, wie sie ein Programm zum "
                              "Abgleich von Ordnern anlegt, wenn die Bibliothek an zwei Orten geändert wurde, und "
                              "sie mit der Bibliothek zusammengeführt:\n\n")
            + merged.join(QStringLiteral("\n"));
        if (!result.conflicts.isEmpty()) {
            const int count = result.conflicts.size();
            text += count == 1
                ? QStringLiteral("\n\nBeim Zusammenführen mit den Konfliktkopien gab es einen Konflikt:")
                : QStringLiteral("\n\nBeim Zusammenführen mit den Konfliktkopien gab es %1 Konflikte:").arg(count);
            // At most ten conflicts are written out. With 11 the one left over gets the singular
            // sentence, with 14 the text speaks of 4 more.
            const int shown = std::min(count, 10);
            for (int i = 0; i < shown; ++i)
                text += QStringLiteral("\n– ") + result.conflicts.at(i).sentence();
            if (count - shown == 1)
                text += QStringLiteral("\nDazu ein weiterer Konflikt.");
            else if (count > shown)
                text += QStringLiteral("\nDazu %1 weitere Konflikte.").arg(count - shown);
        }
        text += QStringLiteral("\n\n");
        if (!movedTo.isEmpty()) {
            text += QStringLiteral("Die zusammengeführten Kopien liegen jetzt im Ordner\n%1\n")
                        .arg(QDir::toNativeSeparators(movedTo));
            if (!result.conflicts.isEmpty())
                text += QStringLiteral("Dort bleibt auch die Fassung der Kopien erhalten, die nicht gilt. ");
        } else {
            text += QStringLiteral("Die Kopien bleiben an ihrem Platz (%1); der nächste Start von Medothek führt sie "
                                   "noch einmal zusammen, was schon übernommen ist, zählt dabei nicht doppelt. ")
                        .arg(whyNotMoved);
        }
        text += QStringLiteral("Die zusammengeführte Bibliothek wird beim Schließen gespeichert.");
    }
    // The blank line goes between paragraphs only, so a text about damaged groups alone does not
    // begin with one.
    for (const QString &d : qAsConst(damaged))
        text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + d;
    return text;
}

QString summaryLine(const Result &result)
{
    int merged = 0, damaged = 0;
    // The conditional yields one of the two counters itself, which is then raised; a group that
    // was not merged counts as unreadable.
    for (const GroupOutcome &g : result.groups)
        (g.status == GroupOutcome::Merged ? merged : damaged) += 1;
    return QStringLiteral("Medothek: Konfliktkopien zusammengeführt: %1, nicht lesbar: %2; dadurch in der "
                          "Bibliothek: %3; Konflikte: %4.")
        .arg(merged)
        .arg(damaged)
        .arg(result.fromCopies.text())
        .arg(result.conflicts.size());
}

} // namespace ConflictIntake
