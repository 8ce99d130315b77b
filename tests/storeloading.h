#pragma once

// Loading into a bare store, without a window, and a comparable picture of a
// whole library. Uses the model and storage code only, so that the fuzzer,
// which is built without widgets, shares it with the widget tests.

#include "databasereader.h"
#include "lendingstore.h"

#include <QStringList>

// Fills its own store the way the main window's operations fill theirs:
// records under a given ID or under a new one (-1), a loan only between a
// medium and a person that exist, a medium lent again given back first.
struct StoreLoader
{
    LendingStore store;
    // The store refused a given ID. The program stops there with an error;
    // everything handed on afterwards is ignored, as it never happens there.
    bool refused = false;
    int mediaAdded = 0;
    int personsAdded = 0;
    int loansHandedOn = 0;

    LoadTarget target()
    {
        LoadTarget t;
        t.addMedium = [this](int type, const QString &title, const QString &detail, int id) {
            ++mediaAdded;
            if (refused)
                return -1;
            Medium *medium = createMedium(type, title, detail);
            const bool stored = id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id);
            if (!stored) {
                delete medium;
                refused = refused || id != -1;
                return -1;
            }
            return medium->id();
        };
        t.addPerson = [this](const QString &name, int id) {
            ++personsAdded;
            if (refused)
                return -1;
            auto *person = new Person(name);
            const bool stored = id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id);
            if (!stored) {
                delete person;
                refused = refused || id != -1;
                return -1;
            }
            return person->id();
        };
        t.lendMedium = [this](int mediumId, int personId) {
            ++loansHandedOn;
            if (refused || !store.hasMedium(mediumId) || !store.hasPerson(personId))
                return;
            store.clearLoan(mediumId);
            store.setLoan(mediumId, personId);
        };
        return t;
    }
};

// Every medium, person and loan of store, one line each, in a fixed order:
// two stores hold the same library, with the same lent lists in the same
// order, when their pictures are equal.
inline QStringList librarySnapshot(const LendingStore &store)
{
    QStringList lines;
    const QMap<int, Medium *> media = store.allMediaMap();
    for (auto it = media.cbegin(); it != media.cend(); ++it) {
        const Medium *medium = it.value();
        lines.append(QStringLiteral("medium %1 (stored as %2) type %3 title [%4] detail [%5]")
                         .arg(it.key())
                         .arg(medium->id())
                         .arg(medium->typeCode())
                         .arg(medium->title(), mediumDetail(*medium)));
    }
    const QMap<int, Person *> persons = store.allPersonsMap();
    for (auto it = persons.cbegin(); it != persons.cend(); ++it) {
        lines.append(QStringLiteral("person %1 (stored as %2) name [%3]")
                         .arg(it.key())
                         .arg(it.value()->id())
                         .arg(it.value()->name()));
    }
    // By person, and each person's in the order of the lent list.
    for (const auto &loan : store.loansByBorrower())
        lines.append(QStringLiteral("loan %1 to %2").arg(loan.first).arg(loan.second));
    return lines;
}
