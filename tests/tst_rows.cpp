/*
 * Tests the rows that a main window shows for media and persons: the widgets in a row, the sort
 * order of the rows, the IDs behind them and how they are laid out. Most tests open a window
 * either emptied of its sample library or reading CSV files from a working directory, change it
 * through calls such as addMedium, addPerson and lendMedium, then find the rows by object names
 * made from the record ID. Several run the same checks on loaded and on added records, since both
 * ways must give the same rows. Files have to be written before the window is constructed, because
 * it reads them at its start. Expected positions come from hand-written tables or, for random
 * texts, from a stable sort with TitleOrder::less.
 */
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"
#include "titleorder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <random>
#include <typeinfo>

using namespace RowReading;
using TestSupport::EmptyWindow;
using TestSupport::WorkingDirectory;

namespace {

// The styles are compared as whole strings, so even a changed blank or semicolon in the window's
// style sheets fails the row tests.
const QString ButtonStyle = QStringLiteral("background: #DEE2CF;");
const QString RowStyle = QStringLiteral("border-bottom: 1px solid #DEE2CF");

// The plain number is the object name of a row, and the widgets inside append it to a prefix: ID
// -7 gives the row "-7" and its button "del-7".
QString idText(int id)
{
    return QString::number(id);
}

// The widget in place index of a row container's layout.
QWidget *rowItem(QWidget *row, int index)
{
    // The widget must have a layout and index must not be negative, as only the upper end is
    // checked. A place past the end gives null, and so does an item that is no widget, such as a
    // spacer. Callers can therefore cast the result first and check it afterwards.
    QLayout *layout = row->layout();
    return index < layout->count() ? layout->itemAt(index)->widget() : nullptr;
}

// A shown main window whose library the test either writes into files that
// the window reads at start, or adds itself once the window shows (the window
// then starts empty).
struct ShownWindow
{
    // The three byte arrays hold records only, since the header lines are put in front here. They
    // are used just when readFromFiles is true; otherwise the test has to add the same records
    // itself after construction.
    ShownWindow(bool readFromFiles, const QByteArray &media, const QByteArray &persons, const QByteArray &loans)
    {
        if (readFromFiles) {
            // The directory and its files come first, then the window, which would otherwise find
            // nothing to read.
            directory = std::make_unique<WorkingDirectory>();
            directory->writeFile(QStringLiteral("medothekMedia.csv"), "ID \t Typ \t Titel\n" + media);
            directory->writeFile(QStringLiteral("medothekPerson.csv"), "ID \t Name\n" + persons);
            directory->writeFile(QStringLiteral("medothekLend.csv"), "Medium \t Ausgeliehen an\n" + loans);
            loaded = std::make_unique<MainWindow>();
        } else {
            empty = std::make_unique<EmptyWindow>();
        }
        window().show();
    }
    // Exactly one of empty and loaded is set by the constructor, so testing empty is enough to
    // pick the window.
    MainWindow &window() { return empty ? *empty->window : *loaded; }

    std::unique_ptr<EmptyWindow> empty;
    std::unique_ptr<WorkingDirectory> directory; // outlives the window, which saves into it
    // Declared after directory because members are destroyed in reverse order: the window goes
    // first, while its directory still exists.
    std::unique_ptr<MainWindow> loaded;
};

} // namespace

// The rows that addMedium and addPerson build: their widgets, names, texts and
// tool tips, their place in the sorted lists, and the IDs they are built for.
class TestRows : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests. A slot whose name ends in _data fills the table for
    // the slot of the same name without that ending, which then runs once for each table row, so
    // the two names must change together.
    void mediumRowWidgets_data();
    void mediumRowWidgets();
    void personRowWidgets_data();
    void personRowWidgets();
    void mediumKinds_data();
    void mediumKinds();
    void rowOrder_data();
    void rowOrder();
    void sampleLibraryOrder();
    void sortedRowIndex_data();
    void sortedRowIndex();
    void randomRowsStandSorted_data();
    void randomRowsStandSorted();
    void newAndGivenIds();
    void rowsAreLaidOut_data();
    void rowsAreLaidOut();
    void tabOrderFollowsRows_data();
    void tabOrderFollowsRows();
    void lendeeTakesTheRowsHeight_data();
    void lendeeTakesTheRowsHeight();
    void longTextsKeepTheColumns_data();
    void longTextsKeepTheColumns();
};

// IDs at the edges of what a caller can pass. All of them must be taken as given: 0 is a valid ID,
// and -7 is not a request for a new one as -1 is.
void TestRows::mediumRowWidgets_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("ID 0") << 0;
    QTest::newRow("negative ID") << -7;
    QTest::newRow("largest ID") << INT_MAX;
}

// Adds one CD with a given ID and checks its row from the outside in: the container and its
// layout, then the five widgets in their places, then their names, texts, tool tips and sizes.
void TestRows::mediumRowWidgets()
{
    QFETCH(int, id);
    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();
    const QString title = QStringLiteral("Titel A");

    QCOMPARE(window->addMedium(MediumType::CD, title, QStringLiteral("Gruppe A"), id), id);

    QWidget *list = mediaList(window);
    auto *row = list->findChild<QWidget *>(idText(id));
    QVERIFY(row);
    // findChild searches all levels below the list, so this check shows that the row is a direct
    // child and not nested in another widget.
    QCOMPARE(row->parentWidget(), list);
    QCOMPARE(row->styleSheet(), RowStyle);
    // Zero and QWIDGETSIZE_MAX are Qt's defaults for a widget without limits. The row must set
    // none of its own, so that its height can follow its content.
    QCOMPARE(row->minimumSize(), QSize(0, 0));
    QCOMPARE(row->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    auto *layout = qobject_cast<QHBoxLayout *>(row->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->count(), 5);
    // The search covers all levels. Together with the layout count of 5 it shows that no widget
    // stands in the row outside the layout or inside another of its widgets.
    QCOMPARE(row->findChildren<QWidget *>().size(), 5);

    auto *del = qobject_cast<QPushButton *>(rowItem(row, 0));
    auto *type = qobject_cast<QLabel *>(rowItem(row, 1));
    auto *titleLabel = qobject_cast<QLabel *>(rowItem(row, 2));
    auto *lendee = qobject_cast<QLabel *>(rowItem(row, 3));
    auto *retlend = qobject_cast<QPushButton *>(rowItem(row, 4));
    // A failed QVERIFY leaves the test at once, so this one check covers a missing item as well as
    // one of the wrong class before the pointers are used below.
    QVERIFY(del && type && titleLabel && lendee && retlend);

    QCOMPARE(del->objectName(), QStringLiteral("del") + idText(id));
    QCOMPARE(type->objectName(), QStringLiteral("type") + idText(id));
    QCOMPARE(titleLabel->objectName(), QStringLiteral("title") + idText(id));
    QCOMPARE(lendee->objectName(), QStringLiteral("lendee") + idText(id));
    QCOMPARE(retlend->objectName(), QStringLiteral("retlend") + idText(id));

    QCOMPARE(del->text(), QStringLiteral("Löschen"));
    QCOMPARE(del->toolTip(), QStringLiteral("Lösche Medium %1: Titel A").arg(id));
    QCOMPARE(del->styleSheet(), ButtonStyle);
    QCOMPARE(del->minimumSize(), QSize(60, 25));
    QCOMPARE(del->maximumSize(), QSize(60, 25));

    QCOMPARE(type->text(), QStringLiteral("CD"));
    // Equal minimum and maximum fix the width. The type and lendee columns line up from row to row
    // this way, while the title, which has no maximum, takes the space left over.
    QCOMPARE(type->minimumWidth(), 60);
    QCOMPARE(type->maximumWidth(), 60);

    QCOMPARE(titleLabel->text(), title);
    QCOMPARE(titleLabel->maximumWidth(), QWIDGETSIZE_MAX);

    // The medium is not lent, so the lendee label is empty but still holds its 100 pixels. The
    // button accordingly offers lending.
    QCOMPARE(lendee->text(), QString());
    QCOMPARE(lendee->minimumWidth(), 100);
    QCOMPARE(lendee->maximumWidth(), 100);

    QCOMPARE(retlend->text(), QStringLiteral("Ausleihen"));
    QCOMPARE(retlend->toolTip(), QStringLiteral("Leihe Medium %1 aus: Titel A").arg(id));
    QCOMPARE(retlend->styleSheet(), ButtonStyle);
    QCOMPARE(retlend->minimumSize(), QSize(100, 25));
    QCOMPARE(retlend->maximumSize(), QSize(100, 25));

    for (QWidget *label : QList<QWidget *>{type, titleLabel, lendee}) {
        // A widget without a tool tip passes the event on to its parent, so empty ones here let
        // the row's own tool tip show over the labels.
        QCOMPARE(label->toolTip(), QString());
        QCOMPARE(label->styleSheet(), QString());
    }
}

void TestRows::personRowWidgets_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("ID 0") << 0;
    QTest::newRow("negative ID") << -7;
}

// The counterpart of mediumRowWidgets for a person. The row has three places instead of five, and
// the last one is a container for the lent media rather than a text.
void TestRows::personRowWidgets()
{
    QFETCH(int, id);
    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();

    QCOMPARE(window->addPerson(QStringLiteral("Person A"), id), id);

    QWidget *list = personList(window);
    auto *row = list->findChild<QWidget *>(idText(id));
    QVERIFY(row);
    QCOMPARE(row->parentWidget(), list);
    QCOMPARE(row->styleSheet(), RowStyle);
    // Unlike a medium's row, which carries its details in a tool tip, a person's row has none.
    QCOMPARE(row->toolTip(), QString());
    auto *layout = qobject_cast<QHBoxLayout *>(row->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->count(), 3);

    auto *del = qobject_cast<QPushButton *>(rowItem(row, 0));
    auto *name = qobject_cast<QLabel *>(rowItem(row, 1));
    QWidget *lent = rowItem(row, 2);
    QVERIFY(del && name && lent);
    // QLabel would also pass as a QWidget, so its absence is checked explicitly: the third place
    // has to be a container with a layout of its own.
    QVERIFY(!qobject_cast<QLabel *>(lent));

    QCOMPARE(del->objectName(), QStringLiteral("del") + idText(id));
    QCOMPARE(name->objectName(), QStringLiteral("name") + idText(id));
    QCOMPARE(lent->objectName(), QStringLiteral("lent") + idText(id));

    QCOMPARE(del->text(), QStringLiteral("Löschen"));
    QCOMPARE(del->toolTip(), QStringLiteral("Lösche Person %1: Person A").arg(id));
    QCOMPARE(del->styleSheet(), ButtonStyle);
    QCOMPARE(del->minimumSize(), QSize(60, 25));
    QCOMPARE(del->maximumSize(), QSize(60, 25));
    QCOMPARE(name->text(), QStringLiteral("Person A"));
    QCOMPARE(name->maximumWidth(), QWIDGETSIZE_MAX);
    // The lent list has only an upper limit, so it may be narrower than 250 pixels, unlike the
    // fixed lendee column of a medium.
    QCOMPARE(lent->minimumWidth(), 0);
    QCOMPARE(lent->maximumWidth(), 250);

    // A new person holds nothing: the lent list is empty.
    auto *lentLayout = qobject_cast<QVBoxLayout *>(lent->layout());
    QVERIFY(lentLayout);
    QCOMPARE(lentLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(lentLayout->count(), 0);
    QCOMPARE(lent->findChildren<QWidget *>().size(), 0);
}

// Each row pairs the type code and detail given to addMedium with what the row shows and what the
// store keeps. An empty detail turns the third tool tip line into "-". Codes outside 0 to 2 share
// the type 3: code 7 is shown as "-" and stored with type 3.
void TestRows::mediumKinds_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("storedType");
    QTest::addColumn<QString>("storedDetail");

    QTest::newRow("book") << 0 << "Autor A" << "Buch" << "Typ: Buch\nTitel: T\nAutor: Autor A" << 0
                          << "Autor A";
    QTest::newRow("book without author") << 0 << "" << "Buch" << "Typ: Buch\nTitel: T\n-" << 0 << "";
    QTest::newRow("CD") << 1 << "Gruppe A" << "CD" << "Typ: CD\nTitel: T\nInterpret: Gruppe A" << 1
                        << "Gruppe A";
    QTest::newRow("CD without interpreter") << 1 << "" << "CD" << "Typ: CD\nTitel: T\n-" << 1 << "";
    QTest::newRow("DVD") << 2 << "Regie A" << "DVD" << "Typ: DVD\nTitel: T\nRegisseur: Regie A" << 2
                         << "Regie A";
    QTest::newRow("DVD without director") << 2 << "" << "DVD" << "Typ: DVD\nTitel: T\n-" << 2 << "";
    // Another kind shows as "-", and its record keeps the detail.
    QTest::newRow("other with detail") << 3 << "Notiz" << "-" << "Typ: -\nTitel: T\nNotiz" << 3 << "Notiz";
    QTest::newRow("other without detail") << 3 << "" << "-" << "Typ: -\nTitel: T\n-" << 3 << "";
    QTest::newRow("code 7") << 7 << "Notiz" << "-" << "Typ: -\nTitel: T\nNotiz" << 3 << "Notiz";
    QTest::newRow("code -2") << -2 << "" << "-" << "Typ: -\nTitel: T\n-" << 3 << "";
}

// Follows one medium to both places it ends up in: the row in the list and the record in the
// lending store.
void TestRows::mediumKinds()
{
    QFETCH(int, code);
    QFETCH(QString, detail);
    QFETCH(QString, typeText);
    QFETCH(QString, toolTip);
    QFETCH(int, storedType);
    QFETCH(QString, storedDetail);

    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();
    // The ID -1 asks for a new one, so the names of the widgets are built from the ID that comes
    // back.
    const int id = window->addMedium(code, QStringLiteral("T"), detail, -1);

    QWidget *list = mediaList(window);
    auto *row = list->findChild<QWidget *>(idText(id));
    QVERIFY(row);
    QCOMPARE(row->toolTip(), toolTip);
    auto *type = list->findChild<QLabel *>(QStringLiteral("type") + idText(id));
    QVERIFY(type);
    QCOMPARE(type->text(), typeText);

    const Medium *medium = window->lendingStore().findMedium(id);
    QVERIFY(medium);
    QCOMPARE(medium->type(), storedType);
    // type() and typeCode() differ for unknown kinds: code -2 gives type 3 but stays -2 as the
    // code, so saving does not turn it into 3.
    QCOMPARE(medium->typeCode(), code); // saved as it came
    QCOMPARE(medium->title(), QStringLiteral("T"));
    QCOMPARE(mediumDetail(*medium), storedDetail);
    switch (storedType) {
    case MediumType::Book:
        QVERIFY(dynamic_cast<const Book *>(medium));
        break;
    case MediumType::CD:
        QVERIFY(dynamic_cast<const CD *>(medium));
        break;
    case MediumType::DVD:
        QVERIFY(dynamic_cast<const DVD *>(medium));
        break;
    default:
        // dynamic_cast would also accept a class derived from OtherMedium; comparing the typeid
        // demands exactly this class.
        QCOMPARE(typeid(*medium), typeid(OtherMedium));
    }
}

// The order column lists places in the inserted list as they must appear from the top. In "into
// the middle", Alt, Cello and Bass are added and 0, 2, 1 reads Alt, Bass, Cello. Where texts
// compare equal, the one added later has to come first.
void TestRows::rowOrder_data()
{
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QList<int>>("order"); // indexes into inserted, top to bottom

    QTest::newRow("one") << QStringList{"Alpha"} << QList<int>{0};
    QTest::newRow("reverse") << QStringList{"Cello", "Bass", "Alt"} << QList<int>{2, 1, 0};
    QTest::newRow("into the middle") << QStringList{"Alt", "Cello", "Bass"} << QList<int>{0, 2, 1};
    QTest::newRow("case ignored") << QStringList{"beta", "Alpha", "Gamma"} << QList<int>{1, 0, 2};
    QTest::newRow("equal but case, later above")
        << QStringList{"Echo", "echo", "ECHO"} << QList<int>{2, 1, 0};
    QTest::newRow("identical, later above") << QStringList{"Same", "Other", "Same"} << QList<int>{1, 2, 0};
    // DELTA equals delta and came later, so the rows read Alpha, DELTA, delta, Omega. Equal texts
    // swap only among themselves and leave their neighbours alone.
    QTest::newRow("equal among others")
        << QStringList{"delta", "Alpha", "Omega", "DELTA"} << QList<int>{1, 3, 0, 2};
    // With Ä read as A, the texts compare as "arger" and "arm", and g comes before m. By character
    // code Ä would stand after Z instead.
    QTest::newRow("umlaut as its letter, before z") << QStringList{"Ärger im Büro", "Zauberberg", "Arm"}
                                                    << QList<int>{0, 2, 1};
    QTest::newRow("umlaut equal to its letter, later above")
        << QStringList{"Äpfel", "Zebra", "Apfel"} << QList<int>{2, 0, 1};
    QTest::newRow("small umlaut equal, later above") << QStringList{"öl", "zz", "Ol"} << QList<int>{2, 0, 1};
    // Straße counts as "strasse": Strassburg comes first because b is before e, then the two equal
    // spellings with the later one above, then Strast because its t is after the second s.
    QTest::newRow("sharp s as ss") << QStringList{"Strasse", "Straße", "Strassburg", "Strast"}
                                   << QList<int>{2, 1, 0, 3};
    QTest::newRow("accents as their letters") << QStringList{"Zoë", "Élan", "Zoo", "Emil"} << QList<int>{1, 3, 0, 2};
    // Compared character by character, "381" would stand before "39" and "10" before "9". By value
    // it is 39, 381 and 9, 10.
    QTest::newRow("numbers by value")
        << QStringList{"Band 10", "Band 9", "Atlas Brücke 381", "Atlas Brücke 39"} << QList<int>{3, 2, 1, 0};
    QTest::newRow("only digits by value") << QStringList{"2001", "1984", "451", "10"} << QList<int>{3, 2, 1, 0};
    QTest::newRow("only blanks") << QStringList{"a", "  ", " "} << QList<int>{2, 1, 0};
    QTest::newRow("other scripts after Latin")
        << QStringList{"東京", "Ёлка", "Ωμέγα", "Άλφα", "Zebra", "елка"} << QList<int>{4, 3, 2, 5, 1, 0};
    QTest::newRow("prefix first") << QStringList{"Harry Potter 2", "Harry Potter"} << QList<int>{1, 0};
    QTest::newRow("empty first") << QStringList{"B", "", "A"} << QList<int>{1, 2, 0};
    QTest::newRow("digits and blanks before letters")
        << QStringList{"b", " z", "1a"} << QList<int>{1, 2, 0};
}

// Checks every table row twice, once with records added to an open window and once with the same
// texts read from files. The same order must come out both times, for media as well as for
// persons.
void TestRows::rowOrder()
{
    QFETCH(QStringList, inserted);
    QFETCH(QList<int>, order);

    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();
    QWidget *media = mediaList(window);
    QWidget *persons = personList(window);

    QStringList mediumIds;
    QStringList personIds;
    for (int i = 0; i < inserted.size(); ++i) {
        mediumIds.append(idText(window->addMedium(MediumType::Book, inserted.at(i), QString(), -1)));
        // Checked after each insertion and not just at the end, because a row put behind the
        // spacer could later be hidden by further insertions.
        QVERIFY2(onlyRowsThenSpacer(media, i + 1), "the spacer is not the last item");
        personIds.append(idText(window->addPerson(inserted.at(i), -1)));
        QVERIFY2(onlyRowsThenSpacer(persons, i + 1), "the spacer is not the last item");
    }

    QStringList expectedTexts;
    QStringList expectedMedia;
    QStringList expectedPersons;
    // Turns the places into the texts and IDs expected from top to bottom. The IDs are needed
    // beside the texts, since two identical titles such as "Same" can only be told apart by them.
    for (int index : order) {
        expectedTexts.append(inserted.at(index));
        expectedMedia.append(mediumIds.at(index));
        expectedPersons.append(personIds.at(index));
    }
    QCOMPARE(rowTexts(media, QStringLiteral("title")), expectedTexts);
    QCOMPARE(rowIds(media), expectedMedia);
    QCOMPARE(rowTexts(persons, QStringLiteral("name")), expectedTexts);
    QCOMPARE(rowIds(persons), expectedPersons);

    // Read from files, a record read later counts as added later, whatever
    // its ID: here the IDs fall as the lines go on.
    WorkingDirectory directory;
    QByteArray mediaFile = "ID\tTyp\tTitel\n";
    QByteArray personsFile = "ID\tName\n";
    QStringList readMedia, readPersons;
    for (int i = 0; i < inserted.size(); ++i) {
        // Falling IDs separate the order of reading from the order of the IDs. For "Same",
        // "Other", "Same" the media get 1000, 999 and 998, and the row of 998 must stand above
        // that of 1000; media and persons stay in separate ranges.
        const int mediumId = 1000 - i, personId = 2000 - i;
        mediaFile += QByteArray::number(mediumId) + "\t0\t" + inserted.at(i).toUtf8() + "\t\n";
        personsFile += QByteArray::number(personId) + "\t" + inserted.at(i).toUtf8() + "\n";
        readMedia.append(QString::number(mediumId));
        readPersons.append(QString::number(personId));
    }
    directory.writeFile(QStringLiteral("medothekMedia.csv"), mediaFile);
    directory.writeFile(QStringLiteral("medothekPerson.csv"), personsFile);
    MainWindow loaded;
    QStringList loadedMedia, loadedPersons;
    for (int index : order) {
        loadedMedia.append(readMedia.at(index));
        loadedPersons.append(readPersons.at(index));
    }
    QCOMPARE(rowTexts(mediaList(&loaded), QStringLiteral("title")), expectedTexts);
    QCOMPARE(rowIds(mediaList(&loaded)), loadedMedia);
    QCOMPARE(rowTexts(personList(&loaded), QStringLiteral("name")), expectedTexts);
    QCOMPARE(rowIds(personList(&loaded)), loadedPersons);
}

void TestRows::sampleLibraryOrder()
{
    // Declared before the window so that it is destroyed after it.
    WorkingDirectory directory;
    MainWindow window; // no database files: the sample library

    QWidget *media = mediaList(&window);
    QVERIFY(onlyRowsThenSpacer(media, 6));
    QCOMPARE(rowTexts(media, QStringLiteral("title")),
             QStringList({"Blue Harbour: Best of", "Die Bibel", "Eragon", "Harry Potter", "Harry Potter",
                          "Programmierung I Skript"}));
    // The DVD was added after the book of the same title and stands above it.
    QCOMPARE(rowIds(media), QStringList({"3", "0", "1", "4", "2", "5"}));
    QCOMPARE(rowTexts(media, QStringLiteral("type")), QStringList({"CD", "Buch", "Buch", "DVD", "Buch", "-"}));

    QWidget *persons = personList(&window);
    QVERIFY(onlyRowsThenSpacer(persons, 4));
    QCOMPARE(rowTexts(persons, QStringLiteral("name")), QStringList({"Brunhilde", "Gabi", "Hans", "Klaus"}));
    QCOMPARE(rowIds(persons), QStringList({"9", "8", "6", "7"}));
}

// The expected number is the count of rows that sort strictly before the text, which is the place
// where a new row goes. For "kirsche" these are Apfel and banane, so 2: the new row lands above
// the two equal ones. This is how a later record comes to stand first.
void TestRows::sortedRowIndex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ofMedia");
    QTest::addColumn<int>("expected");

    // Media: "Apfel", "banane", "Kirsche", "Kirsche"; persons: "Person A", "person c".
    QTest::newRow("before all media") << "" << true << 0;
    QTest::newRow("equal title not counted") << "BANANE" << true << 1;
    QTest::newRow("between") << "c" << true << 2;
    QTest::newRow("equal titles twice") << "kirsche" << true << 2;
    QTest::newRow("after all media") << "zz" << true << 4;
    QTest::newRow("umlaut as its letter") << "Ärger" << true << 1;
    QTest::newRow("equal but the umlaut not counted") << "Äpfel" << true << 0;
    QTest::newRow("persons only") << "Person B" << false << 1;
    QTest::newRow("equal name") << "PERSON A" << false << 0;
    QTest::newRow("after all persons") << "q" << false << 2;
}

void TestRows::sortedRowIndex()
{
    QFETCH(QString, text);
    QFETCH(bool, ofMedia);
    QFETCH(int, expected);

    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();
    // Added out of order, so the index can only be right if the window has sorted its rows. The
    // same text can give different indexes for the two lists, which is why the flag is passed
    // along.
    for (const char *title : {"Kirsche", "banane", "Apfel", "Kirsche"})
        window->addMedium(MediumType::Other, QString::fromUtf8(title), QString(), -1);
    for (const char *name : {"person c", "Person A"})
        window->addPerson(QString::fromUtf8(name), -1);

    QCOMPARE(window->sortedRowIndex(text, ofMedia), expected);
}

void TestRows::randomRowsStandSorted_data()
{
    QTest::addColumn<bool>("loaded"); // the first records read from the files, the rest added
    QTest::newRow("added") << false;
    QTest::newRow("loaded, filled, then added") << true;
}

// Random titles and names of letters, umlauts, ß, accents, digits and
// blanks, added, read and deleted in a random order: the rows stand as a
// stable sort of the records by the same comparison puts them, a record
// added later before the ones it compares equal to.
void TestRows::randomRowsStandSorted()
{
    QFETCH(bool, loaded);
    // Chosen to collide: a, A, ä and Ä compare as the same letter, as do ß and SS, so short texts
    // made of these are often equal and test the order among equals.
    const QStringList pieces{"a", "A", "ä", "Ä", "o", "Ö", "s", "ß", "SS", "e", "é", "0", "1", "2", "9", "10",
                             "007", " ", "Ω", "я"};
    // Fixed seeds make a failure repeatable. Each further call of random() shifts all later
    // numbers, so adding or moving one changes the texts and steps that are tested.
    std::mt19937 random(loaded ? 94 : 49);
    auto text = [&] {
        QString made;
        // Zero to five pieces; length 0 gives an empty text, which is wanted as a case of its own.
        const int length = int(random() % 6);
        for (int i = 0; i < length; ++i)
            made += pieces.at(int(random() % unsigned(pieces.size())));
        return made;
    };
    RowFill::Settings &fill = RowFill::settings();
    const RowFill::Settings settingsBefore = fill;
    // All three values are well below the 60 records that each file holds.
    fill.builtBeforeShow = 10;
    fill.sliceRows = 7;
    fill.placeRows = 3;
    for (int round = 0; round < 10; ++round) {
        // In the order they were added: key and ID.
        std::vector<std::pair<QString, int>> media;
        std::vector<std::pair<QString, int>> persons;
        WorkingDirectory directory;
        // Records go into the vectors in the order of the file lines, because reading order counts
        // as the order of adding. Media use the IDs 0 to 59 and persons 1000 to 1059, so the two
        // never share one.
        if (loaded) {
            QByteArray mediaFile = "ID \t Typ \t Titel\n";
            QByteArray personsFile = "ID \t Name\n";
            for (int id = 0; id < 60; ++id) {
                media.emplace_back(text(), id);
                mediaFile += QByteArray::number(id) + "\t3\t" + media.back().first.toUtf8() + "\t\n";
                persons.emplace_back(text(), 1000 + id);
                personsFile += QByteArray::number(1000 + id) + '\t' + persons.back().first.toUtf8() + '\n';
            }
            directory.writeFile(QStringLiteral("medothekMedia.csv"), mediaFile);
            directory.writeFile(QStringLiteral("medothekPerson.csv"), personsFile);
            directory.writeFile(QStringLiteral("medothekLend.csv"), "Medium \t Ausgeliehen an\n");
        }
        std::unique_ptr<MainWindow> opened;
        std::unique_ptr<EmptyWindow> empty;
        if (loaded) {
            opened = std::make_unique<MainWindow>();
            // The rows may still be filled in after construction. Waiting until they are complete
            // makes the additions below start from a full list.
            QVERIFY(QTest::qWaitFor([&] { return opened->rowsComplete(); }, 60000));
        } else {
            empty = std::make_unique<EmptyWindow>();
        }
        MainWindow *window = loaded ? opened.get() : empty->window.get();
        for (int step = 0; step < 80; ++step) {
            const bool ofMedia = random() % 2 == 0;
            auto &records = ofMedia ? media : persons;
            // About one step in four deletes a record. The check for an empty vector comes first,
            // as the choice of a record takes the remainder by its size, which must not be zero.
            if (!records.empty() && random() % 4 == 0) {
                const auto gone = records.begin() + std::ptrdiff_t(random() % records.size());
                if (ofMedia)
                    window->removeMedium(gone->second);
                else
                    window->removePerson(gone->second);
                // The erased element supplies the ID, so it is removed from the vector only after
                // the window has used it. Erasing keeps the others in order of adding.
                records.erase(gone);
            } else {
                const QString key = text();
                const int id = ofMedia ? window->addMedium(MediumType::Book, key, QString(), -1)
                                       : window->addPerson(key, -1);
                records.emplace_back(key, id);
            }
        }
        for (bool ofMedia : {true, false}) {
            // A copy, so that the records themselves remain in the order they were added.
            std::vector<std::pair<QString, int>> sorted = ofMedia ? media : persons;
            // Reversing puts later records first, and the stable sort keeps that order among
            // equals. If "a" is added and then "Ä", the reversed list is "Ä", "a"; neither is less
            // than the other, so "Ä" stays on top as in the window.
            std::reverse(sorted.begin(), sorted.end());
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto &a, const auto &b) { return TitleOrder::less(a.first, b.first); });
            QStringList expected;
            for (const auto &record : sorted)
                expected.append(idText(record.second));
            QCOMPARE(rowIds(ofMedia ? mediaList(window) : personList(window)), expected);
        }
    }
    fill = settingsBefore;
}

void TestRows::newAndGivenIds()
{
    EmptyWindow fixture;
    MainWindow *window = fixture.window.get();
    // A reference to the window's own store, so each check below sees the records added up to that
    // point.
    const LendingStore &store = window->lendingStore();
    QWidget *media = mediaList(window);
    QWidget *persons = personList(window);

    // The sample library used the IDs 0 to 9; deleting it frees none of them
    // for new records. Media and persons draw from the same counter.
    const int first = window->addMedium(MediumType::Book, QStringLiteral("Titel A"), QString(), -1);
    QCOMPARE(first, 10);
    QVERIFY(store.hasMedium(first));
    QCOMPARE(store.findMedium(first)->id(), first);
    QVERIFY(media->findChild<QWidget *>(QStringLiteral("10")));
    QVERIFY(media->findChild<QPushButton *>(QStringLiteral("retlend10")));

    QCOMPARE(window->addPerson(QStringLiteral("Person A"), -1), 11);
    QVERIFY(persons->findChild<QWidget *>(QStringLiteral("lent11")));
    QCOMPARE(window->addMedium(MediumType::CD, QStringLiteral("Titel B"), QString(), -1), 12);

    // A given ID is used as given, and new IDs continue above it.
    QCOMPARE(window->addMedium(MediumType::DVD, QStringLiteral("Titel C"), QString(), 500), 500);
    QVERIFY(store.hasMedium(500));
    QVERIFY(media->findChild<QLabel *>(QStringLiteral("title500")));
    // 42 lies below the counter, which has already passed 500, so it is used as given without
    // setting the counter back: the next new ID is 501 and not 43.
    QCOMPARE(window->addPerson(QStringLiteral("Person B"), 42), 42);
    QVERIFY(store.hasPerson(42));
    QVERIFY(persons->findChild<QLabel *>(QStringLiteral("name42")));
    QCOMPARE(window->addMedium(MediumType::Book, QStringLiteral("Titel D"), QString(), -1), 501);
    // Only -1 asks for a new ID; -3 is taken literally and leaves the counter alone, so the next
    // new record gets 502.
    QCOMPARE(window->addMedium(MediumType::Book, QStringLiteral("Titel E"), QString(), -3), -3);
    QVERIFY(media->findChild<QWidget *>(QStringLiteral("-3")));
    QCOMPARE(window->addPerson(QStringLiteral("Person C"), -1), 502);

    // The maps list their keys in ascending order, so -3 leads here, while the rows checked last
    // follow the titles A to E and put -3 at the bottom.
    QCOMPARE(store.allMediaMap().keys(), QList<int>({-3, 10, 12, 500, 501}));
    QCOMPARE(store.allPersonsMap().keys(), QList<int>({11, 42, 502}));
    QCOMPARE(rowIds(media), QStringList({"10", "12", "500", "501", "-3"}));
}


// Rows built while the library loads and rows added to the shown window are
// laid out alike, and a person's row grows and shrinks with the lent list.
void TestRows::rowsAreLaidOut_data()
{
    QTest::addColumn<bool>("addedWhileShown");
    QTest::newRow("loaded before the window shows") << false;
    QTest::newRow("added to the shown window") << true;
}

void TestRows::rowsAreLaidOut()
{
    QFETCH(bool, addedWhileShown);
    // Both table rows end with the same three media lent to Person A, with the same IDs: either
    // the files say so or the calls below do.
    ShownWindow shown(!addedWhileShown, "1\t0\tAlpha\tA\n2\t1\tBeta\tB\n3\t2\tGamma\tC\n",
                      "10\tPerson Z\n11\tPerson A\n", "1\t11\n2\t11\n3\t11\n");
    MainWindow &window = shown.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("dbtabs"));
    tabs->setCurrentIndex(1);
    if (addedWhileShown) {
        QCOMPARE(window.addMedium(0, QStringLiteral("Alpha"), QStringLiteral("A"), 1), 1);
        QCOMPARE(window.addMedium(1, QStringLiteral("Beta"), QStringLiteral("B"), 2), 2);
        QCOMPARE(window.addMedium(2, QStringLiteral("Gamma"), QStringLiteral("C"), 3), 3);
        QCOMPARE(window.addPerson(QStringLiteral("Person Z"), 10), 10);
        QCOMPARE(window.addPerson(QStringLiteral("Person A"), 11), 11);
        for (int medium = 1; medium <= 3; ++medium)
            window.lendMedium(medium, 11);
    }
    // Layout changes are carried out through posted events, so these have to be processed before
    // positions and heights mean anything.
    QCoreApplication::processEvents();

    QWidget *persons = personList(&window);
    // Person A has the ID 11 and was added last but sorts above Person Z, ID 10. The row that
    // grows with its lent list is therefore the upper one, and the other must move with it.
    auto *anna = persons->findChild<QWidget *>(QStringLiteral("11"));
    auto *zora = persons->findChild<QWidget *>(QStringLiteral("10"));
    auto *lent = persons->findChild<QWidget *>(QStringLiteral("lent11"));
    QVERIFY(anna && zora && lent);
    const QList<QLabel *> entries = lent->findChildren<QLabel *>();
    QCOMPARE(entries.size(), 3);
    int bottom = 0;
    // bottom holds the first free line below the entries seen so far. geometry().bottom() is the
    // last line inside an entry, hence the + 1: an entry at y 0 with height 15 ends at 14, and the
    // next may begin at 15.
    for (const QLabel *entry : entries) {
        QVERIFY(entry->isVisible());
        QVERIFY(entry->height() > 0);
        QVERIFY2(entry->y() >= bottom, "lent entries overlap");
        bottom = entry->geometry().bottom() + 1;
    }
    QVERIFY2(lent->height() >= bottom, "the lent list is lower than its entries");
    QVERIFY2(anna->height() >= lent->height(), "the row is lower than its lent list");
    QVERIFY2(zora->y() >= anna->geometry().bottom(), "the next row overlaps");
    const int tallRow = anna->height();

    window.returnMedium(2);
    window.returnMedium(3);
    // The new layout arrives with later events, so the check is repeated until it holds or times
    // out.
    QTRY_VERIFY2(anna->height() < tallRow, "the row did not shrink with its lent list");
    // The lower row must close up exactly: it begins one spacing below the shrunken row, without a
    // gap left from the former height.
    QTRY_COMPARE(zora->y(), anna->geometry().bottom() + 1 + persons->layout()->spacing());

    // Widgets on a tab page that is not current are not visible, so the media page has to be
    // brought up before its rows are checked.
    tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    QWidget *media = mediaList(&window);
    for (const QString &id : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        auto *row = media->findChild<QWidget *>(id);
        QVERIFY(row && row->isVisible());
        auto *del = row->findChild<QPushButton *>(QStringLiteral("del") + id);
        auto *type = row->findChild<QLabel *>(QStringLiteral("type") + id);
        auto *title = row->findChild<QLabel *>(QStringLiteral("title") + id);
        auto *lendee = row->findChild<QLabel *>(QStringLiteral("lendee") + id);
        auto *retlend = row->findChild<QPushButton *>(QStringLiteral("retlend") + id);
        QCOMPARE(del->size(), QSize(60, 25));
        QCOMPARE(retlend->size(), QSize(100, 25));
        QCOMPARE(type->width(), 60);
        QCOMPARE(lendee->width(), 100);
        QVERIFY(del->geometry().right() < type->x());
        QVERIFY(type->geometry().right() < title->x());
        QVERIFY(title->width() > 0);
        QVERIFY(title->geometry().right() < lendee->x());
        QVERIFY(lendee->geometry().right() < retlend->x());
        // right() is the last pixel inside the widget, so width - 1 means that the button ends
        // flush with the row.
        QCOMPARE(retlend->geometry().right(), row->width() - 1);
    }
}

// Tab goes from the list to the row buttons from top to bottom, whatever the
// order in which the rows were added, and from the last row on to the form.
void TestRows::tabOrderFollowsRows_data()
{
    QTest::addColumn<bool>("addedWhileShown");
    QTest::newRow("loaded before the window shows") << false;
    QTest::newRow("added to the shown window") << true;
}

void TestRows::tabOrderFollowsRows()
{
    QFETCH(bool, addedWhileShown);
    ShownWindow shown(!addedWhileShown, "1\t3\tMitte\t\n2\t3\tAnfang\t\n3\t3\tZiel\t\n4\t3\tBeginn\t\n",
                      "10\tPerson M\n11\tPerson A\n12\tPerson Z\n", QByteArray());
    MainWindow &window = shown.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Key presses move the focus only in the active window, and QApplication::focusWidget()
    // depends on it.
    QApplication::setActiveWindow(&window);
    if (addedWhileShown) {
        window.addMedium(3, QStringLiteral("Mitte"), QString(), 1);
        window.addMedium(3, QStringLiteral("Anfang"), QString(), 2);
        window.addMedium(3, QStringLiteral("Ziel"), QString(), 3);
        window.addMedium(3, QStringLiteral("Beginn"), QString(), 4);
        window.addPerson(QStringLiteral("Person M"), 10);
        window.addPerson(QStringLiteral("Person A"), 11);
        window.addPerson(QStringLiteral("Person Z"), 12);
    }
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("dbtabs"));

    // One list to walk through: its tab, the object name of the scroll area where the walk starts,
    // the widget that must follow the last row, and the buttons expected in between.
    struct Page
    {
        int index;
        QString list;
        QString after;
        QStringList expected;
    };
    // The titles sort as Anfang, Beginn, Mitte, Ziel, which gives the IDs 2, 4, 1, 3. Each medium
    // adds two buttons to the walk, each person only the delete button.
    const Page pages[] = {
        {0, QStringLiteral("allMedia"), QStringLiteral("addMediaType"),
         {"del2", "retlend2", "del4", "retlend4", "del1", "retlend1", "del3", "retlend3"}},
        {1, QStringLiteral("allPersons"), QStringLiteral("addPersonName"), {"del11", "del10", "del12"}},
    };
    for (const Page &page : pages) {
        tabs->setCurrentIndex(page.index);
        QCoreApplication::processEvents();
        auto *list = window.findChild<QWidget *>(page.list);
        list->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QStringList reached;
        // Runs one step more than there are buttons, so that the last Tab leaves the list and
        // reaches the field of the form. For media that is nine key presses for eight buttons.
        for (int step = 0; step <= page.expected.size(); ++step) {
            // Each key goes to the widget that has the focus now, so one wrong step shows up in
            // all names after it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(reached, page.expected + QStringList{page.after});
    }
}

void TestRows::longTextsKeepTheColumns_data()
{
    // The number is both the index of the tab and the choice between the media list and the
    // persons list.
    QTest::addColumn<int>("page");
    QTest::newRow("media") << 0;
    QTest::newRow("persons") << 1;
}

// A title or name of 400 characters, lent to a person whose name has 400
// too, widens no list: no sideways scroll bar, and every column stays where
// it is in the row of a short title or name. The label shows what fits; a
// borrower's name that does not fit is in its label's tool tip.
void TestRows::lendeeTakesTheRowsHeight_data()
{
    // 0 stands for leaving the application font as it is.
    QTest::addColumn<int>("pointSize");
    QTest::newRow("the usual font") << 0;
    QTest::newRow("a large font") << 24;
}

// The lendee label has a height of its own: the one the row gives its other
// labels, with a large font too, where a line of text is higher than the buttons.
void TestRows::lendeeTakesTheRowsHeight()
{
    QFETCH(int, pointSize);
    const QFont usual = QApplication::font();
    // The font belongs to the whole application, so it must be put back for the tests that follow.
    // A destructor does this even when a failed check leaves the test early, and as the window is
    // declared later, it is gone by then.
    struct RestoreFont
    {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{usual};
    if (pointSize > 0) {
        QFont large = usual;
        large.setPointSize(pointSize);
        QApplication::setFont(large);
    }
    // Medium 1 is lent and medium 2 is not, so the height is checked for a lendee label with text
    // and for an empty one.
    ShownWindow shown(true, "1\t0\tTitel\tAutor\n2\t1\tAlbum\t\n", "10\tJörg Quaggy\n", "1\t10\n");
    MainWindow &window = shown.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    for (const QString &id : {QStringLiteral("1"), QStringLiteral("2")}) {
        auto *lendee = mediaList(&window)->findChild<QLabel *>(QStringLiteral("lendee") + id);
        auto *title = mediaList(&window)->findChild<QLabel *>(QStringLiteral("title") + id);
        QVERIFY(lendee && title);
        QCOMPARE(lendee->height(), title->height());
        QCOMPARE(lendee->y(), title->y());
        // The label must also be high enough for its own text, or a large font would be cut off.
        QVERIFY(lendee->height() >= lendee->sizeHint().height());
    }
    if (pointSize > 0)
        QVERIFY(mediaList(&window)->findChild<QWidget *>(QStringLiteral("lendee1"))->height() > 25);
}

void TestRows::longTextsKeepTheColumns()
{
    QFETCH(int, page);
    // The phrase has 22 characters, so 19 copies make 418, cut to 400. It is plain ASCII, so
    // cutting by bytes cannot split a character.
    const QByteArray longText = QByteArray("Ein sehr langer Titel ").repeated(19).left(400);
    QCOMPARE(QString::fromUtf8(longText).size(), 400);
    // In each list one row holds the long text and one the short text. Medium 1 is lent to the
    // person with the long name and medium 2 to the one called Kurz, so the lendee column gets
    // both lengths too.
    ShownWindow shown(true, "1\t0\t" + longText + "\tAutor\n2\t0\tKurz\t\n",
                      "10\t" + longText + "\n11\tKurz\n", "1\t10\n2\t11\n");
    MainWindow &window = shown.window();
    window.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    TestSupport::saveScreenshot(window.grab(), QStringLiteral("long-texts-%1.png").arg(page));

    auto *area = window.findChild<QScrollArea *>(page == 0 ? QStringLiteral("allMedia") : QStringLiteral("allPersons"));
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY2(area->widget()->width() <= area->viewport()->width(),
             qPrintable(QStringLiteral("list %1 wide in a viewport of %2")
                            .arg(area->widget()->width())
                            .arg(area->viewport()->width())));
    QWidget *longRow = area->widget()->findChild<QWidget *>(page == 0 ? QStringLiteral("1") : QStringLiteral("10"));
    QWidget *shortRow = area->widget()->findChild<QWidget *>(page == 0 ? QStringLiteral("2") : QStringLiteral("11"));
    QVERIFY(longRow && shortRow);
    // Equal row widths come first, as the column positions below can only be compared between rows
    // of the same width.
    QCOMPARE(longRow->width(), shortRow->width());
    for (int column = 0; column < shortRow->layout()->count(); ++column) {
        const QWidget *inLong = rowItem(longRow, column);
        const QWidget *inShort = rowItem(shortRow, column);
        QCOMPARE(inLong->x(), inShort->x());
        if (column != 1) // the title or name takes what the others leave
            QCOMPARE(inLong->width(), inShort->width());
    }

    if (page == 0) {
        auto *lendee = longRow->findChild<QLabel *>(QStringLiteral("lendee1"));
        // The label keeps the full name as its text even where it cannot show all of it, so
        // reading the text still gives the whole name.
        QCOMPARE(lendee->text(), QString::fromUtf8(longText));
        QCOMPARE(lendee->toolTip(), QString::fromUtf8(longText));
        QCOMPARE(shortRow->findChild<QLabel *>(QStringLiteral("lendee2"))->toolTip(), QString());
        // The same label is read again afterwards, so returning a medium has to update the row in
        // place, and the tool tip must go with the borrower.
        window.returnMedium(1);
        QCOMPARE(lendee->toolTip(), QString());
    }
}

// Provides a main function that creates the QApplication the widgets need and runs the slots of
// TestRows. The moc file is included because a class with Q_OBJECT that is defined in a source
// file needs its generated code in the same place.
QTEST_MAIN(TestRows)
#include "tst_rows.moc"
