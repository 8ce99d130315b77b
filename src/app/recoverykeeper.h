#pragma once

#include "recoveryrecord.h"

#include <QDir>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <mutex>

// Keeps the recovery record of a running program (see recoveryrecord.h) up
// to date: within a moment of a change of the library, a new record is on the
// disk. Changes that come close together make one record. The snapshot of
// the library is taken on the GUI thread, which owns the store; encoding it
// and writing it go to a thread of their own, so that the window never waits
// for the disk. One record is written at a time, always the newest.
class RecoveryKeeper : public QObject
{
    Q_OBJECT

public:
    using Snapshot = std::function<RecoveryRecord::Contents()>;

    // How long after a change the snapshot is taken, in milliseconds.
    static constexpr int Delay = 300;

    RecoveryKeeper(const QDir &folder, Snapshot snapshot, QObject *parent = nullptr);
    ~RecoveryKeeper() override;

    // The library changed.
    void changed();
    // Records a change not yet recorded at once, and returns when every
    // record is on the disk: before the files are saved, the record holds
    // what is saved.
    void flush();
    // Removes the record, once the library it keeps is saved; nothing is
    // recorded afterwards.
    void discard();

private:
    void takeSnapshot();
    void writePending();

    QDir folder;
    Snapshot snapshot;
    QTimer timer;
    QThreadPool writer;
    bool discarded = false;

    std::mutex mutex; // guards the members below, shared with the writer
    RecoveryRecord::Contents pending;
    bool hasPending = false;
    bool writing = false;
    bool failureReported = false;
};
