// Input a user can throw at the window: very long texts, right-to-left text,
// combining characters, emoji, and a long run of quick random actions. After
// each step the store, the rows and the lent lists must agree, and the files
// saved from the store must read back as the same library.

#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "mainwindow.h"
#include "rowreading.h"
#include "singleline.h"
#include "storeloading.h"
#include "testsupport.h"
#include "titleorder.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTabWidget>
#include <QUndoStack>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>

using TestSupport::EmptyWindow;

namespace {

// The form's type choice: the item index for each type code.
int typeChoiceIndex(int type)
{
    switch (type) {
    case MediumType::Book:
        return 1;
    case MediumType::CD:
        return 2;
    case MediumType::DVD:
        return 3;
    default:
        return 0;
    }
}

QString typeText(int type)
{
    switch (type) {
    case MediumType::Book:
        return QStringLiteral("Buch");
    case MediumType::CD:
        return QStringLiteral("CD");
    case MediumType::DVD:
        return QStringLiteral("DVD");
    default:
        return QStringLiteral("-");
    }
}

QString lentEntryText(const Medium &medium)
{
    const int type = medium.type();
    return type == MediumType::Other ? medium.title() : medium.title() + QStringLiteral(" (") + typeText(type) + ')';
}

// What the library should hold, kept beside the program by the test.
struct ExpectedLibrary
{
    struct MediumEntry
    {
        int type;
        QString title, detail;
    };
    QMap<int, MediumEntry> media;
    QMap<int, QString> persons;
    // (medium, person) in the order the media were lent.
    QList<QPair<int, int>> loans;

    void lend(int mediumId, int personId) { loans.append(qMakePair(mediumId, personId)); }
    void giveBack(int mediumId)
    {
        loans.erase(std::remove_if(loans.begin(), loans.end(),
                                   [mediumId](const QPair<int, int> &loan) { return loan.first == mediumId; }),
                    loans.end());
    }
    void giveBackAllOf(int personId)
    {
        loans.erase(std::remove_if(loans.begin(), loans.end(),
                                   [personId](const QPair<int, int> &loan) { return loan.second == personId; }),
                    loans.end());
    }

    QStringList snapshot() const
    {
        LendingStore store;
        for (auto it = media.cbegin(); it != media.cend(); ++it)
            store.insertMedium(createMedium(it->type, it->title, it->detail), it.key());
        for (auto it = persons.cbegin(); it != persons.cend(); ++it)
            store.insertPerson(new Person(it.value()), it.key());
        for (const auto &loan : loans)
            store.setLoan(loan.first, loan.second);
        return librarySnapshot(store);
    }
};

// The main window of a test, driven through its form and the buttons of its
// rows, as a user drives it.
class Driver
{
public:
    explicit Driver(MainWindow *window) : window(window) {}

    template <class T>
    T *child(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    // Fills in the medium form and presses its add button. Returns the new
    // medium's ID, or -1 when none was added.
    int addMedium(int type, const QString &title, const QString &detail)
    {
        child<QComboBox>(QStringLiteral("addMediaType"))->setCurrentIndex(typeChoiceIndex(type));
        child<QLineEdit>(QStringLiteral("addMediaTitle"))->setText(title);
        child<QLineEdit>(QStringLiteral("addMediaDetail"))->setText(detail);
        return pressAdd(QStringLiteral("addMediumButton"), true);
    }

    int addPerson(const QString &name)
    {
        child<QLineEdit>(QStringLiteral("addPersonName"))->setText(name);
        return pressAdd(QStringLiteral("addPersonButton"), false);
    }

    // Presses a row's button; the delete buttons are named "del" + ID in
    // both lists, so the list is given.
    void pressRowButton(bool ofMedia, const QString &name)
    {
        QWidget *list = ofMedia ? RowReading::mediaList(window) : RowReading::personList(window);
        auto *button = list->findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
        button->click();
    }

    // Presses the lend button of a medium that is not lent and picks the
    // person at index choice of the dialog (in ascending ID order), or
    // cancels the dialog when choice is -1. Returns the number of choices
    // the dialog offered.
    int lend(int mediumId, int choice)
    {
        int offered = -1;
        TestSupport::onNextModal([&offered, choice](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY2(dialog, "the lending dialog did not open");
            const QStringList items = dialog->comboBoxItems();
            offered = items.size();
            if (choice < 0 || choice >= items.size()) {
                dialog->reject();
                return;
            }
            dialog->setTextValue(items.at(choice));
            dialog->accept();
        });
        pressRowButton(true, QStringLiteral("retlend") + QString::number(mediumId));
        return offered;
    }

    MainWindow *const window;

private:
    int pressAdd(const QString &button, bool ofMedia)
    {
        const auto before = ofMedia ? window->lendingStore().allMediaMap().keys()
                                    : window->lendingStore().allPersonsMap().keys();
        child<QPushButton>(button)->click();
        const auto after = ofMedia ? window->lendingStore().allMediaMap().keys()
                                   : window->lendingStore().allPersonsMap().keys();
        for (int id : after) {
            if (!before.contains(id))
                return id;
        }
        return -1;
    }
};

// The alphabetical order of the rows.
bool inRowOrder(const QStringList &keys)
{
    for (int i = 1; i < keys.size(); ++i) {
        if (TitleOrder::less(keys.at(i), keys.at(i - 1)))
            return false;
    }
    return true;
}

// Widgets of a list by object name, gathered in one pass.
QHash<QString, QWidget *> widgetsByName(QWidget *list)
{
    QHash<QString, QWidget *> widgets;
    for (QWidget *widget : list->findChildren<QWidget *>())
        widgets.insert(widget->objectName(), widget);
    return widgets;
}

QString labelText(const QHash<QString, QWidget *> &widgets, const QString &name)
{
    if (auto *label = qobject_cast<QLabel *>(widgets.value(name)))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(widgets.value(name)))
        return button->text();
    return QStringLiteral("<missing %1>").arg(name);
}

// Where the store, the rows and the lent lists disagree; empty when they agree.
QString disagreement(MainWindow *window)
{
    const LendingStore &store = window->lendingStore();
    const QMap<int, Medium *> media = store.allMediaMap();
    const QMap<int, Person *> persons = store.allPersonsMap();
    const QHash<int, int> loans = store.loanTable();

    QWidget *mediaList = RowReading::mediaList(window);
    QWidget *personList = RowReading::personList(window);
    const QStringList mediaRows = RowReading::rowIds(mediaList);
    const QStringList personRows = RowReading::rowIds(personList);
    if (!RowReading::onlyRowsThenSpacer(mediaList, mediaRows.size())
        || !RowReading::onlyRowsThenSpacer(personList, personRows.size()))
        return QStringLiteral("a list holds more than its rows and the spacer at its end");

    auto sortedIds = [](const QStringList &ids) {
        QList<int> numbers;
        for (const QString &id : ids)
            numbers.append(id.toInt());
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    if (sortedIds(mediaRows) != media.keys())
        return QStringLiteral("the media rows are not the stored media");
    if (sortedIds(personRows) != persons.keys())
        return QStringLiteral("the person rows are not the stored persons");

    const QHash<QString, QWidget *> mediaWidgets = widgetsByName(mediaList);
    QStringList titles;
    for (const QString &id : mediaRows) {
        const Medium *medium = media.value(id.toInt());
        titles.append(medium->title());
        if (labelText(mediaWidgets, QStringLiteral("title") + id) != medium->title())
            return QStringLiteral("medium %1 shows another title").arg(id);
        if (labelText(mediaWidgets, QStringLiteral("type") + id) != typeText(medium->type()))
            return QStringLiteral("medium %1 shows another type").arg(id);
        const bool lent = loans.contains(medium->id());
        const QString lendee = lent ? persons.value(loans.value(medium->id()))->name() : QString();
        if (labelText(mediaWidgets, QStringLiteral("lendee") + id) != lendee)
            return QStringLiteral("medium %1 shows another borrower").arg(id);
        const QString buttonText = lent ? QStringLiteral("Zurück geben") : QStringLiteral("Ausleihen");
        if (labelText(mediaWidgets, QStringLiteral("retlend") + id) != buttonText)
            return QStringLiteral("medium %1 has the wrong lend button").arg(id);
    }
    if (!inRowOrder(titles))
        return QStringLiteral("the media rows are out of order");

    const QHash<QString, QWidget *> personWidgets = widgetsByName(personList);
    QStringList names;
    for (const QString &id : personRows) {
        const Person *person = persons.value(id.toInt());
        names.append(person->name());
        if (labelText(personWidgets, QStringLiteral("name") + id) != person->name())
            return QStringLiteral("person %1 shows another name").arg(id);
        QStringList expected;
        for (int mediumId : store.mediaLentTo(person->id()))
            expected.append(lentEntryText(*media.value(mediumId)));
        // In the order the media were lent, newest last.
        const QStringList shown = RowReading::lentEntries(window, person->id());
        if (shown != expected)
            return QStringLiteral("person %1 shows other lent media").arg(id);
    }
    if (!inRowOrder(names))
        return QStringLiteral("the person rows are out of order");
    for (auto it = loans.cbegin(); it != loans.cend(); ++it) {
        if (!media.contains(it.key()) || !persons.contains(it.value()))
            return QStringLiteral("a loan names a medium or person that is gone");
    }
    return QString();
}

// The store's library, saved into the three files' contents and read back.
QStringList savedAndReadBack(const LendingStore &store)
{
    QBuffer media, persons, loans;
    media.setData(mediaFileContent(store));
    persons.setData(personsFileContent(store));
    loans.setData(loansFileContent(store));
    for (QBuffer *buffer : {&media, &persons, &loans})
        buffer->open(QIODevice::ReadOnly);
    StoreLoader loader;
    QString error;
    if (!readDatabase(DatabaseDevices{&media, &persons, &loans}, loader.store, loader.target(), nullptr, &error)
        || loader.refused)
        return {QStringLiteral("read error: ") + error};
    return librarySnapshot(loader.store);
}

QString longText(const QString &pattern, int length)
{
    QString text;
    while (text.size() < length)
        text += pattern;
    text.truncate(length);
    return text;
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void unusualTexts_data();
    void unusualTexts();
    void longTextThroughTheForm();
    void oddTitlesSortAndAreFound();
    void monkey();
    void undoKeyHeldDown();
    void undoWhileTheLendDialogIsOpen_data();
    void undoWhileTheLendDialogIsOpen();
    void clicksHammered();
};

void TestBadInput::unusualTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("100,000 characters") << longText(QStringLiteral("Lange Zeile "), 100000);
    QTest::newRow("right to left") << QStringLiteral("שלום עולם · مرحبا بالعالم");
    QTest::newRow("mixed directions and direction marks")
        << QStringLiteral("Buch \u202Everkehrt\u202C und \u200Fעברית\u200E 123");
    QTest::newRow("combining characters") << QStringLiteral("e\u0301\u0308\u0323 Z\u0351\u0367\u036A\u0313a\u0300");
    QTest::newRow("emoji") << QStringLiteral("📚 \U0001F469\u200D\U0001F469\u200D\U0001F467 👍🏽 🇩🇪");
    QTest::newRow("blanks around") << QStringLiteral("  Titel mit Rand  ");
}

// The text goes into the library through the form, as title, detail and
// name, and through the operations that loading uses. It must come back
// unchanged from the store, the rows and the saved files.
void TestBadInput::unusualTexts()
{
    QFETCH(QString, text);
    EmptyWindow scene;
    MainWindow *window = scene.window.get();
    Driver driver(window);
    window->show();

    const int mediumId = window->addMedium(MediumType::DVD, text, text, -1);
    const int personId = window->addPerson(text, -1);
    window->lendMedium(mediumId, personId);
    const LendingStore &store = window->lendingStore();
    QCOMPARE(store.findMedium(mediumId)->title(), text);
    QCOMPARE(mediumDetail(*store.findMedium(mediumId)), text);
    QCOMPARE(store.findPerson(personId)->name(), text);

    // The form takes the text as its fields hold it: a line edit keeps at
    // most maxLength characters of a text set (or pasted) into it.
    auto asFieldHolds = [&driver, &text](const char *field) {
        return singleLine(text.left(driver.child<QLineEdit>(QString::fromLatin1(field))->maxLength()));
    };
    const int formMedium = driver.addMedium(MediumType::Book, text, text);
    QVERIFY(formMedium >= 0);
    QCOMPARE(store.findMedium(formMedium)->title(), asFieldHolds("addMediaTitle"));
    QCOMPARE(mediumDetail(*store.findMedium(formMedium)), asFieldHolds("addMediaDetail"));
    const int formPerson = driver.addPerson(text);
    QVERIFY(formPerson >= 0);
    QCOMPARE(store.findPerson(formPerson)->name(), asFieldHolds("addPersonName"));
    QCOMPARE(driver.lend(formMedium, store.allPersonsMap().keys().indexOf(formPerson)), 2);
    QCOMPARE(store.loanTable().value(formMedium, -1), formPerson);
    QApplication::processEvents(); // lays out and paints the rows

    const QString problem = disagreement(window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Saved into real files and read back, beside the window's own, which
    // it saves at its end.
    const QTemporaryDir files;
    QVERIFY(writeDatabase(QDir(files.path()), store).ok);
    StoreLoader loader;
    QString error;
    QVERIFY2(readDatabase(QDir(files.path()), loader.store, loader.target(), nullptr, &error), qPrintable(error));
    QVERIFY(!loader.refused);
    QCOMPARE(librarySnapshot(loader.store), librarySnapshot(store));
}

// Titles of only digits or only blanks, in other scripts, of a lone mark or
// outside the basic plane stand in order, and typing the start of each in
// the list reaches a row whose title starts with it.
void TestBadInput::oddTitlesSortAndAreFound()
{
    const QStringList titles{"1984", "2001", "451", "007", "   ", " ", "Ωμέγα", "Άλφα", "ψ", "Ёлка", "Йод", "東京",
                             "大阪", "한국", "𠀀𠀁", "١٢٣", "\u0308", "ß", "📚 Bücher", ""};
    EmptyWindow scene;
    MainWindow *window = scene.window.get();
    for (const QString &title : titles) {
        window->addMedium(MediumType::Book, title, QString(), -1);
        window->addPerson(title, -1);
    }
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QString problem = disagreement(window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    auto *area = window->findChild<QScrollArea *>(QStringLiteral("allMedia"));
    ulong time = 1000;
    for (const QString &title : titles) {
        if (title.isEmpty() || title.at(0).isSpace())
            continue; // a blank typed first presses the focused button
        QString typed;
        for (int i = 0, points = 0; i < title.size() && points < 3; ++points) {
            const int length = title.at(i).isHighSurrogate() && i + 1 < title.size() ? 2 : 1;
            typed += title.mid(i, length);
            i += length;
        }
        area->setFocus(Qt::TabFocusReason);
        time += 10000; // a new search
        for (int i = 0; i < typed.size(); ++i) {
            const int length = typed.at(i).isHighSurrogate() && i + 1 < typed.size() ? 2 : 1;
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed.mid(i, length));
            press.setTimestamp(time += 10);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
            i += length - 1;
        }
        QWidget *focused = QApplication::focusWidget();
        QVERIFY2(focused && focused->parentWidget() && focused != area, qPrintable(typed));
        const Medium *found = window->lendingStore().findMedium(focused->parentWidget()->objectName().toInt());
        QVERIFY2(found, qPrintable(typed));
        QVERIFY2(TitleOrder::startsWith(found->title(), typed),
                 qPrintable(QStringLiteral("typed \"%1\", reached \"%2\"").arg(typed, found->title())));
    }
}

// A line edit holds at most maxLength characters: a longer pasted text is cut
// there. The cut must not split a character outside the basic plane into
// half a surrogate pair, which the files could not hold.
void TestBadInput::longTextThroughTheForm()
{
    EmptyWindow scene;
    Driver driver(scene.window.get());
    const QString emoji = QStringLiteral("😀");
    const int id = driver.addMedium(MediumType::Other, longText(emoji, 100000), QString());
    QVERIFY(id >= 0);
    const QString stored = scene.window->lendingStore().findMedium(id)->title();
    QVERIFY(!stored.isEmpty());
    QVERIFY2(!stored.back().isHighSurrogate(), "the title ends in half a character");
    QCOMPARE(savedAndReadBack(scene.window->lendingStore()), librarySnapshot(scene.window->lendingStore()));
}

// A thousand quick random actions through the form and the row buttons, with
// a fixed seed so that a failure comes back the same way.
void TestBadInput::monkey()
{
    EmptyWindow scene;
    MainWindow *window = scene.window.get();
    Driver driver(window);
    window->show();
    const LendingStore &store = window->lendingStore();

    const QStringList texts = {
        QStringLiteral("Zoë"), QStringLiteral("zoë"), QStringLiteral("ZOË"), QStringLiteral("Äpfel"),
        QStringLiteral("apfel"), QStringLiteral("  Rand  "), QStringLiteral("שלום"), QStringLiteral("مرحبا"),
        QStringLiteral("e\u0301"), QStringLiteral("\u00e9"), QStringLiteral("👩‍👩‍👧 Familie"),
        QStringLiteral("\u202Eabc"), QStringLiteral("Tab\tim Text"), QStringLiteral("Name ID: 5"),
        QStringLiteral("x\t ID: 3"), QStringLiteral("-"), QStringLiteral("1"), longText(QStringLiteral("lang "), 3000),
        QString(),
    };
    QRandomGenerator random(20240605);
    auto pick = [&random](const QList<int> &ids) { return ids.at(int(random.bounded(ids.size()))); };
    auto someText = [&]() { return texts.at(int(random.bounded(texts.size()))); };

    ExpectedLibrary expected;
    int messageBoxes = 0, lends = 0, returns = 0, deletions = 0;
    for (int step = 0; step < 1000; ++step) {
        const QList<int> media = store.allMediaMap().keys();
        const QList<int> persons = store.allPersonsMap().keys();
        QList<int> lent, notLent;
        for (int id : media)
            (store.loanTable().contains(id) ? lent : notLent).append(id);
        const quint32 roll = random.bounded(100);
        QString action;

        if (roll < 22 || (roll < 50 && media.isEmpty())) {
            const int type = int(random.bounded(4));
            const QString title = someText();
            const QString detail = type == MediumType::Other ? QString() : someText();
            action = QStringLiteral("add medium [%1]").arg(title.left(20));
            QString shown;
            if (title.isEmpty())
                TestSupport::acceptNextMessageBox(&shown);
            const int id = driver.addMedium(type, title, detail);
            if (title.isEmpty()) {
                QCOMPARE(id, -1);
                QCOMPARE(shown, QStringLiteral("Bitte einen Titel eingeben."));
                ++messageBoxes;
            } else {
                QVERIFY2(id >= 0, qPrintable(action));
                expected.media.insert(id, {type, singleLine(title), singleLine(detail)});
            }
        } else if (roll < 34 || (roll < 58 && persons.isEmpty())) {
            const QString name = someText();
            action = QStringLiteral("add person [%1]").arg(name.left(20));
            QString shown;
            if (name.isEmpty())
                TestSupport::acceptNextMessageBox(&shown);
            const int id = driver.addPerson(name);
            if (name.isEmpty()) {
                QCOMPARE(id, -1);
                QCOMPARE(shown, QStringLiteral("Bitte einen Namen eingeben."));
                ++messageBoxes;
            } else {
                QVERIFY2(id >= 0, qPrintable(action));
                expected.persons.insert(id, singleLine(name));
            }
        } else if (roll < 50) {
            const int id = pick(media);
            action = QStringLiteral("delete medium %1").arg(id);
            driver.pressRowButton(true, QStringLiteral("del") + QString::number(id));
            expected.media.remove(id);
            expected.giveBack(id);
            ++deletions;
        } else if (roll < 58) {
            const int id = pick(persons);
            action = QStringLiteral("delete person %1").arg(id);
            driver.pressRowButton(false, QStringLiteral("del") + QString::number(id));
            expected.persons.remove(id);
            expected.giveBackAllOf(id);
            ++deletions;
        } else if (roll < 85 || lent.isEmpty()) {
            if (notLent.isEmpty())
                continue;
            const int id = pick(notLent);
            // Now and then the dialog is cancelled.
            const int choice = persons.isEmpty() || random.bounded(10) == 0 ? -1 : int(random.bounded(persons.size()));
            action = QStringLiteral("lend medium %1 to choice %2").arg(id).arg(choice);
            QCOMPARE(driver.lend(id, choice), persons.size());
            if (choice >= 0) {
                expected.lend(id, persons.at(choice));
                ++lends;
            }
        } else {
            const int id = pick(lent);
            action = QStringLiteral("return medium %1").arg(id);
            driver.pressRowButton(true, QStringLiteral("retlend") + QString::number(id));
            expected.giveBack(id);
            ++returns;
        }
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("step %1: %2").arg(step).arg(action)));

        const QStringList inStore = librarySnapshot(store);
        QVERIFY2(inStore == expected.snapshot(), qPrintable(QStringLiteral("step %1, the store after: %2").arg(step).arg(action)));
        const QString problem = disagreement(window);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("step %1, %2: %3").arg(step).arg(action, problem)));
        QVERIFY2(savedAndReadBack(store) == inStore,
                 qPrintable(QStringLiteral("step %1, saved files after: %2").arg(step).arg(action)));
        if (step % 50 == 0)
            QApplication::processEvents();
    }
    qInfo("%d message boxes, %d loans, %d returns, %d deletions; %d media and %d persons at the end",
          messageBoxes, lends, returns, deletions, int(store.allMediaMap().size()), int(store.allPersonsMap().size()));
    QVERIFY(lends > 100 && returns > 20 && deletions > 100 && messageBoxes > 5);
}

namespace {

// A key held down: presses that repeat, sent to wherever the focus is at
// each, then one release.
void holdKey(MainWindow *window, Qt::Key key, Qt::KeyboardModifiers modifiers, int presses,
             const std::function<void(int)> &afterEach)
{
    for (int i = 0; i < presses; ++i) {
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::simulateEvent(focus, true, key, modifiers, QString(), i > 0);
        afterEach(i);
        if (QTest::currentTestFailed())
            return;
    }
    QTest::simulateEvent(QApplication::focusWidget() ? QApplication::focusWidget() : window, false, key, modifiers,
                         QString(), false);
}

} // namespace

// Ctrl+Z held down takes the changes back one at a time, Ctrl+Shift+Z held
// down makes them again one at a time, and at every step the store, the
// rows and the lent lists agree, wherever the focus went.
void TestBadInput::undoKeyHeldDown()
{
    EmptyWindow scene;
    MainWindow *window = scene.window.get();
    Driver driver(window);
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    const LendingStore &store = window->lendingStore();

    QRandomGenerator random(7);
    QVector<QStringList> states{librarySnapshot(store)};
    for (int i = 0; i < 40; ++i) {
        const QList<int> media = store.allMediaMap().keys();
        const QList<int> persons = store.allPersonsMap().keys();
        const quint32 roll = random.bounded(10);
        if (roll < 3 || media.isEmpty()) {
            driver.addMedium(int(random.bounded(4)), QStringLiteral("Titel %1").arg(random.bounded(5)), QStringLiteral("x"));
        } else if (roll < 5 || persons.isEmpty()) {
            driver.addPerson(QStringLiteral("Person %1").arg(random.bounded(3)));
        } else if (roll < 7) {
            const int id = media.at(int(random.bounded(media.size())));
            if (store.loanTable().contains(id))
                driver.pressRowButton(true, QStringLiteral("retlend") + QString::number(id));
            else
                driver.lend(id, int(random.bounded(persons.size())));
        } else {
            const bool medium = roll < 9;
            const QList<int> &ids = medium ? media : persons;
            driver.pressRowButton(medium, QStringLiteral("del") + QString::number(ids.at(int(random.bounded(ids.size())))));
        }
        states.append(librarySnapshot(store));
    }
    QUndoStack &history = window->history();
    QCOMPARE(history.count(), 40);
    QApplication::setActiveWindow(window);
    window->findChild<QWidget *>(QStringLiteral("addMediaTitle"))->setFocus();

    auto agrees = [&](int index, const char *keys) {
        QCOMPARE(history.index(), index);
        QVERIFY2(librarySnapshot(store) == states.at(index), keys);
        const QString problem = disagreement(window);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("%1 at %2: %3").arg(QLatin1String(keys)).arg(index).arg(problem)));
    };
    // More presses than changes: the ones beyond the start do nothing.
    holdKey(window, Qt::Key_Z, Qt::ControlModifier, 50,
            [&](int i) { agrees(std::max(0, 39 - i), "Ctrl+Z"); });
    holdKey(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 50,
            [&](int i) { agrees(std::min(40, i + 1), "Ctrl+Shift+Z"); });
}

// While the borrower dialog is open, the window takes no keys of undo and
// redo; should the library change all the same (as code may change it), the
// lend that follows is one change of the library as it is then, or none.
void TestBadInput::undoWhileTheLendDialogIsOpen_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("changesAfter"); // in the history, 2 before
    QTest::newRow("Ctrl+Z to the dialog") << "keys to the dialog" << 3;
    QTest::newRow("Ctrl+Z to the window") << "keys to the window" << 3;
    QTest::newRow("the person's add taken back") << "undo" << 1;
    QTest::newRow("the medium's add taken back too") << "undo twice" << 0;
    QTest::newRow("taken back and made again") << "undo, redo" << 3;
}

void TestBadInput::undoWhileTheLendDialogIsOpen()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, changesAfter);
    EmptyWindow scene;
    MainWindow *window = scene.window.get();
    Driver driver(window);
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    const int medium = driver.addMedium(MediumType::Book, QStringLiteral("Roman"), QString());
    driver.addPerson(QStringLiteral("Leserin"));
    QUndoStack &history = window->history();
    QCOMPARE(history.count(), 2);

    TestSupport::onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        QVERIFY(dialog);
        const QKeySequence undo(Qt::CTRL | Qt::Key_Z), redo(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        if (meanwhile == QLatin1String("keys to the dialog")) {
            for (int i = 0; i < 5; ++i) {
                QTest::keySequence(dialog->focusWidget() ? dialog->focusWidget() : dialog, undo);
                QTest::keySequence(dialog->focusWidget() ? dialog->focusWidget() : dialog, redo);
            }
        } else if (meanwhile == QLatin1String("keys to the window")) {
            for (int i = 0; i < 5; ++i)
                QTest::keySequence(window, undo);
        } else {
            history.undo();
            if (meanwhile == QLatin1String("undo twice"))
                history.undo();
            if (meanwhile == QLatin1String("undo, redo"))
                history.redo();
        }
        if (meanwhile.startsWith(QLatin1String("keys")))
            QCOMPARE(history.index(), 2);
        const QStringList items = dialog->comboBoxItems();
        if (!items.isEmpty())
            dialog->setTextValue(items.first());
        dialog->accept();
    });
    driver.pressRowButton(true, QStringLiteral("retlend") + QString::number(medium));
    QCOMPARE(history.index(), changesAfter);
    if (changesAfter == 3)
        QVERIFY(window->lendingStore().loanTable().contains(medium));
    const QString problem = disagreement(window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Every step back and forth keeps them together.
    while (history.canUndo()) {
        history.undo();
        QVERIFY(disagreement(window).isEmpty());
    }
    while (history.canRedo()) {
        history.redo();
        QVERIFY(disagreement(window).isEmpty());
    }
    QCOMPARE(history.index(), history.count());
}

// Clicks hammered on the row buttons and the forms' add buttons of a
// library large enough to fill its rows for a while, at random places on
// and near the buttons, at random short and long intervals, while lend
// dialogs and messages open and close and are clicked into themselves: each
// click makes at most one change or opens at most one dialog, nothing
// crashes, and once the rows are filled, store and rows agree.
void TestBadInput::clicksHammered()
{
    TestSupport::WorkingDirectory dir;
    QByteArray media = "ID \t Typ \t Titel\n", persons = "ID \t Name\n", loans = "Medium \t Ausgeliehen an\n";
    for (int id = 1; id <= 3000; ++id) {
        media += QByteArray::number(id) + '\t' + QByteArray::number(id % 4) + "\tTitel " + QByteArray::number(id * 7919 % 3001)
            + (id % 4 == 3 ? "\t\n" : "\tAngabe\n");
        if (id % 3 == 0)
            loans += QByteArray::number(id) + '\t' + QByteArray::number(5000 + id % 200) + '\n';
    }
    for (int id = 5000; id < 5200; ++id)
        persons += QByteArray::number(id) + "\tPerson " + QByteArray::number(id * 31 % 200) + '\n';
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);
    MainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWindow *handle = window.windowHandle();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("dbtabs"));
    const QUndoStack &history = window.history();

    QRandomGenerator random(27);
    const int gaps[] = {0, 30, 80, 150, 300, 450, 1000};
    auto pause = [&] { QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - gaps[random.bounded(7)]; };
    int dialogs = 0;
    // Dialogs and messages are clicked into (now and then twice quickly),
    // then taken, cancelled or closed.
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal || !modal->windowHandle() || modal->property("hammered").toBool())
            return;
        modal->setProperty("hammered", true); // (the lend dialog is kept for the next lend)
        ++dialogs;
        const QList<QPushButton *> buttons = modal->findChildren<QPushButton *>();
        if (auto *dialog = qobject_cast<QInputDialog *>(modal)) {
            const QStringList items = dialog->comboBoxItems();
            if (!items.isEmpty())
                dialog->setTextValue(items.at(int(random.bounded(items.size()))));
        }
        if (!buttons.isEmpty() && random.bounded(3) != 0) {
            QPushButton *button = buttons.at(int(random.bounded(buttons.size())));
            const QPoint at = button->mapTo(modal, button->rect().center());
            pause();
            QTest::mouseClick(modal->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            if (modal && modal->windowHandle() && random.bounded(2) == 0) {
                pause();
                QTest::mouseClick(modal->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            }
        }
        if (modal && modal->isVisible())
            modal->close();
        if (modal)
            modal->setProperty("hammered", false);
    });
    watch.start();

    int clicks = 0;
    for (int step = 0; step < 600; ++step) {
        if (random.bounded(40) == 0)
            tabs->setCurrentIndex(int(random.bounded(2)));
        QWidget *page = tabs->currentWidget();
        // The buttons in sight: the rows' and the form's.
        QList<QPushButton *> targets;
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            if (button->isVisible() && !button->visibleRegion().isEmpty())
                targets.append(button);
        }
        if (targets.isEmpty()) {
            QTest::qWait(5);
            continue;
        }
        QPushButton *target = targets.at(int(random.bounded(targets.size())));
        if (target->objectName().startsWith(QLatin1String("add")) && random.bounded(2) == 0) {
            for (QLineEdit *field : page->findChildren<QLineEdit *>()) {
                if (field->isVisible())
                    field->setText(QStringLiteral("Neu %1").arg(step));
            }
        }
        const QPoint at = target->mapTo(&window, target->rect().center())
            + QPoint(int(random.bounded(17)) - 8, int(random.bounded(11)) - 5);
        const QString name = target->objectName(); // the click may delete the button
        const int changesBefore = history.count();
        const int dialogsBefore = dialogs;
        pause();
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
        ++clicks;
        QVERIFY2(history.count() - changesBefore <= 1 && dialogs - dialogsBefore <= 1,
                 qPrintable(QStringLiteral("click %1 on %2: %3 changes, %4 dialogs")
                                .arg(step)
                                .arg(name)
                                .arg(history.count() - changesBefore)
                                .arg(dialogs - dialogsBefore)));
        // Now and then the rows go on filling.
        if (random.bounded(8) == 0)
            QTest::qWait(int(random.bounded(30)));
    }
    watch.stop();
    qInfo("%d clicks: %d changes, %d dialogs and messages", clicks, history.count(), dialogs);
    QVERIFY(history.count() > 50 && dialogs > 20);
    QTRY_VERIFY_WITH_TIMEOUT(disagreement(&window).isEmpty(), 60000);
    QCOMPARE(savedAndReadBack(window.lendingStore()), librarySnapshot(window.lendingStore()));
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
