/*
 * Turns the library of a running session into a checksummed record on disk, and decides at the
 * next start what becomes of records that earlier runs left behind. On the way out, a LiveLibrary
 * follows the store change by change, take() yields a snapshot, contentsOf() turns it into the
 * text of the three library files, and encode() and write() bring it onto the disk. On the way in,
 * examineAtStart() goes through the numbered records in ascending order, and takeRecord() decodes
 * each one and compares the states of the files now with those the record holds. At most one
 * record is restored or merged per start; the run then goes on under that record's name, or under
 * a later number when a newer record has to stay.
 */
#include "recoveryrecord.h"

#include "databasereader.h"
#include "databasewriter.h"
#include "filesystem.h"
#include "lendingstore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace RecoveryRecord {

namespace {

// decode() compares these texts byte for byte, so changing one makes the records already on disk
// unreadable: another magic or version line gives Foreign, another checksum label or end mark
// gives Damaged.
const QByteArray Magic = QByteArrayLiteral("MEDOTHEK-WIEDERHERSTELLUNG\n");
const QByteArray Version = QByteArrayLiteral("Version 1\n");
const QByteArray ChecksumLabel = QByteArrayLiteral("SHA-256 ");
const QByteArray EndMark = QByteArrayLiteral("ENDE\n");
const QByteArray FolderLabel = QByteArrayLiteral("Ordner\t");
// A SHA-256 digest has 32 bytes, and each is written as two hex digits.
constexpr int HexDigestSize = 64;

const QString NoDataFolder = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");

// The name a record has until it is whole. examineAtStart() knows leftovers by this ending and
// cuts off its four characters, so the two must change together.
QString newFileName(const QString &name) { return name + QStringLiteral(".new"); }

// Test hook, only in the builds of the tests (MEDOTHEK_TEST_HOOKS): the
// environment variable MEDOTHEK_KILL_WHILE_WRITING_RECOVERY holds a number N;
// the Nth record this process writes is only half written under its second
// name when the process kills itself with SIGKILL, as a crash in the middle
// of writing would leave it. The installed program has no such hook.
bool killWhileWriting(const QString &path, const QByteArray &bytes, const FileSystem::Permissions &model)
{
#if defined(Q_OS_UNIX) && defined(MEDOTHEK_TEST_HOOKS)
    // Read once per process, at the first record written; a later change of the variable has no
    // effect.
    static const int chosen = qEnvironmentVariableIntValue("MEDOTHEK_KILL_WHILE_WRITING_RECOVERY");
    static std::atomic<int> written{0};
    // The counter moves only when a number was chosen, since || stops at the first true operand.
    // With 3 chosen, the first two records are written as usual and the third is cut off.
    if (chosen <= 0 || ++written != chosen)
        return false;
    QString ignored;
    FileSystem::writeFileToDisk(path, bytes.left(bytes.size() / 2), &ignored, model);
    ::kill(::getpid(), SIGKILL);
    return true;
#else
    Q_UNUSED(path)
    Q_UNUSED(bytes)
    Q_UNUSED(model)
    return false;
#endif
}

// Every name other than those of the loans and media files gives the persons file, so only names
// from DatabaseFiles::fileNames() may be passed.
QByteArray contentOf(const Contents &contents, const QString &name)
{
    if (name == DatabaseFiles::loansFileName())
        return contents.loans;
    if (name == DatabaseFiles::mediaFileName())
        return contents.media;
    return contents.persons;
}

// The pointer leads into *contents and is good only as long as that object lives; decode() writes
// each file's text through it.
QByteArray *contentOf(Contents *contents, const QString &name)
{
    if (name == DatabaseFiles::loansFileName())
        return &contents->loans;
    if (name == DatabaseFiles::mediaFileName())
        return &contents->media;
    return &contents->persons;
}

// fromRawData() makes no copy, so data must stay unchanged until the hash is done, which it is
// before this returns.
QByteArray hexDigest(const char *data, int size)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Sha256).toHex();
}

// Capital letters are refused because toHex() writes small ones. An empty text passes, so the
// caller checks the length itself.
bool isLowerHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A length in plain decimal, as encode() writes it: digits only, no leading
// zero.
bool toLength(const QByteArray &text, qint64 *length)
{
    // Twelve digits reach 999999999999 at most, which a qint64 holds, so the conversion below
    // cannot overflow. "0" and "120" pass; "", "007" and "-5" do not, and *length is then left as
    // it was.
    if (text.isEmpty() || text.size() > 12 || (text.size() > 1 && text.startsWith('0')))
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *length = text.toLongLong();
    return true;
}

// Fills store from the three files' contents (a null one for a missing
// file), without rows: records under their IDs (a record asking for a new ID
// gets one), loans between a medium and a person that exist. False when the
// contents do not read.
bool loadInto(LendingStore *store, const QByteArray *media, const QByteArray *persons, const QByteArray *loans)
{
    const LoadTarget target = storeTarget(*store);
    // The devices only point to these buffers, which therefore have to live until readDatabase()
    // has returned.
    QBuffer mediaDevice, personsDevice, loansDevice;
    DatabaseDevices devices;
    auto open = [](QBuffer *device, const QByteArray *content) -> QIODevice * {
        // No device stands for a missing file, which is not the same as a file that is there but
        // empty: that one gets an open buffer without bytes.
        if (!content)
            return nullptr;
        // The data must be set before the buffer is opened: QBuffer does not take new data while
        // it is open.
        device->setData(*content);
        device->open(QIODevice::ReadOnly);
        return device;
    };
    devices.media = open(&mediaDevice, media);
    devices.persons = open(&personsDevice, persons);
    devices.loans = open(&loansDevice, loans);
    QString ignored;
    return readDatabase(devices, *store, target, nullptr, &ignored);
}

// Zero takes the plural too: 1 gives "1 Medium", 0 gives "0 Medien".
QString plural(int count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(count == 1 ? one : many);
}

} // namespace

// The states the library's files would have if this record had been saved to them. All three count
// as existing, even when the library is empty. takeRecord() compares them with the real files to
// tell whether the save was completed.
DatabaseFiles::FileStates Contents::states() const
{
    DatabaseFiles::FileStates result;
    for (const QString &name : DatabaseFiles::fileNames())
        result.insert(name, fileState(true, contentOf(*this, name)));
    return result;
}

// Walks the whole store once; from then on changed() keeps the values up to date entry by entry.
// fromSorted() gets its entries in ascending order: a QMap hands them out by key, so media and
// persons need no sorting here.
LiveLibrary::LiveLibrary(const LendingStore &store) : store(store)
{
    std::vector<LibraryValues::Medium> media;
    const QMap<int, Medium *> allMedia = store.allMediaMap();
    media.reserve(std::size_t(allMedia.size()));
    for (const Medium *medium : allMedia)
        media.push_back({medium->id(), medium->typeCode(), medium->title(), mediumDetail(*medium)});
    current.media = decltype(current.media)::fromSorted(std::move(media));

    std::vector<LibraryValues::Person> persons;
    const QMap<int, Person *> allPersons = store.allPersonsMap();
    persons.reserve(std::size_t(allPersons.size()));
    for (const Person *person : allPersons)
        persons.push_back({person->id(), person->name()});
    current.persons = decltype(current.persons)::fromSorted(std::move(persons));

    std::vector<LoanValue> loans;
    const QHash<int, int> allLoans = store.loanTable();
    loans.reserve(std::size_t(allLoans.size()));
    for (auto it = allLoans.cbegin(); it != allLoans.cend(); ++it)
        loans.push_back({it.key(), it.value(), store.loanSerial(it.key())});
    // A QHash has no order of its own, so the loans are sorted before fromSorted(). Each medium is
    // a key of the loan table and so occurs once, which makes the medium alone enough to order
    // them.
    std::sort(loans.begin(), loans.end(), [](const LoanValue &a, const LoanValue &b) { return a.medium < b.medium; });
    current.loans = decltype(current.loans)::fromSorted(std::move(loans));
}

// Looks up what the store holds under the ID at this moment, so it has to be called after the
// store has changed. One call serves for adding, changing and removing: what is found replaces the
// old entry, what is not found is taken out. Each call touches one part only, so a medium that
// goes together with its loan needs a call for Media and one for Loans.
void LiveLibrary::changed(LendingStore::Part part, int id)
{
    switch (part) {
    case LendingStore::Part::Media:
        if (const Medium *medium = store.findMedium(id))
            current.media.insert({id, medium->typeCode(), medium->title(), mediumDetail(*medium)});
        else
            current.media.remove(id);
        break;
    case LendingStore::Part::Persons:
        if (const Person *person = store.findPerson(id))
            current.persons.insert({id, person->name()});
        else
            current.persons.remove(id);
        break;
    // For a loan, the ID is that of the medium, the key of the loan table.
    case LendingStore::Part::Loans: {
        // Kept in a variable because constFind() and cend() must belong to the same table for the
        // comparison below to mean anything.
        const QHash<int, int> loans = store.loanTable();
        const auto loan = loans.constFind(id);
        if (loan != loans.cend())
            current.loans.insert({id, loan.value(), store.loanSerial(id)});
        else
            current.loans.remove(id);
        break;
    }
    }
}

// The file states are set on the copy only, so each call can give its own.
Snapshot LiveLibrary::take(const DatabaseFiles::FileStates &whenRead) const
{
    Snapshot taken = current;
    taken.filesWhenRead = whenRead;
    return taken;
}

// Builds all the values anew from the store for a single snapshot; a caller that needs one after
// each change keeps a LiveLibrary instead.
Snapshot snapshot(const LendingStore &store, const DatabaseFiles::FileStates &whenRead)
{
    return LiveLibrary(store).take(whenRead);
}

// The folder stays empty here. encode() then writes no folder line, and takeRecord() would treat
// such a record in the data folder as another library's, so the folder has to be filled in before
// a record is encoded for that place.
Contents contentsOf(const Snapshot &snapshot)
{
    Contents contents;
    contents.filesWhenRead = snapshot.filesWhenRead;

    // By borrower and in the order of each borrower's lent list, as the
    // store lists them for the files.
    std::vector<LoanValue> loans;
    loans.reserve(std::size_t(snapshot.loans.size()));
    snapshot.loans.forEach([&loans](const LoanValue &loan) { loans.push_back(loan); });
    // The snapshot holds the loans by medium, so the order of lending has to be restored from the
    // serials. Loans with person/serial 2/5, 1/9 and 2/3 come out as 1/9, 2/3, 2/5. The medium
    // decides only between equal serials, so that the same library gives the same bytes each time.
    std::sort(loans.begin(), loans.end(), [](const LoanValue &a, const LoanValue &b) {
        return a.person != b.person ? a.person < b.person
            : a.serial != b.serial  ? a.serial < b.serial
                                    : a.medium < b.medium;
    });
    // Each of the three texts begins with its header even when no row follows. They must match
    // what saving writes byte for byte, or takeRecord() would not recognise a library that was
    // saved already.
    contents.loans = DatabaseFiles::loansHeader();
    for (const LoanValue &loan : loans)
        appendLoanLine(&contents.loans, loan.medium, loan.person);

    contents.media = DatabaseFiles::mediaHeader();
    snapshot.media.forEach(
        [&contents](const LibraryValues::Medium &medium) { appendMediumLine(&contents.media, medium); });
    contents.persons = DatabaseFiles::personsHeader();
    snapshot.persons.forEach(
        [&contents](const LibraryValues::Person &person) { appendPersonLine(&contents.persons, person); });
    return contents;
}

// The layout is the magic and version lines, an optional folder line, then for each file a line
// with name, state and length followed by the content itself, and last the checksum line and end
// mark. The contents are copied unchanged and may hold tabs and line ends, because decode() finds
// their end by the length. A file of 20 bytes that was missing when the library was read has the
// line "name TAB - TAB 20".
QByteArray encode(const Contents &contents)
{
    QByteArray bytes = Magic + Version;
    if (!contents.folder.isEmpty())
        bytes += FolderLabel + contents.folder.toUtf8() + '\n';
    for (const QString &name : DatabaseFiles::fileNames()) {
        // Both a file that was missing and a name without an entry give a null state, written as
        // "-".
        const QByteArray state = contents.filesWhenRead.value(name);
        const QByteArray content = contentOf(contents, name);
        bytes += name.toUtf8() + '\t' + (state.isNull() ? QByteArray("-") : state.toHex()) + '\t'
            + QByteArray::number(content.size()) + '\n';
        bytes += content;
    }
    // The digest is computed before its line is appended, so it covers everything from the magic
    // line to the last content byte and not itself.
    bytes += ChecksumLabel + hexDigest(bytes.constData(), bytes.size()) + '\n';
    bytes += EndMark;
    return bytes;
}

// Foreign means that the first two lines are not the ones written here; Damaged means that they
// are but something after them does not fit. *contents is written only for Valid, so a caller's
// value survives a failed call.
Check decode(const QByteArray &bytes, Contents *contents)
{
    if (!bytes.startsWith(Magic))
        return Check::Foreign;
    if (!bytes.mid(Magic.size()).startsWith(Version))
        return Check::Foreign;
    // The end mark, and the checksum line before it, over all that precedes.
    const int checksumLineSize = ChecksumLabel.size() + HexDigestSize + 1;
    // The checksum line takes 8 + 64 + 1 = 73 bytes and the end mark 5, so a record of 1000 bytes
    // has a body of 922. For a file cut short the result can be negative; the next check catches
    // that before it is used as a position or length.
    const int bodySize = bytes.size() - EndMark.size() - checksumLineSize;
    if (bodySize < Magic.size() + Version.size() || !bytes.endsWith(EndMark))
        return Check::Damaged;
    const QByteArray checksumLine = bytes.mid(bodySize, checksumLineSize);
    // Comparing the whole line checks the label, the digest and the line end at once.
    if (checksumLine != ChecksumLabel + hexDigest(bytes.constData(), bodySize) + '\n')
        return Check::Damaged;

    Contents read;
    int at = Magic.size() + Version.size();
    if (bytes.mid(at, FolderLabel.size()) == FolderLabel) {
        const int lineEnd = bytes.indexOf('\n', at);
        // The search runs on past the body, so it can find the line end of the checksum line; one
        // found there belongs to no folder line.
        if (lineEnd < 0 || lineEnd >= bodySize)
            return Check::Damaged;
        read.folder = QString::fromUtf8(bytes.mid(at + FolderLabel.size(), lineEnd - at - FolderLabel.size()));
        at = lineEnd + 1;
    }
    for (const QString &name : DatabaseFiles::fileNames()) {
        const int lineEnd = bytes.indexOf('\n', at);
        if (lineEnd < 0 || lineEnd >= bodySize)
            return Check::Damaged;
        const QList<QByteArray> fields = bytes.mid(at, lineEnd - at).split('\t');
        qint64 length;
        // The order of these checks matters: fields are accessed only when there are three, and
        // length is compared only after toLength() has set it. With a body of 500 bytes and the
        // line ending at 99, at most 400 bytes may follow. This limit also makes the conversions
        // to int below lossless.
        if (fields.size() != 3 || fields.at(0) != name.toUtf8() || !toLength(fields.at(2), &length)
            || length > bodySize - (lineEnd + 1))
            return Check::Damaged;
        const QByteArray &state = fields.at(1);
        if (state == "-") {
            // The entry is made even for a missing file, because the states taken at the start
            // have one for every name and the two are compared as a whole.
            read.filesWhenRead.insert(name, QByteArray());
        } else if (state.size() == HexDigestSize && isLowerHex(state)) {
            read.filesWhenRead.insert(name, QByteArray::fromHex(state));
        } else {
            return Check::Damaged;
        }
        *contentOf(&read, name) = bytes.mid(lineEnd + 1, int(length));
        at = lineEnd + 1 + int(length);
    }
    // Bytes left over after the third file make the record damaged, even though its checksum is
    // right.
    if (at != bodySize)
        return Check::Damaged;
    *contents = read;
    return Check::Valid;
}

// Reads a record's library into the caller's own target, with the diagnostics and error text that
// loadInto() drops. All three files get a device, since a record has a text for each of them.
bool read(const Contents &contents, const LendingStore &store, const LoadTarget &target, QIODevice *diagnostics,
          QString *error)
{
    QBuffer media, persons, loans;
    media.setData(contents.media);
    persons.setData(contents.persons);
    loans.setData(contents.loans);
    // Opened only now, after setData(), which has no effect on an open buffer.
    for (QBuffer *device : {&media, &persons, &loans})
        device->open(QIODevice::ReadOnly);
    DatabaseDevices devices;
    devices.media = &media;
    devices.persons = &persons;
    devices.loans = &loans;
    return readDatabase(devices, store, target, diagnostics, error);
}

// The first record has no number in its name: 0 and 1 both give the plain name, 3 gives it with
// "-3" at the end.
QString fileName(int number)
{
    return number <= 1 ? fileName() : fileName() + QLatin1Char('-') + QString::number(number);
}

// The reverse of fileName(number); 0 means that the name is not that of a record, which also holds
// for the unfinished ones ending in ".new".
int numberOf(const QString &name)
{
    if (name == fileName())
        return 1;
    const QString start = fileName() + QLatin1Char('-');
    if (!name.startsWith(start))
        return 0;
    const QString digits = name.mid(start.size());
    bool ok = false;
    const int number = digits.toInt(&ok);
    // Only the names fileName(number) gives.
    return ok && number > 1 && digits == QString::number(number) ? number : 0;
}

// The record lies in the library's own folder, so it needs no check of which library it belongs
// to: the false makes takeRecord() skip that comparison.
Place placeBeside(const QDir &libraryFolder)
{
    return {libraryFolder, libraryFolder.absolutePath(), false};
}

Place placeInDataFolder(const QString &dataRoot, const QDir &libraryFolder)
{
    // The same folder by whatever path it was reached.
    const QString canonical = libraryFolder.canonicalPath();
    // canonicalPath() is empty when the folder does not exist; the absolute path then has to do.
    const QString path = canonical.isEmpty() ? libraryFolder.absolutePath() : canonical;
    QString name = QDir(path).dirName();
    if (name.isEmpty() || name == QLatin1String("/"))
        name = QStringLiteral("Bibliothek");
    // Tells apart libraries whose folders have the same name in different places. Eight hex digits
    // are only 32 bits of the digest, so two paths could still share a code; the full path in the
    // record settles it, as takeRecord() compares that.
    const QByteArray code = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return {QDir(dataRoot + QStringLiteral("/Wiederherstellung/") + name + QLatin1Char('-') + QString::fromLatin1(code)),
            path, true};
}

bool write(const QDir &dir, const QByteArray &bytes, QString *reason, const FileSystem::Permissions &model)
{
    return write(dir, fileName(), bytes, reason, model);
}

// Each step runs only when the one before it succeeded. The old record stays in force until the
// new one is whole on the disk under its second name, so a crash leaves one or the other, not a
// mixture. The folder is synced last because the renaming is an entry of the folder and not part
// of the file.
bool write(const QDir &dir, const QString &name, const QByteArray &bytes, QString *reason,
           const FileSystem::Permissions &model)
{
    const QString newPath = dir.filePath(newFileName(name));
    if (killWhileWriting(newPath, bytes, model))
        return false;
    return FileSystem::writeFileToDisk(newPath, bytes, reason, model)
        && FileSystem::replaceFile(newPath, dir.filePath(name), reason)
        && FileSystem::syncFolder(dir.absolutePath(), reason);
}

void remove(const QDir &dir)
{
    remove(dir, fileName());
}

// Failures are not reported. A record that could not be removed is simply examined again at the
// next start.
void remove(const QDir &dir, const QString &name)
{
    QString ignored;
    FileSystem::removeFile(dir.filePath(name), &ignored);
    FileSystem::removeFile(dir.filePath(newFileName(name)), &ignored);
}

namespace {

// What became of one record.
struct Taken
{
    AtStart::Outcome outcome = AtStart::NoRecord;
    Contents contents;
    QString message;
    // The record stays on disk and this run must not write over it, so examineAtStart() counts its
    // number as taken. Not set for Restore and Merge: their record stays too, but this run goes on
    // in it.
    bool kept = false;
    // Merge: the rescue copy of the record's library, or why none was made.
    QString rescue, rescueError;
};

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Puts the library of a record that is not applied into a rescue folder and
// removes the record; a record whose library cannot be put there stays.
void rescueLibrary(const QDir &dir, const QString &name, const QString &rescueRoot, const LendingStore &library,
                   const QString &libraryFolder, Taken *taken)
{
    // Set beforehand for the case without a rescue folder, in which no call is made that could
    // give a reason.
    QString reason = NoDataFolder;
    const QString rescued = rescueRoot.isEmpty()
        ? QString()
        : writeRescueCopy(rescueRoot, library, &reason, libraryPermissions(QDir(libraryFolder)));
    if (!rescued.isEmpty()) {
        // Only now that the copy exists may the record go; the other way round, a failed copy
        // would lose that session's changes.
        remove(dir, name);
        taken->message += QStringLiteral("Die Bibliothek jener Sitzung wurde in diesem Ordner abgelegt:\n%1")
                              .arg(shown(rescued));
        return;
    }
    taken->kept = true;
    taken->message += QStringLiteral("Auch eine Kopie der Bibliothek jener Sitzung konnte nicht angelegt "
                                     "werden:\n%1\n\nDie Wiederherstellungsdatei bleibt deshalb, wo sie ist:\n%2\n"
                                     "Der nächste Start versucht es erneut; bis dahin hält diese Sitzung ihre "
                                     "Änderungen in einer eigenen Wiederherstellungsdatei fest.")
                          .arg(reason, shown(dir.absoluteFilePath(name)));
}

// Decides about one record, in this order: unreadable or damaged, belonging to another library,
// already saved, restorable, to be merged, and last set aside because another record came first.
// It deletes or moves the file itself where the case asks for it; applying the contents is left to
// the caller. restoredAlready tells that an earlier record of this start was restored or merged,
// which rules out both for this one.
Taken takeRecord(const Place &place, const QString &name, const QString &rescueRoot, bool restoredAlready)
{
    const QDir &dir = place.dir;
    Taken taken;
    const QString path = dir.filePath(name);
    const QString shownPath = shown(dir.absoluteFilePath(name));
    const QString folder = shown(place.library);
    bool exists;
    QByteArray bytes;
    QString reason;
    if (!FileSystem::readFile(path, &exists, &bytes, &reason)) {
        // Perhaps another user's: it stays for a start that can read it.
        taken.outcome = AtStart::Damaged;
        taken.kept = true;
        taken.message = QStringLiteral("Die Wiederherstellungsdatei %1 einer früheren Sitzung konnte nicht gelesen "
                                       "werden (%2) und wurde nicht angewandt. Die Bibliothek wurde so gelesen, "
                                       "wie sie auf dem Datenträger ist.\n\nDie Datei bleibt, wo sie ist; ein "
                                       "späterer Start, der sie lesen kann, nimmt sie auf. Bis dahin hält diese "
                                       "Sitzung ihre Änderungen in einer eigenen Wiederherstellungsdatei fest.")
                            .arg(shownPath, reason);
        return taken;
    }
    // The file went away after the folder was listed; the outcome is still NoRecord and the caller
    // passes over it.
    if (!exists)
        return taken;

    Contents record;
    const Check check = decode(bytes, &record);
    LendingStore recordLibrary;
    // A record that checks but does not read is not the program's own either.
    if (check != Check::Valid || !loadInto(&recordLibrary, &record.media, &record.persons, &record.loans)) {
        taken.outcome = AtStart::Damaged;
        const QString target = rescueRoot.isEmpty() ? QString() : newRescueFolderPath(rescueRoot);
        QStringList made;
        bool moved = false;
        if (rescueRoot.isEmpty()) {
            reason = NoDataFolder;
        } else if (!FileSystem::makeFolders(target, &made, &reason)) {
            reason = QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2").arg(shown(target), reason);
        } else {
            // The file gets its new name before it loses the old one, and the new entry is brought
            // onto the disk in between, so a crash at any point leaves at least one of the two.
            // When only the removal fails, the record counts as not moved and is taken up again at
            // the next start.
            moved = FileSystem::keepAs(path, target + QLatin1Char('/') + name, &reason)
                && FileSystem::syncFolder(target, &reason) && FileSystem::removeFile(path, &reason);
        }
        taken.message = QStringLiteral("Die Wiederherstellungsdatei %1 ist beschädigt oder stammt nicht von "
                                       "dieser Medothek-Version. Die Datei wurde nicht angewandt; die Bibliothek wurde "
                                       "so gelesen, wie sie auf dem Datenträger ist.\n\n")
                            .arg(shownPath);
        if (moved) {
            taken.message += QStringLiteral("Die Datei wurde in diesen Ordner verschoben:\n%1").arg(shown(target));
        } else {
            taken.kept = true;
            taken.message += QStringLiteral("Die Datei konnte nicht in einen Ordner im Datenordner des Benutzers "
                                            "verschoben werden: %1\n\nDie Datei bleibt deshalb, wo sie ist; der nächste "
                                            "Start versucht es erneut. Bis dahin hält diese Sitzung ihre Änderungen "
                                            "in einer eigenen Wiederherstellungsdatei fest.")
                                 .arg(reason);
        }
        return taken;
    }

    // A record in the data folder names the library it belongs to; one of
    // another library is never applied here.
    if (place.inDataFolder && record.folder != place.library) {
        taken.outcome = AtStart::FilesChanged;
        taken.message = QStringLiteral("Die Wiederherstellungsdatei %1 gehört nicht zur Bibliothek im Ordner %2, "
                                       "sondern %3. Die Datei wurde hier nicht angewandt.\n\n")
                            .arg(shownPath, folder,
                                 record.folder.isEmpty()
                                     ? QStringLiteral("zu keiner bekannten Bibliothek")
                                     : QStringLiteral("zur Bibliothek im Ordner %1").arg(shown(record.folder)));
        rescueLibrary(dir, name, rescueRoot, recordLibrary, place.library, &taken);
        return taken;
    }

    // What the files are now.
    const QDir libraryDir(place.library);
    DatabaseFiles::FileStates now;
    QByteArray fileBytes[3];
    bool fileExists[3];
    const QStringList names = DatabaseFiles::fileNames();
    for (int i = 0; i < names.size(); ++i) {
        if (!FileSystem::readFile(libraryDir.filePath(names.at(i)), &fileExists[i], &fileBytes[i], &reason))
            fileExists[i] = false; // reading the library reports it
        now.insert(names.at(i), fileState(fileExists[i], fileBytes[i]));
    }

    // Asked before the case of a restore because both can hold: when the session changed nothing,
    // the files equal the record's library and also what that run read. The record then goes
    // without a message. This applies even after another record was restored, since nothing of
    // this one is lost.
    if (now == record.states()) {
        taken.outcome = AtStart::AlreadySaved;
        remove(dir, name);
        return taken;
    }
    if (now == record.filesWhenRead && !restoredAlready) {
        taken.outcome = AtStart::Restore;
        taken.contents = record;
        // fileNames() holds the loans, media and persons file, in that order.
        LendingStore filesLibrary;
        loadInto(&filesLibrary, fileExists[1] ? &fileBytes[1] : nullptr, fileExists[2] ? &fileBytes[2] : nullptr,
                 fileExists[0] ? &fileBytes[0] : nullptr);
        // The files come first as the state before and the record second as the state after, so
        // the counts tell what that session did.
        const Changes changes = compare(filesLibrary, recordLibrary);
        // The bytes of the files can differ while compare() finds nothing, for example when only
        // the order of a borrower's loans changed. The record is then restored without a message.
        if (!changes.isEmpty()) {
            taken.message = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die "
                                           "Änderungen jener Sitzung wurden wiederhergestellt:\n\n")
                + changes.describe()
                + QStringLiteral("\n\nDie Bibliothek wird gespeichert, wenn Sie das Fenster schließen.");
        }
        return taken;
    }

    if (now != record.filesWhenRead && !restoredAlready) {
        // Another program changed the files since that run read them: the
        // session merges the two. The record stays until this run's record
        // holds the merged library, so that a crash before then merges
        // again; a copy of that run's library is kept for the user, as the
        // version that did not win where the two clash.
        taken.outcome = AtStart::Merge;
        taken.contents = record;
        QString rescueReason = NoDataFolder;
        taken.rescue = rescueRoot.isEmpty() ? QString()
                                            : writeRescueCopy(rescueRoot, recordLibrary, &rescueReason,
                                                              libraryPermissions(QDir(place.library)));
        // A missing copy does not stop the merge; the reason is handed on so that the caller can
        // tell the user.
        if (taken.rescue.isEmpty())
            taken.rescueError = rescueReason;
        taken.message = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet, und die "
                                       "Dateien der Bibliothek im Ordner %1 wurden seitdem von einem anderen "
                                       "Programm geändert.")
                            .arg(folder);
        if (!taken.rescue.isEmpty())
            taken.message += QStringLiteral("\n\nDie Bibliothek jener Sitzung wurde in diesem Ordner abgelegt:\n%1")
                                 .arg(shown(taken.rescue));
        return taken;
    }

    // Another record was restored or merged already: one run goes on in
    // this one, the other's library goes aside.
    taken.outcome = AtStart::FilesChanged;
    taken.message = QStringLiteral("Eine weitere Sitzung wurde nicht ordnungsgemäß beendet. Ihre Änderungen "
                                   "(%1) wurden nicht übernommen, weil schon die Änderungen einer anderen "
                                   "Sitzung wiederhergestellt wurden.\n\n")
                        .arg(shownPath);
    rescueLibrary(dir, name, rescueRoot, recordLibrary, place.library, &taken);
    return taken;
}

} // namespace

AtStart examineAtStart(const Place &place, const QString &rescueRoot)
{
    AtStart result;
    QStringList names;
    QString reason;
    if (!FileSystem::listFiles(place.dir.path(), fileName(), &names, &reason)) {
        // Nothing known of the records: none is touched, and this run's own
        // goes under a name that none of them can have.
        result.outcome = AtStart::Damaged;
        result.recordName = fileName() + QStringLiteral("-") + QString::number(QDateTime::currentSecsSinceEpoch());
        result.messages.append(QStringLiteral("Der Ordner %1 konnte nicht nach Wiederherstellungsdateien früherer "
                                              "Sitzungen durchsucht werden (%2). Es wurde keine angewandt; die "
                                              "Bibliothek wurde so gelesen, wie sie auf dem Datenträger ist.")
                                   .arg(shown(place.dir.absolutePath()), reason));
        result.message = result.messages.join(QStringLiteral("\n\n"));
        return result;
    }
    QList<int> numbers;
    for (const QString &name : qAsConst(names)) {
        // Half a record that a crash left while writing it.
        if (name.endsWith(QStringLiteral(".new")) && numberOf(name.chopped(4)) > 0) {
            FileSystem::removeFile(place.dir.filePath(name), &reason);
            continue;
        }
        if (const int number = numberOf(name))
            numbers.append(number);
    }
    // Sorted as numbers, because as text "-10" would come before "-2".
    std::sort(numbers.begin(), numbers.end());

    bool restored = false;
    // The highest number among the records that stay. The numbers ascend, so the last one assigned
    // is the highest.
    int newest = 0;
    for (int number : qAsConst(numbers)) {
        const QString name = fileName(number);
        const Taken taken = takeRecord(place, name, rescueRoot, restored);
        if (taken.outcome == AtStart::NoRecord)
            continue;
        // Has to come before restored is set, so that the restored record's own outcome is still
        // taken over. Records after it no longer change the outcome; without a restore, that of
        // the last record remains.
        if (!restored)
            result.outcome = taken.outcome;
        if (taken.outcome == AtStart::Restore || taken.outcome == AtStart::Merge) {
            restored = true;
            result.contents = taken.contents;
            result.recordName = name;
        }
        if (taken.outcome == AtStart::Merge) {
            // The number of messages so far is the index the merge message gets when it is
            // appended below, so it must be taken before that.
            result.mergeMessage = result.messages.size();
            result.mergeRescue = taken.rescue;
            result.mergeRescueError = taken.rescueError;
        }
        if (taken.kept) {
            result.kept.append(name);
            newest = number;
        }
        if (!taken.message.isEmpty()) {
            // Set only when there is a text, since a restore without visible changes adds no
            // message that the index could point to.
            if (taken.outcome == AtStart::Restore)
                result.restoreMessage = result.messages.size();
            result.messages.append(taken.message);
        }
    }
    if (!restored) {
        // With no record left behind, newest is 0 and this gives the plain name; if records 1 and
        // 3 stay, this run writes number 4.
        result.recordName = fileName(newest + 1);
    } else if (numberOf(result.recordName) < newest) {
        // The restored run goes on in this one, which is newer than every
        // record that stays: its record takes the next number, so that a
        // later start still takes the records in the order of their runs.
        const QString renamed = fileName(newest + 1);
        if (FileSystem::replaceFile(place.dir.filePath(result.recordName), place.dir.filePath(renamed), &reason)
            && FileSystem::syncFolder(place.dir.absolutePath(), &reason))
            result.recordName = renamed;
    }
    result.message = result.messages.join(QStringLiteral("\n\n"));
    return result;
}

AtStart examineAtStart(const QDir &dir, const QString &rescueRoot)
{
    return examineAtStart(placeBeside(dir), rescueRoot);
}

// One line each for media, persons and loans, left out when nothing of that kind changed; without
// any changes the text is empty. One medium added, two removed and three lent give "– 1 Medium
// hinzugefügt, 2 Medien gelöscht" and, on a second line, "– 3 Medien ausgeliehen".
QString Changes::describe() const
{
    QStringList lines;
    auto line = [&lines](const QStringList &parts) {
        if (!parts.isEmpty())
            lines.append(QStringLiteral("– ") + parts.join(QStringLiteral(", ")));
    };
    QStringList media, persons, loans;
    if (mediaAdded)
        media.append(plural(mediaAdded, "Medium", "Medien") + QStringLiteral(" hinzugefügt"));
    if (mediaRemoved)
        media.append(plural(mediaRemoved, "Medium", "Medien") + QStringLiteral(" gelöscht"));
    if (personsAdded)
        persons.append(plural(personsAdded, "Person", "Personen") + QStringLiteral(" hinzugefügt"));
    if (personsRemoved)
        persons.append(plural(personsRemoved, "Person", "Personen") + QStringLiteral(" gelöscht"));
    if (lent)
        loans.append(plural(lent, "Medium", "Medien") + QStringLiteral(" ausgeliehen"));
    if (returned)
        loans.append(plural(returned, "Medium", "Medien") + QStringLiteral(" zurückgegeben"));
    line(media);
    line(persons);
    line(loans);
    return lines.join(QLatin1Char('\n'));
}

// Goes through each kind twice: what is in after but not the same in before was added, and the
// reverse was removed. A new title for medium 7 thus counts once on both sides. The order of the
// loans is not compared.
Changes compare(const LendingStore &before, const LendingStore &after)
{
    Changes changes;
    // A record under the same ID with other content counts as removed and
    // added.
    auto mediumKey = [](const Medium *medium) {
        return QStringList{QString::number(medium->typeCode()), medium->title(), mediumDetail(*medium)};
    };
    const QMap<int, Medium *> mediaBefore = before.allMediaMap(), mediaAfter = after.allMediaMap();
    for (auto it = mediaAfter.cbegin(); it != mediaAfter.cend(); ++it) {
        // value() gives a null pointer for an ID that is not in the map, so that case is tested
        // before the contents are compared.
        const Medium *old = mediaBefore.value(it.key());
        if (!old || mediumKey(old) != mediumKey(it.value()))
            ++changes.mediaAdded;
    }
    for (auto it = mediaBefore.cbegin(); it != mediaBefore.cend(); ++it) {
        const Medium *kept = mediaAfter.value(it.key());
        if (!kept || mediumKey(kept) != mediumKey(it.value()))
            ++changes.mediaRemoved;
    }
    const QMap<int, Person *> personsBefore = before.allPersonsMap(), personsAfter = after.allPersonsMap();
    for (auto it = personsAfter.cbegin(); it != personsAfter.cend(); ++it) {
        const Person *old = personsBefore.value(it.key());
        if (!old || old->name() != it.value()->name())
            ++changes.personsAdded;
    }
    for (auto it = personsBefore.cbegin(); it != personsBefore.cend(); ++it) {
        const Person *kept = personsAfter.value(it.key());
        if (!kept || kept->name() != it.value()->name())
            ++changes.personsRemoved;
    }
    // A loan that went with its medium is part of the medium's removal; one
    // whose medium stays was returned, also when its borrower went.
    const QHash<int, int> loansBefore = before.loanTable(), loansAfter = after.loanTable();
    for (auto it = loansAfter.cbegin(); it != loansAfter.cend(); ++it) {
        // The key is tested on its own because value() gives 0 for a medium that is not lent. A
        // medium that went from person 2 to person 5 counts as lent here and as returned in the
        // loop below.
        if (!loansBefore.contains(it.key()) || loansBefore.value(it.key()) != it.value())
            ++changes.lent;
    }
    for (auto it = loansBefore.cbegin(); it != loansBefore.cend(); ++it) {
        if (after.hasMedium(it.key())
            && !(loansAfter.contains(it.key()) && loansAfter.value(it.key()) == it.value()))
            ++changes.returned;
    }
    return changes;
}

} // namespace RecoveryRecord
