#pragma once

// A whole library in one line of text, to write merge cases as tables:
// "M1,0,Faust,Autorin A | P2,Leserin A | L1,2" holds media (ID, type,
// title, detail), persons (ID, name) and loans (medium, person) in lending
// order. Titles, details and names hold no comma or bar.

#include "librarymerge.h"

#include <QString>
#include <QStringList>

namespace SnapshotText {

inline LibrarySnapshot parse(const QString &text)
{
    LibrarySnapshot lib;
    for (const QString &entry : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString bare = entry.trimmed();
        const QStringList f = bare.mid(1).split(QLatin1Char(','));
        switch (bare.at(0).toLatin1()) {
        case 'M':
            lib.media.insert(f.value(0).toInt(), {f.value(1).toInt(), f.value(2), f.value(3)});
            break;
        case 'P':
            lib.persons.insert(f.value(0).toInt(), f.value(1));
            break;
        case 'L':
            lib.loans.append(qMakePair(f.value(0).toInt(), f.value(1).toInt()));
            break;
        }
    }
    return lib;
}

// The same line for a library, each person's loans in lending order.
inline QString show(const LibrarySnapshot &lib)
{
    QStringList parts;
    for (auto it = lib.media.cbegin(); it != lib.media.cend(); ++it)
        parts << QStringLiteral("M%1,%2,%3,%4").arg(it.key()).arg(it->type).arg(it->title, it->detail);
    for (auto it = lib.persons.cbegin(); it != lib.persons.cend(); ++it)
        parts << QStringLiteral("P%1,%2").arg(it.key()).arg(it.value());
    for (const auto &loan : lib.loansByBorrower())
        parts << QStringLiteral("L%1,%2").arg(loan.first).arg(loan.second);
    return parts.join(QStringLiteral(" | "));
}

} // namespace SnapshotText
