#pragma once

#include <QString>

// The kind of a medium, passed and stored as an int in the records and in the
// media file.
namespace MediumType {
enum Code { Book = 0, CD = 1, DVD = 2, Other = 3 };
}

// A medium of the collection. Books, CDs and DVDs are the subclasses below,
// each with a detail text of its own; a medium of any other kind is an
// OtherMedium, which keeps the detail it was given too.
//
// A record holds its title, type code, detail and ID, and nothing else: it
// knows neither the store, nor its row, nor the files. Once stored it belongs
// to the LendingStore, which alone gives it its ID (setId) and releases it;
// nothing changes its texts once it is stored.
class Medium
{
public:
    // type is the code as the media file holds it: the codes 0 to 2 are a
    // book, a CD or a DVD, every other code (3, but also one written by
    // hand or by a later version) a medium of another kind.
    Medium(const QString &title, int type);
    virtual ~Medium() = default; // records are released through the base

    QString title() const { return m_title; }
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    // The kind: Book, CD, DVD, or Other for every other code.
    int type() const { return isDetailedKind(m_code) ? m_code : int(MediumType::Other); }
    // The code as given, which is saved back as it came: 9 stays 9.
    int typeCode() const { return m_code; }

    static bool isDetailedKind(int code) { return code >= MediumType::Book && code <= MediumType::DVD; }

private:
    QString m_title;
    int m_id = -1;
    int m_code = MediumType::Other;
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

// A medium of another kind: it shows as "-", and keeps its detail and its
// type code for the files, whatever they are.
class OtherMedium : public Medium
{
public:
    OtherMedium(const QString &title, int code) : Medium(title, isDetailedKind(code) ? MediumType::Other : code) {}

    QString detail() const { return m_detail; }
    void setDetail(const QString &detail) { m_detail = detail; }

private:
    QString m_detail;
};

// Creates the record for a type code: Book, CD or DVD for the codes 0 to 2,
// an OtherMedium that keeps the code for any other; each with the detail.
Medium *createMedium(int type, const QString &title, const QString &detail);

// The detail of a medium; the empty text for a plain Medium, which has none.
QString mediumDetail(const Medium &medium);
