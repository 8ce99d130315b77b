#include "databasefiles.h"
#include "databasewriter.h"
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <functional>
#include <memory>

using namespace RowReading;
using TestSupport::WorkingDirectory;

namespace {

// A small library with loans: a person with two media (lent in the order
// 12, then 10), another with one.
const QByteArray Media = "ID \t Typ \t Titel\n"
                         "10\t0\tAlpha\tAutorin A\n"
                         "11\t1\tBeta\tEnsemble B\n"
                         "12\t2\tGamma\tRegie G\n"
                         "13\t3\tDelta\t\n";
const QByteArray Persons = "ID \t Name\n"
                           "20\tLeser A\n"
                           "21\tLeserin B\n"
                           "22\tLeser C\n";
const QByteArray Loans = "Medium \t Ausgeliehen an\n"
                         "12\t20\n"
                         "10\t20\n"
                         "11\t21\n";

// Everything a user and the files see of the library: the three files as
// they would be saved, and both lists row by row with each row's state.
struct Picture
{
    QByteArray loans, media, persons;
    QStringList mediaRows, personRows;

    bool operator==(const Picture &other) const
    {
        return loans == other.loans && media == other.media && persons == other.persons
            && mediaRows == other.mediaRows && personRows == other.personRows;
    }
};

char *toString(const Picture &picture)
{
    return qstrdup(("loans:\n" + picture.loans + "media:\n" + picture.media + "persons:\n" + picture.persons
                    + "media rows:\n" + picture.mediaRows.join(QLatin1Char('\n')).toUtf8() + "\nperson rows:\n"
                    + picture.personRows.join(QLatin1Char('\n')).toUtf8())
                       .constData());
}

Picture pictureOf(MainWindow *window)
{
    Picture picture;
    const LendingStore &store = window->lendingStore();
    picture.loans = loansFileContent(store);
    picture.media = mediaFileContent(store);
    picture.persons = personsFileContent(store);
    QWidget *media = mediaList(window);
    for (const QString &id : rowIds(media)) {
        auto *lendee = media->findChild<QLabel *>(QStringLiteral("lendee") + id);
        auto *button = media->findChild<QPushButton *>(QStringLiteral("retlend") + id);
        auto *remove = media->findChild<QPushButton *>(QStringLiteral("del") + id);
        auto *row = media->findChild<QWidget *>(id);
        picture.mediaRows.append(QStringList{id, media->findChild<QLabel *>(QStringLiteral("title") + id)->text(),
                                             lendee->text(), button->text(), button->toolTip(), remove->toolTip(),
                                             row->toolTip()}
                                     .join(QLatin1Char('|')));
    }
    QWidget *persons = personList(window);
    for (const QString &id : rowIds(persons)) {
        picture.personRows.append(
            QStringList{id, persons->findChild<QLabel *>(QStringLiteral("name") + id)->text(),
                        persons->findChild<QPushButton *>(QStringLiteral("del") + id)->toolTip(),
                        lentEntries(window, id.toInt()).join(QLatin1Char(','))}
                .join(QLatin1Char('|')));
    }
    return picture;
}

} // namespace

class TestUndo;
// A user's change, made through the window.
using Action = std::function<void(TestUndo *)>;
Q_DECLARE_METATYPE(Action)

// Taking changes of the library back and making them again, with the
// window's keys: each step back gives exactly the library and the rows that
// were there before the change, and each step forward those after it.
class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stepBackAndForth_data();
    void stepBackAndForth();
    void wholeRunBackToTheStart();
    void textFieldKeepsItsOwnUndo();
    void restoredRowIsShownOnItsPage();
    void stepsWhoseRecordsAreGoneLeaveTheLibraryConsistent();
    void releasedOutsideTheButtonDoesNothing_data();
    void releasedOutsideTheButtonDoesNothing();

private:
    MainWindow *window() const { return m_window.get(); }
    QWidget *media() const { return mediaList(window()); }
    QWidget *persons() const { return personList(window()); }
    void showPage(int index) const;
    void pressKeys(const QKeySequence &keys) const;
    QPushButton *button(QWidget *list, const QString &name) const;
    void lendTo(int mediumId, const QString &name) const;

    std::unique_ptr<WorkingDirectory> m_directory;
    std::unique_ptr<MainWindow> m_window;
};

void TestUndo::init()
{
    m_directory.reset(new WorkingDirectory);
    m_directory->writeFile(DatabaseFiles::mediaFileName(), Media);
    m_directory->writeFile(DatabaseFiles::personsFileName(), Persons);
    m_directory->writeFile(DatabaseFiles::loansFileName(), Loans);
    m_window.reset(new MainWindow);
    window()->show();
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void TestUndo::cleanup()
{
    m_window.reset();
    m_directory.reset();
}

void TestUndo::showPage(int index) const
{
    window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(index);
    QCoreApplication::processEvents();
}

// The keys as the user presses them, with the focus on the tab bar (no text
// field): they go through the window's shortcuts.
void TestUndo::pressKeys(const QKeySequence &keys) const
{
    if (!window()->isActiveWindow()) { // after a dialog
        QApplication::setActiveWindow(window());
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }
    QWidget *focus = QApplication::focusWidget();
    if (!focus || qobject_cast<QLineEdit *>(focus)) {
        window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"))->tabBar()->setFocus();
        focus = QApplication::focusWidget();
    }
    QVERIFY(focus);
    QTest::keySequence(focus, keys);
}

QPushButton *TestUndo::button(QWidget *list, const QString &name) const
{
    auto *found = list->findChild<QPushButton *>(name);
    if (!found)
        qWarning("no button %s", qPrintable(name));
    return found;
}

// Presses the lend button of the medium and picks the person in the dialog.
void TestUndo::lendTo(int mediumId, const QString &name) const
{
    showPage(0);
    TestSupport::onNextModal([name](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        QVERIFY(dialog);
        for (const QString &item : dialog->comboBoxItems()) {
            if (item.startsWith(name))
                dialog->setTextValue(item);
        }
        dialog->accept();
    });
    QPushButton *lend = button(media(), QStringLiteral("retlend%1").arg(mediumId));
    QCOMPARE(lend->text(), QStringLiteral("Ausleihen")); // else the dialog would never come
    QTest::mouseClick(lend, Qt::LeftButton);
}

void TestUndo::stepBackAndForth_data()
{
    QTest::addColumn<Action>("action");

    QTest::newRow("add a medium") << Action([](TestUndo *t) {
        t->showPage(0);
        t->window()->findChild<QComboBox *>(QStringLiteral("addMediaType"))->setCurrentIndex(1);
        t->window()->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"))->setText(QStringLiteral("Bravo"));
        t->window()->findChild<QLineEdit *>(QStringLiteral("addMediaDetail"))->setText(QStringLiteral("Autor C"));
        QTest::mouseClick(t->button(t->window(), QStringLiteral("addMediumButton")), Qt::LeftButton);
    });
    QTest::newRow("add a person") << Action([](TestUndo *t) {
        t->showPage(1);
        t->window()->findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(QStringLiteral("Leser D"));
        QTest::mouseClick(t->button(t->window(), QStringLiteral("addPersonButton")), Qt::LeftButton);
    });
    QTest::newRow("delete an available medium") << Action([](TestUndo *t) {
        t->showPage(0);
        QTest::mouseClick(t->button(t->media(), QStringLiteral("del13")), Qt::LeftButton);
    });
    QTest::newRow("delete a lent medium, first in its borrower's list") << Action([](TestUndo *t) {
        t->showPage(0);
        QTest::mouseClick(t->button(t->media(), QStringLiteral("del12")), Qt::LeftButton);
    });
    QTest::newRow("delete a person with two media") << Action([](TestUndo *t) {
        t->showPage(1);
        QTest::mouseClick(t->button(t->persons(), QStringLiteral("del20")), Qt::LeftButton);
    });
    QTest::newRow("delete a person without media") << Action([](TestUndo *t) {
        t->showPage(1);
        QTest::mouseClick(t->button(t->persons(), QStringLiteral("del22")), Qt::LeftButton);
    });
    QTest::newRow("lend") << Action([](TestUndo *t) { t->lendTo(13, QStringLiteral("Leserin B")); });
    QTest::newRow("return the first of a borrower's two media") << Action([](TestUndo *t) {
        t->showPage(0);
        QTest::mouseClick(t->button(t->media(), QStringLiteral("retlend12")), Qt::LeftButton);
    });
    QTest::newRow("return the only medium of a borrower") << Action([](TestUndo *t) {
        t->showPage(0);
        QTest::mouseClick(t->button(t->media(), QStringLiteral("retlend11")), Qt::LeftButton);
    });
}

void TestUndo::stepBackAndForth()
{
    QFETCH(Action, action);
    const Picture before = pictureOf(window());
    action(this);
    const Picture after = pictureOf(window());
    QVERIFY(!(after == before));
    QCOMPARE(window()->history().count(), 1);

    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(pictureOf(window()), before);
    pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QCOMPARE(pictureOf(window()), after);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(pictureOf(window()), before);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(pictureOf(window()), after);
    // Nothing further either way.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(pictureOf(window()), after);
}

// Several changes that build on each other, taken back one by one to the
// state of the start and made again to the end.
void TestUndo::wholeRunBackToTheStart()
{
    QVector<Picture> states{pictureOf(window())};
    lendTo(13, QStringLiteral("Leser A"));
    states.append(pictureOf(window()));
    showPage(1);
    window()->findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(QStringLiteral("Leser D"));
    QTest::mouseClick(button(window(), QStringLiteral("addPersonButton")), Qt::LeftButton);
    states.append(pictureOf(window()));
    const int added = window()->lendingStore().allPersonsMap().lastKey();
    showPage(0);
    QTest::mouseClick(button(media(), QStringLiteral("retlend12")), Qt::LeftButton); // back from Leser A
    states.append(pictureOf(window()));
    lendTo(12, QStringLiteral("Leser D"));
    states.append(pictureOf(window()));
    showPage(1);
    QTest::mouseClick(button(persons(), QStringLiteral("del%1").arg(added)), Qt::LeftButton);
    states.append(pictureOf(window()));
    showPage(1);
    QTest::mouseClick(button(persons(), QStringLiteral("del20")), Qt::LeftButton);
    states.append(pictureOf(window()));
    QCOMPARE(window()->history().count(), states.size() - 1);

    for (int i = states.size() - 2; i >= 0; --i) {
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(pictureOf(window()), states.at(i));
    }
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z)); // at the start: nothing happens
    QCOMPARE(pictureOf(window()), states.first());
    for (int i = 1; i < states.size(); ++i) {
        pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QCOMPARE(pictureOf(window()), states.at(i));
    }
}

// In a text field the keys take back and make again the typing, and the
// library stays as it is.
void TestUndo::textFieldKeepsItsOwnUndo()
{
    showPage(0);
    QTest::mouseClick(button(media(), QStringLiteral("del13")), Qt::LeftButton);
    const Picture afterDelete = pictureOf(window());

    auto *title = window()->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"));
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Epsilon"));
    QTest::keySequence(title, QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(title->text(), QString());
    QCOMPARE(pictureOf(window()), afterDelete);
    QTest::keySequence(title, QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(title->text(), QStringLiteral("Epsilon"));
    QTest::keySequence(title, QKeySequence(Qt::CTRL | Qt::Key_Z));
    QTest::keySequence(title, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QCOMPARE(title->text(), QStringLiteral("Epsilon"));
    QCOMPARE(pictureOf(window()), afterDelete);
    QCOMPARE(window()->history().index(), 1);
}

// A medium deleted on the persons page comes back on its own page, scrolled
// into view at the end of a long list.
void TestUndo::restoredRowIsShownOnItsPage()
{
    for (int i = 0; i < 60; ++i)
        window()->addMedium(MediumType::Other, QStringLiteral("Zeta %1").arg(i, 2, 10, QLatin1Char('0')), QString(), -1);
    const int last = window()->addMedium(MediumType::Other, QStringLiteral("Zz"), QString(), -1);
    showPage(0);
    QTest::mouseClick(button(media(), QStringLiteral("del%1").arg(last)), Qt::LeftButton);
    showPage(1);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    auto *tabs = window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"));
    QCOMPARE(tabs->currentIndex(), 0);
    QWidget *row = media()->findChild<QWidget *>(QString::number(last));
    QVERIFY(row);
    QCOMPARE(rowIds(media()).last(), QString::number(last));
    QTRY_VERIFY(row->isVisible());
    const QRect inViewport(row->mapTo(media()->parentWidget(), QPoint()), row->size());
    QVERIFY2(media()->parentWidget()->rect().contains(inViewport), "the restored row is not in view");
}

// Steps whose records went another way than through the history (as a
// program's own operations may) leave out what is no longer possible.
void TestUndo::stepsWhoseRecordsAreGoneLeaveTheLibraryConsistent()
{
    lendTo(13, QStringLiteral("Leserin B"));
    window()->removePerson(21); // not through the history
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    const LendingStore &store = window()->lendingStore();
    QVERIFY(!store.hasPerson(21));
    const QHash<int, int> loans = store.loanTable();
    for (auto it = loans.cbegin(); it != loans.cend(); ++it) {
        QVERIFY(store.hasMedium(it.key()));
        QVERIFY(store.hasPerson(it.value()));
    }
    QCOMPARE(media()->findChild<QPushButton *>(QStringLiteral("retlend13"))->text(), QStringLiteral("Ausleihen"));

    showPage(0);
    QTest::mouseClick(button(media(), QStringLiteral("del11")), Qt::LeftButton);
    window()->addMedium(MediumType::Other, QStringLiteral("Anderes"), QString(), 11); // the ID taken again
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(store.findMedium(11)->title(), QStringLiteral("Anderes"));
    QCOMPARE(rowIds(media()).count(QStringLiteral("11")), 1);
}

// A button acts on a completed click only: pressed, then released after the
// pointer left it, it does nothing.
void TestUndo::releasedOutsideTheButtonDoesNothing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("buttonName");
    QTest::newRow("delete a medium") << 0 << "del13";
    QTest::newRow("lend") << 0 << "retlend13";
    QTest::newRow("return") << 0 << "retlend12";
    QTest::newRow("delete a person") << 1 << "del20";
    QTest::newRow("add a medium") << 0 << "addMediumButton";
    QTest::newRow("add a person") << 1 << "addPersonButton";
}

void TestUndo::releasedOutsideTheButtonDoesNothing()
{
    QFETCH(int, page);
    QFETCH(QString, buttonName);
    window()->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"))->setText(QStringLiteral("Neu"));
    window()->findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(QStringLiteral("Neu"));
    showPage(page);
    QPushButton *pressed = button(window(), buttonName);
    QVERIFY(pressed && pressed->isVisible());
    const Picture before = pictureOf(window());

    // A modal dialog or message box would mean the button acted.
    bool modalShown = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&modalShown] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modalShown = true;
            modal->close();
        }
    });
    watch.start();
    const QPoint inside = pressed->rect().center();
    const QPoint outside(pressed->width() + 40, pressed->height() / 2);
    QTest::mousePress(pressed, Qt::LeftButton, Qt::NoModifier, inside);
    QVERIFY(pressed->isDown());
    QMouseEvent move(QEvent::MouseMove, outside, pressed->mapToGlobal(outside), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(pressed, &move);
    QVERIFY(!pressed->isDown());
    QTest::mouseRelease(pressed, Qt::LeftButton, Qt::NoModifier, outside);
    QTest::qWait(50);
    QVERIFY(!modalShown);
    QCOMPARE(pictureOf(window()), before);
    QCOMPARE(window()->history().count(), 0);
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
