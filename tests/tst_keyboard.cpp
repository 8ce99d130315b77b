// The keyboard in the lists: jumping to a row by typing the start of its
// title or name (the search on its own, then in the window), and moving
// between rows with Home, End, Page Up, Page Down and the arrows.

#include "listkeyboard.h"
#include "titleorder.h"
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>

using TestSupport::EmptyWindow;

namespace {

// Keys in the order of a list: titles differing in case, an umlaut as its
// letter.
const QStringList Keys{"Aal", "Ärger", "Hamlet", "Harry Potter", "harry potter 2", "Hase", "Heide", "Zebra"};

TypeAheadSearch::Rows rowsOf(const QStringList &keys)
{
    TypeAheadSearch::Rows rows;
    rows.count = int(keys.size());
    rows.countBelow = [keys](const QString &text) {
        return int(std::count_if(keys.cbegin(), keys.cend(), [&text](const QString &key) {
            return TitleOrder::less(key, text);
        }));
    };
    rows.keyAt = [keys](int position) { return keys.at(position); };
    return rows;
}

const int Interval = 400;

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void search_data();
    void search();
    void searchNumbers_data();
    void searchNumbers();
    void searchAgainstEveryKey();
    void typingInTheList_data();
    void typingInTheList();
    void moves_data();
    void moves();
    void pageMoves_data();
    void pageMoves();
    void spaceStillPressesTheButton();
    void spaceAfterAMoveKeyPressesTheButton_data();
    void spaceAfterAMoveKeyPressesTheButton();

private:
    // Fills the media list (page 0) or the persons list with the keys, shows
    // that page and gives the window the focus.
    void fill(int page, const QStringList &keys);
    QScrollArea *area(int page) const;
    // The position of the row that has the focus, -1 if none has.
    int focusedRow(int page) const;
    // The place in its row of the focused widget.
    int focusedColumn() const;
    void focusRow(int page, int position, int column);

    std::unique_ptr<EmptyWindow> fixture;
};

void TestKeyboard::init()
{
    fixture = std::make_unique<EmptyWindow>();
}

void TestKeyboard::cleanup()
{
    fixture.reset();
}

void TestKeyboard::search_data()
{
    // Each step is a text typed and the time in milliseconds it is typed
    // at ("h@0"); the interval is 400 ms. After each step the row that has
    // the focus: the row found, or the one before when nothing matches.
    QTest::addColumn<int>("start"); // focused row before; -1: the list itself
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("focused");

    QTest::newRow("one letter") << -1 << QStringList{"h@0"} << QList<int>{2};
    QTest::newRow("letters add up") << -1 << QStringList{"h@0", "a@100", "r@200"} << QList<int>{2, 2, 3};
    QTest::newRow("whole title with blank")
        << -1 << QStringList{"h@0", "a@50", "r@100", "r@150", "y@200", " @250", "p@300", "o@350", "t@400",
                             "t@450", "e@500", "r@550", " @600", "2@650"}
        << QList<int>{2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4};
    QTest::newRow("case does not matter") << -1 << QStringList{"H@0", "A@100", "S@200"} << QList<int>{2, 2, 5};
    QTest::newRow("umlaut typed") << -1 << QStringList{"ä@0", "r@100"} << QList<int>{0, 1};
    QTest::newRow("capital umlaut typed") << -1 << QStringList{"Ä@0", "R@100"} << QList<int>{0, 1};
    QTest::newRow("letter typed for the umlaut") << -1 << QStringList{"a@0", "r@100", "g@200"} << QList<int>{0, 1, 1};
    QTest::newRow("umlaut typed for the letter") << -1 << QStringList{"ä@0", "ä@100", "l@200"} << QList<int>{0, 1, 0};
    QTest::newRow("no match, focus stays") << 0 << QStringList{"x@0"} << QList<int>{0};
    QTest::newRow("no match after a match") << -1 << QStringList{"h@0", "x@100"} << QList<int>{2, 2};
    QTest::newRow("pause starts anew") << -1 << QStringList{"h@0", "a@1000"} << QList<int>{2, 0};
    QTest::newRow("one letter again steps on") << -1 << QStringList{"h@0", "h@1000", "h@2000"}
                                               << QList<int>{2, 3, 4};
    QTest::newRow("one letter repeated quickly steps on") << -1 << QStringList{"h@0", "h@100", "h@200", "h@300"}
                                                          << QList<int>{2, 3, 4, 5};
    QTest::newRow("stepping wraps around") << 6 << QStringList{"h@0", "h@100"} << QList<int>{2, 3};
    QTest::newRow("search wraps around") << 7 << QStringList{"a@0"} << QList<int>{0};
    QTest::newRow("from within the matches") << 3 << QStringList{"h@0"} << QList<int>{4};
    QTest::newRow("current row matching the longer text stays") << 2 << QStringList{"z@0", "e@100"}
                                                                << QList<int>{7, 7};
    QTest::newRow("only match is the current row") << 7 << QStringList{"z@0"} << QList<int>{7};
}

void TestKeyboard::search()
{
    QFETCH(int, start);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, focused);

    TypeAheadSearch search(Interval);
    const TypeAheadSearch::Rows rows = rowsOf(Keys);
    int current = start;
    QList<int> seen;
    for (const QString &step : steps) {
        const int at = step.lastIndexOf(QLatin1Char('@'));
        const int found = search.type(step.left(at), step.mid(at + 1).toLongLong(), current, rows);
        if (found >= 0)
            current = found;
        seen.append(current);
    }
    QCOMPARE(seen, focused);
}

void TestKeyboard::searchNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("expected");

    // NumberKeys: "1984", "2001", "Band 1", "Band 2", "Band 10", "Band 12",
    // "Band 20", "Band 20 Teil 3".
    QTest::newRow("the number itself") << "Band 1" << 0 << 2;
    QTest::newRow("a longer number after a smaller one") << "Band 1" << 3 << 4;
    QTest::newRow("the next longer number") << "Band 1" << 5 << 5;
    QTest::newRow("wraps around to the first") << "Band 1" << 6 << 2;
    QTest::newRow("two digits") << "band 12" << 0 << 5;
    QTest::newRow("a number of its own only") << "Band 2" << 0 << 3;
    QTest::newRow("from the number's rows on") << "Band 2" << 4 << 6;
    QTest::newRow("no number starts so") << "Band 3" << 0 << -1;
    QTest::newRow("only digits") << "2" << 0 << 1;
    QTest::newRow("only digits, wrapping") << "1" << 1 << 0;
    QTest::newRow("a whole number inside") << "Band 20 T" << 0 << 7;
    QTest::newRow("a number inside is whole") << "Band 2 T" << 0 << -1;
}

// A typed text that ends in digits finds titles whose number starts with
// them, in list order, though those titles do not stand together.
void TestKeyboard::searchNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, expected);
    const QStringList keys{"1984", "2001", "Band 1", "Band 2", "Band 10", "Band 12", "Band 20", "Band 20 Teil 3"};
    QCOMPARE(TypeAheadSearch::findFrom(text, from, rowsOf(keys)), expected);
}

// Random lists and texts of letters, umlauts, ß, digits and blanks: the
// search finds the first key at or after the current row (wrapping around)
// that starts with the text, as a look at every key would.
void TestKeyboard::searchAgainstEveryKey()
{
    const QStringList pieces{"a", "A", "ä", "Ä", "b", "s", "ß", "ss", "0", "1", "2", "9", "10", " ", "é", "z", ":", "/", ";"};
    std::mt19937 random(20270101);
    auto text = [&](int longest) {
        QString made;
        const int length = int(random() % unsigned(longest + 1));
        for (int i = 0; i < length; ++i)
            made += pieces.at(int(random() % unsigned(pieces.size())));
        return made;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList keys;
        const int count = 1 + int(random() % 30);
        for (int i = 0; i < count; ++i)
            keys.append(text(5));
        std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return TitleOrder::less(a, b); });
        const TypeAheadSearch::Rows rows = rowsOf(keys);
        for (int typed = 0; typed < 10; ++typed) {
            QString searched = text(3);
            if (searched.isEmpty())
                searched = pieces.at(int(random() % unsigned(pieces.size())));
            for (int from = 0; from < count; ++from) {
                int expected = -1;
                for (int step = 0; step < count && expected < 0; ++step) {
                    if (TitleOrder::startsWith(keys.at((from + step) % count), searched))
                        expected = (from + step) % count;
                }
                const int found = TypeAheadSearch::findFrom(searched, from, rows);
                if (found != expected)
                    QFAIL(qPrintable(QStringLiteral("\"%1\" from %2 in [%3]: found %4, expected %5")
                                         .arg(searched).arg(from).arg(keys.join(QStringLiteral("|")))
                                         .arg(found).arg(expected)));
            }
        }
    }
}

void TestKeyboard::fill(int page, const QStringList &keys)
{
    MainWindow *window = fixture->window.get();
    for (const QString &key : keys) {
        if (page == 0)
            window->addMedium(3, key, QString(), -1);
        else
            window->addPerson(key, -1);
    }
    window->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

QScrollArea *TestKeyboard::area(int page) const
{
    return fixture->window->findChild<QScrollArea *>(page == 0 ? QStringLiteral("allMedia")
                                                                : QStringLiteral("allPersons"));
}

int TestKeyboard::focusedRow(int page) const
{
    QWidget *focused = QApplication::focusWidget();
    QLayout *list = area(page)->widget()->layout();
    for (int i = 0; focused && i < list->count(); ++i) {
        QWidget *row = list->itemAt(i)->widget();
        if (row && row->isAncestorOf(focused))
            return i;
    }
    return -1;
}

int TestKeyboard::focusedColumn() const
{
    QWidget *focused = QApplication::focusWidget();
    QWidget *row = focused ? focused->parentWidget() : nullptr;
    return row && row->layout() ? row->layout()->indexOf(focused) : -1;
}

void TestKeyboard::focusRow(int page, int position, int column)
{
    if (position < 0) {
        area(page)->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget *row = area(page)->widget()->layout()->itemAt(position)->widget();
    row->layout()->itemAt(column)->widget()->setFocus(Qt::TabFocusReason);
}

void TestKeyboard::typingInTheList_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("start"); // -1: the list's own keyboard stop
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed"); // quickly, one text; "|" is a pause
    QTest::addColumn<int>("row"); // the position in the list
    QTest::addColumn<int>("focusedColumn");

    QTest::newRow("from the list to the delete button") << 0 << -1 << 0 << "ha" << 2 << 0;
    QTest::newRow("lend button stays the column") << 0 << 0 << 4 << "harry p" << 3 << 4;
    QTest::newRow("steps through with pauses") << 0 << 0 << 4 << "h|h|h" << 4 << 4;
    QTest::newRow("no match, focus stays") << 0 << 4 << 0 << "q" << 4 << 0;
    QTest::newRow("persons by name") << 1 << -1 << 0 << "zeb" << 47 << 0;
    QTest::newRow("persons, umlaut") << 1 << 0 << 0 << "Är" << 1 << 0;
    QTest::newRow("persons, letter for the umlaut") << 1 << -1 << 0 << "ar" << 1 << 0;
    QTest::newRow("numbers by their value") << 0 << 0 << 4 << "mitte 7" << 14 << 4;
    QTest::newRow("the start of a number") << 0 << 0 << 0 << "mitte 3" << 10 << 0;
}

// Typing in the list, at the list's keyboard stop or on a row's button,
// moves the focus to the matching row and scrolls it into view.
void TestKeyboard::typingInTheList()
{
    QFETCH(int, page);
    QFETCH(int, start);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(int, row);
    QFETCH(int, focusedColumn);

    QStringList keys = Keys;
    for (int i = 0; i < 40; ++i) // enough to scroll
        keys.append(QStringLiteral("Mitte %1").arg(i)); // from 7 on, "Mitte 0" to "Mitte 39"
    fill(page, keys);
    const int interval = QApplication::keyboardInputInterval();
    focusRow(page, start, column);
    const QStringList parts = typed.split(QLatin1Char('|'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            QTest::qWait(interval + 50);
        for (const QChar c : parts.at(i)) // each to the widget that has the focus by then
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    QCOMPARE(focusedRow(page), row);
    QCOMPARE(this->focusedColumn(), focusedColumn);
    QWidget *focused = QApplication::focusWidget();
    const QRect inViewport(focused->mapTo(area(page)->viewport(), QPoint()), focused->size());
    QVERIFY(area(page)->viewport()->rect().contains(inViewport));
}

void TestKeyboard::moves_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key"); // a Qt::Key
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<int>("row"); // the position in the list // of 100; -1: the last

    QTest::newRow("End") << 0 << 3 << 0 << int(Qt::Key_End) << false << -1;
    QTest::newRow("Ctrl+End, lend button") << 0 << 3 << 4 << int(Qt::Key_End) << true << -1;
    QTest::newRow("Home") << 0 << 80 << 4 << int(Qt::Key_Home) << false << 0;
    QTest::newRow("Ctrl+Home") << 0 << 80 << 0 << int(Qt::Key_Home) << true << 0;
    QTest::newRow("Down") << 0 << 10 << 4 << int(Qt::Key_Down) << false << 11;
    QTest::newRow("Up") << 0 << 10 << 0 << int(Qt::Key_Up) << false << 9;
    QTest::newRow("Up at the top stays") << 0 << 0 << 0 << int(Qt::Key_Up) << false << 0;
    QTest::newRow("Down at the bottom stays") << 0 << 99 << 4 << int(Qt::Key_Down) << false << 99;
    QTest::newRow("Page Up at the top") << 0 << 2 << 0 << int(Qt::Key_PageUp) << false << 0;
    QTest::newRow("Page Down at the bottom") << 0 << 97 << 0 << int(Qt::Key_PageDown) << false << 99;
    QTest::newRow("persons, End") << 1 << 0 << 0 << int(Qt::Key_End) << false << -1;
    QTest::newRow("persons, Home") << 1 << 50 << 0 << int(Qt::Key_Home) << false << 0;
    QTest::newRow("persons, Down") << 1 << 50 << 0 << int(Qt::Key_Down) << false << 51;
}

// With a row's button focused, the keys move the focus to the same button
// of another row and scroll that into view.
void TestKeyboard::moves()
{
    QFETCH(int, page);
    QFETCH(int, start);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(bool, ctrl);
    QFETCH(int, row);

    QStringList keyTexts;
    for (int i = 0; i < 100; ++i)
        keyTexts.append(QStringLiteral("Eintrag %1").arg(i, 3, 10, QLatin1Char('0')));
    fill(page, keyTexts);
    QTRY_VERIFY(area(page)->verticalScrollBar()->maximum() > 0);
    focusRow(page, start, column);
    QWidget *focused = QApplication::focusWidget();
    area(page)->ensureWidgetVisible(focused);

    QTest::keyClick(focused, Qt::Key(key), ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(focusedRow(page), row < 0 ? 99 : row);
    QCOMPARE(focusedColumn(), column);
    focused = QApplication::focusWidget();
    QWidget *focusedRowWidget = focused->parentWidget();
    const QRect inViewport(focusedRowWidget->mapTo(area(page)->viewport(), QPoint()), focusedRowWidget->size());
    QVERIFY2(area(page)->viewport()->rect().contains(inViewport),
             qPrintable(QStringLiteral("row at %1, viewport %2 high")
                            .arg(inViewport.top())
                            .arg(area(page)->viewport()->height())));
    if (row == 0)
        QCOMPARE(area(page)->verticalScrollBar()->value(), 0);
    if (row < 0)
        QCOMPARE(area(page)->verticalScrollBar()->value(), area(page)->verticalScrollBar()->maximum());
}

void TestKeyboard::pageMoves_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("down");
    QTest::addColumn<int>("start");

    QTest::newRow("media, down") << 0 << true << 10;
    QTest::newRow("media, up") << 0 << false << 80;
    QTest::newRow("persons, down") << 1 << true << 10;
    QTest::newRow("persons, up") << 1 << false << 80;
}

// Page Down and Page Up move the focus by a page: to the farthest row whose
// top is at most the list's visible height away.
void TestKeyboard::pageMoves()
{
    QFETCH(int, page);
    QFETCH(bool, down);
    QFETCH(int, start);

    QStringList keyTexts;
    for (int i = 0; i < 100; ++i)
        keyTexts.append(QStringLiteral("Eintrag %1").arg(i, 3, 10, QLatin1Char('0')));
    fill(page, keyTexts);
    if (page == 1) { // rows of differing height: some persons hold media
        MainWindow *window = fixture->window.get();
        QLayout *list = area(1)->widget()->layout();
        for (int i = 0; i < 100; i += 7) {
            const int person = list->itemAt(i)->widget()->objectName().toInt();
            for (int held = 0; held < i % 4; ++held)
                window->lendMedium(window->addMedium(3, QStringLiteral("Medium"), QString(), -1), person);
        }
    }
    QTRY_VERIFY(area(page)->verticalScrollBar()->maximum() > 0);
    QCoreApplication::processEvents();
    focusRow(page, start, 0);
    area(page)->ensureWidgetVisible(QApplication::focusWidget());

    QTest::keyClick(QApplication::focusWidget(), down ? Qt::Key_PageDown : Qt::Key_PageUp);
    const int reached = focusedRow(page);
    QLayout *list = area(page)->widget()->layout();
    auto top = [list](int position) { return list->itemAt(position)->widget()->y(); };
    const int height = area(page)->viewport()->height();
    QVERIFY(down ? reached > start : reached < start);
    QVERIFY2(std::abs(top(reached) - top(start)) <= height, qPrintable(QString::number(reached)));
    const int beyond = down ? reached + 1 : reached - 1;
    QVERIFY2(std::abs(top(beyond) - top(start)) > height, qPrintable(QString::number(reached)));
    QWidget *row = list->itemAt(reached)->widget();
    const QRect inViewport(row->mapTo(area(page)->viewport(), QPoint()), row->size());
    QVERIFY(area(page)->viewport()->rect().contains(inViewport));
}

// Space presses the focused button as before; only within a title being
// typed does it belong to the title.
void TestKeyboard::spaceStillPressesTheButton()
{
    fill(0, Keys);
    focusRow(0, 4, 0); // Hase's delete button
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(fixture->window->lendingStore().allMediaMap().size(), Keys.size() - 1);
    QCOMPARE(RowReading::rowIds(area(0)->widget()).size(), Keys.size() - 1);
}

void TestKeyboard::spaceAfterAMoveKeyPressesTheButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("End") << int(Qt::Key_End);
    QTest::newRow("Home") << int(Qt::Key_Home);
    QTest::newRow("Down") << int(Qt::Key_Down);
}

// A key that moves ends the title being typed: a blank right after it
// presses the button of the row reached, however quickly it follows.
void TestKeyboard::spaceAfterAMoveKeyPressesTheButton()
{
    QFETCH(int, key);
    fill(0, Keys);
    focusRow(0, 2, 0);
    QTest::keyClick(QApplication::focusWidget(), 'h');
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // The row reached goes with the Space: its name is kept beforehand.
    const QString reached = QApplication::focusWidget()->parentWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!RowReading::rowIds(area(0)->widget()).contains(reached));
    QCOMPARE(RowReading::rowIds(area(0)->widget()).size(), Keys.size() - 1);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
