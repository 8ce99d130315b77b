#include "recoverykeeper.h"

#include <cstdio>
#include <utility>

RecoveryKeeper::RecoveryKeeper(const QDir &folder, Snapshot snapshot, QObject *parent)
    : QObject(parent), folder(folder), snapshot(std::move(snapshot))
{
    timer.setSingleShot(true);
    timer.setInterval(Delay);
    connect(&timer, &QTimer::timeout, this, &RecoveryKeeper::takeSnapshot);
    writer.setMaxThreadCount(1);
}

RecoveryKeeper::~RecoveryKeeper()
{
    writer.waitForDone();
}

void RecoveryKeeper::changed()
{
    // Not restarted by later changes: a run of changes is recorded within
    // the delay of its first one.
    if (!discarded && !timer.isActive())
        timer.start();
}

void RecoveryKeeper::takeSnapshot()
{
    RecoveryRecord::Contents contents = snapshot();
    std::lock_guard<std::mutex> lock(mutex);
    pending = std::move(contents);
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
        RecoveryRecord::Contents contents;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!hasPending) {
                writing = false;
                return;
            }
            contents = std::move(pending);
            hasPending = false;
        }
        QString reason;
        if (!RecoveryRecord::write(folder, RecoveryRecord::encode(contents), &reason)) {
            std::lock_guard<std::mutex> lock(mutex);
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

void RecoveryKeeper::flush()
{
    if (timer.isActive()) {
        timer.stop();
        takeSnapshot();
    }
    writer.waitForDone();
}

void RecoveryKeeper::discard()
{
    discarded = true;
    timer.stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        hasPending = false;
    }
    writer.waitForDone();
    RecoveryRecord::remove(folder);
}
