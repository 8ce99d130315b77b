// The sweep over every file-system call: the real program saves a change
// (the sample library of a first start over three header-only files), and
// each call of that save, and of the recovering start after a crash in it,
// is made the last one (the program is killed just before it and just after
// it) or made to fail. The calls are counted from what the program does,
// through the file layer's test hook (MEDOTHEK_FILE_CALLS and
// MEDOTHEK_FILE_FAULTS, see filesystem.h), so a new call is covered without
// a change here.
//
// A kill must leave a folder from which the next start loads the whole old
// or the whole new library and in which nothing else is left. A failing call
// of the save must end the program with the message and exit status 1, put
// the run's library into the rescue folder and leave the folder byte for
// byte as it was. A failing call of the recovering start must stop it with
// its message and exit status 1, and leave a folder that the next start
// still brings to the whole old or whole new library.
//
// The programs run on the offscreen platform, several at a time. With
// MEDOTHEK_SWEEP_STRIDE=n only every n-th call is taken (the builds that
// test other things than the file layer run it so).

#include "backups.h"
#include "databasefiles.h"
#include "databasewriter.h"
#include "recoveryrecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace {

using Files = QMap<QString, QByteArray>;

// Every file of a folder, hidden ones included, by name.
Files filesOf(const QString &directory)
{
    Files files;
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

void writeFiles(const QString &directory, const Files &files)
{
    QDir().mkpath(directory);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(QDir(directory).filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

// The three database files of a folder alone.
Files libraryOf(const Files &files)
{
    Files library;
    for (const QString &name : DatabaseFiles::fileNames()) {
        if (files.contains(name))
            library.insert(name, files.value(name));
    }
    return library;
}

// One run of the real program in its own folder.
struct Run
{
    enum class Action { KillBefore, KillAfter, Fail };

    QString name;
    Action action = Action::Fail;
    QString part;    // of the program whose calls are counted
    int number = 0;  // of the call in its part
    QString call;    // as the dry run logged it
    QString workDir;
    QString dataHome;
    Files before;    // the folder before the run

    std::unique_ptr<QProcess> process;
    int signalsSent = 0;
    QByteArray errors;
    QElapsedTimer clock;

    static QString actionName(Action action)
    {
        switch (action) {
        case Action::KillBefore:
            return QStringLiteral("kill-before");
        case Action::KillAfter:
            return QStringLiteral("kill-after");
        case Action::Fail:
            break;
        }
        return QStringLiteral("fail");
    }

    // For a run seen from outside: the fault library's rule.
    QString preloadRule;
    QString preloadLog;

    void start(const QString &faults, const QString &callLog = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!preloadRule.isNull() || !preloadLog.isNull()) {
            env.insert(QStringLiteral("LD_PRELOAD"), qEnvironmentVariable("FAULT_PRELOAD_LIBRARY"));
            env.insert(QStringLiteral("FAULT_PRELOAD_UNDER"), QFileInfo(workDir).absolutePath() + QLatin1Char('/'));
            env.insert(QStringLiteral("FAULT_PRELOAD_RULE"), preloadRule);
            env.insert(QStringLiteral("FAULT_PRELOAD_LOG"), preloadLog);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("MEDOTHEK_FILE_FAULTS"), faults);
        env.insert(QStringLiteral("MEDOTHEK_FILE_CALLS"), callLog);
        env.remove(QStringLiteral("MEDOTHEK_KILL_AFTER_SAVE_STEP"));
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workDir);
        process->start(qEnvironmentVariable("MEDOTHEK_BINARY"), QStringList());
        clock.start();
    }

    bool running() const { return process->state() != QProcess::NotRunning; }

    void terminate()
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        ++signalsSent;
    }

    // Moves the run on: the end of the run is asked for once the program
    // holds its folder (a signal that comes while it loads is taken up as
    // soon as its window runs), and a message box is answered with a second
    // signal once its text was written to the standard error. True once the
    // program has ended.
    bool step()
    {
        errors += process->readAllStandardError();
        if (!running())
            return true;

        const bool messageShown = errors.contains("Die Bibliothek konnte nicht gespeichert werden")
            || errors.contains("Ein unterbrochenes Speichern") || errors.contains("Reste eines Speicherns");
        if (messageShown && !messageAnswered) {
            terminate();
            messageAnswered = true;
        } else if (signalsSent == 0 && !outside.isEmpty()
                   && QFile::exists(QDir(workDir).filePath(DatabaseFiles::lockFileName()))) {
            // Another program writes the files once the run has recorded
            // its library; the end is asked for a moment later.
            if (!outsideWritten && QFile::exists(QDir(workDir).filePath(RecoveryRecord::fileName()))) {
                writeFiles(workDir, outside);
                outsideWritten = true;
                outsideClock.start();
            } else if (outsideWritten && outsideClock.elapsed() > 100) {
                terminate();
            }
        } else if (signalsSent == 0 && QFile::exists(QDir(workDir).filePath(DatabaseFiles::lockFileName()))
                   && (startedLog.isEmpty() || QFile::exists(startedLog))) {
            terminate();
        } else if (clock.elapsed() > 60000 * signalsSent + 60000) {
            terminate(); // stuck; the checks then fail
        }
        return false;
    }
    bool messageAnswered = false;
    // For a folder that holds a lock already: a call log that the program
    // writes once it runs, before which it is not signalled.
    QString startedLog;
    // What another program writes over the files while the run runs; none
    // when empty.
    Files outside;
    bool outsideWritten = false;
    QElapsedTimer outsideClock;
};

// Runs the runs, a few at a time.
void runAll(std::vector<Run> *runs, const std::function<QString(const Run &)> &faultsOf)
{
    // The programs mostly wait for their start and end: more of them than
    // cores keep the cores busy.
    const int parallel = 2 * qMax(2, QThread::idealThreadCount());
    std::vector<Run *> active;
    size_t next = 0;
    while (next < runs->size() || !active.empty()) {
        while (next < runs->size() && int(active.size()) < parallel) {
            Run &run = (*runs)[next++];
            run.start(faultsOf(run), run.startedLog);
            active.push_back(&run);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (auto it = active.begin(); it != active.end();) {
            if ((*it)->step()) {
                (*it)->process->waitForFinished();
                (*it)->errors += (*it)->process->readAllStandardError();
                it = active.erase(it);
            } else {
                ++it;
            }
        }
        QThread::msleep(5);
    }
}

QString rescueFolderOf(const QString &dataHome)
{
    const QDir root(dataHome + QStringLiteral("/medothek"));
    QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.removeAll(QStringLiteral("Sicherungen"));
    return folders.size() == 1 ? root.filePath(folders.first()) : QString();
}

QString backupRootOf(const QString &dataHome)
{
    return dataHome + QStringLiteral("/medothek/Sicherungen");
}

// The libraries in the backups of the library in workDir, by folder name
// (hidden, unfinished ones included).
QMap<QString, Files> backupsOf(const QString &workDir, const QString &dataHome)
{
    QMap<QString, Files> backups;
    const QDir root(Backup::folderFor(backupRootOf(dataHome), QDir(workDir)));
    for (const QString &name : root.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        backups.insert(name, filesOf(root.filePath(name)));
    return backups;
}

// The calls a run logged, of one part, as "call path" by number.
QStringList loggedCalls(const QString &log, const QString &part, const QString &workDir)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList calls;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4 && fields.at(0) == part) {
            QString path = fields.at(3);
            path.replace(workDir, QStringLiteral("."));
            calls.append(fields.at(2) + QLatin1Char(' ') + path);
        }
    }
    return calls;
}

int stride()
{
    return qMax(1, qEnvironmentVariableIntValue("MEDOTHEK_SWEEP_STRIDE"));
}

} // namespace

class TestFileCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCallOfASave();
    void everyCallOfARecoveringStart_data();
    void everyCallOfARecoveringStart();
    void everyCallSeenFromOutside();
    void everyCallOfAMergingSave();

private:
    // The library before the run and the one the run saves.
    Files oldLibrary, newLibrary;
    QStringList saveCalls, backupCalls;
    QTemporaryDir root;
    int counter = 0;

    Run makeRun(const Files &folder)
    {
        Run run;
        const QString base = root.filePath(QString::number(++counter));
        run.workDir = base + QStringLiteral("/work");
        run.dataHome = base + QStringLiteral("/data");
        writeFiles(run.workDir, folder);
        run.before = folder;
        return run;
    }
    // The start after a kill: what it completes before reading must be the
    // whole old or the whole new library, with nothing else left; *isNew
    // tells which; *wasRestored, that the killed run's recovery record
    // brings its library back over the old files.
    void checkNextStart(const Run &run, bool *isNew, bool *wasRestored = nullptr);
};

void TestFileCalls::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("the sweep uses the process signals of Linux");
#endif
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY(root.isValid());
    // Header-only files with line ends written on Windows: the run's sample
    // library replaces all three, and every file differs from before.
    for (const auto &file : {std::make_pair(DatabaseFiles::mediaFileName(), DatabaseFiles::mediaHeader()),
                             std::make_pair(DatabaseFiles::personsFileName(), DatabaseFiles::personsHeader()),
                             std::make_pair(DatabaseFiles::loansFileName(), DatabaseFiles::loansHeader())})
        oldLibrary.insert(file.first, QByteArray(file.second).replace("\n", "\r\n"));

    // A run without faults: the calls of its save, and the new library.
    std::vector<Run> dry;
    dry.push_back(makeRun(oldLibrary));
    const QString log = root.filePath(QStringLiteral("dry.calls"));
    dry.front().start(QString(), log);
    while (!dry.front().step())
        QTest::qWait(5);
    QCOMPARE(dry.front().process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(dry.front().process->exitCode(), 0);
    const Files after = filesOf(dry.front().workDir);
    newLibrary = libraryOf(after);
    QCOMPARE(after, newLibrary);
    QCOMPARE(newLibrary.size(), 3);
    QVERIFY(newLibrary.value(DatabaseFiles::personsFileName()).contains("Brunhilde"));
    saveCalls = loggedCalls(log, QStringLiteral("save"), dry.front().workDir);
    QVERIFY(saveCalls.size() > 30);
    // The backup of the old files, made within the save.
    backupCalls = loggedCalls(log, QStringLiteral("backup"), dry.front().workDir);
    QVERIFY(backupCalls.size() > 5);
    const QMap<QString, Files> backups = backupsOf(dry.front().workDir, dry.front().dataHome);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(backups.first(), oldLibrary);
    qInfo("a save after a change makes %d file-system calls, and its backup %d", int(saveCalls.size()),
          int(backupCalls.size()));
}

void TestFileCalls::checkNextStart(const Run &run, bool *isNew, bool *wasRestored)
{
    QString error;
    QVERIFY2(completeInterruptedSave(QDir(run.workDir), &error), qPrintable(run.name + QLatin1Char(' ') + error));
    Backup::completeLeftovers(backupRootOf(run.dataHome), QDir(run.workDir));
    QVERIFY2(Backup::emptiedFiles(backupRootOf(run.dataHome), QDir(run.workDir)).isEmpty(), qPrintable(run.name));
    // The killed run's recovery record, when it has one, brings its library
    // back over the old files, and goes over files that already hold it.
    bool restored = false;
    if (filesOf(run.workDir).contains(RecoveryRecord::fileName())) {
        const RecoveryRecord::AtStart found =
            RecoveryRecord::examineAtStart(QDir(run.workDir), run.dataHome + QStringLiteral("/examined"));
        QVERIFY2(found.outcome == RecoveryRecord::AtStart::Restore
                     || found.outcome == RecoveryRecord::AtStart::AlreadySaved,
                 qPrintable(run.name + QStringLiteral(": the record is not taken: ") + found.message));
        if (found.outcome == RecoveryRecord::AtStart::Restore) {
            QVERIFY2(libraryOf(Files{{DatabaseFiles::loansFileName(), found.contents.loans},
                                     {DatabaseFiles::mediaFileName(), found.contents.media},
                                     {DatabaseFiles::personsFileName(), found.contents.persons}})
                         == newLibrary,
                     qPrintable(run.name + QStringLiteral(": the record holds another library")));
            restored = true;
        }
    }
    Files left = filesOf(run.workDir);
    left.remove(DatabaseFiles::lockFileName()); // the killed run's, taken over by the next
    left.remove(RecoveryRecord::fileName());    // looked at above
    // A record that a kill stopped while it was written, under its draft
    // name: never read, written over by the next run's first record.
    left.remove(RecoveryRecord::fileName() + QStringLiteral(".new"));
    *isNew = left == newLibrary;
    if (wasRestored)
        *wasRestored = restored;
    QVERIFY2(left == newLibrary || left == oldLibrary,
             qPrintable(run.name + QStringLiteral(": ") + QStringList(left.keys()).join(QLatin1Char(' '))));
}

// After every call of a save killed or made to fail, and the start that
// follows: the old library is in the folder or in a backup (or the rescue
// copy), the run's library in the folder, the rescue copy or the killed
// run's recovery record.
void TestFileCalls::everyCallOfASave()
{
    std::vector<Run> runs;
    for (const auto &part : {std::make_pair(QStringLiteral("save"), &saveCalls),
                             std::make_pair(QStringLiteral("backup"), &backupCalls)}) {
        for (int number = 1; number <= part.second->size(); number += stride()) {
            for (Run::Action action : {Run::Action::KillBefore, Run::Action::KillAfter, Run::Action::Fail}) {
                Run run = makeRun(oldLibrary);
                run.action = action;
                run.part = part.first;
                run.number = number;
                run.call = part.second->at(number - 1);
                run.name = QStringLiteral("%1 call %2 (%3), %4")
                               .arg(part.first)
                               .arg(number)
                               .arg(run.call, Run::actionName(action));
                runs.push_back(std::move(run));
            }
        }
    }
    runAll(&runs, [](const Run &run) {
        return QStringLiteral("part=%1,number=%2,action=%3").arg(run.part).arg(run.number).arg(Run::actionName(run.action));
    });

    int killedOld = 0, killedNew = 0, killedRestored = 0, failedAsBefore = 0, failedSaved = 0, failedWorkedAround = 0,
        failedLeftForNextStart = 0, backupFailedSaved = 0, backupMissingSaid = 0;
    for (const Run &run : runs) {
        const QString why = run.name + QStringLiteral(": ") + QString::fromLocal8Bit(run.errors);
        const QString rescued = rescueFolderOf(run.dataHome);
        const Files rescue = rescued.isEmpty() ? Files() : filesOf(rescued);
        bool isNew = false, restored = false;
        if (run.action != Run::Action::Fail) {
            QVERIFY2(run.process->exitStatus() == QProcess::CrashExit && run.process->exitCode() == SIGKILL,
                     qPrintable(why));
            checkNextStart(run, &isNew, &restored);
            ++(isNew ? killedNew : restored ? killedRestored : killedOld);
        } else if (run.part == QLatin1String("backup")) {
            // A backup that fails leaves the save alone, and says so.
            QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0,
                     qPrintable(why));
            QVERIFY2(rescued.isEmpty(), qPrintable(why));
            checkNextStart(run, &isNew);
            QVERIFY2(isNew, qPrintable(why));
            bool kept = false;
            for (const Files &backup : backupsOf(run.workDir, run.dataHome))
                kept = kept || backup == oldLibrary;
            if (kept) {
                ++backupFailedSaved;
            } else {
                QVERIFY2(run.errors.contains("Die Sicherung der Bibliothek in "), qPrintable(why));
                ++backupMissingSaid;
            }
            continue;
        } else if (run.process->exitCode() == 0) {
            QVERIFY2(run.process->exitStatus() == QProcess::NormalExit, qPrintable(why));
            QVERIFY2(!run.errors.contains("konnte nicht gespeichert werden"), qPrintable(why));
            QVERIFY2(rescued.isEmpty(), qPrintable(why));
            Files left = filesOf(run.workDir);
            left.remove(DatabaseFiles::lockFileName());
            if (left == newLibrary) {
                // A call with a way around it: a link that fails is a copy.
                ++failedWorkedAround;
                continue;
            }
            // Only once the new files are in place and on the disk: the
            // library is saved, one line says what is left, and the next
            // start removes it without a word.
            QVERIFY2(run.errors.contains("Die Bibliothek wurde gespeichert, aber nicht alles Übrige entfernt ("),
                     qPrintable(why));
            checkNextStart(run, &isNew);
            QVERIFY2(isNew, qPrintable(why));
            ++failedSaved;
        } else {
            QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 1,
                     qPrintable(why));
            QVERIFY2(run.errors.contains("Die Bibliothek konnte nicht gespeichert werden.\nDatei: "), qPrintable(why));
            QVERIFY2(run.errors.contains("\nGrund: "), qPrintable(why));
            QVERIFY2(run.errors.contains("Um sie zu verwenden, kopieren Sie die drei Dateien"), qPrintable(why));
            QVERIFY2(rescue == newLibrary, qPrintable(why));
            if (filesOf(run.workDir) == run.before) {
                ++failedAsBefore;
            } else {
                // The old files could not all be put back: the message
                // says that the next start completes them.
                QVERIFY2(run.errors.contains("Der nächste Start von Medothek in diesem Ordner stellt eine "
                                             "vollständige Bibliothek her."),
                         qPrintable(why));
                checkNextStart(run, &isNew);
                ++failedLeftForNextStart;
            }
        }
        // Neither library is lost.
        Files folder = libraryOf(filesOf(run.workDir));
        bool oldKept = folder == oldLibrary || rescue == oldLibrary;
        for (const Files &backup : backupsOf(run.workDir, run.dataHome))
            oldKept = oldKept || backup == oldLibrary;
        QVERIFY2(oldKept, qPrintable(why + QStringLiteral(": the old library is nowhere")));
        QVERIFY2(folder == newLibrary || rescue == newLibrary || restored,
                 qPrintable(why + QStringLiteral(": the run's library is nowhere")));
    }
    qInfo("%d calls of %d of the save and %d of %d of its backup swept; killed before or after a call: %d times "
          "the old library, %d times the old files with the run's library restored from its recovery record, %d "
          "times the new files; a call of the save made to fail: %d times the folder as before, %d times saved all "
          "the same (a copy for a link), %d times saved with leftovers for the next start, %d times neither, "
          "completed by the next start; a call of the backup made "
          "to fail: saved, %d times with the backup whole, %d times with the backup said to be incomplete or missing",
          int((saveCalls.size() + stride() - 1) / stride()), int(saveCalls.size()),
          int((backupCalls.size() + stride() - 1) / stride()), int(backupCalls.size()), killedOld, killedRestored,
          killedNew, failedAsBefore, failedWorkedAround, failedSaved, failedLeftForNextStart, backupFailedSaved,
          backupMissingSaid);
}

void TestFileCalls::everyCallOfARecoveringStart_data()
{
    QTest::addColumn<QString>("faults"); // of the save that leaves the folder
    QTest::addColumn<bool>("newLibrary"); // what the recovering start brings back

    QTest::newRow("kept old files, no record") << "part=save,call=rename,action=kill-before" << false;
    QTest::newRow("commit record, nothing replaced")
        << "part=save,call=rename,file=/medothekLend.csv,action=kill-before" << true;
    QTest::newRow("undo record, nothing put back yet")
        << "part=save,call=rename,file=/medothekPerson.csv,action=fail;"
           "part=save,call=rename,file=/.medothek.undo,action=kill-after"
        << false;
}

void TestFileCalls::everyCallOfARecoveringStart()
{
    QFETCH(QString, faults);
    QFETCH(bool, newLibrary);

    // The folder the killed save leaves.
    std::vector<Run> killed;
    killed.push_back(makeRun(oldLibrary));
    runAll(&killed, [&faults](const Run &) { return faults; });
    QCOMPARE(killed.front().process->exitCode(), SIGKILL);
    Files leftover = filesOf(killed.front().workDir);
    leftover.remove(DatabaseFiles::lockFileName());
    QVERIFY(leftover.size() > 3);

    // The calls of the start that completes it.
    std::vector<Run> dry;
    dry.push_back(makeRun(leftover));
    const QString log = root.filePath(QStringLiteral("start%1.calls").arg(counter));
    dry.front().start(QString(), log);
    while (!dry.front().step())
        QTest::qWait(5);
    const QStringList startCalls = loggedCalls(log, QStringLiteral("start"), dry.front().workDir);
    QVERIFY(startCalls.size() > 10);

    std::vector<Run> runs;
    for (int number = 1; number <= startCalls.size(); number += stride()) {
        for (Run::Action action : {Run::Action::KillBefore, Run::Action::KillAfter, Run::Action::Fail}) {
            Run run = makeRun(leftover);
            run.action = action;
            run.number = number;
            run.call = startCalls.at(number - 1);
            run.name = QStringLiteral("start call %1 (%2), %3").arg(number).arg(run.call, Run::actionName(action));
            runs.push_back(std::move(run));
        }
    }
    runAll(&runs, [](const Run &run) {
        return QStringLiteral("part=start,number=%1,action=%2").arg(run.number).arg(Run::actionName(run.action));
    });
    for (const Run &run : runs) {
        const QString why = run.name + QStringLiteral(": ") + QString::fromLocal8Bit(run.errors);
        if (run.action == Run::Action::Fail) {
            QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 1,
                     qPrintable(why));
            QVERIFY2(run.errors.contains("Ein unterbrochenes Speichern im Ordner"), qPrintable(why));
            QVERIFY2(rescueFolderOf(run.dataHome).isEmpty(), qPrintable(why)); // nothing read, nothing to rescue
        } else {
            QVERIFY2(run.process->exitStatus() == QProcess::CrashExit && run.process->exitCode() == SIGKILL,
                     qPrintable(why));
        }
        bool isNew = false;
        checkNextStart(run, &isNew);
        QVERIFY2(isNew == newLibrary, qPrintable(why));
    }
    qInfo("%d calls of %d of the recovering start swept", int(runs.size() / 3), int(startCalls.size()));
}

// The same from outside the program: a small library loaded with
// LD_PRELOAD (tests/faultpreload.c) counts the C library's calls on the
// files below the run's folders (the library's folder and the user's data
// folder) as the whole run makes them, Qt's own and those of the start
// included, and makes each fail or be the last. Whatever the call, the
// old library stays in the folder, a backup or the rescue copy, and the
// run's library in the folder, the rescue copy or the recovery record; a
// start that fails reads nothing and writes nothing.
void TestFileCalls::everyCallSeenFromOutside()
{
    if (!QFileInfo(qEnvironmentVariable("FAULT_PRELOAD_LIBRARY")).isFile())
        QSKIP("no fault library (FAULT_PRELOAD_LIBRARY; not built with sanitizers)");

    std::vector<Run> dry;
    dry.push_back(makeRun(oldLibrary));
    dry.front().preloadRule = QStringLiteral("");
    dry.front().preloadLog = root.filePath(QStringLiteral("outside.calls"));
    runAll(&dry, [](const Run &) { return QString(); });
    QCOMPARE(dry.front().process->exitCode(), 0);
    QCOMPARE(libraryOf(filesOf(dry.front().workDir)), newLibrary);
    QMap<QString, int> counts; // calls of each kind
    {
        QFile log(dry.front().preloadLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.isEmpty())
                ++counts[QString::fromLatin1(line.left(line.indexOf(' ')))];
        }
    }
    for (const char *kind : {"open", "rename", "unlink", "link", "fsync", "access"})
        QVERIFY2(counts.value(QLatin1String(kind)) > 0, kind);

    std::vector<Run> runs;
    for (auto kind = counts.cbegin(); kind != counts.cend(); ++kind) {
        for (int number = 1; number <= kind.value(); number += stride()) {
            for (Run::Action action : {Run::Action::KillBefore, Run::Action::KillAfter, Run::Action::Fail}) {
                Run run = makeRun(oldLibrary);
                run.action = action;
                run.preloadRule = QStringLiteral("%1 %2 %3").arg(kind.key()).arg(number).arg(Run::actionName(action));
                run.name = QStringLiteral("outside: %1").arg(run.preloadRule);
                runs.push_back(std::move(run));
            }
        }
    }
    runAll(&runs, [](const Run &) { return QString(); });

    int saved = 0, rescued = 0, refusedAtStart = 0, killed = 0, restored = 0, killedBeforeRecord = 0;
    // Every run is looked at, and every fault found is listed.
    QStringList faults;
#define CHECK(condition, message)                                                                                  \
    if (!(condition)) {                                                                                            \
        faults << QString::fromLocal8Bit(message) + QStringLiteral(" [") + QStringLiteral(#condition) + QLatin1Char(']'); \
        continue;                                                                                                  \
    }
    for (const Run &run : runs) {
        const QString why = run.name + QStringLiteral(": ") + QString::fromLocal8Bit(run.errors);
        const QString rescueFolder = rescueFolderOf(run.dataHome);
        const Files rescue = rescueFolder.isEmpty() ? Files() : filesOf(rescueFolder);
        bool isNew = false, wasRestored = false, startRefused = false;
        if (run.process->exitStatus() == QProcess::CrashExit) {
            CHECK(run.process->exitCode() == SIGKILL, qPrintable(why));
            checkNextStart(run, &isNew, &wasRestored);
            ++killed;
            restored += wasRestored ? 1 : 0;
        } else if (run.process->exitCode() == 0) {
            checkNextStart(run, &isNew);
            CHECK(isNew, qPrintable(why));
            ++saved;
        } else {
            CHECK(run.process->exitCode() == 1, qPrintable(why));
            startRefused = rescue.isEmpty();
            if (startRefused) {
                // Stopped before the window: nothing written, a message.
                CHECK(libraryOf(filesOf(run.workDir)) == oldLibrary, qPrintable(why));
                CHECK(!run.errors.trimmed().isEmpty(), qPrintable(why));
                ++refusedAtStart;
            } else {
                CHECK(rescue == newLibrary, qPrintable(why));
                checkNextStart(run, &isNew);
                ++rescued;
            }
        }
        const Files folder = libraryOf(filesOf(run.workDir));
        bool oldKept = folder == oldLibrary || rescue == oldLibrary;
        for (const Files &backup : backupsOf(run.workDir, run.dataHome))
            oldKept = oldKept || backup == oldLibrary;
        // Or said to be missing: a backup that cannot be made leaves the
        // save alone.
        CHECK(oldKept || run.errors.contains("Die Sicherung der Bibliothek in "),
              qPrintable(why + QStringLiteral(": the old library is nowhere")));
        // A kill may come before the run's library reached its recovery
        // record (at most a second after the change, here the sample
        // library made at the start): then only the old library is left.
        const bool killedEarly = run.process->exitStatus() == QProcess::CrashExit && folder == oldLibrary
            && !wasRestored;
        killedBeforeRecord += killedEarly ? 1 : 0;
        CHECK(folder == newLibrary || rescue == newLibrary || wasRestored || startRefused || killedEarly,
                 qPrintable(why + QStringLiteral(": the run's library is nowhere")));
    }
#undef CHECK
    for (const QString &fault : qAsConst(faults))
        qWarning("%s", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + QStringLiteral(" runs lost something:\n")
                                          + faults.join(QLatin1Char('\n'))));
    QStringList kinds;
    int calls = 0;
    for (auto kind = counts.cbegin(); kind != counts.cend(); ++kind) {
        kinds << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value());
        calls += kind.value();
    }
    qInfo("seen from outside, a run with a change makes %d calls on its folders (%s); %d runs: killed %d times "
          "(%d times the run's library restored from its recovery record, %d times before the library reached it), "
          "saved %d times, rescued %d times, stopped at the start %d times",
          calls, qPrintable(kinds.join(QStringLiteral(", "))), int(runs.size()), killed, restored,
          killedBeforeRecord, saved, rescued, refusedAtStart);
}

QTEST_GUILESS_MAIN(TestFileCalls)
// Another program changes the files while the run runs (a medium of its
// own), so that the close merges them with the run's sample library: after
// a kill at each file-system call of that close (reading the files,
// recording the merged library, the save and its backup and note), the
// next start and close leave the folder with both sides' changes. A kill
// before the merged library was recorded leaves the files as the other
// program wrote them and the run's record, which names the files it read:
// the next start then merges the two, as for any record over changed
// files, and keeps the run's library as it was in a rescue copy.
void TestFileCalls::everyCallOfAMergingSave()
{
    Files outside = oldLibrary;
    outside.insert(DatabaseFiles::mediaFileName(),
                   DatabaseFiles::mediaHeader() + QByteArray("500\t0\tVom anderen Programm\tJemand\n"));
    const auto holdsBoth = [](const Files &files) {
        return files.value(DatabaseFiles::personsFileName()).contains("Brunhilde")
            && files.value(DatabaseFiles::mediaFileName()).contains("Vom anderen Programm");
    };

    std::vector<Run> dry;
    dry.push_back(makeRun(oldLibrary));
    dry.front().outside = outside;
    const QString log = root.filePath(QStringLiteral("merging.calls"));
    dry.front().start(QString(), log);
    while (!dry.front().step())
        QTest::qWait(5);
    QCOMPARE(dry.front().process->exitCode(), 0);
    QVERIFY2(dry.front().errors.contains("Medothek: Bibliothek mit den Dateien zusammengeführt"),
             dry.front().errors.constData());
    QVERIFY(holdsBoth(libraryOf(filesOf(dry.front().workDir))));

    // Every call of the dry run in its order, as "part number", and the one
    // that puts the merged library's record in place.
    QStringList order;
    int recordPlaced = -1;
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() != 4)
                continue;
            if (recordPlaced < 0 && fields.at(0) == QLatin1String("merge") && fields.at(2) == QLatin1String("rename")
                && fields.at(3).endsWith(QLatin1Char('/') + RecoveryRecord::fileName()))
                recordPlaced = order.size();
            order << fields.at(0) + QLatin1Char(' ') + fields.at(1);
        }
    }
    QVERIFY2(recordPlaced >= 0, qPrintable(loggedCalls(log, QStringLiteral("merge"), dry.front().workDir).join(", ")));

    std::vector<Run> runs;
    const QStringList parts{QStringLiteral("merge"), QStringLiteral("save"), QStringLiteral("backup"),
                            QStringLiteral("note")};
    for (const QString &part : parts) {
        const QStringList calls = loggedCalls(log, part, dry.front().workDir);
        qInfo("%s: %d calls", qPrintable(part), int(calls.size()));
        if (part == QLatin1String("merge"))
            QVERIFY(calls.size() > 5);
        // The save and its backup are those of every save, swept call by
        // call above: here a sample of their calls.
        const int step = stride() * (part == QLatin1String("save") || part == QLatin1String("backup") ? 5 : 1);
        for (int number = 1; number <= calls.size(); number += step) {
            for (Run::Action action : {Run::Action::KillBefore, Run::Action::KillAfter}) {
                Run run = makeRun(oldLibrary);
                run.outside = outside;
                run.action = action;
                run.part = part;
                run.number = number;
                run.call = calls.at(number - 1);
                run.name = QStringLiteral("%1 call %2 (%3), %4").arg(part).arg(number).arg(run.call, Run::actionName(action));
                runs.push_back(std::move(run));
            }
        }
    }
    runAll(&runs, [](const Run &run) {
        return QStringLiteral("part=%1,number=%2,action=%3").arg(run.part).arg(run.number).arg(Run::actionName(run.action));
    });
    for (const Run &run : runs) {
        QVERIFY2(run.process->exitStatus() == QProcess::CrashExit && run.process->exitCode() == SIGKILL,
                 qPrintable(run.name + QStringLiteral(": ") + QString::fromLocal8Bit(run.errors)));
    }

    // The next start, and its close.
    std::vector<Run> next;
    for (const Run &run : runs) {
        Run again;
        again.name = run.name + QStringLiteral(", next start");
        again.part = run.part;
        again.number = run.number;
        again.action = run.action;
        again.workDir = run.workDir;
        again.dataHome = run.dataHome;
        again.startedLog = run.dataHome + QStringLiteral("/next.calls");
        next.push_back(std::move(again));
    }
    runAll(&next, [](const Run &) { return QString(); });
    int mergedAtClose = 0, mergedAtStart = 0;
    for (const Run &run : next) {
        const QString why = run.name + QStringLiteral(": ") + QString::fromLocal8Bit(run.errors);
        QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0, qPrintable(why));
        QVERIFY2(holdsBoth(libraryOf(filesOf(run.workDir))), qPrintable(why));
        const int at = order.indexOf(QStringLiteral("%1 %2").arg(run.part).arg(run.number));
        if (at > recordPlaced || (at == recordPlaced && run.action == Run::Action::KillAfter)) {
            ++mergedAtClose;
            continue;
        }
        // Killed before the merged library was recorded: the start found the
        // run's record over the other program's files and merged the two;
        // the run's library, as it was, is in a rescue copy.
        QVERIFY2(run.errors.contains("seitdem von einem anderen Programm geändert. Die Änderungen jener Sitzung und "
                                     "die des anderen Programms wurden zusammengeführt."),
                 qPrintable(why));
        const QString rescued = rescueFolderOf(run.dataHome);
        QVERIFY2(!rescued.isEmpty() && filesOf(rescued).value(DatabaseFiles::personsFileName()).contains("Brunhilde"),
                 qPrintable(why));
        ++mergedAtStart;
    }
    qInfo("kills at %d calls of a merging close: %d merged by the close before the kill, %d merged by the next "
          "start",
          int(runs.size()), mergedAtClose, mergedAtStart);
}

#include "tst_filecalls.moc"
