// Runs the real program on an X server, as a user would: starts it in a
// directory, waits for its windows, closes them through the window protocol
// and looks at the exit status and at the files it left.

#include "databasefiles.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using TestSupport::WorkingDirectory;

namespace {

const QString MainWindowTitle = QStringLiteral("Medothek");
const QString MessageBoxTitle = QStringLiteral("medothek"); // no title of its own: the program's name

QStringList shownWindows()
{
    QProcess list;
    list.start(qEnvironmentVariable("XWINDOW"), {QStringLiteral("list")});
    list.waitForFinished(10000);
    return QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool waitForWindow(const QString &title)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (shownWindows().contains(title))
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool closeWindow(const QString &title)
{
    return QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("close"), title}) == 0;
}

class Program
{
public:
    Program(const QString &directory, const QString &dataHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(directory);
        process.start(qEnvironmentVariable("MEDOTHEK_BINARY"), QStringList());
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool finished() { return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return process.exitCode(); }
    QByteArray errors() { return process.readAllStandardError(); }

private:
    QProcess process;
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
        QVERIFY(waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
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
        QVERIFY(waitForWindow(MainWindowTitle));
        QVERIFY(closeWindow(MainWindowTitle));
        QVERIFY(program.finished());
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
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);

    Program program(dir.path(), dir.filePath(QStringLiteral("data")));
    QVERIFY(waitForWindow(MessageBoxTitle));
    QVERIFY(!shownWindows().contains(MainWindowTitle));
    QVERIFY(closeWindow(MessageBoxTitle)); // through the frame instead of OK
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 1);

    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), persons);
    QVERIFY(!QFile::exists(dir.filePath(DatabaseFiles::loansFileName())));
}

void TestExecutable::failedSaveEndsWithStatusOne()
{
    WorkingDirectory outer;
    const QString workDir = outer.filePath(QStringLiteral("work"));
    const QString dataHome = outer.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(workDir));

    Program program(workDir, dataHome);
    QVERIFY(waitForWindow(MainWindowTitle));
    QVERIFY(QDir(workDir).removeRecursively()); // nowhere to save to
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(waitForWindow(MessageBoxTitle));
    QVERIFY(closeWindow(MessageBoxTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.errors().contains("Die Bibliothek konnte nicht gespeichert werden."));

    const QDir rescueRoot(dataHome + QStringLiteral("/medothek"));
    const QStringList folders = rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    QCOMPARE(QDir(rescueRoot.filePath(folders.first())).entryList(QDir::Files).size(), 3);
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
