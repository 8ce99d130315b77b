/*
 * Supplies fixed example records as three lists. The loans refer to the other two by position, so
 * inserting or reordering entries there changes who has what.
 */
#include "samplelibrary.h"

#include "medium.h"

namespace SampleLibrary {

QVector<MediumEntry> media()
{
    return {
        {MediumType::Book, QStringLiteral("Die Bibel"), QString()},
        {MediumType::Book, QStringLiteral("Eragon"), QStringLiteral("Alvar Rensik")},
        {MediumType::Book, QStringLiteral("Harry Potter"), QStringLiteral("T. M. Quandt")},
        {MediumType::CD, QStringLiteral("Blue Harbour: Best of"), QStringLiteral("Blue Harbour")},
        {MediumType::DVD, QStringLiteral("Harry Potter"), QStringLiteral("Elmo Varga")},
        {MediumType::Other, QStringLiteral("Programmierung I Skript"), QString()},
    };
}

QVector<QString> persons()
{
    return {QStringLiteral("Hans"), QStringLiteral("Klaus"), QStringLiteral("Gabi"),
            QStringLiteral("Brunhilde")};
}

QVector<Loan> loans()
{
    // Medium first, then person: {3, 0} lends the CD to Hans. Medium 2 and Brunhilde have no loan.
    return {{0, 0}, {1, 1}, {3, 0}, {4, 0}, {5, 2}};
}

} // namespace SampleLibrary
