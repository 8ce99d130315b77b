#include "conflictcopies.h"

#include "databasefiles.h"

#include <QRegularExpression>

namespace ConflictCopies {

namespace {

// The stem of a database file name ("medothekMedia") and the rest of a
// copy's name after it, for each tool.
struct Pattern
{
    Tool tool;
    QRegularExpression rest;
};

const Pattern *patterns()
{
    static const Pattern all[] = {
        // The device's short ID: seven letters and digits of base 32.
        {Tool::Syncthing,
         QRegularExpression(QStringLiteral("^\\.sync-conflict-\\d{8}-\\d{6}-[A-Z2-7]{7}\\.csv$"))},
        // Newer clients name the user before the date.
        {Tool::Nextcloud,
         QRegularExpression(QStringLiteral("^ \\(conflicted copy (?:[^()/]+ )?\\d{4}-\\d{2}-\\d{2} \\d{6}\\)\\.csv$"))},
        // The computer's name, then the date, and " (1)", " (2)", … for a
        // second copy of the same day.
        {Tool::Dropbox,
         QRegularExpression(QStringLiteral("^ \\([^()/]+['\u2019]s conflicted copy \\d{4}-\\d{2}-\\d{2}"
                                           "(?: \\(\\d+\\))?\\)\\.csv$"))},
    };
    return all;
}

} // namespace

Match conflictCopyOf(const QString &fileName)
{
    Match match;
    for (const QString &databaseFile : DatabaseFiles::fileNames()) {
        const QString stem = databaseFile.chopped(4); // without ".csv"
        if (!fileName.startsWith(stem))
            continue;
        const QString rest = fileName.mid(stem.size());
        for (int i = 0; i < 3; ++i) {
            if (patterns()[i].rest.match(rest).hasMatch()) {
                match.tool = patterns()[i].tool;
                match.databaseFile = databaseFile;
                match.tag = rest.chopped(4);
                return match;
            }
        }
    }
    return match;
}

} // namespace ConflictCopies
