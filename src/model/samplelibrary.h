#pragma once

#include <QString>
#include <QVector>

// The small library that a first start shows, so that the user sees at once
// how media, borrowers and loans look.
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
