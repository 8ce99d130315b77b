#include "backups.h"

#include "databasefiles.h"
#include "filesystem.h"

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

void Backup::report(const QString &text) const
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Backup::keepFiles()
{
    // Not part of the save: a backup that fails leaves the save alone.
    const FileSystem::CallScope scope("backup");
    bool anyFile = false;
    for (const QString &file : DatabaseFiles::fileNames())
        anyFile = anyFile || QFileInfo::exists(library.filePath(file));
    if (!anyFile)
        return; // nothing saved before
    if (folder.isEmpty()) {
        report(QStringLiteral("Keine Sicherung der Bibliothek: es ist kein Datenordner des Benutzers bekannt."));
        return;
    }
    QDir backups(folder);
    // What a crash left of an earlier attempt.
    for (const QString &left : backups.entryList({QStringLiteral(".*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(backups.filePath(left)).removeRecursively();

    const QString stamp = QDateTime::currentDateTime().toString(NameFormat);
    name = stamp;
    for (int number = 2; QFileInfo::exists(backups.filePath(name)); ++number)
        name = stamp + QLatin1Char('_') + QString::number(number);
    staging = backups.filePath(QLatin1Char('.') + name);
    QString reason;
    if (!QDir().mkpath(staging)) {
        reason = QStringLiteral("Der Ordner konnte nicht angelegt werden");
    } else {
        for (const QString &file : DatabaseFiles::fileNames()) {
            // A file kept elsewhere through a symbolic link is kept as it is
            // there.
            const QFileInfo info(library.filePath(file));
            if (!info.exists())
                continue;
            if (!FileSystem::keepAs(info.canonicalFilePath(), staging + QLatin1Char('/') + file, &reason)) {
                reason = file + QStringLiteral(": ") + reason;
                break;
            }
            reason.clear();
        }
    }
    if (!reason.isEmpty()) {
        report(QStringLiteral("Die Sicherung der Bibliothek in %1 konnte nicht angelegt werden: %2")
                   .arg(QDir::toNativeSeparators(staging), reason));
        cancel();
    }
}

void Backup::finish()
{
    const FileSystem::CallScope scope("backup");
    if (staging.isEmpty())
        return;
    QDir backups(folder);
    if (!backups.rename(QLatin1Char('.') + name, name)) {
        report(QStringLiteral("Die Sicherung der Bibliothek in %1 konnte nicht abgeschlossen werden.")
                   .arg(QDir::toNativeSeparators(staging)));
        cancel();
        return;
    }
    staging.clear();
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
