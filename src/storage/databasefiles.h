#pragma once

#include <QByteArray>
#include <QString>

// Names and header lines of the three database files.
namespace DatabaseFiles {

inline QString mediaFileName() { return QStringLiteral("medothekMedia.csv"); }
inline QString personsFileName() { return QStringLiteral("medothekPerson.csv"); }
inline QString loansFileName() { return QStringLiteral("medothekLend.csv"); }

inline QByteArray mediaHeader() { return QByteArrayLiteral("ID \t Typ \t Titel\n"); }
inline QByteArray personsHeader() { return QByteArrayLiteral("ID \t Name\n"); }
inline QByteArray loansHeader() { return QByteArrayLiteral("Medium \t Ausgeliehen an\n"); }

} // namespace DatabaseFiles
