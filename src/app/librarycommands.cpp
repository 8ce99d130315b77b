#include "librarycommands.h"

#include "mainwindow.h"

#include <QUndoCommand>
#include <QVector>

#include <utility>

namespace {

// What a medium was, with its loan.
struct MediumCopy
{
    int id = -1;
    int type = MediumType::Other;
    QString title;
    QString detail;
    int borrower = -1; // none
    quint64 loanSerial = 0;
    int amongEqual = 0; // the row's place among rows of an equal title
};

MediumCopy copyOfMedium(const MainWindow &window, int id)
{
    const LendingStore &store = window.lendingStore();
    MediumCopy copy;
    copy.id = id;
    if (const Medium *medium = store.findMedium(id)) {
        copy.type = medium->typeCode();
        copy.title = medium->title();
        copy.detail = mediumDetail(*medium);
        copy.amongEqual = window.placeAmongEqual(true, id);
    }
    const QHash<int, int> loans = store.loanTable();
    const auto loan = loans.constFind(id);
    if (loan != loans.cend()) {
        copy.borrower = loan.value();
        copy.loanSerial = store.loanSerial(id);
    }
    return copy;
}

// What a person was, with the media lent to them in the order of their lent
// list.
struct PersonCopy
{
    int id = -1;
    QString name;
    QVector<std::pair<int, quint64>> lent; // medium ID, loan serial
    int amongEqual = 0; // the row's place among rows of an equal name
};

PersonCopy copyOfPerson(const MainWindow &window, int id)
{
    const LendingStore &store = window.lendingStore();
    PersonCopy copy;
    copy.id = id;
    if (const Person *person = store.findPerson(id)) {
        copy.name = person->name();
        copy.amongEqual = window.placeAmongEqual(false, id);
    }
    const QList<int> lent = store.mediaLentTo(id);
    for (int mediumId : lent)
        copy.lent.append({mediumId, store.loanSerial(mediumId)});
    return copy;
}

bool idIsFree(const LendingStore &store, int id)
{
    return !store.hasMedium(id) && !store.hasPerson(id);
}

// Lends the medium to the person again at the loan's old place, when both
// are there and the medium is free.
void restoreLoan(MainWindow &window, int mediumId, int personId, quint64 serial)
{
    const LendingStore &store = window.lendingStore();
    if (store.hasMedium(mediumId) && store.hasPerson(personId) && !store.loanTable().contains(mediumId))
        window.restoreLoan(mediumId, personId, serial);
}

void bringBack(MainWindow &window, const MediumCopy &copy)
{
    if (!idIsFree(window.lendingStore(), copy.id))
        return;
    window.addMedium(copy.type, copy.title, copy.detail, copy.id, copy.amongEqual);
    if (copy.borrower != -1)
        restoreLoan(window, copy.id, copy.borrower, copy.loanSerial);
    window.revealRow(true, copy.id);
}

void bringBack(MainWindow &window, const PersonCopy &copy)
{
    if (!idIsFree(window.lendingStore(), copy.id))
        return;
    window.addPerson(copy.name, copy.id, copy.amongEqual);
    for (const auto &[mediumId, serial] : copy.lent)
        restoreLoan(window, mediumId, copy.id, serial);
    window.revealRow(false, copy.id);
}

void removeMediumQuietly(MainWindow &window, int id)
{
    if (window.lendingStore().hasMedium(id))
        window.removeMedium(id);
}

void removePersonQuietly(MainWindow &window, int id)
{
    if (window.lendingStore().hasPerson(id))
        window.removePerson(id);
}

void removeMediumIfThere(MainWindow &window, int id)
{
    removeMediumQuietly(window, id);
    window.revealRow(true, id);
}

void removePersonIfThere(MainWindow &window, int id)
{
    removePersonQuietly(window, id);
    window.revealRow(false, id);
}

// Puts back the loan the medium had before a command, if it had one, and
// shows its row.
void restoreEarlierLoan(MainWindow &window, const MediumCopy &before)
{
    if (before.borrower != -1)
        restoreLoan(window, before.id, before.borrower, before.loanSerial);
    window.revealRow(true, before.id);
}

// A medium or person that was just added; taking it back removes it, and
// making it again brings it back under the same ID.
template <class Copy>
class Added : public QUndoCommand
{
public:
    using Remove = void (*)(MainWindow &, int);
    Added(MainWindow &window, Copy copy, Remove remove, const QString &text)
        : m_window(window), m_copy(std::move(copy)), m_remove(remove)
    {
        setText(text);
    }
    void undo() override { m_remove(m_window, m_copy.id); }
    void redo() override
    {
        if (std::exchange(m_firstRedo, false))
            return;
        bringBack(m_window, m_copy);
    }

private:
    MainWindow &m_window;
    const Copy m_copy;
    const Remove m_remove;
    bool m_firstRedo = true;
};

// Made again, a loan is the same loan: it keeps its number, and with it its
// place in the borrower's lent list and in the loans file.
class Lend : public QUndoCommand
{
public:
    Lend(MainWindow &window, int mediumId, int personId)
        : m_window(window), m_before(copyOfMedium(window, mediumId)), m_personId(personId)
    {
        setText(QStringLiteral("Ausleihen"));
    }
    void redo() override
    {
        const LendingStore &store = m_window.lendingStore();
        if (store.hasMedium(m_before.id) && store.hasPerson(m_personId)) {
            if (m_serial == 0) {
                m_window.lendMedium(m_before.id, m_personId);
                m_serial = store.loanSerial(m_before.id);
            } else {
                m_window.restoreLoan(m_before.id, m_personId, m_serial);
            }
        }
        m_window.revealRow(true, m_before.id);
    }
    void undo() override
    {
        const LendingStore &store = m_window.lendingStore();
        if (store.loanTable().value(m_before.id, -1) == m_personId)
            m_window.returnMedium(m_before.id);
        restoreEarlierLoan(m_window, m_before);
    }

private:
    MainWindow &m_window;
    const MediumCopy m_before;
    const int m_personId;
    quint64 m_serial = 0; // the loan's number, once it is made
};

class GiveBack : public QUndoCommand
{
public:
    GiveBack(MainWindow &window, int mediumId)
        : m_window(window), m_before(copyOfMedium(window, mediumId))
    {
        setText(QStringLiteral("Zurück geben"));
    }
    void redo() override
    {
        if (m_window.lendingStore().hasMedium(m_before.id))
            m_window.returnMedium(m_before.id);
        m_window.revealRow(true, m_before.id);
    }
    void undo() override { restoreEarlierLoan(m_window, m_before); }

private:
    MainWindow &m_window;
    const MediumCopy m_before;
};

// Removing a medium or person; taking it back brings it back with its loans.
// The first redo comes from the row's own button: the row stays where it is
// on screen.
template <class Copy>
class Removal : public QUndoCommand
{
public:
    using Remove = void (*)(MainWindow &, int);
    Removal(MainWindow &window, Copy copy, Remove remove, bool ofMedia, const QString &text)
        : m_window(window), m_copy(std::move(copy)), m_remove(remove), m_ofMedia(ofMedia)
    {
        setText(text);
    }
    void redo() override
    {
        m_remove(m_window, m_copy.id);
        if (!std::exchange(m_firstRedo, false))
            m_window.revealRow(m_ofMedia, m_copy.id);
    }
    void undo() override { bringBack(m_window, m_copy); }

private:
    MainWindow &m_window;
    const Copy m_copy;
    const Remove m_remove;
    const bool m_ofMedia;
    bool m_firstRedo = true;
};

} // namespace

namespace LibraryCommands {

QUndoCommand *addedMedium(MainWindow &window, int mediumId)
{
    return new Added<MediumCopy>(window, copyOfMedium(window, mediumId), removeMediumIfThere,
                                 QStringLiteral("Medium hinzufügen"));
}

QUndoCommand *addedPerson(MainWindow &window, int personId)
{
    return new Added<PersonCopy>(window, copyOfPerson(window, personId), removePersonIfThere,
                                 QStringLiteral("Person hinzufügen"));
}

QUndoCommand *lend(MainWindow &window, int mediumId, int personId)
{
    return new Lend(window, mediumId, personId);
}

QUndoCommand *giveBack(MainWindow &window, int mediumId)
{
    return new GiveBack(window, mediumId);
}

QUndoCommand *removeMedium(MainWindow &window, int mediumId)
{
    return new Removal<MediumCopy>(window, copyOfMedium(window, mediumId), removeMediumQuietly, true,
                                   QStringLiteral("Medium löschen"));
}

QUndoCommand *removePerson(MainWindow &window, int personId)
{
    return new Removal<PersonCopy>(window, copyOfPerson(window, personId), removePersonQuietly, false,
                                   QStringLiteral("Person löschen"));
}

} // namespace LibraryCommands
