// The save at the close when another program changed the files during the
// run: the session merges the run's library with the files' and saves the
// result. A save that fails ends the process, so each case runs this
// program again as a child: it opens the session in a prepared folder, reads
// the files, turns its store into the run's library, writes the other
// program's library over the files, and saves; it prints the text of every
// message box it meets and closes the box. The parent checks the files, the
// boxes and the error output.

#include "backups.h"
#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "librarymerge.h"
#include "librarysession.h"
#include "medium.h"
#include "person.h"
#include "recoveryrecord.h"
#include "snapshottext.h"
#include "storeloading.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <cstdio>
#include <thread>

using TestSupport::WorkingDirectory;

namespace {

const char ChildMode[] = "MEDOTHEK_CLOSEMERGE_CHILD";

using SnapshotText::parse;
using SnapshotText::show;

struct Files
{
    QByteArray media, persons, loans;
};

Files filesOf(const LibrarySnapshot &lib)
{
    LendingStore store;
    lib.fillStore(&store);
    return {mediaFileContent(store), personsFileContent(store), loansFileContent(store)};
}

void writeFiles(const QDir &dir, const Files &files)
{
    for (const auto &file : {qMakePair(DatabaseFiles::mediaFileName(), files.media),
                             qMakePair(DatabaseFiles::personsFileName(), files.persons),
                             qMakePair(DatabaseFiles::loansFileName(), files.loans)}) {
        QFile f(dir.filePath(file.first));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file.second) != file.second.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
    }
}

// The recovery record of a run that read the files of folder as they are
// and did not end, with run as its library.
void writeRecordOf(const QDir &folder, const LibrarySnapshot &run)
{
    DatabaseFiles::FileStates states;
    StoreLoader loader;
    QString error;
    readDatabase(folder, loader.store, loader.target(), nullptr, &error, &states);
    LendingStore library;
    run.fillStore(&library);
    RecoveryRecord::Contents contents = RecoveryRecord::contentsOf(RecoveryRecord::snapshot(library, states));
    contents.folder = RecoveryRecord::placeBeside(folder).library;
    QString reason;
    RecoveryRecord::write(folder, RecoveryRecord::encode(contents), &reason);
}

// The library of the files in dir, as the program reads it; empty text
// when they do not read.
QString libraryIn(const QDir &dir)
{
    StoreLoader loader;
    QString error;
    if (!readDatabase(dir, loader.store, loader.target(), nullptr, &error))
        return QStringLiteral("unreadable: ") + error;
    return show(LibrarySnapshot::fromStore(loader.store));
}

// Makes store hold lib: what differs is erased and stored again.
void makeStoreHold(LendingStore &store, const LibrarySnapshot &lib)
{
    const LibrarySnapshot now = LibrarySnapshot::fromStore(store);
    for (auto it = now.media.cbegin(); it != now.media.cend(); ++it) {
        if (lib.media.value(it.key()) != *it || !lib.media.contains(it.key())) {
            store.clearLoan(it.key());
            store.eraseMedium(it.key());
        }
    }
    for (auto it = now.persons.cbegin(); it != now.persons.cend(); ++it) {
        if (lib.persons.value(it.key(), QStringLiteral("\n")) != *it) {
            for (int medium : store.mediaLentTo(it.key()))
                store.clearLoan(medium);
            store.erasePerson(it.key());
        }
    }
    for (auto it = lib.media.cbegin(); it != lib.media.cend(); ++it) {
        if (!store.hasMedium(it.key()))
            store.insertMedium(createMedium(it->type, it->title, it->detail), it.key());
    }
    for (auto it = lib.persons.cbegin(); it != lib.persons.cend(); ++it) {
        if (!store.hasPerson(it.key()))
            store.insertPerson(new Person(*it), it.key());
    }
    QHash<int, int> wanted;
    for (const auto &loan : lib.loans)
        wanted.insert(loan.first, loan.second);
    const QHash<int, int> loans = store.loanTable();
    for (auto it = loans.cbegin(); it != loans.cend(); ++it) {
        if (wanted.value(it.key(), -1) != it.value())
            store.clearLoan(it.key());
    }
    for (const auto &loan : lib.loans) {
        if (store.loanTable().value(loan.first, -1) != loan.second)
            store.setLoan(loan.first, loan.second);
    }
}

void printBoxesAndClose()
{
    TestSupport::onNextModal([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            std::printf("box (%s): %s\n", box->icon() == QMessageBox::Information ? "information"
                                              : box->icon() == QMessageBox::Warning ? "warning"
                                                                                    : "critical",
                        box->text().toUtf8().constData());
            std::fflush(stdout);
            // For a look at the box, with MEDOTHEK_SCREENSHOT_DIR set.
            TestSupport::saveScreenshot(box->grab(), QStringLiteral("closemerge-%1.png")
                                                         .arg(qEnvironmentVariable("CM_SHOT", QStringLiteral("box"))));
        }
        modal->close();
        printBoxesAndClose();
    });
}

// The child: the run of the case that the environment describes.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    printBoxesAndClose();
    const QDir folder(QDir::currentPath());
    const LibrarySnapshot ours = parse(qEnvironmentVariable("CM_OURS"));
    const QString mode = qEnvironmentVariable(ChildMode);
    // Written by the other program: the library, or bytes as they are.
    const QByteArray theirBytes = qgetenv("CM_THEIR_MEDIA");
    const Files theirs = theirBytes.isEmpty() ? filesOf(parse(qEnvironmentVariable("CM_THEIRS")))
                                              : Files{theirBytes, qgetenv("CM_THEIR_PERSONS"), qgetenv("CM_THEIR_LOANS")};

    if (mode == "crashed") {
        // A run read the files (the base) and did not end; another program
        // changed them since. The start merges the two.
        writeRecordOf(folder, ours);
        writeFiles(folder, theirs);

        LendingStore store;
        LibrarySession session(store);
        QString error;
        if (!session.open(&error))
            return 2;
        const LoadTarget target = storeTarget(store);
        DamagedLine damaged;
        if (!session.read(target, &error, &damaged))
            return 3;
        session.showRecordMessages();
        session.keepRecoveryRecord();
        // The record holds the merged library now, named with the files as
        // they are: a crash from here restores it.
        QFile file(folder.filePath(RecoveryRecord::fileName()));
        RecoveryRecord::Contents recorded;
        DatabaseFiles::FileStates now;
        {
            StoreLoader files;
            readDatabase(folder, files.store, files.target(), nullptr, &error, &now);
        }
        const bool recordHoldsMerged = file.open(QIODevice::ReadOnly)
            && RecoveryRecord::decode(file.readAll(), &recorded) == RecoveryRecord::Check::Valid
            && recorded.filesWhenRead == now && recorded.media == mediaFileContent(store)
            && recorded.persons == personsFileContent(store) && recorded.loans == loansFileContent(store);
        std::printf("record %s\nloaded: %s\n", recordHoldsMerged ? "merged" : "not merged",
                    show(LibrarySnapshot::fromStore(store)).toUtf8().constData());
        std::fflush(stdout);
        // Saved at the close, though the user changed nothing.
        session.save();
        std::printf("saved\n");
        return 0;
    }

    if (mode == "restored") {
        // A run that did not end left its library (ours) in the record,
        // salted with the files as they are.
        writeRecordOf(folder, ours);
    }

    LendingStore store;
    LibrarySession session(store);
    QString error;
    if (!session.open(&error))
        return 2;
    StoreLoader loader; // hands every record into the session's store
    LoadTarget target;
    target.addMedium = [&store](int type, const QString &title, const QString &detail, int id) {
        Medium *medium = createMedium(type, title, detail);
        return store.insertMedium(medium, id) ? id : (delete medium, -1);
    };
    target.addPerson = [&store](const QString &name, int id) {
        auto *person = new Person(name);
        return store.insertPerson(person, id) ? id : (delete person, -1);
    };
    target.lendMedium = [&store](int medium, int person) { store.setLoan(medium, person); };
    DamagedLine damaged;
    if (!session.read(target, &error, &damaged))
        return 3;
    session.showRecordMessages();
    session.keepRecoveryRecord();
    makeStoreHold(store, ours);
    session.flushRecoveryRecord();

    writeFiles(folder, theirs);
    std::thread completer;
    if (mode == "damaged-then-whole") {
        // The other program finishes the file a moment later.
        completer = std::thread([folder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            writeFiles(folder, filesOf(parse(qEnvironmentVariable("CM_THEIRS"))));
        });
    }
    const LibrarySnapshot again = parse(qEnvironmentVariable("CM_AGAIN"));
    LibrarySession::afterCloseMergeRead = [&](int round) {
        // The other program writes again while the merge runs: once, or at
        // every reading.
        if (mode == "changed-again" && round == 0)
            writeFiles(folder, filesOf(again));
        if (mode == "changed-every-time") {
            LibrarySnapshot next = again;
            next.media.insert(900 + round, {3, QStringLiteral("Runde %1").arg(round), QString()});
            writeFiles(folder, filesOf(next));
        }
    };
    session.save();
    if (completer.joinable())
        completer.join();
    std::printf("saved\n");
    return 0;
}

struct ChildResult
{
    QString output;
    QString errors;
    int exitCode = -1;
};

ChildResult runInChild(const QProcessEnvironment &caseEnv, const QString &directory)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(caseEnv);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(directory);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return result;
    result.output = QString::fromUtf8(child.readAllStandardOutput());
    result.errors = QString::fromUtf8(child.readAllStandardError());
    result.exitCode = child.exitCode();
    return result;
}

// The folders of rescue copies below the data folder.
QStringList rescueCopies(const QString &dataFolder)
{
    QStringList copies;
    const QDir data(dataFolder);
    for (const QString &name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QDir(data.filePath(name)).exists(DatabaseFiles::mediaFileName()))
            copies << data.filePath(name);
    }
    return copies;
}

const QString Base = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | "
                                    "P10,Leserin A | P11,Leser B | L2,10");

} // namespace

class TestCloseMerge : public QObject
{
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void damagedFileStays();
    void changedAtEveryReading();
    void withoutBase_data();
    void withoutBase();
    void lockOfAnotherComputer_data();
    void lockOfAnotherComputer();
    void crashedRunOverChangedFiles_data();
    void crashedRunOverChangedFiles();
};

void TestCloseMerge::merge_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("again"); // the files' library written during the merge
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("box"); // what the one box says; none when empty
    QTest::addColumn<QString>("summary"); // on the error output

    const QString none;
    // The base with a title changed, a medium added and one lent on each side.
    QTest::newRow("changes of different records, all kept")
        << none
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M12,3,Globus, | P10,Leserin A | "
           "P11,Leser B | L2,10 | L12,11"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis (1927),Regisseur C | M20,0,Ulysses,Autor D | "
           "P10,Leserin A | P11,Leser B | P21,Leserin C | L2,10 | L3,21"
        << none
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis (1927),Regisseur C | M12,3,Globus, | "
           "M20,0,Ulysses,Autor D | P10,Leserin A | P11,Leser B | P21,Leserin C | L2,10 | L12,11 | L3,21"
        << QStringList()
        << "von hier: 1 neu, 1 geändert, 0 gelöscht, 1 Ausleihe; aus den Dateien: 2 neu, 1 geändert, 0 gelöscht, "
           "1 Ausleihe; Konflikte: 0.";
    QTest::newRow("a deletion stands against an unchanged record")
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | L2,10"
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | L2,10" << QStringList()
        << "von hier: 0 neu, 0 geändert, 1 gelöscht, 0 Ausleihen; aus den Dateien: 0 neu, 0 geändert, 1 gelöscht, "
           "0 Ausleihen; Konflikte: 0.";
    QTest::newRow("the same change on both sides")
        << none << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,11"
        << none
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,11"
        << QStringList() << "Konflikte: 0.";
    QTest::newRow("changed differently on both sides")
        << none << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust. Der Tragödie erster Teil,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | "
           "P10,Leserin A | P11,Leser B K. | L2,10"
        << none
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B K. | L2,10"
        << QStringList{QStringLiteral("Die Bibliothek wurde gespeichert."), QStringLiteral("„Faust I“"),
                       QStringLiteral("„Faust. Der Tragödie erster Teil“")}
        << "Konflikte: 1.";
    QTest::newRow("lent to two")
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,11"
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,10"
        << QStringList{QStringLiteral("„Metropolis“"), QStringLiteral("Leserin A"), QStringLiteral("Leser B")}
        << "Konflikte: 1.";
    QTest::newRow("a new record on each side under the same ID")
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M12,3,Globus, | P10,Leserin A | "
           "P11,Leser B | L2,10 | L12,11"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M12,0,Ulysses,Autor D | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M12,0,Ulysses,Autor D | "
           "M13,3,Globus, | P10,Leserin A | P11,Leser B | L2,10 | L13,11"
        << QStringList{QStringLiteral("„Globus“"), QStringLiteral("„Ulysses“")} << "Konflikte: 1.";
    QTest::newRow("deleted here, changed in the files")
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis (1927),Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis (1927),Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << QStringList{QStringLiteral("„Metropolis (1927)“")} << "Konflikte: 1.";
    QTest::newRow("deleted in the files, lent here")
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L1,11"
        << "M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L1,11"
        << QStringList{QStringLiteral("„Faust“"), QStringLiteral("Leser B")} << "Konflikte: 1.";
    QTest::newRow("person deleted here, borrowing in the files")
        << none << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,11"
        << none
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10 | L3,11"
        << QStringList{QStringLiteral("Leser B"), QStringLiteral("„Metropolis“")} << "Konflikte: 1.";
    QTest::newRow("the files changed again during the merge")
        << "changed-again"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M20,0,Ulysses,Autor D | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M20,0,Ulysses,Autor D | "
           "M21,0,Emma,Autorin E | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M20,0,Ulysses,Autor D | "
           "M21,0,Emma,Autorin E | P10,Leserin A | P11,Leser B | L2,10"
        << QStringList() << "aus den Dateien: 2 neu";
    QTest::newRow("a file damaged, then whole")
        << "damaged-then-whole"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M20,0,Ulysses,Autor D | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << none
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M20,0,Ulysses,Autor D | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << QStringList() << "aus den Dateien: 1 neu";
    // The record of a run that did not end is restored; the files it was
    // read from are the base.
    QTest::newRow("a restored run")
        << "restored"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | P11,Leser B | L2,10 | L1,11"
        << none << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | P11,Leser B | L2,10 | L1,11"
        << QStringList{QStringLiteral("wiederhergestellt")}
        << "von hier: 0 neu, 1 geändert, 0 gelöscht, 0 Ausleihen; aus den Dateien: 0 neu, 0 geändert, 1 gelöscht, "
           "1 Ausleihe; Konflikte: 0.";
}

void TestCloseMerge::merge()
{
    QFETCH(QString, mode);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, again);
    QFETCH(QString, expected);
    QFETCH(QStringList, box);
    QFETCH(QString, summary);

    WorkingDirectory dir;
    const QDir folder(dir.path());
    writeFiles(folder, filesOf(parse(Base)));
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(ChildMode), mode.isEmpty() ? QStringLiteral("plain") : mode);
    env.insert(QStringLiteral("CM_OURS"), ours);
    env.insert(QStringLiteral("CM_THEIRS"), theirs);
    env.insert(QStringLiteral("CM_AGAIN"), again);
    Files their = filesOf(parse(theirs));
    if (mode == QLatin1String("damaged-then-whole")) {
        // Caught half-written: the last line of the media file is cut
        // before its last field.
        their.media.truncate(their.media.lastIndexOf('\t'));
        env.insert(QStringLiteral("CM_THEIR_MEDIA"), QString::fromUtf8(their.media));
        env.insert(QStringLiteral("CM_THEIR_PERSONS"), QString::fromUtf8(their.persons));
        env.insert(QStringLiteral("CM_THEIR_LOANS"), QString::fromUtf8(their.loans));
    }
    const ChildResult child = runInChild(env, dir.path());
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(libraryIn(folder), show(parse(expected)));
    QVERIFY2(child.errors.contains(summary), qPrintable(child.errors));

    // Without a conflict, no box but the restored record's; with one, one
    // box that names it.
    const QStringList boxes = child.output.split(QStringLiteral("\nbox ("), Qt::SkipEmptyParts);
    const int boxCount = child.output.count(QStringLiteral("box ("));
    if (box.isEmpty() || mode == QLatin1String("restored")) {
        QCOMPARE(boxCount, mode == QLatin1String("restored") ? 1 : 0);
    } else {
        QCOMPARE(boxCount, 1);
        QVERIFY2(child.output.startsWith(QStringLiteral("box (warning)")), qPrintable(child.output));
        // Where what did not win is kept: the run's library, as it was, in
        // a rescue copy, and the files as the other program left them in a
        // backup.
        const QStringList copies = rescueCopies(dir.dataFolder());
        QCOMPARE(copies.size(), 1);
        QVERIFY2(child.output.contains(QDir::toNativeSeparators(copies.first())), qPrintable(child.output));
        QCOMPARE(libraryIn(QDir(copies.first())), show(parse(ours)));
        const QDir backupFolder(Backup::folderFor(dir.dataFolder() + QStringLiteral("/Sicherungen"), folder));
        const QStringList backups = backupFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (expected == theirs) {
            // The merged library is the files': nothing replaced them.
            QCOMPARE(backups.size(), 0);
            QVERIFY2(!child.output.contains(QStringLiteral("Sicherung")), qPrintable(child.output));
        } else {
            QCOMPARE(backups.size(), 1);
            QVERIFY2(child.output.contains(QDir::toNativeSeparators(backupFolder.filePath(backups.first()))),
                     qPrintable(child.output));
            QCOMPARE(libraryIn(QDir(backupFolder.filePath(backups.first()))), show(parse(theirs)));
        }
    }
    for (const QString &part : box)
        QVERIFY2(child.output.contains(part), qPrintable(child.output));
    // The recovery record went with the save.
    QVERIFY(!folder.exists(RecoveryRecord::fileName()));
}

void TestCloseMerge::damagedFileStays()
{
    WorkingDirectory dir;
    const QDir folder(dir.path());
    const Files base = filesOf(parse(Base));
    writeFiles(folder, base);
    const QString ours =
        QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10");
    QByteArray media = base.media + "20\t0\tUlysses\n"; // a field short
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(ChildMode), QStringLiteral("damaged"));
    env.insert(QStringLiteral("CM_OURS"), ours);
    env.insert(QStringLiteral("CM_THEIR_MEDIA"), QString::fromUtf8(media));
    env.insert(QStringLiteral("CM_THEIR_PERSONS"), QString::fromUtf8(base.persons));
    env.insert(QStringLiteral("CM_THEIR_LOANS"), QString::fromUtf8(base.loans));
    const ChildResult child = runInChild(env, dir.path());
    QCOMPARE(child.exitCode, 1);
    // Nothing written over the damaged file; the run's library in a copy
    // that the message names, with the file and line.
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    const QStringList copies = rescueCopies(dir.dataFolder());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(libraryIn(QDir(copies.first())), show(parse(ours)));
    QVERIFY2(child.output.startsWith(QStringLiteral("box (critical): Die Bibliothek wurde nicht gespeichert.")),
             qPrintable(child.output));
    for (const QString &part : {QStringLiteral("medothekMedia.csv, Zeile 5"), QDir::toNativeSeparators(copies.first())})
        QVERIFY2(child.output.contains(part), qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("saved\n")));
}

void TestCloseMerge::changedAtEveryReading()
{
    WorkingDirectory dir;
    const QDir folder(dir.path());
    writeFiles(folder, filesOf(parse(Base)));
    const QString ours =
        QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10");
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(ChildMode), QStringLiteral("changed-every-time"));
    env.insert(QStringLiteral("CM_OURS"), ours);
    env.insert(QStringLiteral("CM_THEIRS"), Base + QStringLiteral(" | M20,0,Ulysses,Autor D"));
    env.insert(QStringLiteral("CM_AGAIN"), Base + QStringLiteral(" | M20,0,Ulysses,Autor D"));
    const ChildResult child = runInChild(env, dir.path());
    QCOMPARE(child.exitCode, 1);
    // The files stay the other program's; the run's library is in a copy.
    QVERIFY(libraryIn(folder).contains(QStringLiteral("Runde")));
    const QStringList copies = rescueCopies(dir.dataFolder());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(libraryIn(QDir(copies.first())), show(parse(ours)));
    QVERIFY2(child.output.startsWith(QStringLiteral("box (critical): Die Bibliothek wurde nicht gespeichert.")),
             qPrintable(child.output));
}

// A merge at the close whose base is not known (no backup holds the files
// the run read) goes against an empty base: every version of every record
// is kept.
void TestCloseMerge::withoutBase_data()
{
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<int>("conflicts");

    QTest::newRow("alike on both sides: kept once")
        << Base << Base << Base << 0;
    QTest::newRow("on one side only: kept, nothing deleted")
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | P10,Leserin A | L2,10"
        << "M1,0,Faust,Autorin A | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | P11,Leser B | L2,10" << 0;
    QTest::newRow("different under one ID: both versions, the run's under a new ID, with its loan")
        << "M1,0,Faust I,Autorin A | P10,Leserin A | L1,10" << "M1,0,Faust,Autorin A | P10,Leserin A"
        << "M1,0,Faust,Autorin A | M11,0,Faust I,Autorin A | P10,Leserin A | L11,10" << 1;
    QTest::newRow("a medium and a person under one ID")
        << "M1,0,Faust,Autorin A | P10,Leserin A" << "P1,Leserin C | P10,Leserin A"
        << "P1,Leserin C | P10,Leserin A | M11,0,Faust,Autorin A" << 1;
}

void TestCloseMerge::withoutBase()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);
    QFETCH(int, conflicts);
    const LibrarySnapshot o = parse(ours), t = parse(theirs);
    const MergeResult result = mergeLibraries(LibrarySnapshot(), o, t);
    QCOMPARE(show(result.library), show(parse(merged)));
    QCOMPARE(int(result.conflicts.size()), conflicts);
}

void TestCloseMerge::crashedRunOverChangedFiles_data()
{
    QTest::addColumn<bool>("backup"); // a backup holds the files the run read (the base)
    QTest::addColumn<QString>("ours"); // the crashed run's library, in its record
    QTest::addColumn<QString>("theirs"); // the files, as another program left them
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("box"); // parts of the one box, after its icon
    QTest::addColumn<QString>("summary");

    // The run changed Faust, added a medium and lent it; the other program
    // renamed a person, added a medium and deleted Metropolis.
    const QString ours = QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | "
                                        "M12,3,Globus, | P10,Leserin A | P11,Leser B | L2,10 | L12,11");
    const QString theirs = QStringLiteral("M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M20,0,Ulysses,Autor D | "
                                          "P10,Leserin A | P11,Leser B (neu) | L2,10");
    QTest::newRow("base in a backup: both sides' changes, the deletion stands")
        << true << ours << theirs
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M12,3,Globus, | M20,0,Ulysses,Autor D | P10,Leserin A | "
           "P11,Leser B (neu) | L2,10 | L12,11"
        << QStringList{QStringLiteral("information"), QStringLiteral("Aus jener Sitzung: 1 neu, 1 geändert, 0 gelöscht, "
                                                                     "1 Ausleihe\nAus den Dateien: 1 neu, 1 geändert, "
                                                                     "1 gelöscht, 0 Ausleihen")}
        << "von hier: 1 neu, 1 geändert, 0 gelöscht, 1 Ausleihe; aus den Dateien: 1 neu, 1 geändert, 1 gelöscht, "
           "0 Ausleihen; Konflikte: 0.";
    // Without a base nothing is deleted, and a record that differs stays in
    // both versions: the run's under a new ID, with its loan.
    QTest::newRow("no base: nothing deleted, both versions of what differs")
        << false << ours << theirs
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | M12,3,Globus, | "
           "M20,0,Ulysses,Autor D | M21,0,Faust I,Autorin A | P10,Leserin A | P11,Leser B (neu) | P22,Leser B | "
           "L2,10 | L12,22"
        << QStringList{QStringLiteral("warning"), QStringLiteral("Konflikte:")}
        << "Konflikte: 2.";
    QTest::newRow("both changed the same record: the run's version wins")
        << true << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
                   "P11,Leser B | L2,10"
        << "M1,0,Faust II,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << "M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
           "P11,Leser B | L2,10"
        << QStringList{QStringLiteral("warning"), QStringLiteral("einen Konflikt"), QStringLiteral("Faust II")}
        << "Konflikte: 1.";
    QTest::newRow("lent to two: lent to the run's borrower")
        << true << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
                   "P11,Leser B | L2,10 | L3,10"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
           "P11,Leser B | L2,10 | L3,11"
        << "M1,0,Faust,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | P10,Leserin A | "
           "P11,Leser B | L2,10 | L3,10"
        << QStringList{QStringLiteral("warning"), QStringLiteral("einen Konflikt"), QStringLiteral("Leser B")}
        << "Konflikte: 1.";
}

// A run that did not end left its record; another program changed the files
// since (another computer's save came in through the sync tool). The start
// merges the run's library with the files, as the close would have; the
// record holds the merged library at once, and the close saves it.
void TestCloseMerge::crashedRunOverChangedFiles()
{
    QFETCH(bool, backup);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, expected);
    QFETCH(QStringList, box);
    QFETCH(QString, summary);

    WorkingDirectory dir;
    const QDir folder(dir.path());
    writeFiles(folder, filesOf(parse(Base)));
    if (backup) {
        const QDir backups(Backup::folderFor(dir.dataFolder() + QStringLiteral("/Sicherungen"), folder));
        const QString kept = backups.filePath(QStringLiteral("2026-12-31_10-00-00"));
        QVERIFY(QDir().mkpath(kept));
        writeFiles(QDir(kept), filesOf(parse(Base)));
    }
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(ChildMode), QStringLiteral("crashed"));
    env.insert(QStringLiteral("CM_OURS"), ours);
    env.insert(QStringLiteral("CM_THEIRS"), theirs);
    const ChildResult child = runInChild(env, dir.path());
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(child.output.contains(QStringLiteral("record merged\nloaded: %1\n").arg(show(parse(expected)))),
             qPrintable(child.output));
    QCOMPARE(libraryIn(folder), show(parse(expected)));
    QVERIFY2(child.errors.contains(summary), qPrintable(child.errors));
    QVERIFY(!folder.exists(RecoveryRecord::fileName()));

    // One box: what happened, what came from where, and where the run's
    // own library is kept.
    QCOMPARE(child.output.count(QStringLiteral("box (")), 1);
    QVERIFY2(child.output.startsWith(QStringLiteral("box (%1): Medothek wurde beim letzten Mal nicht ordnungsgemäß "
                                                    "beendet, und die Dateien der Bibliothek im Ordner %2 wurden "
                                                    "seitdem von einem anderen Programm geändert. Die Änderungen "
                                                    "jener Sitzung und die des anderen Programms wurden "
                                                    "zusammengeführt.")
                                         .arg(box.first(), QDir::toNativeSeparators(folder.absolutePath()))),
             qPrintable(child.output));
    for (const QString &part : box.mid(1))
        QVERIFY2(child.output.contains(part), qPrintable(child.output));
    const QStringList copies = rescueCopies(dir.dataFolder());
    QCOMPARE(copies.size(), 1);
    QVERIFY2(child.output.contains(QDir::toNativeSeparators(copies.first())), qPrintable(child.output));
    QCOMPARE(libraryIn(QDir(copies.first())), show(parse(ours)));
}

void TestCloseMerge::lockOfAnotherComputer_data()
{
    QTest::addColumn<bool>("otherChanged");
    QTest::newRow("open there") << false;
    QTest::newRow("saved there meanwhile") << true;
}

void TestCloseMerge::lockOfAnotherComputer()
{
    QFETCH(bool, otherChanged);
    WorkingDirectory dir;
    const QDir folder(dir.path());
    writeFiles(folder, filesOf(parse(Base)));
    // The lock of a run on another computer, come with the folder's sync
    // (or left by its crash), and that run's recovery record.
    const QString otherHost = QSysInfo::machineHostName() + QStringLiteral("-zwei");
    const QByteArray lock = "4242\nmedothek\n" + otherHost.toUtf8() + "\n";
    dir.writeFile(DatabaseFiles::lockFileName(), lock);
    {
        QFile lockFile(dir.filePath(DatabaseFiles::lockFileName()));
        QVERIFY(lockFile.open(QIODevice::ReadWrite));
        QVERIFY(lockFile.setFileTime(QDateTime(QDate(2027, 1, 1), QTime(9, 30)), QFileDevice::FileModificationTime));
    }
    const QByteArray theirRecord = "a recovery record of the other computer";
    dir.writeFile(RecoveryRecord::fileName(), theirRecord);

    const QString ours = QStringLiteral("M1,0,Faust I,Autorin A | M2,1,Abbey Road,Band B | M3,2,Metropolis,Regisseur C | "
                                        "P10,Leserin A | P11,Leser B | L2,10");
    const QString theirs = Base + QStringLiteral(" | M20,0,Ulysses,Autor D");
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(ChildMode), QStringLiteral("plain"));
    env.insert(QStringLiteral("CM_OURS"), ours);
    env.insert(QStringLiteral("CM_THEIRS"), otherChanged ? theirs : Base);
    const ChildResult child = runInChild(env, dir.path());
    QCOMPARE(child.exitCode, 0);
    // Said once, in a box and on the error output, then opened and saved.
    const QString said =
        QStringLiteral("ist auch auf dem Computer „%1“ geöffnet (seit 01.01.2027, 09:30 Uhr)").arg(otherHost);
    QVERIFY2(child.output.startsWith(QStringLiteral("box (information): Die Bibliothek im Ordner")),
             qPrintable(child.output));
    QCOMPARE(child.output.count(QStringLiteral("box (")), 1);
    QVERIFY2(child.output.contains(said), qPrintable(child.output));
    QVERIFY2(child.errors.contains(said), qPrintable(child.errors));
    QVERIFY(child.output.endsWith(QStringLiteral("saved\n")));
    QCOMPARE(libraryIn(folder), show(parse(otherChanged ? ours + QStringLiteral(" | M20,0,Ulysses,Autor D") : ours)));
    // The other computer's lock and record stay as they were; this run's
    // record was kept in the data folder and went with the save.
    QCOMPARE(dir.readFile(DatabaseFiles::lockFileName()), lock);
    QCOMPARE(dir.readFile(RecoveryRecord::fileName()), theirRecord);
    const QDir ownPlace = RecoveryRecord::placeInDataFolder(dir.dataFolder(), folder).dir;
    QVERIFY(ownPlace.exists());
    QVERIFY(!ownPlace.exists(RecoveryRecord::fileName()));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ChildMode))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestCloseMerge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_closemerge.moc"
