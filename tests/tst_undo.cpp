#include "databasefiles.h"
#include "databasewriter.h"
#include "librarycommands.h"
#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>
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

// The objects a screen reader gets as the children of widget, in its order.
QString accessibleOrder(QWidget *widget)
{
    QStringList names;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; list && i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        names.append(child && child->object() ? child->object()->objectName() : QStringLiteral("?"));
    }
    return names.join(QLatin1Char(','));
}

QString widgetState(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    QStringList parts{widget->objectName()};
    if (auto *label = qobject_cast<QLabel *>(widget))
        parts << label->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        parts << button->text();
    parts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
    return parts.join(QLatin1Char('|'));
}

// All of the window that a step of the history must give back exactly, line
// by line: the three files as they would be saved, every medium's borrower,
// both lists row by row with the texts, tool tips and descriptions of every
// widget, the lent lists in their order, and the order in which a screen
// reader gets the rows and the lent entries.
QStringList fullPicture(MainWindow *window)
{
    QStringList lines;
    const LendingStore &store = window->lendingStore();
    lines << QString::fromUtf8(loansFileContent(store)) << QString::fromUtf8(mediaFileContent(store))
          << QString::fromUtf8(personsFileContent(store));
    const QMap<int, Medium *> media = store.allMediaMap();
    const QHash<int, int> loans = store.loanTable();
    for (auto it = media.cbegin(); it != media.cend(); ++it)
        lines << QStringLiteral("medium %1 lent to %2").arg(it.key()).arg(loans.value(it.key(), -1));
    for (QWidget *list : {mediaList(window), personList(window)}) {
        lines << QStringLiteral("accessible: ") + accessibleOrder(list);
        for (const QString &id : rowIds(list)) {
            QWidget *row = list->findChild<QWidget *>(id, Qt::FindDirectChildrenOnly);
            lines << QStringLiteral("row ") + widgetState(row) + QStringLiteral(" accessible: ")
                    + accessibleOrder(row);
            const QList<QWidget *> parts = row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            for (QWidget *part : parts)
                lines << QStringLiteral("  ") + widgetState(part);
            if (auto *lent = row->findChild<QWidget *>(QStringLiteral("lent") + id)) {
                QStringList entries;
                for (int i = 0; i < lent->layout()->count(); ++i)
                    entries << widgetState(lent->layout()->itemAt(i)->widget());
                lines << QStringLiteral("  lent: ") + entries.join(QLatin1String(" / "))
                        + QStringLiteral(" accessible: ") + accessibleOrder(lent);
            }
        }
    }
    return lines;
}

// The first line where two pictures differ, for the failure message.
QString firstDifference(const QStringList &now, const QStringList &then)
{
    for (int i = 0; i < std::max(now.size(), then.size()); ++i) {
        if (now.value(i) != then.value(i))
            return QStringLiteral("now:  %1\nthen: %2").arg(now.value(i), then.value(i));
    }
    return QString();
}

// A library for histories: two equal titles, a medium of another kind read
// with a detail, persons of equal names, and a person with two loans.
const QByteArray HistoryMedia = "ID \t Typ \t Titel\n"
                                "1\t0\tAlpha\tAutorin\n"
                                "2\t1\tBeta\t\n"
                                "3\t3\tGleich\t\n"
                                "4\t3\tGleich\t\n"
                                "5\t3\tAnderes\tmit Angabe\n"
                                "6\t2\tgleich\tRegie\n";
const QByteArray HistoryPersons = "ID \t Name\n"
                                  "7\tPat\n"
                                  "8\tKim\n"
                                  "9\tKim\n";
const QByteArray HistoryLoans = "Medium \t Ausgeliehen an\n"
                                "2\t7\n"
                                "1\t7\n";

// Works a window through a history of changes, taking a picture the first
// time each point of the history is reached and comparing the window with
// it whenever a step back or forth reaches the point again.
class HistoryDriver
{
public:
    explicit HistoryDriver(MainWindow *window) : m_window(window) { m_seen.append(fullPicture(window)); }

    // One step: "medium TYPE TITLE [DETAIL]", "person NAME", "delete ID",
    // "lend MEDIUM PERSON", "return MEDIUM", "undo", "redo". False with a
    // message when the window is not what it was at that point.
    bool step(const QString &command, QString *message)
    {
        const QStringList words = command.split(QLatin1Char(' '));
        QUndoStack &history = m_window->history();
        const QString verb = words.value(0);
        if (verb == QLatin1String("undo") || verb == QLatin1String("redo")) {
            if (verb == QLatin1String("undo"))
                history.undo();
            else
                history.redo();
            const QStringList now = fullPicture(m_window);
            const QStringList &then = m_seen.at(history.index());
            if (now != then) {
                *message = QStringLiteral("after \"%1\" at point %2 of the history:\n%3")
                               .arg(command)
                               .arg(history.index())
                               .arg(firstDifference(now, then));
                return false;
            }
            return true;
        }
        const int before = history.index();
        if (verb == QLatin1String("medium")) {
            auto *type = m_window->findChild<QComboBox *>(QStringLiteral("addMediaType"));
            type->setCurrentIndex(words.value(1).toInt());
            m_window->findChild<QLineEdit *>(QStringLiteral("addMediaDetail"))->setText(words.value(3));
            m_window->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"))->setText(words.value(2));
            m_window->findChild<QPushButton *>(QStringLiteral("addMediumButton"))->click();
        } else if (verb == QLatin1String("person")) {
            m_window->findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(words.value(1));
            m_window->findChild<QPushButton *>(QStringLiteral("addPersonButton"))->click();
        } else if (verb == QLatin1String("delete")) {
            rowButton(QStringLiteral("del") + words.value(1))->click();
        } else if (verb == QLatin1String("lend")) {
            history.push(LibraryCommands::lend(*m_window, words.value(1).toInt(), words.value(2).toInt()));
        } else if (verb == QLatin1String("return")) {
            rowButton(QStringLiteral("retlend") + words.value(1))->click();
        } else {
            *message = QStringLiteral("unknown step \"%1\"").arg(command);
            return false;
        }
        if (history.index() != before + 1) {
            *message = QStringLiteral("\"%1\" made no change").arg(command);
            return false;
        }
        m_seen.resize(history.index());
        m_seen.append(fullPicture(m_window));
        return true;
    }

private:
    QPushButton *rowButton(const QString &name) const
    {
        // Media rows first: a person's row has no lend button.
        if (auto *button = mediaList(m_window)->findChild<QPushButton *>(name))
            return button;
        auto *button = personList(m_window)->findChild<QPushButton *>(name);
        if (!button)
            qFatal("no button %s", qPrintable(name));
        return button;
    }

    MainWindow *m_window;
    QVector<QStringList> m_seen; // at each point of the history
};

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
    void emptiedFieldLeavesTheKeysToTheLibrary_data();
    void emptiedFieldLeavesTheKeysToTheLibrary();
    void stepsGiveBackExactlyWhatWasThere_data();
    void stepsGiveBackExactlyWhatWasThere();
    void randomHistoriesAreExact_data();
    void randomHistoriesAreExact();
    void focusFollowsTheStep_data();
    void focusFollowsTheStep();
    void doubleClickActsOnce_data();
    void doubleClickActsOnce();
    void clickRightAfterADialogDoesNothing_data();
    void clickRightAfterADialogDoesNothing();
    void oneClickOneAdd_data();
    void oneClickOneAdd();
    void pressNearTheClickBefore_data();
    void pressNearTheClickBefore();

private:
    MainWindow *window() const { return m_window.get(); }
    QWidget *media() const { return mediaList(window()); }
    QWidget *persons() const { return personList(window()); }
    void showPage(int index) const;
    void pressKeys(const QKeySequence &keys) const;
    QPushButton *button(QWidget *list, const QString &name) const;
    void lendTo(int mediumId, const QString &name) const;
    // A window on the library for histories; active: also made the active
    // window, for the keyboard.
    void openHistoryLibrary(bool active = true);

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

// Right after an add the emptied field has nothing to undo: the keys take
// the add back and make it again. Typing of its own goes first.
void TestUndo::emptiedFieldLeavesTheKeysToTheLibrary_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QKeySequence>("redoKeys");
    QTest::newRow("title, Ctrl+Shift+Z") << 0 << "addMediaTitle" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    QTest::newRow("title, Ctrl+Y") << 0 << "addMediaTitle" << QKeySequence(Qt::CTRL | Qt::Key_Y);
    QTest::newRow("name, Ctrl+Shift+Z") << 1 << "addPersonName" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    QTest::newRow("name, Ctrl+Y") << 1 << "addPersonName" << QKeySequence(Qt::CTRL | Qt::Key_Y);
}

void TestUndo::emptiedFieldLeavesTheKeysToTheLibrary()
{
    QFETCH(int, page);
    QFETCH(QString, fieldName);
    QFETCH(QKeySequence, redoKeys);
    const QKeySequence undoKeys(Qt::CTRL | Qt::Key_Z);
    showPage(page);
    auto *field = window()->findChild<QLineEdit *>(fieldName);
    field->setFocus();
    const Picture before = pictureOf(window());
    QTest::keyClicks(field, QStringLiteral("Neu hinzu"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QString());
    QCOMPARE(QApplication::focusWidget(), field);
    const Picture added = pictureOf(window());
    QVERIFY(!(added == before));

    QTest::keySequence(field, undoKeys);
    QCOMPARE(pictureOf(window()), before);
    QCOMPARE(QApplication::focusWidget(), field); // typing goes on where it was
    QTest::keySequence(field, redoKeys);
    QCOMPARE(pictureOf(window()), added);

    // Typed text is taken back first, then the add.
    QTest::keyClicks(field, QStringLiteral("xy"));
    QTest::keySequence(field, undoKeys);
    QCOMPARE(field->text(), QString());
    QCOMPARE(pictureOf(window()), added);
    QTest::keySequence(field, undoKeys);
    QCOMPARE(pictureOf(window()), before);
    QCOMPARE(field->text(), QString());
    QCOMPARE(window()->history().index(), 0);
}

namespace {

// What the table below looks at in the end.
QString probe(MainWindow *window, const QString &what)
{
    const QStringList words = what.split(QLatin1Char(' '));
    if (what == QLatin1String("media order"))
        return rowIds(mediaList(window)).join(QLatin1Char(','));
    if (what == QLatin1String("person order"))
        return rowIds(personList(window)).join(QLatin1Char(','));
    if (words.value(0) == QLatin1String("lent"))
        return lentEntries(window, words.value(1).toInt()).join(QLatin1Char(','));
    if (words.value(0) == QLatin1String("tooltip"))
        return mediaList(window)->findChild<QWidget *>(words.value(1))->toolTip();
    if (words.value(0) == QLatin1String("accessible"))
        return accessibleOrder(personList(window)->findChild<QWidget *>(QStringLiteral("lent") + words.value(1)));
    if (what == QLatin1String("loans file"))
        return QString::fromUtf8(loansFileContent(window->lendingStore()));
    return QStringLiteral("<unknown probe>");
}

} // namespace

// Histories that went wrong before, as fixed cases: at every step the window
// is what it was when that point was first reached, and in the end it shows
// what the user had before.
void TestUndo::stepsGiveBackExactlyWhatWasThere_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("expected");
    // Pat (7) has Beta (2), then Alpha (1); the three "Gleich" stand 6, 4, 3.
    QTest::newRow("a redone lend keeps its number")
        << "return 2; return 1; lend 1 7; lend 2 7; return 2; undo; undo; undo; redo; redo; redo; undo"
        << "lent 7" << "Alpha (Buch),Beta (CD)";
    QTest::newRow("the loans file after it")
        << "return 2; return 1; lend 1 7; lend 2 7; return 2; undo; undo; undo; redo; redo; redo; undo"
        << "loans file" << "Medium \t Ausgeliehen an\n1\t7\n2\t7\n";
    QTest::newRow("the last of equal titles") << "delete 3; undo" << "media order" << "1,5,2,6,4,3";
    QTest::newRow("the middle of equal titles") << "delete 4; undo" << "media order" << "1,5,2,6,4,3";
    QTest::newRow("equal titles, two deletes") << "delete 6; delete 4; undo; undo" << "media order"
                                               << "1,5,2,6,4,3";
    QTest::newRow("equal titles, redone delete") << "delete 4; undo; redo; undo" << "media order"
                                                 << "1,5,2,6,4,3";
    QTest::newRow("a redone add of an equal title") << "medium 1 Gleich X; undo; redo" << "media order"
                                                    << "1,5,2,10,6,4,3";
    QTest::newRow("equal names") << "delete 9; undo" << "person order" << "9,8,7";
    QTest::newRow("detail of another kind") << "delete 5; undo" << "tooltip 5" << "Typ: -\\nTitel: Anderes\\nmit Angabe";
    QTest::newRow("lent entry for a screen reader") << "return 2; undo" << "accessible 7" << "lentItem2,lentItem1";
    QTest::newRow("a borrower brought back") << "delete 7; undo" << "lent 7" << "Beta (CD),Alpha (Buch)";
    QTest::newRow("a lent medium brought back") << "delete 2; undo" << "accessible 7" << "lentItem2,lentItem1";
}

void TestUndo::openHistoryLibrary(bool active)
{
    // The working folder of the last one is left before the next is entered.
    m_window.reset();
    m_directory.reset();
    m_directory.reset(new WorkingDirectory);
    m_directory->writeFile(DatabaseFiles::mediaFileName(), HistoryMedia);
    m_directory->writeFile(DatabaseFiles::personsFileName(), HistoryPersons);
    m_directory->writeFile(DatabaseFiles::loansFileName(), HistoryLoans);
    m_window.reset(new MainWindow);
    window()->show();
    if (!active)
        return;
    QApplication::setActiveWindow(window());
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void TestUndo::stepsGiveBackExactlyWhatWasThere()
{
    QFETCH(QString, steps);
    QFETCH(QString, look);
    QFETCH(QString, expected);
    openHistoryLibrary();
    HistoryDriver driver(window());
    for (const QString &step : steps.split(QStringLiteral("; "))) {
        QString message;
        QVERIFY2(driver.step(step, &message), qPrintable(message));
    }
    QCOMPARE(probe(window(), look), QString(expected).replace(QLatin1String("\\n"), QLatin1String("\n")));
}

void TestUndo::randomHistoriesAreExact_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("histories");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("titles equal but for case")
        << QStringList{QStringLiteral("Gleich"), QStringLiteral("gleich"), QStringLiteral("Alpha"), QStringLiteral("Zeta")}
        << 300 << quint32(2112);
    // Titles that compare equal in the alphabetical order though they differ
    // (an umlaut, ß, leading zeros), and numbers by value.
    QTest::newRow("titles equal in the alphabetical order")
        << QStringList{QStringLiteral("Ärger"), QStringLiteral("arger"), QStringLiteral("Maße"), QStringLiteral("MASSE"),
                       QStringLiteral("Band9"), QStringLiteral("Band09"), QStringLiteral("Band10")}
        << 100 << quint32(5007);
}

// Random histories of every kind of change, taken back and made again in any
// order: at every step the window is exactly what it was when that point
// was first reached, the files' bytes included.
void TestUndo::randomHistoriesAreExact()
{
    QFETCH(QStringList, titles);
    QFETCH(int, histories);
    QFETCH(quint32, seed);
    const QStringList names{QStringLiteral("Kim"), QStringLiteral("Pat"), QStringLiteral("Lou")};
    QRandomGenerator random(seed);
    const int length = 30;
    int steps = 0;
    for (int h = 0; h < histories; ++h) {
        openHistoryLibrary(false);
        HistoryDriver driver(window());
        QStringList done;
        for (int s = 0; s < length; ++s) {
            const LendingStore &store = window()->lendingStore();
            const QList<int> media = store.allMediaMap().keys();
            const QList<int> persons = store.allPersonsMap().keys();
            const QHash<int, int> loans = store.loanTable();
            QList<int> free;
            for (int id : media) {
                if (!loans.contains(id))
                    free.append(id);
            }
            QString step;
            const int kind = int(random.bounded(100));
            if (kind < 14) {
                const int type = int(random.bounded(4));
                step = QStringLiteral("medium %1 %2").arg(type).arg(titles.at(int(random.bounded(titles.size()))));
                if (type != 0 && random.bounded(2))
                    step += QStringLiteral(" Angabe");
            } else if (kind < 22) {
                step = QStringLiteral("person ") + names.at(int(random.bounded(names.size())));
            } else if (kind < 34 && !(media.isEmpty() && persons.isEmpty())) {
                const QList<int> all = media + persons;
                step = QStringLiteral("delete %1").arg(all.at(int(random.bounded(all.size()))));
            } else if (kind < 50 && !free.isEmpty() && !persons.isEmpty()) {
                step = QStringLiteral("lend %1 %2")
                           .arg(free.at(int(random.bounded(free.size()))))
                           .arg(persons.at(int(random.bounded(persons.size()))));
            } else if (kind < 60 && !loans.isEmpty()) {
                const QList<int> lent = loans.keys();
                step = QStringLiteral("return %1").arg(lent.at(int(random.bounded(lent.size()))));
            } else if (kind < 82) {
                step = QStringLiteral("undo");
            } else {
                step = QStringLiteral("redo");
            }
            done.append(step);
            QString message;
            QVERIFY2(driver.step(step, &message),
                     qPrintable(QStringLiteral("history %1: %2\n%3").arg(h).arg(done.join(QStringLiteral("; ")), message)));
            ++steps;
        }
    }
    QCOMPARE(steps, histories * length);
}

// After a step back or forth the keyboard focus is on the row the step
// brought back or changed, on the same kind of button as before, or on the
// row now at the place of one it took away; never on an unrelated row.
void TestUndo::focusFollowsTheStep_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("focusAfter");
    // Media from the top: 1 Alpha, 5 Anderes, 2 Beta, 6, 4, 3 (the three "Gleich").
    QTest::newRow("delete from the keyboard, undo") << "focus del5; space; undo" << "del5";
    QTest::newRow("delete from the keyboard, undo, redo") << "focus del5; space; undo; redo" << "del2";
    QTest::newRow("return from the keyboard, undo") << "focus retlend2; space; undo" << "retlend2";
    QTest::newRow("return, then undo from another row") << "focus retlend2; space; focus del4; undo" << "del2";
    QTest::newRow("return, then undo from another row's lend button")
        << "focus retlend2; space; focus retlend4; undo" << "retlend2";
    QTest::newRow("a person deleted, undo") << "focus del8; space; undo" << "del8";
    QTest::newRow("add, undo from a row") << "add Beta; focus del3; undo" << "del2";
    QTest::newRow("add, undo from the title field") << "add Beta; undo" << "addMediaTitle";
    QTest::newRow("add, undo, redo from a row") << "add Beta; focus del3; undo; redo" << "del10";
    QTest::newRow("the last row deleted, undo") << "focus del3; space; undo" << "del3";
    QTest::newRow("the last row deleted, undo, redo") << "focus del3; space; undo; redo" << "del4";
}

void TestUndo::focusFollowsTheStep()
{
    QFETCH(QString, steps);
    QFETCH(QString, focusAfter);
    openHistoryLibrary();
    showPage(0);
    for (const QString &step : steps.split(QStringLiteral("; "))) {
        const QStringList words = step.split(QLatin1Char(' '));
        QWidget *focus = QApplication::focusWidget();
        if (words.at(0) == QLatin1String("focus")) {
            auto *target = window()->findChild<QWidget *>(words.at(1));
            QVERIFY2(target, qPrintable(words.at(1)));
            window()->findChild<QTabWidget *>(QStringLiteral("dbtabs"))
                ->setCurrentIndex(mediaList(window())->isAncestorOf(target) ? 0 : 1);
            target->setFocus(Qt::TabFocusReason);
        } else if (words.at(0) == QLatin1String("space")) {
            QTest::keyClick(focus, Qt::Key_Space);
        } else if (words.at(0) == QLatin1String("add")) {
            auto *title = window()->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"));
            title->setFocus();
            QTest::keyClicks(title, words.at(1));
            QTest::keyClick(title, Qt::Key_Return);
        } else if (words.at(0) == QLatin1String("undo")) {
            QTest::keySequence(focus, QKeySequence(Qt::CTRL | Qt::Key_Z));
        } else if (words.at(0) == QLatin1String("redo")) {
            QTest::keySequence(focus, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        }
        QCoreApplication::processEvents();
    }
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QCOMPARE(focus->objectName(), focusAfter);
}

namespace {

// A double click as the window system delivers it: two presses and
// releases at one place, 50 milliseconds apart, given to the window, which
// makes the second press a double click and hands each to whatever stands
// under the pointer by then.
void doubleClick(QWidget *window, QWidget *first, bool third = false)
{
    QWindow *handle = window->windowHandle();
    const QPoint at = first->mapTo(window, first->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at);
    // QTest puts its clicks further apart than a double click; these are 50
    // milliseconds apart.
    auto soon = [] { QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 50; };
    for (int click = 0; click < (third ? 2 : 1); ++click) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        soon();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at);
    }
}

} // namespace

// One click, one change: the second click of a double click, and a third,
// land on a row that moved under the pointer or a button that changed its
// meaning, and do nothing; a deliberate click a moment later acts.
void TestUndo::doubleClickActsOnce_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("dialogs");
    // Alpha (1) stands above Anderes (5), Kim (9) above Kim (8) and Pat (7).
    QTest::newRow("Löschen, a lent medium") << 0 << "del1" << "double" << 1 << 0;
    QTest::newRow("Löschen, three clicks") << 0 << "del1" << "triple" << 1 << 0;
    QTest::newRow("Löschen, a person") << 1 << "del9" << "double" << 1 << 0;
    QTest::newRow("Löschen, a borrower") << 1 << "del8" << "triple" << 1 << 0;
    QTest::newRow("Zurück geben") << 0 << "retlend2" << "double" << 1 << 0;
    QTest::newRow("Ausleihen") << 0 << "retlend5" << "double" << 0 << 1;
    QTest::newRow("Löschen, a moment later") << 0 << "del1" << "apart" << 2 << 0;
    QTest::newRow("Zurück geben, a moment later") << 0 << "retlend2" << "apart" << 1 << 1;
}

void TestUndo::doubleClickActsOnce()
{
    QFETCH(int, page);
    QFETCH(QString, buttonName);
    QFETCH(QString, clicks);
    QFETCH(int, changes);
    QFETCH(int, dialogs);
    openHistoryLibrary();
    showPage(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPushButton *first = button(window(), buttonName);
    QVERIFY(first && first->isVisible());

    int modals = 0;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&modals] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++modals;
            modal->close();
        }
    });
    watch.start();
    if (clicks == QLatin1String("apart")) {
        const QPoint at = first->mapTo(window(), first->rect().center());
        QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, first->rect().center());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *now = window()->childAt(at); // QTest's clicks are more than a double click apart
        QVERIFY(qobject_cast<QPushButton *>(now));
        QTest::mouseClick(now, Qt::LeftButton, Qt::NoModifier, now->mapFrom(window(), at));
    } else {
        doubleClick(window(), first, clicks == QLatin1String("triple"));
    }
    QTest::qWait(50);
    QCOMPARE(window()->history().count(), changes);
    QCOMPARE(modals, dialogs);
}

// What is clicked in a dialog counts too: after the borrower dialog was
// confirmed with a click on "OK", a row button pressed right after at the
// same place (as the second click of a double click on "OK" lands on the
// window below it) does nothing; a moment later it acts, and so does a
// press right after on a row button the pointer moved to.
void TestUndo::clickRightAfterADialogDoesNothing_data()
{
    QTest::addColumn<bool>("okOverTheButton"); // the dialog placed so
    QTest::addColumn<bool>("rightAfter");
    QTest::addColumn<int>("changes");
    QTest::newRow("right after") << true << true << 1;
    QTest::newRow("a moment later") << true << false << 2;
    QTest::newRow("right after, the pointer moved to the row") << false << true << 2;
}

void TestUndo::clickRightAfterADialogDoesNothing()
{
    QFETCH(bool, okOverTheButton);
    QFETCH(bool, rightAfter);
    QFETCH(int, changes);
    openHistoryLibrary();
    showPage(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPushButton *lend = button(window(), QStringLiteral("retlend5"));
    QPushButton *other = button(window(), QStringLiteral("del1"));
    QVERIFY(lend && other && other->isVisible());
    const QPoint otherOnScreen = other->mapToGlobal(other->rect().center());

    bool confirmed = false;
    QPoint okOnScreen;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->windowHandle() || confirmed)
            return;
        for (QPushButton *choice : dialog->findChildren<QPushButton *>()) {
            if (choice->text() != QLatin1String("OK"))
                continue;
            confirmed = true;
            if (okOverTheButton)
                dialog->move(dialog->pos() + otherOnScreen - choice->mapToGlobal(choice->rect().center()));
            okOnScreen = choice->mapToGlobal(choice->rect().center());
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              choice->mapTo(dialog, choice->rect().center()));
        }
    });
    watch.start();
    QTest::mouseClick(lend, Qt::LeftButton);
    watch.stop();
    QVERIFY(confirmed);
    QCOMPARE(window()->history().count(), 1);
    const int distance = (okOnScreen - otherOnScreen).manhattanLength();
    QVERIFY2(okOverTheButton ? distance == 0 : distance > 20, qPrintable(QString::number(distance)));
    // QTest puts its clicks further apart than a double click; this one
    // comes 50 milliseconds after the one on "OK".
    if (rightAfter)
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 50;
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      other->mapTo(window(), other->rect().center()));
    QTest::qWait(20);
    QCOMPARE(window()->history().count(), changes);
}

// One click, one add: the second click of a double click on an add button
// (and a third) would land on the form the first one emptied, and Enter
// held down in a form field repeats itself; neither adds again nor asks for
// a title or a name. A deliberate second add of the same title a moment
// later adds it again, and a click on the emptied form a moment later asks
// as always.
void TestUndo::oneClickOneAdd_data()
{
    QTest::addColumn<bool>("ofMedia");
    QTest::addColumn<QString>("field"); // typed into, and Enter pressed in
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("adds");
    QTest::addColumn<int>("messages");
    const QString title = QStringLiteral("addMediaTitle");
    const QString name = QStringLiteral("addPersonName");
    QTest::newRow("Medium hinzufügen, double click") << true << title << "double" << 1 << 0;
    QTest::newRow("Medium hinzufügen, three clicks") << true << title << "triple" << 1 << 0;
    QTest::newRow("Person hinzufügen, double click") << false << name << "double" << 1 << 0;
    QTest::newRow("Person hinzufügen, three clicks") << false << name << "triple" << 1 << 0;
    QTest::newRow("Enter held in the title") << true << title << "Enter held" << 1 << 0;
    QTest::newRow("Enter held in the detail") << true << "addMediaDetail" << "Enter held" << 1 << 0;
    QTest::newRow("Enter held in the name") << false << name << "Enter held" << 1 << 0;
    QTest::newRow("Medium hinzufügen, the same title a moment later") << true << title << "again" << 2 << 0;
    QTest::newRow("Person hinzufügen, the same name a moment later") << false << name << "again" << 2 << 0;
    QTest::newRow("Enter, the same title a moment later") << true << title << "Enter again" << 2 << 0;
    QTest::newRow("Medium hinzufügen, the emptied form a moment later") << true << title << "apart" << 1 << 1;
    QTest::newRow("Person hinzufügen, the emptied form a moment later") << false << name << "apart" << 1 << 1;
}

void TestUndo::oneClickOneAdd()
{
    QFETCH(bool, ofMedia);
    QFETCH(QString, field);
    QFETCH(QString, gesture);
    QFETCH(int, adds);
    QFETCH(int, messages);
    openHistoryLibrary();
    showPage(ofMedia ? 0 : 1);
    if (field == QLatin1String("addMediaDetail"))
        window()->findChild<QComboBox *>(QStringLiteral("addMediaType"))->setCurrentText(QStringLiteral("Buch"));
    auto *input = window()->findChild<QLineEdit *>(field);
    auto *add = window()->findChild<QPushButton *>(ofMedia ? QStringLiteral("addMediumButton")
                                                          : QStringLiteral("addPersonButton"));
    QVERIFY(input && input->isVisible() && add && add->isVisible());
    const auto sizeOf = [this, ofMedia] {
        return ofMedia ? window()->lendingStore().allMediaMap().size()
                       : window()->lendingStore().allPersonsMap().size();
    };
    const int before = int(sizeOf());

    int modals = 0;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&modals] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++modals;
            modal->close();
        }
    });
    watch.start();
    // The title or name, and the field Enter is pressed in.
    auto *named = window()->findChild<QLineEdit *>(ofMedia ? QStringLiteral("addMediaTitle")
                                                            : QStringLiteral("addPersonName"));
    QTest::keyClicks(named, QStringLiteral("Zweimal"));
    if (input != named)
        QTest::keyClicks(input, QStringLiteral("Autorin"));
    input->setFocus();
    QWindow *handle = window()->windowHandle();
    const QPoint at = add->mapTo(window(), add->rect().center());
    auto enter = [handle](bool repeat) {
        QTest::simulateEvent(handle, true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\\r"), repeat);
    };
    if (gesture == QLatin1String("double") || gesture == QLatin1String("triple")) {
        doubleClick(window(), add, gesture == QLatin1String("triple"));
    } else if (gesture == QLatin1String("Enter held")) {
        // Held down: one press and its repeats, then one release.
        for (int press = 0; press < 8; ++press)
            enter(press > 0);
        QTest::simulateEvent(handle, false, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\\r"), false);
    } else {
        // QTest puts its clicks further apart than a double click.
        const bool byKey = gesture == QLatin1String("Enter again");
        byKey ? enter(false) : QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
        if (gesture != QLatin1String("apart"))
            QTest::keyClicks(named, QStringLiteral("Zweimal"));
        QTest::qWait(20);
        byKey ? enter(false) : QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    }
    QTest::qWait(50);
    QCOMPARE(int(sizeOf()) - before, adds);
    QCOMPARE(modals, messages);
    QVERIFY(named->text().isEmpty());
}

// A click on "Löschen" lets the row below slide up under the pointer. A
// press 50 milliseconds later within the double-click distance of the click
// (the second click of a double click) does nothing; one farther away, or
// after the pointer went farther away and came back, was aimed at the row
// now there, and deletes it.
void TestUndo::pressNearTheClickBefore_data()
{
    QTest::addColumn<QList<QPoint>>("path"); // the pointer's moves, then the press
    QTest::addColumn<int>("changes");
    QTest::newRow("at the same place") << QList<QPoint>{{0, 0}} << 1;
    QTest::newRow("5 px off") << QList<QPoint>{{5, -5}} << 1;
    QTest::newRow("5 px off, the other way") << QList<QPoint>{{-5, 5}} << 1;
    QTest::newRow("6 px to the right") << QList<QPoint>{{6, 0}} << 2;
    QTest::newRow("6 px up") << QList<QPoint>{{0, -6}} << 2;
    QTest::newRow("away and back") << QList<QPoint>{{0, 20}, {0, 0}} << 2;
    QTest::newRow("a little way and back") << QList<QPoint>{{3, 3}, {0, 0}} << 1;
}

void TestUndo::pressNearTheClickBefore()
{
    QFETCH(QList<QPoint>, path);
    QFETCH(int, changes);
    openHistoryLibrary();
    showPage(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPushButton *first = button(window(), QStringLiteral("del1"));
    QVERIFY(first && first->isVisible());
    QWindow *handle = window()->windowHandle();
    const QPoint at = first->mapTo(window(), first->rect().center());
    QTest::mouseMove(handle, at);
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(window()->history().count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const QPoint &step : path)
        QTest::mouseMove(handle, at + step);
    const QPoint pressAt = at + path.last();
    auto *under = qobject_cast<QPushButton *>(window()->childAt(pressAt));
    QVERIFY2(under && under->objectName() == QLatin1String("del5"), "not the button of the row below");
    // QTest puts its clicks further apart than a double click; this one
    // comes 50 milliseconds after the first.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 50;
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, pressAt);
    QCOMPARE(window()->history().count(), changes);
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
