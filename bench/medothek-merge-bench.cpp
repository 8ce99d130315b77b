// Measures the merge at the close of a large library: 20,000 media (and
// their persons and loans) against files that another program changed in a
// few hundred places while the run made changes of its own. Prints the time
// of each step, the best of several runs, and then the whole close of a
// session (LibrarySession::save) in a temporary folder: the save that finds
// the files changed, reading them, the merge, the backup and the writing of
// the merged library. Asserts nothing.
//
//   medothek-merge-bench [media] [outside changes] [own changes]

#include "databasereader.h"
#include "databasewriter.h"
#include "lendingstore.h"
#include "librarymerge.h"
#include "librarysession.h"
#include "medium.h"
#include "person.h"

#include <QBuffer>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Files
{
    QByteArray media, persons, loans;
};

Files filesOf(const LibrarySnapshot &library)
{
    LendingStore store;
    library.fillStore(&store);
    return {mediaFileContent(store), personsFileContent(store), loansFileContent(store)};
}

// Reads the files' bytes as the program reads the folder at the close.
LibrarySnapshot read(Files files)
{
    QBuffer media(&files.media), persons(&files.persons), loans(&files.loans);
    for (QBuffer *device : {&media, &persons, &loans})
        device->open(QIODevice::ReadOnly);
    LendingStore store;
    LoadTarget target;
    target.addMedium = [&](int type, const QString &title, const QString &detail, int id) {
        Medium *medium = createMedium(type, title, detail);
        if (!store.insertMedium(medium, id)) {
            delete medium;
            return -1;
        }
        return id;
    };
    target.addPerson = [&](const QString &name, int id) {
        auto *person = new Person(name);
        if (!store.insertPerson(person, id)) {
            delete person;
            return -1;
        }
        return id;
    };
    target.lendMedium = [&](int mediumId, int personId) { store.setLoan(mediumId, personId); };
    QBuffer diagnostics;
    diagnostics.open(QIODevice::WriteOnly);
    QString error;
    if (!readDatabase({&media, &persons, &loans}, store, target, &diagnostics, &error))
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return LibrarySnapshot::fromStore(store);
}

// count changes as a user or another program makes them: new media and
// persons from firstNewId on, titles and names edited, media deleted, lent
// and returned.
void change(LibrarySnapshot *library, int count, int firstNewId, QRandomGenerator *random)
{
    int nextId = firstNewId;
    for (int i = 0; i < count; ++i) {
        const QList<int> media = library->media.keys();
        const QList<int> persons = library->persons.keys();
        const int medium = media.at(int(random->bounded(media.size())));
        switch (random->bounded(6)) {
        case 0:
            library->media.insert(nextId++, {0, QStringLiteral("Neues Buch %1").arg(i), QStringLiteral("Autor")});
            break;
        case 1:
            library->media[medium].title += QStringLiteral(" (2. Auflage)");
            break;
        case 2:
            library->persons[persons.at(int(random->bounded(persons.size())))] += QStringLiteral(" K.");
            break;
        case 3:
            for (int j = 0; j < library->loans.size(); ++j) {
                if (library->loans.at(j).first == medium)
                    library->loans.remove(j--);
            }
            library->media.remove(medium);
            break;
        case 4: {
            bool lent = false;
            for (const auto &loan : qAsConst(library->loans))
                lent = lent || loan.first == medium;
            if (!lent)
                library->loans.append(qMakePair(medium, persons.at(int(random->bounded(persons.size())))));
            break;
        }
        default:
            if (!library->loans.isEmpty())
                library->loans.remove(int(random->bounded(library->loans.size())));
            break;
        }
    }
}

double bestOf(int runs, const std::function<void()> &step)
{
    double best = 1e12;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int mediaCount = args.value(1, QStringLiteral("20000")).toInt();
    const int outside = args.value(2, QStringLiteral("300")).toInt();
    const int own = args.value(3, QStringLiteral("30")).toInt();
    const int personCount = std::max(1, mediaCount / 40);

    QRandomGenerator random(2027);
    LibrarySnapshot base;
    for (int i = 0; i < mediaCount; ++i) {
        base.media.insert(i, {int(random.bounded(4)), QStringLiteral("Titel Nummer %1 der Sammlung").arg(i),
                              QStringLiteral("Verfasserin %1").arg(i % 997)});
    }
    for (int i = 0; i < personCount; ++i)
        base.persons.insert(mediaCount + i, QStringLiteral("Person %1").arg(i));
    for (int i = 0; i < mediaCount; i += 7)
        base.loans.append(qMakePair(i, mediaCount + int(random.bounded(personCount))));

    // Both sides hand out new IDs from the same place, so that their new
    // records clash.
    const int firstNew = mediaCount + personCount;
    LibrarySnapshot theirs = base;
    change(&theirs, outside, firstNew, &random);
    LibrarySnapshot ours = base;
    change(&ours, own, firstNew, &random);
    const Files baseFiles = filesOf(base), theirFiles = filesOf(theirs);
    LendingStore runStore;
    ours.fillStore(&runStore);

    const int runs = 5;
    LibrarySnapshot readBase, readTheirs, fromRun;
    MergeResult result;
    const double readBaseMs = bestOf(runs, [&]() { readBase = read(baseFiles); });
    const double readTheirsMs = bestOf(runs, [&]() { readTheirs = read(theirFiles); });
    const double snapshotMs = bestOf(runs, [&]() { fromRun = LibrarySnapshot::fromStore(runStore); });
    // Each result is released after the timing, as the merged library
    // lives on after the merge.
    std::vector<MergeResult> results(runs);
    int run = 0;
    const double mergeMs = bestOf(runs, [&]() { results[run++] = mergeLibraries(readBase, fromRun, readTheirs); });
    result = results.back();
    const double writeMs = bestOf(runs, [&]() { filesOf(result.library); });

    std::printf("Merge at the close: %d media, %d persons, %d loans; %d outside changes, %d of the run's\n",
                int(base.media.size()), int(base.persons.size()), int(base.loans.size()), outside, own);
    std::printf("  %d conflicts, %d records moved; %s\n", int(result.conflicts.size()), int(result.idChanges.size()),
                qPrintable(result.summaryLine()));
    std::printf("  read the base's files          %8.1f ms\n", readBaseMs);
    std::printf("  read the changed files         %8.1f ms\n", readTheirsMs);
    std::printf("  the run's library as values    %8.1f ms\n", snapshotMs);
    std::printf("  merge                          %8.1f ms\n", mergeMs);
    std::printf("  merged library to file bytes   %8.1f ms\n", writeMs);
    std::printf("  total                          %8.1f ms (best of %d each)\n",
                readBaseMs + readTheirsMs + snapshotMs + mergeMs + writeMs, runs);

    // The whole close of a session whose files another program changed:
    // the run added media of its own (so that nothing conflicts and no box
    // waits for an answer).
    double closeMs = 1e12;
    for (int i = 0; i < 3; ++i) {
        QTemporaryDir folder, data;
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        auto write = [&folder](const Files &files) {
            for (const auto &file : {qMakePair(DatabaseFiles::mediaFileName(), files.media),
                                     qMakePair(DatabaseFiles::personsFileName(), files.persons),
                                     qMakePair(DatabaseFiles::loansFileName(), files.loans)}) {
                QFile f(QDir(folder.path()).filePath(file.first));
                f.open(QIODevice::WriteOnly | QIODevice::Truncate);
                f.write(file.second);
            }
        };
        write(baseFiles);
        LendingStore store;
        {
            LibrarySession session(store);
            QString error;
            DamagedLine damaged;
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
            if (!session.open(&error) || !session.read(target, &error, &damaged)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            for (int j = 0; j < own; ++j)
                store.insertMedium(createMedium(0, QStringLiteral("Eigenes Buch %1").arg(j), QStringLiteral("Ich")),
                                   firstNew + 100000 + j);
            write(theirFiles);
            QElapsedTimer timer;
            timer.start();
            session.save();
            closeMs = std::min(closeMs, timer.nsecsElapsed() / 1e6);
        }
        QDir::setCurrent(previous);
    }
    std::printf("  the whole close of a session   %8.1f ms (best of 3: finds the files changed, reads, merges,\n"
                "                                              keeps a backup, writes the merged library)\n",
                closeMs);
    return 0;
}
