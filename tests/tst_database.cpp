/*
 * Checks how a library of media, persons and loans is read from its three files and written back
 * to them, including saves that are cut short or meet failing system calls. Reading goes through
 * readDatabase into a RecordingTarget, whose list of calls is compared with the expected one;
 * writing goes from a LendingStore through writeDatabase into a temporary folder, whose contents
 * are compared as "name=content" strings. Stopped saves are built by hand as folder states and
 * given to completeInterruptedSave. Failing calls are injected through the test hook of
 * FileSystem, which is shared by the whole process, so a test that sets the hook has to clear it
 * again before other file work.
 */
#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "filereplacement.h"
#include "filesystem.h"
#include "lendingstore.h"
#include "recoveryrecord.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::WorkingDirectory;

namespace {

// Stands in for the main window while loading: stores what the reader hands
// on and notes every call.
struct RecordingTarget
{
    // Also handed to readDatabase beside the target, so the reader and the callbacks work on the
    // same library.
    LendingStore store;
    // One line per accepted call in the order of arrival: "M id type [title] [detail]", "P id
    // [name]" or "L medium person". The brackets make blanks at the ends of a text visible in a
    // comparison.
    QStringList calls;
    LoadTarget target;

    // The three callbacks capture this, so the object has to stay where it was made: a copy would
    // carry callbacks that still write into the first object's store and list.
    RecordingTarget()
    {
        target.addMedium = [this](int type, const QString &title, const QString &detail, int id) {
            Medium *medium = createMedium(type, title, detail);
            // ID -1 is the request for a new ID; other values, negative ones included, are taken
            // as they stand.
            const bool stored = id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id);
            // The store has not taken over a medium it refused, so it is deleted here. The -1
            // tells the reader of the refusal, and nothing is noted, which is why a duplicate
            // leaves no "M" line in the expected calls.
            if (!stored) {
                delete medium;
                return -1;
            }
            // Noted after the insertion, because a new ID is known only then: with 5 in the store,
            // a record with ID -1 is noted as "M 6 ...". Title and detail go in with one arg call,
            // so a "%4" inside a title would not be taken for a place marker.
            calls.append(QStringLiteral("M %1 %2 [%3] [%4]").arg(medium->id()).arg(type).arg(title, detail));
            return medium->id();
        };
        target.addPerson = [this](const QString &name, int id) {
            auto *person = new Person(name);
            // Same contract as for media: the person belongs to the store on success and is
            // deleted here on refusal. Media and persons share one range of IDs, so a person can
            // also be refused because of a medium.
            const bool stored = id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id);
            if (!stored) {
                delete person;
                return -1;
            }
            calls.append(QStringLiteral("P %1 [%2]").arg(person->id()).arg(name));
            return person->id();
        };
        // Has no way to refuse a loan. A faulty loan line must be stopped before this call, and
        // the rows below prove it by having no "L" line for it.
        target.lendMedium = [this](int mediumId, int personId) {
            calls.append(QStringLiteral("L %1 %2").arg(mediumId).arg(personId));
            store.setLoan(mediumId, personId); // as the window's lending does
        };
    }
};

// Taken from the program, so the rows below follow a changed header by themselves. The exact bytes
// are spelled out in writtenFilesAreExact, which is where such a change shows up.
const QByteArray MediaHeader = DatabaseFiles::mediaHeader();
const QByteArray PersonsHeader = DatabaseFiles::personsHeader();
const QByteArray LoansHeader = DatabaseFiles::loansHeader();

QString mediaError(int line, const char *remark)
{
    return QStringLiteral("Fehler beim Lesen der Datei 'medothekMedia.csv' in Zeile %1%2")
        .arg(line)
        .arg(QString::fromUtf8(remark));
}

QString personsError(int line, const char *remark)
{
    return QStringLiteral("Fehler beim Lesen der Datei 'medothekPerson.csv' in Zeile %1%2")
        .arg(line)
        .arg(QString::fromUtf8(remark));
}

QString loansError(int line, const char *remark)
{
    return QStringLiteral("Fehler beim Lesen der Datei 'medothekLend.csv' in Zeile %1%2")
        .arg(line)
        .arg(QString::fromUtf8(remark));
}

// A null QByteArray leaves the file out; an empty one writes a file of 0 bytes.
void writeFiles(const WorkingDirectory &dir, const QByteArray &media, const QByteArray &persons,
                const QByteArray &loans)
{
    // The test is isNull and not isEmpty because QByteArray("") is empty but not null, and a file
    // of 0 bytes is a case of its own.
    if (!media.isNull())
        dir.writeFile(DatabaseFiles::mediaFileName(), media);
    if (!persons.isNull())
        dir.writeFile(DatabaseFiles::personsFileName(), persons);
    if (!loans.isNull())
        dir.writeFile(DatabaseFiles::loansFileName(), loans);
}

// The files of a folder, hidden ones included, as "name=content" in name
// order; and the other way round.
QStringList folderContents(const WorkingDirectory &dir)
{
    // Hidden files must be listed because the working files of a save start with a dot. Subfolders
    // are left out, so a folder made by a test does not disturb a comparison. The expected lists
    // have to be in name order too: medothekLend.csv, medothekMedia.csv, medothekPerson.csv.
    QStringList files;
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.append(name + QLatin1Char('=') + QString::fromUtf8(dir.readFile(name)));
    return files;
}

void fillFolder(const WorkingDirectory &dir, const QStringList &files)
{
    for (const QString &file : files) {
        // Split at the first equals sign, so the content may hold further ones. An entry such as
        // ".medothek.undo=" gives a file of 0 bytes; an entry without the sign is not provided
        // for.
        const int split = file.indexOf(QLatin1Char('='));
        dir.writeFile(file.left(split), file.mid(split + 1).toUtf8());
    }
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to get the rows
// for the test of the same name. Each test makes its own folder and store, so the tests do not
// depend on their order.
class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void unreadableFileIsAnError();
    void writtenFilesAreExact();
    void roundTrip();
    void savingIsAllOrNothing_data();
    void savingIsAllOrNothing();
    void interruptedSaveIsCompleted_data();
    void interruptedSaveIsCompleted();
    void rescueCopy();
    void writeProtectedFileStopsTheSave();
    void failingCalls_data();
    void failingCalls();
    void permissionsThatCannotBeSet_data();
    void permissionsThatCannotBeSet();
};

void TestDatabase::reading_data()
{
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<QByteArray>("persons");
    QTest::addColumn<QByteArray>("loans");
    // What RecordingTarget must have noted, in this order: media, then persons, then loans, as a
    // loan can be checked only against media and persons that are already there.
    QTest::addColumn<QStringList>("calls");
    // An empty text means that reading must succeed; the test derives the expected return value
    // from it.
    QTest::addColumn<QString>("error");
    // Filled in the rows where a loan's second ID is no person: the two fields of that line, each
    // as its text, a blank and the number read from it.
    QTest::addColumn<QByteArray>("diagnostics");

    const QByteArray none; // no such file
    // Empty but not null, so writeFiles creates the file; with none it does not.
    const QByteArray empty(""); // a file of 0 bytes

    QTest::newRow("no files") << none << none << none << QStringList() << QString() << QByteArray();
    QTest::newRow("empty files") << empty << empty << empty << QStringList() << QString() << QByteArray();
    QTest::newRow("header-only files")
        << MediaHeader << PersonsHeader << LoansHeader << QStringList() << QString() << QByteArray();
    QTest::newRow("a library with loans")
        << MediaHeader + "4\t1\tAlbum\tBand\n2\t0\tRoman\t\n"
        << PersonsHeader + "7\tPerson A\n"
        << LoansHeader + "4\t7\n2\t7\n"
        << QStringList{"M 4 1 [Album] [Band]", "M 2 0 [Roman] []", "P 7 [Person A]", "L 4 7", "L 2 7"}
        << QString() << QByteArray();
    // Without a header the first line must not be lost. A minus sign belongs to a number, so "-3"
    // makes the line a record with the ordinary ID -3.
    QTest::newRow("a first line that starts with a number is a record")
        << QByteArray("1\t0\tErster\t\n2\t0\tZweiter\t\n") << QByteArray("-3\tOhne Kopfzeile\n")
        << QByteArray("1\t-3\n")
        << QStringList{"M 1 0 [Erster] []", "M 2 0 [Zweiter] []", "P -3 [Ohne Kopfzeile]", "L 1 -3"} << QString()
        << QByteArray();
    QTest::newRow("a first line that is a record is checked like every record")
        << QByteArray("1\t0\tDrei Felder\n") << none << none << QStringList() << mediaError(1, " (Zeile enthält nicht 4 Elemente).")
        << QByteArray();
    QTest::newRow("a first line that is a loan of no medium")
        << MediaHeader + "1\t0\tA\t\n" << none << QByteArray("5\t1\n") << QStringList{"M 1 0 [A] []"}
        << loansError(1, " (ID ist kein Medium).") << QByteArray();
    // An empty first line passes as a header too, and so does "x1", where the digit comes second.
    // The same empty line further down is an error, as a later row shows.
    QTest::newRow("a first line that does not start with a number is skipped")
        << QByteArray("ID\tTyp\tTitel\tDetail\n1\t0\tA\t\n") << QByteArray("\n2\tP\n")
        << QByteArray("x1\t2\n1\t2\n") << QStringList{"M 1 0 [A] []", "P 2 [P]", "L 1 2"} << QString()
        << QByteArray();
    QTest::newRow("last line without line feed")
        << MediaHeader + "1\t2\tFilm\tRegie" << none << none
        << QStringList{"M 1 2 [Film] [Regie]"} << QString() << QByteArray();
    // The headers have blanks around their tabs, but in records only the tab separates, and
    // trimming would change the user's texts.
    QTest::newRow("blanks around tabs stay in texts, UTF-8 is decoded")
        << MediaHeader + "1\t0\t  Über Bücher \t Ärger \n" << none << none
        << QStringList{QStringLiteral("M 1 0 [  Über Bücher ] [ Ärger ]")} << QString() << QByteArray();
    // The bytes FC, 80, 84 and 93 stand for ü, €, „ and “ in Windows-1252, and none of them forms
    // valid UTF-8 where it stands here.
    QTest::newRow("a text that is not UTF-8 is read as Windows-1252")
        << MediaHeader + "1\t0\tM\xfcller \x80 \x84Zitat\x93\tSch\xf6n\n" << PersonsHeader + "2\tJos\xe9\n" << none
        << QStringList{QStringLiteral("M 1 0 [Müller € „Zitat“] [Schön]"), QStringLiteral("P 2 [José]")}
        << QString() << QByteArray();
    // Decoding is decided sequence by sequence and not once per text: C3 9F stays ß while the lone
    // FC in the same title becomes ü. The literal is split before the "e" because a hex escape
    // takes in every hex digit that follows, so \x9Fe would be read as one escape.
    QTest::newRow("UTF-8 with stray Windows-1252 bytes keeps its UTF-8")
        << MediaHeader + "1\t0\tStra\xC3\x9F" "e \xFC\t\xE2\x82\xAC \x80 \xF0\x9F\x8E\xBC\x93\n"
        << PersonsHeader + "2\t\xC3\x96\xE9\xC3\x9F\n" << none
        << QStringList{QStringLiteral("M 1 0 [Straße ü] [€ € \U0001F3BC“]"), QStringLiteral("P 2 [Öéß]")}
        << QString() << QByteArray();
    // 81, 8D, 8F, 90 and 9D have no character in Windows-1252 and become the code points of the
    // same number, so no byte is dropped or replaced by a question mark. FF is defined there, as
    // ÿ.
    QTest::newRow("bytes that Windows-1252 leaves undefined stand for themselves")
        << MediaHeader + "1\t3\t\x81\x8d\x8f\x90\x9d\xff\t\n" << none << none
        << QStringList{QStringLiteral("M 1 3 [\u0081\u008D\u008F\u0090\u009D\u00FF] []")} << QString() << QByteArray();
    // C0 AF is an overlong form, ED A0 80 a surrogate, C3 before a tab lacks its second byte, and
    // F4 90 80 80 lies above U+10FFFF. Each byte is then read singly, so 80 turns into the euro
    // sign: ED A0 80 gives í, a no-break space and €.
    QTest::newRow("overlong, surrogate and cut UTF-8 are not UTF-8")
        << MediaHeader + "1\t0\t\xc0\xaf\t\xed\xa0\x80\n2\t0\t\xc3\t\xf4\x90\x80\x80\n" << none << none
        << QStringList{QStringLiteral("M 1 0 [\u00C0\u00AF] [\u00ED\u00A0€]"),
                       QStringLiteral("M 2 0 [\u00C3] [\u00F4\u0090€€]")}
        << QString() << QByteArray();
    // Here the mark stands inside a title and is kept as U+FEFF; only at the start of a file is it
    // dropped.
    QTest::newRow("a text that is UTF-8 stays UTF-8, a byte-order mark in it too")
        << MediaHeader + "1\t0\t\xef\xbb\xbfM\xc3\xbcller\t\xe2\x82\xac\n" << none << none
        << QStringList{QStringLiteral("M 1 0 [\uFEFFMüller] [€]")} << QString() << QByteArray();
    // 2147483647 is the largest int. Unknown types must survive reading, or the next save would
    // change the record.
    QTest::newRow("type codes outside 0 to 2 are passed on as they stand")
        << MediaHeader + "1\t3\tA\t\n2\t7\tB\tx\n3\t-1\tC\t\n4\t2147483647\tD\ty\n" << none << none
        << QStringList{"M 1 3 [A] []", "M 2 7 [B] [x]", "M 3 -1 [C] []", "M 4 2147483647 [D] [y]"} << QString()
        << QByteArray();
    // The last line of the loans file ends in a carriage return without a line feed, which must
    // not become part of the person's ID.
    QTest::newRow("line ends written on Windows")
        << MediaHeader + "1\t0\tBuch\tAutor\r\n" << PersonsHeader + "2\tName\r\n"
        << LoansHeader + "1\t2\r"
        << QStringList{"M 1 0 [Buch] [Autor]", "P 2 [Name]", "L 1 2"} << QString() << QByteArray();
    // chopped(1) takes the line feed off the header, so these files contain none at all. That
    // matters because in a file with line feeds a carriage return inside a line is part of the
    // text, as the row after next shows.
    QTest::newRow("carriage returns as the only line ends")
        << MediaHeader.chopped(1) + "\r1\t0\tBuch\tAutor\r2\t3\tSkript\t\r" << PersonsHeader.chopped(1) + "\r3\tName"
        << LoansHeader.chopped(1) + "\r1\t3\r"
        << QStringList{"M 1 0 [Buch] [Autor]", "M 2 3 [Skript] []", "P 3 [Name]", "L 1 3"} << QString()
        << QByteArray();
    QTest::newRow("carriage-return line ends: an empty line is reported with its number")
        << MediaHeader.chopped(1) + "\r1\t0\tA\t\r\r" << none << none
        << QStringList{"M 1 0 [A] []"} << mediaError(3, " (Zeile enthält nicht 4 Elemente).") << QByteArray();
    // The carriage return right before the line feed belongs to the line end and goes; the one
    // before "C" becomes a blank, giving the detail " C". Saving writes a blank for it as well, so
    // a reading and a save agree.
    QTest::newRow("a carriage return inside a text becomes the blank it is saved as")
        << MediaHeader + "1\t0\tA\rB\t\rC\r\n" << PersonsHeader + "2\tN\rM\n" << none
        << QStringList{"M 1 0 [A B] [ C]", "P 2 [N M]"} << QString() << QByteArray();
    // The new ID is one above the 5 already there. Only -1 has this meaning: the person's -2 is an
    // ordinary ID.
    QTest::newRow("ID -1 asks for a new ID")
        << MediaHeader + "5\t0\tA\t\n-1\t0\tB\t\n" << PersonsHeader + "-2\tP\n" << none
        << QStringList{"M 5 0 [A] []", "M 6 0 [B] []", "P -2 [P]"} << QString() << QByteArray();
    // A byte-order mark at the start of a file (editors on Windows write
    // one) is no part of its first line, a header or a record.
    const QByteArray mark = "\xEF\xBB\xBF";
    QTest::newRow("a byte-order mark before the headers")
        << mark + MediaHeader + "1\t0\tA\t\n" << mark + PersonsHeader + "2\tP\n" << mark + LoansHeader + "1\t2\n"
        << QStringList{"M 1 0 [A] []", "P 2 [P]", "L 1 2"} << QString() << QByteArray();
    // If the mark stayed in the line, the line would not start with a number, would pass as a
    // header, and its record would be lost without an error.
    QTest::newRow("a byte-order mark before a first line that is a record")
        << mark + "1\t0\tA\t\n" << mark + "2\tP\n3\tQ\n" << mark + "1\t2\r\n"
        << QStringList{"M 1 0 [A] []", "P 2 [P]", "P 3 [Q]", "L 1 2"} << QString() << QByteArray();
    QTest::newRow("a byte-order mark alone")
        << mark << mark + "\n" << mark << QStringList() << QString() << QByteArray();
    QTest::newRow("a byte-order mark before an error in the first record: line 1")
        << mark + "1\t0\tA\n" << none << none << QStringList() << mediaError(1, " (Zeile enthält nicht 4 Elemente).")
        << QByteArray();

    // Errors: reading stops at the first faulty line.
    QTest::newRow("empty line between records")
        << MediaHeader + "1\t0\tA\t\n\n2\t0\tB\t\n" << PersonsHeader + "3\tP\n" << none
        << QStringList{"M 1 0 [A] []"} << mediaError(3, " (Zeile enthält nicht 4 Elemente).")
        << QByteArray();
    QTest::newRow("blank line at the end")
        << MediaHeader + "1\t0\tA\t\n\n" << none << none
        << QStringList{"M 1 0 [A] []"} << mediaError(3, " (Zeile enthält nicht 4 Elemente).")
        << QByteArray();
    // The header names three columns, but a media record has four fields, the detail being the
    // last. An empty detail still needs its tab.
    QTest::newRow("three fields as the header suggests")
        << MediaHeader + "1\t0\tA\n" << none << none
        << QStringList() << mediaError(2, " (Zeile enthält nicht 4 Elemente).") << QByteArray();
    QTest::newRow("five fields")
        << MediaHeader + "1\t0\tA\tB\tC\n" << none << none
        << QStringList() << mediaError(2, " (Zeile enthält nicht 4 Elemente).") << QByteArray();
    QTest::newRow("medium ID twice")
        << MediaHeader + "1\t0\tA\t\n1\t1\tB\t\n" << none << none
        << QStringList{"M 1 0 [A] []"} << mediaError(3, " (ID bereits vorhanden).") << QByteArray();
    // In the empty store the first -1 gets ID 0. The second is reported as a duplicate although
    // the ID asked for was a new one, so a file can use -1 for one medium at most.
    QTest::newRow("ID -1 twice")
        << MediaHeader + "-1\t0\tA\t\n-1\t1\tB\t\n" << none << none
        << QStringList{"M 0 0 [A] []"} << mediaError(3, " (ID bereits vorhanden).") << QByteArray();
    // IDs are unique across media and persons together. The loans file is valid here, but no "L"
    // is expected, because the error in the persons file ends the reading.
    QTest::newRow("person with a medium's ID")
        << MediaHeader + "1\t0\tA\t\n" << PersonsHeader + "2\tP\n1\tQ\n" << LoansHeader + "1\t2\n"
        << QStringList{"M 1 0 [A] []", "P 2 [P]"} << personsError(3, " (ID bereits vorhanden).")
        << QByteArray();
    QTest::newRow("person line with three fields")
        << none << PersonsHeader + "1\tP\tx\n" << none
        << QStringList() << personsError(2, " (Zeile enthält nicht 2 Elemente).") << QByteArray();
    QTest::newRow("ID that is no number")
        << MediaHeader + "x\t0\tA\t\n" << none << none
        << QStringList() << mediaError(2, " (Zeile enthält keine gültige Zahl).") << QByteArray();
    QTest::newRow("empty ID")
        << none << PersonsHeader + "\tP\n" << none
        << QStringList() << personsError(2, " (Zeile enthält keine gültige Zahl).") << QByteArray();
    QTest::newRow("type that is no number")
        << MediaHeader + "1\tBuch\tA\t\n" << none << none
        << QStringList() << mediaError(2, " (Zeile enthält keine gültige Zahl).") << QByteArray();
    // One more than the largest int, 2147483647: it must be an error and not wrap round to a
    // negative ID.
    QTest::newRow("ID beyond the int range")
        << MediaHeader + "2147483648\t0\tA\t\n" << none << none
        << QStringList() << mediaError(2, " (Zeile enthält keine gültige Zahl).") << QByteArray();
    QTest::newRow("loan person ID that is no number")
        << MediaHeader + "1\t0\tA\t\n" << PersonsHeader + "2\tP\n" << LoansHeader + "1\tP\n"
        << QStringList{"M 1 0 [A] []", "P 2 [P]"} << loansError(2, " (Zeile enthält keine gültige Zahl).")
        << QByteArray();
    // The first field is looked up among the media before the second is read as a number, so the
    // message is about the missing medium and not about the "x".
    QTest::newRow("loan of a missing medium to no number: the medium counts first")
        << none << none << LoansHeader + "99\tx\n"
        << QStringList() << loansError(2, " (ID ist kein Medium).") << QByteArray();
    QTest::newRow("loan line with one field")
        << none << none << LoansHeader + "1\n"
        << QStringList() << loansError(2, " (Zeile enthält nicht 2 Elemente).") << QByteArray();
    QTest::newRow("loan of neither medium nor person")
        << none << none << LoansHeader + "8\t9\n"
        << QStringList() << loansError(2, " (ID ist kein Medium).") << QByteArray();
    // The blank before the 2 does not keep it from being read as a number, but the diagnostics
    // show the field as it stands in the file: " 2" and 2 give the line " 2 2".
    QTest::newRow("loan to a medium's ID instead of a person")
        << MediaHeader + "1\t0\tA\t\n2\t0\tB\t\n" << none << LoansHeader + "1\t 2\n"
        << QStringList{"M 1 0 [A] []", "M 2 0 [B] []"} << loansError(2, " (ID ist keine Person).")
        << QByteArray("1 1\n 2 2\n");
    // One medium is with one person: a second line for it would take it
    // from the first borrower at the next save.
    QTest::newRow("a medium lent to two persons")
        << MediaHeader + "1\t0\tA\t\n" << PersonsHeader + "2\tP\n3\tQ\n" << LoansHeader + "1\t2\n1\t3\n"
        << QStringList{"M 1 0 [A] []", "P 2 [P]", "P 3 [Q]", "L 1 2"}
        << loansError(3, " (Medium ist bereits verliehen).") << QByteArray();
    QTest::newRow("a medium lent to the same person twice")
        << MediaHeader + "1\t0\tA\t\n2\t0\tB\t\n" << PersonsHeader + "3\tP\n"
        << LoansHeader + "1\t3\n2\t3\n1\t3\n"
        << QStringList{"M 1 0 [A] []", "M 2 0 [B] []", "P 3 [P]", "L 1 3", "L 2 3"}
        << loansError(4, " (Medium ist bereits verliehen).") << QByteArray();
    QTest::newRow("a medium lent twice, the second time to nobody: the missing person counts first")
        << MediaHeader + "1\t0\tA\t\n" << PersonsHeader + "3\tP\n" << LoansHeader + "1\t3\n1\t9\n"
        << QStringList{"M 1 0 [A] []", "P 3 [P]", "L 1 3"} << loansError(3, " (ID ist keine Person).")
        << QByteArray("1 1\n9 9\n");
    QTest::newRow("a faulty media file keeps the others unread")
        << MediaHeader + "1\n" << PersonsHeader + "2\tP\n" << LoansHeader + "x\n"
        << QStringList() << mediaError(2, " (Zeile enthält nicht 4 Elemente).") << QByteArray();
    // Nothing is rolled back after an error: the caller has a partly filled library and must go by
    // the return value before using it.
    QTest::newRow("records before the faulty line stay")
        << MediaHeader + "1\t0\tA\t\n2\t0\tB\t\n" << PersonsHeader + "3\tP\n" << LoansHeader + "1\t3\n2\t4\n"
        << QStringList{"M 1 0 [A] []", "M 2 0 [B] []", "P 3 [P]", "L 1 3"}
        << loansError(3, " (ID ist keine Person).") << QByteArray("2 2\n4 4\n");
}

// Runs one row: writes the files, reads them into a fresh RecordingTarget and compares calls,
// message, return value and diagnostics.
void TestDatabase::reading()
{
    QFETCH(QByteArray, media);
    QFETCH(QByteArray, persons);
    QFETCH(QByteArray, loans);
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    QFETCH(QByteArray, diagnostics);

    WorkingDirectory dir;
    writeFiles(dir, media, persons, loans);

    RecordingTarget recorder;
    // Collects the diagnostics in memory; it has to be open for writing before the reader gets it.
    QBuffer diagnosticsOut;
    diagnosticsOut.open(QIODevice::WriteOnly);
    QString message;
    const bool ok = readDatabase(QDir(dir.path()), recorder.store, recorder.target, &diagnosticsOut, &message);

    QCOMPARE(recorder.calls, calls);
    QCOMPARE(message, error);
    // Return value and message must agree: false comes with a text, true with none.
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(diagnosticsOut.data(), diagnostics);
}

void TestDatabase::unreadableFileIsAnError()
{
    // A folder in place of the persons file: it exists but cannot be read.
    WorkingDirectory dir;
    // The null array keeps the persons file from being written, which leaves its name free for the
    // folder made next.
    writeFiles(dir, MediaHeader + "1\t0\tA\t\n", QByteArray(), LoansHeader + "1\t2\n");
    QVERIFY(QDir(dir.path()).mkdir(DatabaseFiles::personsFileName()));

    RecordingTarget recorder;
    QString message;
    QVERIFY(!readDatabase(QDir(dir.path()), recorder.store, recorder.target, nullptr, &message));
    // Only the fixed part of the message is compared, up to the opening bracket, as the text
    // behind it comes from the system and may differ.
    QVERIFY2(message.startsWith(QStringLiteral("Die Datei 'medothekPerson.csv' konnte nicht gelesen werden: "
                                               "Das ist ein Ordner, keine Datei (")),
             qPrintable(message));
    // The fixed beginning has 93 characters and the ending 2, so a message with empty brackets
    // would have 95. More than 100 therefore proves that some reason stands between them.
    QVERIFY2(message.endsWith(QStringLiteral(").")) && message.length() > 100, "the system's reason is missing");
    QCOMPARE(recorder.calls, QStringList{"M 1 0 [A] []"}); // the loans file is not read
}

void TestDatabase::writtenFilesAreExact()
{
    LendingStore store;
    auto *book = new Book(QStringLiteral(" Über Bücher "));
    book->setDetail(QStringLiteral("Autorin "));
    QVERIFY(store.insertMedium(book, 12));
    // Media go in as 12, -3, 2 and 0, on purpose not in the order of their IDs, to show that the
    // file is sorted.
    QVERIFY(store.insertMedium(createMedium(MediumType::Other, QStringLiteral("Skript"), QStringLiteral("kept")), -3));
    QVERIFY(store.insertMedium(createMedium(MediumType::DVD, QStringLiteral("Film"), QString()), 2));
    QVERIFY(store.insertMedium(createMedium(MediumType::CD, QStringLiteral("Album"), QStringLiteral("Band")), 0));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("Person Ä")), 7));
    QVERIFY(store.insertPerson(new Person(QStringLiteral(" ")), -8));
    store.setLoan(12, 7);
    store.setLoan(-3, -8);
    store.setLoan(2, 7);

    // Sorted by number, not as text: -3, 0, 2, 12. The second column shows the type codes: 0 book,
    // 1 CD, 2 DVD, 3 other. The literal is split before "ber" and "cher" because b and c are hex
    // digits and would be drawn into the escape before them.
    QCOMPARE(mediaFileContent(store),
             QByteArray("ID \t Typ \t Titel\n"
                        "-3\t3\tSkript\tkept\n"
                        "0\t1\tAlbum\tBand\n"
                        "2\t2\tFilm\t\n"
                        "12\t0\t \xc3\x9c" "ber B\xc3\xbc" "cher \tAutorin \n"));
    QCOMPARE(personsFileContent(store), QByteArray("ID \t Name\n-8\t \n7\tPerson \xc3\x84\n"));
    // By borrower, each borrower's media in the order they were lent; one
    // lent again counts as lent last.
    QCOMPARE(loansFileContent(store), QByteArray("Medium \t Ausgeliehen an\n-3\t-8\n12\t7\n2\t7\n"));
    // Lending medium 12 again to the same person moves it behind medium 2, so setLoan is not
    // without effect when the borrower stays the same.
    store.setLoan(12, 7);
    QCOMPARE(loansFileContent(store), QByteArray("Medium \t Ausgeliehen an\n-3\t-8\n2\t7\n12\t7\n"));

    // A tab or line break would split the record: it is written as a blank.
    LendingStore broken;
    // Every forbidden character gives one blank, so "\r\n" becomes two: "a\tb\r\nc" is written as
    // "a b  c" and the detail "\nd\t" as " d ". The user's text is not trimmed.
    auto *dvd = new DVD(QStringLiteral("a\tb\r\nc"));
    dvd->setDetail(QStringLiteral("\nd\t"));
    QVERIFY(broken.insertMedium(dvd, 1));
    QVERIFY(broken.insertPerson(new Person(QStringLiteral("x\ry")), 2));
    QCOMPARE(mediaFileContent(broken), MediaHeader + "1\t2\ta b  c\t d \n");
    QCOMPARE(personsFileContent(broken), PersonsHeader + "2\tx y\n");

    // A file without records still gets its header, and reading accepts header-only files as an
    // empty library.
    LendingStore empty;
    QCOMPARE(mediaFileContent(empty), MediaHeader);
    QCOMPARE(personsFileContent(empty), PersonsHeader);
    QCOMPARE(loansFileContent(empty), LoansHeader);
}

void TestDatabase::roundTrip()
{
    // Filled with what is easily lost on the way: blanks at the ends of texts, a name that is just
    // a blank, negative IDs, an unknown type code and characters beyond U+FFFF. No ID is -1, as
    // the reader would replace it by a new one.
    LendingStore store;
    auto *cd = new CD(QStringLiteral("  Lieder  "));
    cd->setDetail(QStringLiteral(" Chor "));
    QVERIFY(store.insertMedium(cd, 3));
    QVERIFY(store.insertMedium(createMedium(7, QStringLiteral("Zettel"), QStringLiteral("kept")), 1));
    QVERIFY(store.insertMedium(createMedium(MediumType::Book, QStringLiteral("Noten \U0001D11E"),
                                            QStringLiteral("\U0001F3BC")), -9));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("Ölmüller")), -5));
    QVERIFY(store.insertPerson(new Person(QStringLiteral(" ")), 4));
    store.setLoan(3, -5);
    store.setLoan(-9, -5);
    store.setLoan(1, 4);

    WorkingDirectory dir;
    QVERIFY(writeDatabase(QDir(dir.path()), store).ok);
    // The bytes on the disk must be those the content functions return, so the exact checks on
    // these functions hold for saved files too.
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), mediaFileContent(store));
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), personsFileContent(store));
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loansFileContent(store));

    // A second, empty store is needed: reading into the first would meet its own IDs as
    // duplicates.
    RecordingTarget recorder;
    QString message;
    QVERIFY(readDatabase(QDir(dir.path()), recorder.store, recorder.target, nullptr, &message));
    // Records come back in file order, not in the order of insertion: media and persons by ID,
    // loans by borrower. Borrower -5 comes before 4, and his media 3 and -9 stay in the order they
    // were lent.
    QCOMPARE(recorder.calls, (QStringList{QStringLiteral("M -9 0 [Noten \U0001D11E] [\U0001F3BC]"),
                                          QStringLiteral("M 1 7 [Zettel] [kept]"),
                                          QStringLiteral("M 3 1 [  Lieder  ] [ Chor ]"),
                                          QStringLiteral("P -5 [Ölmüller]"), QStringLiteral("P 4 [ ]"),
                                          QStringLiteral("L 3 -5"), QStringLiteral("L -9 -5"),
                                          QStringLiteral("L 1 4")}));
    // No temporary files left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestDatabase::savingIsAllOrNothing_data()
{
    // Each of the three files is blocked once, so the save must hold back the other two whichever
    // one fails.
    QTest::addColumn<QString>("blocked");
    QTest::newRow("loans file") << DatabaseFiles::loansFileName();
    QTest::newRow("media file") << DatabaseFiles::mediaFileName();
    QTest::newRow("persons file") << DatabaseFiles::personsFileName();
}

void TestDatabase::savingIsAllOrNothing()
{
    QFETCH(QString, blocked);

    WorkingDirectory dir;
    const QByteArray old("old content\n");
    for (const QString &name : {DatabaseFiles::loansFileName(), DatabaseFiles::mediaFileName(),
                                DatabaseFiles::personsFileName()}) {
        // The blocked name stays free for the folder.
        if (name != blocked)
            dir.writeFile(name, old);
    }
    // A folder where one file should go makes writing that file fail.
    QVERIFY(QDir(dir.path()).mkdir(blocked));

    LendingStore store;
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 1));
    // The store has neither media nor loans, but all three files would be written, with at least a
    // header. If one had been replaced, its old content would be gone.
    const SaveResult result = writeDatabase(QDir(dir.path()), store);

    QVERIFY(!result.ok);
    QCOMPARE(result.fileName, blocked);
    QVERIFY(!result.reason.isEmpty());
    // The two files that could have been replaced must be untouched. They are also the only files
    // left to count afterwards, as the folder in the place of the third is not one.
    for (const QString &name : {DatabaseFiles::loansFileName(), DatabaseFiles::mediaFileName(),
                                DatabaseFiles::personsFileName()}) {
        if (name != blocked)
            QCOMPARE(dir.readFile(name), old);
    }
    // No temporary files left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A folder that does not exist fails at once.
    const SaveResult missing = writeDatabase(QDir(dir.filePath(QStringLiteral("gone"))), store);
    // With no folder to write to, the first file of the save order is the one named, the loans
    // file.
    QVERIFY(!missing.ok);
    QCOMPARE(missing.fileName, DatabaseFiles::loansFileName());
}

// A record as a save writes it under name: for the loans, media and persons
// files with these old contents (null: the file did not exist), and "L new",
// "M new" and "P new" as the new ones, cut to its first length bytes.
QString record(const QString &name, const char *loans, const char *media, const char *persons, int length = -1)
{
    // Built by the program's own function, so the rows follow its format. The three lists go
    // together by position: names, old contents and new contents, each as loans, media, persons.
    const QByteArray text = FileReplacement::recordFor(
        DatabaseFiles::fileNames(), {QByteArray(loans), QByteArray(media), QByteArray(persons)},
        {QByteArray("L new"), QByteArray("M new"), QByteArray("P new")});
    // The cut is made in the bytes, before decoding; a negative length keeps the whole record.
    return name + QLatin1Char('=') + QString::fromUtf8(length < 0 ? text : text.left(length));
}

// The two records decide the direction: with a commit record the start carries on to the new
// library, with an undo record it goes back to the old one. Both at once give no direction and are
// refused.
const QString Commit = QStringLiteral(".medothek.commit");
const QString Undo = QStringLiteral(".medothek.undo");

// What a save that was stopped at some step leaves in the folder, and what
// the next start makes of it before reading: the whole old library or the
// whole new one. "L", "M" and "P" stand for the loans, media and persons
// file. A state that cannot be checked is refused: the files named, and the
// folder left as it is.
void TestDatabase::interruptedSaveIsCompleted_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("refusedFiles"); // empty: the start goes on

    const QString ok;
    // Not compared when a row is refused: the test then expects the folder as it was filled.
    const QStringList unchanged; // refused: the folder as before
    QTest::newRow("nothing left over") << QStringList{"medothekMedia.csv=M old"}
                                       << QStringList{"medothekMedia.csv=M old"} << ok;
    // Without a record no file had been replaced, so the old library stands and the new files can
    // go. The kept loans file goes because it equals its original. A commit record still under its
    // .new name does not count as one, and a name without the leading dot is not touched.
    QTest::newRow("no record: what the attempt wrote goes")
        << QStringList{"medothekLend.csv=L old", ".medothekLend.csv.new=L new", ".medothekLend.csv.old=L old",
                       ".medothekMedia.csv.new=M new", "medothekMedia.csv.Xy12Ab=not ours",
                       ".medothek.commit.new=Medothek: Dat", ".medothekPerson.csv.old.part=P o"}
        << QStringList{"medothekLend.csv=L old", "medothekMedia.csv.Xy12Ab=not ours"} << ok;
    // Stopped after the first replacement: the loans file is new, the media file still old, and
    // the persons file, which did not exist before, waits as .new. The start does the other two
    // replacements.
    QTest::newRow("commit record: the new files left replace the old ones")
        << QStringList{record(Commit, "L old", "M old", nullptr), "medothekLend.csv=L new",
                       ".medothekLend.csv.old=L old", "medothekMedia.csv=M old", ".medothekMedia.csv.new=M new",
                       ".medothekMedia.csv.old=M old", ".medothekPerson.csv.new=P new"}
        << QStringList{"medothekLend.csv=L new", "medothekMedia.csv=M new", "medothekPerson.csv=P new"} << ok;
    // Nothing is left to replace, only to tidy up. A kept old file that is already gone, here that
    // of the loans, must not count as damage.
    QTest::newRow("commit record, all replaced, kept files partly gone")
        << QStringList{record(Commit, "L old", "M old", nullptr), "medothekLend.csv=L new", "medothekMedia.csv=M new",
                       ".medothekMedia.csv.old=M old", "medothekPerson.csv=P new"}
        << QStringList{"medothekLend.csv=L new", "medothekMedia.csv=M new", "medothekPerson.csv=P new"} << ok;
    // The record notes that there was no persons file, so going back means deleting the one there.
    // That is allowed because its content is the recorded new one; a later row has another content
    // and is refused.
    QTest::newRow("undo record: the old files come back, a file new to the folder goes")
        << QStringList{record(Undo, "L old", "M old", nullptr), "medothekLend.csv=L new",
                       ".medothekLend.csv.old=L old", "medothekMedia.csv=M old", ".medothekMedia.csv.old=M old",
                       ".medothekMedia.csv.new=M new", "medothekPerson.csv=P new"}
        << QStringList{"medothekLend.csv=L old", "medothekMedia.csv=M old"} << ok;
    // The loans file is already back and its kept copy gone, so only the media file is left. Going
    // back can itself be stopped and must be repeatable.
    QTest::newRow("undo record, the undo partly done")
        << QStringList{record(Undo, "L old", "M old", nullptr), "medothekLend.csv=L old", "medothekMedia.csv=M new",
                       ".medothekMedia.csv.old=M old"}
        << QStringList{"medothekLend.csv=L old", "medothekMedia.csv=M old"} << ok;

    // The files look like a whole old library, but a record that cannot be read says nothing about
    // them, so even this is refused.
    QTest::newRow("an empty undo record")
        << QStringList{".medothek.undo=", "medothekLend.csv=L old", "medothekMedia.csv=M old",
                       "medothekPerson.csv=P old"}
        << unchanged << Undo;
    QTest::newRow("a commit record cut before its end mark")
        << QStringList{record(Commit, "L old", "M old", "P old", 150), "medothekLend.csv=L new",
                       ".medothekLend.csv.old=L old", "medothekMedia.csv=M old", ".medothekMedia.csv.new=M new",
                       ".medothekMedia.csv.old=M old", "medothekPerson.csv=P old", ".medothekPerson.csv.old=P old",
                       ".medothekPerson.csv.new=P new"}
        << unchanged << Commit;
    // It has a first line and an end mark, but lists the media file alone where a save lists three
    // files.
    QTest::newRow("a record of other files")
        << QStringList{".medothek.commit=Medothek: Dateien ersetzen\nmedothekMedia.csv\t-\t5 "
                       "0000000000000000000000000000000000000000000000000000000000000000\nEnde\n",
                       "medothekMedia.csv=M old"}
        << unchanged << Commit;
    QTest::newRow("two records at once")
        << QStringList{record(Commit, "L old", "M old", "P old"), record(Undo, "L old", "M old", "P old"),
                       "medothekLend.csv=L new", ".medothekLend.csv.old=L old", "medothekMedia.csv=M old",
                       ".medothekMedia.csv.old=M old", ".medothekMedia.csv.new=M new", "medothekPerson.csv=P old",
                       ".medothekPerson.csv.old=P old", ".medothekPerson.csv.new=P new"}
        << unchanged << ".medothek.commit, .medothek.undo";
    // With a record this difference would be normal. Without one nothing tells which of the two
    // contents is right, so neither is deleted; compare the row above where both are equal.
    QTest::newRow("no record, a kept old file that differs from its file")
        << QStringList{"medothekLend.csv=L new", ".medothekLend.csv.old=L old", "medothekMedia.csv=M old"}
        << unchanged << ".medothekLend.csv.old, medothekLend.csv";
    // The kept file may be the last copy of the media, so it must not be tidied away.
    QTest::newRow("no record, a kept old file without its file")
        << QStringList{".medothekMedia.csv.old=M old", "medothekLend.csv=L old"} << unchanged
        << ".medothekMedia.csv.old, medothekMedia.csv";
    // The media file could be replaced, but "P half" does not match the recorded "P new". That
    // nothing at all changes shows that every file is checked before the first one is touched.
    QTest::newRow("commit record, a new file that is not the recorded one")
        << QStringList{record(Commit, "L old", "M old", "P old"), "medothekLend.csv=L new",
                       ".medothekLend.csv.old=L old", "medothekMedia.csv=M old", ".medothekMedia.csv.old=M old",
                       ".medothekMedia.csv.new=M new", "medothekPerson.csv=P old", ".medothekPerson.csv.old=P old",
                       ".medothekPerson.csv.new=P half"}
        << unchanged << ".medothek.commit, medothekPerson.csv";
    // "L edited" is neither the recorded old nor the recorded new content. Putting the old file
    // back would destroy that change.
    QTest::newRow("undo record, a file that another program changed since")
        << QStringList{record(Undo, "L old", "M old", nullptr), "medothekLend.csv=L edited",
                       ".medothekLend.csv.old=L old", "medothekMedia.csv=M old", ".medothekMedia.csv.old=M old",
                       "medothekPerson.csv=P new"}
        << unchanged << ".medothek.undo, medothekLend.csv";
    // Undoing would delete the persons file, as there was none before, but its content does not
    // come from the save.
    QTest::newRow("undo record, a file new to the folder that another program wrote")
        << QStringList{record(Undo, "L old", "M old", nullptr), "medothekLend.csv=L old", "medothekMedia.csv=M old",
                       "medothekPerson.csv=P by hand"}
        << unchanged << ".medothek.undo, medothekPerson.csv";
}

// Completes the save in a folder filled from the row. A refused row goes on to follow the advice
// in the message and checks that it works.
void TestDatabase::interruptedSaveIsCompleted()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, refusedFiles);
    WorkingDirectory dir;
    fillFolder(dir, before);
    // Read back from the folder, so that it is in name order like the later lists; the rows name
    // their files in any order.
    const QStringList contents = folderContents(dir);
    QString error;
    const bool completed = completeInterruptedSave(QDir(dir.path()), &error);
    if (refusedFiles.isEmpty()) {
        QVERIFY2(completed, qPrintable(error));
        QCOMPARE(folderContents(dir), after);
        return;
    }
    QVERIFY(!completed);
    // The file list is matched together with the line before and after it, so a file too many or
    // too few fails.
    QVERIFY2(error.contains(QStringLiteral("\nDateien: ") + refusedFiles + QStringLiteral("\nGrund: ")),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Es wurde nichts gelesen, geändert oder gelöscht.")), qPrintable(error));
    QCOMPARE(folderContents(dir), contents);

    // The message says to delete nothing and to move the files of the save
    // aside. Done so, the start goes on with the files as they stand, and
    // every file is still there, in one folder or the other.
    QVERIFY2(error.contains(QStringLiteral("Löschen Sie keine dieser Dateien")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("verschieben Sie die Dateien dieses Ordners, deren Namen mit \".medothek\" "
                                           "beginnen, in einen anderen Ordner")),
             qPrintable(error));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("beiseite")));
    // The list of names is made once, before the first file is moved. The pattern needs the
    // leading dot, so the library files stay where they are.
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral(".medothek*")}, QDir::Files | QDir::Hidden))
        QVERIFY(QDir(dir.path()).rename(name, QStringLiteral("beiseite/") + name));
    // With the records gone and no kept file left to compare, there is nothing to refuse, even if
    // the library files are a mixture of old and new.
    QVERIFY2(completeInterruptedSave(QDir(dir.path()), &error), qPrintable(error));
    QStringList kept = folderContents(dir);
    for (const QString &name : QDir(dir.filePath(QStringLiteral("beiseite"))).entryList(QDir::Files | QDir::Hidden))
        kept << name + QLatin1Char('=') + QString::fromUtf8(dir.readFile(QStringLiteral("beiseite/") + name));
    // Both lists are sorted the same way, since one was put together from two folders and the
    // other comes in the folder's order.
    kept.sort();
    QStringList all = contents;
    all.sort();
    QCOMPARE(kept, all);
}

void TestDatabase::rescueCopy()
{
    WorkingDirectory dir;
    LendingStore store;
    QVERIFY(store.insertMedium(createMedium(MediumType::Book, QStringLiteral("B"), QStringLiteral("A")), 1));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 2));
    store.setLoan(1, 2);

    QString reason;
    // Neither "data" nor "data/rescue" exists yet; both have to be made on the way. The copy goes
    // into a folder of its own below the given one, whose path is returned; an empty path means
    // failure.
    const QString folder = writeRescueCopy(dir.filePath(QStringLiteral("data/rescue")), store, &reason);
    QVERIFY2(!folder.isEmpty(), qPrintable(reason));
    QVERIFY(folder.startsWith(dir.filePath(QStringLiteral("data/rescue/"))));
    const QDir rescued(folder);
    QCOMPARE(rescued.entryList(QDir::Files).size(), 3);
    QFile media(rescued.filePath(DatabaseFiles::mediaFileName()));
    QVERIFY(media.open(QIODevice::ReadOnly));
    QCOMPARE(media.readAll(), mediaFileContent(store));

    // The folder's entry and those of the folders made for it reach the
    // disk: each parent is synced.
    const QString log = dir.filePath(QStringLiteral("calls"));
    // Without rules nothing fails, and the calls are just written to the log. The second copy goes
    // below "data2", so that its parent folders have to be made anew while the log is running.
    FileSystem::setTestHook(QString(), log);
    const QString second = writeRescueCopy(dir.filePath(QStringLiteral("data2/rescue")), store, &reason);
    FileSystem::setTestHook(QString(), QString());
    QVERIFY2(!second.isEmpty(), qPrintable(reason));
    const QByteArray calls = dir.readFile(QStringLiteral("calls"));
    // A new folder is an entry in its parent, so the parent needs the sync: the working folder for
    // "data2", "data2" for "rescue", and "rescue" for the copy's own folder. In the log, call and
    // path are separated by a tab.
    for (const QString &parent : {dir.path(), dir.filePath(QStringLiteral("data2")),
                                  dir.filePath(QStringLiteral("data2/rescue"))})
        QVERIFY2(calls.contains("\tfsync\t" + QFile::encodeName(parent) + '\n'), qPrintable(parent));

    // A rescue root below a file cannot be made.
    dir.writeFile(QStringLiteral("plain"), "x");
    // Emptied first, so that the text checked below can come only from the failing call.
    reason.clear();
    QVERIFY(writeRescueCopy(dir.filePath(QStringLiteral("plain/rescue")), store, &reason).isEmpty());
    QVERIFY(!reason.isEmpty());
}

void TestDatabase::writeProtectedFileStopsTheSave()
{
    WorkingDirectory dir;
    writeFiles(dir, "L old\n", "M old\n", "P old\n");
    const QString persons = dir.filePath(DatabaseFiles::personsFileName());
    // The folder stays writable. On Unix a rename may replace a read-only file there, so the
    // protection holds only because the save asks for it before replacing.
    QVERIFY(QFile::setPermissions(persons, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QStringList before = folderContents(dir);

    LendingStore store;
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 1));
    const SaveResult result = writeDatabase(QDir(dir.path()), store);
    QVERIFY(!result.ok);
    QCOMPARE(result.fileName, DatabaseFiles::personsFileName());
    QCOMPARE(result.reason, QStringLiteral("Die Datei ist schreibgeschützt"));
    // The persons file is the last of the three, and still the loans and media files must be as
    // before, with no working files beside them.
    QCOMPARE(folderContents(dir), before);
    QFile::setPermissions(persons, QFile::ReadOwner | QFile::WriteOwner);
}

void TestDatabase::failingCalls_data()
{
    // Each fault: the call, the end of its path ("DIR" stands for the
    // folder), which of those calls (0: all of them) and the error number.
    QTest::addColumn<QStringList>("faults");
    // Decides how the next columns are read. If true, the failed file and reason are expected in
    // leftBehind, or nothing if the file is empty, and restored is not looked at. If false, they
    // are expected in fileName and reason.
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("failedFile"); // "DIR": the folder
    QTest::addColumn<int>("reason");         // the error number of the reason
    QTest::addColumn<bool>("restored");      // the folder is as before

    const QString error = QString::number(EIO);
    // Two faults, but the result must name the media file of the failed check and not the loans
    // file of the second fault.
    QTest::newRow("an existence check fails, and then a replacement")
        << QStringList{"lstat /medothekMedia.csv 2 " + error, "rename /medothekLend.csv 1 " + error} << false
        << DatabaseFiles::mediaFileName() << EIO << true;
    QTest::newRow("the first write-protection check fails")
        << QStringList{"access /medothekLend.csv 1 " + error} << false << DatabaseFiles::loansFileName() << EIO
        << true;
    // Linking is just the cheap way to keep the old file. If it fails the save falls back to a
    // copy and succeeds, with nothing to report.
    QTest::newRow("a link that fails: the old file is kept as a copy")
        << QStringList{"link /.medothekPerson.csv.old 1 " + error} << true << QString() << 0 << false;
    // With 0 the second fault hits every such call; the file is opened only after the link has
    // failed, so a run without faults has no number for it.
    QTest::newRow("keeping an old file fails, as a link and as a copy")
        << QStringList{"link /.medothekPerson.csv.old 1 " + error, "open /.medothekPerson.csv.old.part 0 " + error}
        << false << DatabaseFiles::personsFileName() << EIO << true;
    // The loans and media files are already replaced when the persons file fails, so both have to
    // be put back.
    QTest::newRow("the last replacement fails")
        << QStringList{"rename /medothekPerson.csv 1 " + error} << false << DatabaseFiles::personsFileName() << EIO
        << true;
    // All three files are in place, but without this sync the new entries may not be on the disk,
    // so it still counts as a failed save.
    QTest::newRow("syncing the folder after the replacements fails")
        << QStringList{"fsync DIR 3 " + error} << false << "DIR" << EIO << true;
    // The rows are named after the constants and not the numbers, because ENOTSUP and EOPNOTSUPP
    // have the same number on Linux and would give two rows of one name.
    for (const auto &code : {std::make_pair("ENOSYS", ENOSYS), std::make_pair("EPERM", EPERM),
                             std::make_pair("ENOTSUP", ENOTSUP), std::make_pair("EOPNOTSUPP", EOPNOTSUPP)}) {
        QTest::addRow("permissions that the file system cannot give (%s)", code.first)
            << QStringList{"fchmod .new 0 " + QString::number(code.second)} << true << QString() << 0 << false;
    }
    // Contrast to the rows above: an I/O error does not mean that the file system has no
    // permissions, so the save stops at its first file.
    QTest::newRow("permissions that fail otherwise")
        << QStringList{"fchmod .new 0 " + error} << false << DatabaseFiles::loansFileName() << EIO << true;
    // The undo record cannot be put in place, so the folder stays half replaced. The message still
    // names the persons file, the cause, and not the failed undoing.
    QTest::newRow("the last replacement fails, and the undoing cannot start")
        << QStringList{"rename /medothekPerson.csv 1 " + error, "rename /.medothek.undo 0 " + error} << false
        << DatabaseFiles::personsFileName() << EIO << false;
    // Once the new files are in place and on the disk, the library is
    // saved; what the tidying up leaves, the next start removes.
    QTest::newRow("a kept old file that cannot be removed at the end")
        << QStringList{"unlink /.medothekMedia.csv.old 2 " + error} << true << ".medothekMedia.csv.old" << EIO
        << false;
    QTest::newRow("syncing the folder after the kept old files went fails")
        << QStringList{"fsync DIR 4 " + error} << true << "DIR" << EIO << false;
    // The record that stays behind describes a save that is complete, so the next start just
    // tidies up.
    QTest::newRow("the commit record cannot be removed at the end")
        << QStringList{"unlink /.medothek.commit 1 " + error} << true << ".medothek.commit" << EIO << false;
}

// Calls of a save made to fail through the file layer's test hook. The
// calls are found by a run without faults, from what saving does.
void TestDatabase::failingCalls()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, saved);
    QFETCH(QString, failedFile);
    QFETCH(int, reason);
    QFETCH(bool, restored);

    LendingStore store;
    QVERIFY(store.insertMedium(createMedium(MediumType::Book, QStringLiteral("B"), QStringLiteral("A")), 1));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 2));
    store.setLoan(1, 2);
    const QByteArray expected = mediaFileContent(store);

    // The calls of a save, numbered.
    QStringList calls;
    {
        // Same old files and same store as in the real run below, so that both make the same calls
        // in the same order. The numbers found here are valid only because of that.
        WorkingDirectory dry;
        writeFiles(dry, "L old\n", "M old\n", "P old\n");
        // The log lies beside the folder and not in it, so that it does not count among the
        // library's files.
        const QString log = dry.filePath(QStringLiteral("../") + QFileInfo(dry.path()).fileName() + ".calls");
        FileSystem::setTestHook(QString(), log);
        QVERIFY(writeDatabase(QDir(dry.path()), store).ok);
        FileSystem::setTestHook(QString(), QString());
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The temporary path differs from run to run; as "DIR" it can be matched by the rows, and
        // a path that ends in "DIR" is the folder itself. The file was not removed with the
        // folder, so it is removed here.
        calls = QString::fromUtf8(file.readAll()).replace(dry.path(), QStringLiteral("DIR")).split('\n');
        file.remove();
    }

    WorkingDirectory dir;
    writeFiles(dir, "L old\n", "M old\n", "P old\n");
    const QStringList before = folderContents(dir);
    QStringList rules;
    for (const QString &fault : faults) {
        const QStringList parts = fault.split(QLatin1Char(' '));
        const int which = parts.at(2).toInt();
        // A rule by call and file name, for faults that hit every such call. It is also the way to
        // reach calls that a run without faults does not make, such as those on the undo record.
        if (which == 0) {
            rules << QStringLiteral("part=save,call=%1,file=%2,action=fail,errno=%3")
                         .arg(parts.at(0), parts.at(1), parts.at(3));
            continue;
        }
        int seen = 0;
        int number = 0;
        for (const QString &call : qAsConst(calls)) {
            const QStringList fields = call.split(QLatin1Char('\t'));
            // Fields 1 to 3 of a log line are number, call and path. The counter moves only when
            // call and path fit, so "fsync DIR 3" finds the third sync of the folder and takes its
            // number. The empty piece after the last line feed has one field and is passed over.
            if (fields.size() == 4 && fields.at(2) == parts.at(0) && fields.at(3).endsWith(parts.at(1))
                && ++seen == which)
                number = fields.at(1).toInt();
        }
        // Number 0 means that the call was not made that often: the saving has changed its steps,
        // and the row has to be adapted.
        QVERIFY2(number > 0, qPrintable(fault));
        rules << QStringLiteral("part=save,number=%1,action=fail,errno=%2").arg(number).arg(parts.at(3));
    }
    FileSystem::setTestHook(rules.join(QLatin1Char(';')));
    const SaveResult result = writeDatabase(QDir(dir.path()), store);
    // Cleared before the first check, because a failing QCOMPARE leaves the function at once and
    // the faults would stay on for the next tests. The start simulated further down also needs
    // working calls.
    FileSystem::setTestHook(QString());

    QCOMPARE(result.ok, saved);
    if (saved) {
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), expected);
        if (failedFile.isEmpty()) {
            QCOMPARE(result.leftBehind, QString());
            QCOMPARE(folderContents(dir).size(), 3);
            return;
        }
        // Saved, but not tidied up: said, and done by the next start
        // without a word.
        const QString file =
            failedFile == QLatin1String("DIR") ? QDir::toNativeSeparators(dir.path()) : failedFile;
        QCOMPARE(result.leftBehind, file + QStringLiteral(": ") + FileSystem::germanReason(reason));
        // More than the three library files proves that something was really left for the next
        // start to remove.
        QVERIFY(folderContents(dir).size() > 3);
        QString message;
        QVERIFY2(completeInterruptedSave(QDir(dir.path()), &message), qPrintable(message));
        QCOMPARE(folderContents(dir).size(), 3);
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), expected);
        return;
    }
    QCOMPARE(result.fileName, failedFile == QLatin1String("DIR") ? QDir::toNativeSeparators(dir.path()) : failedFile);
    QCOMPARE(result.reason, FileSystem::germanReason(reason));
    if (restored) {
        // Compares the whole folder, so a working file left behind fails the test as much as a
        // changed library file.
        QCOMPARE(folderContents(dir), before);
        QVERIFY(!result.leftForNextStart);
        return;
    }
    // Not saved, and not all put back: the next start brings the whole old
    // or the whole new library.
    QVERIFY(result.leftForNextStart);
    QVERIFY(result.replacedAny);
    QString message;
    QVERIFY2(completeInterruptedSave(QDir(dir.path()), &message), qPrintable(message));
    // Either library will do, as long as it is whole: the folder exactly as before, or three files
    // with the new media content.
    QVERIFY(folderContents(dir) == before
            || (folderContents(dir).size() == 3 && dir.readFile(DatabaseFiles::mediaFileName()) == expected));
}

void TestDatabase::permissionsThatCannotBeSet_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<uint>("expected"); // the mode of every file written

    // The file system obeys, so the new files take over the 0640 of the library.
    QTest::newRow("permissions set as the library's") << QString() << 0640u;
    // As on a file system without owners or permissions of its own.
    for (int error : {EPERM, ENOTSUP, ENOSYS}) {
        // The rule names neither a part nor a number, unlike those of failingCalls, because it has
        // to hit the save, the recovery record and the rescue copy alike.
        QTest::newRow(qPrintable(QStringLiteral("no mode can be set (errno %1)").arg(error)))
            << QStringLiteral("call=fchmod,action=fail,errno=%1").arg(error) << 0600u;
        // One arg call fills both places, since it replaces every occurrence of the lowest marker.
        QTest::newRow(qPrintable(QStringLiteral("neither group nor mode can be set (errno %1)").arg(error)))
            << QStringLiteral("call=fchown,action=fail,errno=%1;call=fchmod,action=fail,errno=%1").arg(error)
            << 0600u;
    }
}

// Library files of mode 0640 of another group under a file-creation mask of
// 022. Where the file system gives no permissions (a call to set them is
// refused or not supported), the save, the recovery record and the rescue
// copy still work, and each new file keeps what it was made with: access
// for its owner alone, never the mask's read access for all.
void TestDatabase::permissionsThatCannotBeSet()
{
    QFETCH(QString, faults);
    QFETCH(uint, expected);
    // The mask belongs to the whole process. The guard puts it back even when a failing check
    // leaves the function early.
    const mode_t previousMask = ::umask(022);
    auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
    WorkingDirectory dir;
    LendingStore store;
    QVERIFY(store.insertMedium(createMedium(MediumType::Book, QStringLiteral("B"), QStringLiteral("A")), 1));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 2));
    store.setLoan(1, 2);
    // Saved before the faults are set, to have library files whose group and mode can serve as the
    // model.
    QVERIFY(writeDatabase(QDir(dir.path()), store).ok);
    // A group of the user's own, so that the group can be given where the
    // system lets it (root may give any).
    const gid_t group = ::getegid();
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // An owner of -1 leaves the owner unchanged. The mode is set with chmod because this call,
        // unlike creating a file, is not subject to the mask.
        QCOMPARE(::chown(path.constData(), uid_t(-1), group), 0);
        QCOMPARE(::chmod(path.constData(), 0640), 0);
    }
    // Changes the persons, so that the check at the end can tell the second save from the first.
    QVERIFY(store.insertPerson(new Person(QStringLiteral("Q")), 3));

    auto modeOf = [](const QString &path) {
        struct stat status;
        // 01000000 is above the largest value that 07777 lets through, so a file that cannot be
        // examined matches no expected mode.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? uint(status.st_mode & 07777) : 01000000u;
    };
    FileSystem::setTestHook(faults);
    auto noFaults = qScopeGuard([] { FileSystem::setTestHook(QString()); });
    // Taken before anything is rewritten and passed on to the recovery record and the rescue copy,
    // which have no file of their own to take permissions from.
    const FileSystem::Permissions model = libraryPermissions(QDir(dir.path()));
    QVERIFY(model.known);
    QCOMPARE(model.mode, 0640u);
    QString reason;
    QVERIFY2(RecoveryRecord::write(QDir(dir.path()), QByteArray("Bibliothek"), &reason, model), qPrintable(reason));
    const SaveResult saved = writeDatabase(QDir(dir.path()), store);
    QVERIFY2(saved.ok, qPrintable(saved.fileName + QStringLiteral(": ") + saved.reason));
    const QString rescued = writeRescueCopy(dir.filePath(QStringLiteral("data")), store, &reason, model);
    QVERIFY2(!rescued.isEmpty(), qPrintable(reason));

    // Under the mask 022 a file created in the usual way with 0666 would get 0644 and be readable
    // by all. The expected 0600 shows that files are made narrow and widened only where that
    // works.
    QCOMPARE(modeOf(dir.filePath(RecoveryRecord::fileName())), expected);
    // Both the folder given and the copy's own folder below it are 0700 in every row, so the
    // library's wider mode is not carried over to them.
    QCOMPARE(modeOf(QFileInfo(rescued).absolutePath()), 0700u);
    QCOMPARE(modeOf(rescued), 0700u);
    for (const QString &name : DatabaseFiles::fileNames()) {
        QCOMPARE(modeOf(dir.filePath(name)), expected);
        QCOMPARE(modeOf(QDir(rescued).filePath(name)), expected);
    }
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).contains("\tQ\n"));
}

// The test class is declared in a source file and not in a header, so the moc output has to be
// included below; without it the Q_OBJECT parts of the class would be undefined.
QTEST_MAIN(TestDatabase)
#include "tst_database.moc"
