#pragma once

#include <QString>

// Conflict copies of the database files, as file synchronisation tools
// leave them beside a file that two computers changed while apart:
//   Syncthing: medothekMedia.sync-conflict-20270101-120000-ABCDEFG.csv
//   Nextcloud: medothekMedia (conflicted copy 2027-01-01 120000).csv
//   Dropbox:   medothekMedia (Laptop's conflicted copy 2027-01-01).csv
namespace ConflictCopies {

enum class Tool { None, Syncthing, Nextcloud, Dropbox };

struct Match
{
    Tool tool = Tool::None;
    QString databaseFile; // the file it is a copy of; empty when none
    // What the tool put after the file's stem, without ".csv": the mark of
    // the conflict (".sync-conflict-20270101-120000-ABCDEFG",
    // " (Laptop's conflicted copy 2027-01-01)").
    QString tag;
    bool isCopy() const { return tool != Tool::None; }
};

// Whether fileName, a bare file name in the library folder, is a conflict
// copy of one of the three database files, and of which.
Match conflictCopyOf(const QString &fileName);

} // namespace ConflictCopies
