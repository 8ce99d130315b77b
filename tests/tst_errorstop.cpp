// The error stop ends the process, so each case runs this program again as a
// child that builds the main window in a prepared directory, prints the text
// of every message box it meets and closes the box.

#include "backups.h"
#include "databasefiles.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <cstdio>

using TestSupport::WorkingDirectory;

namespace {

// The parent sets this environment variable in runInChild, and its mere presence makes main() take
// the child branch. Its value is the mode. runChild acts on "save-into-removed-directory", "lend"
// and "add"; with another value, such as "load", the child just builds the window and closes it.
const char ChildMode[] = "MEDOTHEK_ERRORSTOP_CHILD";

// The returned words are part of the text the parent compares, as in "box (critical): ...", so
// changing one breaks the expected outputs further down.
const char *iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return "information";
    case QMessageBox::Warning:
        return "warning";
    case QMessageBox::Critical:
        return "critical";
    default:
        return "no icon";
    }
}

// Arms a handler for the next modal window. The handler arms itself again after each window, so a
// run that shows several boxes in a row is covered by a single call made before the first of them.
void printBoxesAndClose()
{
    TestSupport::onNextModal([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The text leaves as UTF-8 because runInChild decodes the output as UTF-8; the umlauts
            // in the expected messages depend on both ends agreeing.
            std::printf("box (%s): %s\n", iconName(box->icon()), box->text().toUtf8().constData());
            // Standard output is a pipe here and therefore buffered. Without the flush, the text
            // could be lost if the process ends abruptly once the box is closed.
            std::fflush(stdout);
            // For a look at the box, with MEDOTHEK_SCREENSHOT_DIR set.
            static int shown = 0;
            TestSupport::saveScreenshot(box->grab(), QStringLiteral("errorstop-box-%1.png").arg(++shown));
        }
        // Modal windows that are not message boxes are closed too, though not printed. One left
        // open would block the child until the parent's time limit runs out.
        modal->close();
        printBoxesAndClose();
    });
}

// Plays one run of the program. "started" is printed once the window has been built and "saved"
// once it has been destroyed, so the parent can tell from the output how far the run got before an
// error stop ended the process.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(ChildMode);
    // This has to come before the window is built: the files are read during construction, and the
    // box about a damaged file appears before "started" is printed.
    printBoxesAndClose();
    {
        // The inner scope destroys the window before "saved" is printed. In the mode that removes
        // the directory, the failing save happens at the end of this scope, which is why its box
        // follows "started" and "saved" never appears.
        MainWindow window;
        std::printf("started\n");
        std::fflush(stdout);
        // The library has been loaded into memory by now, so removing the directory hits only the
        // save. The current directory is the one the parent passed to runInChild, so this mode
        // must be given a directory that may be lost.
        if (mode == "save-into-removed-directory")
            QDir::current().removeRecursively();
        const LendingStore &store = window.lendingStore();
        // firstKey() needs a map that is not empty, hence both checks. The maps are sorted by ID,
        // so with medium 1 and person 2 the loan written is "1\t2".
        if (mode == "lend" && !store.allMediaMap().isEmpty() && !store.allPersonsMap().isEmpty())
            window.lendMedium(store.allMediaMap().firstKey(), store.allPersonsMap().firstKey());
        // Both additions change the library, so the save at the end of the run has something new
        // to write. The test that counts backups relies on every such run leaving one behind.
        if (mode == "add") {
            window.addPerson(QStringLiteral("Neu"), -1);
            window.addMedium(0, QStringLiteral("Neues Buch"), QStringLiteral("Autor"), -1);
        }
    }
    std::printf("saved\n");
    return 0;
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first to fill its
// table; the slot of the same name without the ending then runs once per row.
class TestErrorStop : public QObject
{
    Q_OBJECT

private slots:
    void stop_data();
    void stop();
    void damagedLineIsShown_data();
    void damagedLineIsShown();
    void damagedFileNamesTheBackupToBringBack();
    void emptiedLoansAfterTheFirstLoanStopTheStart();
    void emptiedFilesStopTheStart_data();
    void emptiedFilesStopTheStart();
    void failedSaveKeepsTheLibrary();
};

namespace {

// What the parent learns about a finished child. The exit code stays -1 with both texts empty when
// the child could not be started, crashed or ran out of time, so it cannot be mistaken for the 0
// or 1 the tests expect.
struct ChildResult
{
    QString output;
    QString errors;
    int exitCode = -1;
};

// Runs this program again in the given directory and waits for its end. The mode travels in the
// environment and not on the command line, so the child needs no arguments.
ChildResult runInChild(const QByteArray &mode, const QString &directory, const QString &dataHome)
{
    QProcess child;
    // The child starts from a full copy of the parent's environment, so search paths and similar
    // settings still hold; only the three variables below are set on top.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildMode), QString::fromLatin1(mode));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Places the child's backups and rescued copies below a folder of the test, so they stay out
    // of the user's own data folder and the tests can look for them there.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(directory);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    // Waits for at most 60 seconds. On a timeout the QProcess destructor kills the child when this
    // function returns, so no process is left over.
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return result;
    result.output = QString::fromUtf8(child.readAllStandardOutput());
    result.errors = QString::fromUtf8(child.readAllStandardError());
    result.exitCode = child.exitCode();
    return result;
}

} // namespace

void TestErrorStop::stop_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<QByteArray>("persons");
    QTest::addColumn<QByteArray>("loans");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<int>("exitCode");

    const QByteArray media = DatabaseFiles::mediaHeader();
    const QByteArray persons = DatabaseFiles::personsHeader();
    const QByteArray loans = DatabaseFiles::loansHeader();
    const QByteArray load("load");

    QTest::newRow("readable files") << load << media + "1\t0\tA\t\n" << persons << loans
                                    << "started\nsaved\n" << "" << 0;
    // The record has three fields; the readable row above has a tab after "A", which makes an
    // empty fourth field and is enough.
    QTest::newRow("damaged media file")
        << load << media + "1\t0\tA\n" << persons << loans
        << QStringLiteral("box (critical): Es gab einen Fehler beim einlesen der Datenbank:\n"
                          "Fehler beim Lesen der Datei 'medothekMedia.csv' in Zeile 2 (Zeile enthält nicht 4 Elemente).\n\n")
        << "" << 1;
    QTest::newRow("loan to a missing person")
        << load << media + "1\t0\tA\t\n" << persons + "2\tP\n" << loans + "1\t2\n1\t5\n"
        << QStringLiteral("box (critical): Es gab einen Fehler beim einlesen der Datenbank:\n"
                          "Fehler beim Lesen der Datei 'medothekLend.csv' in Zeile 3 (ID ist keine Person).\n\n")
        << "1 1\n5 5\n" << 1;
    // An ID of -1 asks for a new ID. In a library that is still empty the first medium gets 0, so
    // the second line, which demands 0 for itself, collides. This message names neither file nor
    // line.
    QTest::newRow("medium under a new ID, then a medium under that ID")
        << load << media + "-1\t0\tA\t\n0\t0\tB\t\n" << persons << loans
        << QStringLiteral("box (critical): Es gab einen Fehler:\nMedium konnte nicht mit vorgegebener ID eingegeben werden.\n")
        << "" << 1;
    QTest::newRow("person under a new ID, then a person under that ID")
        << load << media << persons + "-1\tP\n0\tQ\n" << loans
        << QStringLiteral("box (critical): Es gab einen Fehler:\nPerson konnte nicht mit vorgegebener ID eingegeben werden.\n")
        << "" << 1;
}

void TestErrorStop::stop()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, media);
    QFETCH(QByteArray, persons);
    QFETCH(QByteArray, loans);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(int, exitCode);

    WorkingDirectory dir;
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);

    const ChildResult child = runInChild(mode, dir.path(), dir.filePath(QStringLiteral("data")));
    // A run that succeeds must print exactly the expected text. For a stopped run only the
    // beginning is compared, because the box goes on with details that damagedLineIsShown checks.
    if (exitCode == 0)
        QCOMPARE(child.output, output);
    else
        QVERIFY2(child.output.startsWith(output), qPrintable(child.output));
    // Looks for the expected text anywhere in the error output, so other messages printed there,
    // for instance by Qt, do not fail the row.
    QVERIFY2(child.errors.contains(errors), qPrintable(child.errors));
    QCOMPARE(child.exitCode, exitCode);
    if (exitCode != 0) {
        // Stopped: nothing was written.
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
        QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), persons);
        QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
    }
}

namespace {

// Turns a literal into a byte array without stopping at the first NUL, as the constructor taking
// only a pointer would. The size is deduced from the array and includes the closing NUL, hence the
// minus one: bytes("\0") has Size 2 and gives one NUL byte.
template <int Size>
QByteArray bytes(const char (&text)[Size])
{
    return QByteArray(text, Size - 1); // with the NUL bytes inside
}

// Gives the text as UTF-16 in the byte order of the machine, without a byte order mark. The
// expected texts fit little-endian order: the line break is 0A 00, so a reader that splits at 0A
// leaves the 00 at the start of the next line, and "1" (31 00) is shown as "␀1␀".
QByteArray utf16(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

// In each row, content replaces one file of an otherwise valid library, number is the damaged
// line, shown is that line as the message must print it, and wrong is the start of the
// explanation. Tabs are expected as "⇥" and NUL bytes as "␀".
void TestErrorStop::damagedLineIsShown_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("wrong");

    const QString media = DatabaseFiles::mediaFileName();
    const QString persons = DatabaseFiles::personsFileName();
    const QString loans = DatabaseFiles::loansFileName();
    const QByteArray mediaHeader = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n";
    const QByteArray personsHeader = DatabaseFiles::personsHeader() + "2\tLeser\n";
    const QByteArray loansHeader = DatabaseFiles::loansHeader();
    const QByteArray long1MB(1 << 20, 'x');

    QTest::newRow("media: a missing field") << media << mediaHeader + "3\t2\tFilm\n" << 3 << "3⇥2⇥Film"
                                            << "Die Zeile hat 3 Felder. Ein Medium braucht genau 4 Felder";
    QTest::newRow("media: a tab too many") << media << mediaHeader + "3\t2\tFi\tlm\tRegie\n" << 3
                                           << "3⇥2⇥Fi⇥lm⇥Regie" << "Die Zeile hat 5 Felder.";
    QTest::newRow("media: an ID that is no number") << media << mediaHeader + "drei\t2\tFilm\t\n" << 3
                                                    << "drei⇥2⇥Film⇥" << "Im Feld „ID“ steht „drei“";
    QTest::newRow("media: a type that is no number") << media << mediaHeader + "3\tDVD\tFilm\t\n" << 3
                                                     << "3⇥DVD⇥Film⇥" << "Im Feld „Typ“ steht „DVD“";
    QTest::newRow("media: a file in UTF-16") << media << utf16(mediaHeader) << 2
                                             << "␀1␀⇥␀0␀⇥␀B␀u␀c␀h␀⇥␀A␀u␀t␀o␀r␀i␀n␀"
                                             << "Im Feld „ID“ steht „␀1␀“";
    // The message shows the first 100 characters of a long line and then " …". Here "3⇥2⇥" takes 4
    // of them, which leaves 96 for the x; the persons row has 2 before them and so 98, the loans
    // row none and so 100.
    QTest::newRow("media: a line of 1 MB") << media << mediaHeader + "3\t2\t" + long1MB + "\tRegie\tmehr\n" << 3
                                           << "3⇥2⇥" + QString(96, QLatin1Char('x')) + " …" << "Die Zeile hat 5 Felder";
    QTest::newRow("media: a NUL byte") << media << mediaHeader + bytes("3\0\t2\tFilm\t\n") << 3 << "3␀⇥2⇥Film⇥"
                                       << "Im Feld „ID“ steht „3␀“";
    QTest::newRow("media: an ID taken") << media << mediaHeader + "1\t2\tFilm\t\n" << 3 << "1⇥2⇥Film⇥"
                                        << "Die ID 1 steht schon in einer Zeile davor";

    QTest::newRow("persons: a missing field") << persons << personsHeader + "3\n" << 3 << "3"
                                              << "Die Zeile hat 1 Feld. Eine Person braucht genau 2 Felder";
    // The empty line stands between two records and counts as damage, while the line break that
    // ends a file does not make another line.
    QTest::newRow("persons: an empty line") << persons << personsHeader + "\n3\tP\n" << 3 << ""
                                            << "Die Zeile ist leer.";
    QTest::newRow("persons: a tab too many") << persons << personsHeader + "3\tAnna\tBerg\n" << 3 << "3⇥Anna⇥Berg"
                                             << "Die Zeile hat 3 Felder.";
    QTest::newRow("persons: an ID that is no number") << persons << personsHeader + "3a\tAnna\n" << 3 << "3a⇥Anna"
                                                      << "Im Feld „ID“ steht „3a“";
    // The byte B3 alone is not valid UTF-8. The message must still show it readably, as the
    // Latin-1 character "³", and must not accept it as the number 3.
    QTest::newRow("persons: an ID in Latin-1") << persons << personsHeader + "\xb3\tAnna\n" << 3 << "³⇥Anna"
                                               << "Im Feld „ID“ steht „³“";
    QTest::newRow("persons: a line of 1 MB") << persons << personsHeader + "3\t" + long1MB + "\tx\n" << 3
                                             << "3⇥" + QString(98, QLatin1Char('x')) + " …" << "Die Zeile hat 3 Felder";
    // The damaged line is a single NUL byte with no line break after it, so this row also covers a
    // last line that is not terminated.
    QTest::newRow("persons: a NUL byte") << persons << personsHeader + bytes("\0") << 3 << "␀" << "Die Zeile hat 1 Feld";
    // Media and persons share one range of IDs: 1 belongs to the medium in the media file, so a
    // person cannot have it.
    QTest::newRow("persons: the ID of a medium") << persons << personsHeader + "1\tAnna\n" << 3 << "1⇥Anna"
                                                 << "Die ID 1 steht schon in einer Zeile davor";

    QTest::newRow("loans: a missing field") << loans << loansHeader + "1\n" << 2 << "1"
                                            << "Die Zeile hat 1 Feld. Eine Ausleihe braucht genau 2 Felder";
    QTest::newRow("loans: a tab too many") << loans << loansHeader + "1\t2\t\n" << 2 << "1⇥2⇥"
                                           << "Die Zeile hat 3 Felder";
    QTest::newRow("loans: a person that is no number") << loans << loansHeader + "1\tLeser\n" << 2 << "1⇥Leser"
                                                       << "Im Feld „Ausgeliehen an“ steht „Leser“";
    QTest::newRow("loans: a file in UTF-16") << loans << utf16(loansHeader + "1\t2\n") << 2 << "␀1␀⇥␀2␀"
                                             << "Im Feld „Medium“ steht „␀1␀“";
    QTest::newRow("loans: a line of 1 MB") << loans << loansHeader + long1MB + "\n" << 2
                                           << QString(100, QLatin1Char('x')) + " …" << "Die Zeile hat 1 Feld";
    QTest::newRow("loans: a NUL byte") << loans << loansHeader + bytes("1\t2\0\n") << 2 << "1⇥2␀"
                                       << "Im Feld „Ausgeliehen an“ steht „2␀“";
    QTest::newRow("loans: no such medium") << loans << loansHeader + "7\t2\n" << 2 << "7⇥2"
                                           << "Ein Medium mit der ID 7 gibt es in der Datei medothekMedia.csv nicht.";
    QTest::newRow("loans: no such person") << loans << loansHeader + "1\t7\n" << 2 << "1⇥7"
                                           << "Eine Person mit der ID 7 gibt es in der Datei medothekPerson.csv nicht.";
    // Both lines are the same valid loan. The second is the damaged one, since a medium can be
    // lent only once at a time.
    QTest::newRow("loans: lent twice") << loans << loansHeader + "1\t2\n1\t2\n" << 3 << "1⇥2"
                                       << "Das Medium mit der ID 1 ist schon in einer Zeile davor verliehen";
}

// The message about a damaged line names the file with its folder and the
// line, shows the line readably, says what is wrong and how to mend it
// without losing the library; the program writes nothing.
void TestErrorStop::damagedLineIsShown()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, number);
    QFETCH(QString, shown);
    QFETCH(QString, wrong);

    WorkingDirectory dir;
    QMap<QString, QByteArray> files{
        {DatabaseFiles::mediaFileName(), DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n"},
        {DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "2\tLeser\n"},
        {DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader()},
    };
    // Replaces the valid content under the same key, so exactly one of the three files is damaged.
    files.insert(file, content);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        dir.writeFile(it.key(), it.value());
    const QDir folder(dir.path());
    // The listing is taken after the files are written and before the child runs. Hidden entries
    // are included so that a lock or temporary file left behind would show up in the comparison at
    // the end, as would a data folder made by the child.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const ChildResult child = runInChild("load", dir.path(), dir.filePath(QStringLiteral("data")));
    QCOMPARE(child.exitCode, 1);
    // The line may wrap at zero-width spaces.
    const QString box = QString(child.output).remove(QChar(0x200B));
    QVERIFY2(box.startsWith(QStringLiteral("box (critical): Es gab einen Fehler beim einlesen der Datenbank:\n"
                                           "Fehler beim Lesen der Datei '%1' in Zeile %2 (")
                                .arg(file)
                                .arg(number)),
             qPrintable(box));
    // The last arg() call fills in both texts at once, so a percent sign with a digit in the shown
    // line would not be taken for a placeholder of the explanation.
    QVERIFY2(box.contains(QStringLiteral("\n\nDatei: %1\nZeile %2: %3\n%4")
                              .arg(QDir::toNativeSeparators(folder.absoluteFilePath(file)))
                              .arg(number)
                              .arg(shown, wrong)),
             qPrintable(box.left(3000)));
    QVERIFY2(box.contains(QStringLiteral("• Öffnen Sie die Datei %1 in einem Texteditor, berichtigen Sie Zeile %2,")
                              .arg(file)
                              .arg(number)),
             qPrintable(box.left(3000)));
    // The advice must not tell the user to delete anything, so no word with "lösch" may occur in
    // it, in either case.
    QVERIFY2(!box.contains(QStringLiteral("lösch"), Qt::CaseInsensitive), qPrintable(box.left(3000)));
    // The limit matters for the rows with a line of 1 MB: the box must stay small enough to read
    // however long the damaged line is.
    QVERIFY2(box.size() < 1500, qPrintable(QString::number(box.size())));
    QVERIFY2(!box.contains(QLatin1Char('\t')) && !box.contains(QChar(0)), "control characters in the message");

    // Nothing written, nothing left beside the files.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(dir.readFile(it.key()), it.value());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

// The backup to bring back is the newest that holds the whole library: not
// one that missed a file, nor one that is damaged itself.
void TestErrorStop::damagedFileNamesTheBackupToBringBack()
{
    WorkingDirectory dir;
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    // The path has to be the one the child works out for itself from its data folder and working
    // directory, otherwise it would not find the backups made here.
    const QDir backups(Backup::folderFor(dataHome + QStringLiteral("/tst_errorstop/Sicherungen"), QDir(dir.path())));
    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n";
    const QByteArray persons = DatabaseFiles::personsHeader() + "2\tLeser\n";
    const QByteArray loans = DatabaseFiles::loansHeader() + "1\t2\n";
    // Writes a backup folder by hand. Persons are always valid; the media content and the presence
    // of the loans file vary, which is enough to make a backup damaged or incomplete.
    auto makeBackup = [&backups](const QString &name, const QByteArray &mediaFile, bool withLoans) {
        const QDir backup(backups.filePath(name));
        QVERIFY(backup.mkpath(QStringLiteral(".")));
        QMap<QString, QByteArray> files{{DatabaseFiles::mediaFileName(), mediaFile},
                                        {DatabaseFiles::personsFileName(),
                                         DatabaseFiles::personsHeader() + "2\tLeser\n"}};
        if (withLoans)
            files.insert(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader() + "1\t2\n");
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(backup.filePath(it.key()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
    };
    // Going back from the newest, the child must pass over 13-00-00, whose name marks it as
    // incomplete, 12-00-00 with a damaged media line, and 11-00-00 without loans. That leaves
    // 10-00-00 of the 31st; the sound backup of the 30th shows that the newer of two good ones is
    // taken.
    makeBackup(QStringLiteral("2026-12-30_10-00-00"), media, true);
    makeBackup(QStringLiteral("2026-12-31_10-00-00"), media, true); // the one
    makeBackup(QStringLiteral("2026-12-31_11-00-00"), media, false);
    makeBackup(QStringLiteral("2026-12-31_12-00-00"), media + "kaputt\n", true);
    makeBackup(QStringLiteral("2026-12-31_13-00-00 unvollständig"), media, true);
    dir.writeFile(DatabaseFiles::mediaFileName(), media + "3\t2\tFilm\n");
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);

    const ChildResult child = runInChild("load", dir.path(), dataHome);
    QCOMPARE(child.exitCode, 1);
    const QString expected =
        QStringLiteral("• Oder holen Sie die neueste Sicherung zurück, die die ganze Bibliothek enthält. Sie liegt in "
                       "diesem Ordner:\n%1\nVerschieben Sie dazu, während Medothek geschlossen ist, die Dateien "
                       "medothekMedia.csv, medothekPerson.csv und medothekLend.csv aus dem Ordner\n%2\nan einen "
                       "anderen Ort und kopieren Sie die drei Dateien aus der Sicherung in diesen Ordner.")
            .arg(QDir::toNativeSeparators(backups.filePath(QStringLiteral("2026-12-31_10-00-00"))),
                 QDir::toNativeSeparators(QDir(dir.path()).absolutePath()));
    QVERIFY2(child.output.contains(expected), qPrintable(child.output));
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media + "3\t2\tFilm\n");
}

namespace {

// A snapshot of the three library files by name. Comparing one from before a run with one from
// after shows whether the run wrote to them.
QMap<QString, QByteArray> libraryFiles(const WorkingDirectory &dir)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : DatabaseFiles::fileNames())
        files.insert(name, dir.readFile(name));
    return files;
}

// Cuts a file to 0 bytes; opening it with Truncate is enough, and the destructor closes it. The
// function returns void because QVERIFY leaves it with a plain return on failure.
void emptyFile(const WorkingDirectory &dir, const QString &name)
{
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
}

} // namespace

// A run lends the first medium of a library without loans: the backup of
// its save holds no loans, but the note of the save does. A loans file cut
// to 0 bytes afterwards stops the next start instead of being taken as a
// library without loans.
void TestErrorStop::emptiedLoansAfterTheFirstLoanStopTheStart()
{
    WorkingDirectory dir;
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    dir.writeFile(DatabaseFiles::mediaFileName(), DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n");
    dir.writeFile(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "2\tLeser\n");
    dir.writeFile(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader());

    ChildResult child = runInChild("lend", dir.path(), dataHome);
    QCOMPARE(child.exitCode, 0);
    // Checks that the loan really reached the file. Without it, the emptied file below would not
    // stand for a lost loan.
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), DatabaseFiles::loansHeader() + "1\t2\n");

    emptyFile(dir, DatabaseFiles::loansFileName());
    // Taken after the file was emptied: the stopped start must leave even the empty file as it is,
    // and not fill it with a header.
    const QMap<QString, QByteArray> before = libraryFiles(dir);
    child = runInChild("load", dir.path(), dataHome);
    QCOMPARE(child.exitCode, 1);
    QVERIFY2(child.output.startsWith(QStringLiteral("box (critical): Es gab einen Fehler:\nDie Datei medothekLend.csv im Ordner %1 ist leer")
                                         .arg(QDir::toNativeSeparators(QDir(dir.path()).absolutePath()))),
             qPrintable(child.output));
    QVERIFY2(!child.output.contains(QStringLiteral("started")), qPrintable(child.output));
    // The backup of the save holds the library as it was before the loan.
    const QDir backups(Backup::folderFor(dataHome + QStringLiteral("/tst_errorstop/Sicherungen"), QDir(dir.path())));
    const QStringList kept = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Only the save of the first run made a backup. The stopped start must not add one, or the
    // newest backup would hold the emptied file.
    QCOMPARE(kept.size(), 1);
    QVERIFY2(child.output.contains(QStringLiteral("die neueste Sicherung hält die Bibliothek, wie sie vor diesen "
                                                  "Einträgen war:\n%1\n")
                                       .arg(QDir::toNativeSeparators(backups.filePath(kept.first())))),
             qPrintable(child.output));
    QCOMPARE(libraryFiles(dir), before);
}

void TestErrorStop::emptiedFilesStopTheStart_data()
{
    QTest::addColumn<QStringList>("emptied");
    QTest::newRow("the loans file") << QStringList{DatabaseFiles::loansFileName()};
    QTest::newRow("the media file") << QStringList{DatabaseFiles::mediaFileName()};
    QTest::newRow("media and persons") << QStringList{DatabaseFiles::mediaFileName(), DatabaseFiles::personsFileName()};
    QTest::newRow("all three") << DatabaseFiles::fileNames();
}

// After several saves, files cut to 0 bytes stop the start with a message
// that names them, the folder and the newest backup; the program never
// writes a file of 0 bytes itself.
void TestErrorStop::emptiedFilesStopTheStart()
{
    QFETCH(QStringList, emptied);

    WorkingDirectory dir;
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    dir.writeFile(DatabaseFiles::mediaFileName(), DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n");
    dir.writeFile(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "2\tLeser\n");
    dir.writeFile(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader() + "1\t2\n");
    // Three runs that each change the library leave three backups, so the message has a choice and
    // must name the newest. The loop also checks that every save leaves all three files with
    // content.
    for (int run = 0; run < 3; ++run) {
        QCOMPARE(runInChild("add", dir.path(), dataHome).exitCode, 0);
        for (const QString &name : DatabaseFiles::fileNames())
            QVERIFY2(!dir.readFile(name).isEmpty(), qPrintable(name));
    }
    const QDir backups(Backup::folderFor(dataHome + QStringLiteral("/tst_errorstop/Sicherungen"), QDir(dir.path())));
    QStringList kept = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(kept.size(), 3);
    // The names begin with date and time from the largest unit to the smallest, so sorting them as
    // text puts the newest last.
    kept.sort();

    for (const QString &name : emptied)
        emptyFile(dir, name);
    const QMap<QString, QByteArray> before = libraryFiles(dir);
    const ChildResult child = runInChild("load", dir.path(), dataHome);
    QCOMPARE(child.exitCode, 1);
    const QString folderText = QDir::toNativeSeparators(QDir(dir.path()).absolutePath());
    // The message uses the singular for one file and the plural for several, and lists the names
    // in the order of the row, separated by commas.
    QVERIFY2(child.output.startsWith(
                 QStringLiteral("box (critical): Es gab einen Fehler:\n%1 %2 im Ordner %3 ")
                     .arg(emptied.size() == 1 ? QStringLiteral("Die Datei") : QStringLiteral("Die Dateien"),
                          emptied.join(QStringLiteral(", ")), folderText)),
             qPrintable(child.output));
    QVERIFY2(child.output.contains(QDir::toNativeSeparators(backups.filePath(kept.last())) + QStringLiteral("\n\n")),
             qPrintable(child.output));
    QVERIFY2(child.output.contains(QStringLiteral("in den Ordner %1, während Medothek geschlossen ist").arg(folderText)),
             qPrintable(child.output));
    QCOMPARE(libraryFiles(dir), before);
}

void TestErrorStop::failedSaveKeepsTheLibrary()
{
    // The working directory disappears during the run: the library cannot be
    // written there and goes to a rescue folder in the user's data folder.
    WorkingDirectory outer;
    // The working directory and the data folder lie side by side, so the child can remove the
    // first without taking away the place for the rescued copy. The directory starts out empty,
    // which makes the child begin with the sample library.
    const QString workDir = outer.filePath(QStringLiteral("work"));
    const QString dataHome = outer.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(workDir));

    const ChildResult child = runInChild("save-into-removed-directory", workDir, dataHome);
    QCOMPARE(child.exitCode, 1);
    QVERIFY2(child.output.startsWith(QStringLiteral("started\nbox (critical): Die Bibliothek konnte nicht gespeichert werden.\n"
                                                     "Datei: medothekLend.csv\nGrund: ")),
             qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("saved")));

    const QDir rescueRoot(dataHome + QStringLiteral("/tst_errorstop"));
    const QStringList folders = rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // There must be exactly one folder, the rescued copy. A second one, such as a folder of
    // backups, would make first() ambiguous.
    QCOMPARE(folders.size(), 1);
    const QString folder = rescueRoot.filePath(folders.first());
    QVERIFY2(child.output.contains(QStringLiteral("Eine Kopie der Bibliothek wurde in diesem Ordner abgelegt:\n")
                                   + QDir::toNativeSeparators(folder)),
             qPrintable(child.output));
    QVERIFY2(child.errors.contains(QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.")),
             qPrintable(child.errors));

    // The rescued library is the sample library the run started with.
    QFile persons(QDir(folder).filePath(DatabaseFiles::personsFileName()));
    QVERIFY(persons.open(QIODevice::ReadOnly));
    // The expected content is spelled out in full, header included, and not built from
    // DatabaseFiles, so a change to the sample persons or to the format of the file shows up here.
    QCOMPARE(persons.readAll(), QByteArray("ID \t Name\n6\tHans\n7\tKlaus\n8\tGabi\n9\tBrunhilde\n"));
}

int main(int argc, char **argv)
{
    // This has to come first: runChild creates its own QApplication, of which a process may have
    // only one, and a child that went on to the tests would start children in turn.
    if (qEnvironmentVariableIsSet(ChildMode))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestErrorStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorstop.moc"
