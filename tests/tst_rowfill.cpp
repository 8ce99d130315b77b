// A large library shows its window with the top of each list and makes the
// other rows while the user already works. Whatever the user does meanwhile,
// the window ends up as it would after a load that made every row at once.

#include "mainwindow.h"
#include "rowlist.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QtTest>

#include <functional>
#include <memory>

using namespace RowReading;
using TestSupport::WorkingDirectory;

namespace {

// Titles and names out of order in the files, some equal but for case (the
// later record stands first), one medium of kind "-" with a detail that only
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
            lines.append(QStringLiteral("row %1 tip [%2] style [%3] shown %4")
                             .arg(id, row->toolTip(), row->styleSheet())
                             .arg(!row->isHidden()));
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
// list order apfel (4 first), Baum, Erde, Hafen, Kerze, mond (10 first),
// Ufer, Wald, Zug, Äpfel; Anna (24 first), Bert, Emil, Otto, Paul, Zora.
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
    QCOMPARE(rowTexts(mediaList(&window), QStringLiteral("title")), (QStringList{"APFEL", "apfel"}));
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
             (QStringList{"APFEL", "apfel", "Baum", "Erde", "Hafen", "Kerze", "mond", "Mond", "Ufer", "Wald", "Zug",
                          "Äpfel"}));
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
    QTRY_VERIFY(filling.window->rowsComplete());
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

    QTRY_VERIFY(window.rowsComplete());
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
    // A medium of kind "-" keeps no detail in the file.
    QCOMPARE(opened.directory->readFile(QStringLiteral("medothekMedia.csv")),
             QByteArray(MediaFile).replace("Sammlung E", "") + "27\t0\tNeu\tAutorin N\n");
    QCOMPARE(opened.directory->readFile(QStringLiteral("medothekPerson.csv")), PersonsFile);
    auto lines = [](const QByteArray &file) {
        QList<QByteArray> all = file.split('\n');
        std::sort(all.begin(), all.end());
        return all;
    };
    QCOMPARE(lines(opened.directory->readFile(QStringLiteral("medothekLend.csv"))), lines(LoansFile));
}

QTEST_MAIN(TestRowFill)
#include "tst_rowfill.moc"
