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

const QByteArray Magic = QByteArrayLiteral("MEDOTHEK-WIEDERHERSTELLUNG\n");
const QByteArray Version = QByteArrayLiteral("Version 1\n");
const QByteArray ChecksumLabel = QByteArrayLiteral("SHA-256 ");
const QByteArray EndMark = QByteArrayLiteral("ENDE\n");
constexpr int HexDigestSize = 64;

const QString NoDataFolder = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");

QString newFileName() { return fileName() + QStringLiteral(".new"); }

// Test hook: the environment variable MEDOTHEK_KILL_WHILE_WRITING_RECOVERY
// holds a number N; the Nth record this process writes is only half written
// under its second name when the process kills itself with SIGKILL, as a
// crash in the middle of writing would leave it. Nothing else sets it.
bool killWhileWriting(const QString &path, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    static const int chosen = qEnvironmentVariableIntValue("MEDOTHEK_KILL_WHILE_WRITING_RECOVERY");
    static std::atomic<int> written{0};
    if (chosen <= 0 || ++written != chosen)
        return false;
    QString ignored;
    FileSystem::writeFileToDisk(path, bytes.left(bytes.size() / 2), &ignored);
    ::kill(::getpid(), SIGKILL);
    return true;
#else
    Q_UNUSED(path)
    Q_UNUSED(bytes)
    return false;
#endif
}

QByteArray contentOf(const Contents &contents, const QString &name)
{
    if (name == DatabaseFiles::loansFileName())
        return contents.loans;
    if (name == DatabaseFiles::mediaFileName())
        return contents.media;
    return contents.persons;
}

QByteArray *contentOf(Contents *contents, const QString &name)
{
    if (name == DatabaseFiles::loansFileName())
        return &contents->loans;
    if (name == DatabaseFiles::mediaFileName())
        return &contents->media;
    return &contents->persons;
}

QByteArray hexDigest(const char *data, int size)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Sha256).toHex();
}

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
    LoadTarget target;
    target.addMedium = [store](int type, const QString &title, const QString &detail, int id) {
        Medium *medium = createMedium(type, title, detail);
        if (!(id == -1 ? store->insertMediumWithNewId(medium) : store->insertMedium(medium, id))) {
            delete medium;
            return -1;
        }
        return medium->id();
    };
    target.addPerson = [store](const QString &name, int id) {
        auto *person = new Person(name);
        if (!(id == -1 ? store->insertPersonWithNewId(person) : store->insertPerson(person, id))) {
            delete person;
            return -1;
        }
        return person->id();
    };
    target.lendMedium = [store](int mediumId, int personId) {
        store->clearLoan(mediumId);
        store->setLoan(mediumId, personId);
    };
    QBuffer mediaDevice, personsDevice, loansDevice;
    DatabaseDevices devices;
    auto open = [](QBuffer *device, const QByteArray *content) -> QIODevice * {
        if (!content)
            return nullptr;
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

QString rescueFolderPath(const QString &rescueRoot)
{
    return rescueRoot + QLatin1Char('/')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString plural(int count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(count == 1 ? one : many);
}

} // namespace

DatabaseFiles::FileStates Contents::states() const
{
    DatabaseFiles::FileStates result;
    for (const QString &name : DatabaseFiles::fileNames())
        result.insert(name, fileState(true, contentOf(*this, name)));
    return result;
}

LiveLibrary::LiveLibrary(const LendingStore &store) : store(store)
{
    std::vector<LibraryValues::Medium> media;
    const QMap<int, Medium *> allMedia = store.allMediaMap();
    media.reserve(std::size_t(allMedia.size()));
    for (const Medium *medium : allMedia)
        media.push_back({medium->id(), medium->type(), medium->title(), mediumDetail(*medium)});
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
    std::sort(loans.begin(), loans.end(), [](const LoanValue &a, const LoanValue &b) { return a.medium < b.medium; });
    current.loans = decltype(current.loans)::fromSorted(std::move(loans));
}

void LiveLibrary::changed(LendingStore::Part part, int id)
{
    switch (part) {
    case LendingStore::Part::Media:
        if (const Medium *medium = store.findMedium(id))
            current.media.insert({id, medium->type(), medium->title(), mediumDetail(*medium)});
        else
            current.media.remove(id);
        break;
    case LendingStore::Part::Persons:
        if (const Person *person = store.findPerson(id))
            current.persons.insert({id, person->name()});
        else
            current.persons.remove(id);
        break;
    case LendingStore::Part::Loans: {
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

Snapshot LiveLibrary::take(const DatabaseFiles::FileStates &whenRead) const
{
    Snapshot taken = current;
    taken.filesWhenRead = whenRead;
    return taken;
}

Snapshot snapshot(const LendingStore &store, const DatabaseFiles::FileStates &whenRead)
{
    return LiveLibrary(store).take(whenRead);
}

Contents contentsOf(const Snapshot &snapshot)
{
    Contents contents;
    contents.filesWhenRead = snapshot.filesWhenRead;

    // By borrower and in the order of each borrower's lent list, as the
    // store lists them for the files.
    std::vector<LoanValue> loans;
    loans.reserve(std::size_t(snapshot.loans.size()));
    snapshot.loans.forEach([&loans](const LoanValue &loan) { loans.push_back(loan); });
    std::sort(loans.begin(), loans.end(), [](const LoanValue &a, const LoanValue &b) {
        return a.person != b.person ? a.person < b.person
            : a.serial != b.serial  ? a.serial < b.serial
                                    : a.medium < b.medium;
    });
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

QByteArray encode(const Contents &contents)
{
    QByteArray bytes = Magic + Version;
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QByteArray state = contents.filesWhenRead.value(name);
        const QByteArray content = contentOf(contents, name);
        bytes += name.toUtf8() + '\t' + (state.isNull() ? QByteArray("-") : state.toHex()) + '\t'
            + QByteArray::number(content.size()) + '\n';
        bytes += content;
    }
    bytes += ChecksumLabel + hexDigest(bytes.constData(), bytes.size()) + '\n';
    bytes += EndMark;
    return bytes;
}

Check decode(const QByteArray &bytes, Contents *contents)
{
    if (!bytes.startsWith(Magic))
        return Check::Foreign;
    if (!bytes.mid(Magic.size()).startsWith(Version))
        return Check::Foreign;
    // The end mark, and the checksum line before it, over all that precedes.
    const int checksumLineSize = ChecksumLabel.size() + HexDigestSize + 1;
    const int bodySize = bytes.size() - EndMark.size() - checksumLineSize;
    if (bodySize < Magic.size() + Version.size() || !bytes.endsWith(EndMark))
        return Check::Damaged;
    const QByteArray checksumLine = bytes.mid(bodySize, checksumLineSize);
    if (checksumLine != ChecksumLabel + hexDigest(bytes.constData(), bodySize) + '\n')
        return Check::Damaged;

    Contents read;
    int at = Magic.size() + Version.size();
    for (const QString &name : DatabaseFiles::fileNames()) {
        const int lineEnd = bytes.indexOf('\n', at);
        if (lineEnd < 0 || lineEnd >= bodySize)
            return Check::Damaged;
        const QList<QByteArray> fields = bytes.mid(at, lineEnd - at).split('\t');
        qint64 length;
        if (fields.size() != 3 || fields.at(0) != name.toUtf8() || !toLength(fields.at(2), &length)
            || length > bodySize - (lineEnd + 1))
            return Check::Damaged;
        const QByteArray &state = fields.at(1);
        if (state == "-") {
            read.filesWhenRead.insert(name, QByteArray());
        } else if (state.size() == HexDigestSize && isLowerHex(state)) {
            read.filesWhenRead.insert(name, QByteArray::fromHex(state));
        } else {
            return Check::Damaged;
        }
        *contentOf(&read, name) = bytes.mid(lineEnd + 1, int(length));
        at = lineEnd + 1 + int(length);
    }
    if (at != bodySize)
        return Check::Damaged;
    *contents = read;
    return Check::Valid;
}

bool read(const Contents &contents, const LendingStore &store, const LoadTarget &target, QIODevice *diagnostics,
          QString *error)
{
    QBuffer media, persons, loans;
    media.setData(contents.media);
    persons.setData(contents.persons);
    loans.setData(contents.loans);
    for (QBuffer *device : {&media, &persons, &loans})
        device->open(QIODevice::ReadOnly);
    DatabaseDevices devices;
    devices.media = &media;
    devices.persons = &persons;
    devices.loans = &loans;
    return readDatabase(devices, store, target, diagnostics, error);
}

bool write(const QDir &dir, const QByteArray &bytes, QString *reason)
{
    const QString newPath = dir.filePath(newFileName());
    if (killWhileWriting(newPath, bytes))
        return false;
    return FileSystem::writeFileToDisk(newPath, bytes, reason)
        && FileSystem::replaceFile(newPath, dir.filePath(fileName()), reason)
        && FileSystem::syncFolder(dir.absolutePath(), reason);
}

void remove(const QDir &dir)
{
    QString ignored;
    FileSystem::removeFile(dir.filePath(fileName()), &ignored);
    FileSystem::removeFile(dir.filePath(newFileName()), &ignored);
}

AtStart examineAtStart(const QDir &dir, const QString &rescueRoot)
{
    AtStart result;
    const QString path = dir.filePath(fileName());
    const QString shownPath = QDir::toNativeSeparators(dir.absoluteFilePath(fileName()));
    QString ignored;
    // Half a record that a crash left while writing it.
    FileSystem::removeFile(dir.filePath(newFileName()), &ignored);
    bool exists;
    QByteArray bytes;
    QString reason;
    if (!FileSystem::readFile(path, &exists, &bytes, &reason)) {
        result.outcome = AtStart::Damaged;
        result.message = QStringLiteral("Die Wiederherstellungsdatei %1 konnte nicht gelesen werden (%2) und wurde "
                                        "nicht angewandt. Die Bibliothek wurde so gelesen, wie sie auf dem "
                                        "Datenträger ist.")
                             .arg(shownPath, reason);
        return result;
    }
    if (!exists)
        return result;

    Contents record;
    const Check check = decode(bytes, &record);
    LendingStore recordLibrary;
    if (check == Check::Valid
        && !loadInto(&recordLibrary, &record.media, &record.persons, &record.loans)) {
        // Checked, but not the program's own files: not applied either.
        result.outcome = AtStart::Damaged;
    } else if (check != Check::Valid) {
        result.outcome = AtStart::Damaged;
    }
    if (result.outcome == AtStart::Damaged) {
        const QString target = rescueFolderPath(rescueRoot);
        if (rescueRoot.isEmpty())
            reason = NoDataFolder;
        const bool folderMade = !rescueRoot.isEmpty() && QDir().mkpath(target);
        if (!rescueRoot.isEmpty() && !folderMade)
            reason = QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(QDir::toNativeSeparators(target));
        const bool moved = folderMade && FileSystem::keepAs(path, target + QLatin1Char('/') + fileName(), &reason)
            && FileSystem::removeFile(path, &reason);
        result.message = QStringLiteral("Die Wiederherstellungsdatei %1 ist beschädigt oder stammt nicht von "
                                        "dieser Medothek-Version. Die Datei wurde nicht angewandt; die Bibliothek wurde "
                                        "so gelesen, wie sie auf dem Datenträger ist.\n\n")
                             .arg(shownPath);
        if (moved) {
            result.message += QStringLiteral("Die Datei wurde in diesen Ordner verschoben:\n%1")
                                  .arg(QDir::toNativeSeparators(target));
        } else {
            result.message += QStringLiteral("Die Datei konnte nicht in einen Ordner im Datenordner des Benutzers "
                                             "verschoben werden: %1")
                                  .arg(reason);
        }
        return result;
    }

    // What the files are now.
    DatabaseFiles::FileStates now;
    QByteArray fileBytes[3];
    bool fileExists[3];
    const QStringList names = DatabaseFiles::fileNames();
    for (int i = 0; i < names.size(); ++i) {
        if (!FileSystem::readFile(dir.filePath(names.at(i)), &fileExists[i], &fileBytes[i], &reason))
            fileExists[i] = false; // reading the library reports it
        now.insert(names.at(i), fileState(fileExists[i], fileBytes[i]));
    }

    if (now == record.states()) {
        result.outcome = AtStart::AlreadySaved;
        remove(dir);
        return result;
    }
    if (now == record.filesWhenRead) {
        result.outcome = AtStart::Restore;
        result.contents = record;
        // fileNames() holds the loans, media and persons file, in that order.
        LendingStore filesLibrary;
        loadInto(&filesLibrary, fileExists[1] ? &fileBytes[1] : nullptr, fileExists[2] ? &fileBytes[2] : nullptr,
                 fileExists[0] ? &fileBytes[0] : nullptr);
        const Changes changes = compare(filesLibrary, recordLibrary);
        if (!changes.isEmpty()) {
            result.message = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die "
                                            "Änderungen jener Sitzung wurden wiederhergestellt:\n\n")
                + changes.describe()
                + QStringLiteral("\n\nDie Bibliothek wird gespeichert, wenn Sie das Fenster schließen.");
        }
        return result;
    }

    result.outcome = AtStart::FilesChanged;
    QString rescueReason = NoDataFolder;
    const QString rescued =
        rescueRoot.isEmpty() ? QString() : writeRescueCopy(rescueRoot, recordLibrary, &rescueReason);
    result.message = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die Änderungen "
                                    "jener Sitzung wurden nicht übernommen, weil die Dateien der Bibliothek im "
                                    "Ordner %1 seitdem von einem anderen Programm geändert wurden.\n\n")
                         .arg(QDir::toNativeSeparators(dir.absolutePath()));
    if (!rescued.isEmpty()) {
        remove(dir);
        result.message += QStringLiteral("Die Bibliothek jener Sitzung wurde in diesem Ordner abgelegt:\n%1")
                              .arg(QDir::toNativeSeparators(rescued));
    } else {
        result.message += QStringLiteral("Auch eine Kopie der Bibliothek jener Sitzung konnte nicht angelegt "
                                         "werden:\n%1")
                              .arg(rescueReason);
    }
    return result;
}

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

Changes compare(const LendingStore &before, const LendingStore &after)
{
    Changes changes;
    // A record under the same ID with other content counts as removed and
    // added.
    auto mediumKey = [](const Medium *medium) {
        return QStringList{QString::number(medium->type()), medium->title(), mediumDetail(*medium)};
    };
    const QMap<int, Medium *> mediaBefore = before.allMediaMap(), mediaAfter = after.allMediaMap();
    for (auto it = mediaAfter.cbegin(); it != mediaAfter.cend(); ++it) {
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
