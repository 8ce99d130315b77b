#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Names and header lines of the three database files, and the name of the
// folder's lock. Every part of the program takes them from here; no other
// file spells them. Only names and values: nothing here touches a file.
namespace DatabaseFiles {

inline QString mediaFileName() { return QStringLiteral("medothekMedia.csv"); }
inline QString personsFileName() { return QStringLiteral("medothekPerson.csv"); }
inline QString loansFileName() { return QStringLiteral("medothekLend.csv"); }

inline QByteArray mediaHeader() { return QByteArrayLiteral("ID \t Typ \t Titel\n"); }
inline QByteArray personsHeader() { return QByteArrayLiteral("ID \t Name\n"); }
inline QByteArray loansHeader() { return QByteArrayLiteral("Medium \t Ausgeliehen an\n"); }

// In the order in which they are written.
inline QStringList fileNames() { return {loansFileName(), mediaFileName(), personsFileName()}; }

// Held by the program that has the library of the folder open.
inline QString lockFileName() { return QStringLiteral(".medothek.lock"); }

// What each database file was when it was read, by file name: the SHA-256
// of its bytes, or a null QByteArray for a file that did not exist.
using FileStates = QMap<QString, QByteArray>;

} // namespace DatabaseFiles
