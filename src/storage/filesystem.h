#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The few file operations that reading and saving the library need, done
// with the operating system's own calls, so that a failure's reason is taken
// from the error number right where the call failed. Every function that can
// fail returns false and sets *reason to that reason in German (see
// germanReason). Every call to the system, the checks included, can fail:
// none of its failures is ignored unless the function says so.
//
// It owns no state but the test hook below, and knows nothing of the library:
// it does what it is asked with the paths it is given, and what a failure
// means is the caller's. Reading and writing the files, their replacement,
// the rescue copies and the recovery records make their calls here (the
// backups only in part), so that the tests can count them and make each one
// fail; a new call of that kind belongs here too.
namespace FileSystem {

// The reason for the operating system's error number code (errno, or
// GetLastError() on Windows) in German: a short sentence for the common cases
// (access denied, read-only file system, disk full, a folder, in use,
// missing), a general one for the rest, followed by the system's own text in
// parentheses.
QString germanReason(int code);

// The reason given for a file that the user may not write.
QString writeProtectedReason();

// Reads the whole file at path into *bytes. A missing file is no error:
// *exists is then false and *bytes empty.
bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason);

// The owner, group and mode that a file holding (part of) a library takes
// from the library's own files, so that it is never readable by more users
// than the library is.
struct Permissions
{
    bool known = false; // false: no file to take them from
    unsigned owner = 0; // user and group IDs
    unsigned group = 0;
    unsigned mode = 0; // permission bits, with the set-ID bits
};

// The permissions that the files at paths all grant: the owner and group of
// the first, and only the permission bits that every one of them has (no
// bits for the group when they do not share it). Missing files are left
// out; *model is not known when none is there.
bool permissionsOf(const QStringList &paths, Permissions *model, QString *reason);
// What both grant, in the same way (one that is not known adds nothing).
Permissions sharedPermissions(const Permissions &a, const Permissions &b);

// Creates the file at path, or empties it, writes bytes into it and brings
// them onto the disk. Without a model, a new file gets the mode that the
// user's file-creation mask gives and a file that exists keeps its
// permissions. With one, whatever was at path goes and the file is made anew
// with access for its owner alone, then takes the model's owner and group,
// as far as the user may give them (a user who is not the owner cannot give
// a file away, but a member of the group can give it that group), and the
// model's mode, before its first byte is written. A file system that has no
// permissions to give is no error: the file then keeps what it got.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason,
                     const Permissions &model = Permissions());
// The same with the permissions of the file at permissionsOf, when given
// and there.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const QString &permissionsOf);

// Puts the file from in the place of the file to, replacing it, in one step:
// there is no moment in which to is missing.
bool replaceFile(const QString &from, const QString &to, QString *reason);

// Gives the file at path a second name, keep (a hard link), so that the file
// stays when path is replaced; where the file system has no hard links, keep
// becomes a copy on the disk, written as keep + ".part" and renamed when
// whole. A file already named keep is replaced.
bool keepAs(const QString &path, const QString &keep, QString *reason);

// Removes the file at path; a missing file is no error.
bool removeFile(const QString &path, QString *reason);

// Whether there is a file at path (*exists); a folder there is an error.
bool fileExists(const QString &path, bool *exists, QString *reason);

// Like fileExists; *writeProtected tells whether the user may not write the
// file, by the rights of the program's effective user. The user root may
// write every file, so for root a file that grants nobody write permission
// counts as write-protected too.
bool inspectFile(const QString &path, bool *exists, bool *writeProtected, QString *reason);

// Whether the user may make, rename and remove files in the folder at path,
// by the rights of the program's effective user: *refused is true when the
// folder is closed to the user (*readOnlyFileSystem false) or lies on a file
// system mounted read-only (true). A check that fails for another reason
// refuses nothing: that failure shows at the first file made there.
bool inspectFolder(const QString &path, bool *refused, bool *readOnlyFileSystem, QString *reason);

// Follows symbolic links from path to the file they end at (*target; path
// itself when it is no link or nothing is there).
bool followLinks(const QString &path, QString *target, QString *reason);

// Makes the folder path and the folders above it that are missing; *made
// receives the folders that were made, the outermost first.
bool makeFolders(const QString &path, QStringList *made, QString *reason);

// Closes the folder at path to every user but its owner, when it is the
// user's own and open to others (made so by an earlier version, say): what
// is kept below it is then the user's alone. A missing folder is no error.
bool makePrivate(const QString &path, QString *reason);

// Brings the entries of the folder (files created, renamed or removed in it)
// onto the disk.
bool syncFolder(const QString &path, QString *reason);

// The names of the entries of the folder path that start with prefix, in no
// particular order. A missing folder is no error: *names is then empty.
bool listFiles(const QString &path, const QString &prefix, QStringList *names, QString *reason);

// Test hook, only in the builds of the tests (MEDOTHEK_TEST_HOOKS; the
// installed program has none and looks at none of the variables below).
// While an object of this class lives, the calls to the system belong to the
// named part of the program ("save", "start") and are numbered from 1 in each
// part.
//
// The environment variable MEDOTHEK_FILE_CALLS names a file to which every
// such call is appended as a line "part TAB number TAB call TAB path".
// MEDOTHEK_FILE_FAULTS holds rules, separated by ';', each a list of
// key=value separated by ',': part, number, call (its name, as in the list
// of calls), file (the end of the path), and action: "fail" (the call is not
// made and fails with errno, by default EIO), "kill-before" or "kill-after"
// (the process kills itself with SIGKILL just before or just after the
// call). A rule applies to every call that matches all the keys it gives.
// The tests use it to make each call fail or be the last; nothing else sets
// it.
class CallScope
{
public:
    explicit CallScope(const char *part);
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    QByteArray m_previous;
};

// For tests in the same process: the rules and the log file as the
// environment variables would give them. Only in the builds of the tests.
void setTestHook(const QString &faults, const QString &callLog = QString());

} // namespace FileSystem
