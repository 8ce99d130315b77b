#pragma once

#include "databasefiles.h"

#include <QByteArray>
#include <QString>

#include <functional>

class LendingStore;
struct LibrarySnapshot;
class QDir;
class QIODevice;

// Reading the three database files, or a recovery record's copy of them, into
// the library. The reader only reads: it writes, renames and removes no file,
// and it changes no store. Every record goes to the LoadTarget, whose
// functions store it (the window's when the library is loaded; the backups'
// and the recovery record's own stores for a check); the store it is given
// only answers whether a loan's medium and person exist. It shows no message:
// a fault comes back as the error text and the DamagedLine, for the caller to
// show.
//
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

// A target that puts every record into store itself, under its ID (or a new
// one for ID -1), for reading a library apart from the window: a second
// version of the files, a backup, a record, a conflict copy. A loan is made
// only between a medium and a person that exist; a medium lent again is
// given back first. A given ID that is taken already refuses the record and,
// when refused is given, sets *refused and refuses every record after it,
// as the program stops there.
LoadTarget storeTarget(LendingStore &store, bool *refused = nullptr);

// Hands every record of library to target, as reading its files would:
// media, persons, then the loans in lending order.
void handOver(const LibrarySnapshot &library, const LoadTarget &target);

// The faulty line at which reading stopped, for a message that helps to
// mend it.
struct DamagedLine
{
    enum Problem {
        None,        // no line is at fault (the file could not be read at all)
        FieldCount,  // too few or too many fields
        NotANumber,  // a field that must hold a whole number does not
        IdPresent,   // the ID came in a line before
        NoNewId,     // the ID -1 asks for a new ID, and none is left
        NoMedium,    // a loan of a medium that does not exist
        NoPerson,    // a loan to a person who does not exist
        AlreadyLent, // a second loan of one medium
    };
    Problem problem = None;
    QString fileName;  // the file's name, without its folder
    int number = 0;    // the line's number; the first line of the file is 1
    QByteArray bytes;  // the line without its line end, at most its first MaxBytes bytes
    int fieldCount = 0;
    int field = -1;    // the field at fault (from 0), where one is
    QByteArray fieldBytes; // its bytes, at most MaxBytes

    static constexpr int MaxBytes = 1024;

    // In plain German, what is wrong with the line and what it should hold.
    QString explanation() const;

private:
    QString problemText() const;
};

// A line or field of a file as text to be shown: tabs as "⇥", other control
// characters (a NUL byte, say) as their visible signs, bytes that are not
// UTF-8 as Windows-1252; cut to about maxChars characters, with "…" where it
// was cut.
QString shownLine(const QByteArray &bytes, int maxChars = 100);

// Reads the media, persons and loans files from dir, in that order, and hands
// every record to target. A missing file is skipped. Reading stops at the
// first faulty line, or at a file that exists but cannot be read: the result
// is then false and *error holds the message (and *damaged, when given, the
// line). store answers whether a loan's medium and person exist; diagnostics
// receives the two lines written for a loan whose person does not exist.
// states, when given, receives what each file read was (see fileState).
bool readDatabase(const QDir &dir, const LendingStore &store, const LoadTarget &target,
                  QIODevice *diagnostics, QString *error, DatabaseFiles::FileStates *states = nullptr,
                  DamagedLine *damaged = nullptr);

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
                  QIODevice *diagnostics, QString *error, DamagedLine *damaged = nullptr);
