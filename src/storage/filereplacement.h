#pragma once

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
// Then a commit record is written and synced; from then on the new files are
// the valid ones. The new files replace the old ones one by one, and at the
// end the record and the kept old files are removed. When a replacement fails,
// the record is renamed into an undo record, the files replaced so far are put
// back from the kept old ones, and everything of the attempt is removed.
//
// At the next start, before the files are read, recover() completes what a
// crash left: a commit record is carried forward (the new files that are left
// replace their old ones), an undo record is carried back (the kept old files
// are put back, files that did not exist before go again). Without a record,
// the old files are the valid ones and what is left of an attempt is removed.
class FileReplacement
{
public:
    FileReplacement(const QDir &dir, const QStringList &names);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Writes the new contents (one for each name, in the same order) beside
    // the files and keeps the old files. Nothing is replaced yet; on failure
    // everything written is removed again.
    bool prepare(const QVector<QByteArray> &contents);
    // Replaces the files with the prepared ones. On failure the old files
    // are put back.
    bool commit();
    // Removes what prepare() wrote; the old files stay as they are.
    void cancel();

    // After a failure: the file and the system's reason in German.
    QString failedFile() const { return m_failedFile; }
    QString reason() const { return m_reason; }
    // After a failed commit: the old files could not all be put back, and a
    // record is left for the next start, which completes the replacement or
    // puts the old files back.
    bool leftForNextStart() const { return m_leftForNextStart; }

    // Completes or undoes a replacement of these files in dir that a crash
    // interrupted, and removes what is left of an attempt. False, with
    // *failedFile and *reason set, when a record is left that could not be
    // completed: the files must not be read then.
    static bool recover(const QDir &dir, const QStringList &names, QString *failedFile, QString *reason);

private:
    struct Entry
    {
        QString name;    // as the caller knows it
        QString path;    // where the file really is (a symbolic link followed)
        QString newPath; // .NAME.new beside it
        QString oldPath; // .NAME.old beside it
        bool existed = false;
        bool replaced = false;
    };
    static QVector<Entry> entriesFor(const QDir &dir, const QStringList &names);
    bool fail(const QString &file, const QString &reason);
    bool syncFolders();
    void undo();
    void removeAttempt();

    QDir m_dir;
    QVector<Entry> m_entries;
    bool m_prepared = false;
    QString m_failedFile;
    QString m_reason;
    bool m_leftForNextStart = false;
};
