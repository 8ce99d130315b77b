/*
 * Carries changes reported on the GUI thread to a record file written on a pool thread. A change
 * updates the live copy and starts the timer; when it fires, a snapshot goes into the single
 * pending slot, and the writer's loop takes it from there, encodes it and writes it. The mutex
 * guards the slot and its flags, and is not held while a record is encoded or written.
 */
#include "recoverykeeper.h"

#include <cstdio>
#include <utility>

RecoveryKeeper::RecoveryKeeper(const QDir &folder, const LendingStore &store,
                               const DatabaseFiles::FileStates &filesWhenRead, QObject *parent)
    : QObject(parent), folder(folder), filesWhenRead(filesWhenRead), live(store)
{
    timer.setSingleShot(true);
    timer.setInterval(Delay);
    connect(&timer, &QTimer::timeout, this, &RecoveryKeeper::takeSnapshot);
    writer.setMaxThreadCount(1);
}

RecoveryKeeper::~RecoveryKeeper()
{
    // The mutex and the pending snapshot are declared after the pool and so destroyed before it: a
    // running task must end here first.
    writer.waitForDone();
}

void RecoveryKeeper::setRecord(const QString &name, const QString &folderOfLibrary)
{
    recordName = name;
    libraryFolder = folderOfLibrary;
}

void RecoveryKeeper::setFilesWhenRead(const DatabaseFiles::FileStates &states)
{
    if (discarded || states == filesWhenRead)
        return;
    filesWhenRead = states;
    if (!timer.isActive())
        timer.start();
}

void RecoveryKeeper::changed(LendingStore::Part part, int id)
{
    if (discarded)
        return;
    // With a delay of 300 ms, changes at 0 and 200 ms share the snapshot at 300; one at 350 waits
    // until 650.
    live.changed(part, id);
    // Not restarted by later changes: a run of changes is recorded within
    // the delay of its first one.
    if (!timer.isActive())
        timer.start();
}

void RecoveryKeeper::takeSnapshot()
{
    RecoveryRecord::Snapshot taken = live.take(filesWhenRead);
    std::lock_guard<std::mutex> lock(mutex);
    // One not yet written is replaced; it goes once the lock is given back.
    std::swap(pending, taken);
    hasPending = true;
    if (!writing) {
        writing = true;
        writer.start([this] { writePending(); });
    }
}

// On the writer's thread, until no newer snapshot waits.
void RecoveryKeeper::writePending()
{
    for (;;) {
        RecoveryRecord::Snapshot taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!hasPending) {
                // Cleared under the lock that found the slot empty: takeSnapshot() either sees it
                // set, and this loop takes the new snapshot, or sees it clear and starts another
                // task.
                writing = false;
                return;
            }
            taken = std::move(pending);
            hasPending = false;
        }
        QString reason;
        RecoveryRecord::Contents contents = RecoveryRecord::contentsOf(taken);
        contents.folder = libraryFolder;
        const bool written =
            RecoveryRecord::write(folder, recordName, RecoveryRecord::encode(contents), &reason, permissions);
        std::lock_guard<std::mutex> lock(mutex);
        lastWriteFailed = !written;
        if (!written) {
            // Printed once per keeper, while lastWriteFailed follows each write and clears when a
            // later one succeeds.
            if (!failureReported) {
                failureReported = true;
                std::fprintf(stderr, "%s\n",
                             QStringLiteral("Die Wiederherstellungsdatei in %1 konnte nicht geschrieben werden: %2")
                                 .arg(QDir::toNativeSeparators(folder.absolutePath()), reason)
                                 .toLocal8Bit()
                                 .constData());
                std::fflush(stderr);
            }
        }
    }
}

bool RecoveryKeeper::writeFailed()
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastWriteFailed;
}

void RecoveryKeeper::flush()
{
    if (timer.isActive()) {
        timer.stop();
        takeSnapshot();
    }
    writer.waitForDone();
}

bool RecoveryKeeper::recordNow()
{
    if (discarded)
        return false;
    timer.stop();
    takeSnapshot();
    writer.waitForDone();
    return !writeFailed();
}

void RecoveryKeeper::discard()
{
    discarded = true;
    timer.stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        hasPending = false;
    }
    // A write under way must finish before the removal, or it could put the record back.
    writer.waitForDone();
    RecoveryRecord::remove(folder, recordName);
}
