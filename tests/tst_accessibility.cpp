// What a screen reader learns about the window: the accessible names and
// descriptions of the row buttons, the input fields and the logos, read
// through Qt's accessibility interfaces, the order of the rows in the
// accessibility tree, and the keyboard order of the fixed widgets.

#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <memory>

using TestSupport::WorkingDirectory;

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowButtons_data();
    void rowButtons();
    void everyRowButtonNamesItsRow();
    void descriptionFollowsTheLoan();
    void deleteButtonCountsTheLoans_data();
    void deleteButtonCountsTheLoans();
    void borrowerChoicesReadWithoutTab();
    void namedWidgets_data();
    void namedWidgets();
    void rowsInScreenOrder_data();
    void rowsInScreenOrder();
    void keyboardOrder_data();
    void keyboardOrder();

private:
    template <class T>
    T *child(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window; // with the sample library
};

namespace {

QString accessibleText(QObject *object, QAccessible::Text kind)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(kind) : QStringLiteral("<no accessible interface>");
}

// Name and description together: what a screen reader announces.
QString announced(QObject *object)
{
    return accessibleText(object, QAccessible::Name) + QStringLiteral(" | ")
        + accessibleText(object, QAccessible::Description);
}

} // namespace

void TestAccessibility::init()
{
    directory = std::make_unique<WorkingDirectory>();
    window = std::make_unique<MainWindow>();
}

void TestAccessibility::cleanup()
{
    window.reset();
    directory.reset();
}

void TestAccessibility::rowButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    // In the sample library Harry Potter (2) is on the shelf, Eragon (1) lent.
    QTest::newRow("delete medium") << "del2"
                                   << "Löschen"
                                   << "Lösche Medium 2: Harry Potter";
    QTest::newRow("lend") << "retlend2"
                          << "Ausleihen"
                          << "Leihe Medium 2 aus: Harry Potter";
    QTest::newRow("return") << "retlend1"
                            << "Zurück geben"
                            << "Gebe Medium 1 zurück: Eragon, ausgeliehen an Klaus";
    QTest::newRow("delete person") << "del9"
                                   << "Löschen"
                                   << "Lösche Person 9: Brunhilde";
    QTest::newRow("delete person with one medium")
        << "del7"
        << "Löschen"
        << "Lösche Person 7: Klaus, 1 ausgeliehenes Medium geht zurück";
    QTest::newRow("delete person with three media")
        << "del6"
        << "Löschen"
        << "Lösche Person 6: Hans, 3 ausgeliehene Medien gehen zurück";
}

void TestAccessibility::rowButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, description);

    auto *widget = child<QPushButton>(button);
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
}

// Each row button names its row by ID and by title or name, whatever the
// row's state.
void TestAccessibility::everyRowButtonNamesItsRow()
{
    int buttons = 0;
    for (QWidget *list : {child<QWidget>("allMediaScroll"), child<QWidget>("allPersonsScroll")}) {
        for (QPushButton *button : list->findChildren<QPushButton *>()) {
            const QString id = button->parentWidget()->objectName();
            const QString text = announced(button);
            QVERIFY2(accessibleText(button, QAccessible::Name) == button->text(), qPrintable(text));
            const QRegularExpression namesRow(QStringLiteral("(Medium|Person) ") + id + QStringLiteral("\\b"));
            const QString description = accessibleText(button, QAccessible::Description);
            QVERIFY2(description.contains(namesRow), qPrintable(text));
            const auto *label = list->findChild<QLabel *>(QStringLiteral("title") + id)
                ? list->findChild<QLabel *>(QStringLiteral("title") + id)
                : list->findChild<QLabel *>(QStringLiteral("name") + id);
            QVERIFY(label);
            QVERIFY2(description.contains(QStringLiteral(": ") + label->text()), qPrintable(text));
            ++buttons;
        }
    }
    QCOMPARE(buttons, 6 * 2 + 4); // six media with two buttons, four persons with one
}

void TestAccessibility::descriptionFollowsTheLoan()
{
    auto *button = child<QPushButton>("retlend1");
    auto *row = child<QWidget>("allMediaScroll")->findChild<QWidget *>(QStringLiteral("1"));
    QVERIFY(button);
    QVERIFY(row);
    const QString rowToolTip = row->toolTip();
    window->returnMedium(1);
    QCOMPARE(announced(button), QStringLiteral("Ausleihen | Leihe Medium 1 aus: Eragon"));
    QCOMPARE(accessibleText(row, QAccessible::Description), rowToolTip);
    window->lendMedium(1, 9);
    QCOMPARE(announced(button),
             QStringLiteral("Zurück geben | Gebe Medium 1 zurück: Eragon, ausgeliehen an Brunhilde"));
    QCOMPARE(accessibleText(row, QAccessible::Description), rowToolTip + QStringLiteral("\nausgeliehen an Brunhilde"));
    QCOMPARE(button->toolTip(), QStringLiteral("Gebe Medium 1 zurück.")); // what a sighted user reads
    QCOMPARE(row->toolTip(), rowToolTip);
    window->returnMedium(1);
    QCOMPARE(announced(button), QStringLiteral("Ausleihen | Leihe Medium 1 aus: Eragon"));
    QCOMPARE(accessibleText(row, QAccessible::Description), rowToolTip);
}

void TestAccessibility::deleteButtonCountsTheLoans_data()
{
    // Steps on the sample library, where Hans (6) has the media 0, 3 and 4:
    // "return N", "lend N P", "delete N" (a medium), "delete P" (a person).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("description"); // of Hans's delete button

    const QString hans = QStringLiteral("Lösche Person 6: Hans");
    QTest::newRow("as loaded") << QStringList{} << hans + ", 3 ausgeliehene Medien gehen zurück";
    QTest::newRow("one returned") << QStringList{"return 3"} << hans + ", 2 ausgeliehene Medien gehen zurück";
    QTest::newRow("one lent more") << QStringList{"lend 2 6"} << hans + ", 4 ausgeliehene Medien gehen zurück";
    QTest::newRow("lent medium deleted") << QStringList{"delete 4", "return 0"}
                                         << hans + ", 1 ausgeliehenes Medium geht zurück";
    QTest::newRow("all returned") << QStringList{"return 0", "return 3", "return 4"} << hans;
    QTest::newRow("lent on from another") << QStringList{"lend 1 6", "delete 7"}
                                          << hans + ", 4 ausgeliehene Medien gehen zurück";
    QTest::newRow("taken over by another") << QStringList{"lend 0 7", "lend 3 8"}
                                           << hans + ", 1 ausgeliehenes Medium geht zurück";
}

// A person's delete button tells a screen reader how many media go back
// with the person, however the person's loans came and went.
void TestAccessibility::deleteButtonCountsTheLoans()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, description);

    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        const int id = parts.at(1).toInt();
        if (parts.at(0) == QLatin1String("return"))
            window->returnMedium(id);
        else if (parts.at(0) == QLatin1String("lend"))
            window->lendMedium(id, parts.at(2).toInt());
        else if (window->lendingStore().hasPerson(id))
            window->removePerson(id);
        else
            window->removeMedium(id);
    }
    auto *button = child<QWidget>("allPersonsScroll")->findChild<QPushButton *>(QStringLiteral("del6"));
    QVERIFY(button);
    QCOMPARE(accessibleText(button, QAccessible::Description), description);
    QCOMPARE(button->toolTip(), QStringLiteral("Lösche Person 6: Hans"));
}

// The borrower dialog shows "Name<tab> ID: n"; a screen reader reads the
// choices without the tab, the shown texts stay.
void TestAccessibility::borrowerChoicesReadWithoutTab()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QStringList shown;
    QStringList spoken;
    QString current;
    TestSupport::onNextModal([&](QWidget *modal) {
        auto *choice = modal->findChild<QComboBox *>();
        if (choice) {
            current = accessibleText(choice, QAccessible::Name);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(choice);
            QCOMPARE(accessible->role(), QAccessible::ComboBox);
            QCOMPARE(accessible->text(QAccessible::Value), current);
            QAccessibleInterface *list = accessible->childCount() == 1 ? accessible->child(0) : nullptr;
            for (int i = 0; i < choice->count(); ++i) {
                shown.append(choice->itemText(i));
                QAccessibleInterface *item = list ? list->child(i) : nullptr;
                spoken.append(item ? item->text(QAccessible::Name) : QStringLiteral("<no item>"));
            }
        }
        modal->close();
    });
    QTest::mouseClick(child<QPushButton>("retlend2"), Qt::LeftButton);
    QTRY_VERIFY(!shown.isEmpty());

    QCOMPARE(shown, (QStringList{"Hans\t ID: 6", "Klaus\t ID: 7", "Gabi\t ID: 8", "Brunhilde\t ID: 9"}));
    QCOMPARE(spoken, (QStringList{"Hans, ID: 6", "Klaus, ID: 7", "Gabi, ID: 8", "Brunhilde, ID: 9"}));
    QCOMPARE(current, QStringLiteral("Hans, ID: 6"));
    QCOMPARE(window->lendingStore().loanTable().value(2, -1), -1); // closed: nothing lent
}

void TestAccessibility::namedWidgets_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("mediumType"); // chosen first; empty: none
    QTest::addColumn<QString>("name");

    // A combo box on Linux is named by its current item; what it is for is
    // in its description.
    QTest::newRow("type") << "addMediaType" << QString() << "Typ des neuen Mediums";
    QTest::newRow("title") << "addMediaTitle" << QString() << "Titel";
    QTest::newRow("author") << "addMediaDetail"
                            << "Buch"
                            << "Autor";
    QTest::newRow("interpreter") << "addMediaDetail"
                                 << "CD"
                                 << "Interpret";
    QTest::newRow("director, after a CD") << "addMediaDetail"
                                          << "DVD"
                                          << "Regisseur";
    QTest::newRow("person") << "addPersonName" << QString() << "Name";
    QTest::newRow("media list") << "allMedia" << QString() << "Medien";
    QTest::newRow("persons list") << "allPersons" << QString() << "Personen";
    QTest::newRow("header logo") << "RaveloLogo" << QString() << "Medothek – Medien & Ausleihe";
    QTest::newRow("badge logo") << "MirdanLogo" << QString() << "Medothek-Logo: ein Buch vor einer Scheibe";
}

void TestAccessibility::namedWidgets()
{
    QFETCH(QString, field);
    QFETCH(QString, mediumType);
    QFETCH(QString, name);

    auto *types = child<QComboBox>("addMediaType");
    if (mediumType == QLatin1String("DVD"))
        types->setCurrentText(QStringLiteral("CD")); // the name must change along
    if (!mediumType.isEmpty())
        types->setCurrentText(mediumType);

    auto *widget = child<QWidget>(field);
    QVERIFY(widget);
    if (qobject_cast<QComboBox *>(widget))
        QCOMPARE(accessibleText(widget, QAccessible::Description), name);
    else
        QCOMPARE(accessibleText(widget, QAccessible::Name), name);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->placeholderText(), name); // what a sighted user reads there
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
    }
}

void TestAccessibility::rowsInScreenOrder_data()
{
    QTest::addColumn<bool>("loaded"); // else added to the shown window, one deleted again
    QTest::addColumn<int>("page");

    QTest::newRow("media, loaded") << true << 0;
    QTest::newRow("media, added later") << false << 0;
    QTest::newRow("persons, loaded") << true << 1;
    QTest::newRow("persons, added later") << false << 1;
}

// A screen reader lists the rows from top to bottom, as they stand on the
// screen, not in the order they were loaded or added.
void TestAccessibility::rowsInScreenOrder()
{
    QFETCH(bool, loaded);
    QFETCH(int, page);

    // Neither in alphabetical order nor in its reverse.
    const QStringList texts{"Mitte", "anfang", "Ziel", "Beginn", "Ende", "Ärger", "beginn"};
    WorkingDirectory files;
    QByteArray media = "ID \t Typ \t Titel\n";
    QByteArray persons = "ID \t Name\n";
    for (int i = 0; i < (loaded ? texts.size() : 1); ++i) {
        media += QByteArray::number(i) + "\t3\t" + texts.at(i).toUtf8() + "\t\n";
        persons += QByteArray::number(100 + i) + "\t" + texts.at(i).toUtf8() + "\n";
    }
    files.writeFile(QStringLiteral("medothekMedia.csv"), media);
    files.writeFile(QStringLiteral("medothekPerson.csv"), persons);
    MainWindow shown;
    shown.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    if (!loaded) {
        for (int i = 1; i < texts.size(); ++i) {
            shown.addMedium(3, texts.at(i), QString(), -1);
            shown.addPerson(texts.at(i), -1);
        }
        const int ende = shown.sortedRowIndex(QStringLiteral("Ende"), page == 0);
        QWidget *row = (page == 0 ? RowReading::mediaList(&shown) : RowReading::personList(&shown))
                           ->layout()->itemAt(ende)->widget();
        if (page == 0)
            shown.removeMedium(row->objectName().toInt());
        else
            shown.removePerson(row->objectName().toInt());
    }
    QCoreApplication::processEvents();

    QWidget *list = page == 0 ? RowReading::mediaList(&shown) : RowReading::personList(&shown);
    QList<QWidget *> rows = list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(rows.size(), loaded ? texts.size() : texts.size() - 1);
    std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    QStringList onScreen;
    for (QWidget *row : rows) {
        QVERIFY(row->isVisible());
        onScreen.append(row->objectName());
    }
    QCOMPARE(onScreen, RowReading::rowIds(list));

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
    QVERIFY(accessible);
    QStringList read;
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface *row = accessible->child(i);
        QVERIFY(row);
        QCOMPARE(accessible->indexOfChild(row), i);
        QCOMPARE(row->parent()->object(), list);
        read.append(row->object()->objectName());
    }
    QCOMPARE(read, onScreen);

    // A row added at the top and one taken from the middle after the places
    // were read: every row's place is the new one.
    const int top = page == 0 ? shown.addMedium(3, QStringLiteral("Aal"), QString(), -1)
                              : shown.addPerson(QStringLiteral("Aal"), -1);
    const QString middle = RowReading::rowIds(list).at(3);
    if (page == 0)
        shown.removeMedium(middle.toInt());
    else
        shown.removePerson(middle.toInt());
    QCoreApplication::processEvents();
    QStringList reread;
    // From the bottom, so that rows whose earlier place is known come first.
    for (int i = accessible->childCount() - 1; i >= 0; --i) {
        QAccessibleInterface *row = accessible->child(i);
        QCOMPARE(accessible->indexOfChild(row), i);
        reread.prepend(row->object()->objectName());
    }
    QCOMPARE(reread.value(0), QString::number(top));
    QCOMPARE(reread, RowReading::rowIds(list));
}

void TestAccessibility::keyboardOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("media") << 0
                           << QStringList{"dbtabs", "allMedia", "addMediaType", "addMediaTitle",
                                          "addMediaDetail", "addMediumButton"};
    QTest::newRow("persons") << 1 << QStringList{"dbtabs", "allPersons", "addPersonName", "addPersonButton"};
}

// Tab walks the fixed widgets of a page from top to bottom and from left to
// right. The rows inside the lists are left out here.
void TestAccessibility::keyboardOrder()
{
    QFETCH(int, page);
    QFETCH(QStringList, order);

    child<QComboBox>("addMediaType")->setCurrentText(QStringLiteral("Buch")); // shows the detail field
    auto *tabs = child<QTabWidget>("dbtabs");
    tabs->setCurrentIndex(page);
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    QVERIFY(QTest::qWaitFor([tabs]() { return tabs->tabBar()->hasFocus(); }));

    const QWidget *lists[] = {child<QWidget>("allMediaScroll"), child<QWidget>("allPersonsScroll")};
    QStringList visited;
    QList<QWidget *> widgets;
    for (int step = 0; step < 200; ++step) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        const bool inRow = lists[0]->isAncestorOf(focused) || lists[1]->isAncestorOf(focused);
        const QString name =
            focused == tabs->tabBar() ? QStringLiteral("dbtabs") : focused->objectName();
        if (!inRow) {
            if (!visited.isEmpty() && name == visited.first())
                break; // round trip complete
            visited.append(name);
            widgets.append(focused);
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(visited, order);

    // The same order as seen on the screen: each next widget lower, or on the
    // same line further right.
    for (int i = 1; i < widgets.size(); ++i) {
        const QRect before(widgets.at(i - 1)->mapTo(window.get(), QPoint()), widgets.at(i - 1)->size());
        const QRect after(widgets.at(i)->mapTo(window.get(), QPoint()), widgets.at(i)->size());
        const bool below = after.top() >= before.bottom();
        const bool rightOf = after.left() >= before.right() && after.top() < before.bottom();
        QVERIFY2(below || rightOf, qPrintable(visited.at(i - 1) + QStringLiteral(" -> ") + visited.at(i)));
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
