// Runs the real program on an X server and ends it from outside: with the
// signals of a logout, of Ctrl+C and of a closed terminal, and by the kernel
// in the middle of writing its files.

#include "databasefiles.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <algorithm>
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
    QStringList names = {DatabaseFiles::loansFileName(), DatabaseFiles::mediaFileName(),
                         DatabaseFiles::personsFileName()};
    names.sort();
    return names;
}

// The directory holds the three database files and otherwise only files
// named like their temporary files (a database file's name, a dot, more).
bool onlyDatabaseAndTemporaryFiles(const WorkingDirectory &dir)
{
    const QStringList names = databaseFileNames();
    const QStringList files = filesIn(dir);
    for (const QString &name : names) {
        if (!files.contains(name))
            return false;
    }
    for (const QString &file : files) {
        const bool known = std::any_of(names.cbegin(), names.cend(), [&file](const QString &name) {
            return file == name || file.startsWith(name + QLatin1Char('.'));
        });
        if (!known)
            return false;
    }
    return true;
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
    void killedWhileSavingKeepsTheOldLibrary();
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
        QVERIFY(filesIn(dir).isEmpty());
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
    // Beside the three files there are at most temporary files (on Linux the
    // program's are unnamed and vanish with it).
    QVERIFY2(onlyDatabaseAndTemporaryFiles(dir), qPrintable(filesIn(dir).join(QLatin1Char(' '))));

    {
        Program program(dir.path());
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
        QCOMPARE(program.exitCode(), 0);
    }
    // The old library was loaded and saved again: written as the program
    // writes it, it is the same bytes.
    QVERIFY(Files::readFrom(dir) == old);
    QVERIFY(onlyDatabaseAndTemporaryFiles(dir));
    QCOMPARE(dir.readFile(leftover), QByteArray("half a medi"));
}

QTEST_GUILESS_MAIN(TestInterruption)
#include "tst_interruption.moc"
