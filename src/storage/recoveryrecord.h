#pragma once

#include "databasefiles.h"
#include "databasewriter.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "sharedsortedlist.h"

#include <QByteArray>
#include <QDir>
#include <QString>

class QIODevice;
struct LoadTarget;

// The recovery record: while the program runs, the library as it stands is
// kept in a hidden file beside the database files, so that a crash, a kill
// or a power loss loses at most the last moment of work. The database files
// themselves are still written only at the end of a run, which removes the
// record again; a record found at start therefore belongs to a run that did
// not end.
//
// The record is a snapshot of the whole library as the three files'
// contents, salted with what the files were when that run read them. It is
// applied as it is only when the files are still exactly what it was salted
// with; over files changed since, its library is handed on to be merged with
// them (the session does that). A record that does not check (cut short, a
// byte changed, another format) is never applied.
//
// It owns the records of a folder (this run's, the numbered ones a later run
// keeps while an older one stays, and the second name one is written under)
// and, at the start, puts a record that is not applied, or its library, into
// the rescue folder. It never writes the database files, and reads a store
// only (snapshot, LiveLibrary); the stores it fills are its own, for checks.
// When a record is written is not its concern: the recovery keeper writes it
// while the program runs, and removes it when the session tells it that the
// library is saved.
//
// Layout, every line ending in a line feed:
//   MEDOTHEK-WIEDERHERSTELLUNG            the magic line
//   Version 1
//   Ordner <tab> PATH                      the library's folder (left out
//                                          by records of older versions)
//   then for the loans, media and persons file, in that order:
//   NAME <tab> STATE <tab> LENGTH         STATE: the SHA-256 in hex of the
//   LENGTH bytes of content                file when read, "-" if missing
//   SHA-256 <hex of all bytes above>
//   ENDE
namespace RecoveryRecord {

// The record of a run. While a record of a crashed run stays (it cannot be
// read, or its library cannot be put anywhere safe yet), the next run keeps
// its own under the next free number: number 1 is fileName() itself,
// number n > 1 fileName() + "-n". The higher the number, the newer the run.
inline QString fileName() { return QStringLiteral(".medothek.recovery"); }
QString fileName(int number);
// The number of a record's name; 0 when name is none.
int numberOf(const QString &name);

// Where the records of a library folder are kept: beside its files, or, for
// a folder the user cannot write, in a folder of its own below the user's
// data folder.
struct Place
{
    QDir dir;        // the folder that holds the records
    QString library; // the library's folder, as written into the records
    bool inDataFolder = false;
};
Place placeBeside(const QDir &libraryFolder);
// Below dataRoot: "Wiederherstellung/<name>-<code>", named like the library's
// folder, with eight characters made from its full path.
Place placeInDataFolder(const QString &dataRoot, const QDir &libraryFolder);

struct Contents
{
    // The library's folder (empty in records of older versions).
    QString folder;
    // What the files were when the run read them (by file name).
    DatabaseFiles::FileStates filesWhenRead;
    // The library, as the three files would be written.
    QByteArray loans, media, persons;

    // The contents as the file states they would give on the disk.
    DatabaseFiles::FileStates states() const;
};

// A loan as the snapshot holds it: by medium; the loans file lists them by
// borrower, each borrower's in the order they were lent (serial).
struct LoanValue
{
    int medium;
    int person;
    quint64 serial;
};

// The library of a store, salted with what the files were when read, as
// plain values whose texts are shared with the store. A snapshot never
// changes once taken: turning it into the record's contents and bytes may
// run on another thread while the store goes on changing.
struct Snapshot
{
    DatabaseFiles::FileStates filesWhenRead;
    SharedSortedList<LibraryValues::Medium, &LibraryValues::Medium::id> media;
    SharedSortedList<LibraryValues::Person, &LibraryValues::Person::id> persons;
    SharedSortedList<LoanValue, &LoanValue::medium> loans;
};
Snapshot snapshot(const LendingStore &store, const DatabaseFiles::FileStates &whenRead);
Contents contentsOf(const Snapshot &snapshot);

// Follows a store change by change, so that a snapshot of it costs only a
// pointer per few hundred records, however large the library: made once
// from the whole store, then told of every change with the ID it touched
// (LendingStore::setChangeObserver). Lives on the thread that owns the
// store, which must outlive it.
class LiveLibrary
{
public:
    explicit LiveLibrary(const LendingStore &store);
    // The record with the ID (for loans, the medium's) changed in the store.
    void changed(LendingStore::Part part, int id);
    Snapshot take(const DatabaseFiles::FileStates &whenRead) const;

private:
    const LendingStore &store;
    Snapshot current;
};

QByteArray encode(const Contents &contents);

enum class Check { Valid, Foreign, Damaged };
// Reads bytes back; only a Valid record fills *contents.
Check decode(const QByteArray &bytes, Contents *contents);

// Reads the library of a record as readDatabase() reads the files, with the
// same checks and messages.
bool read(const Contents &contents, const LendingStore &store, const LoadTarget &target, QIODevice *diagnostics,
          QString *error);

// Puts bytes in place as the record of dir the safe way: written under a
// second name, brought onto the disk, renamed over the record, and the
// folder synced. A crash at any moment leaves the previous record or the new
// one.
// The record takes the permissions of the library's files (model; see
// FileSystem::writeFileToDisk) from its first byte on: it holds the whole
// library.
bool write(const QDir &dir, const QByteArray &bytes, QString *reason,
           const FileSystem::Permissions &model = FileSystem::Permissions());
bool write(const QDir &dir, const QString &name, const QByteArray &bytes, QString *reason,
           const FileSystem::Permissions &model = FileSystem::Permissions());
// Removes the record of dir and anything left of writing one.
void remove(const QDir &dir);
void remove(const QDir &dir, const QString &name);

// What a start makes of the records it finds, before the library is read.
// They are taken oldest first, and each gets its message. A record is
// removed only when its library is safe: in the files, or in a rescue copy
// that is on the disk. One that cannot be read, or whose library cannot be
// put anywhere, stays where it is for a later start, and the run keeps its
// own record under another name.
struct AtStart
{
    enum Outcome {
        NoRecord,
        // The files are what the record's run read: its library is the one
        // to load (contents), and the record stays until this run ends.
        Restore,
        // The files already hold the record's library (the crash came during
        // the final save, after the files were replaced): removed, nothing to
        // tell.
        AlreadySaved,
        // The files changed since the record's run read them (and no other
        // record was restored): its library (contents) is to be merged with
        // the files as they are now, and is the run's library then. A copy
        // of it went to the rescue folder (mergeRescue), and the record
        // stays under recordName until this run's record holds the merged
        // library; mergeMessage is the place for the merge's message.
        Merge,
        // Another record was restored or merged already, or it belongs to
        // another folder: not applied, its library went to the rescue
        // folder.
        FilesChanged,
        // The record does not check: not applied, moved to the rescue folder.
        Damaged,
    };
    // Restore or Merge when a record was restored or is to be merged;
    // otherwise what became of the last record taken.
    Outcome outcome = NoRecord;
    Contents contents;
    // For the user, in German; empty when there is nothing to tell. One
    // message per record, oldest first, and all of them in one text.
    QStringList messages;
    QString message;
    // The index in messages of the one that says what was restored; -1 when
    // none does.
    int restoreMessage = -1;
    // Merge: the index in messages of the one the merge replaces with what
    // it did (until then it says only where the copy is); the rescue copy of
    // the record's library, or why none could be made.
    int mergeMessage = -1;
    QString mergeRescue;
    QString mergeRescueError;
    // The records that stay where they are (their names), and the name under
    // which this run keeps its record: the restored record's, or the next
    // free one.
    QStringList kept;
    QString recordName;
};

// Looks at the records of place. rescueRoot is the folder below which a
// record that is not applied, or its library, is put.
AtStart examineAtStart(const Place &place, const QString &rescueRoot);
// The same for the records beside the files of dir.
AtStart examineAtStart(const QDir &dir, const QString &rescueRoot);

// How the library of after differs from that of before, in the words of the
// user's actions.
struct Changes
{
    int mediaAdded = 0, mediaRemoved = 0;
    int personsAdded = 0, personsRemoved = 0;
    int lent = 0, returned = 0;

    bool isEmpty() const { return !(mediaAdded || mediaRemoved || personsAdded || personsRemoved || lent || returned); }
    // One line per kind of change, in German, e.g. "3 Medien hinzugefügt, 1 Medium entfernt".
    QString describe() const;
};
Changes compare(const LendingStore &before, const LendingStore &after);

} // namespace RecoveryRecord
