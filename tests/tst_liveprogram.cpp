// The real program while another program changes its files: a hand edit
// during a run shows in the window, as a screen reader finds it, and the
// close saves both sides; a kill right after such a merge loses neither
// side at the next start; a folder renamed during a run is said, and the
// close leaves a rescue copy.

#include "databasefiles.h"
#include "databasereader.h"
#include "realprogram.h"
#include "storeloading.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QByteArray Media = DatabaseFiles::mediaHeader() + "1\t0\tAm Anfang\tAutorin\n2\t1\tPlatte\tBand\n";
const QByteArray Persons = DatabaseFiles::personsHeader() + "10\tPerson A\n";
const QByteArray Loans = DatabaseFiles::loansHeader() + "2\t10\n";

void writeStart(const QDir &dir)
{
    for (const auto &[name, content] : {std::make_pair(DatabaseFiles::mediaFileName(), Media),
                                        std::make_pair(DatabaseFiles::personsFileName(), Persons),
                                        std::make_pair(DatabaseFiles::loansFileName(), Loans)}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
}

// A text editor's save of the media file, in place: one medium more, and the
// person renamed.
void editByHand(const QDir &dir)
{
    QFile media(dir.filePath(DatabaseFiles::mediaFileName()));
    QVERIFY(media.open(QIODevice::WriteOnly | QIODevice::Truncate));
    media.write(Media + "5\t0\tVon Hand\tJemand\n");
    media.close();
    QFile persons(dir.filePath(DatabaseFiles::personsFileName()));
    QVERIFY(persons.open(QIODevice::WriteOnly | QIODevice::Truncate));
    persons.write(DatabaseFiles::personsHeader() + "10\tPerson B\n");
}

// The titles and names of the files' library.
QStringList libraryIn(const QDir &dir)
{
    StoreLoader loader;
    QString error;
    if (!readDatabase(dir, loader.store, loader.target(), nullptr, &error))
        return {QStringLiteral("<unreadable: %1>").arg(error)};
    QStringList texts;
    for (const Medium *medium : loader.store.allMediaMap())
        texts.append(medium->title());
    for (const Person *person : loader.store.allPersonsMap())
        texts.append(person->name());
    texts.sort();
    return texts;
}

const QStringList BothSides{QStringLiteral("Am Anfang"), QStringLiteral("Im Lauf"), QStringLiteral("Person B"),
                            QStringLiteral("Platte"), QStringLiteral("Von Hand")};

// What a screen reader finds of the program, one object a line.
QString readTree()
{
    QProcess reader;
    reader.start(qEnvironmentVariable("PYTHON3"), {qEnvironmentVariable("ATSPITREE"), QStringLiteral("medothek")});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return QString();
    return QString::fromUtf8(reader.readAllStandardOutput());
}

// Waits until the program's error output holds text; all of it so far goes
// into *errors.
bool waitForError(Program &program, const QByteArray &text, QByteArray *errors, int timeout = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout) {
        program.finished(100);
        *errors += program.errors();
        if (errors->contains(text))
            return true;
    }
    return false;
}

const QByteArray Merged = "Medothek: Bibliothek mit den Dateien zusammengeführt";

// The run adds a medium at the keyboard, then the files are edited by hand:
// true once the run says it merged them (its error output in *errors).
bool addThenEditByHand(Program &program, const QDir &dir, QByteArray *errors)
{
    if (!program.waitForWindow(MainWindowTitle) || !addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Im Lauf"))
        || !program.waitUntilIdle())
        return false;
    editByHand(dir);
    return waitForError(program, Merged, errors);
}

} // namespace

class TestLiveProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void handEditShowsAndTheCloseSavesBoth();
    void killRightAfterAMergeLosesNeitherSide();
    void folderRenamedDuringTheRunEndsInARescueCopy();
};

void TestLiveProgram::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

void TestLiveProgram::handEditShowsAndTheCloseSavesBoth()
{
    const WorkingDirectory directory;
    const QDir dir(directory.path());
    writeStart(dir);
    Program program(directory.path());
    QByteArray errors;
    QVERIFY2(addThenEditByHand(program, dir, &errors), errors.constData());

    // The rows the user sees: the new medium in the list, the person's new
    // name as the borrower of the lent medium.
    if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty() && !qEnvironmentVariable("ATSPITREE").isEmpty()) {
        const QString tree = readTree();
        QVERIFY2(tree.contains(QStringLiteral("Titel: Von Hand")), qPrintable(tree));
        QVERIFY2(tree.contains(QStringLiteral("Titel: Im Lauf")), qPrintable(tree));
        QVERIFY2(tree.contains(QStringLiteral("ausgeliehen an Person B")), qPrintable(tree));
    }
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(libraryIn(dir), BothSides);
}

void TestLiveProgram::killRightAfterAMergeLosesNeitherSide()
{
    const WorkingDirectory directory;
    const QDir dir(directory.path());
    writeStart(dir);
    {
        Program program(directory.path());
        QByteArray errors;
        QVERIFY2(addThenEditByHand(program, dir, &errors), errors.constData());
        QVERIFY(program.sendSignal(SIGKILL));
        QVERIFY(program.finished());
    }
    Program next(directory.path());
    QVERIFY(answerMessagesUntilTheWindow(next));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(next.exitedNormally());
    QCOMPARE(libraryIn(dir), BothSides);
}

// The folder renamed while the program runs: said once; the close cannot save
// there and leaves the run's library in a rescue copy, with its message.
void TestLiveProgram::folderRenamedDuringTheRunEndsInARescueCopy()
{
    const WorkingDirectory outer;
    const QString work = outer.filePath(QStringLiteral("work"));
    const QString data = outer.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(work));
    writeStart(QDir(work));
    Program program(work, data);
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(addMediumAtTheKeyboard(MainWindowTitle, QStringLiteral("Im Lauf")));
    QVERIFY(program.waitUntilIdle());
    QVERIFY(QDir().rename(work, work + QStringLiteral("-weg")));
    QByteArray errors;
    QVERIFY2(waitForError(program, "ist nicht mehr da: Er wurde umbenannt", &errors), errors.constData());
    QVERIFY(program.waitForWindow(MessageBoxTitle));
    QVERIFY(pressReturnIn(MessageBoxTitle));
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.waitForWindow(MessageBoxTitle)); // the rescue copy's message
    QVERIFY(pressReturnIn(MessageBoxTitle));
    QVERIFY(program.finished());
    QCOMPARE(program.exitCode(), 1);
    errors += program.errors();
    QCOMPARE(errors.count("ist nicht mehr da"), 1);
    // The rescue copy holds the run's library.
    QString found;
    for (const QString &name : QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir app(QDir(data).filePath(name));
        for (const QString &entry : app.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo::exists(app.filePath(entry) + QLatin1Char('/') + DatabaseFiles::mediaFileName()))
                found = app.filePath(entry);
        }
    }
    QVERIFY2(!found.isEmpty(), errors.constData());
    QVERIFY(libraryIn(QDir(found)).contains(QStringLiteral("Im Lauf")));
}

QTEST_MAIN(TestLiveProgram)
#include "tst_liveprogram.moc"
