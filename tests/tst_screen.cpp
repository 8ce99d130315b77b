// What Qt paints on the screen, with Qt set up as the program sets it up: a
// repaint does not look at the siblings of a widget, which is right only as
// long as no widget overlaps a sibling.

#include "highdpi.h"
#include "mainwindow.h"
#include "repainting.h"
#include "rowlist.h"
#include "testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using TestSupport::WorkingDirectory;

namespace {

// A library with more rows than the window shows, lent lists of several
// entries, and texts of every length.
QByteArray mediaFile()
{
    QByteArray content = "ID \t Typ \t Titel\n";
    // Ids run from 0 to 39. Those divisible by 5 (0, 5, ... 35) get a title 120 characters longer
    // than the rest, so rows with short and very long texts stand next to each other.
    for (int id = 0; id < 40; ++id) {
        content += QByteArray::number(id) + '\t' + QByteArray::number(id % 4) + "\tTitel " + QByteArray::number(id)
            + (id % 5 == 0 ? QByteArray(120, 'x') : QByteArray()) + "\tDetail\n";
    }
    return content;
}

// Ids 100 to 129, clear of the media ids 0 to 39: a button name such as del100 can then mean only
// a person and del2 only a medium.
QByteArray personsFile()
{
    QByteArray content = "ID \t Name\n";
    for (int id = 100; id < 130; ++id)
        content += QByteArray::number(id) + "\tPerson " + QByteArray::number(id) + '\n';
    return content;
}

// Every third medium is lent: 0, 3, ... 39, fourteen in all. Person 100 gets 0, 12, 24 and 36,
// person 101 gets 9, 21 and 33. The cases rely on this: medium 0 can be returned, while 1 and 2
// are free.
QByteArray loansFile()
{
    QByteArray content = "Medium \t Ausgeliehen an\n";
    for (int id = 0; id < 40; id += 3)
        content += QByteArray::number(id) + '\t' + QByteArray::number(100 + id % 4) + '\n';
    return content;
}

// Works off every pending event, paints included.
void settle()
{
    // One idle round is not enough, since handling an event may post others: the loop ends after
    // three rounds in a row without work, and any work starts the count again.
    for (int idle = 0; idle < 3;) {
        // Deferred deletions are sent by hand, because processing events outside a running event
        // loop leaves them waiting; a widget given up with deleteLater would otherwise still be
        // there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The dispatcher is asked directly because its processEvents returns whether it handled
        // anything, which QCoreApplication::processEvents does not.
        if (QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents))
            idle = 0;
        else
            ++idle;
    }
}

// Every pair of shown siblings below widget whose rectangles overlap, as
// "parent: lower / upper".
QStringList overlappingSiblings(QWidget *widget)
{
    QStringList found;
    QList<QWidget *> shown;
    for (QObject *child : widget->children()) {
        auto *sibling = qobject_cast<QWidget *>(child);
        // Child widgets that are windows themselves, such as dialogs and pop-ups, lie on a surface
        // of their own and cannot disturb the painting of their parent's children.
        if (sibling && sibling->isVisible() && !sibling->isWindow())
            shown.append(sibling);
    }
    // Each pair is looked at once. Qt keeps children in stacking order, so the later one of a pair
    // lies on top.
    for (int lower = 0; lower < shown.size(); ++lower) {
        for (int upper = lower + 1; upper < shown.size(); ++upper) {
            // Both rectangles are in the parent's coordinates. Neighbours that merely touch do not
            // count: with x from 0 to 9 and from 10 to 19 they share no pixel.
            if (shown.at(lower)->geometry().intersects(shown.at(upper)->geometry())) {
                // The six values go into one arg() call, which replaces them in a single pass; a
                // percent sign in an object name is not taken for a further place marker.
                found.append(QStringLiteral("%1 '%2': %3 '%4' / %5 '%6'")
                                 .arg(QLatin1String(widget->metaObject()->className()), widget->objectName(),
                                      QLatin1String(shown.at(lower)->metaObject()->className()),
                                      shown.at(lower)->objectName(),
                                      QLatin1String(shown.at(upper)->metaObject()->className()),
                                      shown.at(upper)->objectName()));
            }
        }
    }
    // Goes down only into the shown children: what lies inside a hidden widget is not painted and
    // is not looked at.
    for (QWidget *child : shown)
        found += overlappingSiblings(child);
    return found;
}

// The rows of list (a scroll area) that lie in its viewport but are not
// shown: drawn afresh, they are missing as much as on the screen.
QStringList rowsInSightNotShown(QScrollArea *area)
{
    QStringList missing;
    QWidget *list = area->widget();
    QLayout *layout = list->layout();
    // The viewport in the coordinates of the list. A list scrolled down by 400 has its position at
    // y = -400, so the part in sight starts at y = 400.
    const QRect sight(-list->pos(), area->viewport()->size());
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *row = layout->itemAt(i)->widget();
        // Layout items without a widget are passed over. isHidden() tells whether the row itself
        // was hidden, whatever its page does, and a hidden row is judged by the geometry it still
        // has.
        if (row && row->geometry().intersects(sight) && row->isHidden())
            missing.append(row->objectName());
    }
    return missing;
}

// Scrolls list from its top to its end a viewport at a time and gives, for
// each position, the rows in sight that are not shown or overlap another
// shown row: what a user scrolling through the list would miss or see
// garbled.
QStringList rowsMissedWhileScrolling(QScrollArea *area)
{
    QStringList missed;
    QScrollBar *bar = area->verticalScrollBar();
    const int step = qMax(1, area->viewport()->height() - 1);
    for (int value = 0;; value = qMin(value + step, bar->maximum())) {
        bar->setValue(value);
        settle();
        for (const QString &row : rowsInSightNotShown(area))
            missed.append(QStringLiteral("at %1: %2 not shown").arg(value).arg(row));
        for (const QString &overlap : overlappingSiblings(area->widget()))
            missed.append(QStringLiteral("at %1: %2").arg(value).arg(overlap));
        if (value == bar->maximum())
            break;
    }
    return missed;
}

// The window as it is on the screen, and as it is when drawn afresh.
QImage onScreen(QWidget *window)
{
    // Reads back the pixels the screen holds, stale ones included. Both pictures are brought to
    // the same format without alpha, so that a comparison sees colours only.
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Has the window and its children paint into a pixmap, without reading the screen.
QImage drawnAfresh(QWidget *window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noWidgetOverlapsASibling_data();
    void noWidgetOverlapsASibling();
    void rowsHaveOnePaletteForActiveAndInactive();
    void screenShowsTheWindowAfterEachAction_data();
    void screenShowsTheWindowAfterEachAction();
    void everyRowInSightIsShown_data();
    void everyRowInSightIsShown();
    void shortListsShowEveryRow();
    void rowsAddedToAShortListAreShown();

private:
    // Not a slot, or QtTest would run it as a case. A failed check in here returns from this
    // method only; a caller that goes on afterwards must ask QTest::currentTestFailed().
    void verifyScreenShowsWindow();
    QTabWidget *tabs() const { return window->findChild<QTabWidget *>(QStringLiteral("dbtabs")); }
    QPushButton *rowButton(const QString &name) const { return window->findChild<QPushButton *>(name); }
    // The names are easily mixed up: "allMedia" and "allPersons" are the scroll areas,
    // "allMediaScroll" and "allPersonsScroll" the widgets whose layouts hold the rows.
    QScrollArea *area(const char *name) const { return window->findChild<QScrollArea *>(QLatin1String(name)); }
    // Carries out one action by its name and leaves it to the caller to settle() afterwards. A
    // name it does not know does nothing.
    void act(const QString &action);
    void scrollTo(const char *scrollArea, int value) const
    {
        window->findChild<QScrollArea *>(QLatin1String(scrollArea))->verticalScrollBar()->setValue(value);
    }

    // Declared before the window, so that the window is destroyed first even without cleanup().
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

void TestScreen::init()
{
    // The lists here are short; they show only the rows in sight as a long
    // one does.
    const bool shortList = QTest::currentTestFunction() == QLatin1String("shortListsShowEveryRow");
    // The 40 media are as many as a list shows whole.
    const bool grown = QTest::currentTestFunction() == QLatin1String("rowsAddedToAShortListAreShown");
    RowFill::settings().showAllRows = shortList ? 1000 : grown ? 40 : 0;
    RowFill::settings().shownRowsAtMost = shortList ? 200 : 0;
    directory = std::make_unique<WorkingDirectory>();
    directory->writeFile(QStringLiteral("medothekMedia.csv"), mediaFile());
    directory->writeFile(QStringLiteral("medothekPerson.csv"), personsFile());
    directory->writeFile(QStringLiteral("medothekLend.csv"), loansFile());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle();
}

void TestScreen::cleanup()
{
    // Back to the defaults, since the settings outlive the window and would reach into the next
    // case.
    RowFill::settings() = RowFill::Settings();
    window.reset();
    directory.reset();
}

void TestScreen::noWidgetOverlapsASibling_data()
{
    QTest::addColumn<QString>("shown");
    QTest::newRow("Medien") << QStringLiteral("media");
    QTest::newRow("Personen") << QStringLiteral("persons");
    QTest::newRow("borrower choice") << QStringLiteral("dialog");
    QTest::newRow("message box") << QStringLiteral("message");
    QTest::newRow("type pop-up") << QStringLiteral("pop-up");
}

void TestScreen::noWidgetOverlapsASibling()
{
    QFETCH(QString, shown);
    QStringList found;
    if (shown == QLatin1String("media") || shown == QLatin1String("persons")) {
        // Only shown widgets are compared, so the page in question has to be the current one and
        // laid out before the search.
        tabs()->setCurrentIndex(shown == QLatin1String("media") ? 0 : 1);
        settle();
        found = overlappingSiblings(window.get());
    } else if (shown == QLatin1String("pop-up")) {
        auto *types = window->findChild<QComboBox *>(QStringLiteral("addMediaType"));
        types->showPopup();
        settle();
        QVERIFY(types->view()->isVisible());
        // The pop-up is a window of its own, which a search from the main window would skip; hence
        // the search starts at the pop-up's window.
        found = overlappingSiblings(types->view()->window());
        types->hidePopup();
    } else {
        // Set up before the dialog opens, because click() and exec() below return only once it is
        // closed. The callback runs inside that nested event loop, and its reject() ends it; found
        // is still alive then.
        TestSupport::onNextModal([&found](QWidget *modal) {
            settle();
            found = overlappingSiblings(modal);
            qobject_cast<QDialog *>(modal)->reject();
        });
        if (shown == QLatin1String("dialog")) {
            // Medium 1 is not lent, so its button opens the choice of a borrower instead of
            // returning the medium.
            rowButton(QStringLiteral("retlend1"))->click();
        } else {
            QMessageBox box;
            box.setText(QStringLiteral("Bitte einen Titel eingeben."));
            box.exec();
        }
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// The lists keep the news that the window became active or inactive from
// their rows, which is right as long as no row widget has colours of its own
// for an inactive window.
void TestScreen::rowsHaveOnePaletteForActiveAndInactive()
{
    for (const char *list : {"allMediaScroll", "allPersonsScroll"}) {
        const QList<QWidget *> widgets = window->findChild<QWidget *>(QLatin1String(list))->findChildren<QWidget *>();
        // Keeps the loop below from passing on an empty or barely filled list.
        QVERIFY(widgets.size() > 100);
        for (const QWidget *widget : widgets)
            QVERIFY2(widget->palette().isEqual(QPalette::Active, QPalette::Inactive), qPrintable(widget->objectName()));
    }
}

void TestScreen::screenShowsTheWindowAfterEachAction_data()
{
    QTest::addColumn<QString>("action");
    // act() picks its steps by the start, the end or the whole of these texts: a changed or new
    // text needs a matching branch there, or the case compares an untouched window. The two
    // "borrower choice" actions are handled in the test itself.
    for (const char *action :
         {"to Personen", "to Personen and back to Medien", "scrolled down", "wheel turned down", "wheel turned up",
          "scroll bar dragged", "scroll bar dragged on Personen", "End pressed", "Page Down pressed",
          "Down pressed at the bottom of sight", "Tab pressed at the bottom of sight", "medium added",
          "medium added far below", "medium deleted", "medium deleted while scrolled", "lent", "returned",
          "borrower with lent list deleted", "borrower choice open", "borrower choice cancelled"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

void TestScreen::act(const QString &action)
{
    auto focusRow = [this](const QString &button) {
        // Keyboard focus goes to a widget of the active window, and the test does not wait for a
        // window manager to activate it.
        QApplication::setActiveWindow(window.get());
        QPushButton *target = rowButton(button);
        // Scrolled into sight before the focus is set, since a hidden button would not take the
        // focus until it is shown.
        area("allMedia")->ensureWidgetVisible(target);
        target->setFocus(Qt::OtherFocusReason);
        settle();
        return target;
    };
    // The last row of the media whose top is in sight.
    auto lowestInSight = [this] {
        QScrollArea *media = area("allMedia");
        QLayout *layout = media->widget()->layout();
        QWidget *lowest = nullptr;
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *row = layout->itemAt(i)->widget();
            // The row's y plus the list's y (zero or negative) is its top within the viewport.
            // With the list at -300 and a viewport 500 high, a row at 775 counts (475) and one at
            // 800 does not (500). The last match is the lowest as the layout runs from top to
            // bottom.
            if (row && row->y() + media->widget()->y() < media->viewport()->height())
                lowest = row;
        }
        return lowest;
    };
    auto wheel = [this](int steps) {
        QWidget *viewport = area("allMedia")->viewport();
        const QPoint at = viewport->rect().center();
        // Qt counts 120 for one notch of a usual wheel, positive away from the user: wheel(-3)
        // sends -360 and scrolls down, wheel(2) sends 240 and scrolls up.
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    auto drag = [](QScrollArea *list, int value) {
        QScrollBar *bar = list->verticalScrollBar();
        // Pressed, moved and released, as with the mouse: the bar is in its dragged state while
        // the position changes, which a plain setValue() would not bring about.
        bar->setSliderDown(true);
        bar->setSliderPosition(value);
        bar->setSliderDown(false);
    };

    if (action.startsWith(QLatin1String("to Personen")) || action.startsWith(QLatin1String("borrower with"))
        || action.endsWith(QLatin1String("on Personen"))) {
        tabs()->setCurrentIndex(1);
        // The page is shown and painted before the action goes on; going back to Medien at once
        // would leave nothing of Personen to be replaced.
        settle();
    }
    if (action == QLatin1String("to Personen and back to Medien")) {
        tabs()->setCurrentIndex(0);
    } else if (action == QLatin1String("scrolled down")) {
        scrollTo("allMedia", 400);
    } else if (action == QLatin1String("wheel turned down")) {
        wheel(-3);
    } else if (action == QLatin1String("wheel turned up")) {
        // At the top the wheel could not turn any further up, so the list is scrolled down first.
        scrollTo("allMedia", 600);
        settle();
        wheel(2);
    } else if (action == QLatin1String("scroll bar dragged")) {
        drag(area("allMedia"), 500);
    } else if (action == QLatin1String("scroll bar dragged on Personen")) {
        drag(area("allPersons"), 300);
    } else if (action == QLatin1String("End pressed")) {
        QTest::keyClick(focusRow(QStringLiteral("del0")), Qt::Key_End);
    } else if (action == QLatin1String("Page Down pressed")) {
        QTest::keyClick(focusRow(QStringLiteral("del0")), Qt::Key_PageDown);
    } else if (action == QLatin1String("Down pressed at the bottom of sight")
               || action == QLatin1String("Tab pressed at the bottom of sight")) {
        QWidget *lowest = lowestInSight();
        // A row carries the id of its medium as its object name, and its buttons are called "del"
        // and "retlend" followed by that id.
        const QString id = lowest->objectName();
        QLayout *layout = area("allMedia")->widget()->layout();
        // Looked up before focusRow() runs, which may scroll a row that is only partly in sight
        // and so change which one is the lowest.
        QWidget *below = layout->itemAt(layout->indexOf(lowest) + 1)->widget();
        // Down is pressed on the delete button. Tab has to start from "retlend", the stop from
        // which it leaves the row; from another button it could stay within the same row.
        QPushButton *button = focusRow((action.startsWith(QLatin1String("Down")) ? QStringLiteral("del")
                                                                                   : QStringLiteral("retlend"))
                                       + id);
        QTest::keyClick(button, action.startsWith(QLatin1String("Down")) ? Qt::Key_Down : Qt::Key_Tab);
        // The focus went on to the row below, which came into sight.
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        // The buttons are direct children of their row, so the parent of the focused widget is the
        // row reached.
        QCOMPARE(focused->parentWidget(), below);
        QVERIFY(focused->isVisible());
    } else if (action == QLatin1String("medium added")) {
        // In text order "A" comes before every "Titel ..." of the library, and "Titel 9zz" below
        // comes after them all.
        window->addMedium(0, QStringLiteral("A"), QString(), -1);
    } else if (action == QLatin1String("medium added far below")) {
        window->addMedium(0, QStringLiteral("Titel 9zz"), QString(), -1);
    } else if (action == QLatin1String("medium deleted")) {
        rowButton(QStringLiteral("del2"))->click();
    } else if (action == QLatin1String("medium deleted while scrolled")) {
        scrollTo("allMedia", 300);
        settle();
        rowButton(lowestInSight()->findChild<QPushButton *>()->objectName())->click();
    } else if (action == QLatin1String("lent")) {
        // Medium 1 is free, and person 101 already has 9, 21 and 33, so an existing lent list
        // grows.
        window->lendMedium(1, 101);
    } else if (action == QLatin1String("returned")) {
        rowButton(QStringLiteral("retlend0"))->click();
    } else if (action == QLatin1String("borrower with lent list deleted")) {
        // Person 100 has media 0, 12, 24 and 36, so the deletion also changes rows on the page
        // that is not shown.
        rowButton(QStringLiteral("del100"))->click();
    }
}

void TestScreen::screenShowsTheWindowAfterEachAction()
{
    QFETCH(QString, action);
    if (action.startsWith(QLatin1String("borrower choice"))) {
        // The window behind the dialog is inactive and blocked while it is
        // open, and active again afterwards.
        const bool whileOpen = action.endsWith(QLatin1String("open"));
        // The dialog blocks inside click(), so the comparison with the dialog open has to be made
        // from this callback.
        TestSupport::onNextModal([this, whileOpen](QWidget *dialog) {
            settle();
            QVERIFY(!window->isActiveWindow());
            if (whileOpen)
                verifyScreenShowsWindow();
            qobject_cast<QDialog *>(dialog)->reject();
        });
        rowButton(QStringLiteral("retlend1"))->click();
        // The comparison was already made while the dialog was open; the state after it belongs to
        // the "cancelled" case.
        if (whileOpen)
            return;
    } else {
        act(action);
        // A failed check inside act() leaves only act(); without this the comparison would go on
        // with an action half done.
        if (QTest::currentTestFailed())
            return;
    }
    settle();
    verifyScreenShowsWindow();
}

void TestScreen::everyRowInSightIsShown_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"opened", "to Personen", "scrolled down", "End pressed", "medium added far below",
                               "medium deleted while scrolled"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

// Whatever the user did last, every row in sight is shown, no two shown rows
// overlap, and scrolling reaches every row of the list shown. (How many rows
// out of sight stay hidden is a matter of speed, measured by the benchmark.)
void TestScreen::everyRowInSightIsShown()
{
    QFETCH(QString, action);
    if (action != QLatin1String("opened"))
        act(action);
    settle();
    QScrollArea *list = area(tabs()->currentIndex() == 0 ? "allMedia" : "allPersons");
    QVERIFY2(rowsInSightNotShown(list).isEmpty(), qPrintable(rowsInSightNotShown(list).join(QLatin1Char(' '))));
    QVERIFY2(overlappingSiblings(list->widget()).isEmpty(),
             qPrintable(overlappingSiblings(list->widget()).join(QLatin1Char(' '))));
    const QStringList missed = rowsMissedWhileScrolling(list);
    QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1String("; "))));
}

// A short list costs little to walk: it shows every row, and scrolling it
// shows none.
void TestScreen::shortListsShowEveryRow()
{
    scrollTo("allMedia", 400);
    settle();
    // The Personen page is not the current one, but its rows can be checked as well, because
    // isHidden() does not depend on whether the page is shown.
    for (const char *list : {"allMediaScroll", "allPersonsScroll"}) {
        QLayout *layout = window->findChild<QWidget *>(QLatin1String(list))->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget *row = layout->itemAt(i)->widget())
                QVERIFY2(!row->isHidden(), qPrintable(row->objectName()));
        }
    }
    verifyScreenShowsWindow();
}

// A list that shows every row, grown by adds past the length where it shows
// only the rows in sight: after each add the new row is in sight and shown,
// every row in sight is shown, and scrolling reaches every row shown.
void TestScreen::rowsAddedToAShortListAreShown()
{
    auto *title = window->findChild<QLineEdit *>(QStringLiteral("addMediaTitle"));
    auto *add = window->findChild<QPushButton *>(QStringLiteral("addMediumButton"));
    QScrollArea *list = area("allMedia");
    auto rowShowing = [list](const QString &text) -> QWidget * {
        const QList<QLabel *> labels = list->widget()->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (label->text() == text) {
                QWidget *row = label;
                while (row->parentWidget() != list->widget())
                    row = row->parentWidget();
                return row;
            }
        }
        return nullptr;
    };
    // Titles spread over the list, so that each add scrolls elsewhere; the
    // last ones make the list too long to show whole.
    for (int added = 1; added <= 6; ++added) {
        const QString text = QStringLiteral("Titel %1 neu").arg(added * 7);
        title->setText(text);
        add->click();
        settle();
        QCOMPARE(list->widget()->layout()->count() - 1, 40 + added);
        QWidget *row = rowShowing(text);
        QVERIFY2(row, qPrintable(text));
        QVERIFY2(row->geometry().intersects(QRect(-list->widget()->pos(), list->viewport()->size())),
                 qPrintable(text + QStringLiteral(" out of sight")));
        QVERIFY2(row->isVisible(), qPrintable(text));
        QVERIFY2(rowsInSightNotShown(list).isEmpty(), qPrintable(rowsInSightNotShown(list).join(QLatin1Char(' '))));
        const QStringList missed = rowsMissedWhileScrolling(list);
        QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("after %1 adds: ").arg(added) + missed.join("; ")));
    }
}

void TestScreen::verifyScreenShowsWindow()
{
    for (const char *list : {"allMedia", "allPersons"}) {
        // Only the list on the current page is on the screen; the other one is left out.
        if (area(list)->isVisible()) {
            const QStringList missing = rowsInSightNotShown(area(list));
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("rows in sight not shown: ") + missing.join(' ')));
        }
    }
    // The screen is read before the window is drawn again, so that the drawing cannot influence
    // what is compared.
    const QImage screen = onScreen(window.get());
    const QImage afresh = drawnAfresh(window.get());
    QCOMPARE(screen.size(), afresh.size());
    if (screen != afresh) {
        // Both pictures are kept under the name of the data row, the fresh one with .afresh.png
        // added, so that a failure can be looked at afterwards.
        const QString name = QDir::temp().filePath(QStringLiteral("medothek-screen-%1.png").arg(QTest::currentDataTag()));
        screen.save(name);
        afresh.save(name + QStringLiteral(".afresh.png"));
        QFAIL(qPrintable(QStringLiteral("the screen differs from the window drawn afresh; see %1").arg(name)));
    }
}

int main(int argc, char *argv[])
{
    // Both calls have to come before QApplication is made, since Qt takes up settings such as
    // high-DPI scaling while constructing it. That is why main() is written out: QTEST_MAIN makes
    // the application itself and leaves no room for them.
    prepareHighDpi();
    prepareRepainting();
    QApplication app(argc, argv);
    TestScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen.moc"
