// A large library shows its window with the top of each list and makes the
// other rows while the user already works. Whatever the user does meanwhile,
// the window ends up as it would after a load that made every row at once.

#include "librarycommands.h"
#include "mainwindow.h"
#include "rowlist.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleHints>
#include <QTabWidget>
#include <QUndoStack>
#include <QtTest>

#include <functional>
#include <memory>

using namespace RowReading;
using TestSupport::WorkingDirectory;

namespace {

// How long a test waits for a fill to end: a build with sanitizers takes
// several times as long as a plain one.
constexpr int FillTimeoutMs = 60000;

// Titles and names out of order in the files, some equal but for case or an
// umlaut (the later record stands first), one medium of kind "-" with a detail that only
// its tool tip keeps, loans in an order of their own.
const QByteArray MediaFile = "ID \t Typ \t Titel\n"
                             "0\t0\tMond\tAutor M\n"
                             "1\t1\tapfel\tBand A\n"
                             "2\t2\tZug\tRegie Z\n"
                             "3\t3\tErde\tSammlung E\n"
                             "4\t0\tAPFEL\tAutor A\n"
                             "5\t1\tHafen\tChor H\n"
                             "6\t0\tUfer\t\n"
                             "7\t2\tBaum\tRegie B\n"
                             "8\t0\tÄpfel\tAutor Ä\n"
                             "9\t3\tWald\t\n"
                             "10\t1\tmond\tChor M\n"
                             "11\t0\tKerze\tAutor K\n";
const QByteArray PersonsFile = "ID \t Name\n"
                               "20\tOtto\n"
                               "21\tanna\n"
                               "22\tZora\n"
                               "23\tBert\n"
                               "24\tAnna\n"
                               "25\tPaul\n"
                               "26\tEmil\n";
const QByteArray LoansFile = "Medium \t Ausgeliehen an\n"
                             "2\t26\n"
                             "0\t22\n"
                             "9\t26\n"
                             "4\t21\n"
                             "6\t26\n"
                             "11\t25\n";

// Small slices, so that this library crosses many of them.
void useSmallSlices()
{
    RowFill::Settings &fill = RowFill::settings();
    fill.builtBeforeShow = 4;
    fill.sliceRows = 2;
    fill.placeRows = 2;
    fill.batchesPerList = 1000;
}

// Everything a row shows, and the order of the rows: two windows that agree
// here look and act the same.
QStringList describe(MainWindow &window)
{
    QStringList lines;
    for (QWidget *list : {mediaList(&window), personList(&window)}) {
        for (const QString &id : rowIds(list)) {
            QWidget *row = list->findChild<QWidget *>(id, Qt::FindDirectChildrenOnly);
            // Rows out of sight may be shown or not, as the list scrolled.
            QScrollArea *area = qobject_cast<QScrollArea *>(list->parentWidget()->parentWidget());
            const bool inSight = area && area->isVisible() && row->geometry().intersects(QRect(-list->pos(), area->viewport()->size()));
            lines.append(QStringLiteral("row %1 tip [%2] style [%3] shown %4")
                             .arg(id, row->toolTip(), row->styleSheet())
                             .arg(inSight ? QString::number(!row->isHidden()) : QStringLiteral("(out of sight)")));
            const QList<QWidget *> widgets = row->findChildren<QWidget *>();
            for (const QWidget *widget : widgets) {
                QString text;
                if (auto *label = qobject_cast<const QLabel *>(widget))
                    text = label->text();
                else if (auto *button = qobject_cast<const QPushButton *>(widget))
                    text = button->text();
                lines.append(QStringLiteral("  %1 [%2] tip [%3] described [%4] style [%5] %6x%7-%8x%9")
                                 .arg(widget->objectName(), text, widget->toolTip(), widget->accessibleDescription(),
                                      widget->styleSheet())
                                 .arg(widget->minimumWidth())
                                 .arg(widget->minimumHeight())
                                 .arg(widget->maximumWidth())
                                 .arg(widget->maximumHeight()));
            }
        }
        // No row but those in the list's layout.
        lines.append(QStringLiteral("widgets in the list: %1")
                         .arg(list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size()));
    }
    const LendingStore &store = window.lendingStore();
    const QMap<int, Person *> persons = store.allPersonsMap();
    for (const Person *person : persons)
        lines.append(QStringLiteral("lent to %1: %2").arg(person->id()).arg(lentEntries(&window, person->id()).join('|')));
    return lines;
}

using Action = std::function<void(MainWindow &)>;

struct Case
{
    const char *name;
    Action act;
};

// Each one is done in a window whose lists are still filling and in one that
// made every row at once; IDs 0 to 11 are media, 20 to 26 persons, in the
// list order apfel (8 "Äpfel" first, then 4), Baum, Erde, Hafen, Kerze, mond
// (10 first), Ufer, Wald, Zug; Anna (24 first), Bert, Emil, Otto, Paul, Zora.
const Case Cases[] = {
    {"nothing", [](MainWindow &) {}},
    {"add a medium at the top", [](MainWindow &w) { w.addMedium(0, QStringLiteral("Aal"), QStringLiteral("X"), -1); }},
    {"add a medium at the bottom", [](MainWindow &w) { w.addMedium(1, QStringLiteral("Zebra"), QString(), -1); }},
    {"add a medium equal to one to come",
     [](MainWindow &w) { w.addMedium(3, QStringLiteral("WALD"), QStringLiteral("Nur im Tipp"), -1); }},
    {"add a medium equal to the top one", [](MainWindow &w) { w.addMedium(2, QStringLiteral("Apfel"), QString(), -1); }},
    {"add persons at both ends",
     [](MainWindow &w) {
         w.addPerson(QStringLiteral("Zacharias"), -1);
         w.addPerson(QStringLiteral("Adam"), -1);
     }},
    {"delete a medium at the top", [](MainWindow &w) { w.removeMedium(4); }},
    {"delete a medium still to come", [](MainWindow &w) { w.removeMedium(5); }},
    {"delete a lent medium still to come", [](MainWindow &w) { w.removeMedium(2); }},
    {"delete a person still to come who holds media", [](MainWindow &w) { w.removePerson(26); }},
    {"delete a person at the top who holds media", [](MainWindow &w) { w.removePerson(21); }},
    {"lend a medium to come to a person to come", [](MainWindow &w) { w.lendMedium(8, 25); }},
    {"lend a medium at the top to a person to come", [](MainWindow &w) { w.lendMedium(4, 22); }},
    {"lend a lent medium again", [](MainWindow &w) { w.lendMedium(9, 24); }},
    {"return media to come and at the top",
     [](MainWindow &w) {
         w.returnMedium(6);
         w.returnMedium(4);
     }},
    {"undo a deletion of a medium to come",
     [](MainWindow &w) {
         w.removeMedium(9);
         w.addMedium(3, QStringLiteral("Wald"), QString(), 9);
         w.lendMedium(9, 26);
     }},
    {"undo a deletion of a person to come",
     [](MainWindow &w) {
         w.removePerson(25);
         w.addPerson(QStringLiteral("Paul"), 25);
         w.lendMedium(11, 25);
     }},
    {"switch to the persons first",
     [](MainWindow &w) { w.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(1); }},
};

// A window on the test library in a folder of its own, shown.
struct Opened
{
    Opened()
    {
        directory->writeFile(QStringLiteral("medothekMedia.csv"), MediaFile);
        directory->writeFile(QStringLiteral("medothekPerson.csv"), PersonsFile);
        directory->writeFile(QStringLiteral("medothekLend.csv"), LoansFile);
        window = std::make_unique<MainWindow>();
        window->show();
    }
    std::unique_ptr<WorkingDirectory> directory = std::make_unique<WorkingDirectory>();
    std::unique_ptr<MainWindow> window;
};

// A list longer than any screen, in a file out of order: "Titel 000" to
// "Titel 299", persons "Person 000" to "Person 059".
struct Long
{
    Long()
    {
        QByteArray media = "ID \t Typ \t Titel\n";
        for (int id = 0; id < 300; ++id)
            media += QByteArray::number(id) + "\t0\tTitel " + QByteArray::number((id * 7) % 300).rightJustified(3, '0')
                + "\tAutor\n";
        QByteArray persons = "ID \t Name\n";
        for (int id = 0; id < 60; ++id)
            persons += QByteArray::number(1000 + id) + "\tPerson " + QByteArray::number((id * 7) % 60).rightJustified(3, '0')
                + '\n';
        directory->writeFile(QStringLiteral("medothekMedia.csv"), media);
        directory->writeFile(QStringLiteral("medothekPerson.csv"), persons);
        directory->writeFile(QStringLiteral("medothekLend.csv"), "Medium \t Ausgeliehen an\n");
        window = std::make_unique<MainWindow>();
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    std::unique_ptr<WorkingDirectory> directory = std::make_unique<WorkingDirectory>();
    std::unique_ptr<MainWindow> window;
};

QScrollArea *scrollArea(MainWindow &window, bool ofMedia)
{
    return window.findChild<QScrollArea *>(ofMedia ? QStringLiteral("allMedia") : QStringLiteral("allPersons"));
}

// The row of list in the layout that holds the label text, or none.
QWidget *rowWithText(QWidget *list, const QString &prefix, const QString &text)
{
    const QStringList ids = rowIds(list);
    for (const QString &id : ids) {
        auto *label = list->findChild<QLabel *>(prefix + id);
        if (label && label->text() == text)
            return list->findChild<QWidget *>(id, Qt::FindDirectChildrenOnly);
    }
    return nullptr;
}

// The title of the row whose button has the focus.
QString focusedTitle()
{
    QWidget *focused = QApplication::focusWidget();
    QWidget *row = focused ? focused->parentWidget() : nullptr;
    auto *title = row ? row->findChild<QLabel *>(QStringLiteral("title") + row->objectName()) : nullptr;
    return title ? title->text() : QStringLiteral("<no row has the focus>");
}

// Whether row is shown and lies whole in the viewport of area.
bool inSight(QScrollArea *area, QWidget *row)
{
    const QRect place(row->mapTo(area->viewport(), QPoint()), row->size());
    return row->isVisible() && area->viewport()->rect().contains(place);
}

// What is wrong with the rows of list as the user sees them: a row not in
// the layout that is shown (drawn outside its place), shown rows that
// overlap or stand out of the layout's order.
QStringList misplacedRows(QWidget *list)
{
    QStringList wrong;
    QLayout *layout = list->layout();
    const QList<QWidget *> children = list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (layout->indexOf(child) < 0 && child->isVisible())
            wrong.append(QStringLiteral("row %1 shown outside the list").arg(child->objectName()));
    }
    int bottom = -1;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *row = layout->itemAt(i)->widget();
        if (!row || !row->isVisible())
            continue;
        if (row->y() < bottom)
            wrong.append(QStringLiteral("row %1 not at its place").arg(row->objectName()));
        bottom = row->y() + row->height();
    }
    return wrong;
}

} // namespace

class TestRowFill : public QObject
{
    Q_OBJECT

private slots:
    void init() { RowFill::settings() = RowFill::Settings(); }
    void cleanup() { RowFill::settings() = RowFill::Settings(); }

    void shortListsAreWholeBeforeTheWindowShows();
    void longListsShowTheirTopAndFill();
    void actionsWhileFilling_data();
    void actionsWhileFilling();
    void buttonsWorkWhileFilling();
    void closingWhileFillingSavesEverything();
    void keysReachRowsToCome_data();
    void keysReachRowsToCome();
    void formShowsARowAmongRowsToCome_data();
    void formShowsARowAmongRowsToCome();
    void undoAndRedoShowRowsAtTheirPlace();
    void busyCursorGoesWithTheLastRowsToCome();
};

void TestRowFill::shortListsAreWholeBeforeTheWindowShows()
{
    WorkingDirectory dir;
    dir.writeFile(QStringLiteral("medothekMedia.csv"), MediaFile);
    dir.writeFile(QStringLiteral("medothekPerson.csv"), PersonsFile);
    dir.writeFile(QStringLiteral("medothekLend.csv"), LoansFile);
    MainWindow window; // no event loop has run
    QVERIFY(window.rowsComplete());
    QCOMPARE(rowIds(mediaList(&window)).size(), 12);
    QCOMPARE(rowIds(personList(&window)).size(), 7);
    QVERIFY(!window.findChild<QScrollArea *>(QStringLiteral("allMedia"))->viewport()->testAttribute(Qt::WA_SetCursor));
}

void TestRowFill::longListsShowTheirTopAndFill()
{
    useSmallSlices();
    Opened opened;
    MainWindow &window = *opened.window;
    // Before the event loop: the top of each list, in list order.
    QVERIFY(!window.rowsComplete());
    QCOMPARE(rowTexts(mediaList(&window), QStringLiteral("title")), (QStringList{"Äpfel", "APFEL"}));
    QCOMPARE(rowTexts(personList(&window), QStringLiteral("name")), (QStringList{"Anna", "anna"}));
    QCOMPARE(lentEntries(&window, 21), QStringList{"APFEL (Buch)"});
    for (const char *list : {"allMedia", "allPersons"}) {
        QWidget *viewport = window.findChild<QScrollArea *>(QLatin1String(list))->viewport();
        QVERIFY(viewport->testAttribute(Qt::WA_SetCursor));
        QCOMPARE(viewport->cursor().shape(), Qt::BusyCursor);
    }

    // The rows come in slices, each appended below the others.
    int slices = 0;
    int lastCount = 2;
    while (!window.rowsComplete()) {
        QVERIFY(QTest::qWaitFor([&] { return rowIds(mediaList(&window)).size() != lastCount || window.rowsComplete(); }));
        const QStringList titles = rowTexts(mediaList(&window), QStringLiteral("title"));
        QVERIFY(titles.size() >= lastCount);
        lastCount = titles.size();
        ++slices;
    }
    QVERIFY2(slices > 2, "the list came in one piece");
    QCOMPARE(rowTexts(mediaList(&window), QStringLiteral("title")),
             (QStringList{"Äpfel", "APFEL", "apfel", "Baum", "Erde", "Hafen", "Kerze", "mond", "Mond", "Ufer", "Wald",
                          "Zug"}));
    QCOMPARE(rowTexts(personList(&window), QStringLiteral("name")),
             (QStringList{"Anna", "anna", "Bert", "Emil", "Otto", "Paul", "Zora"}));
    QCOMPARE(lentEntries(&window, 26), (QStringList{"Zug (DVD)", "Wald", "Ufer (Buch)"}));
    QVERIFY(onlyRowsThenSpacer(mediaList(&window), 12));
    QVERIFY(onlyRowsThenSpacer(personList(&window), 7));
    for (const char *list : {"allMedia", "allPersons"})
        QVERIFY(!window.findChild<QScrollArea *>(QLatin1String(list))->viewport()->testAttribute(Qt::WA_SetCursor));
}

void TestRowFill::actionsWhileFilling_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(Cases)); ++i)
        QTest::newRow(Cases[i].name) << i;
}

void TestRowFill::actionsWhileFilling()
{
    QFETCH(int, index);
    const Action &act = Cases[index].act;

    QStringList expected;
    QByteArray expectedMedia, expectedPersons, expectedLoans;
    {
        Opened whole; // every row made before the window shows
        QVERIFY(whole.window->rowsComplete());
        act(*whole.window);
        QTest::qWait(0);
        expected = describe(*whole.window);
        whole.window.reset();
        expectedMedia = whole.directory->readFile(QStringLiteral("medothekMedia.csv"));
        expectedPersons = whole.directory->readFile(QStringLiteral("medothekPerson.csv"));
        expectedLoans = whole.directory->readFile(QStringLiteral("medothekLend.csv"));
    }

    useSmallSlices();
    Opened filling;
    QTest::qWait(0); // a slice or two
    QVERIFY(!filling.window->rowsComplete());
    act(*filling.window);
    QTRY_VERIFY_WITH_TIMEOUT(filling.window->rowsComplete(), FillTimeoutMs);
    QTest::qWait(0);
    QCOMPARE(describe(*filling.window), expected);
    filling.window.reset();
    QCOMPARE(filling.directory->readFile(QStringLiteral("medothekMedia.csv")), expectedMedia);
    QCOMPARE(filling.directory->readFile(QStringLiteral("medothekPerson.csv")), expectedPersons);
    QCOMPARE(filling.directory->readFile(QStringLiteral("medothekLend.csv")), expectedLoans);
}

void TestRowFill::buttonsWorkWhileFilling()
{
    useSmallSlices();
    Opened opened;
    MainWindow &window = *opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.rowsComplete());

    // Lend the top medium through its button, to the first person offered.
    auto *lend = mediaList(&window)->findChild<QPushButton *>(QStringLiteral("retlend1"));
    QVERIFY(lend);
    TestSupport::onNextModal([](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        QVERIFY(dialog);
        dialog->accept();
    });
    QTest::mouseClick(lend, Qt::LeftButton);
    QCOMPARE(window.lendingStore().loanTable().value(1), 20);
    QCOMPARE(lend->text(), QStringLiteral("Zurück geben"));

    // Delete a person at the top, who holds a medium, with the row's button.
    auto *del = personList(&window)->findChild<QPushButton *>(QStringLiteral("del21"));
    QVERIFY(del);
    QTest::mouseClick(del, Qt::LeftButton);
    QVERIFY(!window.lendingStore().hasPerson(21));

    QTRY_VERIFY_WITH_TIMEOUT(window.rowsComplete(), FillTimeoutMs);
    QVERIFY(!personList(&window)->findChild<QWidget *>(QStringLiteral("21")));
    QCOMPARE(lentEntries(&window, 20), QStringList{"apfel (CD)"});
    for (const auto &[id, lendee] : {std::pair{"4", ""}, std::pair{"9", "Emil"}, std::pair{"1", "Otto"}}) {
        auto *label = mediaList(&window)->findChild<QLabel *>(QStringLiteral("lendee") + QLatin1String(id));
        QVERIFY(label);
        QCOMPARE(label->text(), QString::fromUtf8(lendee));
    }
}

void TestRowFill::closingWhileFillingSavesEverything()
{
    useSmallSlices();
    Opened opened;
    QVERIFY(!opened.window->rowsComplete());
    opened.window->addMedium(0, QStringLiteral("Neu"), QStringLiteral("Autorin N"), -1);
    opened.window.reset(); // closed before the rows were all there
    // A medium of kind "-" keeps its detail in the file.
    QCOMPARE(opened.directory->readFile(QStringLiteral("medothekMedia.csv")),
             QByteArray(MediaFile) + "27\t0\tNeu\tAutorin N\n");
    QCOMPARE(opened.directory->readFile(QStringLiteral("medothekPerson.csv")), PersonsFile);
    auto lines = [](const QByteArray &file) {
        QList<QByteArray> all = file.split('\n');
        std::sort(all.begin(), all.end());
        return all;
    };
    QCOMPARE(lines(opened.directory->readFile(QStringLiteral("medothekLend.csv"))), lines(LoansFile));
}

void TestRowFill::keysReachRowsToCome_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");

    QTest::newRow("End") << "Titel 000" << int(Qt::Key_End) << int(Qt::NoModifier) << QString();
    QTest::newRow("Ctrl+End") << "Titel 001" << int(Qt::Key_End) << int(Qt::ControlModifier) << QString();
    QTest::newRow("Page Down") << "Titel 000" << int(Qt::Key_PageDown) << int(Qt::NoModifier) << QString();
    QTest::newRow("Down from the last row there")
        << "Titel 001" << int(Qt::Key_Down) << int(Qt::NoModifier) << QString();
    QTest::newRow("Home") << "Titel 001" << int(Qt::Key_Home) << int(Qt::NoModifier) << QString();
    QTest::newRow("typing a title to come") << "Titel 000" << 0 << 0 << "titel 25";
    QTest::newRow("typing a title and a blank") << "Titel 000" << 0 << 0 << "titel 1 ";
    QTest::newRow("typing what no title starts with") << "Titel 001" << 0 << 0 << "tx";
}

// While the list fills, each key goes to the row it goes to in the filled
// list, and that row is in sight.
void TestRowFill::keysReachRowsToCome()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);

    auto press = [&](MainWindow &window) {
        QWidget *row = rowWithText(mediaList(&window), QStringLiteral("title"), from);
        QVERIFY(row);
        auto *button = row->findChild<QPushButton *>(QStringLiteral("del") + row->objectName());
        button->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), button);
        if (typed.isEmpty())
            QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Each key to the widget that has the focus then. Test events carry
        // no time: the time the window takes to make rows would count as a
        // pause between the letters.
        QStyleHints *hints = QGuiApplication::styleHints();
        const int interval = hints->keyboardInputInterval();
        hints->setKeyboardInputInterval(60000);
        for (const QChar c : typed)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        hints->setKeyboardInputInterval(interval);
    };

    QString expected;
    {
        Long whole;
        QVERIFY(whole.window->rowsComplete());
        press(*whole.window);
        expected = focusedTitle();
    }

    useSmallSlices();
    Long filling;
    QVERIFY(!filling.window->rowsComplete());
    QCOMPARE(rowIds(mediaList(filling.window.get())).size(), 2);
    press(*filling.window);
    QCOMPARE(focusedTitle(), expected);
    QVERIFY(inSight(scrollArea(*filling.window, true), QApplication::focusWidget()->parentWidget()));
    QVERIFY(misplacedRows(mediaList(filling.window.get())).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(filling.window->rowsComplete(), FillTimeoutMs);
    QCOMPARE(focusedTitle(), expected);
}

void TestRowFill::formShowsARowAmongRowsToCome_data()
{
    QTest::addColumn<bool>("ofMedia");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("place");
    QTest::newRow("medium in the middle") << true << "Titel 150a" << 151;
    QTest::newRow("medium at the end") << true << "Zylinder" << 300;
    QTest::newRow("medium equal to one to come") << true << "TITEL 200" << 200;
    QTest::newRow("person") << false << "Person 030x" << 31;
}

// A row added through the form while the list fills shows at once, at its
// place, in sight, as in a filled list.
void TestRowFill::formShowsARowAmongRowsToCome()
{
    QFETCH(bool, ofMedia);
    QFETCH(QString, text);
    QFETCH(int, place);

    useSmallSlices();
    Long filling;
    MainWindow &window = *filling.window;
    QVERIFY(!window.rowsComplete());
    if (!ofMedia)
        window.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(1);
    auto *field = window.findChild<QLineEdit *>(ofMedia ? QStringLiteral("addMediaTitle") : QStringLiteral("addPersonName"));
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);

    QWidget *list = ofMedia ? mediaList(&window) : personList(&window);
    const QString prefix = ofMedia ? QStringLiteral("title") : QStringLiteral("name");
    const QStringList texts = rowTexts(list, prefix);
    QVERIFY(texts.size() > place);
    QCOMPARE(texts.at(place), text);
    QWidget *row = list->layout()->itemAt(place)->widget();
    QVERIFY(inSight(scrollArea(window, ofMedia), row));
    QVERIFY(misplacedRows(list).isEmpty());
    QCOMPARE(QApplication::focusWidget(), field);

    QTRY_VERIFY_WITH_TIMEOUT(window.rowsComplete(), FillTimeoutMs);
    QCOMPARE(rowTexts(list, prefix).at(place), text);
    QCOMPARE(rowTexts(list, prefix).size(), (ofMedia ? 300 : 60) + 1);
}

// Undo and redo while the rows fill, as when Ctrl+Z is held down: every step
// shows its row at its place, and no row is drawn outside the list.
void TestRowFill::undoAndRedoShowRowsAtTheirPlace()
{
    RowFill::Settings &fill = RowFill::settings();
    fill.builtBeforeShow = 4;
    fill.sliceRows = 3;
    fill.placeRows = 20; // made rows wait for their batch
    fill.batchesPerList = 1000;
    Long filling;
    MainWindow &window = *filling.window;
    QUndoStack &history = window.history();
    int steps = 0;
    auto check = [&] {
        ++steps;
        QStringList wrong = misplacedRows(mediaList(&window));
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("step %1: %2").arg(steps).arg(wrong.join(", "))));
    };
    // A lend taken back and made again shows its medium's row, also when the
    // row was made and still waits to be placed.
    int waiting = 0;
    for (int slice = 0; slice < 40 && !window.rowsComplete(); ++slice) {
        QWidget *list = mediaList(&window);
        const QList<QWidget *> children = list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        const auto made = std::find_if(children.cbegin(), children.cend(),
                                       [list](QWidget *row) { return list->layout()->indexOf(row) < 0; });
        if (made != children.cend()) {
            ++waiting;
            QWidget *row = *made;
            history.push(LibraryCommands::lend(window, row->objectName().toInt(), 1000));
            check();
            history.undo();
            check();
            QVERIFY(row->isVisible());
            QVERIFY(list->layout()->indexOf(row) >= 0);
            history.redo();
            check();
        }
        QTest::qWait(0);
    }
    QVERIFY(waiting > 0);

    // Deletions of media from all over the list: placed, made and waiting,
    // not made.
    const int ids[] = {0, 43, 1, 86, 150, 299, 7};
    history.clear();
    for (int id : ids)
        history.push(LibraryCommands::removeMedium(window, id));
    QVERIFY(!window.rowsComplete());
    for (int round = 0; round < 3; ++round) {
        while (history.canUndo()) {
            history.undo();
            check();
            // The row brought back is shown at its place.
            const int id = ids[history.index()];
            auto *row = mediaList(&window)->findChild<QWidget *>(QString::number(id), Qt::FindDirectChildrenOnly);
            QVERIFY(row);
            QVERIFY(row->isVisible());
            QVERIFY(mediaList(&window)->layout()->indexOf(row) >= 0);
            QTest::qWait(0);
            check();
        }
        while (history.canRedo()) {
            history.redo();
            check();
            QTest::qWait(0);
            check();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.rowsComplete(), FillTimeoutMs);
    QCOMPARE(rowIds(mediaList(&window)).size(), 300 - int(std::size(ids)));
    check();
}

// The busy cursor goes as soon as a list has no rows left to come, also when
// the last of them went by deletion.
void TestRowFill::busyCursorGoesWithTheLastRowsToCome()
{
    useSmallSlices();
    Opened filling;
    MainWindow &window = *filling.window;
    QVERIFY(!window.rowsComplete());
    for (bool ofMedia : {true, false}) {
        QWidget *viewport = scrollArea(window, ofMedia)->viewport();
        QVERIFY(viewport->testAttribute(Qt::WA_SetCursor));
        const QStringList there = rowIds(ofMedia ? mediaList(&window) : personList(&window));
        const QList<int> ids = ofMedia ? window.lendingStore().allMediaMap().keys()
                                       : window.lendingStore().allPersonsMap().keys();
        for (int id : ids) {
            if (there.contains(QString::number(id)))
                continue;
            if (ofMedia)
                window.removeMedium(id);
            else
                window.removePerson(id);
        }
        QVERIFY(!viewport->testAttribute(Qt::WA_SetCursor));
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.rowsComplete(), FillTimeoutMs);
}

QTEST_MAIN(TestRowFill)
#include "tst_rowfill.moc"
