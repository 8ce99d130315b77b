/*
 * Drives lending and returning through the real main window. A typical test fills an empty window
 * with persons and media, presses a medium's lend button through pressLend, and gets back a
 * snapshot of the dialog that opened. The handler that reads and closes the dialog has to be
 * registered before the click, because the click comes back only when the modal dialog is gone.
 * Afterwards the checks compare the store's loan table, the medium's row and the persons' lent
 * lists, so that the three cannot drift apart unnoticed.
 */
#include "librarycommands.h"
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <functional>
#include <memory>

using namespace RowReading;
using TestSupport::EmptyWindow;

namespace {

// What the lend dialog showed.
struct LendDialog
{
    // Stays false when no input dialog came up. Tests check it first, since the empty defaults
    // below could otherwise pass for an empty dialog.
    bool shown = false;
    QString windowTitle;
    QString label;
    QStringList items;
    // 0 is the first choice; -1 remains when the dialog has no combo box or nothing is selected in
    // it.
    int current = -1;
    QString currentText;
    // Starts as the opposite of what choiceList expects, so the check cannot pass on an unfilled
    // snapshot.
    bool editable = true;
    // Kept just to be compared with the window; the snapshot does not own it.
    QWidget *parent = nullptr;
    // The class of the widget with the keyboard focus, and the list's width.
    QString focused;
    // In pixels, of the closed combo box rather than of its pop-up list.
    int choiceWidth = 0;
};

// Fails the test if a modal dialog opens while it lives, and closes that dialog.
class NoDialogWatch
{
public:
    NoDialogWatch()
    {
        // With an interval of 0 the timer fires whenever an event loop runs, including the nested
        // loop of a modal dialog. That lets the watch act while the mouse click that opened the
        // dialog is still waiting.
        m_timer.setInterval(0);
        // The lambda captures this; the connection ends with m_timer, a member, so it cannot be
        // called after the watch is gone.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                m_seen = true;
                // Ends the dialog's own event loop. Without it the click in the test would not
                // return and the test would hang.
                dialog->reject();
            }
        });
        m_timer.start();
    }
    // The watch itself just records; the tests turn the answer into a failure with QVERIFY2 while
    // the watch is still in scope.
    bool seen() const { return m_seen; }

private:
    QTimer m_timer;
    bool m_seen = false;
};

// Picks the choice at the 0-based index and confirms, as a user would with OK. The index counts in
// the dialog's order, which is by ID and not by insertion.
void chooseItem(QInputDialog *dialog, int index)
{
    auto *choice = dialog->findChild<QComboBox *>();
    QVERIFY(choice);
    choice->setCurrentIndex(index);
    dialog->accept();
}

// Clicks the actual button instead of calling reject(), so that the wiring of the button is tested
// too.
void pressCancel(QInputDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
}

} // namespace

// Lending through the dialog of the lend button, returning by pressing it
// again, and what both do to the store, the medium row and the lent lists.
class TestLending : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function and, for tests with data, around
    // each row, so no row sees the persons or media of another.
    void init();
    void cleanup();

    void choiceList();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void noPersons_data();
    void noPersons();
    void lendsToChosenPerson_data();
    void lendsToChosenPerson();
    void eachLendShowsTheDialogAnew();
    void choicesFollowThePersons_data();
    void choicesFollowThePersons();
    void lentEntryText_data();
    void lentEntryText();
    void lentEntriesInLoanOrder();
    void returnByPressingAgain();
    void lendingALentMedium_data();
    void lendingALentMedium();
    void popupShowsEveryChoiceWhole_data();
    void popupShowsEveryChoiceWhole();

private:
    // Borrowed from the fixture; the pointer is valid until cleanup.
    MainWindow *window() const { return fixture->window.get(); }
    const LendingStore &store() const { return fixture->window->lendingStore(); }
    // Finds the button by its object name, for example "retlend5" for medium 5, or gives null if
    // there is none. The same button lends and gives back, so what a press does depends on whether
    // the medium is lent.
    QPushButton *lendButton(int mediumId) const
    {
        return mediaList(window())->findChild<QPushButton *>(QStringLiteral("retlend") + QString::number(mediumId));
    }
    // The label in the medium's row that names the borrower; its text is empty while the medium is
    // available.
    QLabel *lendee(int mediumId) const
    {
        return mediaList(window())->findChild<QLabel *>(QStringLiteral("lendee") + QString::number(mediumId));
    }
    // Presses the lend button of the medium and lets act close the dialog.
    LendDialog pressLend(int mediumId, const std::function<void(QInputDialog *)> &act) const;
    // A failing check in these two helpers leaves just the helper: the test is marked as failed,
    // but its remaining lines still run.
    void verifyAvailable(int mediumId, const QString &title) const;
    void verifyLent(int mediumId, const QString &name) const;

    std::unique_ptr<EmptyWindow> fixture;
};

void TestLending::init()
{
    fixture.reset(new EmptyWindow);
    window()->show();
    // The clicks need a window that is really on screen; the lend button is also required to be
    // visible in pressLend.
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void TestLending::cleanup()
{
    fixture.reset();
}

// Registers the handler, lets pending layout work finish, clicks, and returns what the handler
// stored. When it returns, the dialog has been closed and any loan made from it is already in the
// store.
LendDialog TestLending::pressLend(int mediumId, const std::function<void(QInputDialog *)> &act) const
{
    // Shared, so that a handler left waiting by a failed test holds nothing dangling.
    auto seen = std::make_shared<LendDialog>();
    // Both captures are by value: the handler shares the snapshot and has its own copy of act, so
    // neither depends on this call still running.
    TestSupport::onNextModal([seen, act](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        if (!dialog) {
            // Some other modal window is closed so that the click can return; shown then stays
            // false and the test fails on that.
            modal->close();
            return;
        }
        seen->shown = true;
        seen->windowTitle = dialog->windowTitle();
        seen->label = dialog->labelText();
        seen->items = dialog->comboBoxItems();
        seen->editable = dialog->isComboBoxEditable();
        seen->parent = dialog->parentWidget();
        // Without a combo box the defaults remain, which is what tells a text field dialog from a
        // list.
        if (auto *choice = dialog->findChild<QComboBox *>()) {
            seen->current = choice->currentIndex();
            seen->currentText = choice->currentText();
            seen->choiceWidth = choice->width();
        }
        if (QWidget *focused = dialog->focusWidget())
            seen->focused = QString::fromLatin1(focused->metaObject()->className());
        // Has to come last: act closes the dialog and may change the selection and the focus,
        // while the snapshot is to hold what the user saw on opening.
        act(dialog);
    });
    QCoreApplication::processEvents(); // the layouts show new rows from the event loop
    QPushButton *button = lendButton(mediumId);
    // A missing or hidden button gives the untouched snapshot, so the caller's check of shown
    // reports the failure instead of a crash on a null pointer.
    if (!button || !button->isVisible()) {
        qWarning("no visible lend button for medium %d", mediumId);
        return *seen;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return *seen;
}

// Checks the available state in all places at once: no loan in the store, no borrower in the row,
// the button offering to lend, and no entry left in the persons list.
void TestLending::verifyAvailable(int mediumId, const QString &title) const
{
    QVERIFY(!store().loanTable().contains(mediumId));
    QVERIFY(lendee(mediumId));
    QCOMPARE(lendee(mediumId)->text(), QString());
    QCOMPARE(lendButton(mediumId)->text(), QStringLiteral("Ausleihen"));
    // The title is inserted last, so a title that itself holds something like "%1" is not taken
    // for a place to fill.
    QCOMPARE(lendButton(mediumId)->toolTip(), QStringLiteral("Leihe Medium %1 aus: %2").arg(mediumId).arg(title));
    // Searches the whole persons list, so an entry left behind under any person is found.
    QVERIFY(!personList(window())->findChild<QWidget *>(QStringLiteral("lentItem") + QString::number(mediumId)));
}

// Checks the window's side of a loan; the tests compare the loan table themselves, because the
// name alone does not tell which person ID was stored.
void TestLending::verifyLent(int mediumId, const QString &name) const
{
    QVERIFY(lendee(mediumId));
    QCOMPARE(lendee(mediumId)->text(), name);
    QCOMPARE(lendButton(mediumId)->text(), QStringLiteral("Zurück geben"));
    QCOMPARE(lendButton(mediumId)->toolTip(), QStringLiteral("Gebe Medium %1 zurück.").arg(mediumId));
    // Collects all entries with this name instead of the first one, so that an entry left under a
    // former borrower shows up as a count of 2.
    const QList<QWidget *> entries =
        personList(window())->findChildren<QWidget *>(QStringLiteral("lentItem") + QString::number(mediumId));
    QCOMPARE(entries.size(), 1);
}

void TestLending::choiceList()
{
    // Neither the order of insertion nor that of the names: the order of IDs.
    window()->addPerson(QStringLiteral("Person M"), 21);
    window()->addPerson(QStringLiteral("Person A"), 30);
    window()->addPerson(QStringLiteral("Person Z"), 12);
    const int medium = window()->addMedium(MediumType::Book, QStringLiteral("Roman A"), QString(), -1);

    const LendDialog dialog = pressLend(medium, [](QInputDialog *d) { d->reject(); });

    QVERIFY(dialog.shown);
    QCOMPARE(dialog.windowTitle, QStringLiteral("Ausleihen"));
    QCOMPARE(dialog.label, QStringLiteral("Ausleihen an:"));
    // A tab separates name and ID. By insertion the order would be M, A, Z, by name A, M, Z; by ID
    // it is 12, 21, 30.
    QCOMPARE(dialog.items, QStringList({"Person Z\t ID: 12", "Person M\t ID: 21", "Person A\t ID: 30"}));
    QCOMPARE(dialog.current, 0);
    QCOMPARE(dialog.currentText, QStringLiteral("Person Z\t ID: 12"));
    QVERIFY(!dialog.editable);
    QCOMPARE(dialog.parent, static_cast<QWidget *>(window()));
}

void TestLending::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape key") << "escape";
    QTest::newRow("closed") << "close";
}

void TestLending::cancelChangesNothing()
{
    QFETCH(QString, how);

    // With -1 the window chooses the ID, so the tests go on with the one it returns. Fixed IDs are
    // passed where the order or the text of the choices depends on them.
    const int person = window()->addPerson(QStringLiteral("Person A"), -1);
    const int medium = window()->addMedium(MediumType::CD, QStringLiteral("Album A"), QString(), -1);

    const LendDialog dialog = pressLend(medium, [how](QInputDialog *d) {
        if (how == QLatin1String("cancel"))
            pressCancel(d);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
    });

    // Needed before the rest: if no dialog had opened, nothing would be lent either and the checks
    // below would pass for the wrong reason.
    QVERIFY(dialog.shown);
    QVERIFY(store().loanTable().isEmpty());
    verifyAvailable(medium, QStringLiteral("Album A"));
    QCOMPARE(lentEntries(window(), person), QStringList());
}

void TestLending::noPersons_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

void TestLending::noPersons()
{
    QFETCH(bool, confirm);

    const int medium = window()->addMedium(MediumType::DVD, QStringLiteral("Film A"), QString(), -1);
    // Confirming is the interesting row: OK with nobody to choose must have the same effect as
    // cancelling.
    const LendDialog dialog = pressLend(medium, [confirm](QInputDialog *d) {
        if (confirm)
            d->accept();
        else
            d->reject();
    });

    QVERIFY(dialog.shown);
    QCOMPARE(dialog.items, QStringList());
    QCOMPARE(dialog.currentText, QString());
    QVERIFY(store().loanTable().isEmpty());
    verifyAvailable(medium, QStringLiteral("Film A"));
    QCOMPARE(store().allMediaMap().size(), 1);
    // The confirmed empty text must not have created a person.
    QCOMPARE(store().allPersonsMap().size(), 0);
}

void TestLending::lendsToChosenPerson_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("personId");
    QTest::addColumn<QString>("name");

    // Choices: "Person A\t ID: 12", "Person C\t ID: 21", "Person B ID: 12\t ID: 40".
    QTest::newRow("preselected") << 0 << 12 << "Person A";
    QTest::newRow("second") << 1 << 21 << "Person C";
    // The choice reads "Person B ID: 12\t ID: 40". Taking the first "ID:" in it would lend to
    // person 12; the loan has to go to 40.
    QTest::newRow("name holding another ID") << 2 << 40 << "Person B ID: 12";
}

void TestLending::lendsToChosenPerson()
{
    QFETCH(int, index);
    QFETCH(int, personId);
    QFETCH(QString, name);

    window()->addPerson(QStringLiteral("Person A"), 12);
    window()->addPerson(QStringLiteral("Person B ID: 12"), 40);
    window()->addPerson(QStringLiteral("Person C"), 21);
    const int medium = window()->addMedium(MediumType::Book, QStringLiteral("Roman A"), QString(), -1);

    const LendDialog dialog = pressLend(medium, [index](QInputDialog *d) {
        // Index 0 is confirmed without touching the combo box, which shows that the preselected
        // choice is really used.
        if (index == 0)
            d->accept(); // as preselected
        else
            chooseItem(d, index);
    });

    QVERIFY(dialog.shown);
    // Compares the whole table, so a second, unwanted loan fails as well as a wrong borrower.
    QCOMPARE(store().loanTable(), (QHash<int, int>{{medium, personId}}));
    verifyLent(medium, name);
    // Looks at all three persons: in the row "second", 21 holds "Roman A (Buch)" while 12 and 40
    // must hold nothing.
    for (int person : {12, 21, 40}) {
        const QStringList expected = person == personId ? QStringList{"Roman A (Buch)"} : QStringList();
        QCOMPARE(lentEntries(window(), person), expected);
    }
}

// Checks that a dialog carries nothing over from the one before: not the chosen person, the focus,
// the list of persons or its width.
void TestLending::eachLendShowsTheDialogAnew()
{
    const int anna = window()->addPerson(QStringLiteral("Anna"), -1);
    const int bert = window()->addPerson(QStringLiteral("Bert"), -1);
    // One medium for each of the four presses, so that no press meets a medium lent earlier, which
    // would give it back instead of opening the dialog.
    QVector<int> media;
    for (int i = 0; i < 4; ++i)
        media.append(window()->addMedium(MediumType::Book, QStringLiteral("Titel %1").arg(i), QString(), -1));
    const QString annaItem = QStringLiteral("Anna\t ID: %1").arg(anna);
    const QString bertItem = QStringLiteral("Bert\t ID: %1").arg(bert);

    // The second person chosen, with the keyboard moved to the OK button.
    LendDialog dialog = pressLend(media[0], [](QInputDialog *d) {
        auto *buttons = d->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        buttons->button(QDialogButtonBox::Ok)->setFocus();
        chooseItem(d, 1);
    });
    QCOMPARE(dialog.items, QStringList({annaItem, bertItem}));
    // The focus was recorded before the handler moved it to OK, so this is where the dialog opened
    // with it.
    QCOMPARE(dialog.focused, QStringLiteral("QComboBox"));
    verifyLent(media[0], QStringLiteral("Bert"));

    // The next lend starts again at the first person, in the list.
    dialog = pressLend(media[1], [](QInputDialog *d) { d->reject(); });
    QCOMPARE(dialog.items, QStringList({annaItem, bertItem}));
    QCOMPARE(dialog.current, 0);
    QCOMPARE(dialog.currentText, annaItem);
    QCOMPARE(dialog.focused, QStringLiteral("QComboBox"));

    // Persons come and go between lends; a long name widens the list.
    const QString longName = QStringLiteral("Eine Person mit einem wirklich langen Namen");
    const int third = window()->addPerson(longName, -1);
    // Anna was the first choice; with her gone Bert moves up to position 0, and the new person
    // follows with the higher ID.
    window()->removePerson(anna);
    const QString longItem = longName + QStringLiteral("\t ID: %1").arg(third);
    dialog = pressLend(media[2], [](QInputDialog *d) { d->reject(); });
    QCOMPARE(dialog.items, QStringList({bertItem, longItem}));
    QCOMPARE(dialog.current, 0);
    // A lower bound: the width of the name alone, without the ID behind it or the frame of the
    // combo box.
    QVERIFY2(dialog.choiceWidth >= window()->fontMetrics().horizontalAdvance(longName),
             qPrintable(QString::number(dialog.choiceWidth)));

    // With nobody left, it is the text field of a new dialog, and OK lends nothing.
    window()->removePerson(bert);
    window()->removePerson(third);
    dialog = pressLend(media[3], [](QInputDialog *d) { d->accept(); });
    QVERIFY(dialog.shown);
    QCOMPARE(dialog.items, QStringList());
    QCOMPARE(dialog.focused, QStringLiteral("QLineEdit"));
    // The first medium had been lent to Bert, so an empty table shows both that removing him ended
    // his loan and that OK added none.
    QVERIFY(store().loanTable().isEmpty());
    verifyAvailable(media[3], QStringLiteral("Titel 3"));
}

void TestLending::choicesFollowThePersons_data()
{
    // The steps are separated by ", " and carried out in turn; names holds the persons expected in
    // the dialog after the last one.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("person added") << "add" << QStringList{"Anna", "Bert", "Cora"};
    QTest::newRow("add undone") << "add, undo" << QStringList{"Anna", "Bert"};
    QTest::newRow("add undone and redone") << "add, undo, redo" << QStringList{"Anna", "Bert", "Cora"};
    QTest::newRow("person deleted") << "delete" << QStringList{"Anna"};
    QTest::newRow("deletion undone") << "delete, undo" << QStringList{"Anna", "Bert"};
    QTest::newRow("deletion undone and redone") << "delete, undo, redo" << QStringList{"Anna"};
    QTest::newRow("a medium added") << "medium" << QStringList{"Anna", "Bert"};
    QTest::newRow("a medium lent") << "lend" << QStringList{"Anna", "Bert"};
}

// Whatever changed since the last lend, by hand or by undo and redo, the
// dialog lists the persons of the library as they are now, and only them.
void TestLending::choicesFollowThePersons()
{
    QFETCH(QString, change);
    QFETCH(QStringList, names);
    QUndoStack &history = window()->history();
    QMap<QString, int> ids;
    ids.insert(QStringLiteral("Anna"), window()->addPerson(QStringLiteral("Anna"), 5));
    ids.insert(QStringLiteral("Bert"), window()->addPerson(QStringLiteral("Bert"), 7));
    const int medium = window()->addMedium(MediumType::Book, QStringLiteral("Roman A"), QString(), -1);
    // A second medium for the step "lend": the first has to stay available, or pressing its button
    // would not open the dialog.
    const int other = window()->addMedium(MediumType::Book, QStringLiteral("Roman B"), QString(), -1);
    // Builds the text of a choice, such as "Anna\t ID: 5". It refers to ids, so it also knows
    // Cora, who is entered during the steps.
    auto item = [&ids](const QString &name) { return name + QStringLiteral("\t ID: ") + QString::number(ids.value(name)); };

    // The dialog is seen before the change and after each of its steps.
    auto tabs = window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"));
    LendDialog dialog = pressLend(medium, [](QInputDialog *d) { d->reject(); });
    QCOMPARE(dialog.items, QStringList({item("Anna"), item("Bert")}));

    const QStringList steps = change.split(QStringLiteral(", "));
    for (const QString &step : steps) {
        // The comparison is by text, which works because no row repeats its first step. That step
        // needs no extra look, as the dialog was seen just before the loop.
        if (step != steps.first()) {
            // A step of the history may show the other page; the lend is on Medien.
            tabs->setCurrentIndex(0);
            // Opening the dialog between steps gives a list kept from an earlier lend the chance
            // to go stale, for example between "add" and "undo".
            QVERIFY(pressLend(medium, [](QInputDialog *d) { d->reject(); }).shown);
        }
        if (step == QLatin1String("add")) {
            ids.insert(QStringLiteral("Cora"), window()->addPerson(QStringLiteral("Cora"), 9));
            // The person is already in the window when the command is pushed; the push puts the
            // addition on the history so that later steps can undo and redo it.
            history.push(LibraryCommands::addedPerson(*window(), ids.value(QStringLiteral("Cora"))));
        } else if (step == QLatin1String("delete")) {
            // Here the command does the removal itself: QUndoStack::push runs its redo at once.
            history.push(LibraryCommands::removePerson(*window(), ids.value(QStringLiteral("Bert"))));
        } else if (step == QLatin1String("undo")) {
            history.undo();
        } else if (step == QLatin1String("redo")) {
            history.redo();
        } else if (step == QLatin1String("medium")) {
            window()->addMedium(MediumType::CD, QStringLiteral("Platte"), QString(), -1);
        } else if (step == QLatin1String("lend")) {
            history.push(LibraryCommands::lend(*window(), other, ids.value(QStringLiteral("Anna"))));
        }
    }

    tabs->setCurrentIndex(0);
    QStringList expected;
    for (const QString &name : names)
        expected.append(item(name));
    dialog = pressLend(medium, [](QInputDialog *d) { d->reject(); });
    QVERIFY(dialog.shown);
    QCOMPARE(dialog.items, expected);
    QCOMPARE(dialog.current, 0);
}

void TestLending::lentEntryText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("entry");

    QTest::newRow("book") << 0 << "Titel A (Buch)";
    QTest::newRow("CD") << 1 << "Titel A (CD)";
    QTest::newRow("DVD") << 2 << "Titel A (DVD)";
    // Type 3 and the unknown code 7 get no suffix in brackets; just 0, 1 and 2 name their kind.
    QTest::newRow("other") << 3 << "Titel A";
    QTest::newRow("code 7") << 7 << "Titel A";
}

void TestLending::lentEntryText()
{
    QFETCH(int, type);
    QFETCH(QString, entry);

    const int person = window()->addPerson(QStringLiteral("Person A"), -1);
    const int medium = window()->addMedium(type, QStringLiteral("Titel A"), QStringLiteral("Detail A"), -1);
    pressLend(medium, [](QInputDialog *d) { d->accept(); });

    // The detail text given to the medium must not appear in the entry; the checks below also rule
    // out a tooltip and a style of its own.
    QCOMPARE(lentEntries(window(), person), QStringList{entry});
    auto *label = personList(window())->findChild<QLabel *>(QStringLiteral("lentItem") + QString::number(medium));
    QVERIFY(label);
    // The entry sits directly in the container of its borrower, named after the person's ID.
    QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("lent") + QString::number(person));
    QCOMPARE(label->toolTip(), QString());
    QCOMPARE(label->styleSheet(), QString());
}

void TestLending::lentEntriesInLoanOrder()
{
    const int other = window()->addPerson(QStringLiteral("Person A"), -1);
    const int person = window()->addPerson(QStringLiteral("Person B"), -1);
    const int b = window()->addMedium(MediumType::DVD, QStringLiteral("Bravo"), QString(), -1);
    const int c = window()->addMedium(MediumType::Other, QStringLiteral("Charlie"), QString(), -1);
    const int a = window()->addMedium(MediumType::CD, QStringLiteral("Alpha"), QString(), -1);

    // Person B is the second choice; lend in an order that is neither that of
    // the titles nor that of the IDs.
    for (int medium : {c, a, b})
        pressLend(medium, [](QInputDialog *d) { chooseItem(d, 1); });

    QCOMPARE(lentEntries(window(), person), QStringList({"Charlie", "Alpha (CD)", "Bravo (DVD)"}));
    QCOMPARE(lentEntries(window(), other), QStringList());
    verifyLent(a, QStringLiteral("Person B"));
    verifyLent(b, QStringLiteral("Person B"));
    verifyLent(c, QStringLiteral("Person B"));
    // A QHash has no order, so this proves just who has what; the order of the loans is proved by
    // the lent list above.
    QCOMPARE(store().loanTable(), (QHash<int, int>{{a, person}, {b, person}, {c, person}}));
}

void TestLending::returnByPressingAgain()
{
    const int person = window()->addPerson(QStringLiteral("Person A"), -1);
    const int a = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);
    const int b = window()->addMedium(MediumType::CD, QStringLiteral("Bravo"), QString(), -1);
    const int c = window()->addMedium(MediumType::DVD, QStringLiteral("Charlie"), QString(), -1);
    for (int medium : {a, b, c})
        pressLend(medium, [](QInputDialog *d) { d->accept(); });
    QCOMPARE(lentEntries(window(), person), QStringList({"Alpha (Buch)", "Bravo (CD)", "Charlie (DVD)"}));

    {
        // The watch lives in a block of its own. If it lasted until the next pressLend, its timer
        // could reject the dialog that is wanted there.
        NoDialogWatch watch;
        QTest::mouseClick(lendButton(b), Qt::LeftButton);
        QVERIFY2(!watch.seen(), "returning asked a question");
    }
    verifyAvailable(b, QStringLiteral("Bravo"));
    QCOMPARE(lentEntries(window(), person), QStringList({"Alpha (Buch)", "Charlie (DVD)"}));
    // Giving back one medium must leave the other two loans alone.
    QCOMPARE(store().loanTable(), (QHash<int, int>{{a, person}, {c, person}}));
    verifyLent(a, QStringLiteral("Person A"));
    verifyLent(c, QStringLiteral("Person A"));

    // Lent again, it goes to the end of the list.
    pressLend(b, [](QInputDialog *d) { d->accept(); });
    QCOMPARE(lentEntries(window(), person), QStringList({"Alpha (Buch)", "Charlie (DVD)", "Bravo (CD)"}));
    verifyLent(b, QStringLiteral("Person A"));
}

void TestLending::lendingALentMedium_data()
{
    QTest::addColumn<bool>("samePerson");
    QTest::newRow("to another person") << false;
    QTest::newRow("to the same person") << true;
}

void TestLending::lendingALentMedium()
{
    QFETCH(bool, samePerson);

    const int first = window()->addPerson(QStringLiteral("Person A"), -1);
    const int second = samePerson ? first : window()->addPerson(QStringLiteral("Person B"), -1);
    const int kept = window()->addMedium(MediumType::Book, QStringLiteral("Roman A"), QString(), -1);
    const int moved = window()->addMedium(MediumType::CD, QStringLiteral("Album A"), QString(), -1);
    // Calls the window directly, because the button of a lent medium gives it back and so cannot
    // lend it a second time.
    window()->lendMedium(moved, first);
    window()->lendMedium(kept, first);

    window()->lendMedium(moved, second);

    QCOMPARE(store().loanTable(), (QHash<int, int>{{kept, first}, {moved, second}}));
    verifyLent(moved, samePerson ? QStringLiteral("Person A") : QStringLiteral("Person B"));
    if (samePerson) {
        // The medium lent again moves to the end: it was lent before Roman A, and now stands after
        // it, without a second entry.
        QCOMPARE(lentEntries(window(), first), QStringList({"Roman A (Buch)", "Album A (CD)"}));
    } else {
        QCOMPARE(lentEntries(window(), first), QStringList({"Roman A (Buch)"}));
        QCOMPARE(lentEntries(window(), second), QStringList({"Album A (CD)"}));
        // The store's own list for the first person must have lost the medium too, not just the
        // entry in the window.
        QCOMPARE(store().mediaLentTo(first), QList<int>{kept});
    }

    // Pressing its button now gives it back.
    {
        NoDialogWatch watch;
        QTest::mouseClick(lendButton(moved), Qt::LeftButton);
        QVERIFY2(!watch.seen(), "returning asked a question");
    }
    verifyAvailable(moved, QStringLiteral("Album A"));
    QCOMPARE(lentEntries(window(), first), QStringList({"Roman A (Buch)"}));
    // With the same person, second equals first, so the medium that was kept is still expected
    // there.
    QCOMPARE(lentEntries(window(), second), samePerson ? QStringList({"Roman A (Buch)"}) : QStringList());
    QCOMPARE(store().loanTable(), (QHash<int, int>{{kept, first}}));
}

// The pop-up list of the borrower choice shows each choice whole: the name
// and, beside it, the "ID: n" that tells persons of the same name apart,
// however many persons there are.
void TestLending::popupShowsEveryChoiceWhole_data()
{
    QTest::addColumn<int>("persons");
    QTest::newRow("three") << 3;
    QTest::newRow("2,000") << 2000;
}

void TestLending::popupShowsEveryChoiceWhole()
{
    QFETCH(int, persons);
    for (int i = 0; i < persons; ++i) {
        // Persons 0, 7, 14 and so on get a long name, the others are all "Kim" and differ by ID
        // alone. Three persons give one long name, 2,000 give 286.
        window()->addPerson(i % 7 == 0 ? QStringLiteral("Eine Person mit recht langem Namen %1").arg(i)
                                       : QStringLiteral("Kim"),
                            -1);
    }
    const int medium = window()->addMedium(MediumType::Book, QStringLiteral("Roman"), QString(), -1);
    const LendDialog seen = pressLend(medium, [](QInputDialog *dialog) {
        // A failed check returns from the lambda early; the guard closes the dialog even then, so
        // that the click in pressLend can come back.
        auto close = qScopeGuard([dialog] { dialog->reject(); });
        auto *choice = dialog->findChild<QComboBox *>();
        QVERIFY(choice);
        choice->showPopup();
        // Guards run in reverse order, so the pop-up is hidden before the dialog under it is
        // rejected.
        auto closePopup = qScopeGuard([choice] { choice->hidePopup(); });
        QAbstractItemView *view = choice->view();
        QTRY_VERIFY(view->isVisible());
        const QFontMetrics metrics = view->fontMetrics();
        // The delegate measures with the font in this option, so it is given the view's own;
        // another font would make the needed width meaningless.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.font = view->font();
        option.fontMetrics = metrics;
        for (int row = 0; row < choice->count(); ++row) {
            const QModelIndex index = choice->model()->index(row, 0);
            const QStringList parts = choice->itemText(row).split(QLatin1Char('\t'));
            QCOMPARE(parts.size(), 2);
            // Each part takes its room in the item, and the item its room in the list.
            const int needed = view->itemDelegate()->sizeHint(option, index).width();
            // The trimmed ID part drops the blank after the tab, so the bound is the bare text of
            // both parts side by side.
            QVERIFY2(needed >= metrics.horizontalAdvance(parts.at(0)) + metrics.horizontalAdvance(parts.at(1).trimmed()),
                     qPrintable(choice->itemText(row)));
            // The viewport excludes a vertical scroll bar, so with 2,000 persons the room it takes
            // away is accounted for.
            QVERIFY2(view->viewport()->width() >= needed,
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(choice->itemText(row)).arg(view->viewport()->width()).arg(needed)));
        }
    });
    QVERIFY(seen.shown);
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestLending)
#include "tst_lending.moc"
