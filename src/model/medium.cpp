/*
 * Picks the record class for a type code and later reads the detail back through the base, which
 * does not hold it.
 */
#include "medium.h"

Medium::Medium(const QString &title, int type) : m_title(title), m_code(type) {}

// The new record has ID -1 and is the caller's to release until it is stored.
Medium *createMedium(int type, const QString &title, const QString &detail)
{
    switch (type) {
    case MediumType::Book: {
        auto *book = new Book(title);
        book->setDetail(detail);
        return book;
    }
    case MediumType::CD: {
        auto *cd = new CD(title);
        cd->setDetail(detail);
        return cd;
    }
    case MediumType::DVD: {
        auto *dvd = new DVD(title);
        dvd->setDetail(detail);
        return dvd;
    }
    default: {
        auto *other = new OtherMedium(title, type);
        other->setDetail(detail);
        return other;
    }
    }
}

QString mediumDetail(const Medium &medium)
{
    // The unchecked casts need codes 0 to 2 to occur only in their own subclass, as created above.
    switch (medium.type()) {
    case MediumType::Book:
        return static_cast<const Book &>(medium).detail();
    case MediumType::CD:
        return static_cast<const CD &>(medium).detail();
    case MediumType::DVD:
        return static_cast<const DVD &>(medium).detail();
    default:
        // Code 9 lands here as type() gives 3, but so would a plain Medium, hence the checked
        // cast.
        if (const auto *other = dynamic_cast<const OtherMedium *>(&medium))
            return other->detail();
        return QString();
    }
}
