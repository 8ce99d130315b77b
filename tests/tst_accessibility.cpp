// What a screen reader learns about the window: the accessible names and
// descriptions of the row buttons and the input fields, read through Qt's
// accessibility interfaces, and the keyboard order of the fixed widgets.

#include "mainwindow.h"
#include "testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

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
    void inputFields_data();
    void inputFields();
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
                            << "Gebe Medium 1 zurück.";
    QTest::newRow("delete person") << "del9"
                                   << "Löschen"
                                   << "Lösche Person 9: Brunhilde";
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

void TestAccessibility::everyRowButtonNamesItsRow()
{
    int buttons = 0;
    for (QWidget *list : {child<QWidget>("allMediaScroll"), child<QWidget>("allPersonsScroll")}) {
        for (QPushButton *button : list->findChildren<QPushButton *>()) {
            const QString id = button->parentWidget()->objectName();
            const QString text = announced(button);
            QVERIFY2(accessibleText(button, QAccessible::Name) == button->text(), qPrintable(text));
            const QRegularExpression namesRow(QStringLiteral("(Medium|Person) ") + id + QStringLiteral("\\b"));
            QVERIFY2(accessibleText(button, QAccessible::Description).contains(namesRow), qPrintable(text));
            ++buttons;
        }
    }
    QCOMPARE(buttons, 6 * 2 + 4); // six media with two buttons, four persons with one
}

void TestAccessibility::descriptionFollowsTheLoan()
{
    auto *button = child<QPushButton>("retlend1");
    QVERIFY(button);
    window->returnMedium(1);
    QCOMPARE(announced(button), QStringLiteral("Ausleihen | Leihe Medium 1 aus: Eragon"));
    window->lendMedium(1, 9);
    QCOMPARE(announced(button), QStringLiteral("Zurück geben | Gebe Medium 1 zurück."));
}

void TestAccessibility::inputFields_data()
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
}

void TestAccessibility::inputFields()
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
