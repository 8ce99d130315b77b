// Changes of the files by another program while the window runs: they show
// in the window, merged with the run's changes; conflicts are said; the
// history takes back the run's changes only; files caught half-written or
// damaged are waited for; a folder that is gone is said.

#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "librarycommands.h"
#include "librarydifference.h"
#include "librarymerge.h"
#include "librarywatcher.h"
#include "mainwindow.h"
#include "recoverykeeper.h"
#include "recoveryrecord.h"
#include "rowreading.h"
#include "storeloading.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>

#include <cstdio>

using TestSupport::WorkingDirectory;
using Snapshot = LibrarySnapshot;

namespace {

// The files' library at the start: media 1 to 3, persons 10 and 11, medium 2
// lent to person 10.
Snapshot startLibrary()
{
    Snapshot library;
    library.media.insert(1, {MediumType::Book, QStringLiteral("Ahorn"), QStringLiteral("Autorin")});
    library.media.insert(2, {MediumType::CD, QStringLiteral("Birke"), QStringLiteral("Band")});
    library.media.insert(3, {MediumType::DVD, QStringLiteral("Cäsium"), QStringLiteral("Regie")});
    library.persons.insert(10, QStringLiteral("Leser X"));
    library.persons.insert(11, QStringLiteral("Leserin Y"));
    library.loans.append({2, 10});
    return library;
}

// The three files of library, as the program writes them.
QVector<QPair<QString, QByteArray>> filesOf(const Snapshot &library)
{
    LendingStore store;
    library.fillStore(&store);
    return {{DatabaseFiles::mediaFileName(), mediaFileContent(store)},
            {DatabaseFiles::personsFileName(), personsFileContent(store)},
            {DatabaseFiles::loansFileName(), loansFileContent(store)}};
}

// Writes a file as a sync tool does: under another name, then renamed over it.
void replaceFile(const QString &path, const QByteArray &content)
{
    const QString temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0);
}

void writeLibrary(const QDir &dir, const Snapshot &library)
{
    for (const auto &[name, content] : filesOf(library))
        replaceFile(dir.filePath(name), content);
}

// The library of the files in dir.
Snapshot filesLibrary(const QDir &dir)
{
    StoreLoader loader;
    QString error;
    if (!readDatabase(dir, loader.store, loader.target(), nullptr, &error))
        return {};
    return Snapshot::fromStore(loader.store);
}

DatabaseFiles::FileStates statesOf(const QDir &dir)
{
    StoreLoader loader;
    QString error;
    DatabaseFiles::FileStates states;
    readDatabase(dir, loader.store, loader.target(), nullptr, &error, &states);
    return states;
}

// Closes every message box the moment it shows and keeps its text.
class MessageCatcher : public QObject
{
public:
    MessageCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                texts.append(box->text());
                box->accept();
            }
        });
        timer.start(20);
    }
    QStringList texts;

private:
    QTimer timer;
};

} // namespace

class TestLiveMerge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outsideChangesShowMergedWithTheRun_data();
    void outsideChangesShowMergedWithTheRun();
    void conflictIsSaidAndTheRunsVersionKept();
    void historyTakesBackOnlyTheRunsSteps();
    void stepMadeImpossibleIsLeftOutAndSaid();
    void personDeletedHereWhoBorrowsThereStays();
    void userChangeDuringTheMergeIsMergedToo();
    void recoveryRecordHoldsTheMergedLibrary();
    void halfWrittenFileIsTakenOnceWhole_data();
    void halfWrittenFileIsTakenOnceWhole();
    void damagedFileIsSaidAndWaitedFor();
    void twoChangesInQuickSuccession();
    void folderRenamedIsSaid();
    void conflictCopyComesInWhileRunning();
    void differenceBringsOneLibraryToAnother();
    void randomRunsEqualTheMergeOfBothSides();

private:
    // The window's library as plain values.
    Snapshot shown() const { return Snapshot::fromStore(window->lendingStore()); }
    QStringList titles() const
    {
        return RowReading::rowTexts(RowReading::mediaList(window.get()), QStringLiteral("title"));
    }
    QStringList names() const
    {
        return RowReading::rowTexts(RowReading::personList(window.get()), QStringLiteral("name"));
    }
    QString lendee(int mediumId) const
    {
        auto *label = window->findChild<QLabel *>(QStringLiteral("lendee") + QString::number(mediumId));
        return label ? label->text() : QStringLiteral("<none>");
    }
    QDir folder() const { return QDir(directory->path()); }
    // The user's steps, as the buttons make them.
    int userAdds(const QString &title)
    {
        const int id = window->addMedium(MediumType::Book, title, QStringLiteral("Jemand"), -1);
        window->history().push(LibraryCommands::addedMedium(*window, id));
        return id;
    }
    void userLends(int mediumId, int personId)
    {
        window->history().push(LibraryCommands::lend(*window, mediumId, personId));
    }
    void userDeletes(int mediumId) { window->history().push(LibraryCommands::removeMedium(*window, mediumId)); }
    void pressKeys(const QKeySequence &keys)
    {
        if (!window->isActiveWindow()) {
            QApplication::setActiveWindow(window.get());
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
        }
        QWidget *focus = QApplication::focusWidget();
        if (!focus || qobject_cast<QLineEdit *>(focus)) {
            window->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->tabBar()->setFocus();
            focus = QApplication::focusWidget();
        }
        QVERIFY(focus);
        QTest::keySequence(focus, keys);
    }
    void undo() { pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z)); }
    void redo() { pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Y)); }
    // Waits until the window holds expected (at most timeout ms).
    bool waitFor(const Snapshot &expected, int timeout = 2000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            if (shown() == expected)
                return true;
            QTest::qWait(20);
        }
        return shown() == expected;
    }
    // Waits until the run merged the files as they are now: its recovery
    // record names them.
    bool waitForMerge(int timeout = 3000)
    {
        const DatabaseFiles::FileStates now = statesOf(folder());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            QFile record(folder().filePath(RecoveryRecord::fileName()));
            RecoveryRecord::Contents contents;
            if (record.open(QIODevice::ReadOnly)
                && RecoveryRecord::decode(record.readAll(), &contents) == RecoveryRecord::Check::Valid
                && contents.filesWhenRead == now)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    // The files were read: the watcher's first look has passed.
    void settle() { QTest::qWait(LibraryWatcher::PollInterval + 300); }

    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> messages;
};

void TestLiveMerge::init()
{
    directory = std::make_unique<WorkingDirectory>();
    writeLibrary(folder(), startLibrary());
    messages = std::make_unique<MessageCatcher>();
    window = std::make_unique<MainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(shown(), startLibrary());
}

void TestLiveMerge::cleanup()
{
    window.reset();
    messages.reset();
    directory.reset();
}

void TestLiveMerge::outsideChangesShowMergedWithTheRun_data()
{
    QTest::addColumn<bool>("runChangesFirst");
    QTest::newRow("outside change alone") << false;
    QTest::newRow("with the run's changes") << true;
}

// Rows come, go and change at their sorted places, lent state included, and
// the run's own changes stay; the close saves both.
void TestLiveMerge::outsideChangesShowMergedWithTheRun()
{
    QFETCH(bool, runChangesFirst);
    const Snapshot base = startLibrary();
    if (runChangesFirst) {
        userAdds(QStringLiteral("Eiche"));
        userLends(1, 11);
    }
    const Snapshot ours = shown();
    Snapshot theirs = base;
    theirs.media.remove(3);                                                                    // goes
    theirs.media.insert(4, {MediumType::Book, QStringLiteral("Dattel"), QStringLiteral("Dichter")}); // comes
    theirs.media[2].title = QStringLiteral("Zeder");                                            // changes
    theirs.persons[10] = QStringLiteral("Leser X Neu");
    theirs.loans = {{2, 10}, {4, 10}};
    writeLibrary(folder(), theirs);

    const MergeResult expected = mergeLibraries(base, ours, theirs);
    QVERIFY(expected.conflicts.isEmpty());
    QVERIFY2(waitFor(expected.library), "the outside change did not show within 2 s");
    const QStringList expectedTitles = runChangesFirst
        ? QStringList{QStringLiteral("Ahorn"), QStringLiteral("Dattel"), QStringLiteral("Eiche"), QStringLiteral("Zeder")}
        : QStringList{QStringLiteral("Ahorn"), QStringLiteral("Dattel"), QStringLiteral("Zeder")};
    QCOMPARE(titles(), expectedTitles);
    QCOMPARE(names(), (QStringList{QStringLiteral("Leser X Neu"), QStringLiteral("Leserin Y")}));
    QCOMPARE(lendee(4), QStringLiteral("Leser X Neu"));
    QCOMPARE(lendee(2), QStringLiteral("Leser X Neu"));
    QCOMPARE(lendee(1), runChangesFirst ? QStringLiteral("Leserin Y") : QString());
    QCOMPARE(RowReading::lentEntries(window.get(), 10),
             (QStringList{QStringLiteral("Zeder (CD)"), QStringLiteral("Dattel (Buch)")}));
    QVERIFY(messages->texts.isEmpty());

    window.reset();
    QCOMPARE(filesLibrary(folder()), expected.library);
}

// Lent to two persons: the run's loan stays, the message names the conflict
// and the rescue copy, which holds the run's library as it was.
void TestLiveMerge::conflictIsSaidAndTheRunsVersionKept()
{
    settle();
    userLends(1, 10);
    const Snapshot ours = shown();
    Snapshot theirs = startLibrary();
    theirs.loans.append({1, 11});
    theirs.media.insert(6, {MediumType::Other, QStringLiteral("Fanny"), QString()});
    writeLibrary(folder(), theirs);

    const MergeResult expected = mergeLibraries(startLibrary(), ours, theirs);
    QCOMPARE(expected.conflicts.size(), 1);
    QVERIFY(waitFor(expected.library));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2000);
    const QString text = messages->texts.first();
    QVERIFY2(text.startsWith(expected.conflictText()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("„Ausleihen“ von „Ahorn“")), qPrintable(text));
    const QString marker = QStringLiteral("liegt als Kopie in diesem Ordner:\n");
    QVERIFY2(text.contains(marker), qPrintable(text));
    const QString rescue = text.mid(text.indexOf(marker) + marker.size()).section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(filesLibrary(QDir(rescue)), ours);
}

// After an outside change, the run's steps go back and come again; taking
// back every step leaves the files' library, the outside change in it.
void TestLiveMerge::historyTakesBackOnlyTheRunsSteps()
{
    settle();
    const int emil = userAdds(QStringLiteral("Eiche"));
    userLends(emil, 11);
    Snapshot theirs = startLibrary();
    theirs.media.remove(1);
    theirs.media.insert(5, {MediumType::CD, QStringLiteral("Ulla"), QStringLiteral("Chor")});
    theirs.loans = {};
    writeLibrary(folder(), theirs);
    const Snapshot merged = mergeLibraries(startLibrary(), shown(), theirs).library;
    QVERIFY(waitFor(merged));
    QCOMPARE(window->history().count(), 2);

    undo();
    QCOMPARE(lendee(emil), QString());
    undo();
    QCOMPARE(shown(), theirs);
    undo(); // nothing more to take back: the outside change stays
    QCOMPARE(shown(), theirs);
    redo();
    redo();
    QCOMPARE(shown(), merged);
    QVERIFY(messages->texts.isEmpty());
}

// A step whose record another program changed cannot be taken back as it
// was: it is left out, said, and the steps before it still go back.
void TestLiveMerge::stepMadeImpossibleIsLeftOutAndSaid()
{
    settle();
    const int emil = userAdds(QStringLiteral("Eiche"));
    userDeletes(3);
    userLends(1, 10);
    undo(); // the lend waits for redo
    Snapshot theirs = startLibrary();
    theirs.media[3].title = QStringLiteral("Cäsium II"); // the deleted medium changed: it stays
    theirs.loans.append({1, 11});                      // the medium of the undone lend, lent elsewhere
    writeLibrary(folder(), theirs);
    const MergeResult expected = mergeLibraries(startLibrary(), shown(), theirs);
    QVERIFY(waitFor(expected.library));
    QVERIFY(expected.library.media.contains(3));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2000);
    const QString text = messages->texts.first();
    QVERIFY2(text.contains(QStringLiteral("„Medium löschen“ von „Cäsium“")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("„Ausleihen“ von „Ahorn“")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Eiche")), qPrintable(text));

    redo(); // the lend is left out: medium 1 stays lent to person 11
    QCOMPARE(shown(), expected.library);
    undo(); // the deletion is left out; the add of Eiche goes back
    QVERIFY(!window->lendingStore().hasMedium(emil));
    QCOMPARE(shown(), theirs);
    QVERIFY(!window->history().canUndo());
}

// A person deleted here who borrowed a medium in the files comes back with
// the loan; the deletion is left out of the history, so that neither undo
// nor redo takes the other program's loan away.
void TestLiveMerge::personDeletedHereWhoBorrowsThereStays()
{
    settle();
    window->history().push(LibraryCommands::removePerson(*window, 11));
    Snapshot theirs = startLibrary();
    theirs.loans.append({1, 11});
    writeLibrary(folder(), theirs);
    const MergeResult expected = mergeLibraries(startLibrary(), shown(), theirs);
    QVERIFY(waitForMerge());
    QCOMPARE(shown(), expected.library);
    QVERIFY(expected.library.persons.contains(11));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2000);
    QVERIFY2(messages->texts.first().contains(QStringLiteral("„Person löschen“ von „Leserin Y“")),
             qPrintable(messages->texts.first()));
    undo();
    redo();
    QCOMPARE(shown(), expected.library);
    QCOMPARE(lendee(1), QStringLiteral("Leserin Y"));
}

// The user lends a medium while the merge runs on its thread, the same medium
// the other program lent to another: the merge is made again with the loan,
// which stays and is said as a conflict.
void TestLiveMerge::userChangeDuringTheMergeIsMergedToo()
{
    settle();
    auto *watcher = window->findChild<LibraryWatcher *>();
    QVERIFY(watcher);
    bool lent = false;
    // After the window's own handler, which started the merge.
    connect(watcher, &LibraryWatcher::filesChanged, this, [&] {
        if (!std::exchange(lent, true))
            userLends(1, 10);
    });
    Snapshot theirs = startLibrary();
    theirs.loans.append({1, 11});
    writeLibrary(folder(), theirs);
    QVERIFY(waitForMerge());
    QVERIFY(lent);
    Snapshot ours = startLibrary();
    ours.loans.append({1, 10});
    const MergeResult expected = mergeLibraries(startLibrary(), ours, theirs);
    QCOMPARE(shown(), expected.library);
    QCOMPARE(lendee(1), QStringLiteral("Leser X"));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2000);
    QVERIFY2(messages->texts.first().startsWith(expected.conflictText()), qPrintable(messages->texts.first()));
}

// The recovery record holds the merged library and names the files as they
// are now: a crash right after the merge loses neither side.
void TestLiveMerge::recoveryRecordHoldsTheMergedLibrary()
{
    settle();
    userAdds(QStringLiteral("Eiche"));
    Snapshot theirs = startLibrary();
    theirs.persons.insert(12, QStringLiteral("Zacharias"));
    writeLibrary(folder(), theirs);
    const Snapshot merged = mergeLibraries(startLibrary(), shown(), theirs).library;
    QVERIFY(waitFor(merged));
    QTest::qWait(RecoveryKeeper::Delay + 500);

    QFile record(folder().filePath(RecoveryRecord::fileName()));
    QVERIFY(record.open(QIODevice::ReadOnly));
    RecoveryRecord::Contents contents;
    QCOMPARE(RecoveryRecord::decode(record.readAll(), &contents), RecoveryRecord::Check::Valid);
    QCOMPARE(contents.filesWhenRead, statesOf(folder()));
    StoreLoader loader;
    QString error;
    QVERIFY(RecoveryRecord::read(contents, loader.store, loader.target(), nullptr, &error));
    QCOMPARE(Snapshot::fromStore(loader.store), merged);
}

void TestLiveMerge::halfWrittenFileIsTakenOnceWhole_data()
{
    QTest::addColumn<int>("cutFromEnd");
    QTest::newRow("cut in the last title") << 3;
    QTest::newRow("cut before the last title") << 8;
}

// A sync tool writing a file in place: the part written first is never
// merged, the whole file is.
void TestLiveMerge::halfWrittenFileIsTakenOnceWhole()
{
    QFETCH(int, cutFromEnd);
    settle();
    Snapshot theirs = startLibrary();
    theirs.media.insert(7, {MediumType::Book, QStringLiteral("Gartenbuch"), QStringLiteral("Verlag")});
    const QByteArray whole = filesOf(theirs).at(0).second;
    const QString path = folder().filePath(DatabaseFiles::mediaFileName());
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.left(whole.size() - cutFromEnd));
    }
    QTest::qWait(800);
    QCOMPARE(shown(), startLibrary());
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(whole.right(cutFromEnd));
    }
    QVERIFY(waitFor(theirs));
    QVERIFY(messages->texts.isEmpty());
}

// A damaged file: said once after a while, nothing merged from it; whole
// again, it is merged.
void TestLiveMerge::damagedFileIsSaidAndWaitedFor()
{
    settle();
    const QString path = folder().filePath(DatabaseFiles::mediaFileName());
    QByteArray damaged = filesOf(startLibrary()).at(0).second;
    damaged += "8\tkeine Zahl\tTitel\tJemand\n";
    replaceFile(path, damaged);
    QTest::qWait(LibraryWatcher::DamagedNoticeTime + 1500);
    QCOMPARE(shown(), startLibrary());
    QCOMPARE(messages->texts.size(), 1);
    QVERIFY2(messages->texts.first().contains(QStringLiteral("lassen sich aber nicht fehlerfrei lesen")),
             qPrintable(messages->texts.first()));
    QTest::qWait(1500);
    QCOMPARE(messages->texts.size(), 1); // said once

    Snapshot theirs = startLibrary();
    theirs.media.insert(8, {MediumType::Other, QStringLiteral("Heft"), QString()});
    writeLibrary(folder(), theirs);
    QVERIFY(waitFor(theirs));
}

// Two changes close together: the window ends with the second, and never
// held a library that was neither.
void TestLiveMerge::twoChangesInQuickSuccession()
{
    settle();
    Snapshot first = startLibrary();
    first.media.insert(4, {MediumType::Book, QStringLiteral("Dattel"), QStringLiteral("Dichter")});
    Snapshot second = first;
    second.persons.insert(12, QStringLiteral("Zacharias"));
    second.loans.append({4, 12});
    QVector<Snapshot> seen;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const Snapshot now = shown();
        if (seen.isEmpty() || seen.last() != now)
            seen.append(now);
    });
    watch.start(1);
    writeLibrary(folder(), first);
    QTest::qWait(30);
    writeLibrary(folder(), second);
    QVERIFY(waitFor(second, 3000));
    watch.stop();
    for (const Snapshot &library : seen)
        QVERIFY(library == startLibrary() || library == first || library == second);
}

// The folder renamed while the window runs: said once, nothing breaks; back
// in its place, the close saves there.
void TestLiveMerge::folderRenamedIsSaid()
{
    settle();
    userAdds(QStringLiteral("Eiche"));
    const QString away = directory->path() + QStringLiteral("-weg");
    QVERIFY(QDir().rename(directory->path(), away));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2500);
    QVERIFY2(messages->texts.first().startsWith(QStringLiteral("Der Ordner der Bibliothek\n")),
             qPrintable(messages->texts.first()));
    QTest::qWait(1500);
    QCOMPARE(messages->texts.size(), 1);
    const Snapshot ours = shown();
    QVERIFY(QDir().rename(away, directory->path()));
    QTest::qWait(1500);
    window.reset();
    QCOMPARE(filesLibrary(folder()), ours);
}

// The steps between two libraries give the second, lent lists in order.
// A sync tool leaves a conflict copy while the window runs: it is merged into
// the window, said once, and moved aside; a damaged one is said once and
// stays.
void TestLiveMerge::conflictCopyComesInWhileRunning()
{
    settle();
    Snapshot other = startLibrary();
    other.media.insert(4, {MediumType::Book, QStringLiteral("Dattel"), QStringLiteral("Autor")});
    const QString copyName = QStringLiteral("medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv");
    for (const auto &[name, content] : filesOf(other)) {
        if (name == DatabaseFiles::mediaFileName())
            replaceFile(folder().filePath(copyName), content);
    }
    QVERIFY(waitFor(other, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(folder().filePath(copyName)); }, 3000));
    QVERIFY(QFile::exists(folder().filePath(QStringLiteral("Konfliktkopien (zusammengeführt)/") + copyName)));
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 1, 2000);
    QVERIFY2(messages->texts.first().contains(QStringLiteral("Konfliktkopie")), qPrintable(messages->texts.first()));

    // A damaged copy: said once, left where it is, nothing merged from it.
    const QString damagedName = QStringLiteral("medothekPerson (conflicted copy 2027-01-02 120000).csv");
    replaceFile(folder().filePath(damagedName), "ID\tName\nkeine Zahl\tJemand\n");
    QTRY_COMPARE_WITH_TIMEOUT(messages->texts.size(), 2, 5000);
    QTest::qWait(3 * LibraryWatcher::PollInterval);
    QCOMPARE(messages->texts.size(), 2);
    QVERIFY(QFile::exists(folder().filePath(damagedName)));
    QCOMPARE(shown(), other);

    window.reset(); // the close saves the merged library
    QCOMPARE(filesLibrary(folder()), other);
}

void TestLiveMerge::differenceBringsOneLibraryToAnother()
{
    QRandomGenerator random(30);
    for (int round = 0; round < 2000; ++round) {
        Snapshot libraries[2];
        for (Snapshot &library : libraries) {
            for (int id = 1; id <= 8; ++id) {
                const int kind = random.bounded(4);
                if (kind == 1)
                    library.media.insert(id, {random.bounded(2), QStringLiteral("T%1").arg(random.bounded(2)),
                                              QStringLiteral("D")});
                else if (kind == 2)
                    library.persons.insert(id, QStringLiteral("P%1").arg(random.bounded(2)));
            }
            const QList<int> persons = library.persons.keys();
            for (int id : library.media.keys()) {
                if (!persons.isEmpty() && random.bounded(2))
                    library.loans.append({id, persons.at(random.bounded(persons.size()))});
            }
            std::shuffle(library.loans.begin(), library.loans.end(), std::mt19937(random.generate()));
        }
        LendingStore store;
        libraries[0].fillStore(&store);
        const LibraryDifference d = LibraryDifference::between(libraries[0], libraries[1]);
        for (int id : d.returned)
            store.clearLoan(id);
        for (int id : d.removedPersons) {
            for (int medium : store.mediaLentTo(id))
                store.clearLoan(medium);
            store.erasePerson(id);
        }
        for (int id : d.removedMedia) {
            store.clearLoan(id);
            store.eraseMedium(id);
        }
        for (int id : d.addedMedia) {
            const auto &m = libraries[1].media.value(id);
            QVERIFY(store.insertMedium(createMedium(m.type, m.title, m.detail), id));
        }
        for (int id : d.addedPersons)
            QVERIFY(store.insertPerson(new Person(libraries[1].persons.value(id)), id));
        for (const auto &[medium, person] : d.lent) {
            QVERIFY(!store.loanTable().contains(medium));
            store.setLoan(medium, person);
        }
        QCOMPARE(Snapshot::fromStore(store), libraries[1]);
    }
}

// Random outside changes and random steps of the run (persons deleted too),
// taken back and made
// again: the window always holds the merge of both sides, and the files
// after the close hold it too.
void TestLiveMerge::randomRunsEqualTheMergeOfBothSides()
{
    settle();
    QRandomGenerator random(7);
    Snapshot base = startLibrary();
    for (int round = 0; round < 12; ++round) {
        // Steps of the run.
        for (int step = 0; step < 4; ++step) {
            const LendingStore &store = window->lendingStore();
            const QList<int> media = store.allMediaMap().keys();
            const QList<int> persons = store.allPersonsMap().keys();
            switch (random.bounded(6)) {
            case 5:
                if (persons.size() > 1)
                    window->history().push(
                        LibraryCommands::removePerson(*window, persons.at(random.bounded(persons.size()))));
                break;
            case 0:
                userAdds(QStringLiteral("R%1").arg(random.bounded(100)));
                break;
            case 1:
                if (!media.isEmpty())
                    userDeletes(media.at(random.bounded(media.size())));
                break;
            case 2:
                if (!media.isEmpty() && !persons.isEmpty()) {
                    const int medium = media.at(random.bounded(media.size()));
                    if (!store.loanTable().contains(medium))
                        userLends(medium, persons.at(random.bounded(persons.size())));
                }
                break;
            case 3:
                undo();
                break;
            default:
                redo();
            }
        }
        // The other program's change of the files.
        Snapshot theirs = filesLibrary(folder());
        const QList<int> media = theirs.media.keys();
        const QList<int> persons = theirs.persons.keys();
        auto endLoan = [&theirs](int medium) {
            theirs.loans.erase(std::remove_if(theirs.loans.begin(), theirs.loans.end(),
                                              [medium](const QPair<int, int> &l) { return l.first == medium; }),
                               theirs.loans.end());
        };
        for (int change = random.bounded(1, 4); change > 0; --change) {
            const int kind = random.bounded(5);
            if (kind == 0 || media.isEmpty()) {
                theirs.media.insert(100 + 4 * round + change,
                                    {MediumType::CD, QStringLiteral("O%1").arg(round), QStringLiteral("x")});
                continue;
            }
            const int medium = media.at(random.bounded(media.size()));
            if (!theirs.media.contains(medium))
                continue;
            if (kind == 1) {
                theirs.media[medium].title += QStringLiteral(" neu");
            } else if (kind == 2) {
                theirs.media.remove(medium);
                endLoan(medium);
            } else if (kind == 3 && !persons.isEmpty()) {
                endLoan(medium);
                theirs.loans.append({medium, persons.at(random.bounded(persons.size()))});
            } else {
                endLoan(medium);
            }
        }
        const MergeResult expected = mergeLibraries(base, shown(), theirs, window->lendingStore().nextIdCandidate());
        writeLibrary(folder(), theirs);
        QVERIFY2(waitForMerge(), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(shown(), expected.library);
        // Every step left now goes back and comes again without touching
        // what came from outside.
        const Snapshot merged = shown();
        int back = 0;
        while (window->history().canUndo() && back < 20) {
            undo();
            ++back;
        }
        // What the other program changed is as the merge left it.
        const Snapshot undone = shown();
        QHash<int, int> mergedLoans, undoneLoans;
        for (const auto &loan : expected.library.loans)
            mergedLoans.insert(loan.first, loan.second);
        for (const auto &loan : undone.loans)
            undoneLoans.insert(loan.first, loan.second);
        for (int id : changedRecords(base, theirs)) {
            const QString where = QStringLiteral("round %1, record %2").arg(round).arg(id);

            QVERIFY2(undone.media.value(id) == expected.library.media.value(id)
                         && undone.media.contains(id) == expected.library.media.contains(id),
                     qPrintable(where));
            QVERIFY2(undone.persons.value(id) == expected.library.persons.value(id), qPrintable(where));
            QVERIFY2(undoneLoans.value(id, -1) == mergedLoans.value(id, -1), qPrintable(where));
        }
        for (int i = 0; i < back; ++i)
            redo();
        QCOMPARE(shown(), merged);
        base = theirs;
        QTest::qWait(50);
        messages->texts.clear();
    }
    const Snapshot last = shown();
    window.reset();
    QCOMPARE(filesLibrary(folder()), last);
}

QTEST_MAIN(TestLiveMerge)
#include "tst_livemerge.moc"
