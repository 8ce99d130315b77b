#pragma once

#include <QString>

// The kind of a medium, passed and stored as an int in the records and in the
// media file.
namespace MediumType {
enum Code { Book = 0, CD = 1, DVD = 2, Other = 3 };
}

// A medium of the collection. A medium of type Other is a plain Medium; books,
// CDs and DVDs are the subclasses below, each with a detail text of its own.
class Medium
{
public:
    Medium(const QString &title, int type);
    virtual ~Medium() = default; // records are released through the base

    QString title() const { return m_title; }
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    int type() const { return m_type; }

private:
    QString m_title;
    int m_id = -1;
    int m_type = MediumType::Other;
};

// Books, CDs and DVDs share one shape: a medium with a detail (the author, the
// interpreter or the director).
template <MediumType::Code Kind>
class DetailedMedium : public Medium
{
public:
    explicit DetailedMedium(const QString &title) : Medium(title, Kind) {}

    QString detail() const { return m_detail; }
    void setDetail(const QString &detail) { m_detail = detail; }

private:
    QString m_detail;
};

class Book : public DetailedMedium<MediumType::Book>
{
public:
    using DetailedMedium::DetailedMedium;
};

class CD : public DetailedMedium<MediumType::CD>
{
public:
    using DetailedMedium::DetailedMedium;
};

class DVD : public DetailedMedium<MediumType::DVD>
{
public:
    using DetailedMedium::DetailedMedium;
};

// Creates the record for a type code: Book, CD or DVD with the detail for the
// codes 0 to 2, a plain Medium of type Other (without detail) for any other code.
Medium *createMedium(int type, const QString &title, const QString &detail);

// The detail of a book, CD or DVD; the empty text for any other medium.
QString mediumDetail(const Medium &medium);
