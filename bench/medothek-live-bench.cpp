// Prints what watching the library folder costs while the window runs: how
// long the window's thread is held while a few changes of another program
// are merged into an open window of a large library, and the processor time
// of watching while nothing changes, against none.
//
//   medothek-live-bench [--media 20000] [--rounds 5] [--idle 60]

#include "databasefiles.h"
#include "databasewriter.h"
#include "lendingstore.h"
#include "librarymerge.h"
#include "librarywatcher.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

// The value is the argument right after the first occurrence of the name; a missing name, or one
// that stands last, gives the fallback.
QString option(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

LibrarySnapshot largeLibrary(int mediaCount)
{
    // The fixed seed gives the same library at every run, so that figures of different runs can be
    // compared.
    std::mt19937 random(20000);
    LibrarySnapshot library;
    // 20000 media give 2000 persons. The minimum of 10 keeps the modulo below from dividing by
    // zero and gives main() the first three persons it lends to.
    const int persons = std::max(10, mediaCount / 10);
    for (int id = 0; id < mediaCount; ++id) {
        library.media.insert(id, {int(random() % 4), QStringLiteral("Titel %1 %2").arg(random() % 5000).arg(id),
                                  QStringLiteral("Autor %1").arg(random() % 900)});
    }
    // Persons' IDs follow straight on the media's (0 to mediaCount - 1), so no ID stands for both.
    for (int i = 0; i < persons; ++i)
        library.persons.insert(mediaCount + i, QStringLiteral("Person %1").arg(i));
    // Lends the media 0, 4, 8 and so on; main() deletes only IDs between these, so no loan loses
    // its medium.
    for (int id = 0; id < mediaCount; id += 4)
        library.loans.append({id, mediaCount + int(random() % persons)});
    return library;
}

void writeLibrary(const QDir &dir, const LibrarySnapshot &library)
{
    LendingStore store;
    library.fillStore(&store);
    for (const auto &[name, content] :
         {std::make_pair(DatabaseFiles::mediaFileName(), mediaFileContent(store)),
          std::make_pair(DatabaseFiles::personsFileName(), personsFileContent(store)),
          std::make_pair(DatabaseFiles::loansFileName(), loansFileContent(store))}) {
        const QString path = dir.filePath(name);
        // The content is written beside the file and then renamed, so a half-written file never
        // stands under the final name. QFile::rename() replaces no existing file, hence the
        // removal first.
        QFile file(path + QStringLiteral(".part"));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.close();
        QFile::remove(path);
        QFile::rename(path + QStringLiteral(".part"), path);
    }
}

// The longest time the event loop did not come round, while it runs for ms
// or until done() is true (and 300 ms longer).
qint64 longestHold(int ms, const std::function<bool()> &done = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, doneAt = -1;
    QTimer tick;
    QEventLoop loop;
    // A timer of interval 0 fires each time the loop comes round, so the gap between two ticks is
    // the time something else held the thread: ticks at 10, 11 and 95 ms give 84.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (doneAt < 0 && done && done())
            doneAt = now;
        // The 300 ms still catch work that follows the awaited change, but ms stays the limit:
        // done at 9900 of 10000 ends at 10000. With ms 0 the first tick ends the loop.
        if (now >= ms || (doneAt >= 0 && now >= doneAt + 300))
            loop.quit();
    });
    tick.start(0);
    loop.exec();
    return longest;
}

// User and system time of the whole process, all threads included, since its start; only the
// difference of two calls measures a stretch.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// middle two: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the QApplication, whose constructor chooses the platform; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int mediaCount = option(arguments, QStringLiteral("--media"), QStringLiteral("20000")).toInt();
    const int rounds = option(arguments, QStringLiteral("--rounds"), QStringLiteral("5")).toInt();
    const int idleSeconds = option(arguments, QStringLiteral("--idle"), QStringLiteral("60")).toInt();

    QTemporaryDir folder, dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QDir::setCurrent(folder.path());
    LibrarySnapshot files = largeLibrary(mediaCount);
    writeLibrary(QDir(folder.path()), files);

    {
        MainWindow window;
        window.show();
        // Runs the event loop by hand until the rows are filled, so that filling them counts in no
        // measurement.
        while (!window.rowsComplete())
            app.processEvents();
        longestHold(1500); // the first look at the files
        std::printf("live merge of a few outside changes into a window of %d media:\n", mediaCount);
        std::vector<double> holds, idleHolds, times;
        for (int round = 0; round < rounds; ++round) {
            // The same measure with nothing changing, taken before each round, shows how much of a
            // hold is there anyway.
            idleHolds.push_back(double(longestHold(1200)));
            // A few changes: 5 media added, 3 renamed, 2 deleted, 3 lent.
            const int added = 1000000 + round * 10;
            for (int i = 0; i < 5; ++i)
                files.media.insert(added + i, {0, QStringLiteral("Neu %1 %2").arg(round).arg(i), QStringLiteral("x")});
            // Round 0 renames 1 to 3, round 1 renames 21 to 23. The operator[] would create a
            // missing ID, so the library must be larger than the highest one reached.
            for (int i = 0; i < 3; ++i)
                files.media[1 + round * 20 + i].title += QStringLiteral(" (neu)");
            // Deletes 6 and 10 in round 0, 26 and 30 in round 1: never a multiple of 4, so never a
            // lent medium.
            for (int i = 0; i < 2; ++i)
                files.media.remove(5 + round * 20 + 4 * i + 1);
            for (int i = 0; i < 3; ++i)
                files.loans.append({added + i, mediaCount + i});
            // Started before the writing, so the time shown includes it; the hold is measured only
            // from the call after it.
            QElapsedTimer clock;
            clock.start();
            writeLibrary(QDir(folder.path()), files);
            qint64 shownAt = -1;
            holds.push_back(double(longestHold(10000, [&] {
                // Asked at each tick, so the time is exact to one pass of the loop. Without the
                // medium within 10 s, shownAt stays -1 and enters the median as such.
                const bool there = window.lendingStore().hasMedium(added + 4);
                if (there && shownAt < 0)
                    shownAt = clock.elapsed();
                return there;
            })));
            times.push_back(double(shownAt));
        }
        std::printf("  longest hold of the window's thread: %.0f ms (median of %d; idle: %.0f ms)\n", median(holds),
                    rounds, median(idleHolds));
        std::printf("  from the files' replacement to the rows shown: %.0f ms (median)\n", median(times));
        window.close();
    }

    // The window is gone by now, so neither figure contains its work.
    if (idleSeconds > 0) {
        std::printf("processor time over %d s of nothing changing:\n", idleSeconds);
        double before = cpuSeconds();
        longestHold(0); // settle
        QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
        before = cpuSeconds();
        app.exec();
        const double without = cpuSeconds() - before;
        {
            LibraryWatcher watcher(QDir(folder.path()), [] { return DatabaseFiles::FileStates(); });
            QObject::connect(&watcher, &LibraryWatcher::filesChanged, [&watcher] { watcher.resume(); });
            longestHold(2000); // its first reading
            // Counted only from here, so that building the watcher stays out and both stretches
            // last equally long.
            before = cpuSeconds();
            QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
            app.exec();
            const double with = cpuSeconds() - before;
            std::printf("  without watching: %.3f s, watching: %.3f s\n", without, with);
        }
    }
    return 0;
}
