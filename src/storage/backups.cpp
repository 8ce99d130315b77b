#include "backups.h"

#include "databasefiles.h"
#include "databasereader.h"
#include "filesystem.h"
#include "lendingstore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

const QString NameFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
constexpr int NameFormatSize = 19;
constexpr int KeptLatest = 10;
constexpr int KeptDays = 30;

// When the backup of that name was made, and its number within that second
// (a second backup in the same second is named "..._2"); false for a name
// that is no backup's.
bool parseName(const QString &name, QDateTime *when, int *number)
{
    *when = QDateTime::fromString(name.left(NameFormatSize), NameFormat);
    if (!when->isValid())
        return false;
    *number = 1;
    if (name.size() == NameFormatSize)
        return true;
    if (name.at(NameFormatSize) != QLatin1Char('_'))
        return false;
    bool ok;
    *number = name.mid(NameFormatSize + 1).toInt(&ok);
    return ok && *number > 1;
}

} // namespace

Backup::Backup(const QString &root, const QDir &libraryFolder)
    : library(libraryFolder), folder(root.isEmpty() ? QString() : folderFor(root, libraryFolder))
{
}

Backup::~Backup()
{
    cancel();
}

QString Backup::folderFor(const QString &root, const QDir &libraryFolder)
{
    const QString path = libraryFolder.absolutePath();
    QString name = libraryFolder.dirName();
    if (name.isEmpty() || name == QLatin1String("/"))
        name = QStringLiteral("Bibliothek");
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return root + QLatin1Char('/') + name + QLatin1Char('-') + QString::fromLatin1(hash);
}

void Backup::report(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

namespace {

// A backup whose files are all kept is named by its date and time; while its
// files are being kept it is hidden, and named so that a crash shows
// which.
const QString Unfinished = QStringLiteral(".part");
// The name's ending of a backup that could not take every file: not
// counted among the backups that are kept, and never removed by them.
const QString IncompleteSuffix = QStringLiteral(" unvollständig");

QStringList hiddenFolders(const QDir &backups)
{
    return backups.entryList({QStringLiteral(".*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The name of a backup folder not taken yet in backups, from wanted; with
// hiddenToo, not by a backup being made either.
QString freeName(const QDir &backups, const QString &wanted, bool hiddenToo = true)
{
    QString name = wanted;
    auto taken = [&backups, hiddenToo](const QString &each) {
        return QFileInfo::exists(backups.filePath(each)) || QFileInfo::exists(backups.filePath(each + IncompleteSuffix))
            || (hiddenToo
                && (QFileInfo::exists(backups.filePath(QLatin1Char('.') + each))
                    || QFileInfo::exists(backups.filePath(QLatin1Char('.') + each + Unfinished))));
    };
    for (int number = 2; taken(name); ++number)
        name = wanted + QLatin1Char('_') + QString::number(number);
    return name;
}

} // namespace

void Backup::completeLeftovers(const QString &root, const QDir &libraryFolder)
{
    if (root.isEmpty())
        return;
    const FileSystem::CallScope scope("backup");
    const QDir backups(folderFor(root, libraryFolder));
    if (backups.exists())
        finishLeftovers(backups);
}

void Backup::finishLeftovers(const QDir &backups)
{
    for (const QString &left : hiddenFolders(backups)) {
        QDir leftover(backups.filePath(left));
        if (leftover.entryList(QDir::Files | QDir::Hidden).isEmpty()) {
            leftover.removeRecursively(); // nothing kept in it yet
            continue;
        }
        // A crash stopped a save after its backup was made (the files may
        // have been replaced since: this is where the old ones are), or
        // while it was made: then it is whole or not.
        const bool whole = !left.endsWith(Unfinished);
        QString name = left.mid(1);
        if (!whole)
            name.chop(Unfinished.size());
        name = freeName(backups, name, false);
        if (!whole)
            name += IncompleteSuffix;
        QString reason;
        if (!FileSystem::replaceFile(leftover.absolutePath(), backups.filePath(name), &reason)) {
            report(QStringLiteral("Die Sicherung der Bibliothek in %1 konnte nicht abgeschlossen werden: %2")
                       .arg(QDir::toNativeSeparators(leftover.absolutePath()), reason));
        } else if (!whole) {
            report(QStringLiteral("Die Sicherung der Bibliothek in %1 ist unvollständig: ein Speichern wurde "
                                  "unterbrochen, während sie angelegt wurde.")
                       .arg(QDir::toNativeSeparators(backups.filePath(name))));
        }
    }
}

void Backup::keepFiles()
{
    // Not part of the save: a backup that fails leaves the save alone.
    const FileSystem::CallScope scope("backup");
    QString reason;
    // The library's files, as their links lead (a file kept elsewhere
    // through a symbolic link is kept as it is there); an existence check
    // that fails counts as a file that is there, so that its failure is
    // said below.
    QVector<QPair<QString, QString>> files; // name, path
    bool anyFile = false;
    for (const QString &file : DatabaseFiles::fileNames()) {
        QString path;
        bool exists = true;
        if (!FileSystem::followLinks(library.filePath(file), &path, &reason))
            path = library.filePath(file);
        else if (!FileSystem::fileExists(path, &exists, &reason))
            exists = true;
        if (exists)
            files.append({file, path});
        anyFile = anyFile || exists;
    }
    if (!anyFile)
        return; // nothing saved before
    if (folder.isEmpty()) {
        report(QStringLiteral("Keine Sicherung der Bibliothek: es ist kein Datenordner des Benutzers bekannt."));
        return;
    }
    QDir backups(folder);
    QStringList made;
    // What a crash left of an earlier backup, before the backups are
    // counted again.
    if (backups.exists())
        finishLeftovers(backups);
    name = freeName(backups, QDateTime::currentDateTime().toString(NameFormat));
    staging = backups.filePath(QLatin1Char('.') + name + Unfinished);
    complete = false;
    reason.clear();
    if (!FileSystem::makeFolders(staging, &made, &reason)) {
        report(QStringLiteral("Die Sicherung der Bibliothek in %1 konnte nicht angelegt werden: %2")
                   .arg(QDir::toNativeSeparators(staging), reason));
        cancel();
        return;
    }
    QStringList missing;
    for (const auto &file : qAsConst(files)) {
        QString why;
        bool exists = false;
        // Checked once more: a failing check above is said here.
        if (!FileSystem::fileExists(file.second, &exists, &why)
            || (exists && !FileSystem::keepAs(file.second, staging + QLatin1Char('/') + file.first, &why)))
            missing << file.first + QStringLiteral(": ") + why;
    }
    // Its entries, and the folders made for it, on the disk before the
    // files are replaced.
    QStringList folders{staging, backups.absolutePath()};
    for (const QString &each : qAsConst(made)) {
        const QString parent = QFileInfo(each).absolutePath();
        if (!folders.contains(parent))
            folders.append(parent);
    }
    if (missing.isEmpty()) {
        QString why;
        const QString whole = backups.filePath(QLatin1Char('.') + name);
        if (FileSystem::syncFolder(staging, &why) && FileSystem::replaceFile(staging, whole, &why)) {
            staging = whole;
            complete = true;
        } else {
            missing << QDir::toNativeSeparators(staging) + QStringLiteral(": ") + why;
        }
    }
    for (const QString &each : qAsConst(folders)) {
        QString why;
        if (QFileInfo(each).isDir() && !FileSystem::syncFolder(each, &why)) {
            missing << QDir::toNativeSeparators(each) + QStringLiteral(": ") + why;
            complete = false;
        }
    }
    if (!missing.isEmpty()) {
        report(QStringLiteral("Die Sicherung der Bibliothek in %1 hat nicht alle Dateien aufgenommen und zählt "
                              "nicht zu den aufbewahrten Sicherungen: %2")
                   .arg(QDir::toNativeSeparators(backups.filePath(name + IncompleteSuffix)),
                        missing.join(QStringLiteral("; "))));
    }
}

void Backup::finish()
{
    const FileSystem::CallScope scope("backup");
    if (staging.isEmpty())
        return;
    QDir backups(folder);
    const QString finalName = complete ? name : name + IncompleteSuffix;
    QString reason;
    const bool named = FileSystem::replaceFile(staging, backups.filePath(finalName), &reason);
    if (!named || !FileSystem::syncFolder(backups.absolutePath(), &reason)) {
        // Kept as it is: the next start finishes it.
        report(QStringLiteral("Die Sicherung der Bibliothek in %1 konnte nicht abgeschlossen werden: %2")
                   .arg(QDir::toNativeSeparators(named ? backups.filePath(finalName) : staging), reason));
        staging.clear();
        return;
    }
    staging.clear();
    // Earlier backups go only once this one is whole.
    if (!complete)
        return;
    const QStringList gone = toRemove(backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QDate::currentDate());
    for (const QString &old : gone)
        QDir(backups.filePath(old)).removeRecursively();
}

void Backup::cancel()
{
    const FileSystem::CallScope scope("backup");
    if (staging.isEmpty())
        return;
    QDir(staging).removeRecursively();
    staging.clear();
    // No empty backup folder of a library that has no backup.
    QDir().rmdir(folder);
    QDir().rmdir(QFileInfo(folder).absolutePath());
}

namespace {

// Whether a database file holds a record: a line after the first, or a
// first line that starts with a number (a file without its header).
bool holdsRecords(const QByteArray &content)
{
    QByteArray bytes = content.startsWith("\xEF\xBB\xBF") ? content.mid(3) : content;
    QList<QByteArray> lines = bytes.split(bytes.contains('\n') ? '\n' : '\r');
    lines.removeAll(QByteArray());
    lines.removeAll(QByteArray("\r"));
    if (lines.size() > 1)
        return true;
    if (lines.isEmpty())
        return false;
    bool number = false;
    lines.first().split('\t').first().toInt(&number);
    return number;
}

} // namespace

QString Backup::emptiedFiles(const QString &root, const QDir &libraryFolder)
{
    QStringList empty;
    for (const QString &file : DatabaseFiles::fileNames()) {
        const QFileInfo info(libraryFolder.filePath(file));
        if (info.exists() && info.isFile() && info.size() == 0)
            empty << file;
    }
    if (empty.isEmpty() || root.isEmpty())
        return QString();
    // The newest whole backup of this folder.
    const QDir backups(folderFor(root, libraryFolder));
    const QStringList names = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QString newest;
    QDateTime newestWhen;
    int newestNumber = 0;
    for (const QString &each : qAsConst(names)) {
        QDateTime when;
        int number;
        if (parseName(each, &when, &number)
            && (newest.isEmpty() || when > newestWhen || (when == newestWhen && number > newestNumber))) {
            newest = each;
            newestWhen = when;
            newestNumber = number;
        }
    }
    if (newest.isEmpty())
        return QString();
    const QDir backup(backups.filePath(newest));
    QStringList lost;
    for (const QString &file : qAsConst(empty)) {
        QFile kept(backup.filePath(file));
        if (kept.open(QIODevice::ReadOnly) && holdsRecords(kept.readAll()))
            lost << file;
    }
    if (lost.isEmpty())
        return QString();
    const QString folderText = QDir::toNativeSeparators(libraryFolder.absolutePath());
    const QString backupText = QDir::toNativeSeparators(backup.absolutePath());
    return (lost.size() == 1
                ? QStringLiteral("Die Datei %1 im Ordner %2 ist leer, die neueste Sicherung dieses Ordners "
                                 "enthält für sie aber Einträge:\n%3\n\n")
                : QStringLiteral("Die Dateien %1 im Ordner %2 sind leer, die neueste Sicherung dieses Ordners "
                                 "enthält für sie aber Einträge:\n%3\n\n"))
               .arg(lost.join(QStringLiteral(", ")), folderText, backupText)
        + QStringLiteral("Medothek öffnet die Bibliothek nicht, damit diese Einträge nicht überschrieben werden; "
                         "es wurde nichts gelesen oder geändert. Um die Sicherung zurückzuholen, kopieren Sie die drei Dateien aus dem Ordner der "
                         "Sicherung in den Ordner %1, während Medothek geschlossen ist (die Dateien, die jetzt dort "
                         "sind, verschieben Sie vorher an einen anderen Ort). Soll eine Datei wirklich leer sein, "
                         "löschen Sie sie stattdessen.")
              .arg(folderText);
}

namespace {

// The backups in the folder backups whose names say they are whole, newest
// first.
QStringList wholeBackupsNewestFirst(const QDir &backups)
{
    struct Entry
    {
        QDateTime when;
        int number;
        QString name;
    };
    QVector<Entry> found;
    for (const QString &name : backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Entry entry{QDateTime(), 0, name};
        if (parseName(name, &entry.when, &entry.number))
            found.append(entry);
    }
    std::sort(found.begin(), found.end(), [](const Entry &a, const Entry &b) {
        return a.when != b.when ? a.when > b.when : a.number > b.number;
    });
    QStringList names;
    for (const Entry &entry : qAsConst(found))
        names.append(entry.name);
    return names;
}

// Whether the three files in dir are there and read as a library.
bool readsWhole(const QDir &dir)
{
    for (const QString &file : DatabaseFiles::fileNames()) {
        if (!QFileInfo(dir.filePath(file)).isFile())
            return false;
    }
    LendingStore store;
    LoadTarget target;
    bool refused = false; // a given ID taken already: the program stops there
    target.addMedium = [&store, &refused](int type, const QString &title, const QString &detail, int id) {
        Medium *medium = createMedium(type, title, detail);
        if (!(id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id))) {
            delete medium;
            refused = refused || id != -1;
            return -1;
        }
        return medium->id();
    };
    target.addPerson = [&store, &refused](const QString &name, int id) {
        auto *person = new Person(name);
        if (!(id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id))) {
            delete person;
            refused = refused || id != -1;
            return -1;
        }
        return person->id();
    };
    target.lendMedium = [&store](int mediumId, int personId) { store.setLoan(mediumId, personId); };
    QString ignored;
    return readDatabase(dir, store, target, nullptr, &ignored) && !refused;
}

} // namespace

QString Backup::newestWhole(const QString &root, const QDir &libraryFolder)
{
    if (root.isEmpty())
        return QString();
    const FileSystem::CallScope scope("backup");
    const QDir backups(folderFor(root, libraryFolder));
    for (const QString &name : wholeBackupsNewestFirst(backups)) {
        const QDir backup(backups.filePath(name));
        if (readsWhole(backup))
            return backup.absolutePath();
    }
    return QString();
}

QStringList Backup::toRemove(const QStringList &names, const QDate &today)
{
    struct Entry
    {
        QDateTime when;
        int number;
        QString name;
    };
    QVector<Entry> backups;
    for (const QString &name : names) {
        Entry entry{QDateTime(), 0, name};
        if (parseName(name, &entry.when, &entry.number))
            backups.append(entry);
    }
    std::sort(backups.begin(), backups.end(), [](const Entry &a, const Entry &b) {
        return a.when != b.when ? a.when > b.when : a.number > b.number;
    });
    QStringList removed;
    QSet<QDate> daysKept;
    const QDate firstDay = today.addDays(-(KeptDays - 1));
    for (int i = 0; i < backups.size(); ++i) {
        const QDate day = backups.at(i).when.date();
        const bool newestOfItsDay = !daysKept.contains(day);
        daysKept.insert(day);
        if (i < KeptLatest)
            continue;
        if (newestOfItsDay && day >= firstDay && day <= today)
            continue;
        removed.append(backups.at(i).name);
    }
    return removed;
}
