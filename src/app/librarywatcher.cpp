#include "librarywatcher.h"

#include "databasereader.h"
#include "lendingstore.h"
#include "librarysession.h"
#include "messagebox.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

enum Outcome {
    Unchanged, // what the run expects
    Whole,     // changed, read without a fault, the same before and after
    Moving,    // changed while it was read: read again soon
    Faulty,    // read with a fault
    Unended,   // a file's last line has no line end: perhaps cut short
};

// Whether the file ends in the middle of a line. The program ends every line;
// a file that a sync tool is still writing in place mostly stops within one.
bool endsWithinLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    if (!file.seek(file.size() - 1))
        return false;
    char last = 0;
    return file.getChar(&last) && last != '\n';
}


struct Reading
{
    Outcome outcome = Unchanged;
    DatabaseFiles::FileStates states;
    LibrarySnapshot library;
    QString fault;
};

// Reads the files of folder on the reader's thread.
Reading readFiles(const QDir &folder, const DatabaseFiles::FileStates &expected, bool libraryWanted,
                  bool unendedTaken)
{
    Reading result;
    DatabaseFiles::FileStates before;
    if (!LibraryWatcher::statesNow(folder, &before)) {
        result.outcome = Moving;
        return result;
    }
    if (before == expected && !libraryWanted)
        return result;
    // A file the run read that is gone is not an emptied library: a sync
    // tool replaces files, it does not take them away.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!it.value().isNull() && before.value(it.key()).isNull()) {
            result.outcome = Faulty;
            result.fault = QStringLiteral("Die Datei %1 fehlt.").arg(it.key());
            return result;
        }
    }
    if (!unendedTaken) {
        for (const QString &name : DatabaseFiles::fileNames()) {
            if (before.value(name) != expected.value(name) && endsWithinLine(folder.filePath(name))) {
                result.outcome = Unended;
                return result;
            }
        }
    }
    LendingStore store;
    const LoadTarget target = storeTarget(store);
    QString error;
    DatabaseFiles::FileStates read;
    const bool ok = readDatabase(folder, store, target, nullptr, &error, &read);
    DatabaseFiles::FileStates after;
    if (!LibraryWatcher::statesNow(folder, &after) || after != before || (ok && read != before)) {
        result.outcome = Moving;
        return result;
    }
    if (!ok) {
        result.outcome = Faulty;
        result.fault = error;
        return result;
    }
    result.outcome = before == expected ? Unchanged : Whole;
    result.states = before;
    result.library = LibrarySnapshot::fromStore(store);
    return result;
}

} // namespace

LibraryWatcher::LibraryWatcher(const QDir &folder, std::function<DatabaseFiles::FileStates()> expected,
                               QObject *parent)
    : QObject(parent)
    , folder(QDir(folder.absolutePath()))
    , expected(std::move(expected))
{
    reader.setMaxThreadCount(1);
    connect(&system, &QFileSystemWatcher::directoryChanged, this, [this] { noticed(); });
    connect(&system, &QFileSystemWatcher::fileChanged, this, [this] { noticed(); });
    quietTimer.setSingleShot(true);
    connect(&quietTimer, &QTimer::timeout, this, [this] { poll(); });
    connect(&pollTimer, &QTimer::timeout, this, [this] { poll(); });
    damagedNotice.setSingleShot(true);
    connect(&damagedNotice, &QTimer::timeout, this, [this] {
        if (!damaged || damagedSaid || stopped)
            return;
        damagedSaid = true;
        say(QStringLiteral("Die Dateien der Bibliothek im Ordner\n%1\nwurden von einem anderen Programm geändert, "
                           "lassen sich aber nicht fehlerfrei lesen:\n%2\n\nMedothek übernimmt nichts aus ihnen und "
                           "wartet, bis sie wieder vollständig sind. Ihre Änderungen bleiben erhalten.")
                .arg(QDir::toNativeSeparators(this->folder.absolutePath()), damagedFault));
    });
    watchPaths();
    // What the files are now is what the run read: a change before this look
    // is seen by the first reading.
    pollTimer.start(PollInterval);
}

bool LibraryWatcher::statesNow(const QDir &folder, DatabaseFiles::FileStates *states)
{
    states->clear();
    for (const QString &name : DatabaseFiles::fileNames()) {
        QFile file(folder.filePath(name));
        if (!file.exists()) {
            states->insert(name, QByteArray());
            continue;
        }
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            return false;
        states->insert(name, hash.result());
    }
    return true;
}

LibraryWatcher::~LibraryWatcher()
{
    stop();
}

void LibraryWatcher::stop()
{
    stopped = true;
    pollTimer.stop();
    quietTimer.stop();
    damagedNotice.stop();
    reader.waitForDone();
}

void LibraryWatcher::resume()
{
    paused = false;
    if (!stopped)
        noticed();
}

void LibraryWatcher::watchPaths()
{
    // A file replaced by renaming, or removed, leaves the watch: it is
    // watched again once it is back.
    QStringList paths;
    if (folder.exists())
        paths.append(folder.absolutePath());
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QString path = folder.filePath(name);
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    const QStringList watched = system.files() + system.directories();
    for (const QString &path : paths) {
        if (!watched.contains(path))
            system.addPath(path);
    }
}

LibraryWatcher::Look LibraryWatcher::look() const
{
    Look now;
    now.folderThere = folder.exists();
    for (const QString &name : DatabaseFiles::fileNames()) {
        const QString path = folder.filePath(name);
#ifdef Q_OS_UNIX
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
            now.values << -1 << 0 << 0 << 0;
            continue;
        }
        now.values << qint64(status.st_size) << qint64(status.st_mtim.tv_sec) << qint64(status.st_mtim.tv_nsec)
                   << qint64(status.st_ino);
#else
        const QFileInfo info(path);
        now.values << (info.exists() ? info.size() : -1) << info.lastModified().toMSecsSinceEpoch() << 0 << 0;
#endif
    }
    return now;
}

void LibraryWatcher::noticed()
{
    if (stopped)
        return;
    // Notices come in bursts while a file is written: the reading waits for
    // the files to be quiet.
    quietTimer.start(QuietTime);
}

void LibraryWatcher::poll()
{
    if (stopped || paused || reading)
        return;
    const Look now = look();
    if (!now.folderThere) {
        if (!folderGoneSaid) {
            folderGoneSaid = true;
            say(QStringLiteral("Der Ordner der Bibliothek\n%1\nist nicht mehr da: Er wurde umbenannt, verschoben oder "
                               "gelöscht.\n\nIhre Änderungen bleiben erhalten. Ist der Ordner beim Schließen des "
                               "Fensters nicht wieder an seinem Platz, legt Medothek eine Kopie der Bibliothek ab "
                               "und sagt, wo.")
                    .arg(QDir::toNativeSeparators(folder.absolutePath())));
        }
        return;
    }
    folderGoneSaid = false;
    watchPaths();
    if (handledKnown && now == handled && !libraryWanted)
        return;
    startReading();
}

void LibraryWatcher::startReading()
{
    reading = true;
    const Look before = look();
    const QDir dir = folder;
    const DatabaseFiles::FileStates known = expected();
    const bool wanted = libraryWanted;
    // A file without an end to its last line is taken once it stayed so for
    // a while: a text editor may save it so.
    const bool unendedTaken = unendedSince.isValid() && before == unendedLook
        && unendedSince.elapsed() >= UnendedTime;
    QPointer<LibraryWatcher> self(this);
    reader.start([self, dir, known, wanted, before, unendedTaken] {
        const Reading result = readFiles(dir, known, wanted, unendedTaken);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, before, result] {
                if (self)
                    self->readingDone(before, result.states, result.library, result.outcome, result.fault);
            },
            Qt::QueuedConnection);
    });
}

void LibraryWatcher::readingDone(const Look &before, const DatabaseFiles::FileStates &states,
                                 const LibrarySnapshot &library, int outcome, const QString &fault)
{
    reading = false;
    if (stopped)
        return;
    if (outcome == Unended) {
        if (!unendedSince.isValid() || before != unendedLook) {
            unendedLook = before;
            unendedSince.start();
        }
        quietTimer.start(RetryTime);
        return;
    }
    unendedSince.invalidate();
    if (outcome == Moving) {
        quietTimer.start(RetryTime);
        return;
    }
    if (outcome == Faulty) {
        // Read again when the files change; said when they stay faulty.
        handled = before;
        handledKnown = true;
        damagedFault = fault;
        if (!damaged) {
            damaged = true;
            damagedNotice.start(DamagedNoticeTime);
        }
        return;
    }
    damaged = false;
    damagedSaid = false;
    damagedNotice.stop();
    handled = before;
    handledKnown = true;
    if (outcome == Whole || libraryWanted) {
        libraryWanted = false;
        paused = true;
        emit filesChanged(states, library);
    }
}

void LibraryWatcher::say(const QString &text)
{
    LibrarySession::printError(text);
    // Shown once the watcher's own work is done: the box waits in an event
    // loop of its own.
    QTimer::singleShot(0, [text] { showMessage(text, MessageKind::Warning); });
}
