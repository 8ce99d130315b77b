#pragma once

#include "medium.h"
#include "person.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QVector>

#include <functional>
#include <set>
#include <utility>

// The whole library in memory: media and persons under IDs from one shared ID
// space, and the loans (medium ID to person ID). The store owns every record
// from its successful insertion on.
//
// It owns the records, the loans with the order they were made in, the ID
// counter and the change counts, and releases a record when it is erased. It
// guards the IDs, not the loans: setLoan takes any two IDs, and erasing a
// record leaves its loan. Keeping every loan to a medium and a person that
// exist is the callers' (the window's removeMedium and removePerson end the
// record's loans with it; the readers check every loan they hand on). It
// knows no row, widget or file: who must hear of a change hears it through
// the change observer.
//
// New IDs are never handed out twice. They are drawn upwards from nextId, the
// first candidate above every ID ever handed out or given. Once the largest int
// has been used, nextId stands one past it and new IDs are drawn downwards
// from below the lowest ID the store ever held (skipping -1, which callers use
// to ask for a new ID). Only when both ends of the int range have been used is
// a new ID refused.
class LendingStore
{
public:
    LendingStore() = default;
    ~LendingStore();
    LendingStore(const LendingStore &) = delete;
    LendingStore &operator=(const LendingStore &) = delete;

    bool hasMedium(int id) const { return media.contains(id); }
    bool hasPerson(int id) const { return persons.contains(id); }
    Medium *findMedium(int id) const { return media.value(id, nullptr); }
    Person *findPerson(int id) const { return persons.value(id, nullptr); }

    // Stores the record under the given ID; false (and nothing changed, the
    // record still the caller's) when a medium or a person holds the ID.
    bool insertMedium(Medium *medium, int id);
    bool insertPerson(Person *person, int id);

    // Stores the record under a new ID, which its id() reports afterwards.
    // False only when no new ID is left (see above); the record then stays
    // with the caller.
    bool insertMediumWithNewId(Medium *medium);
    bool insertPersonWithNewId(Person *person);

    void eraseMedium(int id);
    void erasePerson(int id);

    QMap<int, Medium *> allMediaMap() const { return media; }
    QMap<int, Person *> allPersonsMap() const { return persons; }
    QHash<int, int> loanTable() const { return loans; }

    // A medium lent again, to the same person or another, counts as lent
    // last.
    void setLoan(int mediumId, int personId);
    void clearLoan(int mediumId);
    // When the medium's loan was made, as a place in its borrower's lent
    // list: a larger number was lent later. 0 for a medium that is not lent.
    quint64 loanSerial(int mediumId) const { return loanSerials.value(mediumId); }
    // Makes a loan that was cleared again, at its old place in the borrower's
    // lent list (serial as loanSerial reported it then).
    void restoreLoan(int mediumId, int personId, quint64 serial);
    // The media lent to the person, in the order they were lent: the order
    // of the person's lent list. Takes as long as the person's loans, not
    // all loans.
    QList<int> mediaLentTo(int personId) const;
    // Every loan as (medium ID, person ID): by ascending person ID, and each
    // person's media in the order they were lent.
    QVector<QPair<int, int>> loansByBorrower() const;

    // Called after every change of the library with the part that changed
    // and the ID of the record it touched: a medium or a person stored or
    // erased (its ID), a loan made or ended (the medium's ID). The program
    // sets it once the library is loaded, to keep the recovery record; none
    // by default. An operation that changes the library reports it here, or
    // the record misses the change.
    enum class Part { Media, Persons, Loans };
    void setChangeObserver(std::function<void(Part, int)> observer) { changeObserver = std::move(observer); }
    // How many changes of the part were made so far: what was made from the
    // part is still true while the count stays the same.
    quint64 changeCount(Part part) const { return changeCounts[int(part)]; }

    // The first candidate for the next new ID; one past the largest int once
    // that has been used, hence wider than an ID.
    qint64 nextIdCandidate() const { return nextId; }

private:
    void changed(Part part, int id)
    {
        ++changeCounts[int(part)];
        if (changeObserver)
            changeObserver(part, id);
    }
    bool isTaken(qint64 id) const;
    bool claimGivenId(int id);
    bool claimNewId(int *id);
    template <class Record>
    bool storeUnderGivenId(QMap<int, Record *> &map, Record *record, int id, Part part);
    template <class Record>
    bool storeUnderNewId(QMap<int, Record *> &map, Record *record, Part part);

    QMap<int, Medium *> media;
    QMap<int, Person *> persons;
    QHash<int, int> loans;
    // When each loan was made, counted up: the order of the lent lists.
    QHash<int, quint64> loanSerials;
    quint64 nextLoanSerial = 1;
    // Each borrower's loans as (serial, medium ID), in the order they were
    // made: the loans above, by person. Kept by setLoan, restoreLoan and
    // clearLoan together with loans.
    QHash<int, std::set<std::pair<quint64, int>>> lentByPerson;
    void indexLoan(int mediumId, int personId, quint64 serial);
    void unindexLoan(int mediumId);
    qint64 nextId = 0;
    int lowestId = 0; // no ID below it was ever held
    std::function<void(Part, int)> changeObserver;
    quint64 changeCounts[3] = {0, 0, 0};
};
