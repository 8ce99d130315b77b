// Runs the real program on an X server, as a user would: starts it in a
// directory, waits for its windows, closes them through the window protocol
// and looks at the exit status and at the files it left.

#include "backups.h"
#include "databasefiles.h"
#include "databasewriter.h"
#include "filereplacement.h"
#include "realprogram.h"
#include "recoveryrecord.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QString NewTitle = QStringLiteral("Neu im Lauf");

// A small library, written as the program itself writes it.
struct Library
{
    QByteArray media = DatabaseFiles::mediaHeader();
    QByteArray persons = DatabaseFiles::personsHeader() + "100000\tPerson A\n";
    QByteArray loans = DatabaseFiles::loansHeader() + "0\t100000\n";

    explicit Library(int mediaCount)
    {
        for (int i = 0; i < mediaCount; ++i)
            media += QByteArray::number(i) + "\t0\tTitel " + QByteArray::number(i) + "\tAutor\n";
    }
    void writeInto(const QString &directory) const
    {
        const QDir dir(directory);
        for (const auto &file : {std::make_pair(DatabaseFiles::mediaFileName(), media),
                                 std::make_pair(DatabaseFiles::personsFileName(), persons),
                                 std::make_pair(DatabaseFiles::loansFileName(), loans)}) {
            QFile out(dir.filePath(file.first));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file.second), qint64(file.second.size()));
        }
    }
    // The files in directory are this library with the medium that
    // closeExpectingRescue adds.
    bool isWithNewMediumIn(const QString &directory) const
    {
        Library changed = *this;
        changed.media += QByteArray("100001\t3\t") + NewTitle.toUtf8() + "\t\n";
        return changed.isIn(directory);
    }
    // The files in directory are exactly this library.
    bool isIn(const QString &directory) const
    {
        const QDir dir(directory);
        auto read = [&dir](const QString &name) {
            QFile in(dir.filePath(name));
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        return read(DatabaseFiles::mediaFileName()) == media && read(DatabaseFiles::personsFileName()) == persons
            && read(DatabaseFiles::loansFileName()) == loans;
    }
};

// The folder of the recovery records of folders the user cannot write.
const QString RecordsFolder = QStringLiteral("Wiederherstellung");

// The rescue folders below the user's data folder.
QStringList rescueFolders(const QString &dataHome)
{
    const QDir rescueRoot(dataHome + QStringLiteral("/medothek"));
    QStringList folders = rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.removeOne(RecordsFolder);
    return folders;
}

// The one rescue folder below the user's data folder.
QString rescueFolder(const QString &dataHome)
{
    const QStringList folders = rescueFolders(dataHome);
    return folders.size() == 1 ? QDir(dataHome + QStringLiteral("/medothek")).filePath(folders.first()) : QString();
}

// The start's message for a library folder that the user cannot write.
QString cannotWriteMessage(const QString &workDir, const QString &dataHome)
{
    return QStringLiteral("In den Ordner\n%1\nkann Medothek nicht schreiben.\n\nÄnderungen an der Bibliothek "
                          "können dort nicht gespeichert werden. Wenn Sie das Fenster schließen, wird die "
                          "Bibliothek mit Ihren Änderungen als Kopie in einem neuen Ordner hier abgelegt:\n%2"
                          "\n\nBis dahin hält Medothek Ihre Änderungen in diesem Ordner fest, damit bei einem "
                          "Absturz nichts verloren geht:\n%2/%3/")
        .arg(QDir::toNativeSeparators(workDir), QDir::toNativeSeparators(dataHome + QStringLiteral("/medothek")),
             RecordsFolder);
}

// A working directory for the program and a data folder of the user's, both
// in a temporary directory of the test.
struct Scene
{
    WorkingDirectory outer;
    QString workDir = outer.filePath(QStringLiteral("work"));
    QString dataHome = outer.filePath(QStringLiteral("data"));
    Scene() { QDir().mkpath(workDir); }
};

// Starts command (the program, or what runs it as another user, and its
// arguments) in the scene's working directory on the offscreen platform,
// which needs no access to the X server, with the scene's data folder and
// the variables given. A program run as another user gets a home of its own
// and no runtime folder of the user running the tests.
void startOffscreen(QProcess &program, const Scene &scene, QStringList command,
                    const QList<QPair<QString, QString>> &variables = {}, bool asAnotherUser = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scene.dataHome);
    for (const auto &variable : variables)
        env.insert(variable.first, variable.second);
    if (asAnotherUser) {
        env.insert(QStringLiteral("HOME"), scene.outer.path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(scene.workDir);
    program.start(command.takeFirst(), command);
}

// Every file of a folder, hidden ones included, by name.
QMap<QString, QByteArray> filesOf(const QString &directory)
{
    QMap<QString, QByteArray> files;
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

QStringList databaseFileNames()
{
    QStringList names = DatabaseFiles::fileNames();
    names.sort();
    return names;
}

} // namespace

class TestExecutable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartWritesTheSampleLibrary();
    void damagedFileStopsBeforeTheWindow();
    void failedSaveEndsWithStatusOne();
    void writeProtectedDirectoryKeepsOldFiles();
    void fullDiskKeepsOldFiles();
    void refusedReplacementKeepsTheOldFiles_data();
    void refusedReplacementKeepsTheOldFiles();
    void secondProgramOnTheSameFolderStops();
    void lockOfAKilledRunIsTakenOver();
    void failedSaveKeepsTheRunsChanges_data();
    void failedSaveKeepsTheRunsChanges();
    void filesChangedDuringTheRunAreKept_data();
    void filesChangedDuringTheRunAreKept();
    void runsKeepEveryByte_data();
    void runsKeepEveryByte();
    void keyboardInTheListAndTheForm();
    void keysReachTheWholeListWhileItFills();
    void unchangedRunEndsNormally_data();
    void unchangedRunEndsNormally();
    void writeProtectedFileStopsTheSave_data();
    void writeProtectedFileStopsTheSave();
    void sharedFolderKeepsGroupAndMode_data();
    void sharedFolderKeepsGroupAndMode();
    void emptiedFileStopsTheStart();
    void unchangedRunSaysWhatWasWritten_data();
    void unchangedRunSaysWhatWasWritten();
    void unwritableFolderKeepsTheRunInTheDataFolder();
    void adviceAfterAnUnfinishedSaveWorks();
    void libraryStaysAsPrivateAsItsFiles_data();
    void libraryStaysAsPrivateAsItsFiles();

private:
    // Starts the program in the scene's working directory, adds a medium
    // titled NewTitle at the keyboard, closes its window and expects the
    // save to fail: the rescue message, which holds message, and exit
    // status 1.
    // startMessage: the start says first that the folder cannot be written.
    // advice: what the message says to do with the rescue copy; by default
    // to copy it into the library's folder.
    void closeExpectingRescue(const Scene &scene, const QString &message,
                              const std::function<void()> &beforeClosing = {}, bool startMessage = false,
                              const QString &advice = QString());
    // Starts the program in the scene's working directory and closes it
    // again, expecting a normal end.
    void runOnce(const Scene &scene);
};

void TestExecutable::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

void TestExecutable::firstStartWritesTheSampleLibrary()
{
    WorkingDirectory dir;
    {
        Program program(dir.path(), dir.filePath(QStringLiteral("data")));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    const QByteArray media = dir.readFile(DatabaseFiles::mediaFileName());
    QCOMPARE(media, QByteArray("ID \t Typ \t Titel\n"
                               "0\t0\tDie Bibel\t\n"
                               "1\t0\tEragon\tAlvar Rensik\n"
                               "2\t0\tHarry Potter\tT. M. Quandt\n"
                               "3\t1\tBlue Harbour: Best of\tBlue Harbour\n"
                               "4\t2\tHarry Potter\tElmo Varga\n"
                               "5\t3\tProgrammierung I Skript\t\n"));
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()),
             QByteArray("ID \t Name\n6\tHans\n7\tKlaus\n8\tGabi\n9\tBrunhilde\n"));
    const QByteArray loans = dir.readFile(DatabaseFiles::loansFileName());
    // By borrower, each borrower's media in the order they were lent.
    QCOMPARE(loans, QByteArray("Medium \t Ausgeliehen an\n0\t6\n3\t6\n4\t6\n1\t7\n5\t8\n"));

    // The next start reads the library back and writes it unchanged.
    {
        Program program(dir.path(), dir.filePath(QStringLiteral("data")));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
}

void TestExecutable::damagedFileStopsBeforeTheWindow()
{
    WorkingDirectory dir;
    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tA\t\n2\t0\tB\n";
    const QByteArray persons = DatabaseFiles::personsHeader() + "3\tP\n";
    const QByteArray loans = DatabaseFiles::loansHeader() + "1\t3\n";
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);

    Program program(dir.path(), dir.filePath(QStringLiteral("data")));
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(!shownWindows().contains(MainWindowTitle));
    QVERIFY(pressReturnIn(MessageBoxTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 1);

    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), persons);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
}

void TestExecutable::failedSaveEndsWithStatusOne()
{
    const Scene scene;
    closeExpectingRescue(scene,
                         QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\nDatei: medothekLend.csv\n"
                                        "Grund: Die Datei oder ihr Ordner ist nicht vorhanden ("),
                         [&scene]() {
                             QVERIFY(QDir(scene.workDir).removeRecursively()); // nowhere to save to
                         });
    QCOMPARE(QDir(rescueFolder(scene.dataHome)).entryList(QDir::Files).size(), 3);
}

void TestExecutable::closeExpectingRescue(const Scene &scene, const QString &message,
                                          const std::function<void()> &beforeClosing, bool startMessage,
                                          const QString &advice)
{
    Program program(scene.workDir, scene.dataHome);
    if (startMessage) {
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(!shownWindows().contains(MainWindowTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
    }
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
    if (beforeClosing)
        beforeClosing();
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(closeWindow(MessageBoxTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.errors());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    const QString copyBack = QStringLiteral("Um sie zu verwenden, kopieren Sie die drei Dateien aus diesem Ordner in "
                                            "den Ordner der Bibliothek (%1), während Medothek geschlossen ist.")
                                 .arg(QDir::toNativeSeparators(scene.workDir));
    QVERIFY2(errors.contains(advice.isEmpty() ? copyBack : advice), qPrintable(errors));
    if (!advice.isEmpty())
        QVERIFY2(!errors.contains(QStringLiteral("kopieren Sie die drei Dateien aus diesem Ordner in den Ordner der "
                                                 "Bibliothek")),
                 qPrintable(errors));
}

void TestExecutable::runOnce(const Scene &scene)
{
    Program program(scene.workDir, scene.dataHome);
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
}

void TestExecutable::writeProtectedDirectoryKeepsOldFiles()
{
    const Scene scene;
    const QString &workDir = scene.workDir;
    const Library library(3);
    library.writeInto(workDir);

    std::unique_ptr<Mount> readOnly;
    if (geteuid() == 0) {
        // Write protection does not hold for root; a read-only mount does.
        readOnly = std::make_unique<Mount>(QStringList{QStringLiteral("--bind"), workDir, workDir});
        if (!readOnly->ok() || !readOnly->remount(QStringLiteral("remount,ro,bind")))
            QSKIP(qPrintable(QStringLiteral("running as root, and a read-only bind mount failed: ")
                             + readOnly->error()));
    } else {
        QVERIFY(QFile::setPermissions(workDir, QFile::ReadOwner | QFile::ExeOwner));
    }

    // The folder is the cause, and the copy is of use where the user may
    // write: never in this folder.
    const QString shownFolder = QDir::toNativeSeparators(workDir);
    closeExpectingRescue(
        scene,
        readOnly ? QStringLiteral("Die Bibliothek konnte nicht gespeichert werden: Der Ordner\n%1\nliegt auf einem "
                                  "schreibgeschützten Datenträger (Das Dateisystem ist schreibgeschützt (")
                       .arg(shownFolder)
                 : QStringLiteral("Die Bibliothek konnte nicht gespeichert werden: In den Ordner\n%1\ndürfen Sie "
                                  "nicht schreiben (Zugriff verweigert (")
                       .arg(shownFolder),
        {}, true,
        readOnly ? QStringLiteral("So arbeiten Sie mit ihr weiter:\n"
                                  "– Kopieren Sie die drei Dateien aus diesem Ordner in einen Ordner auf einem "
                                  "beschreibbaren Datenträger und starten Sie Medothek in jenem Ordner.\n"
                                  "– Oder heben Sie den Schreibschutz des Datenträgers auf und kopieren Sie dann die "
                                  "drei Dateien in den Ordner %1, während Medothek geschlossen ist.")
                       .arg(shownFolder)
                 : QStringLiteral("So arbeiten Sie mit ihr weiter:\n"
                                  "– Kopieren Sie die drei Dateien aus diesem Ordner in einen Ordner, in den Sie "
                                  "schreiben dürfen, und starten Sie Medothek in jenem Ordner.\n"
                                  "– Oder bitten Sie den Besitzer des Ordners %1 um Schreibrecht für diesen Ordner. "
                                  "Wer dort schreiben darf, kann die drei Dateien der Kopie in den Ordner übernehmen, "
                                  "während Medothek geschlossen ist.")
                       .arg(shownFolder));
    QVERIFY(library.isIn(workDir));
    QCOMPARE(filesOf(workDir).keys(), databaseFileNames());
    QVERIFY(library.isWithNewMediumIn(rescueFolder(scene.dataHome)));

    readOnly.reset();
    QFile::setPermissions(workDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestExecutable::fullDiskKeepsOldFiles()
{
    if (geteuid() != 0)
        QSKIP("mounting the small file system that fills up needs root");

    const Scene scene;
    const QString &workDir = scene.workDir;
    // The library fills more than half of the file system: a second copy of
    // it, written before the old one is replaced, does not fit.
    const Library library(3500);
    QVERIFY(library.media.size() > 60 * 1024);
    Mount small({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=128k"),
                 QStringLiteral("tmpfs"), workDir});
    if (!small.ok())
        QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs failed: ") + small.error()));
    library.writeInto(workDir);

    closeExpectingRescue(scene, QStringLiteral("\nGrund: Der Datenträger ist voll ("));
    QVERIFY(library.isIn(workDir));
    QCOMPARE(filesOf(workDir).keys(), databaseFileNames()); // no temporary file left behind
    QVERIFY(library.isWithNewMediumIn(rescueFolder(scene.dataHome)));
}

void TestExecutable::refusedReplacementKeepsTheOldFiles_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("killAfter"); // a step of putting the old files back

    QTest::newRow("loans file, replaced first") << DatabaseFiles::loansFileName() << QString();
    QTest::newRow("media file, replaced second") << DatabaseFiles::mediaFileName() << QString();
    QTest::newRow("persons file, replaced last") << DatabaseFiles::personsFileName() << QString();
    QTest::newRow("killed once putting back began") << DatabaseFiles::personsFileName() << "undo-record";
    QTest::newRow("killed with one file put back") << DatabaseFiles::personsFileName() << "restored-1";
    QTest::newRow("killed with both put back") << DatabaseFiles::personsFileName() << "restored-2";
}

// One database file is a mount point of its own (a file bound onto itself),
// which cannot be replaced: the rename fails with EBUSY, as when a program
// holds the file open on Windows. The files replaced before it are put back,
// and the folder is as before the run. A kill while they are put back leaves
// that to the next start.
void TestExecutable::refusedReplacementKeepsTheOldFiles()
{
    QFETCH(QString, refused);
    QFETCH(QString, killAfter);
    if (geteuid() != 0)
        QSKIP("a file that cannot be replaced is made with a bind mount, which needs root");

    const Scene scene;
    // Line ends written on Windows: the run saves all three files in other
    // bytes, so each one that stayed replaced would show.
    Library library(3);
    for (QByteArray *file : {&library.media, &library.persons, &library.loans})
        file->replace("\n", "\r\n");
    library.writeInto(scene.workDir);
    const QMap<QString, QByteArray> before = filesOf(scene.workDir);
    const QString refusedPath = QDir(scene.workDir).filePath(refused);
    Mount busy({QStringLiteral("--bind"), refusedPath, refusedPath});
    if (!busy.ok())
        QSKIP(qPrintable(QStringLiteral("binding a file onto itself failed: ") + busy.error()));

    if (killAfter.isEmpty()) {
        closeExpectingRescue(scene, QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\nDatei: %1\n"
                                                   "Grund: Die Datei wird gerade von einem anderen Programm "
                                                   "verwendet (")
                                        .arg(refused));
        busy.unmount();
        QCOMPARE(filesOf(scene.workDir), before);
        return;
    }

    {
        const KillAfterSaveStep hook(killAfter);
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QVERIFY(program.crashed());
    }
    busy.unmount();
    // The next start puts the old files back before it reads them.
    Program program(scene.workDir, scene.dataHome);
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QMap<QString, QByteArray> recovered = filesOf(scene.workDir);
    QVERIFY(recovered.remove(DatabaseFiles::lockFileName()));
    QCOMPARE(recovered, before);
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
}

void TestExecutable::secondProgramOnTheSameFolderStops()
{
    const Scene scene;
    Program first(scene.workDir, scene.dataHome);
    QVERIFY(first.waitForWindow(MainWindowTitle));
    {
        Program second(scene.workDir, scene.dataHome);
        QVERIFY(second.waitForWindow(MessageBoxTitle));
        QCOMPARE(shownWindows().count(MainWindowTitle), 1); // the first one's
        QVERIFY(closeWindow(MessageBoxTitle));
        QVERIFY(second.exitedNormally());
        QCOMPARE(second.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(second.errors());
        QVERIFY2(errors.contains(QStringLiteral("Die Bibliothek im Ordner\n%1\nist bereits in einem anderen "
                                                "Medothek-Fenster geöffnet.")
                                     .arg(QDir::toNativeSeparators(scene.workDir))),
                 qPrintable(errors));
    }
    // Nothing written: the first one's lock, and its recovery record once
    // that is written (while it is being written, under the name it has
    // before it is complete).
    QStringList files = filesOf(scene.workDir).keys();
    files.removeOne(RecoveryRecord::fileName());
    files.removeOne(RecoveryRecord::fileName() + QStringLiteral(".new"));
    QVERIFY2(files == QStringList{DatabaseFiles::lockFileName()}, qPrintable(files.join(QStringLiteral(", "))));

    // The first one saves its run (the sample library) as always.
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(first.exitedNormally());
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
    QVERIFY(filesOf(scene.workDir).value(DatabaseFiles::personsFileName()).contains("Brunhilde"));
}

void TestExecutable::lockOfAKilledRunIsTakenOver()
{
    const Scene scene;
    const Library library(3);
    library.writeInto(scene.workDir);
    {
        Program killed(scene.workDir, scene.dataHome);
        QVERIFY(killed.waitForWindow(MainWindowTitle));
        QVERIFY(killed.sendSignal(SIGKILL));
        QVERIFY(killed.finished());
    }
    QVERIFY(filesOf(scene.workDir).contains(DatabaseFiles::lockFileName()));

    runOnce(scene);
    QVERIFY(library.isIn(scene.workDir));
    QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
}

// A save that fails to write leaves the files as they were and keeps the
// run's recovery record besides the rescue copy: the next start brings the
// run's change back, and saves it once it can.
// A save that fails leaves the folder as it was once the rescue copy holds
// the run's library. When no rescue copy can be made either, the recovery
// record keeps the run's changes, and the next start brings them back.
void TestExecutable::failedSaveKeepsTheRunsChanges_data()
{
    QTest::addColumn<bool>("rescueCopyPossible");
    QTest::newRow("with a rescue copy") << true;
    QTest::newRow("without a rescue copy") << false;
}

void TestExecutable::failedSaveKeepsTheRunsChanges()
{
    QFETCH(bool, rescueCopyPossible);
    const Scene scene;
    Library library(3);
    library.writeInto(scene.workDir);
    const QDir work(scene.workDir);
    if (!rescueCopyPossible) { // the user's data folder is a file
        QFile blocker(scene.dataHome);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Where the new media file is written first, a folder: writing fails.
    const QString blocked = QStringLiteral(".") + DatabaseFiles::mediaFileName() + QStringLiteral(".new");
    {
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Vor dem Fehler")));
        QTRY_VERIFY_WITH_TIMEOUT(work.exists(RecoveryRecord::fileName()), 10000);
        QVERIFY(work.mkdir(blocked));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(closeWindow(MessageBoxTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\n")), qPrintable(errors));
        QVERIFY2(errors.contains(rescueCopyPossible ? QStringLiteral("Eine Kopie der Bibliothek wurde")
                                                    : QStringLiteral("Auch eine Kopie der Bibliothek konnte nicht")),
                 qPrintable(errors));
        // Without a copy, the message says where the changes are kept and
        // that the next start brings them back.
        if (!rescueCopyPossible) {
            QVERIFY2(errors.contains(QStringLiteral("Ihre Änderungen sind in dieser Datei festgehalten:\n%1\nLöschen "
                                                    "Sie sie nicht. Der nächste Start von Medothek im Ordner %2 stellt "
                                                    "die Änderungen wieder her.")
                                         .arg(QDir::toNativeSeparators(work.absoluteFilePath(RecoveryRecord::fileName())),
                                              QDir::toNativeSeparators(scene.workDir))),
                     qPrintable(errors));
        }
    }
    QVERIFY(work.rmdir(blocked));
    QVERIFY(library.isIn(scene.workDir));
    QCOMPARE(work.exists(RecoveryRecord::fileName()), !rescueCopyPossible);
    if (rescueCopyPossible) {
        QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
        return;
    }

    {
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    library.media += "100001\t3\tVor dem Fehler\t\n";
    QVERIFY(library.isIn(scene.workDir));
    QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
}

void TestExecutable::filesChangedDuringTheRunAreKept_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("atStart"); // null: missing
    QTest::addColumn<QByteArray>("during");  // null: removed
    QTest::addColumn<bool>("othersExist");   // false: the folder starts empty
    QTest::addColumn<QStringList>("held");   // by the files at the end: both sides' changes
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<bool>("conflict");

    const Library library(2);
    const QByteArray none;
    QTest::newRow("changed") << DatabaseFiles::mediaFileName() << library.media
                             << library.media + "9\t0\tVon einem anderen Programm\t\n" << true
                             << QStringList{NewTitle, QStringLiteral("9\t0\tVon einem anderen Programm"),
                                            QStringLiteral("0\t100000")}
                             << QStringList() << false;
    QTest::newRow("other bytes of the same size")
        << DatabaseFiles::personsFileName() << library.persons
        << QByteArray(library.persons).replace("Person A", "Person B") << true
        << QStringList{NewTitle, QStringLiteral("Person B")} << QStringList{QStringLiteral("Person A")} << false;
    // The loan's medium returned elsewhere.
    QTest::newRow("removed") << DatabaseFiles::loansFileName() << library.loans << none << true
                             << QStringList{NewTitle, QStringLiteral("Person A")}
                             << QStringList{QStringLiteral("0\t100000")} << false;
    QTest::newRow("created") << DatabaseFiles::loansFileName() << none << DatabaseFiles::loansHeader() << true
                             << QStringList{NewTitle} << QStringList() << false;
    // Under the ID of a medium of the run's sample library: both stay, the
    // medium under a new ID.
    QTest::newRow("created in a folder that started empty")
        << DatabaseFiles::personsFileName() << none << DatabaseFiles::personsHeader() + "1\tJemand\n" << false
        << QStringList{QStringLiteral("1\tJemand"), QStringLiteral("Brunhilde"), NewTitle} << QStringList() << true;
}

// Another program changes a file while the program runs: the close merges
// its change with the run's and saves both.
void TestExecutable::filesChangedDuringTheRunAreKept()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, atStart);
    QFETCH(QByteArray, during);
    QFETCH(bool, othersExist);
    QFETCH(QStringList, held);
    QFETCH(QStringList, gone);
    QFETCH(bool, conflict);

    const Scene scene;
    if (othersExist)
        Library(2).writeInto(scene.workDir);
    const QString path = QDir(scene.workDir).filePath(file);
    QFile::remove(path);
    auto put = [&path](const QByteArray &content) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), qint64(content.size()));
    };
    if (!atStart.isNull())
        put(atStart);

    Program program(scene.workDir, scene.dataHome);
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
    QVERIFY(program.waitUntilIdle());
    if (during.isNull())
        QVERIFY(QFile::remove(path));
    else
        put(during);
    QVERIFY(closeWindow(MainWindowTitle));
    if (conflict) {
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(closeWindow(MessageBoxTitle));
    }
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(program.errors());
    QVERIFY2(errors.contains(QStringLiteral("Medothek: Bibliothek mit den Dateien zusammengeführt; ")), qPrintable(errors));
    QVERIFY2(errors.contains(conflict ? QStringLiteral("Konflikte: 1.") : QStringLiteral("Konflikte: 0.")),
             qPrintable(errors));
    QString files;
    for (const QString &name : DatabaseFiles::fileNames()) {
        QFile in(QDir(scene.workDir).filePath(name));
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(name));
        files += QString::fromUtf8(in.readAll());
    }
    for (const QString &text : held)
        QVERIFY2(files.contains(text), qPrintable(files));
    for (const QString &text : gone)
        QVERIFY2(!files.contains(text), qPrintable(files));
    // Saved: no record, no rescue copy but for a conflict's (beside the
    // backups).
    QVERIFY(!QFile::exists(QDir(scene.workDir).filePath(RecoveryRecord::fileName())));
    QStringList copies = rescueFolders(scene.dataHome);
    copies.removeOne(QStringLiteral("Sicherungen"));
    QCOMPARE(copies.size(), conflict ? 1 : 0);
}

void TestExecutable::runsKeepEveryByte_data()
{
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<QByteArray>("persons");
    QTest::addColumn<QByteArray>("loans");
    QTest::addColumn<QByteArray>("savedMedia");
    QTest::addColumn<QByteArray>("savedPersons");
    QTest::addColumn<QByteArray>("savedLoans");

    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n2\t1\tPlatte\tBand\n3\t3\tHeft\t\n";
    const QByteArray persons = DatabaseFiles::personsHeader() + "10\tPerson A\n11\tPerson B\n";
    const QByteArray loans = DatabaseFiles::loansHeader() + "2\t10\n3\t11\n1\t11\n";
    auto carriageReturns = [](QByteArray bytes) { return bytes.replace('\n', '\r'); };

    QTest::newRow("as the program writes them") << media << persons << loans << media << persons << loans;
    QTest::newRow("Windows-1252 text")
        << DatabaseFiles::mediaHeader() + "1\t0\tM\xfcller \x80\tStra\xdf" "e\n" << DatabaseFiles::personsHeader() + "2\tJ\xf6rg\n"
        << loans.left(DatabaseFiles::loansHeader().size())
        << DatabaseFiles::mediaHeader() + "1\t0\tM\xc3\xbcller \xe2\x82\xac\tStra\xc3\x9f" "e\n"
        << DatabaseFiles::personsHeader() + "2\tJ\xc3\xb6rg\n" << DatabaseFiles::loansHeader();
    QTest::newRow("carriage returns as line ends")
        << carriageReturns(media) << carriageReturns(persons) << carriageReturns(loans) << media << persons << loans;
    QTest::newRow("loans in another order")
        << media << persons << DatabaseFiles::loansHeader() + "3\t11\n2\t10\n1\t11\n" << media << persons
        << DatabaseFiles::loansHeader() + "2\t10\n3\t11\n1\t11\n";
}

// The first run saves the files in the program's own form, every character
// kept; the two runs after it, without a change, save the same bytes again.
void TestExecutable::runsKeepEveryByte()
{
    QFETCH(QByteArray, media);
    QFETCH(QByteArray, persons);
    QFETCH(QByteArray, loans);
    QFETCH(QByteArray, savedMedia);
    QFETCH(QByteArray, savedPersons);
    QFETCH(QByteArray, savedLoans);

    const Scene scene;
    Library library(0);
    library.media = media;
    library.persons = persons;
    library.loans = loans;
    library.writeInto(scene.workDir);

    library.media = savedMedia;
    library.persons = savedPersons;
    library.loans = savedLoans;
    for (int run = 1; run <= 3; ++run) {
        runOnce(scene);
        QVERIFY2(library.isIn(scene.workDir), qPrintable(QStringLiteral("after run %1").arg(run)));
    }
    QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
}

namespace {

// Presses the keys (xdotool's names, separated by blanks) one after the other.
bool pressKeys(const QString &keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                    QStringLiteral("40")}
                                                            + keys.split(QLatin1Char(' ')))
        == 0;
}

bool typeText(const QString &text)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text})
        == 0;
}

// Longer than the pause after which typed letters start a new search.
void pauseTyping()
{
    QTest::qWait(900);
}

} // namespace

// A user at the keyboard: moves through the media list by typing and with
// the keys, deletes with Space, and adds media with Enter and with the add
// button. What the program saves shows which rows the keys reached.
void TestExecutable::keyboardInTheListAndTheForm()
{
    WorkingDirectory dir;
    QByteArray media = DatabaseFiles::mediaHeader();
    const QStringList titles{"Zebra", "Hamlet", "Aal", "Hase", "Harry Potter"};
    for (int i = 0; i < titles.size(); ++i)
        media += QByteArray::number(i) + "\t3\t" + titles.at(i).toUtf8() + "\t\n";
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "10\tPerson A\n");
    dir.writeFile(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader());

    Program program(dir.path(), dir.filePath(QStringLiteral("data")));
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(focusWindow(MainWindowTitle));
    // The rows: Aal, Hamlet, Harry Potter, Hase, Zebra. From the title
    // field, which has the focus at the start, Tab goes to the add button,
    // the tab bar and the list; typing "has" reaches Hase, Space deletes it
    // and the focus goes to Zebra, now in its place.
    QVERIFY(pressKeys(QStringLiteral("Tab Tab Tab")));
    QVERIFY(typeText(QStringLiteral("has")));
    pauseTyping();
    QVERIFY(pressKeys(QStringLiteral("space")));
    // Page Up reaches Aal, Down Hamlet, which goes.
    pauseTyping();
    QVERIFY(pressKeys(QStringLiteral("Prior Down space")));
    // The focus is on Harry Potter: End reaches Zebra, which goes; the focus
    // is on Harry Potter again.
    QVERIFY(pressKeys(QStringLiteral("End space")));
    // Home, Down, Ctrl+End and Ctrl+Home move about; typing "z" after a
    // pause finds nothing now and leaves the focus on Aal.
    QVERIFY(pressKeys(QStringLiteral("Home Down ctrl+End ctrl+Home")));
    pauseTyping();
    QVERIFY(typeText(QStringLiteral("z")));
    pauseTyping();
    // On to the form: past Aal's lend button, Harry Potter's two buttons
    // and the type choice to the title field. Enter adds; after the add
    // button, the title field has the focus again for the next one.
    QVERIFY(pressKeys(QStringLiteral("Tab Tab Tab Tab Tab")));
    QVERIFY(typeText(QStringLiteral("Neu A")));
    QVERIFY(pressKeys(QStringLiteral("Return")));
    QVERIFY(typeText(QStringLiteral("Neu B")));
    QVERIFY(pressKeys(QStringLiteral("Tab space")));
    QVERIFY(typeText(QStringLiteral("Neu C")));
    QVERIFY(pressKeys(QStringLiteral("KP_Enter")));

    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    QStringList saved;
    const QList<QByteArray> lines = dir.readFile(DatabaseFiles::mediaFileName()).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            saved.append(QString::fromUtf8(lines.at(i).split('\t').value(2)));
    }
    saved.sort();
    QCOMPARE(saved, (QStringList{"Aal", "Harry Potter", "Neu A", "Neu B", "Neu C"}));
}

// A large library: the window shows while most rows are still to come, and
// the keys go where they go in the whole list. End reaches the last title,
// typing a title far down reaches it; Space deletes each.
void TestExecutable::keysReachTheWholeListWhileItFills()
{
    WorkingDirectory dir;
    constexpr int Count = 20000;
    QByteArray media = DatabaseFiles::mediaHeader();
    for (int id = 0; id < Count; ++id) // the titles out of order in the file
        media += QByteArray::number(id) + "\t3\tTitel " + QByteArray::number((id * 7) % Count).rightJustified(5, '0')
            + "\t\n";
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "50000\tPerson A\n");
    dir.writeFile(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader());

    Program program(dir.path(), dir.filePath(QStringLiteral("data")));
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(focusWindow(MainWindowTitle));
    // From the title field Tab goes to the add button, the tab bar and the
    // list, typing "t" to the first row; End to the last one of the whole
    // list, which goes.
    QVERIFY(pressKeys(QStringLiteral("Tab Tab Tab")));
    QVERIFY(typeText(QStringLiteral("t")));
    QVERIFY(pressKeys(QStringLiteral("End space")));
    // The rows up to the last are made first: the keys typed meanwhile would
    // reach the program at once, as one quick run of typing.
    QVERIFY(program.waitUntilIdle());
    QVERIFY(typeText(QStringLiteral("titel 15000")));
    pauseTyping(); // a blank right after the title would belong to it
    QVERIFY(pressKeys(QStringLiteral("space")));

    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    QSet<QString> saved;
    const QList<QByteArray> lines = dir.readFile(DatabaseFiles::mediaFileName()).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            saved.insert(QString::fromUtf8(lines.at(i).split('\t').value(2)));
    }
    QVERIFY2(!saved.contains(QStringLiteral("Titel 19999")), "End did not reach the last title");
    QVERIFY2(!saved.contains(QStringLiteral("Titel 15000")), "typing did not reach the title");
    QCOMPARE(saved.size(), Count - 2);
    QVERIFY(saved.contains(QStringLiteral("Titel 19998")));
    QVERIFY(saved.contains(QStringLiteral("Titel 00000")));
}

void TestExecutable::unchangedRunEndsNormally_data()
{
    QTest::addColumn<QString>("during"); // what happens while the program runs

    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("a file changed by another program") << "changed";
    QTest::newRow("a file removed by another program") << "removed";
}

// A run that changed nothing loses nothing when its library is not saved:
// the files stay as they are, another program's edits included, and the
// program ends normally, without a box or a rescue copy.
void TestExecutable::unchangedRunEndsNormally()
{
    QFETCH(QString, during);
    const Scene scene;
    const Library library(3);
    library.writeInto(scene.workDir);
    const QString media = QDir(scene.workDir).filePath(DatabaseFiles::mediaFileName());

    std::unique_ptr<Mount> readOnly;
    if (during == QLatin1String("read-only")) {
        if (geteuid() == 0) {
            readOnly = std::make_unique<Mount>(QStringList{QStringLiteral("--bind"), scene.workDir, scene.workDir});
            if (!readOnly->ok() || !readOnly->remount(QStringLiteral("remount,ro,bind")))
                QSKIP(qPrintable(QStringLiteral("a read-only bind mount failed: ") + readOnly->error()));
        } else {
            QVERIFY(QFile::setPermissions(scene.workDir, QFile::ReadOwner | QFile::ExeOwner));
        }
    }
    QMap<QString, QByteArray> expected;
    {
        Program program(scene.workDir, scene.dataHome);
        if (readOnly || during == QLatin1String("read-only")) {
            // Said at the start.
            QVERIFY(program.waitForWindow(MessageBoxTitle));
            QVERIFY(pressReturnIn(MessageBoxTitle));
        }
        QVERIFY(program.waitForWindow(MainWindowTitle));
        if (during == QLatin1String("changed")) {
            QFile out(media);
            QVERIFY(out.open(QIODevice::Append));
            out.write("9\t0\tVon einem anderen Programm\t\n");
        } else if (during == QLatin1String("removed")) {
            QVERIFY(QFile::remove(media));
        }
        expected = filesOf(scene.workDir);
        expected.remove(DatabaseFiles::lockFileName());
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
        // One line of the program's own (Qt may add warnings of its own),
        // after the start's message of a folder it cannot write.
        QString errors = QString::fromLocal8Bit(program.errors());
        if (during == QLatin1String("read-only")) {
            const QString said = cannotWriteMessage(scene.workDir, scene.dataHome);
            QVERIFY2(errors.contains(said), qPrintable(errors));
            errors.remove(errors.indexOf(said), errors.indexOf(QLatin1Char('\n'), errors.indexOf(said) + said.size()) + 1
                                                   - errors.indexOf(said));
        }
        QCOMPARE(errors.count(QStringLiteral("Medothek")), 1);
        QVERIFY2(errors.contains(QStringLiteral("\nMedothek: Die unveränderte Bibliothek wurde nicht neu geschrieben"))
                     || errors.startsWith(QStringLiteral("Medothek: Die unveränderte Bibliothek")),
                 qPrintable(errors));
        QVERIFY(!shownWindows().contains(MessageBoxTitle));
    }
    QCOMPARE(filesOf(scene.workDir), expected);
    QVERIFY(rescueFolders(scene.dataHome).isEmpty()); // no rescue copy
    readOnly.reset();
    QFile::setPermissions(scene.workDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestExecutable::writeProtectedFileStopsTheSave_data()
{
    QTest::addColumn<QString>("user"); // empty: the user running the tests
    QTest::newRow("the user running the tests") << QString();
    QTest::newRow("the user nobody") << "nobody";
}

// A database file that the user may not write (mode 0444) in a folder that
// the user may write stops the save of a run with a change (here the sample
// library over header-only files): nothing is replaced, the message names
// the file, and the library goes to the rescue folder. Root may write any
// file, so for root a file that grants nobody write permission counts as
// write-protected; the user nobody is refused by the system's own rights.
void TestExecutable::writeProtectedFileStopsTheSave()
{
    QFETCH(QString, user);
    QStringList command{qEnvironmentVariable("MEDOTHEK_BINARY")};
    const Scene scene;
    QDir().mkpath(scene.dataHome);
    Library library(0);
    library.persons = DatabaseFiles::personsHeader();
    library.loans = DatabaseFiles::loansHeader();
    library.writeInto(scene.workDir);
    const QString persons = QDir(scene.workDir).filePath(DatabaseFiles::personsFileName());
    QVERIFY(QFile::setPermissions(persons, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (!user.isEmpty()) {
        if (geteuid() != 0)
            QSKIP("running the program as another user needs root");
        const passwd *account = getpwnam(qPrintable(user));
        if (!account)
            QSKIP("there is no user nobody");
        for (const QString &path : {scene.outer.path(), scene.workDir, scene.dataHome,
                                    QDir(scene.workDir).filePath(DatabaseFiles::mediaFileName()),
                                    QDir(scene.workDir).filePath(DatabaseFiles::loansFileName()), persons})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account->pw_uid),
                              QStringLiteral("--regid=%1").arg(account->pw_gid), QStringLiteral("--clear-groups"),
                              QStringLiteral("--")}
            + command;
    }
    const QMap<QString, QByteArray> before = filesOf(scene.workDir);

    // The end of the run and the answer to the message come as signals.
    QProcess program;
    startOffscreen(program, scene, command, {}, true);
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(scene.workDir).filePath(DatabaseFiles::lockFileName())), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("während Medothek geschlossen ist")
                                 || program.state() == QProcess::NotRunning,
                             30000);
    // Answers the message; a program that ended already has no process ID
    // any more, and kill(0) would reach the test itself.
    if (program.state() != QProcess::NotRunning && program.processId() > 0)
        ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));
    errors += program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString text = QString::fromLocal8Bit(errors);
    QVERIFY2(text.contains(QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\n"
                                          "Datei: medothekPerson.csv\nGrund: Die Datei ist schreibgeschützt\n")),
             qPrintable(text));
    // A copy over a write-protected file fails: its protection goes first.
    QVERIFY2(text.contains(QStringLiteral("Um sie zu verwenden, heben Sie zuerst den Schreibschutz der Datei %1 auf "
                                          "(oder bitten Sie ihren Besitzer darum). Kopieren Sie dann die drei Dateien "
                                          "aus diesem Ordner in den Ordner der Bibliothek (%2), während Medothek "
                                          "geschlossen ist.")
                               .arg(QDir::toNativeSeparators(persons), QDir::toNativeSeparators(scene.workDir))),
             qPrintable(text));
    QCOMPARE(filesOf(scene.workDir), before);
    const QMap<QString, QByteArray> rescued = filesOf(rescueFolder(scene.dataHome));
    QVERIFY(rescued.value(DatabaseFiles::personsFileName()).contains("Brunhilde"));
}

void TestExecutable::sharedFolderKeepsGroupAndMode_data()
{
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("fileMode");
    QTest::newRow("a group's folder, files 660") << 0770u << 0660u;
    QTest::newRow("a group's folder that hands on its group, files 660") << 02770u << 0660u;
    QTest::newRow("files 664, readable by all") << 0775u << 0664u;
    // The set-group-ID bit of a file stays only with its owner.
    QTest::newRow("files 2660: the set-group-ID bit goes") << 0770u << 02660u;
}

// A library shared by a group: the folder and the files belong to another
// user and to a group that the user saving is a member of. The user cannot
// keep the owner, but keeps the group and the mode, so that another member
// of the group can still read and write every file.
void TestExecutable::sharedFolderKeepsGroupAndMode()
{
    QFETCH(uint, folderMode);
    QFETCH(uint, fileMode);
    if (geteuid() != 0)
        QSKIP("running the program as another user needs root");
    const passwd *account = getpwnam("nobody");
    if (!account)
        QSKIP("there is no user nobody");
    // A group and a second member by number alone: the system needs no
    // names for them.
    const gid_t shared = 47110;
    const uid_t otherMember = 47111;
    QVERIFY(account->pw_gid != shared);

    const Scene scene;
    QDir().mkpath(scene.dataHome);
    Library library(0);
    library.persons = DatabaseFiles::personsHeader();
    library.loans = DatabaseFiles::loansHeader();
    library.writeInto(scene.workDir);
    // The outer folder and the data folder are the saving user's; the
    // library's folder and files are root's and the group's.
    for (const QString &path : {scene.outer.path(), scene.dataHome})
        QCOMPARE(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(scene.outer.path()).constData(), 0755), 0); // the way in for all
    QCOMPARE(::chown(QFile::encodeName(scene.workDir).constData(), 0, shared), 0);
    QCOMPARE(::chmod(QFile::encodeName(scene.workDir).constData(), folderMode), 0);
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QByteArray path = QFile::encodeName(QDir(scene.workDir).filePath(name));
        QCOMPARE(::chown(path.constData(), 0, shared), 0);
        QCOMPARE(::chmod(path.constData(), fileMode), 0);
    }
    auto asMember = [&](uid_t user, gid_t primaryGroup) {
        return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
                           QStringLiteral("--regid=%1").arg(primaryGroup),
                           QStringLiteral("--groups=%1").arg(shared), QStringLiteral("--")};
    };

    // The sample library, a change, is saved over the header-only files.
    QStringList command = asMember(account->pw_uid, account->pw_gid) << qEnvironmentVariable("MEDOTHEK_BINARY");
    QProcess program;
    startOffscreen(program, scene, command, {}, true);
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(scene.workDir).filePath(DatabaseFiles::lockFileName())), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));

    const QMap<QString, QByteArray> files = filesOf(scene.workDir);
    QCOMPARE(QStringList(files.keys()), databaseFileNames());
    QVERIFY(files.value(DatabaseFiles::personsFileName()).contains("Brunhilde"));
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QString path = QDir(scene.workDir).filePath(name);
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_uid, account->pw_uid); // the owner cannot be given away
        QCOMPARE(status.st_gid, shared);
        QCOMPARE(uint(status.st_mode & 07777), fileMode & 0777);
        // Another member of the group reads and writes it.
        QStringList check = asMember(otherMember, otherMember)
            << QStringLiteral("sh") << QStringLiteral("-c") << QStringLiteral("test -r \"$1\" && test -w \"$1\"")
            << QStringLiteral("sh") << path;
        QCOMPARE(QProcess::execute(check.takeFirst(), check), 0);
    }
}

// A loans file cut to 0 bytes outside the program, while the newest backup
// of the folder holds its loans: the start says so, naming the file and the
// backup, and ends with exit status 1 before anything is read or written,
// instead of saving a library without loans over it.
void TestExecutable::emptiedFileStopsTheStart()
{
    const Scene scene;
    Library library(3);
    library.writeInto(scene.workDir);
    const QString backup = Backup::folderFor(scene.dataHome + QStringLiteral("/medothek/Sicherungen"),
                                             QDir(scene.workDir))
        + QStringLiteral("/2026-12-01_10-00-00");
    QVERIFY(QDir().mkpath(backup));
    library.writeInto(backup);
    QFile loans(QDir(scene.workDir).filePath(DatabaseFiles::loansFileName()));
    QVERIFY(loans.open(QIODevice::WriteOnly | QIODevice::Truncate));
    loans.close();
    const QMap<QString, QByteArray> before = filesOf(scene.workDir);

    QProcess program;
    startOffscreen(program, scene, {qEnvironmentVariable("MEDOTHEK_BINARY")});
    QVERIFY(program.waitForStarted());
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("während Medothek geschlossen ist")
                                 || program.state() == QProcess::NotRunning,
                             30000);
    ::kill(pid_t(program.processId()), SIGTERM); // answers the message
    QVERIFY(program.waitForFinished(30000));
    errors += program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString text = QString::fromLocal8Bit(errors);
    QVERIFY2(text.contains(QStringLiteral("Die Datei medothekLend.csv im Ordner %1 ist leer")
                               .arg(QDir::toNativeSeparators(scene.workDir))),
             qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(backup)), qPrintable(text));
    QCOMPARE(filesOf(scene.workDir), before);
}

void TestExecutable::unchangedRunSaysWhatWasWritten_data()
{
    QTest::addColumn<QString>("faults");   // for the program's test hook
    QTest::addColumn<QString>("said");     // on the standard error
    QTest::addColumn<bool>("asBefore");    // the files as they were
    QTest::newRow("a replacement fails, the old files are put back")
        << "part=save,call=rename,file=/medothekPerson.csv,action=fail"
        << "Die unveränderte Bibliothek wurde nicht neu geschrieben (medothekPerson.csv: " << true;
    QTest::newRow("a replacement fails, and the undoing cannot start")
        << "part=save,call=rename,file=/medothekPerson.csv,action=fail;"
           "part=save,call=rename,file=/.medothek.undo,action=fail"
        << "Die unveränderte Bibliothek wurde nur zum Teil neu geschrieben (medothekPerson.csv: " << false;
    QTest::newRow("the tidying up fails after the files are in place")
        << "part=save,call=unlink,file=/.medothek.commit,action=fail"
        << "Die Bibliothek wurde gespeichert, aber nicht alles Übrige entfernt (.medothek.commit: " << false;
}

// A run without a change still saves (here the files have line ends
// written on Windows, so every file is rewritten). When that fails, the
// run ends normally with one line on the standard error, which says that
// nothing was rewritten only when the files are as they were.
void TestExecutable::unchangedRunSaysWhatWasWritten()
{
    QFETCH(QString, faults);
    QFETCH(QString, said);
    QFETCH(bool, asBefore);

    const Scene scene;
    const Library saved(2); // as the program writes it
    Library library = saved;
    for (QByteArray *file : {&library.media, &library.persons, &library.loans})
        file->replace("\n", "\r\n");
    library.writeInto(scene.workDir);
    const QMap<QString, QByteArray> before = filesOf(scene.workDir);

    QProcess program;
    startOffscreen(program, scene, {qEnvironmentVariable("MEDOTHEK_BINARY")},
                   {{QStringLiteral("MEDOTHEK_FILE_FAULTS"), faults}});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(scene.workDir).filePath(DatabaseFiles::lockFileName())), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(errors.contains(QStringLiteral("Medothek: ") + said), qPrintable(errors));
    QCOMPARE(errors.count(QStringLiteral("Medothek: ")), 1);
    QVERIFY(!QDir(scene.dataHome + QStringLiteral("/medothek")).exists()
            || QDir(scene.dataHome + QStringLiteral("/medothek")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   == QStringList{QStringLiteral("Sicherungen")}); // no rescue copy
    QMap<QString, QByteArray> after = filesOf(scene.workDir);
    if (asBefore) {
        QCOMPARE(after, before);
        return;
    }
    // The next start brings a whole library, the same one.
    QString error;
    QVERIFY2(completeInterruptedSave(QDir(scene.workDir), &error), qPrintable(error));
    after = filesOf(scene.workDir);
    QCOMPARE(QStringList(after.keys()), databaseFileNames());
    QVERIFY(after == before || saved.isIn(scene.workDir));
}

// A library folder that the user may not write (one of root's, opened by the
// user nobody) is said at the start, with where the changes go. The run's
// recovery record is kept in the user's data folder instead, naming the
// library's folder, so that a crash loses nothing: the next start in that
// folder restores the run, and its end puts the library into a rescue copy,
// as every save that cannot be made does.
void TestExecutable::unwritableFolderKeepsTheRunInTheDataFolder()
{
    if (geteuid() != 0)
        QSKIP("running the program as another user needs root");
    const passwd *account = getpwnam("nobody");
    if (!account)
        QSKIP("there is no user nobody");
    const QString xauthority = qEnvironmentVariable("XAUTHORITY");
    const Scene scene;
    const Library library(3);
    library.writeInto(scene.workDir); // root's, as are the folder and the files
    QVERIFY(QFile::setPermissions(scene.outer.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                          | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QDir().mkpath(scene.dataHome));
    QCOMPARE(::chown(QFile::encodeName(scene.dataHome).constData(), account->pw_uid, account->pw_gid), 0);
    // The key to the X server, for the user nobody to read.
    const QString key = scene.outer.filePath(QStringLiteral("xauthority"));
    if (!xauthority.isEmpty()) {
        QVERIFY(QFile::copy(xauthority, key));
        QCOMPARE(::chown(QFile::encodeName(key).constData(), account->pw_uid, account->pw_gid), 0);
    }
    const QByteArray previousKey = qgetenv("XAUTHORITY");
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XAUTHORITY", QFile::encodeName(key));
    qunsetenv("XDG_RUNTIME_DIR");
    auto restoreEnvironment = qScopeGuard([&] {
        qputenv("XAUTHORITY", previousKey);
        if (!previousRuntime.isNull())
            qputenv("XDG_RUNTIME_DIR", previousRuntime);
    });
    const QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account->pw_uid),
                               QStringLiteral("--regid=%1").arg(account->pw_gid), QStringLiteral("--clear-groups"),
                               QStringLiteral("--")};
    const RecoveryRecord::Place place =
        RecoveryRecord::placeInDataFolder(scene.dataHome + QStringLiteral("/medothek"), QDir(scene.workDir));
    const QString record = place.dir.filePath(RecoveryRecord::fileName());
    auto recorded = [&record]() {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    {
        Program program(scene.workDir, scene.dataHome, 0, asNobody);
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(!shownWindows().contains(MainWindowTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
        QTRY_VERIFY_WITH_TIMEOUT(recorded().contains(NewTitle.toUtf8()), 10000);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(cannotWriteMessage(scene.workDir, scene.dataHome)), qPrintable(errors));
    }
    QVERIFY(library.isIn(scene.workDir));
    QCOMPARE(filesOf(scene.workDir).keys(), databaseFileNames());
    QVERIFY(rescueFolders(scene.dataHome).isEmpty());
    RecoveryRecord::Contents contents;
    QCOMPARE(RecoveryRecord::decode(recorded(), &contents), RecoveryRecord::Check::Valid);
    QCOMPARE(contents.folder, place.library);

    {
        Program program(scene.workDir, scene.dataHome, 0, asNobody);
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(closeWindow(MessageBoxTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(QStringLiteral("wiederhergestellt:\n\n– 1 Medium hinzugefügt\n")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("Eine Kopie der Bibliothek wurde in diesem Ordner abgelegt")),
                 qPrintable(errors));
        // The folder is the cause, not a file; the copy is of use where
        // this user may write, never in this folder.
        QVERIFY2(errors.contains(QStringLiteral("Die Bibliothek konnte nicht gespeichert werden: In den Ordner\n%1\n"
                                                "dürfen Sie nicht schreiben (Zugriff verweigert (")
                                     .arg(QDir::toNativeSeparators(scene.workDir))),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("– Kopieren Sie die drei Dateien aus diesem Ordner in einen Ordner, in den "
                                                "Sie schreiben dürfen, und starten Sie Medothek in jenem Ordner.\n"
                                                "– Oder bitten Sie den Besitzer des Ordners %1 um Schreibrecht")
                                     .arg(QDir::toNativeSeparators(scene.workDir))),
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("schreibgeschützt")), qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("in den Ordner der Bibliothek")), qPrintable(errors));
    }
    QVERIFY(library.isIn(scene.workDir));
    QVERIFY(library.isWithNewMediumIn(rescueFolder(scene.dataHome)));
    QVERIFY(!QFileInfo::exists(record)); // the rescue copy holds the run now
}

// A save whose replaced file cannot be put back leaves the folder for the
// next start to complete. The message says to start and close the program
// there once before the rescue copy goes back; done so, the copy is taken
// (copied over the remains of the save at once, the next start would refuse
// the folder).
void TestExecutable::adviceAfterAnUnfinishedSaveWorks()
{
    const Scene scene;
    const Library library(3);
    library.writeInto(scene.workDir);
    {
        // The old files are put back, but the record of that cannot be
        // removed: the next start would put them back once more, over
        // whatever was copied there.
        qputenv("MEDOTHEK_FILE_FAULTS", "part=save,call=rename,file=/medothekPerson.csv,action=fail;"
                                        "part=save,call=unlink,file=/.medothek.undo,action=fail");
        auto noFaults = qScopeGuard([] { qunsetenv("MEDOTHEK_FILE_FAULTS"); });
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(closeWindow(MessageBoxTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(QStringLiteral("Um sie zu verwenden, starten und schließen Sie Medothek zuerst einmal "
                                                "im Ordner der Bibliothek (%1), damit die Dateien dort wieder "
                                                "vollständig sind. Kopieren Sie dann die drei Dateien aus dem Ordner "
                                                "der Kopie in den Ordner der Bibliothek, während Medothek geschlossen "
                                                "ist.")
                                     .arg(QDir::toNativeSeparators(scene.workDir))),
                 qPrintable(errors));
    }
    QStringList copies = rescueFolders(scene.dataHome);
    copies.removeOne(QStringLiteral("Sicherungen")); // the backups
    QCOMPARE(copies.size(), 1);
    const QString rescued = scene.dataHome + QStringLiteral("/medothek/") + copies.first();
    QVERIFY(library.isWithNewMediumIn(rescued));

    {
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QString target = QDir(scene.workDir).filePath(name);
        QVERIFY(QFile::remove(target));
        QVERIFY(QFile::copy(QDir(rescued).filePath(name), target));
    }
    {
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(!shownWindows().contains(MessageBoxTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    QVERIFY(library.isWithNewMediumIn(scene.workDir));
}

void TestExecutable::libraryStaysAsPrivateAsItsFiles_data()
{
    QTest::addColumn<uint>("fileMode");
    QTest::addColumn<QString>("stage");
    for (uint mode : {0600u, 0640u, 0660u}) {
        const QByteArray octal = QByteArray::number(mode, 8);
        // The run's recovery record, before and after the run is killed.
        QTest::newRow("files " + octal + ", a run killed after a change") << mode << "killed";
        // The new files, the kept old ones and the commit record.
        QTest::newRow("files " + octal + ", killed in the middle of the save") << mode << "save";
        // The rescue copy and the backup of the files as they were.
        QTest::newRow("files " + octal + ", a save that fails") << mode << "rescue";
    }
}

// Every file that holds a part of the library (the recovery record, the
// files of a save in progress, backups, rescue copies) is readable by
// another user exactly when the library's own files are, beside them; in
// the user's data folder, by nobody else. The library is root's and a
// group's, in a folder open to all, with a file-creation mask of 022 that
// on its own would make every new file readable by all. Another user is
// the user nobody, and a member of the library's group.
void TestExecutable::libraryStaysAsPrivateAsItsFiles()
{
    QFETCH(uint, fileMode);
    QFETCH(QString, stage);
    if (geteuid() != 0)
        QSKIP("reading the files as another user needs root");
    const passwd *account = getpwnam("nobody");
    if (!account)
        QSKIP("there is no user nobody");
    const gid_t shared = 47110;
    const uid_t member = 47111;
    const mode_t previousMask = ::umask(022);
    auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });

    const Scene scene;
    const Library library(3);
    library.writeInto(scene.workDir);
    // The program's data folder with a backup of the library, as an earlier
    // version made them: the folders open to all.
    const QString backupRoot = scene.dataHome + QStringLiteral("/medothek/Sicherungen");
    const QString libraryBackups = Backup::folderFor(backupRoot, QDir(scene.workDir));
    const QString oldBackup = libraryBackups + QStringLiteral("/2026-12-01_10-00-00");
    QVERIFY(QDir().mkpath(oldBackup));
    library.writeInto(oldBackup);
    for (const QString &folder : {scene.outer.path(), scene.workDir, scene.dataHome,
                                  scene.dataHome + QStringLiteral("/medothek"), backupRoot, libraryBackups, oldBackup})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    for (const QString &folder : {scene.workDir, oldBackup}) {
        for (const QString &name : DatabaseFiles::fileNames()) {
            const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
            QCOMPARE(::chown(path.constData(), 0, shared), 0);
            QCOMPARE(::chmod(path.constData(), fileMode), 0);
        }
    }
    const QString media = QDir(scene.workDir).filePath(DatabaseFiles::mediaFileName());

    // The files below folder that a user reads, run as that user.
    auto readableBy = [](const QStringList &user, const QStringList &files) {
        QProcess reader;
        reader.start(user.first(), user.mid(1)
                         + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                       QStringLiteral("for f; do cat -- \"$f\" >/dev/null 2>&1 && printf '%s\\n' "
                                                      "\"$f\"; done"),
                                       QStringLiteral("sh")}
                         + files);
        reader.waitForFinished(30000);
        return QString::fromLocal8Bit(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    auto filesBelow = [](const QString &root) {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(DatabaseFiles::lockFileName()))
                files << path;
        }
        return files;
    };
    const QList<QPair<QString, QStringList>> others{
        {QStringLiteral("nobody"),
         {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(account->pw_uid),
          QStringLiteral("--regid=%1").arg(account->pw_gid), QStringLiteral("--clear-groups"), QStringLiteral("--")}},
        {QStringLiteral("a member of the group"),
         {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(member), QStringLiteral("--regid=%1").arg(member),
          QStringLiteral("--groups=%1").arg(shared), QStringLiteral("--")}},
    };
    // expected: a file of the library's data that must be there.
    auto check = [&](const QString &when, const QString &expected) {
        QVERIFY2(QFileInfo::exists(expected), qPrintable(when + QStringLiteral(": no ") + expected));
        const QStringList beside = filesBelow(scene.workDir);
        const QStringList inDataFolder = filesBelow(scene.dataHome);
        for (const auto &other : others) {
            const bool readsLibrary = readableBy(other.second, {media}).size() == 1;
            QCOMPARE(readsLibrary, (fileMode & (other.first == QLatin1String("nobody") ? 04 : 040)) != 0);
            const QStringList read = readableBy(other.second, beside + inDataFolder);
            for (const QString &file : beside) {
                QVERIFY2(read.contains(file) == readsLibrary,
                         qPrintable(QStringLiteral("%1: %2 %3 %4").arg(when, other.first,
                                                                       readsLibrary ? "cannot read" : "reads", file)));
            }
            for (const QString &file : inDataFolder)
                QVERIFY2(!read.contains(file), qPrintable(QStringLiteral("%1: %2 reads %3").arg(when, other.first, file)));
        }
    };

    const QString record = QDir(scene.workDir).filePath(RecoveryRecord::fileName());
    if (stage == QLatin1String("killed")) {
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(record).size() > 0 && filesOf(scene.workDir).value(RecoveryRecord::fileName())
                                                                  .contains(NewTitle.toUtf8()),
                                 10000);
        check(QStringLiteral("while running"), record);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
        check(QStringLiteral("after the kill"), record);
    } else if (stage == QLatin1String("save")) {
        const KillAfterSaveStep kill(QStringLiteral("record"));
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QVERIFY(program.crashed());
        check(QStringLiteral("killed while saving"), QDir(scene.workDir).filePath(FileReplacement::commitRecordName()));
        check(QStringLiteral("killed while saving"),
              QDir(scene.workDir).filePath(QStringLiteral(".medothekMedia.csv.new")));
    } else {
        // The persons file, replaced last, cannot be replaced: the others
        // are put back, and the run's library goes to a rescue copy.
        qputenv("MEDOTHEK_FILE_FAULTS", "part=save,call=rename,file=/medothekPerson.csv,action=fail");
        auto noFaults = qScopeGuard([] { qunsetenv("MEDOTHEK_FILE_FAULTS"); });
        Program program(scene.workDir, scene.dataHome);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, NewTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(closeWindow(MessageBoxTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 1);
        QStringList copies = rescueFolders(scene.dataHome);
        copies.removeOne(QStringLiteral("Sicherungen")); // the backups
        QCOMPARE(copies.size(), 1);
        const QString rescued = scene.dataHome + QStringLiteral("/medothek/") + copies.first();
        QVERIFY(library.isWithNewMediumIn(rescued));
        check(QStringLiteral("after the failed save"), QDir(rescued).filePath(DatabaseFiles::mediaFileName()));
        const QString backups = Backup::folderFor(scene.dataHome + QStringLiteral("/medothek/Sicherungen"),
                                                  QDir(scene.workDir));
        QVERIFY2(!filesBelow(backups).isEmpty(), qPrintable(backups));
        // Mode and group as the library's, for the owner of the data folder.
        for (const QString &file : filesBelow(scene.dataHome)) {
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
            QVERIFY2((status.st_mode & 0777) == fileMode, qPrintable(file));
        }
    }
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
