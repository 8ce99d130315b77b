// The real program started in a folder where a sync tool left a conflict
// copy of a database file: the start merges it, says so in a message, moves
// it into the subfolder for merged copies, and the close saves the merged
// library; a kill right before or right after the copy is moved loses
// nothing and merges nothing twice.

#include "conflictintake.h"
#include "databasefiles.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QByteArray Media = "ID \t Typ \t Titel\n"
                         "10\t0\tAlpha\tAutorin A\n"
                         "11\t3\tBeta\t\n";
const QByteArray Persons = "ID \t Name\n20\tLeser A\n";
const QByteArray Loans = "Medium \t Ausgeliehen an\n11\t20\n";
// The other computer added a medium.
const QByteArray TheirMedia = Media + "12\t1\tGamma\tBand G\n";
const QString Copy = QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv");

} // namespace

class TestCopiesOnStart : public QObject
{
    Q_OBJECT

private slots:
    void copyComesInOnce_data();
    void copyComesInOnce();
};

void TestCopiesOnStart::copyComesInOnce_data()
{
    QTest::addColumn<QByteArray>("faults"); // MEDOTHEK_FILE_FAULTS of the first start
    QTest::newRow("no kill") << QByteArray();
    QTest::newRow("kill right before the copy is moved")
        << QByteArray("part=copies,call=rename,action=kill-before");
    QTest::newRow("kill right after the copy is moved") << QByteArray("part=copies,call=rename,action=kill-after");
}

void TestCopiesOnStart::copyComesInOnce()
{
    QFETCH(QByteArray, faults);
    WorkingDirectory dir;
    dir.writeFile(DatabaseFiles::mediaFileName(), Media);
    dir.writeFile(DatabaseFiles::personsFileName(), Persons);
    dir.writeFile(DatabaseFiles::loansFileName(), Loans);
    dir.writeFile(Copy, TheirMedia);
    const QString moved = ConflictIntake::mergedFolderName() + QLatin1Char('/') + Copy;

    {
        if (!faults.isEmpty())
            qputenv("MEDOTHEK_FILE_FAULTS", faults);
        Program program(dir.path());
        qunsetenv("MEDOTHEK_FILE_FAULTS");
        if (faults.isEmpty()) {
            // The message comes once the copy is merged, recorded and moved.
            QVERIFY(program.waitForWindow(MessageBoxTitle));
            QVERIFY(!QFile::exists(dir.filePath(Copy)));
            QVERIFY(QFile::exists(dir.filePath(moved)));
            QVERIFY(answerMessagesUntilTheWindow(program));
            QVERIFY(closeWindow(MainWindowTitle));
            QVERIFY(program.exitedNormally());
            QCOMPARE(program.exitCode(), 0);
            const QByteArray errors = program.errors();
            QVERIFY2(errors.contains(
                         "Konfliktkopien zusammengeführt: 1, nicht lesbar: 0; dadurch in der Bibliothek: 1 neu"),
                     errors.constData());
            QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), TheirMedia);
        } else {
            QVERIFY(program.finished());
            QVERIFY(program.crashed());
            // Before the move the copy is where it was, after it in the
            // subfolder; either way the recovery record holds the merge.
            QCOMPARE(QFile::exists(dir.filePath(Copy)), faults.contains("before"));
            QCOMPARE(QFile::exists(dir.filePath(moved)), faults.contains("after"));
            QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), Media);
        }
    }

    // The next start: after a kill it restores the merged library from the
    // record (and merges a copy still there again, to the same library);
    // the close saves it.
    Program program(dir.path());
    QVERIFY(answerMessagesUntilTheWindow(program));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    const QByteArray errors = program.errors();
    QCOMPARE(errors.contains("Konfliktkopien"), faults.contains("before"));
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), TheirMedia);
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), Persons);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), Loans);
    QVERIFY(!QFile::exists(dir.filePath(Copy)));
    QVERIFY(QFile::exists(dir.filePath(moved)));
    QCOMPARE(QDir(dir.filePath(ConflictIntake::mergedFolderName())).entryList(QDir::Files).size(), 1);
}

QTEST_GUILESS_MAIN(TestCopiesOnStart)
#include "tst_copiesonstart.moc"
