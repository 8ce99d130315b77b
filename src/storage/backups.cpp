#include "backups.h"

#include "databasefiles.h"
#include "databasereader.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "recoveryrecord.h"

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
    finishedPath = backups.filePath(finalName);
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
    bool refused = false; // a given ID taken already: the program stops there
    const LoadTarget target = storeTarget(store, &refused);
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

QStringList Backup::backupsNewestFirst(const QString &root, const QDir &libraryFolder, QVector<QDateTime> *times)
{
    QStringList paths;
    if (root.isEmpty())
        return paths;
    const QDir backups(folderFor(root, libraryFolder));
    for (const QString &name : wholeBackupsNewestFirst(backups)) {
        paths.append(backups.filePath(name));
        if (times) {
            QDateTime when;
            int number = 0;
            parseName(name, &when, &number);
            times->append(when);
        }
    }
    return paths;
}

void Backup::noteSave(const QString &root, const QDir &libraryFolder, int loans, int media, int persons)
{
    if (root.isEmpty())
        return;
    const FileSystem::CallScope scope("note");
    const QString folder = folderFor(root, libraryFolder);
    QByteArray note = "MEDOTHEK-LETZTE-SPEICHERUNG\n";
    for (const auto &file : {std::make_pair(DatabaseFiles::loansFileName(), loans),
                             std::make_pair(DatabaseFiles::mediaFileName(), media),
                             std::make_pair(DatabaseFiles::personsFileName(), persons)})
        note += file.first.toUtf8() + '\t' + QByteArray::number(file.second) + '\n';
    QStringList made;
    QString reason;
    const QString path = folder + QLatin1Char('/') + saveNoteName();
    if (!FileSystem::makeFolders(folder, &made, &reason)
        || !FileSystem::writeFileToDisk(path + QStringLiteral(".neu"), note, &reason,
                                        libraryFolder.filePath(DatabaseFiles::mediaFileName()))
        || !FileSystem::replaceFile(path + QStringLiteral(".neu"), path, &reason)) {
        report(QStringLiteral("Medothek konnte nicht festhalten, was zuletzt gespeichert wurde (%1): %2")
                   .arg(QDir::toNativeSeparators(path), reason));
    }
}

namespace {

// The numbers of records that the note of the last save gives, by file name.
QMap<QString, int> notedRecords(const QString &backupFolder)
{
    QMap<QString, int> counts;
    QFile note(backupFolder + QLatin1Char('/') + Backup::saveNoteName());
    if (!note.open(QIODevice::ReadOnly))
        return counts;
    const QList<QByteArray> lines = note.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != "MEDOTHEK-LETZTE-SPEICHERUNG")
        return counts;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        bool ok = false;
        const int count = fields.size() == 2 ? fields.at(1).toInt(&ok) : 0;
        if (ok)
            counts.insert(QString::fromUtf8(fields.at(0)), count);
    }
    return counts;
}

// The file names for which a recovery record in folder holds records.
QSet<QString> recordedFiles(const QDir &folder)
{
    QSet<QString> files;
    QStringList names;
    QString reason;
    if (!FileSystem::listFiles(folder.absolutePath(), RecoveryRecord::fileName(), &names, &reason))
        return files;
    for (const QString &name : qAsConst(names)) {
        if (RecoveryRecord::numberOf(name) == 0)
            continue;
        QFile record(folder.filePath(name));
        RecoveryRecord::Contents contents;
        if (!record.open(QIODevice::ReadOnly)
            || RecoveryRecord::decode(record.readAll(), &contents) != RecoveryRecord::Check::Valid)
            continue;
        for (const auto &file : {std::make_pair(DatabaseFiles::loansFileName(), &contents.loans),
                                 std::make_pair(DatabaseFiles::mediaFileName(), &contents.media),
                                 std::make_pair(DatabaseFiles::personsFileName(), &contents.persons)}) {
            if (holdsRecords(*file.second))
                files.insert(file.first);
        }
    }
    return files;
}

} // namespace

QString Backup::emptiedFiles(const QString &root, const QDir &libraryFolder, const QList<QDir> &recordFolders)
{
    QStringList empty;
    for (const QString &file : DatabaseFiles::fileNames()) {
        const QFileInfo info(libraryFolder.filePath(file));
        if (info.exists() && info.isFile() && info.size() == 0)
            empty << file;
    }
    if (empty.isEmpty())
        return QString();
    const FileSystem::CallScope scope("start-check");
    // What shows records for each empty file: the backups, newest first
    // (incomplete ones too: what they hold was in the files), the note of
    // the last save, the recovery records.
    QMap<QString, QStringList> backupsWith; // file name: the backups that hold records for it
    QSet<QString> lost;
    QStringList backupNames;
    QString backupsFolder;
    if (!root.isEmpty()) {
        const QDir backups(folderFor(root, libraryFolder));
        backupsFolder = backups.absolutePath();
        for (const QString &name : backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDateTime when;
            int number;
            const QString plain = name.endsWith(IncompleteSuffix) ? name.chopped(IncompleteSuffix.size()) : name;
            if (parseName(plain, &when, &number))
                backupNames.append(name);
        }
        // Newest first; of two of the same time, the whole one first.
        std::sort(backupNames.begin(), backupNames.end(), [](const QString &a, const QString &b) {
            const QString plainA = a.endsWith(IncompleteSuffix) ? a.chopped(IncompleteSuffix.size()) : a;
            const QString plainB = b.endsWith(IncompleteSuffix) ? b.chopped(IncompleteSuffix.size()) : b;
            QDateTime whenA, whenB;
            int numberA = 0, numberB = 0;
            parseName(plainA, &whenA, &numberA);
            parseName(plainB, &whenB, &numberB);
            if (whenA != whenB)
                return whenA > whenB;
            if (numberA != numberB)
                return numberA > numberB;
            return a.size() < b.size();
        });
        for (const QString &file : qAsConst(empty)) {
            for (const QString &name : qAsConst(backupNames)) {
                QFile kept(backups.filePath(name + QLatin1Char('/') + file));
                if (kept.open(QIODevice::ReadOnly) && holdsRecords(kept.readAll())) {
                    backupsWith[file].append(name);
                    lost.insert(file);
                }
            }
        }
        const QMap<QString, int> noted = notedRecords(backups.absolutePath());
        for (const QString &file : qAsConst(empty)) {
            if (noted.value(file) > 0)
                lost.insert(file);
        }
    }
    for (const QDir &folder : recordFolders) {
        const QSet<QString> recorded = recordedFiles(folder);
        for (const QString &file : qAsConst(empty)) {
            if (recorded.contains(file))
                lost.insert(file);
        }
    }
    QStringList lostFiles;
    for (const QString &file : qAsConst(empty)) {
        if (lost.contains(file))
            lostFiles << file;
    }
    if (lostFiles.isEmpty())
        return QString();

    // The backup to bring back: the newest that holds records for every lost
    // file, or else for most of them.
    QString chosen;
    int chosenCovers = 0;
    for (const QString &name : qAsConst(backupNames)) {
        int covers = 0;
        for (const QString &file : qAsConst(lostFiles))
            covers += backupsWith.value(file).contains(name) ? 1 : 0;
        if (covers > chosenCovers) {
            chosen = name;
            chosenCovers = covers;
        }
    }

    const QString folderText = QDir::toNativeSeparators(libraryFolder.absolutePath());
    const QString keepText = QStringLiteral("Medothek öffnet die Bibliothek nicht, damit diese Einträge nicht "
                                            "überschrieben werden; es wurde nichts gelesen oder geändert. ");
    const QString reallyEmpty = QStringLiteral(" Soll eine Datei wirklich leer sein, löschen Sie die leere Datei "
                                               "stattdessen (sie enthält nichts).");
    if (chosen.isEmpty()) {
        // The records were only in the files: a backup holds the library
        // from before they came, which may still be the best there is.
        const QString whole = newestWhole(root, libraryFolder);
        const QString wholeText = whole.isEmpty()
            ? QStringLiteral("Eine Sicherung mit diesen Einträgen gibt es nicht. ")
            : QStringLiteral("Eine Sicherung mit diesen Einträgen gibt es nicht; die neueste Sicherung hält die "
                             "Bibliothek, wie sie vor diesen Einträgen war:\n%1\nSie können sie zurückholen, indem "
                             "Sie die drei Dateien aus diesem Ordner in den Ordner %2 kopieren, während Medothek "
                             "geschlossen ist (die Dateien, die jetzt dort sind, verschieben Sie vorher an einen "
                             "anderen Ort). ")
                  .arg(QDir::toNativeSeparators(whole), QDir::toNativeSeparators(libraryFolder.absolutePath()));
        return (lostFiles.size() == 1
                    ? QStringLiteral("Die Datei %1 im Ordner %2 ist leer, Medothek hat zuletzt aber Einträge in ihr "
                                     "gespeichert.\n\n")
                    : QStringLiteral("Die Dateien %1 im Ordner %2 sind leer, Medothek hat zuletzt aber Einträge in "
                                     "ihnen gespeichert.\n\n"))
                   .arg(lostFiles.join(QStringLiteral(", ")), folderText)
            + keepText + wholeText
            + QStringLiteral("Haben Sie eine Kopie der Datei (auf "
                             "einem anderen Datenträger oder in einem Programm zur Datensicherung), legen Sie sie "
                             "in den Ordner %1, während Medothek geschlossen ist.")
                  .arg(folderText)
            + reallyEmpty;
    }
    const QString backupText = QDir::toNativeSeparators(QDir(backupsFolder).filePath(chosen));
    return (lostFiles.size() == 1
                ? QStringLiteral("Die Datei %1 im Ordner %2 ist leer, eine Sicherung dieses Ordners "
                                 "enthält für sie aber Einträge:\n%3\n\n")
                : QStringLiteral("Die Dateien %1 im Ordner %2 sind leer, eine Sicherung dieses Ordners "
                                 "enthält für sie aber Einträge:\n%3\n\n"))
               .arg(lostFiles.join(QStringLiteral(", ")), folderText, backupText)
        + keepText
        + QStringLiteral("Um die Sicherung zurückzuholen, kopieren Sie die drei Dateien aus dem Ordner der "
                         "Sicherung in den Ordner %1, während Medothek geschlossen ist (die Dateien, die jetzt dort "
                         "sind, verschieben Sie vorher an einen anderen Ort).")
              .arg(folderText)
        + reallyEmpty;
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
