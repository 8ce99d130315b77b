// Conflict copies of the database files: how they are grouped by the
// conflict that left them, which backup serves as the base of their merge,
// what the merge makes of them for each tool's names, damaged copies, and
// the start of a window in a folder that holds one.

#include "backups.h"
#include "conflictintake.h"
#include "databasefiles.h"
#include "mainwindow.h"
#include "recoveryrecord.h"
#include "snapshottext.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using TestSupport::WorkingDirectory;

namespace {

using SnapshotText::parse;
using SnapshotText::show;

// Renders one of the three files from a snapshot. The tests use it both to lay out folders and as
// the expected content: windowStartBringsTheCopyIn() compares its bytes with what the window
// records and saves. Header, row format and row order therefore have to stay the same as the
// program's own output. A name that is neither the media nor the persons file gets the loans'
// rows.
QByteArray fileBytes(const LibrarySnapshot &lib, const QString &file)
{
    QByteArray bytes;
    if (file == DatabaseFiles::mediaFileName()) {
        bytes = DatabaseFiles::mediaHeader();
        // Title and detail go in through one arg() call, which replaces both places in a single
        // pass. With separate calls a title containing "%4" would have the detail put into it.
        for (auto it = lib.media.cbegin(); it != lib.media.cend(); ++it)
            bytes += QStringLiteral("%1\t%2\t%3\t%4\n").arg(it.key()).arg(it->type).arg(it->title, it->detail).toUtf8();
    } else if (file == DatabaseFiles::personsFileName()) {
        bytes = DatabaseFiles::personsHeader();
        for (auto it = lib.persons.cbegin(); it != lib.persons.cend(); ++it)
            bytes += QStringLiteral("%1\t%2\n").arg(it.key()).arg(it.value()).toUtf8();
    } else {
        bytes = DatabaseFiles::loansHeader();
        for (const auto &loan : lib.loansByBorrower())
            bytes += QStringLiteral("%1\t%2\n").arg(loan.first).arg(loan.second).toUtf8();
    }
    return bytes;
}

// Writes a file and gives it a chosen modification time, since the choice of a merge base depends
// on how old files are. A failed check returns from this helper alone: the test is marked as
// failed, but its caller runs on.
void writeAt(const QString &path, const QByteArray &bytes, const QDateTime &when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // The flush has to come before setFileTime(). Bytes still in the buffer would be written on
    // closing, and that write would set the modification time to the present again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Lays out a whole library, for a backup or for the user's folder, with the same time on each
// file. A test that wants one bad file overwrites it afterwards, as damagedBackupIsPassedOver()
// does.
void writeLibrary(const QDir &dir, const LibrarySnapshot &lib, const QDateTime &when)
{
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    for (const QString &file : DatabaseFiles::fileNames())
        writeAt(dir.filePath(file), fileBytes(lib, file), when);
}

// Plain ints, so that a tool can be a column of type int in the test data and a loop value without
// registering the enum with Qt's meta types. copyName() and toolName() get it cast back.
const int Syncthing = int(ConflictCopies::Tool::Syncthing);
const int Nextcloud = int(ConflictCopies::Tool::Nextcloud);
const int Dropbox = int(ConflictCopies::Tool::Dropbox);

// A copy's name as the tool writes it; later gives a conflict two hours on.
QString copyName(int tool, const QString &file, bool later = false)
{
    // Takes off the four characters of ".csv", which each case puts back behind the tool's mark:
    // medothekMedia.csv becomes medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv.
    const QString stem = file.chopped(4);
    switch (ConflictCopies::Tool(tool)) {
    case ConflictCopies::Tool::Syncthing:
        return stem + (later ? QStringLiteral(".sync-conflict-20270101-140000-ABCDEFG.csv")
                             : QStringLiteral(".sync-conflict-20270101-120000-ABCDEFG.csv"));
    case ConflictCopies::Tool::Nextcloud:
        return stem + (later ? QStringLiteral(" (conflicted copy 2027-01-01 140000).csv")
                             : QStringLiteral(" (conflicted copy 2027-01-01 120000).csv"));
    // This mark carries a day but no time of day, so the later conflict differs by the count "(1)"
    // alone.
    case ConflictCopies::Tool::Dropbox:
        return stem + (later ? QStringLiteral(" (Laptop's conflicted copy 2027-01-01 (1)).csv")
                             : QStringLiteral(" (Laptop's conflicted copy 2027-01-01).csv"));
    // No tool means no mark, so this leaves the switch for the empty name below.
    case ConflictCopies::Tool::None:
        break;
    }
    return QString();
}

// Turns a word of the "copied" column into a file name. Whatever is not "media" or "persons"
// counts as the loans, so a misspelt word in a row would silently test the loans file.
QString fileOf(const QString &part)
{
    return part == QLatin1String("media") ? DatabaseFiles::mediaFileName()
        : part == QLatin1String("persons") ? DatabaseFiles::personsFileName()
                                           : DatabaseFiles::loansFileName();
}

// The common starting library in the notation of SnapshotText: M is a medium with ID, type, title
// and detail, P a person with ID and name. L, added by some rows, is a loan, so L2,4 lends medium
// 2 to person 4. Media and persons draw on one run of IDs here, which is why the next new one in
// the rows is 5.
const QString Lib = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B");

} // namespace

// Tests the intake from the names up to the whole window. grouping() works on names alone,
// merging() and the three slots after it call ConflictIntake on real folders with set file times,
// and the last two start a MainWindow. Qt Test finds the rows of a slot by the suffix _data, so
// the two pairs have to be renamed together.
class TestConflictCopies : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data();
    void grouping();
    void merging_data();
    void merging();
    void twoConflictsOfOneFile();
    void damagedBackupIsPassedOver();
    void movingKeepsNamesUnique();
    void windowStartBringsTheCopyIn();
    void windowStartLeavesADamagedCopy();
};

// Each row gives a list of file names and the groups expected from it. No files are needed,
// because the grouping is decided from the names.
void TestConflictCopies::grouping_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("groups"); // each: its copies' names, sorted, joined by " + "

    const QString m = DatabaseFiles::mediaFileName(), p = DatabaseFiles::personsFileName(),
                  l = DatabaseFiles::loansFileName();
    // Sorts before joining, just as grouping() does with what it finds, so a row need not know the
    // order of copies within a group.
    const auto join = [](QStringList names) {
        names.sort();
        return names.join(QStringLiteral(" + "));
    };
    for (int tool : {Syncthing, Nextcloud, Dropbox}) {
        const QString name = ConflictIntake::toolName(ConflictCopies::Tool(tool));
        // The library's own three files are in the list too and must turn up in no group, as they
        // carry no tool's mark.
        QTest::addRow("%s: the three copies of one conflict", qPrintable(name))
            << QStringList{copyName(tool, m), copyName(tool, p), copyName(tool, l), m, p, l}
            << QStringList{join({copyName(tool, m), copyName(tool, p), copyName(tool, l)})};
        // Two copies of the same file can't stem from one conflict, so they must stay apart. For
        // Dropbox the day and the computer are equal and just the count tells them apart.
        QTest::addRow("%s: two conflicts of one file", qPrintable(name))
            << QStringList{copyName(tool, m), copyName(tool, m, true)}
            << QStringList{copyName(tool, m), copyName(tool, m, true)};
    }
    // The tool renames the files one after another, so the times of one conflict may differ a
    // little: 12:00:00 and 12:00:04 from the same device belong together.
    QTest::newRow("Syncthing: a few seconds apart, one conflict")
        << QStringList{QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv"),
                       QStringLiteral("medothekLend.sync-conflict-20270101-120004-ABCDEFG.csv")}
        << QStringList{join({QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv"),
                             QStringLiteral("medothekLend.sync-conflict-20270101-120004-ABCDEFG.csv")})};
    // The times are equal here, to the second. The last part of the name, the device, must be
    // enough to separate the copies.
    QTest::newRow("Syncthing: two devices, two conflicts")
        << QStringList{QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv"),
                       QStringLiteral("medothekLend.sync-conflict-20270101-120000-HIJKLMN.csv")}
        << QStringList{QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv"),
                       QStringLiteral("medothekLend.sync-conflict-20270101-120000-HIJKLMN.csv")};
    // These names hold no device, which leaves the time to decide; a gap of an hour is too long
    // for one conflict.
    QTest::newRow("Nextcloud: an hour apart, two conflicts")
        << QStringList{QStringLiteral("medothekMedia (conflicted copy 2027-01-01 120000).csv"),
                       QStringLiteral("medothekPerson (conflicted copy 2027-01-01 130000).csv")}
        << QStringList{QStringLiteral("medothekMedia (conflicted copy 2027-01-01 120000).csv"),
                       QStringLiteral("medothekPerson (conflicted copy 2027-01-01 130000).csv")};
    // The day is the same, so the computer's name has to separate them. The umlaut and the hyphen
    // in the second name also have to get through the recognition of the mark.
    QTest::newRow("Dropbox: two computers, two conflicts")
        << QStringList{QStringLiteral("medothekMedia (Laptop's conflicted copy 2027-01-01).csv"),
                       QStringLiteral("medothekPerson (Büro-PC's conflicted copy 2027-01-01).csv")}
        << QStringList{QStringLiteral("medothekMedia (Laptop's conflicted copy 2027-01-01).csv"),
                       QStringLiteral("medothekPerson (Büro-PC's conflicted copy 2027-01-01).csv")};
    // Both names say 12:00:00 on the same day, so a grouping by time alone would fail here. The
    // order of the expected groups doesn't matter, as grouping() sorts both sides.
    QTest::newRow("two tools, two conflicts")
        << QStringList{copyName(Syncthing, m), copyName(Nextcloud, p)}
        << QStringList{copyName(Nextcloud, p), copyName(Syncthing, m)};
}

void TestConflictCopies::grouping()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, groups);
    QStringList found;
    // Each group is reduced to one line of text in the form that join() gives the expected ones,
    // so whole groupings compare as string lists.
    for (const ConflictIntake::Group &group : ConflictIntake::groupCopies(names)) {
        QStringList copies = group.names();
        copies.sort();
        found << copies.join(QStringLiteral(" + "));
    }
    // The order in which groupCopies() returns its groups is not under test, hence the sorting of
    // both lists.
    found.sort();
    groups.sort();
    QCOMPARE(found, groups);
}

// Each row describes a backup history, the files here and the library over there. Only the files
// named in "copied" are written as copies, so a difference in "theirs" that belongs to another
// file never reaches the merge. The values must follow the order of the columns below.
void TestConflictCopies::merging_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<QStringList>("copied");     // of "media", "persons", "loans"
    QTest::addColumn<QStringList>("backups");    // libraries, oldest first
    QTest::addColumn<bool>("newestAfterCopies"); // the newest backup was written after the copies
    QTest::addColumn<QString>("files");          // the library's files as they are
    QTest::addColumn<QString>("theirs");         // the other computer's library
    QTest::addColumn<QByteArray>("damagedCopy"); // bytes instead of the first copy's
    QTest::addColumn<QString>("merged");
    QTest::addColumn<QStringList>("sentences");
    QTest::addColumn<int>("base");               // the backup used; -1: none
    QTest::addColumn<bool>("damaged");

    const QString lib = Lib;
    for (int tool : {Syncthing, Nextcloud, Dropbox}) {
        const QByteArray name = ConflictIntake::toolName(ConflictCopies::Tool(tool)).toUtf8();
        // Measured against the backup, the title of M1 changed here, the band of M2 changed there
        // and M5 was added there. No record changed on both sides, so everything is taken and
        // there is no sentence.
        QTest::addRow("%s: the media copy, against a backup", name.constData())
            << tool << QStringList{QStringLiteral("media")} << QStringList{lib} << false
            << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
            << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band Y | P3,Leserin A | P4,Leser B | "
                              "M5,0,Momo,Autor Z")
            << QByteArray()
            << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band Y | P3,Leserin A | P4,Leser B | "
                              "M5,0,Momo,Autor Z")
            << QStringList() << 0 << false;
        // M1 got a new title on both sides: "Faust I" from here wins and one sentence reports it.
        // The persons show the quiet cases: P3 changed only there and is taken, P4 changed only
        // here and stays "Bernhard", P6 is new there.
        QTest::addRow("%s: media and persons copies with a conflict", name.constData())
            << tool << QStringList{QStringLiteral("media"), QStringLiteral("persons")} << QStringList{lib} << false
            << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Bernhard")
            << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Leser B | "
                              "P6,Leser C")
            << QByteArray()
            << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Bernhard | "
                              "P6,Leser C")
            << QStringList{QStringLiteral("Das Medium „Faust I“ wurde hier und in der Konfliktkopie verschieden "
                                          "geändert (in der Konfliktkopie: „Faust 1“); die Änderung von hier gilt.")}
            << 0 << false;
        // The loan L1,3 is in the backup and here, but missing from the copy, so it was returned
        // there and goes. L2,4 is new there and comes in. M5 is in neither the backup nor the
        // copy, so it was added here and must not be taken for deleted.
        QTest::addRow("%s: the three copies", name.constData())
            << tool << QStringList{QStringLiteral("media"), QStringLiteral("persons"), QStringLiteral("loans")}
            << QStringList{lib + QStringLiteral(" | L1,3")} << false
            << lib + QStringLiteral(" | M5,0,Momo,Autor Z | L1,3")
            << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Leser B | L2,4")
            << QByteArray()
            << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A K. | P4,Leser B | "
                              "M5,0,Momo,Autor Z | L2,4")
            << QStringList() << 0 << false;
        // Without a base nobody can tell which side changed M1, so both versions are kept. The
        // copy's record keeps ID 1 and the one from here moves to 5, because 3 and 4 belong to
        // persons.
        QTest::addRow("%s: no backup, a record that differs stays twice", name.constData())
            << tool << QStringList{QStringLiteral("media")} << QStringList() << false
            << QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
            << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
            << QByteArray()
            << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B | "
                              "M5,0,Faust I,Autorin A")
            << QStringList{QStringLiteral("Das Medium „Faust I“ (hier) und das Medium „Faust 1“ (in der "
                                          "Konfliktkopie) haben dieselbe ID 1; beide bleiben erhalten, „Faust I“ "
                                          "unter der neuen ID 5.")}
            << -1 << false;
        // The row of this copy has three fields where fileBytes() writes four. The library must
        // come out exactly as it went in, although a readable backup exists.
        QTest::addRow("%s: a damaged copy", name.constData())
            << tool << QStringList{QStringLiteral("media")} << QStringList{lib} << false << lib
            << QStringLiteral("M1,0,Faust 1,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
            << QByteArray("ID \t Typ \t Titel\n1\t0\tFaust 1\n") << lib << QStringList() << -1 << true;
    }
    // The second backup already holds "Faust II". As a base it would make the copy's "Faust" look
    // like a change made there and undo the title. Against the first backup, "Faust II" is the
    // change from here and "Band Y" the one from there, so both stay.
    QTest::newRow("a backup written after the copies is no base")
        << Syncthing << QStringList{QStringLiteral("media")}
        << QStringList{lib, QStringLiteral("M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | "
                                           "P4,Leser B")}
        << true << QStringLiteral("M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band Y | P3,Leserin A | P4,Leser B")
        << QByteArray()
        << QStringLiteral("M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band Y | P3,Leserin A | P4,Leser B")
        << QStringList() << 0 << false;
    // The copy equals the second backup, so nothing was changed there. M2 was deleted here since
    // and stays deleted. Against the older backup, which has no M2 yet, it would look newly added
    // there and come back.
    QTest::newRow("a copy that a backup holds brings nothing")
        << Dropbox << QStringList{QStringLiteral("media")}
        << QStringList{QStringLiteral("M1,0,Faust,Autorin A | P3,Leserin A | P4,Leser B"), lib} << false
        << QStringLiteral("M1,0,Faust I,Autorin A | P3,Leserin A | P4,Leser B | M5,0,Momo,Autor Z")
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A | P4,Leser B")
        << QByteArray() << QStringLiteral("M1,0,Faust I,Autorin A | P3,Leserin A | P4,Leser B | M5,0,Momo,Autor Z")
        << QStringList() << 1 << false;
    // No copy of the persons file exists in this row and P4 is gone from the files here, so the
    // name "Leser B" can come only from the backup. The loan outweighs the deletion, and the
    // sentence tells the user why the person is back.
    QTest::newRow("a loan of the copy to a person deleted here: the person stays")
        << Nextcloud << QStringList{QStringLiteral("loans")} << QStringList{lib} << false
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A")
        << lib + QStringLiteral(" | L2,4") << QByteArray() << lib + QStringLiteral(" | L2,4")
        << QStringList{QStringLiteral("Die Person „Leser B“ wurde hier gelöscht, hat aber in der Konfliktkopie "
                                      "„Abbey Road“ ausgeliehen; sie bleibt mit der Ausleihe erhalten.")}
        << 0 << false;
    // The same loan with no backup: the persons file wasn't copied, so person 4 has no name
    // anywhere. The copy is treated like a damaged one and the library stays unchanged.
    QTest::newRow("a loan of the copy to a person nobody has: not merged")
        << Nextcloud << QStringList{QStringLiteral("loans")} << QStringList() << false
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A")
        << lib + QStringLiteral(" | L2,4") << QByteArray()
        << QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A") << QStringList() << -1
        << true;
}

// Builds the folder a row describes, then takes the way of a real start: findGroups(), bringIn()
// and message(). It checks the merged library, the sentences, the base, the list of copies to move
// and the text for the user.
void TestConflictCopies::merging()
{
    QFETCH(int, tool);
    QFETCH(QStringList, copied);
    QFETCH(QStringList, backups);
    QFETCH(bool, newestAfterCopies);
    QFETCH(QString, files);
    QFETCH(QString, theirs);
    QFETCH(QByteArray, damagedCopy);
    QFETCH(QString, merged);
    QFETCH(QStringList, sentences);
    QFETCH(int, base);
    QFETCH(bool, damaged);

    // The backups get a root of their own outside the library's folder, so that findGroups() sees
    // just the files and the copies.
    QTemporaryDir library, root;
    const QDir folder(library.path());
    // Earlier than everything: the backups, an hour apart; then the files
    // and the copies.
    const QDateTime now = QDateTime::currentDateTime();
    // Kept in the order of the row's list, so that the "base" column can serve as an index into
    // it.
    QStringList backupPaths;
    for (int i = 0; i < backups.size(); ++i) {
        // The first backup is six hours old, the second five. Both are older than the files (one
        // hour) and the copies (half an hour).
        const QDateTime when = now.addSecs(-6 * 3600 + i * 3600);
        const QString path = Backup::folderFor(root.path(), folder) + QLatin1Char('/')
            + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        // Moves just the file times of the last backup behind the copies; its folder keeps the
        // name for five hours ago. The row can thus pass only if the times of the files count, not
        // the name.
        const bool late = newestAfterCopies && i == backups.size() - 1;
        writeLibrary(QDir(path), parse(backups.at(i)), late ? now.addSecs(60) : when);
        backupPaths << path;
    }
    writeLibrary(folder, parse(files), now.addSecs(-3600));
    QStringList copyNames;
    for (const QString &part : copied) {
        const QString name = copyName(tool, fileOf(part));
        // copyNames is still empty for the first copy, so only that one gets the damaged bytes;
        // further copies would be written properly.
        const QByteArray bytes = !damagedCopy.isEmpty() && copyNames.isEmpty()
            ? damagedCopy
            : fileBytes(parse(theirs), fileOf(part));
        writeAt(folder.filePath(name), bytes, now.addSecs(-1800));
        copyNames << name;
    }

    // The copies of a row share one mark, so they have to be found as a single conflict, however
    // many files it touched.
    const QVector<ConflictIntake::Group> groups = ConflictIntake::findGroups(folder);
    QCOMPARE(groups.size(), 1);
    const ConflictIntake::Result result = ConflictIntake::bringIn(folder, root.path(), groups, parse(files), 0);
    // The expected text goes through parse() and show() as well, so a row may list its records in
    // another order or spacing than show() does.
    QCOMPARE(show(result.library), show(parse(merged)));
    QStringList said;
    for (const MergeConflict &c : result.conflicts)
        said << c.sentence();
    QCOMPARE(said, sentences);
    QCOMPARE(result.groups.size(), 1);
    const ConflictIntake::GroupOutcome &outcome = result.groups.first();
    // For a damaged group only the status is checked; the base is left out, as no merge took
    // place.
    QCOMPARE(outcome.status == ConflictIntake::GroupOutcome::Damaged, damaged);
    if (!damaged)
        QCOMPARE(outcome.base, base < 0 ? QString() : backupPaths.at(base));
    // Only copies that were merged may leave the folder. A damaged one stays where it is, so
    // nothing is to be moved then.
    QStringList toMove = result.toMove(), wanted = damaged ? QStringList() : copyNames;
    toMove.sort();
    wanted.sort();
    QCOMPARE(toMove, wanted);

    bool warning = false;
    const QString text = ConflictIntake::message(result, folder, folder.filePath(ConflictIntake::mergedFolderName()),
                                                 QString(), &warning);
    // The user is warned when a copy was left out or when the merge had to decide something; a
    // merge without sentences is mere information.
    QCOMPARE(warning, damaged || !sentences.isEmpty());
    for (const QString &name : copyNames)
        QVERIFY2(text.contains(name), qPrintable(text));
    if (damaged) {
        // The file at fault and its line, as the message of a damaged file
        // names them.
        QVERIFY2(text.contains(QStringLiteral("Datei: ")) && text.contains(QStringLiteral("Zeile ")), qPrintable(text));
        // Nothing was moved, so naming the folder for merged copies would send the user to the
        // wrong place.
        QVERIFY2(!text.contains(ConflictIntake::mergedFolderName()), qPrintable(text));
    } else {
        QVERIFY2(text.contains(ConflictIntake::toolName(ConflictCopies::Tool(tool))), qPrintable(text));
        QVERIFY2(text.contains(ConflictIntake::mergedFolderName()), qPrintable(text));
        for (const QString &sentence : sentences)
            QVERIFY2(text.contains(sentence), qPrintable(text));
    }
}

// Two copies of the media file are merged one after the other into the same library. The first
// adds M5; the second changes M2 and knows no M5. Since the backup has no M5 either, its absence
// there is no deletion and the result of the first merge has to survive.
void TestConflictCopies::twoConflictsOfOneFile()
{
    QTemporaryDir library, root;
    const QDir folder(library.path());
    const QDateTime now = QDateTime::currentDateTime();
    const QString backup = Backup::folderFor(root.path(), folder) + QLatin1Char('/')
        + now.addSecs(-7200).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    writeLibrary(QDir(backup), parse(Lib), now.addSecs(-7200));
    writeLibrary(folder, parse(Lib + QStringLiteral(" | P6,Leser C")), now.addSecs(-3600));
    const QString media = DatabaseFiles::mediaFileName();
    writeAt(folder.filePath(copyName(Syncthing, media)),
            fileBytes(parse(Lib + QStringLiteral(" | M5,0,Momo,Autor Z")), media), now.addSecs(-1800));
    writeAt(folder.filePath(copyName(Syncthing, media, true)),
            fileBytes(parse(QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band Y")), media),
            now.addSecs(-900));

    const QVector<ConflictIntake::Group> groups = ConflictIntake::findGroups(folder);
    // The marks say 12:00 and 14:00, so these are two conflicts although the device is the same.
    QCOMPARE(groups.size(), 2);
    const ConflictIntake::Result result = ConflictIntake::bringIn(folder, root.path(), groups, parse(Lib +
        QStringLiteral(" | P6,Leser C")), 0);
    QCOMPARE(show(result.library),
             show(parse(QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band Y | P3,Leserin A | P4,Leser B | "
                                       "M5,0,Momo,Autor Z | P6,Leser C"))));
    QVERIFY(result.conflicts.isEmpty());
    QCOMPARE(result.toMove().size(), 2);
    // Counts what the copies brought in: M5 as added, the band of M2 as changed. P6 was already in
    // the files here and must not be counted.
    QCOMPARE(result.fromCopies.added, 1);
    QCOMPARE(result.fromCopies.changed, 1);
}

// A backup whose files do not read is no base: the next older one is.
void TestConflictCopies::damagedBackupIsPassedOver()
{
    QTemporaryDir library, root;
    const QDir folder(library.path());
    const QDateTime now = QDateTime::currentDateTime();
    // Works from the one fixed "now", so the same number of seconds gives the same path each time,
    // for writing the backup and for the check of the base below.
    const auto backupAt = [&](int secs) {
        return Backup::folderFor(root.path(), folder) + QLatin1Char('/')
            + now.addSecs(secs).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    };
    writeLibrary(QDir(backupAt(-7200)), parse(Lib), now.addSecs(-7200));
    writeLibrary(QDir(backupAt(-5400)), parse(Lib), now.addSecs(-5400));
    // Spoils one file of the newer backup after the whole library was written, and keeps its time.
    // The backup would be the first choice by age, so it's passed over for its content alone.
    writeAt(backupAt(-5400) + QLatin1Char('/') + DatabaseFiles::mediaFileName(), "ID \t Typ \t Titel\nx\n",
            now.addSecs(-5400));
    // P4 is missing here but present in the older backup: it was deleted here, and the merge must
    // leave it so.
    const QString files = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A");
    writeLibrary(folder, parse(files), now.addSecs(-3600));
    writeAt(folder.filePath(copyName(Syncthing, DatabaseFiles::mediaFileName())),
            fileBytes(parse(QStringLiteral("M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band X")),
                      DatabaseFiles::mediaFileName()),
            now.addSecs(-1800));

    const ConflictIntake::Result result =
        ConflictIntake::bringIn(folder, root.path(), ConflictIntake::findGroups(folder), parse(files), 0);
    QCOMPARE(result.groups.size(), 1);
    // With no base at all, "Faust" and "Faust II" would both be kept under two IDs. With the older
    // backup only the copy has changed the title.
    QCOMPARE(result.groups.first().base, backupAt(-7200));
    // The title changed there comes in, without a conflict.
    QCOMPARE(show(result.library),
             show(parse(QStringLiteral("M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band X | P3,Leserin A"))));
    QVERIFY(result.conflicts.isEmpty());
}

// The folder for merged copies already holds a file of the same name from an earlier conflict.
// Moving must not overwrite it, since that file may be the last trace of the other computer's
// version.
void TestConflictCopies::movingKeepsNamesUnique()
{
    QTemporaryDir library;
    const QDir folder(library.path());
    const QString name = copyName(Nextcloud, DatabaseFiles::mediaFileName());
    const QDir merged(folder.filePath(ConflictIntake::mergedFolderName()));
    QVERIFY(merged.mkpath(QStringLiteral(".")));
    writeAt(merged.filePath(name), "earlier", QDateTime::currentDateTime());
    writeAt(folder.filePath(name), "now", QDateTime::currentDateTime());

    QStringList moved;
    QString reason;
    QVERIFY2(ConflictIntake::moveCopies(folder, {name}, &moved, &reason), qPrintable(reason));
    // The number goes in front of the extension, so the file still ends in ".csv".
    const QString second = name.chopped(4) + QStringLiteral(" (2).csv");
    QCOMPARE(moved, QStringList{merged.filePath(second)});
    QVERIFY(!QFile::exists(folder.filePath(name)));
    // Reading both files shows that the new one took the free name and the earlier one kept its
    // content, which the names alone wouldn't prove.
    QFile earlier(merged.filePath(name)), now(merged.filePath(second));
    QVERIFY(earlier.open(QIODevice::ReadOnly) && now.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    QCOMPARE(now.readAll(), QByteArray("now"));
}

// The window's start merges a copy into its library, records it, moves the
// copy and says so; the close saves the merged library.
void TestConflictCopies::windowStartBringsTheCopyIn()
{
    WorkingDirectory dir;
    const QDir folder(dir.path());
    const QDateTime now = QDateTime::currentDateTime();
    // The window is handed no path for its backups, so this one is put under the data folder's
    // "Sicherungen" for it to find.
    const QString backup = Backup::folderFor(dir.dataFolder() + QStringLiteral("/Sicherungen"), folder)
        + QLatin1Char('/') + now.addSecs(-7200).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    writeLibrary(QDir(backup), parse(Lib), now.addSecs(-7200));
    writeLibrary(folder, parse(Lib + QStringLiteral(" | L1,3")), now.addSecs(-3600));
    const QString copy = copyName(Dropbox, DatabaseFiles::mediaFileName());
    // Only media are listed, as just the media file is written from this; the persons and the loan
    // L1,3 have to come from the files here.
    const QString theirs = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band X | M5,0,Momo,Autor Z");
    writeAt(folder.filePath(copy), fileBytes(parse(theirs), DatabaseFiles::mediaFileName()), now.addSecs(-1800));
    const QString merged = Lib + QStringLiteral(" | M5,0,Momo,Autor Z | L1,3");

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Must be set up before the window exists: a modal message box that nobody accepts would hold
    // up the test.
    TestSupport::acceptNextMessageBox(&text, &icon);
    auto window = std::make_unique<MainWindow>();
    // The box need not have appeared by the time the constructor returns, so this keeps the event
    // loop running until its text has arrived.
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(icon, QMessageBox::Information);
    QVERIFY2(text.contains(copy) && text.contains(QStringLiteral("Dropbox"))
                 && text.contains(
                     QStringLiteral("Dadurch in der Bibliothek: 1 neu, 0 geändert, 0 gelöscht, 0 Ausleihen")),
             qPrintable(text));
    QCOMPARE(show(LibrarySnapshot::fromStore(window->lendingStore())), show(parse(merged)));
    // The copy is gone from the folder only once the record holds what came
    // from it.
    QVERIFY(!QFile::exists(folder.filePath(copy)));
    QVERIFY(QFile::exists(folder.filePath(ConflictIntake::mergedFolderName() + QLatin1Char('/') + copy)));
    QFile record(folder.filePath(RecoveryRecord::fileName()));
    QVERIFY(record.open(QIODevice::ReadOnly));
    RecoveryRecord::Contents contents;
    QCOMPARE(RecoveryRecord::decode(record.readAll(), &contents), RecoveryRecord::Check::Valid);
    // The window is still open and has not saved yet, so at this point the record is what keeps
    // the merged M5 if the program ends early.
    QCOMPARE(contents.media, fileBytes(parse(merged), DatabaseFiles::mediaFileName()));

    // Destroying the window is the close that saves. The file may be read only after it.
    window.reset();
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), fileBytes(parse(merged), DatabaseFiles::mediaFileName()));
    // The moved copy lies in a subfolder that findGroups() doesn't look into, so the next start
    // won't merge it a second time.
    QVERIFY(ConflictIntake::findGroups(folder).isEmpty());
}

// A copy that does not read is neither merged nor moved; the message names
// it and its line, and the run goes on with the files' library.
void TestConflictCopies::windowStartLeavesADamagedCopy()
{
    WorkingDirectory dir;
    const QDir folder(dir.path());
    writeLibrary(folder, parse(Lib), QDateTime::currentDateTime().addSecs(-60));
    const QString copy = copyName(Syncthing, DatabaseFiles::personsFileName());
    dir.writeFile(copy, DatabaseFiles::personsHeader() + "3\tLeserin A\nvier\tLeser B\n");

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    TestSupport::acceptNextMessageBox(&text, &icon);
    auto window = std::make_unique<MainWindow>();
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(text.contains(QStringLiteral("Die Konfliktkopie %1 (Syncthing) wurde nicht übernommen").arg(copy))
                 && text.contains(QStringLiteral("Datei: %1\nZeile 3: vier⇥Leser B\n")
                                      .arg(QDir::toNativeSeparators(folder.filePath(copy))))
                 && !text.contains(ConflictIntake::mergedFolderName()),
             qPrintable(text));
    // Not even the readable first row of the copy may have an effect: a copy is taken as a whole
    // or not at all.
    QCOMPARE(show(LibrarySnapshot::fromStore(window->lendingStore())), show(parse(Lib)));
    QVERIFY(QFile::exists(folder.filePath(copy)));
    // The folder for merged copies isn't created either when there is nothing to put into it.
    QVERIFY(!QFile::exists(folder.filePath(ConflictIntake::mergedFolderName())));
    window.reset();
    // After the close the copy is still found, so it will be reported again at the next start
    // until somebody deals with it.
    QCOMPARE(ConflictIntake::findGroups(folder).size(), 1);
}

// Supplies main() with the application object that the window tests need. The moc file is included
// below because the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_MAIN(TestConflictCopies)
#include "tst_conflictcopies.moc"
