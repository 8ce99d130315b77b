#pragma once

#include <QString>
#include <QVector>

// The small library that a first start shows, so that the user sees at once
// how media, borrowers and loans look.
//
// Only the data, as plain values: it stores nothing itself. The window's
// fillSampleLibrary puts it into the store and the rows through the same
// operations as the user's input, and only when nothing was loaded; it is
// saved at the end like any other library.
namespace SampleLibrary {

struct MediumEntry
{
    int type;
    QString title;
    QString detail;
};

struct Loan
{
    int medium; // index into media()
    int person; // index into persons()
};

QVector<MediumEntry> media();
QVector<QString> persons();
QVector<Loan> loans();

} // namespace SampleLibrary
