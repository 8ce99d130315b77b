#pragma once

#include <QByteArray>
#include <QString>

class LendingStore;
class QDir;

// The contents of the three database files, exactly as they are written.
QByteArray loansFileContent(const LendingStore &store);
QByteArray mediaFileContent(const LendingStore &store);
QByteArray personsFileContent(const LendingStore &store);

struct SaveResult
{
    bool ok = true;
    QString fileName; // the file that failed
    QString reason;   // the system's reason
};

// Writes the loans, media and persons files into dir, all or nothing: each
// file goes to a temporary file beside it first, and the old files are only
// replaced once all three were written without error.
SaveResult writeDatabase(const QDir &dir, const LendingStore &store);

// Writes the three files into a new folder, named with the date and time,
// below rescueRoot, for a library that could not be saved in its place.
// Returns the folder's path, or an empty text with *reason set when that
// failed too.
QString writeRescueCopy(const QString &rescueRoot, const LendingStore &store, QString *reason);
