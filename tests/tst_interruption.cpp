// Runs the real program on an X server and ends it from outside: with the
// signals of a logout, of Ctrl+C and of a closed terminal, by the kernel in
// the middle of writing its files, and killed after each step of saving.

#include "databasefiles.h"
#include "realprogram.h"
#include "recoveryrecord.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

struct Files
{
    QByteArray media, persons, loans;

    static Files readFrom(const WorkingDirectory &dir)
    {
        return {dir.readFile(DatabaseFiles::mediaFileName()), dir.readFile(DatabaseFiles::personsFileName()),
                dir.readFile(DatabaseFiles::loansFileName())};
    }
    void writeInto(const WorkingDirectory &dir) const
    {
        dir.writeFile(DatabaseFiles::mediaFileName(), media);
        dir.writeFile(DatabaseFiles::personsFileName(), persons);
        dir.writeFile(DatabaseFiles::loansFileName(), loans);
    }
    bool operator==(const Files &other) const
    {
        return media == other.media && persons == other.persons && loans == other.loans;
    }
};

QStringList filesIn(const WorkingDirectory &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList databaseFileNames()
{
    QStringList names = DatabaseFiles::fileNames();
    names.sort();
    return names;
}

// The record that a run which read old and had changed it to now would have
// left, beside the files.
QByteArray recordOf(const Files &old, const Files &now)
{
    RecoveryRecord::Contents asRead;
    asRead.media = old.media;
    asRead.persons = old.persons;
    asRead.loans = old.loans;
    RecoveryRecord::Contents record;
    record.filesWhenRead = asRead.states();
    record.media = now.media;
    record.persons = now.persons;
    record.loans = now.loans;
    return RecoveryRecord::encode(record);
}

// The media file of each rescue folder below the data folder dataHome.
QList<QByteArray> rescuedMedia(const QString &dataHome)
{
    QList<QByteArray> media;
    const QDir root(dataHome + QStringLiteral("/medothek"));
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(root.filePath(folder + QLatin1Char('/') + DatabaseFiles::mediaFileName()));
        if (file.open(QIODevice::ReadOnly))
            media.append(file.readAll());
    }
    return media;
}

} // namespace

class TestInterruption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalSavesTheRun_data();
    void signalSavesTheRun();
    void signalDuringTheErrorMessageWritesNothing();
    void signalDuringTheRestoreMessageSavesTheRun_data();
    void signalDuringTheRestoreMessageSavesTheRun();
    void killedWhileSavingKeepsTheOldLibrary();
    void killedAtEachStepOfASave_data();
    void killedAtEachStepOfASave();
    void killLosesAtMostTheLastSecond();
    void killWhileWritingTheRecord_data();
    void killWhileWritingTheRecord();
    void keptRecordSurvivesASecondCrash_data();
    void keptRecordSurvivesASecondCrash();
    void mergedRecordSurvivesASecondCrash();
};

void TestInterruption::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

void TestInterruption::signalSavesTheRun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (logout)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (terminal closed)") << SIGHUP;
}

// The run's change is the sample library of a first start, which so far is
// only in memory; the signal must bring it onto the disk.
void TestInterruption::signalSavesTheRun()
{
    QFETCH(int, signalNumber);
    WorkingDirectory dir;
    {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        for (const QString &name : DatabaseFiles::fileNames())
            QVERIFY(!filesIn(dir).contains(name)); // nothing saved yet
        QVERIFY(program.sendSignal(signalNumber));
        QVERIFY(program.finished());
        QVERIFY2(!program.crashed(), "the signal killed the program");
        QCOMPARE(program.exitCode(), 0);
    }
    QCOMPARE(filesIn(dir), databaseFileNames());
    const Files saved = Files::readFrom(dir);
    QVERIFY(saved.media.startsWith(DatabaseFiles::mediaHeader() + "0\t0\tDie Bibel\t\n"));
    QCOMPARE(saved.media.count('\n'), 7);
    QCOMPARE(saved.persons.count('\n'), 5);
    QCOMPARE(saved.loans.count('\n'), 6);

    // What was saved is what a closed window saves, and the next start reads it.
    {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QCOMPARE(program.exitCode(), 0);
    }
    const Files again = Files::readFrom(dir);
    QCOMPARE(again.media, saved.media);
    QCOMPARE(again.persons, saved.persons);
}

// A signal while the read error is shown ends the program without the main
// window and without writing: the damaged files stay for the user to mend.
void TestInterruption::signalDuringTheErrorMessageWritesNothing()
{
    WorkingDirectory dir;
    const Files damaged = {DatabaseFiles::mediaHeader() + "1\t0\tA\t\n1\t0\tB\t\n", DatabaseFiles::personsHeader(),
                           DatabaseFiles::loansHeader()};
    damaged.writeInto(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(program.sendSignal(SIGTERM));
    QVERIFY(program.finished());
    QVERIFY(!program.crashed());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(Files::readFrom(dir) == damaged);
    QCOMPARE(filesIn(dir), databaseFileNames());
}

void TestInterruption::signalDuringTheRestoreMessageSavesTheRun_data()
{
    signalSavesTheRun_data();
}

// A signal while the start says what it restored ends the run as at any
// other moment: the message goes, the main window never shows, and the
// restored library is saved, with the exit status of an orderly end.
void TestInterruption::signalDuringTheRestoreMessageSavesTheRun()
{
    QFETCH(int, signalNumber);
    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n";
    old.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    old.loans = DatabaseFiles::loansHeader() + "1\t3\n";
    old.writeInto(dir);
    Files restored = old;
    restored.media += "4\t3\tVor dem Absturz\t\n";
    dir.writeFile(RecoveryRecord::fileName(), recordOf(old, restored));

    Program program(dir.path());
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(!shownWindows().contains(MainWindowTitle));
    QVERIFY(program.sendSignal(signalNumber));
    QVERIFY(program.finished());
    QVERIFY2(!program.crashed(), "the signal killed the program");
    QCOMPARE(program.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(program.errors());
    QVERIFY2(errors.contains(QStringLiteral("wiederhergestellt:\n\n– 1 Medium hinzugefügt\n")), qPrintable(errors));
    QVERIFY(Files::readFrom(dir) == restored);
    QCOMPARE(filesIn(dir), databaseFileNames());
}

void TestInterruption::keptRecordSurvivesASecondCrash_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message"); // what the second start says of the first record
    QTest::addColumn<bool>("firstRestored"); // by the third start; else the second run's library

    QTest::newRow("the record cannot be read by this user")
        << "unreadable" << "konnte nicht gelesen werden (Zugriff verweigert" << true;
    QTest::newRow("damaged, and the data folder takes nothing")
        << "damaged" << "Die Datei konnte nicht in einen Ordner im Datenordner des Benutzers verschoben werden" << false;
}

// A run is killed after a change. The next start cannot put its record
// anywhere safe, says so, and leaves it; that run is changed and killed
// too. Its own record must not have taken the first one's place: a third
// start, where nothing is in the way any more, brings back one run's
// library and puts the other's into a rescue folder (a damaged record goes
// there as it is).
void TestInterruption::keptRecordSurvivesASecondCrash()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(bool, firstRestored);

    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n";
    old.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    old.loans = DatabaseFiles::loansHeader();
    old.writeInto(dir);
    const QString dataHome = dir.filePath(QStringLiteral("data"));

    // A run with a change, killed.
    auto runAndKill = [&dir](const QString &dataFolder, const QString &title, const QString &recordName) {
        Program program(dir.path(), dataFolder);
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, title));
        QTRY_VERIFY_WITH_TIMEOUT(dir.readFile(recordName).contains(title.toUtf8()), 10000);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
    };
    runAndKill(dataHome, QStringLiteral("Erste Sitzung"), RecoveryRecord::fileName());

    QByteArray first = dir.readFile(RecoveryRecord::fileName());
    const QString blockedData = dir.filePath(QStringLiteral("kein-datenordner"));
    QString secondData = dataHome;
    if (situation == QLatin1String("unreadable")) {
        qputenv("MEDOTHEK_FILE_FAULTS",
                QStringLiteral("call=open,file=/%1,action=fail,errno=13").arg(RecoveryRecord::fileName()).toUtf8());
    } else {
        dir.writeFile(QStringLiteral("kein-datenordner"), "a file, no folder");
        secondData = blockedData;
    }
    if (situation == QLatin1String("damaged")) {
        // The checksum no longer fits; the library in it is still there to read.
        first[first.lastIndexOf("\nENDE") - 1] = first.at(first.lastIndexOf("\nENDE") - 1) == '0' ? '1' : '0';
        dir.writeFile(RecoveryRecord::fileName(), first);
    } else if (situation == QLatin1String("changed")) {
        Files edited = old;
        edited.persons += "9\tVon anderswo\n";
        edited.writeInto(dir);
    }

    const QString secondRecord = RecoveryRecord::fileName(2);
    {
        Program program(dir.path(), secondData);
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Zweite Sitzung")));
        QTRY_VERIFY_WITH_TIMEOUT(dir.readFile(secondRecord).contains("Zweite Sitzung"), 10000);
        QCOMPARE(dir.readFile(RecoveryRecord::fileName()), first);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(errors.contains(QDir::toNativeSeparators(dir.filePath(RecoveryRecord::fileName()))),
                 qPrintable(errors));
    }
    qunsetenv("MEDOTHEK_FILE_FAULTS");
    QCOMPARE(dir.readFile(RecoveryRecord::fileName()), first);

    Program program(dir.path(), dataHome);
    QVERIFY(answerMessagesUntilTheWindow(program));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 0);
    const QByteArray saved = dir.readFile(DatabaseFiles::mediaFileName());
    QCOMPARE(saved.contains("Erste Sitzung"), firstRestored);
    QCOMPARE(saved.contains("Zweite Sitzung"), !firstRestored);
    QStringList left = filesIn(dir);
    left.removeOne(QStringLiteral("kein-datenordner"));
    QCOMPARE(left, databaseFileNames()); // no record left
    // The other run's work is kept in the data folder.
    const QDir rescueRoot(dataHome + QStringLiteral("/medothek"));
    if (situation == QLatin1String("damaged")) {
        bool found = false;
        for (const QString &folder : rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile kept(rescueRoot.filePath(folder + QLatin1Char('/') + RecoveryRecord::fileName()));
            found = found || (kept.open(QIODevice::ReadOnly) && kept.readAll() == first);
        }
        QVERIFY(found);
    } else {
        const QList<QByteArray> rescued = rescuedMedia(dataHome);
        QCOMPARE(rescued.size(), 1);
        QVERIFY(rescued.first().contains(firstRestored ? "Zweite Sitzung" : "Erste Sitzung"));
    }
}

// A crashed run's record over files another program changed since, with a
// data folder that takes no copy: the next start merges the two and goes on
// under that record's name, whose record then holds the merged library. A
// second crash loses neither side: the third start restores the merged
// library with the second run's change, and saves it.
void TestInterruption::mergedRecordSurvivesASecondCrash()
{
    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n";
    old.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    old.loans = DatabaseFiles::loansHeader();
    old.writeInto(dir);
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    {
        Program program(dir.path(), dataHome);
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Erste Sitzung")));
        QTRY_VERIFY_WITH_TIMEOUT(dir.readFile(RecoveryRecord::fileName()).contains("Erste Sitzung"), 10000);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
    }
    Files edited = old;
    edited.persons += "9\tVon anderswo\n";
    edited.writeInto(dir);
    dir.writeFile(QStringLiteral("kein-datenordner"), "a file, no folder");
    {
        Program program(dir.path(), dir.filePath(QStringLiteral("kein-datenordner")));
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(answerMessagesUntilTheWindow(program));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Zweite Sitzung")));
        QTRY_VERIFY_WITH_TIMEOUT(dir.readFile(RecoveryRecord::fileName()).contains("Zweite Sitzung"), 10000);
        const QByteArray record = dir.readFile(RecoveryRecord::fileName());
        QVERIFY(record.contains("Erste Sitzung") && record.contains("Von anderswo"));
        QVERIFY(!QFileInfo::exists(dir.filePath(RecoveryRecord::fileName(2))));
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(QStringLiteral("Die Änderungen jener Sitzung und die des anderen Programms wurden "
                                                "zusammengeführt.")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("konnte nicht als Kopie abgelegt werden")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("Medothek: Bibliothek mit den Dateien zusammengeführt")),
                 qPrintable(errors));
    }

    Program program(dir.path(), dataHome);
    QVERIFY(answerMessagesUntilTheWindow(program));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 0);
    const QByteArray media = dir.readFile(DatabaseFiles::mediaFileName());
    QVERIFY2(media.contains("Erste Sitzung") && media.contains("Zweite Sitzung"), media.constData());
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).contains("Von anderswo"));
    QStringList left = filesIn(dir);
    left.removeOne(QStringLiteral("kein-datenordner"));
    QCOMPARE(left, databaseFileNames()); // no record left
}

// The kernel ends the program with SIGXFSZ while it writes the media file,
// which is larger than the limit: the old files must be untouched, and the
// next start must load the old library and save it again.
void TestInterruption::killedWhileSavingKeepsTheOldLibrary()
{
    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader();
    for (int i = 0; i < 3000; ++i)
        old.media += QByteArray::number(i) + "\t1\tTitel " + QByteArray::number(i) + "\tInterpret\n";
    old.persons = DatabaseFiles::personsHeader() + "5000\tPerson\n";
    old.loans = DatabaseFiles::loansHeader() + "7\t5000\n";
    const qint64 limit = 16 * 1024;
    QVERIFY(old.media.size() > 4 * limit);
    QVERIFY(old.loans.size() < limit); // the loans file, written first, still fits
    old.writeInto(dir);
    // A temporary file that an earlier crash might have left beside the files.
    const QString leftover = DatabaseFiles::mediaFileName() + QStringLiteral(".Xy12Ab");
    dir.writeFile(leftover, "half a medi");

    {
        Program program(dir.path(), QString(), limit);
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QVERIFY2(program.crashed(), "the program was not stopped while it saved");
        QCOMPARE(program.exitCode(), SIGXFSZ);
    }
    QVERIFY(Files::readFrom(dir) == old);

    {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QCOMPARE(program.exitCode(), 0);
    }
    // The old library was loaded and saved again: written as the program
    // writes it, it is the same bytes. What the killed run left is gone; a
    // file that is not the program's stays.
    QVERIFY(Files::readFrom(dir) == old);
    QStringList expectedFiles = databaseFileNames() + QStringList{leftover};
    expectedFiles.sort();
    QCOMPARE(filesIn(dir), expectedFiles);
    QCOMPARE(dir.readFile(leftover), QByteArray("half a medi"));
}

void TestInterruption::killedAtEachStepOfASave_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("newLibrary"); // the next start loads the new library, not the old

    QTest::newRow("first new file written") << "written-1" << false;
    QTest::newRow("second new file written") << "written-2" << false;
    QTest::newRow("third new file written") << "written-3" << false;
    QTest::newRow("old files kept") << "kept" << false;
    QTest::newRow("commit record written") << "record" << true;
    QTest::newRow("first file replaced") << "replaced-1" << true;
    QTest::newRow("second file replaced") << "replaced-2" << true;
    QTest::newRow("third file replaced") << "replaced-3" << true;
    QTest::newRow("new files in place and on the disk") << "placed" << true;
    QTest::newRow("kept old files removed and that on the disk") << "tidied" << true;
    QTest::newRow("commit record removed") << "finished" << true;
}

// A run adds a medium at the keyboard and is killed, through the program's
// test hook, right after one step of saving, as a crash or a power loss
// would stop it. The next start finds the whole old library or the whole new
// one, never a mix, and leaves nothing of the attempt behind. Over the old
// library it restores the run's change from the recovery record (with a
// message), over the new one there is nothing to restore: either way the run's
// change is saved once at the end of the next run.
void TestInterruption::killedAtEachStepOfASave()
{
    QFETCH(QString, step);
    QFETCH(bool, newLibrary);

    WorkingDirectory dir;
    Files saved; // the old library as the program saves it
    saved.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n2\t1\tPlatte\tBand\n";
    saved.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    saved.loans = DatabaseFiles::loansHeader() + "2\t3\n";
    // On the disk with line ends written on Windows, so that each of the
    // three files the run saves differs from the old one.
    Files old = saved;
    for (QByteArray *file : {&old.media, &old.persons, &old.loans})
        file->replace("\n", "\r\n");
    old.writeInto(dir);
    Files changed = saved;
    changed.media += "4\t3\tIm Lauf dazu\t\n";

    {
        const KillAfterSaveStep hook(step);
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Im Lauf dazu")));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QVERIFY2(program.crashed(), "the program was not killed while it saved");
        QCOMPARE(program.exitCode(), SIGKILL);
    }

    Program program(dir.path());
    if (!newLibrary) {
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
    }
    QVERIFY(program.waitForWindow(MainWindowTitle));
    // The files as the start made them before reading.
    QVERIFY(Files::readFrom(dir) == (newLibrary ? changed : old));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(program.errors());
    QCOMPARE(errors.contains(QStringLiteral("wiederhergestellt:\n\n– 1 Medium hinzugefügt\n")), !newLibrary);
    QVERIFY2(!errors.contains(QStringLiteral("nicht übernommen")), qPrintable(errors));
    QVERIFY(Files::readFrom(dir) == changed);
    QCOMPARE(filesIn(dir), databaseFileNames());
}

// A run that is killed a second after a change has the change in its
// recovery record. The next start restores it, says so, and saves it at its
// end; killed again before that, the start after it restores the same run
// once more, not twice.
void TestInterruption::killLosesAtMostTheLastSecond()
{
    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n";
    old.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    old.loans = DatabaseFiles::loansHeader() + "1\t3\n";
    old.writeInto(dir);
    Files changed = old;
    changed.media += "4\t3\tVor dem Absturz\t\n";
    const QString restored = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die "
                                            "Änderungen jener Sitzung wurden wiederhergestellt:\n\n"
                                            "– 1 Medium hinzugefügt\n\n");
    {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Vor dem Absturz")));
        QTest::qWait(1000);
        // The record holds the change by now; on a machine slowed down by
        // other work, it is given a little longer.
        RecoveryRecord::Contents record;
        QTRY_VERIFY_WITH_TIMEOUT(RecoveryRecord::decode(dir.readFile(RecoveryRecord::fileName()), &record)
                                         == RecoveryRecord::Check::Valid
                                     && record.media == changed.media,
                                 5000);
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
    }
    QVERIFY(Files::readFrom(dir) == old);

    for (bool killedAgain : {true, false}) {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(!shownWindows().contains(MainWindowTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        if (killedAgain) {
            QVERIFY(program.sendSignal(SIGKILL));
            QVERIFY(program.finished());
            QVERIFY(Files::readFrom(dir) == old);
            continue;
        }
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QCOMPARE(program.exitCode(), 0);
        const QString errors = QString::fromLocal8Bit(program.errors());
        QVERIFY2(errors.contains(restored), qPrintable(errors));
    }
    QVERIFY(Files::readFrom(dir) == changed);
    QCOMPARE(filesIn(dir), databaseFileNames());
}

void TestInterruption::killWhileWritingTheRecord_data()
{
    QTest::addColumn<int>("killedInRecord");
    QTest::addColumn<bool>("firstChangeRestored");
    QTest::newRow("in the first record: none is left") << 1 << false;
    QTest::newRow("in the second record: the first is left") << 2 << true;
}

// The program dies halfway through writing a recovery record (a test hook
// kills it there): the record before it is left whole, or none at all, and
// what is half written is never applied.
void TestInterruption::killWhileWritingTheRecord()
{
    QFETCH(int, killedInRecord);
    QFETCH(bool, firstChangeRestored);

    WorkingDirectory dir;
    Files old;
    old.media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutor\n";
    old.persons = DatabaseFiles::personsHeader() + "3\tPerson A\n";
    old.loans = DatabaseFiles::loansHeader();
    old.writeInto(dir);
    {
        qputenv("MEDOTHEK_KILL_WHILE_WRITING_RECOVERY", QByteArray::number(killedInRecord));
        Program program(dir.path());
        qunsetenv("MEDOTHEK_KILL_WHILE_WRITING_RECOVERY");
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Erstes")));
        QTest::qWait(1000);
        if (killedInRecord > 1) {
            // After an add the focus is back in the emptied title field:
            // a second medium, added with Enter.
            QCOMPARE(QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), MainWindowTitle}),
                     0);
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                       {QStringLiteral("type"), QStringLiteral("Zweites")}),
                     0);
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}),
                     0);
        }
        // Killed while it wrote the record, perhaps already during the wait.
        QTRY_VERIFY_WITH_TIMEOUT(program.crashed(), 30000);
    }
    QVERIFY(filesIn(dir).contains(RecoveryRecord::fileName() + QStringLiteral(".new")));
    QCOMPARE(filesIn(dir).contains(RecoveryRecord::fileName()), firstChangeRestored);

    Program program(dir.path());
    if (firstChangeRestored) {
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
    }
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 0);
    Files expected = old;
    if (firstChangeRestored)
        expected.media += "4\t3\tErstes\t\n";
    QVERIFY(Files::readFrom(dir) == expected);
    QCOMPARE(filesIn(dir), databaseFileNames());
}

QTEST_GUILESS_MAIN(TestInterruption)
#include "tst_interruption.moc"
