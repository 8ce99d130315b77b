// Runs the real program on an X server, as a user would: starts it in a
// directory, waits for its windows, closes them through the window protocol
// and looks at the exit status and at the files it left.

#include "databasefiles.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <functional>

#include <unistd.h>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

// A file system mounted for one test, unmounted when the object goes.
class Mount
{
public:
    explicit Mount(const QStringList &arguments)
    {
        m_point = arguments.last();
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments);
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit
            && mount.exitCode() == 0;
        m_error = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
    }
    ~Mount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_point});
    }
    bool ok() const { return m_mounted; }
    bool remount(const QString &options)
    {
        return QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-o"), options, m_point})
            == 0;
    }
    QString error() const { return m_error; }

private:
    QString m_point;
    bool m_mounted = false;
    QString m_error;
};

// A small library, written as the program itself writes it.
struct Library
{
    QByteArray media = DatabaseFiles::mediaHeader();
    QByteArray persons = DatabaseFiles::personsHeader() + "100000\tPerson A\n";
    QByteArray loans = DatabaseFiles::loansHeader() + "0\t100000\n";

    explicit Library(int mediaCount)
    {
        for (int i = 0; i < mediaCount; ++i)
            media += QByteArray::number(i) + "\t0\tTitel " + QByteArray::number(i) + "\tAutor\n";
    }
    void writeInto(const QString &directory) const
    {
        const QDir dir(directory);
        for (const auto &file : {std::make_pair(DatabaseFiles::mediaFileName(), media),
                                 std::make_pair(DatabaseFiles::personsFileName(), persons),
                                 std::make_pair(DatabaseFiles::loansFileName(), loans)}) {
            QFile out(dir.filePath(file.first));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file.second), qint64(file.second.size()));
        }
    }
    // The files in directory are exactly this library.
    bool isIn(const QString &directory) const
    {
        const QDir dir(directory);
        auto read = [&dir](const QString &name) {
            QFile in(dir.filePath(name));
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        return read(DatabaseFiles::mediaFileName()) == media && read(DatabaseFiles::personsFileName()) == persons
            && read(DatabaseFiles::loansFileName()) == loans;
    }
};

// The one rescue folder below the user's data folder.
QString rescueFolder(const QString &dataHome)
{
    const QDir rescueRoot(dataHome + QStringLiteral("/medothek"));
    const QStringList folders = rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? rescueRoot.filePath(folders.first()) : QString();
}

// A working directory for the program and a data folder of the user's, both
// in a temporary directory of the test.
struct Scene
{
    WorkingDirectory outer;
    QString workDir = outer.filePath(QStringLiteral("work"));
    QString dataHome = outer.filePath(QStringLiteral("data"));
    Scene() { QDir().mkpath(workDir); }
};

QByteArray sortedLines(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines.join('\n');
}

} // namespace

class TestExecutable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartWritesTheSampleLibrary();
    void damagedFileStopsBeforeTheWindow();
    void failedSaveEndsWithStatusOne();
    void writeProtectedDirectoryKeepsOldFiles();
    void fullDiskKeepsOldFiles();

private:
    // Starts the program in the scene's working directory, closes its window
    // and expects the save to fail: the rescue message, exit status 1.
    void closeExpectingRescue(const Scene &scene, const std::function<void()> &beforeClosing = {});
};

void TestExecutable::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

void TestExecutable::firstStartWritesTheSampleLibrary()
{
    WorkingDirectory dir;
    {
        Program program(dir.path(), dir.filePath(QStringLiteral("data")));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    const QByteArray media = dir.readFile(DatabaseFiles::mediaFileName());
    QCOMPARE(media, QByteArray("ID \t Typ \t Titel\n"
                               "0\t0\tDie Bibel\t\n"
                               "1\t0\tEragon\tAlvar Rensik\n"
                               "2\t0\tHarry Potter\tT. M. Quandt\n"
                               "3\t1\tBlue Harbour: Best of\tBlue Harbour\n"
                               "4\t2\tHarry Potter\tElmo Varga\n"
                               "5\t3\tProgrammierung I Skript\t\n"));
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()),
             QByteArray("ID \t Name\n6\tHans\n7\tKlaus\n8\tGabi\n9\tBrunhilde\n"));
    const QByteArray loans = dir.readFile(DatabaseFiles::loansFileName());
    QCOMPARE(sortedLines(loans), sortedLines("Medium \t Ausgeliehen an\n0\t6\n1\t7\n3\t6\n4\t6\n5\t8\n"));

    // The next start reads the library back and writes it unchanged.
    {
        Program program(dir.path(), dir.filePath(QStringLiteral("data")));
        QVERIFY(program.waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.exitedNormally());
        QCOMPARE(program.exitCode(), 0);
    }
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(sortedLines(dir.readFile(DatabaseFiles::loansFileName())), sortedLines(loans));
}

void TestExecutable::damagedFileStopsBeforeTheWindow()
{
    WorkingDirectory dir;
    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tA\t\n2\t0\tB\n";
    const QByteArray persons = DatabaseFiles::personsHeader() + "3\tP\n";
    const QByteArray loans = DatabaseFiles::loansHeader() + "1\t3\n";
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);

    Program program(dir.path(), dir.filePath(QStringLiteral("data")));
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(!shownWindows().contains(MainWindowTitle));
    QVERIFY(pressReturnIn(MessageBoxTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 1);

    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), persons);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
}

void TestExecutable::failedSaveEndsWithStatusOne()
{
    const Scene scene;
    closeExpectingRescue(scene, [&scene]() {
        QVERIFY(QDir(scene.workDir).removeRecursively()); // nowhere to save to
    });
    QCOMPARE(QDir(rescueFolder(scene.dataHome)).entryList(QDir::Files).size(), 3);
}

void TestExecutable::closeExpectingRescue(const Scene &scene, const std::function<void()> &beforeClosing)
{
    Program program(scene.workDir, scene.dataHome);
    QVERIFY(program.waitForWindow(MainWindowTitle));
    if (beforeClosing)
        beforeClosing();
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(closeWindow(MessageBoxTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.errors().contains("Die Bibliothek konnte nicht gespeichert werden."));
}

void TestExecutable::writeProtectedDirectoryKeepsOldFiles()
{
    const Scene scene;
    const QString &workDir = scene.workDir;
    const Library library(3);
    library.writeInto(workDir);

    std::unique_ptr<Mount> readOnly;
    if (geteuid() == 0) {
        // Write protection does not hold for root; a read-only mount does.
        readOnly = std::make_unique<Mount>(QStringList{QStringLiteral("--bind"), workDir, workDir});
        if (!readOnly->ok() || !readOnly->remount(QStringLiteral("remount,ro,bind")))
            QSKIP(qPrintable(QStringLiteral("running as root, and a read-only bind mount failed: ")
                             + readOnly->error()));
    } else {
        QVERIFY(QFile::setPermissions(workDir, QFile::ReadOwner | QFile::ExeOwner));
    }

    closeExpectingRescue(scene);
    QVERIFY(library.isIn(workDir));
    QCOMPARE(QDir(workDir).entryList(QDir::Files).size(), 3);
    QVERIFY(library.isIn(rescueFolder(scene.dataHome)));

    readOnly.reset();
    QFile::setPermissions(workDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestExecutable::fullDiskKeepsOldFiles()
{
    if (geteuid() != 0)
        QSKIP("mounting the small file system that fills up needs root");

    const Scene scene;
    const QString &workDir = scene.workDir;
    // The library fills more than half of the file system: a second copy of
    // it, written before the old one is replaced, does not fit.
    const Library library(3500);
    QVERIFY(library.media.size() > 60 * 1024);
    Mount small({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=128k"),
                 QStringLiteral("tmpfs"), workDir});
    if (!small.ok())
        QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs failed: ") + small.error()));
    library.writeInto(workDir);

    closeExpectingRescue(scene);
    QVERIFY(library.isIn(workDir));
    QCOMPARE(QDir(workDir).entryList(QDir::Files).size(), 3); // no temporary file left behind
    QVERIFY(library.isIn(rescueFolder(scene.dataHome)));
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
