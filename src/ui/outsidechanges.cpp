#include "mainwindow.h"

// Another program's changes come in through the window's own operations,
// as the user's do, so that the store, the rows, the lent lists and the
// recovery record follow them together; but no command of the history is
// made for them: taking back the user's changes must never take back one of
// another program.
void MainWindow::takeOutsideChanges(const LibrarySnapshot &merged, const LibraryDifference &changes)
{
    for (int mediumId : changes.returned) {
        if (store.loanTable().contains(mediumId))
            returnMedium(mediumId);
    }
    for (int personId : changes.removedPersons) {
        if (store.hasPerson(personId))
            removePerson(personId);
    }
    for (int mediumId : changes.removedMedia) {
        if (store.hasMedium(mediumId))
            removeMedium(mediumId);
    }
    for (int mediumId : changes.addedMedia) {
        const LibrarySnapshot::Medium &medium = merged.media.value(mediumId);
        addMedium(medium.type, medium.title, medium.detail, mediumId);
    }
    for (int personId : changes.addedPersons)
        addPerson(merged.persons.value(personId), personId);
    for (const auto &[mediumId, personId] : changes.lent)
        lendMedium(mediumId, personId);
}
