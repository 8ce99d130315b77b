// The real program with a library that another program changes while it
// runs: a hand edit of the files, and a second program on a folder joined to
// this one by a sync tool (simulated: each changed file is copied to a
// temporary name in the other folder, then renamed over the file there; a
// lock file comes over as the lock of another computer). At the close, each
// program merges its changes with the files' and saves; the folders end with
// one library that holds every change, and a conflict is said in a box.

#include "databasefiles.h"
#include "databasereader.h"
#include "librarymerge.h"
#include "realprogram.h"
#include "storeloading.h"

#include <QDir>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

using namespace RealProgram;

namespace {

const QByteArray BaseMedia = DatabaseFiles::mediaHeader() + "1\t0\tFaust\tAutorin A\n2\t1\tAbbey Road\tBand B\n";
const QByteArray BasePersons = DatabaseFiles::personsHeader() + "10\tLeserin A\n";
const QByteArray BaseLoans = DatabaseFiles::loansHeader() + "2\t10\n";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void writeBase(const QString &folder)
{
    QDir().mkpath(folder);
    writeFile(folder + QLatin1Char('/') + DatabaseFiles::mediaFileName(), BaseMedia);
    writeFile(folder + QLatin1Char('/') + DatabaseFiles::personsFileName(), BasePersons);
    writeFile(folder + QLatin1Char('/') + DatabaseFiles::loansFileName(), BaseLoans);
}

// The titles of the media in the folder's files, sorted, or why they do not
// read.
QStringList titlesIn(const QString &folder)
{
    StoreLoader loader;
    QString error;
    if (!readDatabase(QDir(folder), loader.store, loader.target(), nullptr, &error))
        return {QStringLiteral("unreadable: ") + error};
    QStringList titles;
    for (const auto &medium : LibrarySnapshot::fromStore(loader.store).media)
        titles << medium.title;
    titles.sort();
    return titles;
}

// The host name in the lock files that the sync brings over: another
// computer's.
QByteArray otherHost()
{
    return QSysInfo::machineHostName().toUtf8() + "-laptop";
}

// Brings what changed in from over to to, as a sync tool does: each changed
// database file is written under a temporary name beside the other and then
// renamed over it, a moment apart; the lock file comes over as the lock of
// another computer, and goes when it went.
void sync(const QString &from, const QString &to)
{
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QByteArray bytes = readFile(from + QLatin1Char('/') + name);
        if (bytes == readFile(to + QLatin1Char('/') + name))
            continue;
        const QString temporary = to + QStringLiteral("/.syncing-") + name;
        writeFile(temporary, bytes);
        QThread::msleep(150);
        QVERIFY(::rename(QFile::encodeName(temporary).constData(),
                         QFile::encodeName(to + QLatin1Char('/') + name).constData())
                == 0);
    }
    const QString lock = from + QLatin1Char('/') + DatabaseFiles::lockFileName();
    const QString theirLock = to + QLatin1Char('/') + DatabaseFiles::lockFileName();
    if (QFile::exists(lock)) {
        QList<QByteArray> lines = readFile(lock).split('\n');
        if (lines.size() > 2 && lines.at(2) != otherHost()) {
            lines[2] = otherHost(); // written there by another computer
            writeFile(theirLock, lines.join('\n'));
        }
    } else if (QFile::exists(theirLock) && readFile(theirLock).split('\n').value(2) == otherHost()) {
        QFile::remove(theirLock);
    }
}

// Adds a medium of the kind "-" through the form of the program's window,
// at the keyboard.
bool addMediumIn(const Program &program, const QString &title)
{
    const QString pid = QString::number(program.pid());
    return QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), MainWindowTitle, pid}) == 0
        && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), title})
        && xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")});
}

bool closeWindowOf(const Program &program, const QString &title)
{
    return QProcess::execute(qEnvironmentVariable("XWINDOW"),
                             {QStringLiteral("close"), title, QString::number(program.pid())})
        == 0;
}

// Waits for a window of the program with that title.
bool waitForWindowOf(Program &program, const QString &title)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        QProcess list;
        list.start(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), title, QString::number(program.pid())});
        if (list.waitForFinished(10000) && list.exitCode() == 0)
            return true;
        if (program.finished(200))
            return false;
    }
    return false;
}

} // namespace

class TestTwoPlaces : public QObject
{
    Q_OBJECT

private slots:
    void handEditDuringTheRun_data();
    void handEditDuringTheRun();
    void twoSyncedFolders_data();
    void twoSyncedFolders();
};

void TestTwoPlaces::handEditDuringTheRun_data()
{
    QTest::addColumn<QByteArray>("editedMedia");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("conflict"); // what the box says; no box when empty

    // The program's new medium takes the next free ID, 11.
    QTest::newRow("changes of different records")
        << DatabaseFiles::mediaHeader() + "1\t0\tFaust I\tAutorin A\n2\t1\tAbbey Road\tBand B\n20\t0\tUlysses\tAutor D\n"
        << QStringList{QStringLiteral("Abbey Road"), QStringLiteral("Faust I"), QStringLiteral("Globus"),
                       QStringLiteral("Ulysses")}
        << QStringLiteral("Medothek: Bibliothek mit den Dateien zusammengeführt; von hier: 1 neu, 0 geändert, "
                          "0 gelöscht, 0 Ausleihen; aus den Dateien: 1 neu, 1 geändert, 0 gelöscht, 0 Ausleihen; "
                          "Konflikte: 0.")
        << QString();
    QTest::newRow("a new medium on each side under one ID")
        << DatabaseFiles::mediaHeader() + "1\t0\tFaust\tAutorin A\n2\t1\tAbbey Road\tBand B\n11\t0\tUlysses\tAutor D\n"
        << QStringList{QStringLiteral("Abbey Road"), QStringLiteral("Faust"), QStringLiteral("Globus"),
                       QStringLiteral("Ulysses")}
        << QStringLiteral("Konflikte: 1.") << QStringLiteral("„Globus“");
}

void TestTwoPlaces::handEditDuringTheRun()
{
    QFETCH(QByteArray, editedMedia);
    QFETCH(QStringList, titles);
    QFETCH(QString, summary);
    QFETCH(QString, conflict);

    QTemporaryDir scene;
    const QString folder = scene.filePath(QStringLiteral("bibliothek"));
    writeBase(folder);
    Program program(folder, scene.filePath(QStringLiteral("daten")));
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(addMediumIn(program, QStringLiteral("Globus")));
    QVERIFY(program.waitUntilIdle());
    // Written in place, as an editor does.
    writeFile(folder + QLatin1Char('/') + DatabaseFiles::mediaFileName(), editedMedia);
    QVERIFY(closeWindow(MainWindowTitle));
    if (!conflict.isEmpty()) {
        QVERIFY(program.waitForWindow(MessageBoxTitle));
        QVERIFY(pressReturnIn(MessageBoxTitle));
    }
    // Without a conflict no box: the program ends by itself.
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(program.errors());
    QVERIFY2(errors.contains(summary), qPrintable(errors));
    if (!conflict.isEmpty()) {
        QVERIFY2(errors.contains(QStringLiteral("Beim Zusammenführen mit den Dateien gab es einen Konflikt:")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(conflict), qPrintable(errors));
    }
    QCOMPARE(titlesIn(folder), titles);
}

void TestTwoPlaces::twoSyncedFolders_data()
{
    QTest::addColumn<bool>("laptopFirst");
    QTest::newRow("the laptop closes first") << true;
    QTest::newRow("the desktop closes first") << false;
}

void TestTwoPlaces::twoSyncedFolders()
{
    QFETCH(bool, laptopFirst);
    QTemporaryDir scene;
    const QString laptopFolder = scene.filePath(QStringLiteral("laptop/Bibliothek"));
    const QString desktopFolder = scene.filePath(QStringLiteral("desktop/Bibliothek"));
    writeBase(laptopFolder);
    writeBase(desktopFolder);

    Program laptop(laptopFolder, scene.filePath(QStringLiteral("laptop/daten")));
    QVERIFY(laptop.waitForWindow(MainWindowTitle));
    sync(laptopFolder, desktopFolder);
    Program desktop(desktopFolder, scene.filePath(QStringLiteral("desktop/daten")));
    // The start says that the laptop has the library open, then opens.
    QVERIFY(waitForWindowOf(desktop, MessageBoxTitle));
    QVERIFY(closeWindowOf(desktop, MessageBoxTitle));
    QVERIFY(waitForWindowOf(desktop, MainWindowTitle));

    // Both add a medium, under the same new ID.
    QVERIFY(addMediumIn(laptop, QStringLiteral("Vom Laptop")));
    QVERIFY(addMediumIn(desktop, QStringLiteral("Vom Schreibtisch")));
    QVERIFY(laptop.waitUntilIdle());
    QVERIFY(desktop.waitUntilIdle());

    Program &first = laptopFirst ? laptop : desktop;
    Program &second = laptopFirst ? desktop : laptop;
    const QString firstFolder = laptopFirst ? laptopFolder : desktopFolder;
    const QString secondFolder = laptopFirst ? desktopFolder : laptopFolder;
    QVERIFY(closeWindowOf(first, MainWindowTitle));
    QVERIFY(first.exitedNormally());
    QCOMPARE(first.exitCode(), 0);
    sync(firstFolder, secondFolder);

    QVERIFY(closeWindowOf(second, MainWindowTitle));
    QVERIFY(waitForWindowOf(second, MessageBoxTitle));
    QVERIFY(closeWindowOf(second, MessageBoxTitle));
    QVERIFY(second.exitedNormally());
    QCOMPARE(second.exitCode(), 0);
    sync(secondFolder, firstFolder);

    const QString firstErrors = QString::fromLocal8Bit(first.errors());
    const QString secondErrors = QString::fromLocal8Bit(second.errors());
    const QString desktopErrors = laptopFirst ? secondErrors : firstErrors;
    QVERIFY2(desktopErrors.contains(QStringLiteral("ist auch auf dem Computer „%1“ geöffnet (seit ").arg(QString::fromUtf8(otherHost()))),
             qPrintable(desktopErrors));
    QVERIFY2(secondErrors.contains(QStringLiteral("Konflikte: 1.")), qPrintable(secondErrors));
    QVERIFY2(secondErrors.contains(QStringLiteral("„Vom Laptop“")) && secondErrors.contains(QStringLiteral("„Vom Schreibtisch“")),
             qPrintable(secondErrors));

    const QStringList titles{QStringLiteral("Abbey Road"), QStringLiteral("Faust"), QStringLiteral("Vom Laptop"),
                             QStringLiteral("Vom Schreibtisch")};
    QCOMPARE(titlesIn(laptopFolder), titles);
    for (const QString &name : DatabaseFiles::fileNames())
        QCOMPARE(readFile(desktopFolder + QLatin1Char('/') + name), readFile(laptopFolder + QLatin1Char('/') + name));
    // No lock is left in either folder once both ended.
    QVERIFY(!QFile::exists(laptopFolder + QLatin1Char('/') + DatabaseFiles::lockFileName()));
    QVERIFY(!QFile::exists(desktopFolder + QLatin1Char('/') + DatabaseFiles::lockFileName()));
}

QTEST_GUILESS_MAIN(TestTwoPlaces)
#include "tst_twoplaces.moc"
