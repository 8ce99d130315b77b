#include "filereplacement.h"

#include "filesystem.h"

#include <QFileInfo>
#include <QSet>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

const QString CommitRecord = QStringLiteral(".medothek.commit");
const QString UndoRecord = QStringLiteral(".medothek.undo");

// Test hook: the environment variable MEDOTHEK_KILL_AFTER_SAVE_STEP names a
// step of saving (the names passed to stepDone below); right after that step
// the process kills itself with SIGKILL, as a crash or a power loss would
// stop it there. The tests of the real program use it to look at the folder
// after each step. Nothing else sets it.
void stepDone(const QString &step)
{
#ifdef Q_OS_UNIX
    static const QString chosen = qEnvironmentVariable("MEDOTHEK_KILL_AFTER_SAVE_STEP");
    if (!chosen.isEmpty() && chosen == step)
        ::kill(::getpid(), SIGKILL);
#else
    Q_UNUSED(step)
#endif
}

QString numbered(const char *step, int index)
{
    return QLatin1String(step) + QLatin1Char('-') + QString::number(index + 1);
}

// Follows symbolic links, so that a file kept elsewhere through a link is
// replaced there and the link stays.
QString resolved(const QString &path)
{
    QFileInfo info(path);
    int depth = 128;
    while (--depth > 0 && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.absoluteFilePath() : path;
}

bool sameBytes(const QString &a, const QString &b)
{
    bool existsA, existsB;
    QByteArray bytesA, bytesB;
    QString ignored;
    return FileSystem::readFile(a, &existsA, &bytesA, &ignored) && FileSystem::readFile(b, &existsB, &bytesB, &ignored)
        && existsA && existsB && bytesA == bytesB;
}

} // namespace

FileReplacement::FileReplacement(const QDir &dir, const QStringList &names)
    : m_dir(dir), m_entries(entriesFor(dir, names))
{
}

FileReplacement::~FileReplacement()
{
    if (m_prepared)
        cancel();
}

QVector<FileReplacement::Entry> FileReplacement::entriesFor(const QDir &dir, const QStringList &names)
{
    QVector<Entry> entries;
    for (const QString &name : names) {
        Entry entry;
        entry.name = name;
        entry.path = resolved(dir.absoluteFilePath(name));
        const QFileInfo info(entry.path);
        const QString hidden = info.absolutePath() + QStringLiteral("/.") + info.fileName();
        entry.newPath = hidden + QStringLiteral(".new");
        entry.oldPath = hidden + QStringLiteral(".old");
        entries.append(entry);
    }
    return entries;
}

bool FileReplacement::fail(const QString &file, const QString &reason)
{
    m_failedFile = file;
    m_reason = reason;
    return false;
}

bool FileReplacement::syncFolders()
{
    QSet<QString> folders{m_dir.absolutePath()};
    for (const Entry &entry : m_entries)
        folders.insert(QFileInfo(entry.path).absolutePath());
    for (const QString &folder : folders) {
        QString reason;
        if (!FileSystem::syncFolder(folder, &reason))
            return fail(QDir::toNativeSeparators(folder), reason);
    }
    return true;
}

void FileReplacement::removeAttempt()
{
    QString ignored; // what is left is removed at the next start
    for (const Entry &entry : m_entries) {
        FileSystem::removeFile(entry.newPath, &ignored);
        FileSystem::removeFile(entry.oldPath, &ignored);
    }
    m_prepared = false;
}

void FileReplacement::cancel()
{
    removeAttempt();
}

bool FileReplacement::prepare(const QVector<QByteArray> &contents)
{
    Q_ASSERT(contents.size() == m_entries.size());
    QString reason;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (!FileSystem::writeFileToDisk(entry.newPath, contents.at(i), &reason, entry.path)) {
            removeAttempt();
            return fail(entry.name, reason);
        }
        stepDone(numbered("written", i));
    }
    for (Entry &entry : m_entries) {
        entry.existed = FileSystem::fileExists(entry.path);
        if (entry.existed && !FileSystem::keepAs(entry.path, entry.oldPath, &reason)) {
            removeAttempt();
            return fail(entry.name, reason);
        }
    }
    if (!syncFolders()) {
        removeAttempt();
        return false;
    }
    stepDone(QStringLiteral("kept"));
    m_prepared = true;
    return true;
}

bool FileReplacement::commit()
{
    Q_ASSERT(m_prepared);
    QString reason;
    // The record names the files that existed: putting back the old state
    // removes the others.
    QByteArray record;
    for (const Entry &entry : m_entries) {
        if (entry.existed)
            record += entry.name.toUtf8() + '\n';
    }
    const QString recordPath = m_dir.absoluteFilePath(CommitRecord);
    const bool recorded = FileSystem::writeFileToDisk(recordPath, record, &reason) || fail(CommitRecord, reason);
    if (!recorded || !syncFolders()) {
        QString ignored;
        if (FileSystem::removeFile(recordPath, &ignored)) {
            removeAttempt();
        } else {
            // The next start finds the record and completes the new state,
            // which is on the disk in whole: nothing of it may go.
            m_prepared = false;
            m_leftForNextStart = true;
        }
        return false;
    }
    stepDone(QStringLiteral("record"));

    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (!FileSystem::replaceFile(entry.newPath, entry.path, &reason)) {
            fail(entry.name, reason);
            undo();
            return false;
        }
        entry.replaced = true;
        stepDone(numbered("replaced", i));
    }
    m_prepared = false;
    // The new files are in place. The record goes only once that is on the
    // disk; if it stays, the next start finds nothing left to do but tidy up.
    if (syncFolders() && FileSystem::removeFile(recordPath, &reason)) {
        stepDone(QStringLiteral("finished"));
        for (const Entry &entry : m_entries)
            FileSystem::removeFile(entry.oldPath, &reason);
    }
    m_failedFile.clear();
    m_reason.clear();
    return true;
}

void FileReplacement::undo()
{
    m_prepared = false;
    QString ignored;
    // From the renaming on, the next start puts the old files back; if it
    // fails, the next start completes the new state instead.
    const QString undoPath = m_dir.absoluteFilePath(UndoRecord);
    if (!FileSystem::replaceFile(m_dir.absoluteFilePath(CommitRecord), undoPath, &ignored)
        || !FileSystem::syncFolder(m_dir.absolutePath(), &ignored)) {
        m_leftForNextStart = true;
        return;
    }
    stepDone(QStringLiteral("undo-record"));
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (!entry.replaced)
            continue;
        const bool ok = entry.existed ? FileSystem::replaceFile(entry.oldPath, entry.path, &ignored)
                                      : FileSystem::removeFile(entry.path, &ignored);
        if (!ok) {
            m_leftForNextStart = true;
            return;
        }
        stepDone(numbered("restored", i));
    }
    const QString reason = m_reason;
    const QString failedFile = m_failedFile;
    const bool done = syncFolders() && FileSystem::removeFile(undoPath, &ignored);
    fail(failedFile, reason);
    if (!done) {
        m_leftForNextStart = true;
        return;
    }
    removeAttempt();
}

bool FileReplacement::recover(const QDir &dir, const QStringList &names, QString *failedFile, QString *reason)
{
    FileReplacement replacement(dir, names);
    const QString commitPath = dir.absoluteFilePath(CommitRecord);
    const QString undoPath = dir.absoluteFilePath(UndoRecord);
    auto failWith = [&](const QString &file) {
        *failedFile = file;
        return false;
    };
    auto syncFolders = [&] {
        if (replacement.syncFolders())
            return true;
        *reason = replacement.m_reason;
        return failWith(replacement.m_failedFile);
    };

    if (FileSystem::fileExists(undoPath)) {
        bool exists;
        QByteArray record;
        if (!FileSystem::readFile(undoPath, &exists, &record, reason))
            return failWith(UndoRecord);
        const QList<QByteArray> existed = record.split('\n');
        for (const Entry &entry : replacement.m_entries) {
            if (existed.contains(entry.name.toUtf8())) {
                if (FileSystem::fileExists(entry.oldPath) && !sameBytes(entry.oldPath, entry.path)
                    && !FileSystem::replaceFile(entry.oldPath, entry.path, reason))
                    return failWith(entry.name);
            } else if (!FileSystem::fileExists(entry.newPath) && FileSystem::fileExists(entry.path)) {
                // It did not exist before and was put in place by the attempt.
                if (!FileSystem::removeFile(entry.path, reason))
                    return failWith(entry.name);
            }
        }
        if (!syncFolders())
            return false;
        if (!FileSystem::removeFile(undoPath, reason))
            return failWith(UndoRecord);
    } else if (FileSystem::fileExists(commitPath)) {
        for (const Entry &entry : replacement.m_entries) {
            if (FileSystem::fileExists(entry.newPath) && !FileSystem::replaceFile(entry.newPath, entry.path, reason))
                return failWith(entry.name);
        }
        if (!syncFolders())
            return false;
        if (!FileSystem::removeFile(commitPath, reason))
            return failWith(CommitRecord);
    }
    replacement.removeAttempt();
    return true;
}
