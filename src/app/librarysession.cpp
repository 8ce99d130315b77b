#include "librarysession.h"

#include "backups.h"
#include "conflictintake.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "filesystem.h"
#include "messagebox.h"
#include "recoverykeeper.h"
#include "recoveryrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstdio>

namespace {


// The user's data folder, below which libraries that cannot be saved in
// their place and the backups of earlier saves go; empty when none is known.
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Where the backups of earlier saves go; empty when there is no data folder.
QString backupRoot()
{
    const QString data = dataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Sicherungen");
}

// A text with a place to wrap (a zero-width space) after every few
// characters without a blank: a long line without blanks otherwise runs out
// of the message box, and pushes the text below it out of sight.
QString wrappable(const QString &text)
{
    constexpr int Run = 30;
    QString result;
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        result += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run >= Run && !c.isHighSurrogate() && i + 1 < text.size()) {
            result += QChar(0x200B);
            run = 0;
        }
    }
    return result;
}

// What the message about a damaged file says after its first two lines:
// where the line is, what it holds and what is wrong with it, and how to
// mend the library without losing it.
QString damagedHelp(const DamagedLine &line, const QDir &folder, const QString &backupRoot)
{
    const QString folderText = QDir::toNativeSeparators(folder.absolutePath());
    QString text;
    if (line.problem != DamagedLine::None) {
        text += QStringLiteral("\n\nDatei: %1\nZeile %2: %3\n%4")
                    .arg(QDir::toNativeSeparators(folder.filePath(line.fileName)))
                    .arg(line.number)
                    .arg(wrappable(shownLine(line.bytes)), line.explanation());
    }
    text += QStringLiteral("\n\nMedothek hat nichts verändert. So bringen Sie die Bibliothek wieder in Ordnung, "
                           "ohne etwas zu verlieren:\n");
    if (line.problem != DamagedLine::None) {
        text += QStringLiteral("• Öffnen Sie die Datei %1 in einem Texteditor, berichtigen Sie Zeile %2, speichern "
                               "Sie die Datei als UTF-8-Text und starten Sie Medothek wieder.\n")
                    .arg(line.fileName)
                    .arg(line.number);
    } else {
        text += QStringLiteral("• Prüfen Sie die genannte Datei im Ordner %1 und starten Sie Medothek wieder.\n")
                    .arg(folderText);
    }
    const QString backup = Backup::newestWhole(backupRoot, folder);
    if (backup.isEmpty()) {
        text += QStringLiteral("• Eine Sicherung, die die ganze Bibliothek enthält, gibt es für diesen Ordner "
                               "nicht.");
    } else {
        text += QStringLiteral("• Oder holen Sie die neueste Sicherung zurück, die die ganze Bibliothek enthält. "
                               "Sie liegt in diesem Ordner:\n%1\nVerschieben Sie dazu, während Medothek geschlossen "
                               "ist, die Dateien %2, %3 und %4 aus dem Ordner\n%5\nan einen anderen Ort und kopieren "
                               "Sie die drei Dateien aus der Sicherung in diesen Ordner. Änderungen seit dieser "
                               "Sicherung sind dann nur noch in den verschobenen Dateien.")
                    .arg(QDir::toNativeSeparators(backup), DatabaseFiles::mediaFileName(),
                         DatabaseFiles::personsFileName(), DatabaseFiles::loansFileName(), folderText);
    }
    return text;
}

} // namespace

LibrarySession::LibrarySession(LendingStore &store)
    : store(store)
{
}

LibrarySession::~LibrarySession() = default;

void LibrarySession::printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString LibrarySession::damagedFileHelp(const DamagedLine &line) const
{
    return damagedHelp(line, libraryFolder, backupRoot());
}

void LibrarySession::lockFolder(const QDir &where)
{
    folderLock = std::make_unique<QLockFile>(where.filePath(DatabaseFiles::lockFileName()));
    // A lock is stale only when the program that took it is gone, however
    // long it has been held.
    folderLock->setStaleLockTime(0);
    if (folderLock->tryLock(0))
        return;
    if (folderLock->error() == QLockFile::LockFailedError) {
        // A lock that names another computer is that computer's run (the
        // folder is synced or shared), or what its crash left: its program
        // cannot be asked whether it still runs. The library opens, and the
        // changes of both are merged when each saves.
        qint64 pid = 0;
        QString host, application;
        if (QDir(where.absolutePath()) == QDir(libraryFolder.absolutePath())
            && folderLock->getLockInfo(&pid, &host, &application) && !host.isEmpty()
            && host != QSysInfo::machineHostName()) {
            otherHost = host;
            otherHostSince = QFileInfo(where.filePath(DatabaseFiles::lockFileName())).lastModified();
            folderLock.reset();
            return;
        }
        const QString text = QStringLiteral("Die Bibliothek im Ordner\n%1\nist bereits in einem anderen "
                                            "Medothek-Fenster geöffnet.\n\nBitte arbeiten Sie dort weiter.")
                                 .arg(QDir::toNativeSeparators(libraryFolder.absolutePath()));
        printError(text);
        stopWithMessage(text, MessageKind::Warning); // refused, nothing went wrong
    }
    folderLock.reset(); // the folder takes no lock file: it is read as before
}

void LibrarySession::openBesideOtherComputer()
{
    const QString shownFolder = QDir::toNativeSeparators(libraryFolder.absolutePath());
    QString text = QStringLiteral("Die Bibliothek im Ordner\n%1\nist auch auf dem Computer „%2“ geöffnet")
                       .arg(shownFolder, otherHost);
    if (otherHostSince.isValid())
        text += QStringLiteral(" (seit %1)").arg(otherHostSince.toString(QStringLiteral("dd.MM.yyyy, HH:mm 'Uhr'")));
    text += QStringLiteral(".\n\nMedothek öffnet sie trotzdem. Was dort gespeichert wird, wird mit Ihren Änderungen "
                           "zusammengeführt, sobald es hier ankommt, spätestens wenn Sie das Fenster schließen; "
                           "keine Änderung geht verloren.");
    // The records beside the files are that computer's (the folder is
    // synced): this run keeps its own in the user's data folder, with a
    // lock of its own, which also keeps a second window of this computer
    // out.
    const QString root = dataFolder();
    if (!root.isEmpty()) {
        recordPlace = RecoveryRecord::placeInDataFolder(root, libraryFolder);
        QStringList made;
        QString reason;
        if (FileSystem::makeFolders(recordPlace.dir.absolutePath(), &made, &reason))
            lockFolder(recordPlace.dir);
    }
    if (!folderLock) {
        text += QStringLiteral("\n\nFür den Fall eines Absturzes kann Medothek Ihre Änderungen dabei nicht "
                               "festhalten: Bei einem Absturz gehen die Änderungen dieser Sitzung verloren.");
    }
    printError(text);
    showMessage(text, MessageKind::Information);
}

void LibrarySession::placeRecoveryRecord()
{
    recordPlace = RecoveryRecord::placeBeside(libraryFolder);
    if (!otherHost.isEmpty()) {
        openBesideOtherComputer();
        return;
    }
    // A database file the user may not write.
    QString protectedFile;
    for (const QString &name : DatabaseFiles::fileNames()) {
        bool exists = false, writeProtected = false;
        QString ignored;
        if (FileSystem::inspectFile(libraryFolder.filePath(name), &exists, &writeProtected, &ignored) && exists
            && writeProtected) {
            protectedFile = name;
            break;
        }
    }
    if (folderLock && protectedFile.isEmpty())
        return;

    const QString shownFolder = QDir::toNativeSeparators(libraryFolder.absolutePath());
    // The folder, when it cannot be written, says all.
    QString text = !folderLock || protectedFile.isEmpty()
        ? QStringLiteral("In den Ordner\n%1\nkann Medothek nicht schreiben.").arg(shownFolder)
        : QStringLiteral("Die Datei %1 im Ordner\n%2\nist schreibgeschützt.").arg(protectedFile, shownFolder);
    text += QStringLiteral("\n\nÄnderungen an der Bibliothek können dort nicht gespeichert werden. ");
    const QString root = dataFolder();
    if (root.isEmpty()) {
        text += QStringLiteral("Es ist auch kein Datenordner des Benutzers bekannt, in dem eine Kopie abgelegt "
                               "werden könnte: Änderungen gehen beim Schließen des Fensters verloren.");
    } else {
        text += QStringLiteral("Wenn Sie das Fenster schließen, wird die Bibliothek mit Ihren Änderungen als Kopie "
                               "in einem neuen Ordner hier abgelegt:\n%1")
                    .arg(QDir::toNativeSeparators(root));
    }
    if (!folderLock && !root.isEmpty()) {
        // The record goes to the user's data folder, with a lock of its own,
        // so that a crash loses nothing here either.
        recordPlace = RecoveryRecord::placeInDataFolder(root, libraryFolder);
        QStringList made;
        QString reason;
        if (FileSystem::makeFolders(recordPlace.dir.absolutePath(), &made, &reason))
            lockFolder(recordPlace.dir);
        else
            folderLock.reset();
        if (folderLock) {
            text += QStringLiteral("\n\nBis dahin hält Medothek Ihre Änderungen in diesem Ordner fest, damit bei "
                                   "einem Absturz nichts verloren geht:\n%1")
                        .arg(QDir::toNativeSeparators(recordPlace.dir.absolutePath()));
        } else {
            text += QStringLiteral("\n\nAuch der Ordner %1 für den Fall eines Absturzes kann nicht angelegt "
                                   "werden%2: Bei einem Absturz gehen die Änderungen dieser Sitzung verloren.")
                        .arg(QDir::toNativeSeparators(recordPlace.dir.absolutePath()),
                             reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
        }
    }
    printError(text);
    showMessage(text, MessageKind::Warning);
}

bool LibrarySession::open(QString *error)
{
    libraryFolder = QDir(QDir::current().absolutePath());
    const QDir &folder = libraryFolder;
    // Backups, rescue copies and recovery records go below the user's data
    // folder: no other user may look into it.
    {
        QString reason;
        if (!dataFolder().isEmpty() && !FileSystem::makePrivate(dataFolder(), &reason)) {
            printError(QStringLiteral("Medothek: Der Datenordner %1 ist auch für andere Benutzer zugänglich und "
                                      "konnte nicht auf den Besitzer beschränkt werden: %2")
                           .arg(QDir::toNativeSeparators(dataFolder()), reason));
        }
    }
    lockFolder(folder);
    QString message;
    if (!completeInterruptedSave(folder, &message)) {
        printError(message);
        *error = message;
        return false;
    }
    // A file cut to nothing outside the program, whose records a backup, a
    // recovery record or the note of the last save shows, is not read over
    // (and then saved over) as if empty.
    QList<QDir> recordFolders{RecoveryRecord::placeBeside(folder).dir};
    if (!dataFolder().isEmpty())
        recordFolders.append(RecoveryRecord::placeInDataFolder(dataFolder(), folder).dir);
    const QString emptied = Backup::emptiedFiles(backupRoot(), folder, recordFolders);
    if (!emptied.isEmpty()) {
        printError(emptied);
        *error = emptied;
        return false;
    }
    Backup::completeLeftovers(backupRoot(), folder);
    placeRecoveryRecord();
    // The records of runs that did not end: the library of one is loaded
    // instead of the files', which are still what that run read.
    recovery = RecoveryRecord::examineAtStart(recordPlace, dataFolder());
    recordName = recovery.recordName;
    return true;
}

bool LibrarySession::read(const LoadTarget &target, QString *error, DamagedLine *damaged)
{
    QFile diagnostics;
    diagnostics.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    // With conflict copies beside the files, the library is read into a
    // store of its own first, merged with them, and only the merged library
    // goes to target.
    const QVector<ConflictIntake::Group> copies = ConflictIntake::findGroups(libraryFolder);
    LendingStore apart;
    const LoadTarget apartTarget = storeTarget(apart);
    LendingStore &into = copies.isEmpty() ? store : apart;
    const LoadTarget &to = copies.isEmpty() ? target : apartTarget;
    bool read;
    if (recovery.outcome == RecoveryRecord::AtStart::Restore) {
        read = RecoveryRecord::read(recovery.contents, into, to, &diagnostics, error);
        filesWhenRead = recovery.contents.filesWhenRead;
        recovery.contents = {}; // the store holds it now
        if (read)
            readBaseOfRecord();
    } else if (recovery.outcome == RecoveryRecord::AtStart::Merge) {
        read = mergeRecordAtStart(to, &diagnostics, error, damaged);
    } else {
        read = readDatabase(libraryFolder, into, to, &diagnostics, error, &filesWhenRead, damaged);
        if (read) {
            baseLibrary = LibrarySnapshot::fromStore(into);
            baseKnown = true;
        }
    }
    // A restored library is a change of the files' library, however little
    // the user changes it afterwards: it must not go unsaved.
    libraryWhenRead = recovery.outcome == RecoveryRecord::AtStart::Restore
            || recovery.outcome == RecoveryRecord::AtStart::Merge
        ? QByteArray()
        : libraryState(into);
    if (read && !copies.isEmpty()) {
        copiesAtStart = std::make_unique<ConflictIntake::Result>(ConflictIntake::bringIn(
            libraryFolder, backupRoot(), copies, LibrarySnapshot::fromStore(apart), apart.nextIdCandidate()));
        const LibrarySnapshot &library = copiesAtStart->library;
        handOver(library, target);
    }
    return read;
}

bool LibrarySession::conflictCopiesWaiting() const
{
    return !ConflictIntake::findGroups(libraryFolder).isEmpty();
}

ConflictIntake::Result LibrarySession::mergeConflictCopies(const LibrarySnapshot &library, qint64 newIdsFrom) const
{
    return ConflictIntake::bringIn(libraryFolder, backupRoot(), ConflictIntake::findGroups(libraryFolder), library,
                                   newIdsFrom);
}

void LibrarySession::conflictCopiesApplied(const ConflictIntake::Result &result)
{
    if (result.groups.isEmpty())
        return;
    QString movedTo, whyNotMoved;
    const QStringList names = result.toMove();
    if (!names.isEmpty()) {
        // The copies go only once the merged library is on the disk: a crash
        // right after the move finds it in the recovery record.
        if (!recoveryKeeper) {
            whyNotMoved = QStringLiteral("Medothek kann in diesem Ordner nichts festhalten");
        } else if (!recoveryKeeper->recordNow()) {
            whyNotMoved = QStringLiteral("die zusammengeführte Bibliothek konnte nicht für den Fall eines Absturzes "
                                         "festgehalten werden");
        } else {
            QStringList moved;
            QString reason;
            if (ConflictIntake::moveCopies(libraryFolder, names, &moved, &reason))
                movedTo = libraryFolder.filePath(ConflictIntake::mergedFolderName());
            else if (moved.isEmpty())
                whyNotMoved = QStringLiteral("sie ließen sich nicht verschieben: %1").arg(reason);
            else
                whyNotMoved = QStringLiteral("nur %1 von %2 ließen sich in den Ordner %3 verschieben: %4")
                                  .arg(moved.size())
                                  .arg(names.size())
                                  .arg(QDir::toNativeSeparators(
                                           libraryFolder.filePath(ConflictIntake::mergedFolderName())),
                                       reason);
        }
    }
    bool warning = false;
    const QString text = ConflictIntake::message(result, libraryFolder, movedTo, whyNotMoved, &warning);
    printError(ConflictIntake::summaryLine(result));
    showMessage(text, warning ? MessageKind::Warning : MessageKind::Information);
}

void LibrarySession::showRecordMessages()
{
    for (int i = 0; i < recovery.messages.size(); ++i) {
        printError(recovery.messages.at(i));
        const bool information =
            i == recovery.restoreMessage || (i == recovery.mergeMessage && !mergedWithConflicts);
        showMessage(recovery.messages.at(i), information ? MessageKind::Information : MessageKind::Warning);
    }
}

void LibrarySession::keepRecoveryRecord()
{
    // Without a lock, in the folder or in the user's data folder, no record
    // is kept: another program might keep one in the same place.
    if (folderLock) {
        startRecoveryKeeper();
        // A record merged at the start stays until this run's record holds
        // the merged library (they have the same name: it is replaced).
        if (recovery.outcome == RecoveryRecord::AtStart::Merge && !recoveryKeeper->recordNow())
            printError(QStringLiteral("Medothek: Die zusammengeführte Bibliothek konnte nicht für den Fall eines "
                                      "Absturzes festgehalten werden; die Wiederherstellungsdatei der früheren "
                                      "Sitzung bleibt bis zum Speichern."));
    }
    // The conflict copies merged at the start are moved once the record
    // holds the merged library.
    if (copiesAtStart) {
        conflictCopiesApplied(*copiesAtStart);
        copiesAtStart.reset();
    }
}

void LibrarySession::startRecoveryKeeper()
{
    recoveryKeeper = std::make_unique<RecoveryKeeper>(recordPlace.dir, store, filesWhenRead);
    recoveryKeeper->setRecord(recordName, recordPlace.library);
    // It holds the whole library: no more users may read it than the files.
    recoveryKeeper->setPermissions(libraryPermissions(libraryFolder));
    store.setChangeObserver(
        [this](LendingStore::Part part, int id) { recoveryKeeper->changed(part, id); });
}

void LibrarySession::filesMerged(const DatabaseFiles::FileStates &states, const LibrarySnapshot &library)
{
    filesWhenRead = states;
    baseLibrary = library;
    baseKnown = true;
    if (recoveryKeeper)
        recoveryKeeper->setFilesWhenRead(states);
}

void LibrarySession::flushRecoveryRecord()
{
    if (recoveryKeeper)
        recoveryKeeper->flush();
}

void LibrarySession::release()
{
    folderLock.reset();
}

void LibrarySession::save()
{
    const QDir &folder = libraryFolder;
    // The files as they were go to the backups first, when the save changes them.
    Backup backup(backupRoot(), folder);
    const SaveResult saved = writeDatabase(folder, store, &filesWhenRead, [&backup] { backup.keepFiles(); });
    if (saved.ok) {
        backup.finish();
        Backup::noteSave(backupRoot(), folder, store.loanTable().size(), store.allMediaMap().size(),
                         store.allPersonsMap().size());
        endRun(true);
        if (!saved.leftBehind.isEmpty()) {
            printError(QStringLiteral("Medothek: Die Bibliothek wurde gespeichert, aber nicht alles Übrige "
                                      "entfernt (%1). Der nächste Start von Medothek in diesem Ordner entfernt "
                                      "den Rest.")
                           .arg(saved.leftBehind));
        }
        return;
    }
    // Once a file was replaced, the backup may be the one place left that
    // holds the files as they were.
    if (saved.replacedAny)
        backup.finish();
    else
        backup.cancel();
    // Another program changed the files: its changes and the run's are
    // merged, and the merged library saved.
    if (!saved.changedByOthers.isEmpty() && !saved.replacedAny) {
        mergeAtClose();
        return;
    }
    // A run that changed nothing loses nothing by not saving: the files stay
    // as they are, another program's edits included. The next start
    // completes files that could not all be put back, to the same library.
    if (libraryState(store) == libraryWhenRead && saved.leftForNextStart) {
        endRun(true);
        printError(QStringLiteral("Medothek: Die unveränderte Bibliothek wurde nur zum Teil neu geschrieben "
                                  "(%1: %2). Der nächste Start von Medothek in diesem Ordner stellt eine "
                                  "vollständige Bibliothek her.")
                       .arg(saved.fileName, saved.reason));
        return;
    }
    if (libraryState(store) == libraryWhenRead) {
        endRun(true);
        printError(saved.changedByOthers.isEmpty()
                       ? QStringLiteral("Medothek: Die unveränderte Bibliothek wurde nicht neu geschrieben (%1: %2).")
                             .arg(saved.fileName, saved.reason)
                       : QStringLiteral("Medothek: Die unveränderte Bibliothek wurde nicht neu geschrieben, "
                                        "da ein anderes Programm Dateien geändert hat (%1).")
                             .arg(saved.changedByOthers.join(QStringLiteral(", "))));
        return;
    }
    rescueAfterFailure(saved, store);
}

void LibrarySession::endRun(bool dropRecord)
{
    // The recovery record goes while the lock is still held, so that no
    // other start takes it for the record of a crashed run.
    if (dropRecord && recoveryKeeper)
        recoveryKeeper->discard();
    folderLock.reset();
}

void LibrarySession::rescueAfterFailure(const SaveResult &saved, const LendingStore &library)
{
    const QDir &folder = libraryFolder;
    // Nothing of the run may be lost: the library goes to a folder of its own.
    QString rescueError;
    QString rescueFolder;
    const QString rescueRoot = dataFolder();
    if (rescueRoot.isEmpty())
        rescueError = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");
    else
        rescueFolder = writeRescueCopy(rescueRoot, library, &rescueError, libraryPermissions(folder));

    const QString shownFolder = QDir::toNativeSeparators(folder.absolutePath());
    const QString shownRescue = QDir::toNativeSeparators(rescueFolder);
    const QString rescued = QStringLiteral("Eine Kopie der Bibliothek wurde in diesem Ordner abgelegt:\n%1\n\n")
                                .arg(shownRescue);
    QString text;
    if (!saved.refusedFolder.isEmpty()) {
        // Nothing was written: the folder itself is closed to this user.
        // The copy is of use only where the user may write.
        text = saved.readOnlyFileSystem
            ? QStringLiteral("Die Bibliothek konnte nicht gespeichert werden: Der Ordner\n%1\nliegt auf einem "
                             "schreibgeschützten Datenträger (%2). Die Dateien dort sind unverändert.\n\n")
                  .arg(saved.refusedFolder, saved.reason)
            : QStringLiteral("Die Bibliothek konnte nicht gespeichert werden: In den Ordner\n%1\ndürfen Sie nicht "
                             "schreiben (%2). Die Dateien dort sind unverändert.\n\n")
                  .arg(saved.refusedFolder, saved.reason);
        if (!rescueFolder.isEmpty()) {
            text += rescued;
            text += saved.readOnlyFileSystem
                ? QStringLiteral("So arbeiten Sie mit ihr weiter:\n"
                                 "– Kopieren Sie die drei Dateien aus diesem Ordner in einen Ordner auf einem "
                                 "beschreibbaren Datenträger und starten Sie Medothek in jenem Ordner.\n"
                                 "– Oder heben Sie den Schreibschutz des Datenträgers auf und kopieren Sie dann die "
                                 "drei Dateien in den Ordner %1, während Medothek geschlossen ist.")
                      .arg(saved.refusedFolder)
                : QStringLiteral("So arbeiten Sie mit ihr weiter:\n"
                                 "– Kopieren Sie die drei Dateien aus diesem Ordner in einen Ordner, in den Sie "
                                 "schreiben dürfen, und starten Sie Medothek in jenem Ordner.\n"
                                 "– Oder bitten Sie den Besitzer des Ordners %1 um Schreibrecht für diesen Ordner. "
                                 "Wer dort schreiben darf, kann die drei Dateien der Kopie in den Ordner übernehmen, "
                                 "während Medothek geschlossen ist.")
                      .arg(saved.refusedFolder);
        }
    } else if (!saved.changedByOthers.isEmpty()) {
        text = QStringLiteral("Die Bibliothek wurde nicht gespeichert.\n"
                              "Die Dateien im Ordner %1 wurden seit dem Start von einem anderen Programm "
                              "geändert (%2) und wurden so gelassen, wie sie sind.\n\n")
                   .arg(shownFolder, saved.changedByOthers.join(QStringLiteral(", ")));
        if (!rescueFolder.isEmpty()) {
            // Copied over the files, the copy would undo the other
            // program's changes.
            text += rescued
                + QStringLiteral("Die Dateien im Ordner %1 enthalten die Änderungen des anderen Programms, die Kopie "
                                 "die Ihren. Kopieren Sie die Kopie nicht darüber, sonst gehen die Änderungen des "
                                 "anderen Programms verloren: Nehmen Sie Ihre Änderungen in Medothek noch einmal vor, "
                                 "oder übertragen Sie sie in einem Texteditor aus der Kopie in die Dateien, während "
                                 "Medothek geschlossen ist.")
                      .arg(shownFolder);
        }
    } else {
        text = QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\n"
                              "Datei: %1\nGrund: %2\n")
                   .arg(saved.fileName, saved.reason);
        if (saved.leftForNextStart) {
            text += QStringLiteral("Die Dateien sind noch nicht wieder vollständig. Der nächste Start von "
                                   "Medothek in diesem Ordner stellt eine vollständige Bibliothek her.\n");
        }
        text += QLatin1Char('\n');
        if (!rescueFolder.isEmpty()) {
            text += rescued;
            // Files copied over the remains of the save would not match
            // them, and the next start would refuse the folder.
            const bool fileProtected = saved.reason == FileSystem::writeProtectedReason();
            text += saved.leftForNextStart
                ? QStringLiteral("Um sie zu verwenden, starten und schließen Sie Medothek zuerst einmal im Ordner der "
                                 "Bibliothek (%1), damit die Dateien dort wieder vollständig sind. Kopieren Sie dann "
                                 "die drei Dateien aus dem Ordner der Kopie in den Ordner der Bibliothek, während "
                                 "Medothek geschlossen ist.")
                      .arg(shownFolder)
                // A copy over a write-protected file fails.
                : fileProtected
                ? QStringLiteral("Um sie zu verwenden, heben Sie zuerst den Schreibschutz der Datei %1 auf (oder "
                                 "bitten Sie ihren Besitzer darum). Kopieren Sie dann die drei Dateien aus diesem "
                                 "Ordner in den Ordner der Bibliothek (%2), während Medothek geschlossen ist.")
                      .arg(QDir::toNativeSeparators(folder.absoluteFilePath(saved.fileName)), shownFolder)
                : QStringLiteral("Um sie zu verwenden, kopieren Sie die drei Dateien aus diesem Ordner in den "
                                 "Ordner der Bibliothek (%1), während Medothek geschlossen ist.")
                      .arg(shownFolder);
        }
    }
    if (rescueFolder.isEmpty()) {
        text += QStringLiteral("Auch eine Kopie der Bibliothek konnte nicht angelegt werden:\n%1").arg(rescueError);
        // The recovery record stays: the next start in the folder brings the
        // changes back.
        if (recoveryKeeper && !recoveryKeeper->writeFailed()) {
            text += QStringLiteral("\n\nIhre Änderungen sind in dieser Datei festgehalten:\n%1\nLöschen Sie sie "
                                   "nicht. Der nächste Start von Medothek im Ordner %2 stellt die Änderungen wieder "
                                   "her.")
                        .arg(QDir::toNativeSeparators(recordPlace.dir.absoluteFilePath(recordName)), shownFolder);
        } else {
            text += QStringLiteral("\n\nDie Änderungen dieser Sitzung sind verloren.");
        }
    }
    // With the run's library in the rescue copy, the folder is left as it
    // was. Without one, the recovery record is the only place that holds the
    // run's changes: it stays, and the next start brings them back.
    endRun(!rescueFolder.isEmpty());
    printError(text);
    stopWithMessage(text, MessageKind::Critical);
}
