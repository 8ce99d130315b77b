// The close of a run whose files another program changed since they were
// read (or last merged): the run's library and the files' are merged
// against the files' library when read, and the merged library is saved.
// And the start of a run after one that did not end, whose files another
// program changed since: that run's library is merged with the files in the
// same way, and becomes this run's.

#include "librarysession.h"

#include "backups.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "filesystem.h"
#include "medium.h"
#include "messagebox.h"
#include "person.h"
#include "recoverykeeper.h"
#include "recoveryrecord.h"

#include <QBuffer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// How often the files are read and merged again when they change once more
// while the merged library is being saved.
constexpr int MergeRounds = 4;
// A damaged file is read again this often, this long apart: a sync tool or
// an editor that is still writing it has finished by then.
constexpr int DamagedReads = 8;
constexpr int DamagedPauseMs = 250;

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString backupRoot()
{
    const QString data = dataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Sicherungen");
}

// The library of the files as they are now, read into a store of its own
// as the start reads them.
struct FilesNow
{
    bool read = false;
    LibrarySnapshot library;
    DatabaseFiles::FileStates states;
    QString error;
    DamagedLine damaged;
    QByteArray diagnostics; // what reading wrote about loans it left out
};

FilesNow readFilesNow(const QDir &folder)
{
    FilesNow now;
    LendingStore store;
    bool refused = false;
    const LoadTarget target = storeTarget(store, &refused);
    QBuffer diagnostics(&now.diagnostics);
    diagnostics.open(QIODevice::WriteOnly);
    now.read = readDatabase(folder, store, target, &diagnostics, &now.error, &now.states, &now.damaged);
    if (now.read)
        now.library = LibrarySnapshot::fromStore(store);
    return now;
}

// Reads the files until they read whole, a few times over about two
// seconds: a file caught while another program writes it is whole again
// once that program is done.
FilesNow readWholeFiles(const QDir &folder)
{
    FilesNow now = readFilesNow(folder);
    for (int i = 1; i < DamagedReads && !now.read; ++i) {
        QThread::msleep(DamagedPauseMs);
        now = readFilesNow(folder);
    }
    return now;
}

} // namespace

bool LibrarySession::libraryOfBackup(const QDir &folder, const DatabaseFiles::FileStates &states, LibrarySnapshot *library)
{
    const QString root = backupRoot();
    if (root.isEmpty() || states.isEmpty())
        return false;
    const QDir backups(Backup::folderFor(root, folder));
    QStringList names = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::reverse(names.begin(), names.end()); // named by date and time: newest first
    for (const QString &name : names) {
        const QDir backup(backups.filePath(name));
        DatabaseFiles::FileStates found;
        for (const QString &file : DatabaseFiles::fileNames()) {
            QFile f(backup.filePath(file));
            if (!f.exists()) {
                found.insert(file, QByteArray());
                continue;
            }
            if (!f.open(QIODevice::ReadOnly))
                break;
            found.insert(file, fileState(true, f.readAll()));
        }
        if (found != states)
            continue;
        const FilesNow kept = readFilesNow(backup);
        if (kept.read) {
            *library = kept.library;
            return true;
        }
    }
    return false;
}

bool LibrarySession::mergeRecordAtStart(const LoadTarget &target, QIODevice *diagnostics, QString *error,
                                        DamagedLine *damaged)
{
    const QDir &folder = libraryFolder;
    LendingStore crashed;
    bool refused = false;
    const bool recordRead = RecoveryRecord::read(recovery.contents, crashed, storeTarget(crashed, &refused),
                                                 diagnostics, error);
    const DatabaseFiles::FileStates readThen = recovery.contents.filesWhenRead;
    recovery.contents = {}; // the stores hold it now
    if (!recordRead)
        return false;
    const FilesNow now = readFilesNow(folder);
    if (!now.diagnostics.isEmpty() && diagnostics)
        diagnostics->write(now.diagnostics);
    if (!now.read) {
        // As for any start over a damaged file: nothing is read, and the
        // record stays for the start after the file is mended.
        *error = now.error;
        if (damaged)
            *damaged = now.damaged;
        return false;
    }

    // The base is the files that run read, when a backup holds them; without
    // one, everything is new on both sides and nothing is deleted, as at the
    // close.
    LibrarySnapshot base;
    const bool haveBase = libraryOfBackup(folder, readThen, &base);
    const MergeResult merged = mergeLibraries(haveBase ? base : LibrarySnapshot(), LibrarySnapshot::fromStore(crashed),
                                              now.library, crashed.nextIdCandidate());
    const LibrarySnapshot &library = merged.library;
    handOver(library, target);
    // The files as they are now are what this run read.
    filesWhenRead = now.states;
    baseLibrary = now.library;
    baseKnown = true;

    mergedWithConflicts = !merged.conflicts.isEmpty();
    QString text = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet, und die Dateien der "
                                  "Bibliothek im Ordner %1 wurden seitdem von einem anderen Programm geändert. Die "
                                  "Änderungen jener Sitzung und die des anderen Programms wurden zusammengeführt.\n\n"
                                  "Aus jener Sitzung: %2\nAus den Dateien: %3")
                       .arg(QDir::toNativeSeparators(folder.absolutePath()), merged.fromOurs.text(),
                            merged.fromTheirs.text());
    if (mergedWithConflicts)
        text += QStringLiteral("\n\n") + merged.conflictText();
    text += recovery.mergeRescue.isEmpty()
        ? QStringLiteral("\n\nDie Bibliothek jener Sitzung, wie sie vor dem Zusammenführen war, konnte nicht als "
                         "Kopie abgelegt werden (%1).")
              .arg(recovery.mergeRescueError)
        : QStringLiteral("\n\nDie Bibliothek jener Sitzung, wie sie vor dem Zusammenführen war, liegt in diesem "
                         "Ordner:\n%1")
              .arg(QDir::toNativeSeparators(recovery.mergeRescue));
    text += QStringLiteral("\n\nDie Bibliothek wird gespeichert, wenn Sie das Fenster schließen.");
    if (recovery.mergeMessage >= 0 && recovery.mergeMessage < recovery.messages.size()) {
        recovery.messages[recovery.mergeMessage] = text;
        recovery.message = recovery.messages.join(QStringLiteral("\n\n"));
    }
    printError(merged.summaryLine());
    return true;
}

void LibrarySession::readBaseOfRecord()
{
    // The start restores a record only while the files are what its run
    // read: they are the base, unless they changed in this very moment.
    const FilesNow now = readFilesNow(libraryFolder);
    if (now.read && now.states == filesWhenRead) {
        baseLibrary = now.library;
        baseKnown = true;
    }
}

void LibrarySession::mergeAtClose()
{
    const QDir &folder = libraryFolder;
    const QString shownFolder = QDir::toNativeSeparators(folder.absolutePath());
    const LibrarySnapshot ours = LibrarySnapshot::fromStore(store);

    LibrarySnapshot base = baseLibrary;
    bool haveBase = baseKnown || libraryOfBackup(folder, filesWhenRead, &base);
    // A run that changed nothing leaves the files as another program made them.
    if ((haveBase && ours == base) || (!haveBase && libraryState(store) == libraryWhenRead)) {
        endRun(true);
        printError(QStringLiteral("Medothek: Die unveränderte Bibliothek wurde nicht neu geschrieben, da ein "
                                  "anderes Programm die Dateien geändert hat."));
        return;
    }

    for (int round = 0; round < MergeRounds; ++round) {
        // The calls of the merge (reading the files, recording the merged
        // library) are a part of their own for the tests of each call.
        std::unique_ptr<FileSystem::CallScope> scope = std::make_unique<FileSystem::CallScope>("merge");
        const FilesNow now = readWholeFiles(folder);
        if (!now.read) {
            // Nothing is taken from a damaged file, and nothing written
            // over it: the run's library goes to a copy of its own.
            QString rescueError;
            const QString rescueFolder = dataFolder().isEmpty()
                ? QString()
                : writeRescueCopy(dataFolder(), store, &rescueError, libraryPermissions(folder));
            if (dataFolder().isEmpty())
                rescueError = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");
            QString text = QStringLiteral("Die Bibliothek wurde nicht gespeichert.\n"
                                          "Ein anderes Programm hat die Dateien im Ordner\n%1\nseit dem Start "
                                          "geändert, und sie lassen sich nicht lesen:\n%2")
                               .arg(shownFolder, now.error);
            if (now.damaged.problem != DamagedLine::None) {
                text += QStringLiteral("\nDatei: %1, Zeile %2: %3")
                            .arg(now.damaged.fileName)
                            .arg(now.damaged.number)
                            .arg(now.damaged.explanation());
            }
            text += QStringLiteral("\n\nAus einer beschädigten Datei übernimmt Medothek nichts; die Dateien wurden "
                                   "so gelassen, wie sie sind.\n\n");
            if (!rescueFolder.isEmpty()) {
                text += QStringLiteral("Die Bibliothek mit Ihren Änderungen wurde als Kopie in diesem Ordner "
                                       "abgelegt:\n%1\n\nBerichtigen Sie die genannte Datei (oder stellen Sie sie "
                                       "aus einer Sicherung wieder her). Kopieren Sie die Kopie nicht über die "
                                       "Dateien, sonst gehen die Änderungen des anderen Programms verloren: "
                                       "Übertragen Sie Ihre Änderungen aus der Kopie, während Medothek geschlossen "
                                       "ist, oder nehmen Sie sie in Medothek noch einmal vor.")
                            .arg(QDir::toNativeSeparators(rescueFolder));
            } else {
                text += QStringLiteral("Auch eine Kopie der Bibliothek konnte nicht angelegt werden:\n%1")
                            .arg(rescueError);
                if (recoveryKeeper && !recoveryKeeper->writeFailed()) {
                    text += QStringLiteral("\n\nIhre Änderungen sind in dieser Datei festgehalten:\n%1\nLöschen Sie "
                                           "sie nicht.")
                                .arg(QDir::toNativeSeparators(recordPlace.dir.absoluteFilePath(recordName)));
                }
            }
            endRun(!rescueFolder.isEmpty());
            printError(text);
            stopWithMessage(text, MessageKind::Critical);
            return;
        }
        if (afterCloseMergeRead)
            afterCloseMergeRead(round);
        if (!now.diagnostics.isEmpty()) {
            std::fwrite(now.diagnostics.constData(), 1, std::size_t(now.diagnostics.size()), stderr);
            std::fflush(stderr);
        }

        // Without a base, every record is new on both sides: one that both
        // hold alike is one record, one that differs stays in both versions
        // (the run's under a new ID), and nothing is deleted.
        const MergeResult merged =
            mergeLibraries(haveBase ? base : LibrarySnapshot(), ours, now.library, store.nextIdCandidate());
        LendingStore library;
        merged.library.fillStore(&library);

        // Until the merged library is saved, the recovery record holds it,
        // named with the files it was merged with: a crash from here on
        // brings it back at the next start (or finds it saved).
        if (recoveryKeeper && !recordName.isEmpty()) {
            RecoveryRecord::Contents contents = RecoveryRecord::contentsOf(RecoveryRecord::snapshot(library, now.states));
            contents.folder = recordPlace.library;
            QString reason;
            if (!RecoveryRecord::write(recordPlace.dir, recordName, RecoveryRecord::encode(contents), &reason,
                                       libraryPermissions(folder))) {
                printError(QStringLiteral("Medothek: Die zusammengeführte Bibliothek konnte nicht für den Fall eines "
                                          "Absturzes festgehalten werden: %1")
                               .arg(reason));
            }
        }

        scope.reset();
        Backup backup(backupRoot(), folder);
        const SaveResult saved =
            writeDatabase(folder, library, &now.states, [&backup] { backup.keepFiles(); });
        if (!saved.ok) {
            if (saved.replacedAny)
                backup.finish();
            else
                backup.cancel();
            if (!saved.changedByOthers.isEmpty() && !saved.replacedAny)
                continue; // changed again meanwhile: read and merge again
            rescueAfterFailure(saved, library);
            return;
        }
        backup.finish();
        Backup::noteSave(backupRoot(), folder, library.loanTable().size(), library.allMediaMap().size(),
                         library.allPersonsMap().size());
        printError(merged.summaryLine());
        if (!saved.leftBehind.isEmpty()) {
            printError(QStringLiteral("Medothek: Die Bibliothek wurde gespeichert, aber nicht alles Übrige "
                                      "entfernt (%1). Der nächste Start von Medothek in diesem Ordner entfernt "
                                      "den Rest.")
                           .arg(saved.leftBehind));
        }
        if (merged.conflicts.isEmpty()) {
            endRun(true);
            return;
        }
        // What did not win is kept: the run's library as it was in a
        // rescue copy, the files as the other program left them in the
        // backup.
        QString rescueError;
        const QString rescueFolder = dataFolder().isEmpty()
            ? QString()
            : writeRescueCopy(dataFolder(), store, &rescueError, libraryPermissions(folder));
        QString text = QStringLiteral("Die Bibliothek wurde gespeichert. Ein anderes Programm hatte die Dateien im "
                                      "Ordner\n%1\nseit dem Start geändert; seine Änderungen und Ihre sind "
                                      "zusammengeführt.\n\n")
                           .arg(shownFolder)
            + merged.conflictText() + QStringLiteral("\n\n");
        text += rescueFolder.isEmpty()
            ? QStringLiteral("Ihre Bibliothek, wie sie vor dem Zusammenführen war, konnte nicht als Kopie abgelegt "
                             "werden (%1).")
                  .arg(dataFolder().isEmpty() ? QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.")
                                              : rescueError)
            : QStringLiteral("Ihre Bibliothek, wie sie vor dem Zusammenführen war, liegt in diesem Ordner:\n%1")
                  .arg(QDir::toNativeSeparators(rescueFolder));
        // Where the merged library is the files', they stay as they are.
        if (merged.library != now.library) {
            text += backup.path().isEmpty()
                ? QStringLiteral("\nEine Sicherung der Dateien, wie das andere Programm sie hinterlassen hat, gibt "
                                 "es nicht.")
                : QStringLiteral("\nDie Dateien, wie das andere Programm sie hinterlassen hat, liegen in der "
                                 "Sicherung:\n%1")
                      .arg(QDir::toNativeSeparators(backup.path()));
        }
        endRun(true);
        printError(text);
        showMessage(text, MessageKind::Warning);
        return;
    }

    // The files changed again at every try: the run's library goes to a copy.
    SaveResult gaveUp;
    gaveUp.ok = false;
    gaveUp.changedByOthers = QStringList{QStringLiteral("immer wieder, auch während des Zusammenführens")};
    rescueAfterFailure(gaveUp, store);
}
