#pragma once

#include "filesystem.h"
#include "lendingstore.h"
#include "recoveryrecord.h"

#include <QDir>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <mutex>

// Keeps the recovery record of a running program (see recoveryrecord.h) up
// to date: within a moment of a change of the library, a new record is on the
// disk. Changes that come close together make one record. The snapshot of
// the library is taken on the GUI thread, which owns the store: the keeper
// follows every change of the store as it is made (a copy of the one record
// it touched), so that taking the snapshot costs a moment however large the
// library, and the snapshot shares all that did not change with the one
// before. Turning it into the record and writing that go to a thread of
// their own, so that the window never waits for the disk. One record is
// written at a time, always the newest.
class RecoveryKeeper : public QObject
{
    Q_OBJECT

public:
    // How long after a change the snapshot is taken, in milliseconds.
    static constexpr int Delay = 300;

    // store must outlive the keeper; filesWhenRead is the record's salt.
    RecoveryKeeper(const QDir &folder, const LendingStore &store, const DatabaseFiles::FileStates &filesWhenRead,
                   QObject *parent = nullptr);
    ~RecoveryKeeper() override;

    // The record's name in folder (by default RecoveryRecord::fileName()) and
    // the library's folder it names; set before the first change.
    void setRecord(const QString &name, const QString &libraryFolder);
    // The permissions the record takes (those of the library's files); set
    // before the first change.
    void setPermissions(const FileSystem::Permissions &model) { permissions = model; }
    // The files the library now descends from, after the run merged changes
    // of another program into it: the next record names them, and records
    // the whole library again.
    void setFilesWhenRead(const DatabaseFiles::FileStates &states);
    // Whether a record could not be written: the newest changes may be
    // missing from the one on the disk.
    bool writeFailed();

    // A record of the library changed (as the store reports it).
    void changed(LendingStore::Part part, int id);
    // Records a change not yet recorded at once, and returns when every
    // record is on the disk: before the files are saved, the record holds
    // what is saved.
    void flush();
    // Records the whole library now, changed or not, and returns when the
    // record is on the disk; false when it could not be written.
    bool recordNow();
    // Removes the record, once the library it keeps is saved; nothing is
    // recorded afterwards.
    void discard();

private:
    void takeSnapshot();
    void writePending();

    QDir folder;
    QString recordName = RecoveryRecord::fileName();
    QString libraryFolder;
    FileSystem::Permissions permissions;
    DatabaseFiles::FileStates filesWhenRead;
    RecoveryRecord::LiveLibrary live; // on the GUI thread
    QTimer timer;
    QThreadPool writer;
    bool discarded = false;

    std::mutex mutex; // guards the members below, shared with the writer
    RecoveryRecord::Snapshot pending;
    bool hasPending = false;
    bool writing = false;
    bool failureReported = false;
    bool lastWriteFailed = false;
};
