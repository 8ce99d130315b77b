#include "filereplacement.h"

#include "filesystem.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSet>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

const QString CommitRecord = QStringLiteral(".medothek.commit");
const QString UndoRecord = QStringLiteral(".medothek.undo");
// The commit record while it is written; it counts only once renamed.
const QString CommitRecordDraft = QStringLiteral(".medothek.commit.new");
const QByteArray RecordTitle = "Medothek: Dateien ersetzen";
const QByteArray RecordEnd = "Ende";

// Test hook, only in the builds of the tests (MEDOTHEK_TEST_HOOKS): the
// environment variable MEDOTHEK_KILL_AFTER_SAVE_STEP names a step of saving
// (the names passed to stepDone below); right after that step the process
// kills itself with SIGKILL, as a crash or a power loss would stop it there.
// The tests of the real program use it to look at the folder after each
// step. The installed program has no such hook.
void stepDone(const QString &step)
{
#if defined(Q_OS_UNIX) && defined(MEDOTHEK_TEST_HOOKS)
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

// The copy that keeping a file makes where there are no hard links is
// written under this name first (see FileSystem::keepAs).
QString partialCopy(const QString &oldPath)
{
    return oldPath + QStringLiteral(".part");
}

} // namespace

FileReplacement::State FileReplacement::State::of(bool exists, const QByteArray &bytes)
{
    State state;
    state.exists = exists;
    if (exists) {
        state.size = bytes.size();
        state.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    return state;
}

QByteArray FileReplacement::State::text() const
{
    return exists ? QByteArray::number(size) + ' ' + sha256.toHex() : QByteArray("-");
}

QString FileReplacement::commitRecordName()
{
    return CommitRecord;
}

QString FileReplacement::undoRecordName()
{
    return UndoRecord;
}

FileReplacement::FileReplacement(const QDir &dir, const QStringList &names) : m_dir(dir), m_names(names)
{
}

FileReplacement::~FileReplacement()
{
    if (m_prepared)
        cancel();
}

// Finds where each file really is: a file kept elsewhere through a symbolic
// link is replaced there, and the link stays.
bool FileReplacement::resolveEntries()
{
    m_entries.clear();
    for (const QString &name : qAsConst(m_names)) {
        Entry entry;
        entry.name = name;
        QString reason;
        if (!FileSystem::followLinks(m_dir.absoluteFilePath(name), &entry.path, &reason))
            return fail(name, reason);
        const QFileInfo info(entry.path);
        const QString hidden = info.absolutePath() + QStringLiteral("/.") + info.fileName();
        entry.newPath = hidden + QStringLiteral(".new");
        entry.oldPath = hidden + QStringLiteral(".old");
        m_entries.append(entry);
    }
    return true;
}

QByteArray FileReplacement::recordText(const QVector<Entry> &entries)
{
    QByteArray record = RecordTitle + '\n';
    for (const Entry &entry : entries)
        record += entry.name.toUtf8() + '\t' + entry.oldState.text() + '\t' + entry.newState.text() + '\n';
    return record + RecordEnd + '\n';
}

QByteArray FileReplacement::recordFor(const QStringList &names, const QVector<QByteArray> &oldContents,
                                      const QVector<QByteArray> &newContents)
{
    QVector<Entry> entries;
    for (int i = 0; i < names.size(); ++i) {
        Entry entry;
        entry.name = names.at(i);
        entry.oldState = State::of(!oldContents.at(i).isNull(), oldContents.at(i));
        entry.newState = State::of(true, newContents.at(i));
        entries.append(entry);
    }
    return recordText(entries);
}

bool FileReplacement::fail(const QString &file, const QString &reason)
{
    m_failedFile = file;
    m_reason = reason;
    return false;
}

QStringList FileReplacement::foldersWritten() const
{
    QStringList folders{m_dir.absolutePath()};
    for (const Entry &entry : qAsConst(m_entries)) {
        const QString folder = QFileInfo(entry.path).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

bool FileReplacement::syncFolders()
{
    const QStringList folders = foldersWritten();
    for (const QString &folder : qAsConst(folders)) {
        QString reason;
        if (!FileSystem::syncFolder(folder, &reason))
            return fail(QDir::toNativeSeparators(folder), reason);
    }
    return true;
}

void FileReplacement::removeAttempt()
{
    QString ignored; // what is left is removed at the next start
    for (const Entry &entry : qAsConst(m_entries)) {
        FileSystem::removeFile(entry.newPath, &ignored);
        if (entry.oldState.exists) {
            FileSystem::removeFile(entry.oldPath, &ignored);
            FileSystem::removeFile(partialCopy(entry.oldPath), &ignored);
        }
    }
    m_prepared = false;
}

void FileReplacement::cancel()
{
    removeAttempt();
}

bool FileReplacement::prepare(const QVector<QByteArray> &contents)
{
    Q_ASSERT(contents.size() == m_names.size());
    if (!resolveEntries())
        return false;
    QString reason;
    // First what can stop the replacement without anything written: a
    // folder that the user may not write (the new files go there), then a
    // file.
    const QStringList folders = foldersWritten();
    for (const QString &folder : qAsConst(folders)) {
        bool refused, readOnly;
        if (!FileSystem::inspectFolder(folder, &refused, &readOnly, &reason))
            return fail(QDir::toNativeSeparators(folder), reason);
        if (refused) {
            m_refusedFolder = QDir::toNativeSeparators(folder);
            m_refusedByFileSystem = readOnly;
            return fail(m_refusedFolder, reason);
        }
    }
    for (Entry &entry : m_entries) {
        bool exists, writeProtected;
        if (!FileSystem::inspectFile(entry.path, &exists, &writeProtected, &reason))
            return fail(entry.name, reason);
        if (writeProtected)
            return fail(entry.name, FileSystem::writeProtectedReason());
        entry.oldState.exists = exists;
        if (exists && !FileSystem::permissionsOf({entry.path}, &entry.permissions, &reason))
            return fail(entry.name, reason);
    }
    // What the files there grant, for those that do not exist yet and for
    // the record.
    m_filesModel = FileSystem::Permissions();
    for (const Entry &entry : qAsConst(m_entries))
        m_filesModel = FileSystem::sharedPermissions(m_filesModel, entry.permissions);
    if (!m_filesModel.known)
        m_filesModel = m_model;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        entry.newState = State::of(true, contents.at(i));
        const FileSystem::Permissions &model = entry.permissions.known ? entry.permissions : m_filesModel;
        if (!FileSystem::writeFileToDisk(entry.newPath, contents.at(i), &reason, model)) {
            removeAttempt();
            return fail(entry.name, reason);
        }
        stepDone(numbered("written", i));
    }
    for (Entry &entry : m_entries) {
        if (!entry.oldState.exists)
            continue;
        bool exists = false;
        QByteArray old;
        bool ok = FileSystem::keepAs(entry.path, entry.oldPath, &reason);
        // What is kept is what comes back if the replacement fails.
        ok = ok && FileSystem::readFile(entry.oldPath, &exists, &old, &reason);
        if (ok && !exists)
            reason = FileSystem::germanReason(ENOENT);
        if (!ok || !exists) {
            removeAttempt();
            return fail(entry.name, reason);
        }
        entry.oldState = State::of(true, old);
    }
    if (!syncFolders()) {
        removeAttempt();
        return false;
    }
    stepDone(QStringLiteral("kept"));
    m_prepared = true;
    return true;
}

// Writes the commit record under a name of its own, then gives it its name
// and brings that onto the disk: a record found by the next start is always
// whole.
bool FileReplacement::writeRecord()
{
    QString reason;
    const QString draftPath = m_dir.absoluteFilePath(CommitRecordDraft);
    const QString recordPath = m_dir.absoluteFilePath(CommitRecord);
    if (!FileSystem::writeFileToDisk(draftPath, recordText(m_entries), &reason, m_filesModel)
        || !FileSystem::replaceFile(draftPath, recordPath, &reason)) {
        fail(CommitRecord, reason);
        FileSystem::removeFile(draftPath, &reason);
        removeAttempt();
        return false;
    }
    if (!syncFolders()) {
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
    return true;
}

bool FileReplacement::commit()
{
    Q_ASSERT(m_prepared);
    QString reason;
    if (!writeRecord())
        return false;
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
    if (!syncFolders()) {
        undo();
        return false;
    }
    m_prepared = false;
    stepDone(QStringLiteral("placed"));
    // The new files are in place and on the disk: the replacement is done,
    // whatever the tidying up below does.
    m_failedFile.clear();
    m_reason.clear();
    tidyUp();
    stepDone(QStringLiteral("finished"));
    return true;
}

// Removes the kept old files while the record still says what they are,
// brings that onto the disk, and removes the record last: whatever moment a
// crash or a power loss stops this, the next start finds either the record
// with files it describes, or no record and no kept old files. What a
// failure leaves here, the next start removes without a word.
void FileReplacement::tidyUp()
{
    QString reason;
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.oldState.exists && !FileSystem::removeFile(entry.oldPath, &reason)) {
            m_leftBehind = QFileInfo(entry.oldPath).fileName() + QStringLiteral(": ") + reason;
            return;
        }
    }
    if (!syncFolders()) {
        m_leftBehind = m_failedFile + QStringLiteral(": ") + m_reason;
        m_failedFile.clear();
        m_reason.clear();
        return;
    }
    stepDone(QStringLiteral("tidied"));
    if (!FileSystem::removeFile(m_dir.absoluteFilePath(CommitRecord), &reason))
        m_leftBehind = CommitRecord + QStringLiteral(": ") + reason;
}

void FileReplacement::undo()
{
    m_prepared = false;
    const QString reason = m_reason;
    const QString failedFile = m_failedFile;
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
        const bool ok = entry.oldState.exists ? FileSystem::replaceFile(entry.oldPath, entry.path, &ignored)
                                              : FileSystem::removeFile(entry.path, &ignored);
        if (!ok) {
            m_leftForNextStart = true;
            return;
        }
        stepDone(numbered("restored", i));
    }
    const bool done = syncFolders() && FileSystem::removeFile(undoPath, &ignored);
    fail(failedFile, reason);
    if (!done) {
        m_leftForNextStart = true;
        return;
    }
    removeAttempt();
}

bool FileReplacement::recover(const QDir &dir, const QStringList &names, QString *files, QString *reason,
                              bool *refused)
{
    if (refused)
        *refused = false;
    FileReplacement replacement(dir, names);
    auto failWith = [&](const QString &file, const QString &why) {
        *files = file;
        *reason = why;
        return false;
    };
    auto refuse = [&](const QStringList &involved, const QString &why) {
        if (refused)
            *refused = true;
        return failWith(involved.join(QStringLiteral(", ")), why);
    };
    if (!replacement.resolveEntries())
        return failWith(replacement.m_failedFile, replacement.m_reason);

    const QString commitPath = dir.absoluteFilePath(CommitRecord);
    const QString undoPath = dir.absoluteFilePath(UndoRecord);
    bool hasCommit, hasUndo;
    if (!FileSystem::fileExists(commitPath, &hasCommit, reason))
        return failWith(CommitRecord, *reason);
    if (!FileSystem::fileExists(undoPath, &hasUndo, reason))
        return failWith(UndoRecord, *reason);
    if (hasCommit && hasUndo) {
        return refuse({CommitRecord, UndoRecord},
                      QStringLiteral("Es liegen zwei Aufzeichnungen eines Speicherns zugleich vor"));
    }

    // The state of each file beside the library, read once.
    struct Found
    {
        State file, fresh, kept;
    };
    QVector<Found> found;
    auto stateOf = [&](const QString &path, State *state) {
        bool exists;
        QByteArray bytes;
        QString why;
        if (!FileSystem::readFile(path, &exists, &bytes, &why))
            return failWith(QFileInfo(path).fileName(), why);
        *state = State::of(exists, bytes);
        return true;
    };
    for (const Entry &entry : qAsConst(replacement.m_entries)) {
        Found each;
        if (!stateOf(entry.oldPath, &each.kept))
            return false;
        // Without a record and without a kept old file, the file is valid
        // as it stands and is read only by the loading.
        if ((hasCommit || hasUndo || each.kept.exists) && !stateOf(entry.path, &each.file))
            return false;
        if (hasCommit && !stateOf(entry.newPath, &each.fresh))
            return false;
        found.append(each);
    }
    // Only what is there is removed: a read-only folder refuses even the
    // removal of a file that does not exist.
    auto removeLeftovers = [&]() {
        QStringList paths{dir.absoluteFilePath(CommitRecordDraft)};
        for (const Entry &entry : qAsConst(replacement.m_entries))
            paths << entry.newPath << entry.oldPath << partialCopy(entry.oldPath);
        for (const QString &path : qAsConst(paths)) {
            bool there;
            if (!FileSystem::fileExists(path, &there, reason)
                || (there && !FileSystem::removeFile(path, reason)))
                return failWith(QFileInfo(path).fileName(), *reason);
        }
        return true;
    };
    auto syncFolders = [&]() {
        return replacement.syncFolders() || failWith(replacement.m_failedFile, replacement.m_reason);
    };

    if (!hasCommit && !hasUndo) {
        // The old files are valid; a kept old file is a second name of its
        // file, or the only copy of something no save leaves.
        for (int i = 0; i < found.size(); ++i) {
            const Entry &entry = replacement.m_entries.at(i);
            if (found.at(i).kept.exists && found.at(i).kept != found.at(i).file) {
                return refuse({QFileInfo(entry.oldPath).fileName(), entry.name},
                              QStringLiteral("Die aufbewahrte alte Datei unterscheidet sich von ihrer Datei, "
                                             "ohne dass ein Speichern aufgezeichnet ist"));
            }
        }
        return removeLeftovers();
    }

    const QString recordName = hasCommit ? CommitRecord : UndoRecord;
    bool exists;
    QByteArray record;
    if (!FileSystem::readFile(hasCommit ? commitPath : undoPath, &exists, &record, reason))
        return failWith(recordName, *reason);
    // The record: its title, one line per file in the order of names, its
    // end mark.
    QVector<State> oldStates, newStates;
    {
        const QList<QByteArray> lines = record.split('\n');
        bool whole = lines.size() == names.size() + 3 && lines.first() == RecordTitle
            && lines.at(names.size() + 1) == RecordEnd && lines.last().isEmpty();
        auto parseState = [](const QByteArray &text, State *state) {
            if (text == "-")
                return true;
            const QList<QByteArray> parts = text.split(' ');
            bool ok = false;
            state->exists = true;
            state->size = parts.value(0).toLongLong(&ok);
            state->sha256 = QByteArray::fromHex(parts.value(1));
            return ok && parts.size() == 2 && state->size >= 0 && state->sha256.size() == 32
                && state->sha256.toHex() == parts.at(1);
        };
        for (int i = 0; whole && i < names.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i + 1).split('\t');
            State oldState, newState;
            whole = fields.size() == 3 && fields.at(0) == names.at(i).toUtf8() && parseState(fields.at(1), &oldState)
                && parseState(fields.at(2), &newState) && newState.exists;
            oldStates.append(oldState);
            newStates.append(newState);
        }
        if (!whole) {
            return refuse({recordName},
                          QStringLiteral("Die Aufzeichnung eines unterbrochenen Speicherns ist unvollständig "
                                         "oder beschädigt und kann nicht geprüft werden"));
        }
    }

    // Every file is checked against the record before anything is touched.
    QStringList mismatched;
    for (int i = 0; i < found.size(); ++i) {
        const Entry &entry = replacement.m_entries.at(i);
        const Found &f = found.at(i);
        const State &oldState = oldStates.at(i);
        const State &newState = newStates.at(i);
        const bool keptRight = oldState.exists ? f.kept == oldState : !f.kept.exists;
        bool right;
        if (hasCommit && f.fresh.exists) {
            // Not replaced yet.
            right = f.fresh == newState && (f.file == oldState || f.file == newState) && keptRight;
        } else if (hasCommit) {
            // Replaced; the kept old file may be gone already.
            right = f.file == newState && (keptRight || !f.kept.exists);
        } else if (oldState.exists) {
            // Undo: put back already, or still to be put back.
            right = f.file == oldState || (f.file == newState && f.kept == oldState);
        } else {
            right = !f.file.exists || f.file == newState;
        }
        if (!right)
            mismatched << entry.name;
    }
    if (!mismatched.isEmpty()) {
        return refuse(QStringList{recordName} + mismatched,
                      QStringLiteral("Die Dateien passen nicht zur Aufzeichnung eines unterbrochenen Speicherns"));
    }

    for (int i = 0; i < found.size(); ++i) {
        const Entry &entry = replacement.m_entries.at(i);
        const Found &f = found.at(i);
        bool ok = true;
        if (hasCommit && f.fresh.exists)
            ok = FileSystem::replaceFile(entry.newPath, entry.path, reason);
        else if (hasUndo && oldStates.at(i).exists && f.file != oldStates.at(i))
            ok = FileSystem::replaceFile(entry.oldPath, entry.path, reason);
        else if (hasUndo && !oldStates.at(i).exists && f.file.exists)
            ok = FileSystem::removeFile(entry.path, reason); // put in place by the attempt
        if (!ok)
            return failWith(entry.name, *reason);
    }
    if (!syncFolders())
        return false;
    // The kept old files go before the record that describes them, and
    // that is on the disk before the record goes.
    if (!removeLeftovers() || !syncFolders())
        return false;
    if (!FileSystem::removeFile(hasCommit ? commitPath : undoPath, reason))
        return failWith(recordName, *reason);
    return true;
}
