// The keyboard focus can be seen: every control that takes the focus shows
// a frame of enough contrast while it has it, also after the mouse was used,
// after a dialog closed and after a delete or an undo moved the focus; the
// keys that move in a list move a shown focus onto a row in sight; and at
// the start the title field of the media form has the focus.

#include "application.h"
#include "focuslook.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using TestSupport::WorkingDirectory;

namespace {

// Thirty media, every third one lent, and ten persons.
void writeLibrary(const WorkingDirectory &dir)
{
    QByteArray media = "ID \t Typ \t Titel\n";
    QByteArray loans = "Medium \t Ausgeliehen an\n";
    for (int id = 10; id < 40; ++id) {
        media += QByteArray::number(id) + '\t' + QByteArray::number(id % 4) + "\tTitel " + QByteArray::number(id)
            + "\tDetail\n";
        if (id % 3 == 0)
            loans += QByteArray::number(id) + "\t10" + QByteArray::number(id % 10) + '\n';
    }
    QByteArray persons = "ID \t Name\n";
    for (int id = 100; id < 110; ++id)
        persons += QByteArray::number(id) + "\tPerson " + QByteArray::number(id) + '\n';
    dir.writeFile(QStringLiteral("medothekMedia.csv"), media);
    dir.writeFile(QStringLiteral("medothekPerson.csv"), persons);
    dir.writeFile(QStringLiteral("medothekLend.csv"), loans);
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestFocus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsInTheTitleField();
    void everyControlShowsItsFocus_data();
    void everyControlShowsItsFocus();
    void focusShowsAfter_data();
    void focusShowsAfter();
    void keysOnTheListGoToARowInSight_data();
    void keysOnTheListGoToARowInSight();

private:
    QImage picture() const
    {
        settle();
        return window->grab().toImage();
    }
    // Where widget lies in the window's picture.
    QRect placeOf(const QWidget *widget) const { return QRect(widget->mapTo(window.get(), QPoint()), widget->size()); }
    QWidget *named(const QString &name) const { return window->findChild<QWidget *>(name); }
    QScrollArea *mediaList() const { return window->findChild<QScrollArea *>(QStringLiteral("allMedia")); }
    QTabWidget *tabs() const { return window->findChild<QTabWidget *>(QStringLiteral("dbtabs")); }
    void verifySeen(const QImage &plain, const QImage &focused, const QRect &place) const
    {
        const FocusLook::Measure seen = FocusLook::measure(plain, focused, place);
        if (!seen.seen()) {
            TestSupport::saveScreenshot(QPixmap::fromImage(plain), QStringLiteral("focus-plain.png"));
            TestSupport::saveScreenshot(QPixmap::fromImage(focused), QStringLiteral("focus-focused.png"));
        }
        QVERIFY2(seen.seen(), qPrintable(seen.describe()));
    }
    void verifyInSight(QWidget *widget) const
    {
        QVERIFY(widget && widget->isVisible());
        const QRect inViewport(widget->mapTo(mediaList()->viewport(), QPoint()), widget->size());
        QVERIFY2(mediaList()->viewport()->rect().contains(inViewport),
                 qPrintable(QStringLiteral("%1 at %2").arg(widget->objectName()).arg(inViewport.top())));
    }

    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

void TestFocus::init()
{
    directory = std::make_unique<WorkingDirectory>();
    writeLibrary(*directory);
    window = std::make_unique<MainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    settle();
}

void TestFocus::cleanup()
{
    window.reset();
    directory.reset();
}

// Typing starts a title at once, and the field shows that it has the focus.
void TestFocus::startsInTheTitleField()
{
    auto *title = window->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"));
    QCOMPARE(QApplication::focusWidget(), title);
    QVERIFY(title->isVisible());
    const QImage focused = picture();
    QTest::keyClicks(title, QStringLiteral("Neu"));
    QCOMPARE(title->text(), QStringLiteral("Neu"));
    mediaList()->setFocus(Qt::TabFocusReason);
    title->setText(QString());
    verifySeen(picture(), focused, placeOf(title));
}

void TestFocus::everyControlShowsItsFocus_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("control");
    QTest::newRow("a medium's delete button") << 0 << "del11";
    QTest::newRow("a medium's lend button") << 0 << "retlend11";
    QTest::newRow("a medium's return button") << 0 << "retlend12";
    QTest::newRow("the type choice") << 0 << "addMediaType";
    QTest::newRow("the title field") << 0 << "addMediaTitle";
    QTest::newRow("the add button of media") << 0 << "addMediumButton";
    QTest::newRow("the media list") << 0 << "allMedia";
    QTest::newRow("the tabs") << 0 << "qt_tabwidget_tabbar";
    QTest::newRow("a person's delete button") << 1 << "del100";
    QTest::newRow("the name field") << 1 << "addPersonName";
    QTest::newRow("the add button of persons") << 1 << "addPersonButton";
    QTest::newRow("the persons list") << 1 << "allPersons";
}

// Each control, given the focus by a click (Qt's own styles show a focus
// only after a key moved it), against the same control without the focus.
void TestFocus::everyControlShowsItsFocus()
{
    QFETCH(int, page);
    QFETCH(QString, control);
    tabs()->setCurrentIndex(page);
    QWidget *widget = named(control);
    QVERIFY(widget && widget->isVisible());
    // The focus elsewhere, on the other page.
    named(page == 0 ? QStringLiteral("addPersonName") : QStringLiteral("addMediaTitle"))->setFocus();
    tabs()->setCurrentIndex(page);
    QVERIFY(!widget->hasFocus());
    const QImage plain = picture();
    widget->setFocus(Qt::MouseFocusReason);
    QVERIFY(widget->hasFocus());
    QRect place = placeOf(widget);
    if (auto *tabBar = qobject_cast<QTabBar *>(widget))
        place = tabBar->tabRect(page).translated(place.topLeft());
    verifySeen(plain, picture(), place);
}

void TestFocus::focusShowsAfter_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("focused"); // the control that has the focus at the end
    // Keys go to the control that has the focus.
    QTest::newRow("a click on Ausleihen, Esc in the dialog, Down twice") << "click retlend13,Escape,Down,Down"
                                                                      << "retlend15";
    QTest::newRow("a click on Zurück geben") << "click retlend12" << "retlend12";
    QTest::newRow("a click on Löschen") << "click del11" << "del12";
    QTest::newRow("a click on Löschen and Ctrl+Z") << "click del11,Ctrl+Z" << "del11";
    QTest::newRow("an add with Enter") << "type Neu,Return" << "addMediaTitle";
    QTest::newRow("End on a row") << "click del11,End" << "del39";
}

// After each of these the control that has the focus is in sight and shows
// it.
void TestFocus::focusShowsAfter()
{
    QFETCH(QString, steps);
    QFETCH(QString, focused);
    for (const QString &step : steps.split(QLatin1Char(','))) {
        if (step.startsWith(QLatin1String("click "))) {
            // A click on a lend button opens the borrower choice, which the
            // next step answers.
            const bool dialog = step.startsWith(QLatin1String("click retlend")) && steps.contains("Escape");
            auto dialogSeen = std::make_shared<bool>(false);
            if (dialog) {
                TestSupport::onNextModal([dialogSeen](QWidget *modal) {
                    *dialogSeen = true;
                    settle();
                    QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
                    QVERIFY(!modal->isVisible());
                });
            }
            auto *button = window->findChild<QPushButton *>(step.mid(6));
            QVERIFY(button);
            mediaList()->ensureWidgetVisible(button);
            settle();
            QTest::mouseClick(button, Qt::LeftButton);
            settle();
            QCOMPARE(*dialogSeen, dialog);
            QApplication::setActiveWindow(window.get());
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            QTest::qWait(QApplication::doubleClickInterval() + 50); // past the guard against double clicks
        } else if (step.startsWith(QLatin1String("type "))) {
            QTest::keyClicks(QApplication::focusWidget(), step.mid(5));
        } else if (step != QLatin1String("Escape")) {
            const QKeySequence keys = QKeySequence::fromString(step);
            QTest::keySequence(QApplication::focusWidget(), keys);
        }
        settle();
    }
    QWidget *now = QApplication::focusWidget();
    QVERIFY(now);
    QCOMPARE(now->objectName(), focused);
    if (mediaList()->isAncestorOf(now))
        verifyInSight(now);
    // Against the same control, at the same place, once the focus left it.
    const QImage focusedPicture = picture();
    const QRect place = placeOf(now);
    now->clearFocus();
    verifySeen(picture(), focusedPicture, place);
}

void TestFocus::keysOnTheListGoToARowInSight_data()
{
    QTest::addColumn<int>("scrolled"); // the list scrolled by so many pixels
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focused"); // "first", "last", "in sight": the first row in sight
    QTest::newRow("Down") << 0 << int(Qt::Key_Down) << "first";
    QTest::newRow("Down, scrolled") << 200 << int(Qt::Key_Down) << "in sight";
    QTest::newRow("Up, scrolled") << 200 << int(Qt::Key_Up) << "in sight";
    QTest::newRow("Page Down, scrolled") << 200 << int(Qt::Key_PageDown) << "in sight";
    QTest::newRow("Page Up, scrolled to the end") << 100000 << int(Qt::Key_PageUp) << "in sight";
    QTest::newRow("Home, scrolled") << 200 << int(Qt::Key_Home) << "first";
    QTest::newRow("End") << 0 << int(Qt::Key_End) << "last";
}

// On the list's own keyboard stop (the first Tab from the tabs), the keys
// that move go to a row's first button.
void TestFocus::keysOnTheListGoToARowInSight()
{
    QFETCH(int, scrolled);
    QFETCH(int, key);
    QFETCH(QString, focused);
    QScrollArea *list = mediaList();
    list->setFocus(Qt::TabFocusReason);
    list->verticalScrollBar()->setValue(scrolled);
    settle();
    QLayout *rows = list->widget()->layout();
    QWidget *firstInSight = nullptr;
    for (int i = 0; i < rows->count() && !firstInSight; ++i) {
        QWidget *row = rows->itemAt(i)->widget();
        if (row && row->y() + list->widget()->y() >= 0)
            firstInSight = row;
    }
    QTest::keyClick(list, Qt::Key(key));
    settle();
    QWidget *now = QApplication::focusWidget();
    QVERIFY(now && now != list);
    QVERIFY(now->objectName().startsWith(QLatin1String("del")));
    const QString row = now->parentWidget()->objectName();
    if (focused == QLatin1String("first"))
        QCOMPARE(row, QStringLiteral("10"));
    else if (focused == QLatin1String("last"))
        QCOMPARE(row, QStringLiteral("39"));
    else
        QCOMPARE(row, firstInSight->objectName());
    verifyInSight(now);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    prepareApplication();
    TestFocus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_focus.moc"
