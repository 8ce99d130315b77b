#pragma once

#include "databasefiles.h"
#include "librarymerge.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>

// Watches the three files of the library folder while the program runs, and
// reports when another program changed them: a sync tool that put a newer
// library in their place, or a text editor. It reports whole files only:
// files that read without a fault and did not change while they were read.
//
// Watching costs nothing while nothing changes: the system's notice of a
// change in the folder (QFileSystemWatcher), and once a second a look at each
// file's size, time and inode for what the notice misses (a folder on a
// network, a watch lost to a file replaced by renaming). Only when one of
// them changed are the files read and their SHA-256 compared with the states
// the run knows; the reading and parsing go to a thread of their own.
//
// A file caught half-written, or damaged, is read again until it is whole;
// when it stays damaged, the user is told once, and nothing is taken from it
// meanwhile. A folder that is gone (removed, renamed) is said once too.
class LibraryWatcher : public QObject
{
    Q_OBJECT

public:
    // How long the files must stay unchanged before they are read, how soon
    // a faulty file is read again, when a file still faulty is said, and how
    // long a file whose last line has no line end must stay so before it is
    // taken, in milliseconds.
    static constexpr int QuietTime = 250;
    static constexpr int RetryTime = 400;
    static constexpr int DamagedNoticeTime = 5000;
    static constexpr int PollInterval = 1000;
    static constexpr int UnendedTime = 1000;

    // expected: what the run takes the files to be now (the states of the
    // files it read or last merged). The first look comes after a poll
    // interval.
    LibraryWatcher(const QDir &folder, std::function<DatabaseFiles::FileStates()> expected,
                   QObject *parent = nullptr);
    ~LibraryWatcher() override;

    // No look at the files until resume(): while the run merges what was
    // reported (the states it expects change then).
    void pause() { paused = true; }
    void resume();
    // Reports the files once even when they are what the run expects (to
    // learn the library they hold).
    void requestLibrary() { libraryWanted = true; }
    // Ends the watching and waits for a reading under way.
    void stop();

    // What each file of folder is now (see fileState), or false when one
    // could not be read.
    static bool statesNow(const QDir &folder, DatabaseFiles::FileStates *states);

signals:
    // The files are whole and now hold library, with these states. The
    // watcher pauses itself before this is sent.
    void filesChanged(const DatabaseFiles::FileStates &states, const LibrarySnapshot &library);

private:
    // The size, time and inode of each file, and whether the folder is there.
    struct Look
    {
        QVector<qint64> values;
        bool folderThere = true;
        bool operator==(const Look &other) const
        {
            return values == other.values && folderThere == other.folderThere;
        }
        bool operator!=(const Look &other) const { return !(*this == other); }
    };
    Look look() const;
    // Something may have changed: a look now, and a reading once the files
    // are quiet.
    void noticed();
    void poll();
    void watchPaths();
    void startReading();
    void readingDone(const Look &before, const DatabaseFiles::FileStates &states, const LibrarySnapshot &library,
                     int outcome, const QString &fault);
    void say(const QString &text);

    QDir folder;
    std::function<DatabaseFiles::FileStates()> expected;
    QFileSystemWatcher system;
    QTimer pollTimer;
    QTimer quietTimer;
    QThreadPool reader;
    // What the files were at the last reading that came to an end.
    Look handled;
    bool handledKnown = false;
    bool reading = false;
    bool paused = false;
    bool stopped = false;
    bool libraryWanted = false;
    bool folderGoneSaid = false;
    // Since when the files looked so with a last line cut short.
    Look unendedLook;
    QElapsedTimer unendedSince;
    // Whether the files read with a fault (which one), whether that was
    // said, and when it is said; faulty files are read again when they
    // change.
    bool damaged = false;
    bool damagedSaid = false;
    QString damagedFault;
    QTimer damagedNotice;
};
