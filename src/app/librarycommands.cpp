#include "librarycommands.h"

#include "mainwindow.h"

#include <QUndoCommand>
#include <QUndoStack>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

using LibraryCommands::FocusTarget;
using Target = std::optional<FocusTarget>;

// A command of the library, which tells where the focus goes after a step.
// A step that an outside change touched is left out: it does nothing, and
// the history drops it when it comes to it.
class Step : public QUndoCommand
{
public:
    Target target;
    // The records the step changes or brings back (media and persons share
    // one ID space), and the step in words.
    QVector<int> records;
    QString about;
    bool leftOut() const { return isObsolete(); }
};

QString quoted(const QString &text)
{
    return QStringLiteral("„%1“").arg(text);
}

// Shows the record's row and makes it the step's focus target.
void show(MainWindow &window, Target &target, bool ofMedia, int id)
{
    window.revealRow(ofMedia, id);
    const int takenFrom = target && target->ofMedia == ofMedia && target->id == id ? target->takenFrom : -1;
    target = FocusTarget{ofMedia, id, takenFrom};
}

// Notes where the record's row stands before the step takes it away.
void noteTaken(const MainWindow &window, Target &target, bool ofMedia, int id)
{
    target = FocusTarget{ofMedia, id, window.rowPosition(ofMedia, id)};
}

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

// The records a copy names: the record and its borrower, or the person and
// the media lent to them.
QVector<int> recordsOf(const MediumCopy &copy)
{
    QVector<int> ids{copy.id};
    if (copy.borrower != -1)
        ids.append(copy.borrower);
    return ids;
}

QVector<int> recordsOf(const PersonCopy &copy)
{
    QVector<int> ids{copy.id};
    for (const auto &loan : copy.lent)
        ids.append(loan.first);
    return ids;
}

QString nameOf(const MediumCopy &copy)
{
    return copy.title;
}

QString nameOf(const PersonCopy &copy)
{
    return copy.name;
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

void bringBack(MainWindow &window, Target &target, const MediumCopy &copy)
{
    if (!idIsFree(window.lendingStore(), copy.id))
        return;
    window.addMedium(copy.type, copy.title, copy.detail, copy.id, copy.amongEqual);
    if (copy.borrower != -1)
        restoreLoan(window, copy.id, copy.borrower, copy.loanSerial);
    show(window, target, true, copy.id);
}

void bringBack(MainWindow &window, Target &target, const PersonCopy &copy)
{
    if (!idIsFree(window.lendingStore(), copy.id))
        return;
    window.addPerson(copy.name, copy.id, copy.amongEqual);
    for (const auto &[mediumId, serial] : copy.lent)
        restoreLoan(window, mediumId, copy.id, serial);
    show(window, target, false, copy.id);
}

void removeMediumQuietly(MainWindow &window, Target &target, int id)
{
    if (window.lendingStore().hasMedium(id)) {
        noteTaken(window, target, true, id);
        window.removeMedium(id);
    }
}

void removePersonQuietly(MainWindow &window, Target &target, int id)
{
    if (window.lendingStore().hasPerson(id)) {
        noteTaken(window, target, false, id);
        window.removePerson(id);
    }
}

void removeMediumIfThere(MainWindow &window, Target &target, int id)
{
    removeMediumQuietly(window, target, id);
    show(window, target, true, id);
}

void removePersonIfThere(MainWindow &window, Target &target, int id)
{
    removePersonQuietly(window, target, id);
    show(window, target, false, id);
}

// Puts back the loan the medium had before a command, if it had one, and
// shows its row.
void restoreEarlierLoan(MainWindow &window, Target &target, const MediumCopy &before)
{
    if (before.borrower != -1)
        restoreLoan(window, before.id, before.borrower, before.loanSerial);
    show(window, target, true, before.id);
}

// A medium or person that was just added; taking it back removes it, and
// making it again brings it back under the same ID.
template <class Copy>
class Added : public Step
{
public:
    using Remove = void (*)(MainWindow &, Target &, int);
    Added(MainWindow &window, Copy copy, Remove remove, const QString &text)
        : m_window(window), m_copy(std::move(copy)), m_remove(remove)
    {
        setText(text);
        records = recordsOf(m_copy);
        about = quoted(text) + QStringLiteral(" von ") + quoted(nameOf(m_copy));
    }
    void undo() override
    {
        target.reset();
        if (leftOut())
            return;
        m_remove(m_window, target, m_copy.id);
    }
    void redo() override
    {
        target.reset();
        if (std::exchange(m_firstRedo, false) || leftOut())
            return;
        bringBack(m_window, target, m_copy);
    }

private:
    MainWindow &m_window;
    const Copy m_copy;
    const Remove m_remove;
    bool m_firstRedo = true;
};

// Made again, a loan is the same loan: it keeps its number, and with it its
// place in the borrower's lent list and in the loans file.
class Lend : public Step
{
public:
    Lend(MainWindow &window, int mediumId, int personId)
        : m_window(window), m_before(copyOfMedium(window, mediumId)), m_personId(personId)
    {
        setText(QStringLiteral("Ausleihen"));
        records = recordsOf(m_before);
        records.append(personId);
        about = quoted(text()) + QStringLiteral(" von ") + quoted(m_before.title);
    }
    void redo() override
    {
        target.reset();
        if (leftOut())
            return;
        const LendingStore &store = m_window.lendingStore();
        if (store.hasMedium(m_before.id) && store.hasPerson(m_personId)) {
            if (m_serial == 0) {
                m_window.lendMedium(m_before.id, m_personId);
                m_serial = store.loanSerial(m_before.id);
            } else {
                m_window.restoreLoan(m_before.id, m_personId, m_serial);
            }
        }
        show(m_window, target, true, m_before.id);
    }
    void undo() override
    {
        target.reset();
        if (leftOut())
            return;
        const LendingStore &store = m_window.lendingStore();
        if (store.loanTable().value(m_before.id, -1) == m_personId)
            m_window.returnMedium(m_before.id);
        restoreEarlierLoan(m_window, target, m_before);
    }

private:
    MainWindow &m_window;
    const MediumCopy m_before;
    const int m_personId;
    quint64 m_serial = 0; // the loan's number, once it is made
};

class GiveBack : public Step
{
public:
    GiveBack(MainWindow &window, int mediumId)
        : m_window(window), m_before(copyOfMedium(window, mediumId))
    {
        setText(QStringLiteral("Zurück geben"));
        records = recordsOf(m_before);
        about = quoted(text()) + QStringLiteral(" von ") + quoted(m_before.title);
    }
    void redo() override
    {
        target.reset();
        if (leftOut())
            return;
        if (m_window.lendingStore().hasMedium(m_before.id))
            m_window.returnMedium(m_before.id);
        show(m_window, target, true, m_before.id);
    }
    void undo() override
    {
        target.reset();
        if (leftOut())
            return;
        restoreEarlierLoan(m_window, target, m_before);
    }

private:
    MainWindow &m_window;
    const MediumCopy m_before;
};

// Removing a medium or person; taking it back brings it back with its loans.
// The first redo comes from the row's own button: the row stays where it is
// on screen.
template <class Copy>
class Removal : public Step
{
public:
    using Remove = void (*)(MainWindow &, Target &, int);
    Removal(MainWindow &window, Copy copy, Remove remove, bool ofMedia, const QString &text)
        : m_window(window), m_copy(std::move(copy)), m_remove(remove), m_ofMedia(ofMedia)
    {
        setText(text);
        records = recordsOf(m_copy);
        about = quoted(text) + QStringLiteral(" von ") + quoted(nameOf(m_copy));
    }
    void redo() override
    {
        target.reset();
        if (leftOut())
            return;
        m_remove(m_window, target, m_copy.id);
        if (!std::exchange(m_firstRedo, false))
            show(m_window, target, m_ofMedia, m_copy.id);
    }
    void undo() override
    {
        target.reset();
        if (leftOut())
            return;
        bringBack(m_window, target, m_copy);
    }

private:
    MainWindow &m_window;
    const Copy m_copy;
    const Remove m_remove;
    const bool m_ofMedia;
    bool m_firstRedo = true;
};

} // namespace

namespace LibraryCommands {

std::optional<FocusTarget> focusAfterStep(const QUndoCommand *command)
{
    const auto *step = dynamic_cast<const Step *>(command);
    return step ? step->target : std::nullopt;
}

bool isLeftOut(const QUndoCommand *command)
{
    const auto *step = dynamic_cast<const Step *>(command);
    return step && step->leftOut();
}

QStringList leaveOut(QUndoStack &history, const QSet<int> &changed)
{
    QStringList said;
    for (int i = 0; i < history.count(); ++i) {
        // The history hands out its commands as const; they are this
        // module's own, which it may mark.
        auto *step = dynamic_cast<Step *>(const_cast<QUndoCommand *>(history.command(i)));
        if (!step || step->leftOut())
            continue;
        const bool touched = std::any_of(step->records.cbegin(), step->records.cend(),
                                         [&changed](int id) { return changed.contains(id); });
        if (!touched)
            continue;
        step->setObsolete(true);
        said.append(step->about);
    }
    return said;
}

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
