// The error stop ends the process, so each case runs this program again as a
// child that builds the main window in a prepared directory, prints the text
// of every message box it meets and closes the box.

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

// Its presence makes main() run as the child, and its value is the mode that runChild() acts on.
const char ChildMode[] = "MEDOTHEK_ERRORSTOP_CHILD";

// The name becomes part of the printed line, such as "box (critical): ...", which the tests
// compare, so a changed word here changes the expected outputs.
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

// Each handler serves one modal window, so it arms itself again after closing that one; otherwise
// a second box would block the child.
void printBoxesAndClose()
{
    TestSupport::onNextModal([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            std::printf("box (%s): %s\n", iconName(box->icon()), box->text().toUtf8().constData());
            // The output goes to a pipe and is buffered. Flushing each line keeps it even if the
            // process ends without flushing its streams.
            std::fflush(stdout);
        }
        modal->close();
        printBoxesAndClose();
    });
}

int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(ChildMode);
    // Armed before the window is built, since a damaged library raises its box inside the
    // constructor.
    printBoxesAndClose();
    {
        // The inner block destroys the window before "saved" is printed, and the save happens in
        // that destruction. An output without "started" therefore means a stop while loading, and
        // one without "saved" a stop while saving.
        MainWindow window;
        std::printf("started\n");
        std::fflush(stdout);
        // Done after loading and before the window is destroyed, so that only the save meets the
        // missing directory.
        if (mode == "save-into-removed-directory")
            QDir::current().removeRecursively();
    }
    std::printf("saved\n");
    return 0;
}

} // namespace

class TestErrorStop : public QObject
{
    Q_OBJECT

private slots:
    void stop_data();
    void stop();
    void failedSaveKeepsTheLibrary();
};

namespace {

struct ChildResult
{
    QString output;
    QString errors;
    // Stays -1 when the child crashes or exceeds the time limit, which matches none of the
    // expected exit codes.
    int exitCode = -1;
};

ChildResult runInChild(const QByteArray &mode, const QString &directory, const QString &dataHome)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the environment of the test, with this variable added to switch its
    // main() over.
    env.insert(QString::fromLatin1(ChildMode), QString::fromLatin1(mode));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Keeps rescue folders inside the test's temporary directory instead of the user's real data
    // folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(directory);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    // The limit is 60 seconds. On a timeout or crash the output is dropped and the default result
    // returned.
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
    // A mode without special handling in runChild(): the library is loaded and saved again.
    const QByteArray load("load");

    QTest::newRow("readable files") << load << media + "1\t0\tA\t\n" << persons << loans
                                    << "started\nsaved\n" << "" << 0;
    QTest::newRow("damaged media file")
        << load << media + "1\t0\tA\n" << persons << loans
        << QStringLiteral("box (critical): Es gab einen Fehler beim einlesen der Datenbank:\n"
                          "Fehler beim Lesen der Datei 'medothekMedia.csv' in Zeile 2 (Zeile enthält nicht 4 Elemente).\n"
                          "Bitte löschen Sie die .csv Dateien und erstellen Sie eine neue Datei.\n")
        << "" << 1;
    QTest::newRow("loan to a missing person")
        << load << media + "1\t0\tA\t\n" << persons + "2\tP\n" << loans + "1\t2\n1\t5\n"
        << QStringLiteral("box (critical): Es gab einen Fehler beim einlesen der Datenbank:\n"
                          "Fehler beim Lesen der Datei 'medothekLend.csv' in Zeile 3 (ID ist keine Person).\n"
                          "Bitte löschen Sie die .csv Dateien und erstellen Sie eine neue Datei.\n")
        << "1 1\n5 5\n" << 1;
    // An ID of -1 asks for a new one, which is 0 in an empty library. The next row insists on 0
    // and finds it taken.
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
    // The standard output must match exactly, whereas the standard error is only searched, as Qt
    // may write warnings of its own there.
    QCOMPARE(child.output, output);
    QVERIFY2(child.errors.contains(errors), qPrintable(child.errors));
    QCOMPARE(child.exitCode, exitCode);
    if (exitCode != 0) {
        // Stopped: nothing was written.
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
        QCOMPARE(dir.readFile(DatabaseFiles::personsFileName()), persons);
        QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
    }
}

void TestErrorStop::failedSaveKeepsTheLibrary()
{
    // The working directory disappears during the run: the library cannot be
    // written there and goes to a rescue folder in the user's data folder.
    WorkingDirectory outer;
    // Work and data folders lie side by side, so removing the first leaves the second for the
    // rescue copy.
    const QString workDir = outer.filePath(QStringLiteral("work"));
    const QString dataHome = outer.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(workDir));

    const ChildResult child = runInChild("save-into-removed-directory", workDir, dataHome);
    QCOMPARE(child.exitCode, 1);
    // Only the beginning is compared, because the reason that follows depends on the system.
    QVERIFY2(child.output.startsWith(QStringLiteral("started\nbox (critical): Die Bibliothek konnte nicht gespeichert werden.\n"
                                                     "Datei: medothekLend.csv\nGrund: ")),
             qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("saved")));

    // The rescue folder is named after the running application, and the child is this test
    // program.
    const QDir rescueRoot(dataHome + QStringLiteral("/tst_errorstop"));
    const QStringList folders = rescueRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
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
    // Persons 6 to 9 follow the sample media, so these bytes show that the library was kept whole
    // in memory after its directory had gone.
    QCOMPARE(persons.readAll(), QByteArray("ID \t Name\n6\tHans\n7\tKlaus\n8\tGabi\n9\tBrunhilde\n"));
}

int main(int argc, char **argv)
{
    // Decided before a QApplication exists, since a process may have only one and runChild()
    // creates its own. This choice is also why QTEST_MAIN is not used.
    if (qEnvironmentVariableIsSet(ChildMode))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestErrorStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorstop.moc"
