/*
 * Clicks or keys the "Löschen" buttons of media and person rows in a real main window, then
 * compares the widgets that remain with the lending store. Each test starts from a fresh window
 * made by init(), fills it through addMedium, addPerson and lendMedium, deletes a row, and checks
 * names, row order and loans. Widgets are looked up by object names built from a fixed word and an
 * ID, so the name helpers must agree with the names the window assigns. A deleted row has to be
 * unfindable as soon as the click returns, while its destruction is checked separately after the
 * deferred deletions are sent.
 */
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace RowReading;
using TestSupport::EmptyWindow;

namespace {

QString idText(int id)
{
    return QString::number(id);
}

// The row widget bears the bare ID and its parts a word in front of it: ID 4 gives "4", "del4",
// "type4", "title4", "lendee4" and "retlend4". A part added to the row needs its name here too, or
// verifyGone() will not look for it.
QStringList mediumRowNames(int id)
{
    const QString n = idText(id);
    return {n, "del" + n, "type" + n, "title" + n, "lendee" + n, "retlend" + n};
}

// The entries of lent media are left out, since "lentItem" names carry the medium's ID, not the
// person's. Tests with loans add those names themselves.
QStringList personRowNames(int id)
{
    const QString n = idText(id);
    return {n, "del" + n, "name" + n, "lent" + n};
}

// rowIds() yields object names, so expected rows given as numbers are turned into texts for the
// comparison.
QStringList ids(std::initializer_list<int> list)
{
    QStringList texts;
    for (int id : list)
        texts.append(idText(id));
    return texts;
}

// Works on its own copy of the list. Used where the order in which the store returns media is not
// part of the check.
QList<int> sorted(QList<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// Deleting media and persons with the "Löschen" buttons of their rows: what
// leaves the lists and the store, and what becomes of the loans involved.
class TestDeleting : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again for each data row, so no row or ID
    // carries over from one case to the next.
    void init();
    void cleanup();

    void availableMedium();
    void lentMedium();
    void personHoldingThreeMedia();
    void personWithoutMedia();
    void lastRowsLeaveOnlyTheSpacer();
    void amongEqualTitles_data();
    void amongEqualTitles();
    void focusAfterKeyboardDelete_data();
    void focusAfterKeyboardDelete();

private:
    // Valid only between init() and cleanup(), as the fixture is null outside them.
    MainWindow *window() const { return fixture->window.get(); }
    const LendingStore &store() const { return fixture->window->lendingStore(); }
    QWidget *media() const { return mediaList(window()); }
    QWidget *persons() const { return personList(window()); }

    // The checks in these helpers return from the helper alone: a failure is recorded, but the
    // calling test function goes on.
    void pressDelete(QWidget *list, int id) const;
    void verifyGone(QWidget *list, const QStringList &names) const;
    void verifyAvailable(int mediumId, const QString &title) const;
    void verifyLentTo(int mediumId, const QString &name) const;

    std::unique_ptr<EmptyWindow> fixture;
};

void TestDeleting::init()
{
    fixture.reset(new EmptyWindow);
    window()->show();
    // The delete button must be visible to pass the check in pressDelete(), so the window has to
    // be on screen before a test begins.
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void TestDeleting::cleanup()
{
    // Runs after a failed test as well, so the window is gone before the next init().
    fixture.reset();
}

// Shows the page of the list and presses the delete button of the row.
void TestDeleting::pressDelete(QWidget *list, int id) const
{
    // Page 0 holds the media and page 1 the persons. A button on the page that is not current
    // counts as invisible and would fail the check below.
    window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(list == media() ? 0 : 1);
    QCoreApplication::processEvents(); // the layouts show new rows from the event loop
    auto *button = list->findChild<QPushButton *>(QStringLiteral("del") + idText(id));
    QVERIFY2(button, qPrintable(QStringLiteral("no delete button for %1").arg(id)));
    QCOMPARE(button->text(), QStringLiteral("Löschen"));
    QVERIFY(button->isVisible());
    // The click is delivered before this call returns, so callers can check the result at once
    // without waiting.
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestDeleting::verifyGone(QWidget *list, const QStringList &names) const
{
    // The search covers all descendants and any QObject. It runs before the tests send the
    // deferred deletions, so a row that merely waits for its destruction must already be out of
    // the list.
    for (const QString &name : names)
        QVERIFY2(!list->findChild<QObject *>(name), qPrintable(name + QStringLiteral(" is still there")));
}

// Checks three places that must agree: the empty lendee label, the button that offers lending
// again, and the loan table.
void TestDeleting::verifyAvailable(int mediumId, const QString &title) const
{
    auto *lendee = media()->findChild<QLabel *>(QStringLiteral("lendee") + idText(mediumId));
    auto *button = media()->findChild<QPushButton *>(QStringLiteral("retlend") + idText(mediumId));
    QVERIFY(lendee && button);
    QCOMPARE(lendee->text(), QString());
    QCOMPARE(button->text(), QStringLiteral("Ausleihen"));
    // For medium 4 titled "Alpha" this expects "Leihe Medium 4 aus: Alpha".
    QCOMPARE(button->toolTip(), QStringLiteral("Leihe Medium %1 aus: %2").arg(mediumId).arg(title));
    // The loan table is keyed by medium ID with the person's ID as value, so contains() asks
    // whether the medium is lent.
    QVERIFY(!store().loanTable().contains(mediumId));
}

// Looks at the widgets of both pages only; callers compare the store themselves.
void TestDeleting::verifyLentTo(int mediumId, const QString &name) const
{
    auto *lendee = media()->findChild<QLabel *>(QStringLiteral("lendee") + idText(mediumId));
    auto *button = media()->findChild<QPushButton *>(QStringLiteral("retlend") + idText(mediumId));
    QVERIFY(lendee && button);
    QCOMPARE(lendee->text(), name);
    QCOMPARE(button->text(), QStringLiteral("Zurück geben"));
    // Found anywhere in the persons list, so this does not show under which person the entry
    // stands. lentEntries() covers that.
    QVERIFY(persons()->findChild<QLabel *>(QStringLiteral("lentItem") + idText(mediumId)));
}

void TestDeleting::availableMedium()
{
    const int a = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);
    const int b = window()->addMedium(MediumType::CD, QStringLiteral("Bravo"), QStringLiteral("Gruppe A"), -1);
    const int c = window()->addMedium(MediumType::DVD, QStringLiteral("Charlie"), QString(), -1);
    // A QPointer turns null when its widget is destroyed, which lets the test tell a destroyed row
    // from one that was only taken out of the list.
    QPointer<QWidget> row = media()->findChild<QWidget *>(idText(b));
    QVERIFY(row);

    pressDelete(media(), b);

    verifyGone(media(), mediumRowNames(b));
    QVERIFY(!store().hasMedium(b));
    QVERIFY(!store().findMedium(b));
    QCOMPARE(rowIds(media()), ids({a, c}));
    QVERIFY(onlyRowsThenSpacer(media(), 2));
    // Deferred deletions otherwise wait for the event loop. The null receiver sends them for all
    // objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(row.isNull());

    // The list still places new rows right.
    const int beta = window()->addMedium(MediumType::Book, QStringLiteral("Beta"), QString(), -1);
    const int delta = window()->addMedium(MediumType::Book, QStringLiteral("Delta"), QString(), -1);
    // Beta goes between Alpha and Charlie, and Delta to the end, so the gap left by Bravo upsets
    // neither position.
    QCOMPARE(rowIds(media()), ids({a, beta, c, delta}));
    // Bravo would stand after Alpha (0) and Beta (1), hence 2.
    QCOMPARE(window()->sortedRowIndex(QStringLiteral("Bravo"), true), 2);
}

void TestDeleting::lentMedium()
{
    const int person = window()->addPerson(QStringLiteral("Person A"), -1);
    const int a = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);
    const int b = window()->addMedium(MediumType::CD, QStringLiteral("Bravo"), QString(), -1);
    const int c = window()->addMedium(MediumType::Other, QStringLiteral("Charlie"), QString(), -1);
    // Lent in the order Charlie, Alpha, Bravo, which is neither the order of IDs nor of titles.
    // The entries are thus shown to follow the order of lending, before and after the deletion.
    for (int medium : {c, a, b})
        window()->lendMedium(medium, person);
    QCOMPARE(lentEntries(window(), person), QStringList({"Charlie", "Alpha (Buch)", "Bravo (CD)"}));
    QPointer<QWidget> entry = persons()->findChild<QWidget *>(QStringLiteral("lentItem") + idText(a));
    QVERIFY(entry);

    pressDelete(media(), a);

    verifyGone(media(), mediumRowNames(a));
    verifyGone(persons(), {QStringLiteral("lentItem") + idText(a)});
    QCOMPARE(lentEntries(window(), person), QStringList({"Charlie", "Bravo (CD)"}));
    QVERIFY(!store().hasMedium(a));
    QVERIFY(!store().loanTable().contains(a));
    // Compared as sorted lists, so only the set of remaining loans matters here; the order was
    // checked through the entries above.
    QCOMPARE(sorted(store().mediaLentTo(person)), sorted({b, c}));
    QCOMPARE(rowIds(media()), ids({b, c}));
    QCOMPARE(rowIds(persons()), ids({person}));
    verifyLentTo(b, QStringLiteral("Person A"));
    verifyLentTo(c, QStringLiteral("Person A"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(entry.isNull());
}

void TestDeleting::personHoldingThreeMedia()
{
    const int holder = window()->addPerson(QStringLiteral("Person A"), -1);
    const int other = window()->addPerson(QStringLiteral("Person B"), -1);
    const int a = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);
    const int b = window()->addMedium(MediumType::CD, QStringLiteral("Bravo"), QString(), -1);
    const int c = window()->addMedium(MediumType::DVD, QStringLiteral("Charlie"), QString(), -1);
    const int d = window()->addMedium(MediumType::Other, QStringLiteral("Delta"), QString(), -1);
    for (int medium : {b, a, c})
        window()->lendMedium(medium, holder);
    // A loan to someone else, which must survive when the holder's three loans end.
    window()->lendMedium(d, other);
    QPointer<QWidget> row = persons()->findChild<QWidget *>(idText(holder));
    QVERIFY(row);

    pressDelete(persons(), holder);

    QStringList names = personRowNames(holder);
    // The entries sit inside the holder's row and have to vanish with it.
    for (int medium : {a, b, c})
        names.append(QStringLiteral("lentItem") + idText(medium));
    verifyGone(persons(), names);
    QVERIFY(!store().hasPerson(holder));
    QCOMPARE(rowIds(persons()), ids({other}));
    QVERIFY(onlyRowsThenSpacer(persons(), 1));

    // The three media stay, each available again.
    QCOMPARE(rowIds(media()), ids({a, b, c, d}));
    verifyAvailable(a, QStringLiteral("Alpha"));
    verifyAvailable(b, QStringLiteral("Bravo"));
    verifyAvailable(c, QStringLiteral("Charlie"));
    // Asking for the media of a person who no longer exists must give an empty list.
    QVERIFY(store().mediaLentTo(holder).isEmpty());

    // The other person's loan is untouched.
    verifyLentTo(d, QStringLiteral("Person B"));
    // Comparing the whole table shows both that the three loans are gone and that nothing else
    // changed. The extra parentheses keep the macro from splitting its arguments at the comma
    // inside the braces.
    QCOMPARE(store().loanTable(), (QHash<int, int>{{d, other}}));
    QCOMPARE(lentEntries(window(), other), QStringList{"Delta"});

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(row.isNull());
}

void TestDeleting::personWithoutMedia()
{
    const int p1 = window()->addPerson(QStringLiteral("Person A"), -1);
    const int p2 = window()->addPerson(QStringLiteral("Person B"), -1);
    const int p3 = window()->addPerson(QStringLiteral("Person C"), -1);
    const int medium = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);
    window()->lendMedium(medium, p3);

    // Deletes the middle person, so a row on either side has to stay, one of them with a loan.
    pressDelete(persons(), p2);

    verifyGone(persons(), personRowNames(p2));
    QVERIFY(!store().hasPerson(p2));
    QCOMPARE(rowIds(persons()), ids({p1, p3}));
    QCOMPARE(rowIds(media()), ids({medium}));
    verifyLentTo(medium, QStringLiteral("Person C"));
    QCOMPARE(store().loanTable(), (QHash<int, int>{{medium, p3}}));
    QCOMPARE(lentEntries(window(), p3), QStringList{"Alpha (Buch)"});
}

void TestDeleting::lastRowsLeaveOnlyTheSpacer()
{
    const int person = window()->addPerson(QStringLiteral("Person A"), -1);
    const int medium = window()->addMedium(MediumType::CD, QStringLiteral("Album A"), QString(), -1);
    window()->lendMedium(medium, person);

    // The medium is still lent here, so its deletion must also empty the person's entries.
    pressDelete(media(), medium);
    QVERIFY(onlyRowsThenSpacer(media(), 0));
    // Counts descendants at every depth, hidden ones included, so nothing of the row may still
    // hang below the list when the click returns.
    QCOMPARE(media()->findChildren<QWidget *>().size(), 0);
    QCOMPARE(lentEntries(window(), person), QStringList());

    pressDelete(persons(), person);
    QVERIFY(onlyRowsThenSpacer(persons(), 0));
    QCOMPARE(persons()->findChildren<QWidget *>().size(), 0);
    QVERIFY(store().allMediaMap().isEmpty());
    QVERIFY(store().allPersonsMap().isEmpty());
    QVERIFY(store().loanTable().isEmpty());

    // The empty lists take new rows again.
    const int again = window()->addMedium(MediumType::CD, QStringLiteral("Album A"), QString(), -1);
    QCOMPARE(rowIds(media()), ids({again}));
    QVERIFY(onlyRowsThenSpacer(media(), 1));
}

void TestDeleting::amongEqualTitles_data()
{
    // An index into the texts of amongEqualTitles(): 2 is the one added last, which stands on top.
    QTest::addColumn<int>("deleted"); // index of insertion
    QTest::newRow("newest") << 2;
    QTest::newRow("middle") << 1;
    QTest::newRow("oldest") << 0;
}

void TestDeleting::amongEqualTitles()
{
    QFETCH(int, deleted);

    // Titles and names that compare equal: the newest stands on top.
    const QStringList texts{"Echo", "echo", "ECHO"};
    QList<int> mediumIds;
    QList<int> personIds;
    for (const QString &text : texts) {
        mediumIds.append(window()->addMedium(MediumType::Book, text, QString(), -1));
        personIds.append(window()->addPerson(text, -1));
    }
    // Sorts before all the equal titles and so takes row 0 of the media list; the persons list has
    // no such row.
    const int before = window()->addMedium(MediumType::Book, QStringLiteral("Alpha"), QString(), -1);

    pressDelete(media(), mediumIds.at(deleted));
    pressDelete(persons(), personIds.at(deleted));

    verifyGone(media(), mediumRowNames(mediumIds.at(deleted)));
    verifyGone(persons(), personRowNames(personIds.at(deleted)));
    QStringList expectedMedia{idText(before)};
    QStringList expectedPersons;
    QStringList expectedTexts;
    // Runs backwards because later additions stand higher. With deleted = 1 the expected texts are
    // "ECHO" (2), then "Echo" (0).
    for (int i = texts.size() - 1; i >= 0; --i) {
        if (i == deleted)
            continue;
        expectedMedia.append(idText(mediumIds.at(i)));
        expectedPersons.append(idText(personIds.at(i)));
        expectedTexts.append(texts.at(i));
    }
    QCOMPARE(rowIds(media()), expectedMedia);
    QCOMPARE(rowIds(persons()), expectedPersons);
    QCOMPARE(rowTexts(persons(), QStringLiteral("name")), expectedTexts);

    // A new equal title still goes on top of its equals.
    const int newest = window()->addMedium(MediumType::Book, QStringLiteral("eCHO"), QString(), -1);
    // Index 1 is the place right below Alpha, above the remaining equals.
    expectedMedia.insert(1, idText(newest));
    QCOMPARE(rowIds(media()), expectedMedia);
}

void TestDeleting::focusAfterKeyboardDelete_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("rows"); // titles or names, added in this order
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QString>("focused"); // whose delete button has the focus then; empty: the form

    // Added out of order on purpose: the list shows Alpha, Beta, Gamma, and the expected focus
    // follows that order.
    const QStringList three{"Beta", "Alpha", "Gamma"};
    QTest::newRow("medium in the middle") << 0 << three << "Beta"
                                          << "Gamma";
    QTest::newRow("first medium") << 0 << three << "Alpha"
                                  << "Beta";
    QTest::newRow("last medium") << 0 << three << "Gamma"
                                 << "Beta";
    QTest::newRow("only medium") << 0 << QStringList{"Alpha"} << "Alpha" << QString();
    QTest::newRow("person in the middle") << 1 << three << "Beta"
                                          << "Gamma";
    QTest::newRow("last person") << 1 << three << "Gamma"
                                 << "Beta";
    QTest::newRow("only person") << 1 << QStringList{"Alpha"} << "Alpha" << QString();
}

// Space on a row's "Löschen" leaves the focus at the same place of the row
// that moves up into the gap, or of the row above the last one, or in the
// form once the list is empty; the next Tab goes on from there, not from the
// top of the window.
void TestDeleting::focusAfterKeyboardDelete()
{
    QFETCH(int, page);
    QFETCH(QStringList, rows);
    QFETCH(QString, deleted);
    QFETCH(QString, focused);

    QHash<QString, int> ids;
    for (const QString &text : rows)
        ids.insert(text, page == 0 ? window()->addMedium(3, text, QString(), -1) : window()->addPerson(text, -1));
    window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
    // The focus widget is reported for the active window only, so activation has to come before
    // any focus check.
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
    QCoreApplication::processEvents(); // the layouts show new rows from the event loop

    QWidget *list = page == 0 ? media() : persons();
    auto *button = list->findChild<QPushButton *>(QStringLiteral("del") + idText(ids.value(deleted)));
    QVERIFY(button);
    button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), button);
    // Sends press and release; a button is clicked on the release.
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(!list->findChild<QWidget *>(idText(ids.value(deleted))));

    // With no row left, the focus belongs on the form of the same page: "addMediaType" for media,
    // "addPersonName" for persons.
    QWidget *expected = focused.isEmpty()
        ? window()->findChild<QWidget *>(page == 0 ? QStringLiteral("addMediaType") : QStringLiteral("addPersonName"))
        : list->findChild<QPushButton *>(QStringLiteral("del") + idText(ids.value(focused)));
    QVERIFY(expected);
    // Checked before events are processed again, so the focus must move during the deletion
    // itself.
    QCOMPARE(QApplication::focusWidget(), expected);

    QCoreApplication::processEvents();
    // Measured after the layouts have closed the gap; the row's earlier position would be too low
    // to compare with.
    const int before = expected->mapToGlobal(QPoint()).y();
    QTest::keyClick(expected, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    QVERIFY(next);
    // Equal height is allowed, because the next stop may be another button in the same row.
    QVERIFY2(next->mapToGlobal(QPoint()).y() >= before,
             qPrintable(QStringLiteral("Tab went up to ") + next->objectName()));
}

QTEST_MAIN(TestDeleting)
#include "tst_deleting.moc"
