#pragma once

#include "conflictintake.h"
#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "lendingstore.h"
#include "librarymerge.h"
#include "recoveryrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class RecoveryKeeper;

// The run's session with one library folder, from the start to the save at
// the end: the folder's lock, where the recovery record lives and what the
// records of earlier runs hold, reading the library (from the files or from
// a record), what the files were when read, keeping the recovery record, the
// save with its outcomes and the rescue copy when the save fails.
//
// It owns everything the run knows about the folder and its files, and it is
// the one place that writes the library to the disk. It fills the store it
// is given through a LoadTarget and reads it when saving; it makes no rows
// and touches no widget: what the user must learn it says in message boxes
// (messagebox.h), and on the error output.
class LibrarySession
{
public:
    // store must outlive the session.
    explicit LibrarySession(LendingStore &store);
    ~LibrarySession();
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;

    // Opens the library of the working folder: takes its lock (a folder
    // whose library is open in another program stops the run here), finishes
    // a save that was cut short, refuses files emptied outside the program,
    // places the recovery record and examines the records of earlier runs.
    // Returns false, with *error set, when the library must not be read.
    bool open(QString *error);
    // Reads the library into target: the library of a run that did not end,
    // when its record is to be restored; that library merged with the files
    // as they are now, when another program changed them since that run read
    // them (its record stays until keepRecoveryRecord replaces it with the
    // merged library); or else the files'. Returns false,
    // with *error and *damaged set, when reading stopped at a fault. Conflict
    // copies of the files that a sync tool left in the folder (see
    // ConflictIntake) are merged into it first: target receives the merged
    // library, and keepRecoveryRecord moves the copies away and says what
    // came in.
    bool read(const LoadTarget &target, QString *error, DamagedLine *damaged);
    // Shows what the examination of the records found (after read).
    void showRecordMessages();
    // Keeps every change of the store in the recovery record from now on,
    // until the library is saved; nothing where no lock is held. After a
    // start that merged a crashed run's record, records the merged library
    // at once, over that record. After a start that merged conflict copies, records the merged library at once,
    // then moves the copies (conflictCopiesApplied).
    void keepRecoveryRecord();

    // Conflict copies while the program runs, for the code that watches the
    // folder. Whether a conflict copy of the files lies in the folder:
    bool conflictCopiesWaiting() const;
    // Merges the conflict copies in the folder into library, the run's
    // library as it is now (newIdsFrom: the store's next ID, see
    // mergeLibraries). Writes nothing, moves nothing: the caller puts
    // result.library into the store (result.idChanges are the run's records
    // that moved to a new ID) and then calls conflictCopiesApplied. The
    // files of the folder must be what the run last read or merged.
    ConflictIntake::Result mergeConflictCopies(const LibrarySnapshot &library, qint64 newIdsFrom) const;
    // The store holds result.library now: records it in the recovery record
    // and, once it is on the disk, moves the merged copies into the folder's
    // subfolder for them (ConflictIntake::mergedFolderName); then one message
    // box and one line on the error output say what came in, what
    // conflicted, which copies could not be read and where the copies went.
    // Copies stay where they are when the record cannot be written.
    void conflictCopiesApplied(const ConflictIntake::Result &result);
    // Puts the newest changes into the recovery record before the save.
    void flushRecoveryRecord();
    // Writes the library to its folder, with a backup of the files as they
    // were; a failed save leaves a rescue copy and stops the run with a
    // message. Releases the lock.
    void save();
    // Lets go of the folder, for a run that stops without saving.
    void release();

    // What the files were when read, or when their changes were last merged
    // into the run's library, and the library they held then: the base
    // against which later changes of the files and the run's are merged.
    // The library is empty, and knownBase false, where the files' library
    // is not known (a run restored from a recovery record, say).
    const DatabaseFiles::FileStates &filesState() const { return filesWhenRead; }
    const LibrarySnapshot &filesBase() const { return baseLibrary; }
    bool knownBase() const { return baseKnown; }
    // The run merged the files as they are now (states, holding library)
    // into its library: they are the base of the next merge, and the
    // recovery record names them from now on.
    void filesMerged(const DatabaseFiles::FileStates &states, const LibrarySnapshot &library);

    // The folder the library was read from; it is saved there.
    const QDir &folder() const { return libraryFolder; }
    // What the message about a damaged file says after its first two lines:
    // where the line is, what is wrong with it, and how to mend the library
    // without losing it.
    QString damagedFileHelp(const DamagedLine &line) const;

    // Prints a message on the error output.
    static void printError(const QString &text);

    // For tests: called in a merge at the close right after the files were
    // read, with the round (0 for the first reading); none in the program.
    static inline std::function<void(int round)> afterCloseMergeRead;

private:
    // Takes the lock of the library in where: the folder itself, or, for a
    // folder the user cannot write, the place of its recovery records.
    void lockFolder(const QDir &where);
    // Says at the start that the library cannot be saved in its folder (it
    // or one of the files cannot be written), and where its changes go
    // instead; decides where the recovery record is kept.
    void placeRecoveryRecord();
    void startRecoveryKeeper();
    // Says at the start that the library is open on another computer too
    // (its lock names another host), and keeps this run's recovery record in
    // the user's data folder, away from that computer's beside the files.
    void openBesideOtherComputer();

    // The close when the files changed since they were read or last merged
    // (closemerge.cpp): merges the run's library with theirs and saves the
    // result, or keeps the run's library in a rescue copy and says why.
    void mergeAtClose();
    // The library of the newest backup of the folder whose files are what
    // states names (the files a run read), when there is one.
    static bool libraryOfBackup(const QDir &folder, const DatabaseFiles::FileStates &states,
                                LibrarySnapshot *library);
    // The start over a record of a run that did not end, whose files another
    // program changed since (closemerge.cpp): merges that run's library with
    // the files as they are now, gives the merged library to target, and
    // takes the files now as read. False, with *error (and *damaged) set,
    // when the record or the files do not read.
    bool mergeRecordAtStart(const LoadTarget &target, QIODevice *diagnostics, QString *error,
                            DamagedLine *damaged);
    // Ends the run after a save that did not write library: a rescue copy,
    // the message, the stop.
    void rescueAfterFailure(const SaveResult &saved, const LendingStore &library);
    // The files' library when this run's was restored from a recovery record
    // and the files are still what that run read: the base of a later merge.
    void readBaseOfRecord();
    // Removes the recovery record (where dropRecord), and lets go of the lock.
    void endRun(bool dropRecord);

    LendingStore &store;
    // The working folder when the library was read.
    QDir libraryFolder;
    // Held from before loading until after saving, so that one folder's
    // library is open in one program only; none where the folder takes no
    // lock file (a read-only folder).
    std::unique_ptr<QLockFile> folderLock;
    // Where the recovery records of the folder are kept, and the name of
    // this run's record there.
    RecoveryRecord::Place recordPlace;
    QString recordName;
    // What the examination of the records at the start found.
    RecoveryRecord::AtStart recovery;
    // What the files were when they were read: a file changed since by
    // another program is not overwritten.
    DatabaseFiles::FileStates filesWhenRead;
    LibrarySnapshot baseLibrary;
    bool baseKnown = false;
    // The library as it was read (see libraryState): a run that ends with
    // the same library need not save it.
    QByteArray libraryWhenRead;
    // Keeps every change of the run in the recovery record beside the
    // library until it is saved; from after loading on.
    std::unique_ptr<RecoveryKeeper> recoveryKeeper;
    // The record merged at the start had conflicts: its message warns.
    bool mergedWithConflicts = false;
    // The conflict copies merged while reading, until they are moved.
    std::unique_ptr<ConflictIntake::Result> copiesAtStart;
    // The computer whose run holds the folder's lock, and since when; empty
    // while the lock is this run's, or none is held.
    QString otherHost;
    QDateTime otherHostSince;
};
