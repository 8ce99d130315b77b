#pragma once

#include <QByteArray>
#include <QString>

// The few file operations that reading and saving the library need, done
// with the operating system's own calls, so that a failure's reason is taken
// from the error number right where the call failed. Every function that can
// fail returns false and sets *reason to that reason in German (see
// germanReason).
namespace FileSystem {

// The reason for the operating system's error number code (errno, or
// GetLastError() on Windows) in German: a short sentence for the common cases
// (access denied, read-only file system, disk full, a folder, in use,
// missing), a general one for the rest, followed by the system's own text in
// parentheses.
QString germanReason(int code);

// Reads the whole file at path into *bytes. A missing file is no error:
// *exists is then false and *bytes empty.
bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason);

// Creates the file at path, or empties it, writes bytes into it and brings
// them onto the disk. A file that exists keeps its permissions.
// permissionsOf, when given, is a file whose permissions the new one takes.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason,
                     const QString &permissionsOf = QString());

// Puts the file from in the place of the file to, replacing it, in one step:
// there is no moment in which to is missing.
bool replaceFile(const QString &from, const QString &to, QString *reason);

// Gives the file at path a second name, keep (a hard link), so that the file
// stays when path is replaced; where the file system has no hard links, keep
// becomes a copy on the disk. A file already named keep is replaced.
bool keepAs(const QString &path, const QString &keep, QString *reason);

// Removes the file at path; a missing file is no error.
bool removeFile(const QString &path, QString *reason);

bool fileExists(const QString &path);

// Brings the entries of the folder (files created, renamed or removed in it)
// onto the disk.
bool syncFolder(const QString &path, QString *reason);

} // namespace FileSystem
