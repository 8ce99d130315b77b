#pragma once

#include "databasefiles.h"

#include <QByteArray>
#include <QString>

#include <functional>

class LendingStore;
class QDir;
class QIODevice;

// Where the records read from the database files go, one at a time. The
// functions are those through which the user's own input enters the library,
// so loading builds the same state as typing everything in.
struct LoadTarget
{
    // Each returns the ID under which the record was stored, or -1 when a
    // record that asked for a new ID (ID field -1) could not get one.
    std::function<int(int type, const QString &title, const QString &detail, int id)> addMedium;
    std::function<int(const QString &name, int id)> addPerson;
    std::function<void(int mediumId, int personId)> lendMedium;
};

// Reads the media, persons and loans files from dir, in that order, and hands
// every record to target. A missing file is skipped. Reading stops at the
// first faulty line, or at a file that exists but cannot be read: the result
// is then false and *error holds the message. store answers whether a loan's
// medium and person exist; diagnostics receives the two lines written for a
// loan whose person does not exist. states, when given, receives what each
// file read was (see fileState).
bool readDatabase(const QDir &dir, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error, DatabaseFiles::FileStates *states = nullptr);

// The text of a field's bytes: UTF-8 sequences as UTF-8, every other byte as
// Windows-1252.
QString textFromField(const QByteArray &field);

// What a file is, to be compared later: the SHA-256 of its bytes, or a null
// QByteArray when it does not exist.
QByteArray fileState(bool exists, const QByteArray &bytes);

// The contents of the three files as devices open for reading, at their
// start; a null device stands for a missing file.
struct DatabaseDevices
{
    QIODevice *media = nullptr;
    QIODevice *persons = nullptr;
    QIODevice *loans = nullptr;
};

// Reads the three devices with the same code, and so with the same results
// and messages, as readDatabase(dir, ...) reads the files.
bool readDatabase(const DatabaseDevices &devices, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error);
