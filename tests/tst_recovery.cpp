// The recovery record that keeps a run's changes across a crash, and the
// backups of earlier saves: the record's format and its checks, what a start
// makes of a record it finds, a restored run in the window, the record kept
// up to date while the window runs, and which backups stay.

#include "backups.h"
#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "filesystem.h"
#include "mainwindow.h"
#include "filesystem.h"
#include "recoveryrecord.h"
#include "rowreading.h"
#include "sharedsortedlist.h"
#include "storeloading.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <future>
#include <map>
#include <memory>
#include <random>

using TestSupport::WorkingDirectory;
using namespace RecoveryRecord;

namespace {

// The library on the disk: media 1, 2, 6, persons 3 and 4, medium 2 lent to
// person 3 and medium 6 to person 4.
void fillFilesLibrary(LendingStore *store)
{
    QVERIFY(store->insertMedium(createMedium(MediumType::Book, QStringLiteral("Buch"), QStringLiteral("Autorin")), 1));
    QVERIFY(store->insertMedium(createMedium(MediumType::CD, QStringLiteral("Platte"), QStringLiteral("Band")), 2));
    QVERIFY(store->insertMedium(createMedium(MediumType::Other, QStringLiteral("Heft"), QString()), 6));
    QVERIFY(store->insertPerson(new Person(QStringLiteral("Person A")), 3));
    QVERIFY(store->insertPerson(new Person(QStringLiteral("Person B")), 4));
    store->setLoan(2, 3);
    store->setLoan(6, 4);
}

// What a run made of it before it crashed: media 7 and 8 added, medium 1
// deleted, person 5 added, person 4 deleted (which returned medium 6),
// medium 7 lent to person 5.
void fillRunLibrary(LendingStore *store)
{
    fillFilesLibrary(store);
    QVERIFY(store->insertMedium(createMedium(MediumType::DVD, QStringLiteral("Film"), QStringLiteral("Regie")), 7));
    QVERIFY(store->insertMedium(createMedium(MediumType::Book, QStringLiteral("Roman"), QStringLiteral("Ö")), 8));
    store->eraseMedium(1);
    QVERIFY(store->insertPerson(new Person(QStringLiteral("Person C")), 5));
    store->clearLoan(6);
    store->erasePerson(4);
    store->setLoan(7, 5);
}

const QString RestoredMessage = QStringLiteral(
    "Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die Änderungen jener Sitzung wurden "
    "wiederhergestellt:\n\n"
    "– 2 Medien hinzugefügt, 1 Medium gelöscht\n"
    "– 1 Person hinzugefügt, 1 Person gelöscht\n"
    "– 1 Medium ausgeliehen, 1 Medium zurückgegeben\n\n"
    "Die Bibliothek wird gespeichert, wenn Sie das Fenster schließen.");

void writeLibrary(const WorkingDirectory &dir, const LendingStore &store)
{
    dir.writeFile(DatabaseFiles::loansFileName(), loansFileContent(store));
    dir.writeFile(DatabaseFiles::mediaFileName(), mediaFileContent(store));
    dir.writeFile(DatabaseFiles::personsFileName(), personsFileContent(store));
}

// What the files in dir are now.
DatabaseFiles::FileStates statesIn(const WorkingDirectory &dir)
{
    DatabaseFiles::FileStates states;
    for (const QString &name : DatabaseFiles::fileNames()) {
        const bool exists = QFileInfo::exists(dir.filePath(name));
        states.insert(name, fileState(exists, dir.readFile(name)));
    }
    return states;
}

// The record of a run that read the files as they are in dir now and
// crashed with the run library.
Contents crashedRun(const WorkingDirectory &dir)
{
    LendingStore run;
    fillRunLibrary(&run);
    return contentsOf(snapshot(run, statesIn(dir)));
}

// Answers every message box shown while it lives, and keeps its text and
// icon.
struct MessageBoxes
{
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QTimer timer;
    MessageBoxes()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                icons.append(box->icon());
                box->accept();
            }
        });
        timer.start(10);
    }
};

bool recordExists(const WorkingDirectory &dir)
{
    return QFileInfo::exists(dir.filePath(fileName()));
}

// The folders below root.
QStringList foldersIn(const QString &root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The files' library with one medium more, as a second crashed run left it.
void fillSecondRunLibrary(LendingStore *store)
{
    fillFilesLibrary(store);
    QVERIFY(store->insertMedium(createMedium(MediumType::Other, QStringLiteral("Zweiter Lauf"), QString()), 9));
}

// Makes the file at path; a path there is then no folder to make things in.
void blockWithFile(const QString &path)
{
    QFile blocker(path);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
}

// The media files below root, every rescue folder's, by folder.
QStringList rescuedMedia(const QString &root)
{
    QStringList media;
    for (const QString &folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(QDir(root).filePath(folder + QLatin1Char('/') + DatabaseFiles::mediaFileName()));
        media.append(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("-"));
    }
    return media;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void recordReadsBack();
    void recordCutOrChangedIsNeverApplied();
    void recordAtStart_data();
    void recordAtStart();
    void recordsAtStart_data();
    void recordsAtStart();
    void keptRecordOutlivesTheNextRun();
    void restoredRunIsShownAndSaved();
    void changesReachTheRecord();
    void sharedListKeepsItsCopies_data();
    void sharedListKeepsItsCopies();
    void snapshotFollowsTheStore_data();
    void snapshotFollowsTheStore();
    void backupsThatStay_data();
    void backupsThatStay();
    void saveKeepsTheFilesItReplaces();
    void unfinishedBackupsAreFinished();
    void incompleteBackupRemovesNone();
    void emptiedFileIsRefused_data();
    void emptiedFileIsRefused();
    void emptiedFileShownByARecordOrTheNote_data();
    void emptiedFileShownByARecordOrTheNote();
};

void TestRecovery::recordReadsBack()
{
    LendingStore store;
    fillRunLibrary(&store);
    DatabaseFiles::FileStates whenRead;
    whenRead.insert(DatabaseFiles::loansFileName(), QByteArray()); // missing when read
    whenRead.insert(DatabaseFiles::mediaFileName(), fileState(true, "media"));
    whenRead.insert(DatabaseFiles::personsFileName(), fileState(true, QByteArray()));
    const Contents written = contentsOf(snapshot(store, whenRead));

    Contents read;
    QCOMPARE(decode(encode(written), &read), Check::Valid);
    QCOMPARE(read.filesWhenRead, whenRead);
    QVERIFY(read.filesWhenRead.value(DatabaseFiles::loansFileName()).isNull());
    QCOMPARE(read.media, mediaFileContent(store));
    QCOMPARE(read.persons, personsFileContent(store));
    QCOMPARE(read.loans, loansFileContent(store));

    // An empty library, and the header lines alone.
    LendingStore empty;
    QCOMPARE(decode(encode(contentsOf(snapshot(empty, whenRead))), &read), Check::Valid);
    QCOMPARE(read.media, DatabaseFiles::mediaHeader());
}

// Whatever a crash, a disk or another program did to a record, it is either
// the whole record or not applied at all: cut after any byte, or with any
// one byte changed, it does not check and fills nothing.
void TestRecovery::recordCutOrChangedIsNeverApplied()
{
    LendingStore store;
    fillRunLibrary(&store);
    DatabaseFiles::FileStates whenRead;
    for (const QString &name : DatabaseFiles::fileNames())
        whenRead.insert(name, fileState(true, name.toUtf8()));
    const QByteArray record = encode(contentsOf(snapshot(store, whenRead)));

    Contents untouched;
    untouched.media = "untouched";
    for (int size = 0; size < record.size(); ++size) {
        Contents read = untouched;
        QVERIFY2(decode(record.left(size), &read) != Check::Valid, qPrintable(QString::number(size)));
        QCOMPARE(read.media, untouched.media);
    }
    for (int at = 0; at < record.size(); ++at) {
        for (char flip : {char(0x01), char(0x80)}) {
            QByteArray changed = record;
            changed[at] = char(changed.at(at) ^ flip);
            Contents read = untouched;
            QVERIFY2(decode(changed, &read) != Check::Valid, qPrintable(QString::number(at)));
            QCOMPARE(read.media, untouched.media);
        }
    }
    // Something longer, and another program's file.
    QVERIFY(decode(record + "\n", &untouched) != Check::Valid);
    QCOMPARE(decode("ID \t Typ \t Titel\n", &untouched), Check::Foreign);
    QCOMPARE(decode(QByteArray(record).replace("Version 1", "Version 2"), &untouched), Check::Foreign);
}

void TestRecovery::recordAtStart_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("recordStays");
    QTest::addColumn<QString>("rescued"); // what the rescue folder holds: "", "record" or "library"
    QTest::addColumn<QString>("message"); // the start of the message

    const QString toMerge = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet, und die "
                                           "Dateien der Bibliothek im Ordner");
    const QString damaged = QStringLiteral("Die Wiederherstellungsdatei ");

    QTest::newRow("files as the run read them: restored")
        << "as read" << int(AtStart::Restore) << true << "" << RestoredMessage;
    QTest::newRow("first start, files still missing: restored")
        << "none" << int(AtStart::Restore) << true << ""
        << QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet. Die Änderungen jener "
                          "Sitzung wurden wiederhergestellt:\n\n– 4 Medien hinzugefügt\n– 2 Personen hinzugefügt\n"
                          "– 2 Medien ausgeliehen\n\n");
    QTest::newRow("files hold the run's library (crash after saving): removed")
        << "as recorded" << int(AtStart::AlreadySaved) << false << "" << QString();
    // Over files changed since, the record is to be merged with them: it
    // stays until this run's record holds the merged library, and a copy of
    // its library is kept.
    QTest::newRow("a file changed since: to be merged, library copied")
        << "changed" << int(AtStart::Merge) << true << "library" << toMerge;
    QTest::newRow("a file removed since: to be merged, library copied")
        << "removed" << int(AtStart::Merge) << true << "library" << toMerge;
    QTest::newRow("a file created since: to be merged, library copied")
        << "created" << int(AtStart::Merge) << true << "library" << toMerge;
    QTest::newRow("cut short: record rescued") << "cut" << int(AtStart::Damaged) << false << "record" << damaged;
    QTest::newRow("another program's file: record rescued")
        << "foreign" << int(AtStart::Damaged) << false << "record" << damaged;
}

void TestRecovery::recordAtStart()
{
    QFETCH(QString, situation);
    QFETCH(int, outcome);
    QFETCH(bool, recordStays);
    QFETCH(QString, rescued);
    QFETCH(QString, message);

    WorkingDirectory dir;
    LendingStore files;
    fillFilesLibrary(&files);
    if (situation != "none" && situation != "created")
        writeLibrary(dir, files);
    if (situation == "created") {
        dir.writeFile(DatabaseFiles::mediaFileName(), mediaFileContent(files));
        dir.writeFile(DatabaseFiles::personsFileName(), personsFileContent(files));
    }
    const Contents record = crashedRun(dir);
    QByteArray recordBytes = encode(record);
    if (situation == "cut")
        recordBytes.chop(1);
    if (situation == "foreign")
        recordBytes = "Medium \t Ausgeliehen an\n";
    dir.writeFile(fileName(), recordBytes);
    dir.writeFile(fileName() + QStringLiteral(".new"), "half a rec"); // left by a crash while writing
    if (situation == "as recorded") {
        dir.writeFile(DatabaseFiles::loansFileName(), record.loans);
        dir.writeFile(DatabaseFiles::mediaFileName(), record.media);
        dir.writeFile(DatabaseFiles::personsFileName(), record.persons);
    } else if (situation == "changed") {
        dir.writeFile(DatabaseFiles::personsFileName(), personsFileContent(files) + "9\tVon anderswo\n");
    } else if (situation == "removed") {
        QVERIFY(QFile::remove(dir.filePath(DatabaseFiles::loansFileName())));
    } else if (situation == "created") {
        dir.writeFile(DatabaseFiles::loansFileName(), loansFileContent(files));
    }
    const DatabaseFiles::FileStates before = statesIn(dir);
    const QString rescueRoot = dir.filePath(QStringLiteral("rescue"));

    const AtStart found = examineAtStart(QDir(dir.path()), rescueRoot);
    QCOMPARE(int(found.outcome), outcome);
    QVERIFY2(found.message.startsWith(message), qPrintable(found.message));
    QCOMPARE(found.message.isEmpty(), message.isEmpty());
    QCOMPARE(recordExists(dir), recordStays);
    QVERIFY(!QFileInfo::exists(dir.filePath(fileName() + QStringLiteral(".new"))));
    QCOMPARE(statesIn(dir), before); // the library files are left to the start
    if (outcome == AtStart::Restore) {
        QCOMPARE(found.contents.media, record.media);
        QCOMPARE(found.contents.filesWhenRead, before);
    }
    if (outcome == AtStart::Merge) {
        QCOMPARE(found.contents.media, record.media);
        QCOMPARE(found.contents.filesWhenRead, record.filesWhenRead);
        QCOMPARE(found.mergeMessage, 0);
        QCOMPARE(found.recordName, fileName());
        QCOMPARE(dir.readFile(fileName()), recordBytes);
    }

    const QStringList folders = foldersIn(rescueRoot);
    QCOMPARE(folders.size(), rescued.isEmpty() ? 0 : 1);
    if (rescued.isEmpty())
        return;
    const QDir folder(QDir(rescueRoot).filePath(folders.first()));
    QVERIFY2(found.message.contains(QDir::toNativeSeparators(folder.path())), qPrintable(found.message));
    if (rescued == "record") {
        QVERIFY2(found.message.contains(dir.filePath(fileName())), qPrintable(found.message));
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{fileName()});
        QFile kept(folder.filePath(fileName()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), recordBytes);
    } else {
        QFile media(folder.filePath(DatabaseFiles::mediaFileName()));
        QVERIFY(media.open(QIODevice::ReadOnly));
        QCOMPARE(media.readAll(), record.media);
    }
}

void TestRecovery::recordsAtStart_data()
{
    // The records, oldest first, as "number:kind": kind "run" (the run of
    // fillRunLibrary), "second" (fillSecondRunLibrary), "damaged" (a byte
    // changed) or "elsewhere" (a run of another library folder).
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<bool>("inDataFolder");  // the records' place: the user's data folder
    QTest::addColumn<bool>("filesChanged");  // by another program, since the runs read them
    QTest::addColumn<bool>("firstUnreadable");
    QTest::addColumn<bool>("rescuePossible");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("restored");   // the kind restored, if any
    QTest::addColumn<QStringList>("stay");   // the numbers of the records left
    QTest::addColumn<int>("recordNumber");   // of this run's record
    QTest::addColumn<QStringList>("messages"); // the start of each
    QTest::addColumn<int>("rescueFolders");

    const QString restored = RestoredMessage.left(60);
    const QString another = QStringLiteral("Eine weitere Sitzung wurde nicht ordnungsgemäß beendet.");
    const QString toMerge = QStringLiteral("Medothek wurde beim letzten Mal nicht ordnungsgemäß beendet, und die "
                                           "Dateien der Bibliothek im Ordner");
    const QString unreadable = QStringLiteral("Die Wiederherstellungsdatei %1 einer früheren Sitzung konnte nicht "
                                              "gelesen werden");
    const QString damaged = QStringLiteral("Die Wiederherstellungsdatei %1 ist beschädigt");
    const QString elsewhere = QStringLiteral("Die Wiederherstellungsdatei %1 gehört nicht zur Bibliothek im Ordner");

    QTest::newRow("two over the files they read: the older restored, the newer rescued")
        << QStringList{"1:run", "2:second"} << false << false << false << true << int(AtStart::Restore) << "run"
        << QStringList{"1"} << 1 << QStringList{restored, another} << 1;
    QTest::newRow("taken by number, not by name: 2 before 10")
        << QStringList{"10:second", "2:run"} << false << false << false << true << int(AtStart::Restore) << "run"
        << QStringList{"2"} << 2 << QStringList{restored, another} << 1;
    QTest::newRow("two over changed files: the older to be merged, the newer rescued")
        << QStringList{"1:run", "2:second"} << false << true << false << true << int(AtStart::Merge) << "run"
        << QStringList{"1"} << 1 << QStringList{toMerge, another} << 2;
    QTest::newRow("unreadable: it stays, this run's record takes the next number")
        << QStringList{"1:run"} << false << false << true << true << int(AtStart::Damaged) << ""
        << QStringList{"1"} << 2 << QStringList{unreadable} << 0;
    QTest::newRow("unreadable beside a newer one: the newer restored, both stay")
        << QStringList{"1:run", "2:second"} << false << false << true << true << int(AtStart::Restore) << "second"
        << QStringList{"1", "2"} << 2 << QStringList{unreadable, restored.left(40)} << 0;
    QTest::newRow("restored below a newer record that stays: it takes the next number")
        << QStringList{"1:run", "2:damaged"} << false << false << false << false << int(AtStart::Restore) << "run"
        << QStringList{"2"} << 3 << QStringList{restored, damaged} << 0;
    QTest::newRow("damaged, nowhere to move it: it stays")
        << QStringList{"1:damaged"} << false << false << false << false << int(AtStart::Damaged) << ""
        << QStringList{"1"} << 2 << QStringList{damaged} << 0;
    QTest::newRow("damaged, moved to the data folder")
        << QStringList{"1:damaged"} << false << false << false << true << int(AtStart::Damaged) << ""
        << QStringList{} << 1 << QStringList{damaged} << 1;
    QTest::newRow("files changed, no copy possible: to be merged, it stays")
        << QStringList{"1:run"} << false << true << false << false << int(AtStart::Merge) << "run"
        << QStringList{"1"} << 1 << QStringList{toMerge} << 0;
    QTest::newRow("data folder: this folder's record restored")
        << QStringList{"1:run"} << true << false << false << true << int(AtStart::Restore) << "run"
        << QStringList{"1"} << 1 << QStringList{restored} << 0;
    QTest::newRow("data folder: another folder's record rescued, never applied")
        << QStringList{"1:elsewhere"} << true << false << false << true << int(AtStart::FilesChanged) << ""
        << QStringList{} << 1 << QStringList{elsewhere} << 1;
    QTest::newRow("data folder: another folder's record stays when no copy is possible")
        << QStringList{"1:elsewhere", "2:run"} << true << false << false << false << int(AtStart::Restore) << "run"
        << QStringList{"1", "2"} << 2 << QStringList{elsewhere, restored} << 0;
}

// What a start makes of the records of crashed runs it finds: each is taken
// in turn, oldest first, with its own message; one library at most is
// restored, and only over the files its run read, in its own library's
// place; a record leaves only once its library is safe (in the files, or in
// a rescue copy); one that stays keeps its name, and this run's record gets
// a name of its own.
void TestRecovery::recordsAtStart()
{
    QFETCH(QStringList, records);
    QFETCH(bool, inDataFolder);
    QFETCH(bool, filesChanged);
    QFETCH(bool, firstUnreadable);
    QFETCH(bool, rescuePossible);
    QFETCH(int, outcome);
    QFETCH(QString, restored);
    QFETCH(QStringList, stay);
    QFETCH(int, recordNumber);
    QFETCH(QStringList, messages);
    QFETCH(int, rescueFolders);

    WorkingDirectory dir;
    LendingStore files;
    fillFilesLibrary(&files);
    writeLibrary(dir, files);
    const QString dataRoot = dir.filePath(QStringLiteral("data"));
    const Place place =
        inDataFolder ? placeInDataFolder(dataRoot, QDir(dir.path())) : placeBeside(QDir(dir.path()));
    QVERIFY(QDir().mkpath(place.dir.path()));
    if (inDataFolder)
        QVERIFY(place.dir.path().startsWith(dataRoot + QStringLiteral("/Wiederherstellung/")));

    QMap<QString, Contents> written; // by number
    QMap<QString, QByteArray> bytesOf;
    for (const QString &each : records) {
        const QString number = each.section(QLatin1Char(':'), 0, 0);
        const QString kind = each.section(QLatin1Char(':'), 1);
        LendingStore run;
        if (kind == QLatin1String("second"))
            fillSecondRunLibrary(&run);
        else
            fillRunLibrary(&run);
        Contents contents = contentsOf(snapshot(run, statesIn(dir)));
        contents.folder = kind == QLatin1String("elsewhere") ? QStringLiteral("/anderswo/Bibliothek") : place.library;
        QByteArray bytes = encode(contents);
        if (kind == QLatin1String("damaged"))
            bytes[bytes.size() / 2] = bytes.at(bytes.size() / 2) ^ 1;
        QFile out(place.dir.filePath(fileName(number.toInt())));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        written.insert(number, contents);
        bytesOf.insert(number, bytes);
    }
    if (filesChanged)
        dir.writeFile(DatabaseFiles::personsFileName(), personsFileContent(files) + "11\tVon anderswo\n");
    const DatabaseFiles::FileStates before = statesIn(dir);
    const QString rescueRoot = dir.filePath(QStringLiteral("rescue"));
    if (!rescuePossible)
        blockWithFile(rescueRoot);

    if (firstUnreadable)
        FileSystem::setTestHook(QStringLiteral("call=open,file=/%1,action=fail,errno=13").arg(fileName()));
    const AtStart found = examineAtStart(place, rescueRoot);
    FileSystem::setTestHook(QString());

    QCOMPARE(int(found.outcome), outcome);
    QCOMPARE(found.messages.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        const QString name = QDir::toNativeSeparators(
            place.dir.absoluteFilePath(fileName(records.value(i).section(QLatin1Char(':'), 0, 0).toInt())));
        const QString expected = messages.at(i).contains(QStringLiteral("%1")) ? messages.at(i).arg(name)
                                                                               : messages.at(i);
        QVERIFY2(found.messages.at(i).startsWith(expected), qPrintable(found.messages.at(i)));
    }
    QCOMPARE(found.message, found.messages.join(QStringLiteral("\n\n")));
    // A record to be merged says so in a message of its own, which the
    // merge fills in.
    QCOMPARE(found.restoreMessage >= 0 || found.mergeMessage >= 0, !restored.isEmpty());
    QCOMPARE(statesIn(dir), before); // the files are left to the start

    // Every record that stays is there byte for byte, and is named in its
    // message; this run's record goes under a name none of them has.
    QStringList left;
    for (const QString &number : written.keys()) {
        QFile record(place.dir.filePath(fileName(number.toInt())));
        if (!record.open(QIODevice::ReadOnly))
            continue;
        left.append(number);
        QCOMPARE(record.readAll(), bytesOf.value(number));
        if ((found.restoreMessage < 0 && found.mergeMessage < 0)
            || written.value(number).media != found.contents.media) {
            QVERIFY2(found.message.contains(QDir::toNativeSeparators(place.dir.absoluteFilePath(fileName(number.toInt())))),
                     qPrintable(found.message));
        }
    }
    std::sort(left.begin(), left.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QCOMPARE(left, stay);
    QCOMPARE(found.recordName, fileName(recordNumber));
    if (!restored.isEmpty()) {
        LendingStore run;
        if (restored == QLatin1String("second"))
            fillSecondRunLibrary(&run);
        else
            fillRunLibrary(&run);
        QCOMPARE(found.contents.media, mediaFileContent(run));
        QCOMPARE(found.kept.contains(found.recordName), false);
        // The restored record stays, under the name this run goes on with.
        QFile record(place.dir.filePath(found.recordName));
        QVERIFY(record.open(QIODevice::ReadOnly));
        Contents contents;
        QCOMPARE(decode(record.readAll(), &contents), Check::Valid);
        QCOMPARE(contents.media, mediaFileContent(run));
    }

    // Whatever left its place is safe in a rescue folder: a library of its
    // own each, or the damaged record itself.
    QCOMPARE(rescuePossible ? foldersIn(rescueRoot).size() : 0, rescueFolders);
    if (rescueFolders > 0) {
        int libraries = 0;
        for (const QString &media : rescuedMedia(rescueRoot))
            libraries += media != QStringLiteral("-");
        QCOMPARE(libraries, records.first().endsWith(QStringLiteral("damaged")) ? 0 : rescueFolders);
    }
}

// A crashed run's record that cannot be put anywhere safe stays through the
// next run, which keeps its own record beside it under another name and
// removes only its own when it is saved; so does a record that appears while
// the window runs. A later start that can make a rescue copy takes each of
// them then.
void TestRecovery::keptRecordOutlivesTheNextRun()
{
    WorkingDirectory dir;
    LendingStore files;
    fillFilesLibrary(&files);
    writeLibrary(dir, files);
    // A record with a byte changed: it does not check, and goes to the
    // rescue folder as it is.
    QByteArray firstBytes = encode(crashedRun(dir));
    firstBytes[firstBytes.size() / 2] = char(firstBytes.at(firstBytes.size() / 2) ^ 1);
    dir.writeFile(fileName(), firstBytes);
    // No data folder that takes it.
    QVERIFY(QDir(dir.dataFolder()).removeRecursively());
    blockWithFile(dir.dataFolder());

    std::unique_ptr<MainWindow> window;
    {
        MessageBoxes boxes;
        window = std::make_unique<MainWindow>();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Die Wiederherstellungsdatei %1 ist beschädigt")
                                                    .arg(QDir::toNativeSeparators(dir.filePath(fileName())))),
                 qPrintable(boxes.texts.first()));
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("Die Datei bleibt deshalb, wo sie ist")),
                 qPrintable(boxes.texts.first()));
        QCOMPARE(boxes.icons.value(0), QMessageBox::Warning);
    }
    window->addMedium(MediumType::Book, QStringLiteral("Dieser Lauf"), QStringLiteral("Jemand"), -1);
    const QString own = dir.filePath(fileName(2));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(own), 5000);
    Contents ownRecord;
    QCOMPARE(decode(dir.readFile(fileName(2)), &ownRecord), Check::Valid);
    QVERIFY(ownRecord.media.contains("Dieser Lauf"));
    QCOMPARE(ownRecord.folder, QDir(dir.path()).absolutePath());
    QCOMPARE(dir.readFile(fileName()), firstBytes);

    // Another run's record, put there while this one runs.
    LendingStore other;
    fillSecondRunLibrary(&other);
    const QByteArray appeared = encode(contentsOf(snapshot(other, statesIn(dir))));
    dir.writeFile(fileName(5), appeared);

    window.reset(); // saved
    QVERIFY(dir.readFile(DatabaseFiles::mediaFileName()).contains("Dieser Lauf"));
    QVERIFY(!QFileInfo::exists(own));
    QCOMPARE(dir.readFile(fileName()), firstBytes);
    QCOMPARE(dir.readFile(fileName(5)), appeared);

    // Now with a data folder: the damaged record goes to a rescue folder; the
    // other run's, whose files were saved since, is to be merged with them:
    // its library goes to a rescue copy, and the record stays until the
    // merged library is recorded under its name.
    QVERIFY(QFile::remove(dir.dataFolder()));
    const QString rescueRoot = dir.filePath(QStringLiteral("rescue"));
    const AtStart found = examineAtStart(QDir(dir.path()), rescueRoot);
    QCOMPARE(found.messages.size(), 2);
    QCOMPARE(found.kept, QStringList());
    QCOMPARE(int(found.outcome), int(AtStart::Merge));
    QCOMPARE(found.recordName, fileName(5));
    QVERIFY(!QFileInfo::exists(dir.filePath(fileName())));
    QCOMPARE(dir.readFile(fileName(5)), appeared);
    QCOMPARE(rescuedMedia(rescueRoot),
             (QStringList{QStringLiteral("-"), QString::fromUtf8(mediaFileContent(other))}));
}

// A start that finds the record of a crashed run over the files that run
// read shows the run's library, says what was restored, keeps the record
// until the library is saved, and saves it at the end as any run does.
void TestRecovery::restoredRunIsShownAndSaved()
{
    WorkingDirectory dir;
    LendingStore files;
    fillFilesLibrary(&files);
    writeLibrary(dir, files);
    const Contents record = crashedRun(dir);
    dir.writeFile(fileName(), encode(record));
    LendingStore run;
    fillRunLibrary(&run);

    std::unique_ptr<MainWindow> window;
    {
        MessageBoxes boxes;
        window = std::make_unique<MainWindow>();
        QCOMPARE(boxes.texts, QStringList{RestoredMessage});
        QCOMPARE(boxes.icons.value(0), QMessageBox::Information);
    }
    QCOMPARE(librarySnapshot(window->lendingStore()), librarySnapshot(run));
    QCOMPARE(RowReading::rowTexts(RowReading::mediaList(window.get()), QStringLiteral("title")),
             (QStringList{QStringLiteral("Film"), QStringLiteral("Heft"), QStringLiteral("Platte"),
                          QStringLiteral("Roman")}));
    QVERIFY(recordExists(dir));

    window.reset();
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), record.media);
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), record.persons);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), record.loans);
    QVERIFY(!recordExists(dir));

    // The next start finds nothing to restore.
    MessageBoxes boxes;
    window = std::make_unique<MainWindow>();
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(librarySnapshot(window->lendingStore()), librarySnapshot(run));
}

// While the window runs, each change reaches the record a moment later (the
// keeper's delay; how long writing takes is the benchmark's business), and
// the record holds the library as it would be saved, salted with the files
// as read. The end of the run removes it.
void TestRecovery::changesReachTheRecord()
{
    WorkingDirectory dir;
    LendingStore files;
    fillFilesLibrary(&files);
    writeLibrary(dir, files);
    const DatabaseFiles::FileStates whenRead = statesIn(dir);

    auto window = std::make_unique<MainWindow>();
    QTest::qWait(100);
    QVERIFY(!recordExists(dir)); // loading is no change

    auto recorded = [&dir]() {
        Contents contents;
        const Check check = decode(dir.readFile(fileName()), &contents);
        return check == Check::Valid ? contents : Contents();
    };
    const int id = window->addMedium(MediumType::Book, QStringLiteral("Neu"), QStringLiteral("Jemand"), -1);
    QTRY_VERIFY_WITH_TIMEOUT(recordExists(dir), 5000);
    QCOMPARE(recorded().filesWhenRead, whenRead);
    QCOMPARE(recorded().media, mediaFileContent(window->lendingStore()));

    window->lendMedium(id, 4);
    window->removePerson(3);
    QTRY_COMPARE_WITH_TIMEOUT(recorded().loans, loansFileContent(window->lendingStore()), 5000);
    QCOMPARE(recorded().persons, personsFileContent(window->lendingStore()));
    QCOMPARE(recorded().media, mediaFileContent(window->lendingStore())); // unchanged, taken over
    QVERIFY(!QFileInfo::exists(dir.filePath(fileName() + QStringLiteral(".new"))));

    // A change right before the end is saved, and the record goes.
    window->removeMedium(id);
    const QByteArray media = mediaFileContent(window->lendingStore());
    window.reset();
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QVERIFY(!recordExists(dir));
}

void TestRecovery::sharedListKeepsItsCopies_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("keys"); // keys are drawn from 0 to keys - 1
    // Few keys: chunks emptied and removed again and again; many: mostly
    // new keys, chunks split.
    QTest::newRow("few keys") << 1u << 12;
    QTest::newRow("some keys") << 2u << 60;
    QTest::newRow("many keys") << 3u << 2000;
}

// The list against an ordered map, with chunks of two values, so that
// inserting, replacing and removing cross chunk borders all the time: after
// every step it holds what the map holds, in the same order, and every copy
// taken before still holds what the map held then.
void TestRecovery::sharedListKeepsItsCopies()
{
    QFETCH(unsigned, seed);
    QFETCH(int, keys);
    struct Value
    {
        int key;
        int payload;
    };
    using List = SharedSortedList<Value, &Value::key, 2>;
    auto contents = [](const List &list) {
        std::vector<std::pair<int, int>> values;
        list.forEach([&values](const Value &value) { values.emplace_back(value.key, value.payload); });
        return values;
    };
    auto asVector = [](const std::map<int, int> &map) {
        return std::vector<std::pair<int, int>>(map.begin(), map.end());
    };

    std::mt19937 random(seed);
    std::map<int, int> expected;
    std::vector<int> sortedStart;
    for (int key = 0; key < keys; key += 3)
        sortedStart.push_back(key);
    std::vector<Value> start;
    for (int key : sortedStart) {
        start.push_back({key, -key});
        expected[key] = -key;
    }
    List list = List::fromSorted(start);
    std::vector<std::pair<List, std::vector<std::pair<int, int>>>> copies;
    for (int step = 0; step < 3000; ++step) {
        const int key = int(random() % unsigned(keys));
        if (random() % 3 == 0) {
            list.remove(key);
            expected.erase(key);
        } else {
            list.insert({key, step});
            expected[key] = step;
        }
        QCOMPARE(list.size(), int(expected.size()));
        const Value *found = list.find(key);
        QCOMPARE(found ? found->payload : -1, expected.count(key) ? expected[key] : -1);
        if (step % 97 == 0)
            copies.emplace_back(list, asVector(expected));
    }
    QCOMPARE(contents(list), asVector(expected));
    for (const auto &copy : copies)
        QCOMPARE(contents(copy.first), copy.second);
}

void TestRecovery::snapshotFollowsTheStore_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("media"); // at the start; a tenth as many persons
    QTest::newRow("empty library") << 11u << 0;
    QTest::newRow("small library") << 12u << 40;
    // Thousands of records: a change splits, empties or replaces chunks of
    // the snapshot's values.
    QTest::newRow("large library") << 13u << 3000;
}

// The snapshot follows the store change by change: after random changes of
// every kind, its record holds exactly what the store would save, and a
// snapshot taken earlier still holds the library of its moment, also while
// another thread turns it into a record and the store goes on changing.
void TestRecovery::snapshotFollowsTheStore()
{
    QFETCH(unsigned, seed);
    QFETCH(int, media);
    std::mt19937 random(seed);
    auto pick = [&random](int count) { return int(random() % unsigned(std::max(1, count))); };
    auto text = [&pick](const char *stem) {
        return QString::fromUtf8(stem) + QString::number(pick(1000)) + (pick(4) == 0 ? QStringLiteral(" Ä\tß") : QString());
    };

    LendingStore store;
    for (int i = 0; i < media; ++i) {
        store.insertMediumWithNewId(createMedium(pick(4), text("Titel "), text("Detail ")));
        if (i % 10 == 0)
            store.insertPersonWithNewId(new Person(text("Name ")));
    }
    const QList<int> startPersons = store.allPersonsMap().keys();
    for (int id : store.allMediaMap().keys()) {
        if (!startPersons.isEmpty() && pick(4) == 0)
            store.setLoan(id, startPersons.at(pick(startPersons.size())));
    }
    DatabaseFiles::FileStates whenRead;
    whenRead.insert(DatabaseFiles::mediaFileName(), fileState(true, "media"));
    LiveLibrary live(store);
    store.setChangeObserver([&live](LendingStore::Part part, int id) { live.changed(part, id); });

    auto storeContents = [&store, &whenRead]() {
        Contents contents;
        contents.filesWhenRead = whenRead;
        contents.loans = loansFileContent(store);
        contents.media = mediaFileContent(store);
        contents.persons = personsFileContent(store);
        return contents;
    };
    auto same = [](const Contents &a, const Contents &b) {
        return a.filesWhenRead == b.filesWhenRead && a.loans == b.loans && a.media == b.media
            && a.persons == b.persons;
    };
    QVERIFY(same(contentsOf(live.take(whenRead)), storeContents()));

    std::vector<std::pair<Snapshot, QByteArray>> earlier; // and its record
    std::future<bool> earlierOnAnotherThread;
    for (int step = 0; step < 2000; ++step) {
        const QList<int> mediumIds = store.allMediaMap().keys();
        const QList<int> personIds = store.allPersonsMap().keys();
        const QList<int> lent = store.loanTable().keys();
        const int given = pick(3 * media + 40) - 20; // taken, free or negative
        switch (pick(9)) {
        case 0: {
            Medium *medium = createMedium(pick(4), text("Neu "), text("Von "));
            if (!(pick(2) ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, given)))
                delete medium;
            break;
        }
        case 1: {
            auto *person = new Person(text("Leser "));
            if (!(pick(2) ? store.insertPersonWithNewId(person) : store.insertPerson(person, given)))
                delete person;
            break;
        }
        case 2: // as the window deletes a medium: its loan first
            if (!mediumIds.isEmpty()) {
                const int id = mediumIds.at(pick(mediumIds.size()));
                store.clearLoan(id);
                store.eraseMedium(id);
            }
            break;
        case 3: // as the window deletes a person: its media given back after
            if (!personIds.isEmpty()) {
                const int id = personIds.at(pick(personIds.size()));
                store.erasePerson(id);
                for (int mediumId : store.mediaLentTo(id))
                    store.clearLoan(mediumId);
            }
            break;
        case 4:
        case 5: // lent, also again to another
            if (!mediumIds.isEmpty() && !personIds.isEmpty())
                store.setLoan(mediumIds.at(pick(mediumIds.size())), personIds.at(pick(personIds.size())));
            break;
        case 6:
            if (!lent.isEmpty())
                store.clearLoan(lent.at(pick(lent.size())));
            break;
        case 7: // a return undone: the loan back at its old place
            if (!lent.isEmpty()) {
                const int id = lent.at(pick(lent.size()));
                const int person = store.loanTable().value(id);
                const quint64 serial = store.loanSerial(id);
                store.clearLoan(id);
                store.restoreLoan(id, person, serial);
            }
            break;
        default: // what changes nothing
            store.eraseMedium(-12345);
            store.clearLoan(-12345);
            break;
        }
        if (step % 50 == 0) {
            const Snapshot taken = live.take(whenRead);
            const Contents contents = contentsOf(taken);
            QVERIFY2(same(contents, storeContents()), qPrintable(QStringLiteral("step %1").arg(step)));
            earlier.emplace_back(taken, encode(contents));
            if (!earlierOnAnotherThread.valid()) {
                // Read on another thread, as the keeper's writer does, while
                // the store changes here.
                earlierOnAnotherThread = std::async(std::launch::async, [taken, record = earlier.back().second] {
                    bool same = true;
                    for (int i = 0; i < 20; ++i)
                        same = same && encode(contentsOf(taken)) == record;
                    return same;
                });
            }
        }
    }
    QVERIFY(same(contentsOf(live.take(whenRead)), storeContents()));
    if (earlierOnAnotherThread.valid())
        QVERIFY(earlierOnAnotherThread.get());
    for (const auto &taken : earlier)
        QCOMPARE(encode(contentsOf(taken.first)), taken.second);
}

void TestRecovery::backupsThatStay_data()
{
    QTest::addColumn<QStringList>("backups"); // folder names
    QTest::addColumn<QStringList>("removed");

    // Today is 2026-12-16.
    auto saves = [](const QString &day, int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("%1_10-%2-00").arg(day).arg(i, 2, 10, QLatin1Char('0')));
        return names;
    };
    QTest::newRow("ten or fewer: all stay") << saves(QStringLiteral("2026-12-16"), 10) << QStringList();
    QTest::newRow("eleven today: the oldest goes")
        << saves(QStringLiteral("2026-12-16"), 11) << QStringList{QStringLiteral("2026-12-16_10-00-00")};
    QTest::newRow("beyond ten, the newest of each earlier day stays")
        << saves(QStringLiteral("2026-12-16"), 10) + saves(QStringLiteral("2026-12-10"), 3)
               + saves(QStringLiteral("2026-11-17"), 2)
        << QStringList{QStringLiteral("2026-12-10_10-01-00"), QStringLiteral("2026-12-10_10-00-00"),
                       QStringLiteral("2026-11-17_10-00-00")};
    QTest::newRow("older than 30 days: only among the newest ten")
        << QStringList{QStringLiteral("2026-11-16_09-00-00"), QStringLiteral("2026-11-01_09-00-00")}
               + saves(QStringLiteral("2026-12-16"), 9)
        << QStringList{QStringLiteral("2026-11-01_09-00-00")};
    QTest::newRow("a day within the newest ten counts as kept")
        << saves(QStringLiteral("2026-12-15"), 12)
        << QStringList{QStringLiteral("2026-12-15_10-01-00"), QStringLiteral("2026-12-15_10-00-00")};
    QTest::newRow("two in one second are told apart")
        << saves(QStringLiteral("2026-12-16"), 9)
               + QStringList{QStringLiteral("2026-12-01_08-00-00"), QStringLiteral("2026-12-01_08-00-00_2"),
                             QStringLiteral("2026-12-01_08-00-00_10")}
        << QStringList{QStringLiteral("2026-12-01_08-00-00_2"), QStringLiteral("2026-12-01_08-00-00")};
    QTest::newRow("an incomplete backup is not counted and stays")
        << saves(QStringLiteral("2026-12-16"), 10)
               + QStringList{QStringLiteral("2026-12-16_11-00-00 unvollständig"),
                             QStringLiteral("2026-11-01_08-00-00 unvollständig")}
        << QStringList();
    QTest::newRow("what is no backup stays")
        << saves(QStringLiteral("2026-12-16"), 10)
               + QStringList{QStringLiteral("meine Kopie"), QStringLiteral("2026-13-01_00-00-00"),
                             QStringLiteral("2026-12-01_08-00-00x")}
        << QStringList();
}

void TestRecovery::backupsThatStay()
{
    QFETCH(QStringList, backups);
    QFETCH(QStringList, removed);
    QCOMPARE(Backup::toRemove(backups, QDate(2026, 12, 16)), removed);
}

// A save that changes the files keeps them as they were in a backup folder
// of the library's own, below the user's data folder; a save that changes
// nothing keeps none, and neither does a first save.
void TestRecovery::saveKeepsTheFilesItReplaces()
{
    WorkingDirectory dir;
    const QString backups = Backup::folderFor(dir.dataFolder() + QStringLiteral("/Sicherungen"), QDir(dir.path()));
    QVERIFY(backups.startsWith(dir.dataFolder() + QStringLiteral("/Sicherungen/") + QDir(dir.path()).dirName()
                               + QLatin1Char('-')));

    // The first run: the sample library, nothing to keep.
    std::make_unique<MainWindow>().reset();
    QCOMPARE(foldersIn(backups), QStringList());
    const QByteArray sampleMedia = dir.readFile(DatabaseFiles::mediaFileName());
    const QByteArray samplePersons = dir.readFile(DatabaseFiles::personsFileName());

    // Nothing changed: nothing kept.
    std::make_unique<MainWindow>().reset();
    QCOMPARE(foldersIn(backups), QStringList());

    {
        MainWindow window;
        window.addPerson(QStringLiteral("Neu"), -1);
    }
    const QStringList kept = foldersIn(backups);
    QCOMPARE(kept.size(), 1);
    QVERIFY(QDateTime::fromString(kept.first(), QStringLiteral("yyyy-MM-dd_HH-mm-ss")).isValid());
    const QDir backup(QDir(backups).filePath(kept.first()));
    QCOMPARE(backup.entryList(QDir::Files | QDir::Hidden).size(), 3);
    QFile persons(backup.filePath(DatabaseFiles::personsFileName()));
    QVERIFY(persons.open(QIODevice::ReadOnly));
    QCOMPARE(persons.readAll(), samplePersons);
    QFile media(backup.filePath(DatabaseFiles::mediaFileName()));
    QVERIFY(media.open(QIODevice::ReadOnly));
    QCOMPARE(media.readAll(), sampleMedia);
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).contains("\tNeu\n"));

    // Each save that changes the files keeps one more, named apart also
    // within one second.
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Noch eine"), -1);
    }
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Und noch eine"), -1);
    }
    QCOMPARE(foldersIn(backups).size(), 3);

    // A backup that cannot be made does not keep the save from happening.
    QVERIFY(QDir(backups).removeRecursively());
    dir.writeFile(QStringLiteral("blocker"), "x");
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("blocker")), backups));
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Trotzdem"), -1);
    }
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).contains("\tTrotzdem\n"));
    QVERIFY(QFileInfo(backups).isFile());
}

// A crash between a backup and the end of its save leaves it hidden: the
// next start gives a whole one its name and keeps one that was still taking
// its files as incomplete; an empty one goes.
void TestRecovery::unfinishedBackupsAreFinished()
{
    WorkingDirectory dir;
    const QString root = dir.dataFolder() + QStringLiteral("/Sicherungen");
    const QDir backups(Backup::folderFor(root, QDir(dir.path())));
    auto make = [&backups](const QString &name, bool withFile) {
        QVERIFY(backups.mkpath(name));
        if (withFile) {
            QFile file(backups.filePath(name + QLatin1Char('/') + DatabaseFiles::mediaFileName()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(DatabaseFiles::mediaHeader() + "1\t0\tA\t\n");
        }
    };
    make(QStringLiteral(".2026-12-16_10-00-00"), true);
    make(QStringLiteral(".2026-12-16_10-05-00.part"), true);
    make(QStringLiteral(".2026-12-16_10-10-00.part"), false);
    make(QStringLiteral("2026-12-16_09-00-00"), true);

    Backup::completeLeftovers(root, QDir(dir.path()));
    QCOMPARE(backups.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("2026-12-16_09-00-00"), QStringLiteral("2026-12-16_10-00-00"),
                          QStringLiteral("2026-12-16_10-05-00 unvollständig")}));
    QVERIFY(QFile::exists(backups.filePath(QStringLiteral("2026-12-16_10-00-00/") + DatabaseFiles::mediaFileName())));
}

// A backup that cannot take every file is kept apart as incomplete, and
// removes none of the earlier backups, however many there are.
void TestRecovery::incompleteBackupRemovesNone()
{
    WorkingDirectory dir;
    const QString root = dir.dataFolder() + QStringLiteral("/Sicherungen");
    const QDir backups(Backup::folderFor(root, QDir(dir.path())));
    QStringList earlier;
    for (int i = 0; i < 12; ++i) {
        earlier << QStringLiteral("2020-01-01_10-%1-00").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(backups.mkpath(earlier.last()));
    }
    std::make_unique<MainWindow>().reset(); // the sample library, nothing to keep yet
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Neu"), -1);
        // Linking and copying the persons file fail alike.
        FileSystem::setTestHook(QStringLiteral("part=backup,call=link,file=/medothekPerson.csv,action=fail;"
                                               "part=backup,call=open,file=/medothekPerson.csv.part,action=fail"));
    }
    FileSystem::setTestHook(QString());
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).contains("\tNeu\n"));
    QStringList now = backups.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(now.size(), 13);
    const QString incomplete = now.takeLast();
    QCOMPARE(now, earlier);
    QVERIFY2(incomplete.endsWith(QStringLiteral(" unvollständig")), qPrintable(incomplete));
    const QDir kept(backups.filePath(incomplete));
    QCOMPARE(kept.entryList(QDir::Files | QDir::Hidden),
             (QStringList{DatabaseFiles::loansFileName(), DatabaseFiles::mediaFileName()}));

    // The next whole backup counts again.
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Noch eine"), -1);
    }
    now = backups.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY(now.contains(incomplete));
    QCOMPARE(now.size(), 11); // ten whole, the incomplete one
}

void TestRecovery::emptiedFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("loans");      // in the folder; null: none
    QTest::addColumn<bool>("allEmpty");         // media and persons empty too
    QTest::addColumn<QByteArrayList>("backups"); // the loans file of each, oldest first
    QTest::addColumn<QStringList>("named");      // the files the message names
    QTest::addColumn<int>("namedBackup");        // the backup it names (index); -1: the newest

    const QByteArray header = DatabaseFiles::loansHeader();
    const QByteArray lent = header + "1\t3\n";
    const QStringList loansFile{DatabaseFiles::loansFileName()};
    QTest::newRow("an empty loans file, the backup has loans")
        << QByteArray("") << false << QByteArrayList{lent} << loansFile << -1;
    QTest::newRow("three empty files, the backup has records")
        << QByteArray("") << true << QByteArrayList{lent}
        << QStringList{DatabaseFiles::loansFileName(), DatabaseFiles::mediaFileName(),
                       DatabaseFiles::personsFileName()} << -1;
    QTest::newRow("a record without header after a byte-order mark counts")
        << QByteArray("") << false << QByteArrayList{"\xEF\xBB\xBF" "1\t3\r\n"} << loansFile << -1;
    QTest::newRow("an older backup counts too")
        << QByteArray("") << false << QByteArrayList{lent, header, header} << loansFile << 0;
    QTest::newRow("an empty file without any backup")
        << QByteArray("") << true << QByteArrayList() << QStringList() << -1;
    QTest::newRow("the backup holds only the header") << QByteArray("") << false << QByteArrayList{header}
                                                      << QStringList() << -1;
    QTest::newRow("a loans file with its header is not empty")
        << header << false << QByteArrayList{lent} << QStringList() << -1;
    QTest::newRow("a missing loans file is not an empty one")
        << QByteArray() << false << QByteArrayList{lent} << QStringList() << -1;
}

// A database file of 0 bytes, which the program never writes, while a
// backup holds its records: the start is refused with a message that names
// the file and the newest backup that holds them.
void TestRecovery::emptiedFileIsRefused()
{
    QFETCH(QByteArray, loans);
    QFETCH(bool, allEmpty);
    QFETCH(QByteArrayList, backups);
    QFETCH(QStringList, named);
    QFETCH(int, namedBackup);

    WorkingDirectory dir;
    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tA\t\n";
    const QByteArray persons = DatabaseFiles::personsHeader() + "3\tP\n";
    dir.writeFile(DatabaseFiles::mediaFileName(), allEmpty ? QByteArray("") : media);
    dir.writeFile(DatabaseFiles::personsFileName(), allEmpty ? QByteArray("") : persons);
    if (!loans.isNull())
        dir.writeFile(DatabaseFiles::loansFileName(), loans);
    const QString root = dir.dataFolder() + QStringLiteral("/Sicherungen");
    const QDir folder(Backup::folderFor(root, QDir(dir.path())));
    QString newest;
    QStringList names;
    for (int i = 0; i < backups.size(); ++i) {
        newest = QStringLiteral("2026-12-%1_10-00-00").arg(10 + i);
        names.append(newest);
        QVERIFY(folder.mkpath(newest));
        for (const auto &file : {std::make_pair(DatabaseFiles::mediaFileName(), media),
                                 std::make_pair(DatabaseFiles::personsFileName(), persons),
                                 std::make_pair(DatabaseFiles::loansFileName(), backups.at(i))}) {
            QFile out(folder.filePath(newest + QLatin1Char('/') + file.first));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.second);
        }
    }

    const QString message = Backup::emptiedFiles(root, QDir(dir.path()));
    if (named.isEmpty()) {
        QCOMPARE(message, QString());
        return;
    }
    QVERIFY2(message.startsWith(named.size() == 1 ? QStringLiteral("Die Datei ") + named.first() + QStringLiteral(" im Ordner ")
                                                  : QStringLiteral("Die Dateien ") + named.join(QStringLiteral(", "))
                                                        + QStringLiteral(" im Ordner ")),
             qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(folder.filePath(namedBackup < 0 ? newest : names.at(namedBackup)))
                              + QStringLiteral("\n\n")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("kopieren Sie die drei Dateien aus dem Ordner der Sicherung")),
             qPrintable(message));
}

void TestRecovery::emptiedFileShownByARecordOrTheNote_data()
{
    QTest::addColumn<QByteArray>("recordedLoans"); // the loans of a recovery record; null: no record
    QTest::addColumn<int>("notedLoans");           // in the note of the last save; -1: no note
    QTest::addColumn<bool>("refused");
    const QByteArray header = DatabaseFiles::loansHeader();
    QTest::newRow("a recovery record with loans") << header + "1\t3\n" << -1 << true;
    QTest::newRow("a recovery record without loans") << header << -1 << false;
    QTest::newRow("the last save wrote loans") << QByteArray() << 1 << true;
    QTest::newRow("the last save wrote none") << QByteArray() << 0 << false;
    QTest::newRow("neither") << QByteArray() << -1 << false;
}

// Without any backup, a recovery record or the note of the last save that
// shows records for a file of 0 bytes refuses the start as well.
void TestRecovery::emptiedFileShownByARecordOrTheNote()
{
    QFETCH(QByteArray, recordedLoans);
    QFETCH(int, notedLoans);
    QFETCH(bool, refused);

    WorkingDirectory dir;
    dir.writeFile(DatabaseFiles::mediaFileName(), DatabaseFiles::mediaHeader() + "1\t0\tA\t\n");
    dir.writeFile(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader() + "3\tP\n");
    dir.writeFile(DatabaseFiles::loansFileName(), QByteArray(""));
    const QString root = dir.dataFolder() + QStringLiteral("/Sicherungen");
    const QDir folder(dir.path());
    if (!recordedLoans.isNull()) {
        Contents contents;
        contents.folder = folder.absolutePath();
        contents.filesWhenRead = statesIn(dir);
        contents.media = dir.readFile(DatabaseFiles::mediaFileName());
        contents.persons = dir.readFile(DatabaseFiles::personsFileName());
        contents.loans = recordedLoans;
        QString reason;
        QVERIFY2(write(folder, encode(contents), &reason), qPrintable(reason));
    }
    if (notedLoans >= 0) {
        Backup::noteSave(root, folder, notedLoans, 1, 1);
        QVERIFY(QFileInfo::exists(Backup::folderFor(root, folder) + QLatin1Char('/') + Backup::saveNoteName()));
    }

    const QString message = Backup::emptiedFiles(root, folder, {folder});
    if (!refused) {
        QCOMPARE(message, QString());
        return;
    }
    QVERIFY2(message.startsWith(QStringLiteral("Die Datei medothekLend.csv im Ordner %1 ist leer")
                                    .arg(QDir::toNativeSeparators(folder.absolutePath()))),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Eine Sicherung mit diesen Einträgen gibt es nicht.")), qPrintable(message));
    // Without a record folder to look in, the record counts for nothing.
    if (notedLoans < 0)
        QCOMPARE(Backup::emptiedFiles(root, folder), QString());
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
