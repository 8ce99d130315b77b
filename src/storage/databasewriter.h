#pragma once

#include "databasefiles.h"
#include "filesystem.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class LendingStore;
class QDir;

// Turning the library into the three files' bytes, and writing them. The
// writer reads the store and never changes it. It writes only the three
// files of the folder it is given, through FileReplacement, and rescue
// copies below the rescue folder it is given; it shows no message and makes
// no backup: the outcome comes back as a SaveResult, and what it means for
// the run (the backup, the rescue copy, the message) is the session's, which
// is the one caller that writes the library's own files.
//
// The contents of the three database files, exactly as they are written.
QByteArray loansFileContent(const LendingStore &store);
QByteArray mediaFileContent(const LendingStore &store);
QByteArray personsFileContent(const LendingStore &store);

// A fingerprint of the library in store: equal for two stores that hold the
// same media, persons and loans (and so are saved in the same bytes).
QByteArray libraryState(const LendingStore &store);

// The library's records as plain values, in the order the files hold them.
// Taking them from the store is quick (the texts are shared, not copied);
// turning them into the files' contents, the same bytes as above, can then
// be done on another thread while the store goes on changing.
struct LibraryValues
{
    struct Medium
    {
        int id;
        int type;
        QString title;
        QString detail;
    };
    struct Person
    {
        int id;
        QString name;
    };
    QVector<Medium> media;          // by ascending ID
    QVector<Person> persons;        // by ascending ID
    QVector<QPair<int, int>> loans; // as LendingStore::loansByBorrower()
};
QVector<LibraryValues::Medium> mediumValues(const LendingStore &store);
QVector<LibraryValues::Person> personValues(const LendingStore &store);
QByteArray loansFileContent(const LibraryValues &library);
QByteArray mediaFileContent(const LibraryValues &library);
QByteArray personsFileContent(const LibraryValues &library);
// One line of the loans, media or persons file, appended to content.
void appendLoanLine(QByteArray *content, int mediumId, int personId);
void appendMediumLine(QByteArray *content, const LibraryValues::Medium &medium);
void appendPersonLine(QByteArray *content, const LibraryValues::Person &person);

struct SaveResult
{
    bool ok = true;
    QString fileName; // the file that failed
    QString reason;   // the system's reason, in German
    // The folder that the user may not write, which stopped the save
    // before anything was written (then fileName is the folder); empty when
    // that was not the cause. readOnlyFileSystem: it lies on a file system
    // mounted read-only.
    QString refusedFolder;
    bool readOnlyFileSystem = false;
    // Files that another program changed since they were read: then nothing
    // was written.
    QStringList changedByOthers;
    // The old files could not all be put back after a failure; the next
    // start brings the folder back to the whole old or the whole new library.
    bool leftForNextStart = false;
    // After a failure: a file had been replaced already (and may have been
    // put back since), so the files as they were are no longer all there.
    bool replacedAny = false;
    // After a save: what its tidying up left beside the files ("file:
    // reason"), which the next start removes; empty when nothing was left.
    QString leftBehind;
};

// Writes the loans, media and persons files into dir, all or nothing, also
// across a crash (see FileReplacement): the new files are written beside the
// old ones first, and replace them only once all three are on the disk; a
// failure puts back what was replaced. With whenRead, a file that is not
// what was read (changed, replaced, created or removed since) stops the
// save before anything is replaced. beforeReplacing, given with whenRead, is
// called right before the files are replaced, and only when the save changes
// one of them.
SaveResult writeDatabase(const QDir &dir, const LendingStore &store,
                         const DatabaseFiles::FileStates *whenRead = nullptr,
                         const std::function<void()> &beforeReplacing = {});

// Completes or undoes a save in dir that a crash interrupted. False, with
// *error holding the message, when that failed or when the folder holds
// leftovers that cannot be checked: the files must not be read.
bool completeInterruptedSave(const QDir &dir, QString *error);

// Writes the three files into a new folder, named with the date and time,
// below rescueRoot, for a library that could not be saved in its place, and
// brings the folder's entry (and those of the folders made for it) onto the
// disk. Returns the folder's path, or an empty text with *reason set when
// that failed too.
// The folder is for the user alone; the files take the permissions of the
// library's own files (model, see libraryPermissions).
QString writeRescueCopy(const QString &rescueRoot, const LendingStore &store, QString *reason,
                        const FileSystem::Permissions &model = FileSystem::Permissions());

// What the database files in dir all grant (see FileSystem::permissionsOf):
// the permissions of every file that holds a part of their library. Not
// known when none of them is there or can be looked at.
FileSystem::Permissions libraryPermissions(const QDir &dir);

// A path below rescueRoot for a new rescue folder, named with the date and
// time, and "-2", "-3", … when a folder of that name is there already (two
// copies made in the same second).
QString newRescueFolderPath(const QString &rescueRoot);
