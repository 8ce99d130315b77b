#pragma once

#include <QDate>
#include <QDateTime>
#include <QVector>
#include <QDir>
#include <QString>
#include <QStringList>

// Earlier saves of a library. Before a save replaces the database files, the
// files as they were are kept in a folder of their own, named with the date
// and time of the save, in the backup folder of the library:
// ROOT/<name of the library folder>-<short hash of its path>/<date-time>/.
// Each file is kept as a second name of the old file (a hard link), which
// costs neither time nor room; where the file system has none, as a copy.
//
// A backup is made in two steps around the save: keepFiles() right before
// the files are replaced puts them into a hidden folder and brings it onto
// the disk, finish() once the files were replaced gives the folder its name
// and removes the backups that are no longer kept (see toRemove); a save
// that replaced nothing cancels it. A backup that a crash left unfinished
// is finished by the next start (completeLeftovers), or by the next backup,
// before any is removed. A backup that cannot take every file is kept
// under its name followed by " unvollständig", and is neither counted among
// the kept ones nor removed by them. Making a backup never fails a save:
// what goes wrong is written as one line to the standard error stream.
//
// It owns the library's backup folder (ROOT/<name>-<hash>/): the backups,
// the hidden folder of the one being made, and the note of the last save. It
// writes nowhere else and never changes the database files: it links or
// copies them into a backup, and reads them and the recovery records only to
// examine them (emptiedFiles). It decides nothing about the save itself. The
// session calls it, at the start and around writeDatabase. Part of it still
// reads, lists and removes with Qt's QFile and QDir rather than through
// filesystem.h.
class Backup
{
public:
    // root: where the backup folders of all libraries are; empty when there
    // is none, and then no backup is made.
    Backup(const QString &root, const QDir &libraryFolder);
    ~Backup();
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;

    void keepFiles();
    void finish();
    void cancel();
    // Where the finished backup is, once finish() gave it its name; empty
    // before, and when no backup was made.
    QString path() const { return finishedPath; }

    // Finishes the backups of the library in libraryFolder that a crash
    // left unfinished: a whole one gets its name, one whose files were
    // still being kept is kept as incomplete, an empty one goes.
    static void completeLeftovers(const QString &root, const QDir &libraryFolder);

    // A database file of 0 bytes (the program never writes one) while a
    // backup of the library, a recovery record in one of recordFolders, or
    // the note of the last save (see noteSave) shows records for it: a file
    // cut short outside the program, whose library must not be overwritten.
    // Returns the message that names the files, the folder and the backup
    // to bring back (the newest that holds records for them), and says how,
    // or an empty text.
    static QString emptiedFiles(const QString &root, const QDir &libraryFolder,
                                const QList<QDir> &recordFolders = {});

    // Notes, in the backup folder of the library, how many records each of
    // the three files got from the save that has just written them: a file
    // found empty later is then known to have held some, even when no backup
    // holds them (the first save of a medium lent, say). The note holds
    // nothing but the file names and the numbers, and takes the permissions
    // of the library's media file.
    static void noteSave(const QString &root, const QDir &libraryFolder, int loans, int media, int persons);
    // The note's file name, in the backup folder of a library.
    static QString saveNoteName() { return QStringLiteral(".letzte-speicherung"); }

    // The newest backup of the library in libraryFolder that holds the whole
    // library: one that took every file, with all three files there, each
    // of which reads without error. Its path, or an empty text when there
    // is none.
    static QString newestWhole(const QString &root, const QDir &libraryFolder);

    // The backups of the library in libraryFolder whose names say that they
    // took every file, newest first, as paths; the files in them are not
    // read. With their times (from the names) in *times, when given.
    static QStringList backupsNewestFirst(const QString &root, const QDir &libraryFolder,
                                          QVector<QDateTime> *times = nullptr);

    // The backup folder of the library in libraryFolder, below root.
    static QString folderFor(const QString &root, const QDir &libraryFolder);

    // The names of the backups (folder names) that go, of those in names,
    // on the day today: the newest 10 stay, and beyond them the newest of
    // each of the last 30 days (today and the 29 before). A name that is
    // not a backup's stays.
    static QStringList toRemove(const QStringList &names, const QDate &today);

private:
    static void report(const QString &text);
    static void finishLeftovers(const QDir &backups);

    QDir library;
    QString folder;  // the backup folder of the library
    QString staging; // the hidden folder of the backup being made
    QString name;    // the name it gets when finished
    bool complete = false; // every file is in it, and it is on the disk
    QString finishedPath;
};
