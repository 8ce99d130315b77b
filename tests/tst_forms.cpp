/*
 * Drives a shown main window through its two add forms with simulated keys and clicks, then
 * compares the outcome in the lending store, in the list rows and in the input fields. Qt Test
 * calls init() and cleanup() around each test function and each data row, so they share nothing
 * but the freshly built window. A slot ending in _data fills the table from which the slot of the
 * same name fetches its values, run once per row. Widgets are reached by object name, and a test
 * that needs the person form brings up its tab page first.
 */
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace RowReading;
using TestSupport::EmptyWindow;

// The two input forms below the lists: the type choice and its detail field,
// the checks of the add buttons, what they hand on and what they leave behind.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void detailFieldStates_data();
    void detailFieldStates();
    void refusesEmptyTitle_data();
    void refusesEmptyTitle();
    void refusesEmptyName();
    void addsMediumOfSelectedType_data();
    void addsMediumOfSelectedType();
    void addsPerson_data();
    void addsPerson();
    void tabsAndLineBreaksBecomeBlanks_data();
    void tabsAndLineBreaksBecomeBlanks();
    void returnAdds_data();
    void returnAdds();
    void addsOnCompletedClickOnly_data();
    void addsOnCompletedClickOnly();
    void newRowComesIntoView_data();
    void newRowComesIntoView();

private:
    // Looks through the whole widget tree below the window. findChild() gives null unless both the
    // object name and the type T match, so the names used here have to stay equal to those set in
    // the window.
    template <class T>
    T *child(const QString &name) const
    {
        return fixture->window->findChild<T *>(name);
    }
    QComboBox *typeChoice() const { return child<QComboBox>(QStringLiteral("addMediaType")); }
    QLineEdit *titleField() const { return child<QLineEdit>(QStringLiteral("addMediaTitle")); }
    QLineEdit *detailField() const { return child<QLineEdit>(QStringLiteral("addMediaDetail")); }
    QLineEdit *nameField() const { return child<QLineEdit>(QStringLiteral("addPersonName")); }
    QPushButton *addMedium() const { return child<QPushButton>(QStringLiteral("addMediumButton")); }
    QPushButton *addPerson() const { return child<QPushButton>(QStringLiteral("addPersonButton")); }

    void select(const QString &item) const;
    void showPersonPage() const;
    // Both counts come from the store, not from the rows on screen. The tests check the lists
    // separately, so a medium or person stored without a row, or the reverse, is noticed.
    int mediaCount() const { return fixture->window->lendingStore().allMediaMap().size(); }
    int personCount() const { return fixture->window->lendingStore().allPersonsMap().size(); }

    // Holds a window only between init() and cleanup(). The helpers above dereference it and may
    // be called only in that span.
    std::unique_ptr<EmptyWindow> fixture;
};

void TestForms::init()
{
    fixture.reset(new EmptyWindow);
    fixture->window->show();
    // isVisible() is true for a child only when its ancestors are shown too, so the visibility
    // checks in the tests depend on the window being up by now.
    QVERIFY(QTest::qWaitForWindowExposed(fixture->window.get()));
}

void TestForms::cleanup()
{
    // Destroys the window before the next init() builds another, so no two of them exist at once
    // and no stored entry carries over to the next row.
    fixture.reset();
}

// Picks an item of the type choice as the user does, which emits the
// choice's change signal.
void TestForms::select(const QString &item) const
{
    // findText() compares the whole text by default and gives -1 for an unknown item. Without the
    // check, setCurrentIndex(-1) would silently leave nothing selected. The change signal comes
    // only if the index differs from the current one, so picking the current item again triggers
    // nothing.
    const int index = typeChoice()->findText(item);
    QVERIFY2(index >= 0, qPrintable(item));
    typeChoice()->setCurrentIndex(index);
}

void TestForms::showPersonPage() const
{
    // Page 1 holds the person form. The check that follows proves this through the button, which
    // is not visible while another page is in front.
    child<QTabWidget>(QStringLiteral("dbtabs"))->setCurrentIndex(1);
    QVERIFY(addPerson()->isVisible());
}

void TestForms::detailFieldStates_data()
{
    // Each step selects an item of the type choice, or with a leading "+"
    // types the rest into the detail field.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("text");

    // No steps at all: this pins down what the window sets up by itself, before any change signal.
    QTest::newRow("at start") << QStringList{} << false << "" << "";
    QTest::newRow("Buch") << QStringList{"Buch"} << true << "Autor" << "";
    QTest::newRow("CD") << QStringList{"CD"} << true << "Interpret" << "";
    QTest::newRow("DVD") << QStringList{"DVD"} << true << "Regisseur" << "";
    QTest::newRow("text kept from Buch to CD")
        << QStringList{"Buch", "+Autor A", "CD"} << true << "Interpret" << "Autor A";
    QTest::newRow("text kept from DVD to Buch")
        << QStringList{"DVD", "+Regie A", "Buch"} << true << "Autor" << "Regie A";
    QTest::newRow("- empties and hides, placeholder stays")
        << QStringList{"Buch", "+Autor A", "-"} << false << "Autor" << "";
    // Traced: "Buch" shows the field, "Autor A" is typed, "-" hides the field and clears it, "DVD"
    // shows it again with its own placeholder and no text. The old text must not return with the
    // field.
    QTest::newRow("DVD after - shows it empty")
        << QStringList{"Buch", "+Autor A", "-", "DVD"} << true << "Regisseur" << "";
}

void TestForms::detailFieldStates()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, shown);
    QFETCH(QString, placeholder);
    QFETCH(QString, text);

    for (const QString &step : steps) {
        // No item of the type choice used here begins with "+", so the prefix tells the two kinds
        // of step apart. "+Autor A" types "Autor A", "CD" selects CD.
        if (step.startsWith(QLatin1Char('+')))
            QTest::keyClicks(detailField(), step.mid(1));
        else
            select(step);
    }
    QCOMPARE(detailField()->isVisible(), shown);
    QCOMPARE(detailField()->placeholderText(), placeholder);
    QCOMPARE(detailField()->text(), text);
    // The title field and the button have to stay visible in each of these states; only the detail
    // field comes and goes.
    QVERIFY(titleField()->isVisible());
    QVERIFY(addMedium()->isVisible());
}

void TestForms::refusesEmptyTitle_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("detail");

    QTest::newRow("nothing typed") << "-" << "";
    // A detail alone is not enough, and after the refusal both the detail and the chosen type must
    // still be there, so that the user only has to add the title.
    QTest::newRow("only a detail") << "Buch" << "Autor A";
}

void TestForms::refusesEmptyTitle()
{
    QFETCH(QString, item);
    QFETCH(QString, detail);

    select(item);
    QTest::keyClicks(detailField(), detail);
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Has to be armed before the click: the box opens and closes while the click is being handled,
    // and the text is compared directly afterwards. If no box appears, message stays empty and the
    // comparison fails.
    TestSupport::acceptNextMessageBox(&message, &icon);
    QTest::mouseClick(addMedium(), Qt::LeftButton);

    QCOMPARE(message, QStringLiteral("Bitte einen Titel eingeben."));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(mediaCount(), 0);
    QVERIFY(onlyRowsThenSpacer(mediaList(fixture->window.get()), 0));
    QCOMPARE(detailField()->text(), detail);
    QCOMPARE(typeChoice()->currentText(), item);
}

void TestForms::refusesEmptyName()
{
    showPersonPage();
    QString message;
    // Starts as NoIcon, so that Warning can only have come from the box itself.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    TestSupport::acceptNextMessageBox(&message, &icon);
    QTest::mouseClick(addPerson(), Qt::LeftButton);

    QCOMPARE(message, QStringLiteral("Bitte einen Namen eingeben."));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(personCount(), 0);
    QVERIFY(onlyRowsThenSpacer(personList(fixture->window.get()), 0));
}

void TestForms::addsMediumOfSelectedType_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("toolTip");

    // The type numbers run Buch 0, CD 1, DVD 2 and "-" 3. The tool tip has three lines, and the
    // last is a lone "-" when there is no detail, even for a type that could have one.
    QTest::newRow("-") << "-" << "Skript A" << "" << 3 << "Typ: -\nTitel: Skript A\n-";
    QTest::newRow("Buch") << "Buch" << "Roman A" << "Autor A" << 0 << "Typ: Buch\nTitel: Roman A\nAutor: Autor A";
    QTest::newRow("Buch without author") << "Buch" << "Roman B" << "" << 0 << "Typ: Buch\nTitel: Roman B\n-";
    QTest::newRow("CD") << "CD" << "Album A" << "Gruppe A" << 1 << "Typ: CD\nTitel: Album A\nInterpret: Gruppe A";
    QTest::newRow("DVD") << "DVD" << "Film A" << "Regie A" << 2 << "Typ: DVD\nTitel: Film A\nRegisseur: Regie A";
    // Only an empty title is refused; blanks count as text and are not trimmed. Three blanks typed
    // therefore give four after "Titel:", one from the label and three from the title.
    QTest::newRow("blank-only title") << "CD" << "   " << "" << 1 << "Typ: CD\nTitel:    \n-";
    QTest::newRow("blanks around") << "DVD" << " Film B " << " Regie B " << 2
                                   << "Typ: DVD\nTitel:  Film B \nRegisseur:  Regie B ";
}

void TestForms::addsMediumOfSelectedType()
{
    QFETCH(QString, item);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(int, type);
    QFETCH(QString, toolTip);

    select(item);
    // Taken before the add, because the expected state depends on the item: hidden for "-", shown
    // with a placeholder for the others. The end of the test compares against these values.
    const bool shown = detailField()->isVisible();
    const QString placeholder = detailField()->placeholderText();
    QTest::keyClicks(titleField(), title);
    QTest::keyClicks(detailField(), detail);
    QTest::mouseClick(addMedium(), Qt::LeftButton);

    const QMap<int, Medium *> media = fixture->window->lendingStore().allMediaMap();
    // With exactly one entry, first() must be the new medium, whatever id it was given.
    QCOMPARE(media.size(), 1);
    const Medium *medium = media.first();
    QCOMPARE(medium->type(), type);
    QCOMPARE(medium->title(), title);
    QCOMPARE(mediumDetail(*medium), detail);
    QWidget *list = mediaList(fixture->window.get());
    QCOMPARE(rowIds(list), QStringList{QString::number(medium->id())});
    QCOMPARE(rowTexts(list, QStringLiteral("title")), QStringList{title});
    // A row widget carries the decimal id of its medium as object name, which is how it is found
    // here.
    QCOMPARE(list->findChild<QWidget *>(QString::number(medium->id()))->toolTip(), toolTip);

    // The texts are gone, the choice and the detail field stay as they were.
    QCOMPARE(titleField()->text(), QString());
    QCOMPARE(detailField()->text(), QString());
    QCOMPARE(typeChoice()->currentText(), item);
    QCOMPARE(detailField()->isVisible(), shown);
    QCOMPARE(detailField()->placeholderText(), placeholder);
    QCOMPARE(titleField()->placeholderText(), QStringLiteral("Titel"));
}

void TestForms::addsPerson_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("name") << "Person A";
    // As with titles, blanks are accepted as a name and stored unchanged.
    QTest::newRow("blank-only name") << "  ";
    QTest::newRow("blanks around") << " Person B ";
}

void TestForms::addsPerson()
{
    QFETCH(QString, name);

    showPersonPage();
    QTest::keyClicks(nameField(), name);
    QTest::mouseClick(addPerson(), Qt::LeftButton);

    const QMap<int, Person *> persons = fixture->window->lendingStore().allPersonsMap();
    QCOMPARE(persons.size(), 1);
    QCOMPARE(persons.first()->name(), name);
    QWidget *list = personList(fixture->window.get());
    // The key in the person map is the id that the row shows as its object name.
    QCOMPARE(rowIds(list), QStringList{QString::number(persons.firstKey())});
    QCOMPARE(rowTexts(list, QStringLiteral("name")), QStringList{name});
    QCOMPARE(nameField()->text(), QString());
    QCOMPARE(nameField()->placeholderText(), QStringLiteral("Name"));
    // The two forms are independent: adding a person must not create a medium.
    QCOMPARE(mediaCount(), 0);
}

void TestForms::tabsAndLineBreaksBecomeBlanks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("stored");

    QTest::newRow("title, tab") << "addMediaTitle" << "Teil 1\tTeil 2" << "Teil 1 Teil 2";
    QTest::newRow("title, line feed") << "addMediaTitle" << "Zeile 1\nZeile 2" << "Zeile 1 Zeile 2";
    // Each character is replaced by one blank, and runs are not merged: CR LF is two characters
    // and becomes two blanks.
    QTest::newRow("title, CR LF") << "addMediaTitle" << "Zeile 1\r\nZeile 2" << "Zeile 1  Zeile 2";
    // A lone line feed becomes a single blank, which is not empty, so the title is accepted
    // instead of refused.
    QTest::newRow("title, only a line feed") << "addMediaTitle" << "\n" << " ";
    QTest::newRow("detail, carriage return") << "addMediaDetail" << "Autor\rA" << "Autor A";
    // Nothing is trimmed at the ends either: tab, A, line feed, B, carriage return becomes blank,
    // A, blank, B, blank.
    QTest::newRow("detail, all three") << "addMediaDetail" << "\tA\nB\r" << " A B ";
    QTest::newRow("name, tab") << "addPersonName" << "Person\tA" << "Person A";
    QTest::newRow("name, lines") << "addPersonName" << "Person\nA\r\n" << "Person A  ";
}

void TestForms::tabsAndLineBreaksBecomeBlanks()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, stored);

    const bool ofPerson = field == QLatin1String("addPersonName");
    if (ofPerson) {
        showPersonPage();
    } else {
        select(QStringLiteral("Buch"));
        // Both fields get known text first and one is overwritten below. This way the title is
        // never empty when the detail is under test, and the untouched field can be checked as
        // well.
        QTest::keyClicks(titleField(), QStringLiteral("Titel A"));
        QTest::keyClicks(detailField(), QStringLiteral("Autor A"));
    }
    auto *edit = child<QLineEdit>(field);
    edit->clear();
    // insert() enters the string as it is. Typed as a key, a tab would move the focus instead of
    // ending up in the text.
    edit->insert(pasted);
    QCOMPARE(edit->text(), pasted); // the field itself keeps them
    QTest::mouseClick(ofPerson ? addPerson() : addMedium(), Qt::LeftButton);
    QCOMPARE(edit->text(), QString());

    const LendingStore &store = fixture->window->lendingStore();
    if (ofPerson) {
        QCOMPARE(store.allPersonsMap().size(), 1);
        QCOMPARE(store.allPersonsMap().first()->name(), stored);
        QCOMPARE(rowTexts(personList(fixture->window.get()), QStringLiteral("name")), QStringList{stored});
        return;
    }
    QCOMPARE(store.allMediaMap().size(), 1);
    const Medium *medium = store.allMediaMap().first();
    const bool ofTitle = field == QLatin1String("addMediaTitle");
    QCOMPARE(medium->title(), ofTitle ? stored : QStringLiteral("Titel A"));
    QCOMPARE(mediumDetail(*medium), ofTitle ? QStringLiteral("Autor A") : stored);
    QWidget *row = mediaList(fixture->window.get())->findChild<QWidget *>(QString::number(medium->id()));
    QVERIFY(row);
    // Three lines need exactly two line feeds. One left over from the title or the detail would
    // raise the count and break the layout of the tool tip.
    QCOMPARE(row->toolTip().count(QLatin1Char('\n')), 2);
    QVERIFY(!row->toolTip().contains(QLatin1Char('\t')));
    QVERIFY(!row->toolTip().contains(QLatin1Char('\r')));
}

void TestForms::returnAdds_data()
{
    QTest::addColumn<QString>("field"); // where Return is pressed
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("title"); // typed into the title field first
    QTest::addColumn<int>("media");     // stored afterwards
    QTest::addColumn<int>("persons");
    QTest::addColumn<QString>("refusal"); // the message, if any

    QTest::newRow("title, Return") << "addMediaTitle" << Qt::Key_Return << "Titel A" << 1 << 0 << "";
    // Return and the keypad's Enter are different key codes, so each needs its own row.
    QTest::newRow("title, Enter") << "addMediaTitle" << Qt::Key_Enter << "Titel A" << 1 << 0 << "";
    QTest::newRow("detail") << "addMediaDetail" << Qt::Key_Return << "Titel A" << 1 << 0 << "";
    // The media form is filled in here too, yet no medium may be stored: Return acts only on the
    // form whose field received it.
    QTest::newRow("name") << "addPersonName" << Qt::Key_Return << "Titel A" << 0 << 1 << "";
    QTest::newRow("title empty") << "addMediaTitle" << Qt::Key_Return << "" << 0 << 0
                                 << "Bitte einen Titel eingeben.";
    QTest::newRow("detail, title empty") << "addMediaDetail" << Qt::Key_Enter << "" << 0 << 0
                                         << "Bitte einen Titel eingeben.";
}

// Return or Enter in a text field of a form adds exactly as the form's button
// does, refusal included; after an add the focus is in the form's first text
// field, ready for the next entry.
void TestForms::returnAdds()
{
    QFETCH(QString, field);
    QFETCH(Qt::Key, key);
    QFETCH(QString, title);
    QFETCH(int, media);
    QFETCH(int, persons);
    QFETCH(QString, refusal);

    select(QStringLiteral("Buch"));
    QTest::keyClicks(titleField(), title);
    QTest::keyClicks(detailField(), QStringLiteral("Autor A"));
    // Keys are sent straight to the given widget, so the name field can be filled before its page
    // is brought up. The text serves as input in the person row and, in the media rows, as proof
    // that the other form is left alone.
    QTest::keyClicks(nameField(), QStringLiteral("Person A"));
    const bool ofPerson = field == QLatin1String("addPersonName");
    if (ofPerson)
        showPersonPage();
    // QApplication::focusWidget() reports a field only while its window is active. Without this
    // wait the focus checks further down could not hold.
    QApplication::setActiveWindow(fixture->window.get());
    QVERIFY(QTest::qWaitForWindowActive(fixture->window.get()));

    auto *edit = child<QLineEdit>(field);
    edit->setFocus();
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Armed only where a refusal is due. In the other rows message stays empty and so equals the
    // empty refusal.
    if (!refusal.isEmpty())
        TestSupport::acceptNextMessageBox(&message, &icon);
    QTest::keyClick(edit, key);
    QApplication::processEvents();

    QCOMPARE(mediaCount(), media);
    QCOMPARE(personCount(), persons);
    QCOMPARE(message, refusal);
    // A refusal leaves the typed detail in place. The checks below apply to a successful add, so
    // the row ends here.
    if (!refusal.isEmpty()) {
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(detailField()->text(), QStringLiteral("Autor A"));
        return;
    }
    // In the rows that get this far exactly one of media and persons is 1, so the media count
    // alone tells which form did the add.
    if (media == 1) {
        const Medium *medium = fixture->window->lendingStore().allMediaMap().first();
        QCOMPARE(medium->title(), title);
        QCOMPARE(medium->type(), int(MediumType::Book));
        QCOMPARE(mediumDetail(*medium), QStringLiteral("Autor A"));
        QCOMPARE(titleField()->text(), QString());
        QCOMPARE(detailField()->text(), QString());
        QCOMPARE(nameField()->text(), QStringLiteral("Person A"));
    } else {
        QCOMPARE(fixture->window->lendingStore().allPersonsMap().first()->name(), QStringLiteral("Person A"));
        QCOMPARE(nameField()->text(), QString());
        QCOMPARE(titleField()->text(), title);
    }
    // For the row that presses Return in the detail field, this means the focus has moved back to
    // the title field.
    QCOMPARE(QApplication::focusWidget(), ofPerson ? nameField() : titleField());

    // A second Return with the field now empty is refused and adds nothing.
    TestSupport::acceptNextMessageBox(&message, &icon);
    // Goes to whichever field has the focus now, not to edit: after the detail row that is the
    // title field.
    QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
    QCOMPARE(mediaCount(), media);
    QCOMPARE(personCount(), persons);
    QCOMPARE(message, ofPerson ? QStringLiteral("Bitte einen Namen eingeben.")
                               : QStringLiteral("Bitte einen Titel eingeben."));
}

void TestForms::addsOnCompletedClickOnly_data()
{
    QTest::addColumn<bool>("ofPerson");
    QTest::newRow("medium") << false;
    QTest::newRow("person") << true;
}

void TestForms::addsOnCompletedClickOnly()
{
    QFETCH(bool, ofPerson);

    QPushButton *button = ofPerson ? addPerson() : addMedium();
    QLineEdit *field = ofPerson ? nameField() : titleField();
    if (ofPerson)
        showPersonPage();
    QTest::keyClicks(field, QStringLiteral("Eintrag A"));
    // Counts afresh at each call, so the same lambda serves before and after each action.
    auto count = [&] { return ofPerson ? personCount() : mediaCount(); };

    // Pressed, then left with the mouse button still down, and released
    // outside: the user changed their mind, and nothing is added.
    QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(count(), 0);
    // 20 pixels beyond the right edge at half the height, so clearly off the button in button
    // coordinates.
    const QPoint outside(button->width() + 20, button->height() / 2);
    // Built by hand because the event must report the left button as still held. QAbstractButton
    // ignores moves without it and would not leave its pressed look.
    QMouseEvent move(QEvent::MouseMove, outside, button->mapToGlobal(outside), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &move);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, outside);
    QCOMPARE(count(), 0);
    QCOMPARE(field->text(), QStringLiteral("Eintrag A"));

    // A click adds, and so does Space on the button.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(count(), 1);
    QTest::keyClicks(field, QStringLiteral("Eintrag B"));
    // The add before moved the work back to the text field, so the button takes the focus again.
    // keyClick() sends press and release, and a push button acts on the release of Space.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(count(), 2);
}

void TestForms::newRowComesIntoView_data()
{
    QTest::addColumn<bool>("ofPerson");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("scrolledDown"); // where the list stands before

    // Each row starts with the list scrolled away from where the new entry will land: at the top
    // for "Zebra", at the bottom for "Aal". Otherwise the row might be in sight without any
    // scrolling.
    QTest::newRow("medium at the end") << false << "Zebra" << false;
    QTest::newRow("medium at the top") << false << "Aal" << true;
    // Sorts right after "Eintrag 30", halfway down the 60 entries, so scrolling simply to either
    // end would not do.
    QTest::newRow("medium in the middle") << false << "Eintrag 30a" << false;
    QTest::newRow("person at the end") << true << "Zora" << false;
    QTest::newRow("person at the top") << true << "Anna" << true;
}

// A row added through the form is scrolled into sight in a long list, while
// the keyboard focus goes to the form's first text field for the next entry.
void TestForms::newRowComesIntoView()
{
    QFETCH(bool, ofPerson);
    QFETCH(QString, text);
    QFETCH(bool, scrolledDown);

    MainWindow *window = fixture->window.get();
    for (int i = 0; i < 60; ++i) {
        // Padded to two digits, 5 becomes "Eintrag 05", which keeps the alphabetical order equal
        // to the numerical one.
        const QString entry = QStringLiteral("Eintrag %1").arg(i, 2, 10, QLatin1Char('0'));
        if (ofPerson)
            window->addPerson(entry, -1);
        else
            window->addMedium(3, entry, QString(), -1);
    }
    if (ofPerson)
        showPersonPage();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *area = child<QScrollArea>(ofPerson ? QStringLiteral("allPersons") : QStringLiteral("allMedia"));
    // The scroll range is known only after the layout has run. While the maximum is still 0,
    // setValue() would be clamped to 0 and the list could not start at the bottom.
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    area->verticalScrollBar()->setValue(scrolledDown ? area->verticalScrollBar()->maximum() : 0);

    QLineEdit *field = ofPerson ? nameField() : titleField();
    QPushButton *button = ofPerson ? addPerson() : addMedium();
    QTest::keyClicks(field, text);
    // Puts the focus on the button, so that finding it in the text field at the end is the work of
    // the add.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    // Lets pending layout and scroll events run before positions are measured.
    QCoreApplication::processEvents();

    QWidget *list = area->widget();
    // Asked after the add, so the index already counts the new row and can be used in the list's
    // layout. The label comparison below confirms that it points to the right one.
    const int position = window->sortedRowIndex(text, !ofPerson);
    QWidget *row = list->layout()->itemAt(position)->widget();
    QVERIFY(row);
    // The label's object name is "name" or "title" followed by the row's own object name; a row
    // named 61 would have "title61".
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("%1%2").arg(ofPerson ? "name" : "title", row->objectName()))->text(),
             text);
    // The row's rectangle in viewport coordinates; its top is negative when the row lies above the
    // visible part. contains() asks for the whole row, so one cut off at an edge fails.
    const QRect inViewport(row->mapTo(area->viewport(), QPoint()), row->size());
    QVERIFY2(area->viewport()->rect().contains(inViewport),
             qPrintable(QStringLiteral("row at %1..%2, viewport %3 high")
                            .arg(inViewport.top())
                            .arg(inViewport.bottom())
                            .arg(area->viewport()->height())));
    QCOMPARE(QApplication::focusWidget(), field);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
