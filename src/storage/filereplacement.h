#pragma once

#include "filesystem.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QVector>

// Replaces a set of files in a folder all at once: after a failure, and after
// a crash or power loss at any moment, the folder holds either all the old
// files or all the new ones, never a mix.
//
// For each file NAME the new content goes to ".NAME.new" beside it and onto
// the disk, and the old file is kept as ".NAME.old" (a second name for it).
// A file that the user may not write stops the replacement before anything
// is written. Then a commit record is written (under a name of its own
// first, then renamed into place) and synced; from then on the new files are
// the valid ones. The new files replace the old ones one by one and are
// synced: from then on the replacement is done. Then the kept old files are
// removed, that is synced, and the record goes last; what a failure there
// leaves, the next start removes. When a call fails before the new files
// are synced in place, the record is renamed
// into an undo record, the files replaced so far are put back from the kept
// old ones, and everything of the attempt is removed.
//
// The record names every file with the size and SHA-256 of its old content
// (or none, for a file that did not exist) and of its new content, and ends
// with an end mark. At the next start, before the files are read, recover()
// completes what a crash left: a commit record is carried forward (the new
// files that are left replace their old ones), an undo record is carried
// back (the kept old files are put back, files that did not exist before go
// again). Without a record, the old files are the valid ones and what is
// left of an attempt is removed. Every file is checked against the record
// before anything is touched; a record that cannot be checked, files that do
// not match it, two records at once, or a kept old file without a record
// whose bytes differ from its file (a state no save leaves) stop the
// recovery before it changes anything. No file whose content exists nowhere
// else is ever removed, except the new content of an attempt that is undone.
//
// It owns what an attempt puts beside the files (the ".new" and ".old"
// files, the commit and undo records) and removes it again; it touches no
// other file of the folder. It knows nothing of the library or its format:
// it replaces whatever names and contents it is given (the writer gives the
// three database files), and every call it makes to the system goes through
// filesystem.h.
class FileReplacement
{
public:
    FileReplacement(const QDir &dir, const QStringList &names);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // The permissions that the files take that do not exist yet, when none
    // of the files exists (a library written into a new folder): by default
    // those the user's file-creation mask gives. A new file otherwise takes
    // those of the file it replaces, a file that did not exist and the
    // commit record those that all the files there grant, so that nothing
    // of the library is readable by more users than the library is.
    void setPermissions(const FileSystem::Permissions &model) { m_model = model; }

    // Writes the new contents (one for each name, in the same order) beside
    // the files and keeps the old files. Nothing is replaced yet; on failure
    // everything written is removed again.
    bool prepare(const QVector<QByteArray> &contents);
    // After prepare(): what the file at index was when it was kept, the
    // SHA-256 of its bytes, or a null QByteArray when it did not exist.
    QByteArray keptState(int index) const { return m_entries.at(index).oldState.sha256; }
    // Replaces the files with the prepared ones. On failure the old files
    // are put back.
    bool commit();
    // Removes what prepare() wrote; the old files stay as they are.
    void cancel();

    // After a failure: the file and the system's reason in German.
    QString failedFile() const { return m_failedFile; }
    // After a failed prepare(): the folder that the user may not write,
    // which stopped the replacement before anything was written (empty
    // when that was not the cause), and whether it lies on a read-only
    // file system.
    QString refusedFolder() const { return m_refusedFolder; }
    bool refusedByFileSystem() const { return m_refusedByFileSystem; }
    QString reason() const { return m_reason; }
    // After a failed commit: the folder is not back to the old files, and a
    // record is left for the next start, which completes the replacement or
    // puts the old files back.
    bool leftForNextStart() const { return m_leftForNextStart; }
    // After a failed commit: whether a file had been replaced already (it
    // may have been put back since).
    bool replacedAny() const
    {
        for (const Entry &entry : m_entries) {
            if (entry.replaced)
                return true;
        }
        return false;
    }
    // After a commit: what its tidying up left beside the files ("file:
    // reason"), for the next start to remove; empty when nothing was left.
    QString leftBehind() const { return m_leftBehind; }

    // Completes or undoes a replacement of these files in dir that a crash
    // interrupted, and removes what is left of an attempt. False, with
    // *files (one or more names) and *reason set, when that failed: the
    // files must not be read then. *refused is true when nothing was done
    // because the folder is in a state that cannot be checked or that no
    // save leaves.
    static bool recover(const QDir &dir, const QStringList &names, QString *files, QString *reason,
                        bool *refused = nullptr);

    // The text of a record for these names, with the old contents (a null
    // QByteArray for a file that did not exist) and the new ones.
    static QByteArray recordFor(const QStringList &names, const QVector<QByteArray> &oldContents,
                                const QVector<QByteArray> &newContents);

    static QString commitRecordName();
    static QString undoRecordName();

private:
    struct State
    {
        bool exists = false;
        qint64 size = 0;
        QByteArray sha256;
        bool operator==(const State &other) const
        {
            return exists == other.exists && size == other.size && sha256 == other.sha256;
        }
        bool operator!=(const State &other) const { return !(*this == other); }
        static State of(bool exists, const QByteArray &bytes);
        QByteArray text() const;
    };
    struct Entry
    {
        QString name;    // as the caller knows it
        QString path;    // where the file really is (a symbolic link followed)
        QString newPath; // .NAME.new beside it
        QString oldPath; // .NAME.old beside it
        State oldState;
        State newState;
        FileSystem::Permissions permissions; // of the file it replaces
        bool replaced = false;
    };
    bool resolveEntries();
    static QByteArray recordText(const QVector<Entry> &entries);
    bool fail(const QString &file, const QString &reason);
    bool syncFolders();
    // The library's folder and every other folder a file of the replacement
    // is in.
    QStringList foldersWritten() const;
    bool writeRecord();
    void undo();
    void removeAttempt();
    void tidyUp();

    QDir m_dir;
    QStringList m_names;
    QVector<Entry> m_entries;
    bool m_prepared = false;
    QString m_failedFile;
    QString m_reason;
    bool m_leftForNextStart = false;
    QString m_leftBehind;
    QString m_refusedFolder;
    bool m_refusedByFileSystem = false;
    FileSystem::Permissions m_model;       // given, for a new folder
    FileSystem::Permissions m_filesModel;  // what the files there grant
};
