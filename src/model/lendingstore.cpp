/*
 * Holds the library's records and loans, and passes each change through changed(), which counts it
 * and tells the observer. The insert methods claim an ID first, then set it on the record and put
 * the record in its map; a refused claim leaves record and maps as they were. A loan is spread
 * over three hashes: loans gives the borrower, loanSerials the order, and lentByPerson the same
 * loans sorted per borrower. setLoan, restoreLoan and clearLoan rely on indexLoan and unindexLoan
 * to keep the three in agreement.
 */
#include "lendingstore.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {
constexpr qint64 IntMin = std::numeric_limits<int>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();
constexpr int NewIdRequest = -1;
} // namespace

LendingStore::~LendingStore()
{
    qDeleteAll(media);
    qDeleteAll(persons);
}

// The argument is cut to int for the lookup, so callers pass only values within the int range;
// claimNewId tests the upper bound before it asks.
bool LendingStore::isTaken(qint64 id) const
{
    return media.contains(int(id)) || persons.contains(int(id));
}

bool LendingStore::claimGivenId(int id)
{
    if (isTaken(id))
        return false;
    if (nextId < id)
        nextId = qint64(id) + 1;
    if (id < lowestId)
        lowestId = id;
    return true;
}

bool LendingStore::claimNewId(int *id)
{
    qint64 candidate = nextId;
    while (candidate <= IntMax && isTaken(candidate))
        ++candidate;
    if (candidate <= IntMax) {
        nextId = candidate + 1;
        *id = int(candidate);
        return true;
    }
    // Every ID from nextId up to the largest int is used: go on below the
    // lowest ID ever held. Nothing below it was handed out, so nothing there
    // is taken either.
    nextId = IntMax + 1;
    // With lowestId 0 this gives -1, the number reserved for requests, so -2 is taken instead and
    // the next call gets -3. In qint64 the step below the smallest int shows up as out of range
    // instead of overflowing.
    candidate = qint64(lowestId) - 1;
    if (candidate == NewIdRequest)
        --candidate;
    if (candidate < IntMin)
        return false;
    lowestId = int(candidate);
    *id = lowestId;
    return true;
}

template <class Record>
bool LendingStore::storeUnderGivenId(QMap<int, Record *> &map, Record *record, int id, Part part)
{
    if (!claimGivenId(id))
        return false;
    record->setId(id);
    map.insert(id, record);
    // Reported last, so that the observer already finds the record under its ID.
    changed(part, id);
    return true;
}

template <class Record>
bool LendingStore::storeUnderNewId(QMap<int, Record *> &map, Record *record, Part part)
{
    int id;
    if (!claimNewId(&id))
        return false;
    record->setId(id);
    map.insert(id, record);
    changed(part, id);
    return true;
}

bool LendingStore::insertMedium(Medium *medium, int id)
{
    return storeUnderGivenId(media, medium, id, Part::Media);
}

bool LendingStore::insertPerson(Person *person, int id)
{
    return storeUnderGivenId(persons, person, id, Part::Persons);
}

bool LendingStore::insertMediumWithNewId(Medium *medium)
{
    return storeUnderNewId(media, medium, Part::Media);
}

bool LendingStore::insertPersonWithNewId(Person *person)
{
    return storeUnderNewId(persons, person, Part::Persons);
}

void LendingStore::eraseMedium(int id)
{
    if (Medium *medium = media.take(id)) {
        delete medium;
        changed(Part::Media, id);
    }
}

void LendingStore::erasePerson(int id)
{
    if (Person *person = persons.take(id)) {
        delete person;
        changed(Part::Persons, id);
    }
}

// Takes the loan out of lentByPerson only. It finds the entry through loans and loanSerials, so it
// must run before either is changed for this medium; otherwise the old pair would stay in the
// former borrower's set.
void LendingStore::unindexLoan(int mediumId)
{
    const auto loan = loans.constFind(mediumId);
    if (loan == loans.cend())
        return;
    const auto lent = lentByPerson.find(loan.value());
    if (lent == lentByPerson.end())
        return;
    lent->erase({loanSerials.value(mediumId), mediumId});
    if (lent->empty())
        lentByPerson.erase(lent);
}

void LendingStore::indexLoan(int mediumId, int personId, quint64 serial)
{
    unindexLoan(mediumId);
    loans.insert(mediumId, personId);
    loanSerials.insert(mediumId, serial);
    lentByPerson[personId].insert({serial, mediumId});
}

void LendingStore::setLoan(int mediumId, int personId)
{
    indexLoan(mediumId, personId, nextLoanSerial++);
    changed(Part::Loans, mediumId);
}

void LendingStore::restoreLoan(int mediumId, int personId, quint64 serial)
{
    indexLoan(mediumId, personId, serial);
    // Keeps later loans behind the restored one: restoring serial 9 while the counter is 4 moves
    // it to 10, while restoring 2 leaves it at 4.
    nextLoanSerial = std::max(nextLoanSerial, serial + 1);
    changed(Part::Loans, mediumId);
}

void LendingStore::clearLoan(int mediumId)
{
    unindexLoan(mediumId);
    loanSerials.remove(mediumId);
    // Clearing a medium that was not lent is no change, so it is neither counted nor reported.
    if (loans.remove(mediumId) > 0)
        changed(Part::Loans, mediumId);
}

QList<int> LendingStore::mediaLentTo(int personId) const
{
    QList<int> lent;
    const auto found = lentByPerson.constFind(personId);
    if (found == lentByPerson.cend())
        return lent;
    lent.reserve(int(found->size()));
    for (const auto &loan : *found)
        lent.append(loan.second);
    return lent;
}

QVector<QPair<int, int>> LendingStore::loansByBorrower() const
{
    // Each loan's serial is looked up once, not in every comparison.
    struct Loan
    {
        int person;
        quint64 serial;
        int medium;
    };
    std::vector<Loan> sorted;
    sorted.reserve(std::size_t(loans.size()));
    for (auto it = loans.cbegin(); it != loans.cend(); ++it)
        sorted.push_back({it.value(), loanSerials.value(it.key()), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const Loan &a, const Loan &b) {
        return a.person != b.person ? a.person < b.person : a.serial < b.serial;
    });
    QVector<QPair<int, int>> all;
    all.reserve(loans.size());
    for (const Loan &loan : sorted)
        all.append(qMakePair(loan.medium, loan.person));
    return all;
}
