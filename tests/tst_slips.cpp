// The real program on an X server, worked with the mouse and the keyboard
// through the X server as a user would: a button pressed and left before it
// is released does nothing, Ctrl+Z takes a change back (also from the text
// field just emptied by an add), a double click on a row's button acts
// once, a quick click on another button right after a change acts, and a
// double click on an add button or Enter held down adds once.

#include "databasefiles.h"
#include "mainwindow.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QByteArray Media = "ID \t Typ \t Titel\n"
                         "10\t0\tAlpha\tAutorin A\n"
                         "11\t3\tBeta\t\n";
const QByteArray Persons = "ID \t Name\n20\tLeser A\n";
const QByteArray Loans = "Medium \t Ausgeliehen an\n11\t20\n";

// The three files of a library.
struct Library
{
    QByteArray media = Media, persons = Persons, loans = Loans;
};

void writeLibrary(const WorkingDirectory &dir, const Library &library = Library())
{
    dir.writeFile(DatabaseFiles::mediaFileName(), library.media);
    dir.writeFile(DatabaseFiles::personsFileName(), library.persons);
    dir.writeFile(DatabaseFiles::loansFileName(), library.loans);
}

// Where the button of that name stands in a main window of that size with
// the library, on the tab of that page: the same window, made in this
// process on the same X server with the same fonts, but never put on the
// screen.
QPoint buttonCenter(const QString &name, const QSize &windowSize, const Library &library = Library(), int page = 0)
{
    WorkingDirectory dir;
    writeLibrary(dir, library);
    MainWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(windowSize);
    window.findChild<QTabWidget *>(QStringLiteral("dbtabs"))->setCurrentIndex(page);
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *button = window.findChild<QPushButton *>(name);
    if (!button || !button->isVisible())
        return QPoint(-1, -1);
    return button->mapTo(&window, button->rect().center());
}

} // namespace

Q_DECLARE_METATYPE(Library)

class TestSlips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonActsOnACompletedClickOnly_data();
    void buttonActsOnACompletedClickOnly();
    void ctrlZTakesADeleteBack();
    void ctrlZTakesAnAddBackFromTheEmptiedField_data();
    void ctrlZTakesAnAddBackFromTheEmptiedField();
    void doubleClickActsOnce_data();
    void doubleClickActsOnce();
    void clickOnARowThatCameWithCtrlZ_data();
    void clickOnARowThatCameWithCtrlZ();
    void clickRightAfterAnAddUnderTheRestingPointer_data();
    void clickRightAfterAnAddUnderTheRestingPointer();
    void quickClickOnAnotherButtonActs_data();
    void quickClickOnAnotherButtonActs();
    void oneClickOneAdd_data();
    void oneClickOneAdd();

private:
    // Starts the program on the library, presses the button, moves the
    // pointer by offset and releases it there, and closes the window.
    void pressMoveRelease(const QString &button, const QPoint &offset, WorkingDirectory &dir);
    // Moves the pointer onto the button of the started program's window.
    void pointAt(const QString &button);
    // Starts the program on the library, rests the pointer on button, does
    // what act does at the X server, and compares the media file saved at
    // the end with media.
    void withPointerOn(const QString &button, const QByteArray &media, const std::function<void()> &act);
};

void TestSlips::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

void TestSlips::pressMoveRelease(const QString &button, const QPoint &offset, WorkingDirectory &dir)
{
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300); // laid out and painted
    const QRect geometry = mainWindowGeometry();
    QVERIFY2(geometry.width() > 0, "no geometry of the main window");
    const QPoint center = buttonCenter(button, geometry.size());
    QVERIFY2(center.x() >= 0, qPrintable(QStringLiteral("no button %1").arg(button)));
    const QPoint at = geometry.topLeft() + center;
    const QPoint to = at + offset;
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTest::qWait(300);
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
}

void TestSlips::buttonActsOnACompletedClickOnly_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QPoint>("slide"); // onto the labels of the row
    QTest::addColumn<QByteArray>("mediaWhenClicked");
    QTest::addColumn<QByteArray>("loansWhenClicked");
    QTest::newRow("delete a medium") << "del10" << QPoint(150, 0) << QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n") << Loans;
    QTest::newRow("return a medium") << "retlend11" << QPoint(-150, 0) << Media << DatabaseFiles::loansHeader();
}

void TestSlips::buttonActsOnACompletedClickOnly()
{
    QFETCH(QString, button);
    QFETCH(QPoint, slide);
    QFETCH(QByteArray, mediaWhenClicked);
    QFETCH(QByteArray, loansWhenClicked);
    {
        // Pressed, then the pointer slides off the button before release.
        WorkingDirectory dir;
        pressMoveRelease(button, slide, dir);
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), Media);
        QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), Loans);
    }
    {
        // The same press, released on the button after a small move on it.
        WorkingDirectory dir;
        pressMoveRelease(button, QPoint(2, 1), dir);
        QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), mediaWhenClicked);
        QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loansWhenClicked);
    }
}

void TestSlips::ctrlZTakesADeleteBack()
{
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    const QRect geometry = mainWindowGeometry();
    const QPoint at = geometry.topLeft() + buttonCenter(QStringLiteral("del11"), geometry.size());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
    QTest::qWait(200);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
    QTest::qWait(200);
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), Media);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), Loans);
}

void TestSlips::pointAt(const QString &button)
{
    const QRect geometry = mainWindowGeometry();
    QVERIFY2(geometry.width() > 0, "no geometry of the main window");
    const QPoint center = buttonCenter(button, geometry.size());
    QVERIFY2(center.x() >= 0, qPrintable(QStringLiteral("no button %1").arg(button)));
    const QPoint at = geometry.topLeft() + center;
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
}

// Enter in the title or name field adds and empties the field; the field
// has nothing to undo then, and Ctrl+Z takes the add back, Ctrl+Shift+Z
// makes it again.
void TestSlips::ctrlZTakesAnAddBackFromTheEmptiedField_data()
{
    QTest::addColumn<QStringList>("toTheField"); // keys from the title field of media
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("keysAfterAdd");
    QTest::addColumn<bool>("added");
    const QStringList media;
    // Ctrl+Tab shows the persons and goes to their list; back from there
    // over the tab bar and the add button to the name field.
    const QStringList persons{QStringLiteral("ctrl+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                              QStringLiteral("shift+Tab")};
    const QString mediaFile = DatabaseFiles::mediaFileName();
    const QString personsFile = DatabaseFiles::personsFileName();
    QTest::newRow("medium, Ctrl+Z") << media << mediaFile << QStringList{"ctrl+z"} << false;
    QTest::newRow("medium, Ctrl+Z, Ctrl+Shift+Z") << media << mediaFile << QStringList{"ctrl+z", "ctrl+shift+z"}
                                                  << true;
    QTest::newRow("person, Ctrl+Z") << persons << personsFile << QStringList{"ctrl+z"} << false;
    QTest::newRow("person, Ctrl+Z, Ctrl+Shift+Z") << persons << personsFile
                                                  << QStringList{"ctrl+z", "ctrl+shift+z"} << true;
}

void TestSlips::ctrlZTakesAnAddBackFromTheEmptiedField()
{
    QFETCH(QStringList, toTheField);
    QFETCH(QString, fileName);
    QFETCH(QStringList, keysAfterAdd);
    QFETCH(bool, added);
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    QVERIFY(focusWindow(MainWindowTitle));
    if (!toTheField.isEmpty())
        QVERIFY(xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + toTheField));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Versehen")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTest::qWait(200);
    for (const QString &key : keysAfterAdd) {
        QVERIFY(xdotool({QStringLiteral("key"), key}));
        QTest::qWait(200);
    }
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    const QByteArray saved = dir.readFile(fileName);
    QCOMPARE(saved.contains("Versehen"), added);
    QVERIFY2(saved.contains(fileName == DatabaseFiles::mediaFileName() ? "Alpha" : "Leser A"), saved.constData());
}

// A real double click on a row button acts once: the row that slides under
// the pointer, or the button that changed its meaning, does not take the
// second click.
void TestSlips::doubleClickActsOnce_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("dialogOnce");
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<QByteArray>("loans");
    QTest::newRow("Löschen") << "del10" << false << QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n") << Loans;
    QTest::newRow("Zurück geben") << "retlend11" << false << Media << DatabaseFiles::loansHeader();
    QTest::newRow("Ausleihen") << "retlend10" << true << Media << Loans;
}

void TestSlips::doubleClickActsOnce()
{
    QFETCH(QString, button);
    QFETCH(bool, dialogOnce);
    QFETCH(QByteArray, media);
    QFETCH(QByteArray, loans);
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    pointAt(button);
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                     QStringLiteral("80"), QStringLiteral("1")}));
    QTest::qWait(500);
    const QString lendDialog = QStringLiteral("Ausleihen — Medothek (dialog)");
    if (dialogOnce) {
        QTRY_COMPARE(shownWindows().count(lendDialog), 1);
        QVERIFY(QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), lendDialog}) == 0);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTest::qWait(500);
    }
    QVERIFY2(!shownWindows().contains(lendDialog), "a (second) lend dialog");
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
}

// Ctrl+Z brings a row back under the pointer: a click right after it lands
// on a row the user did not aim at and does nothing; a click a moment later
// acts.
void TestSlips::clickOnARowThatCameWithCtrlZ_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("media");
    QTest::newRow("right after") << 0 << Media;
    QTest::newRow("a moment later") << 1000 << QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n");
}

void TestSlips::clickOnARowThatCameWithCtrlZ()
{
    QFETCH(int, waitMs);
    QFETCH(QByteArray, media);
    withPointerOn(QStringLiteral("del10"), media, [waitMs] {
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")})); // Beta moves up under the pointer
        QTest::qWait(800);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z"), QStringLiteral("sleep"),
                         QString::number(waitMs / 1000.0), QStringLiteral("click"), QStringLiteral("1")}));
    });
}

// The pointer rests on a row's "Löschen" while a medium is added at the
// keyboard, and the button is clicked right after: when the new row sorts
// below, the button under the pointer is the one aimed at and acts; when the
// new row takes its place, the click lands on the new row and does nothing.
void TestSlips::clickRightAfterAnAddUnderTheRestingPointer_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("media");
    QTest::newRow("new row below") << "Zeta" << QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n21\t3\tZeta\t\n");
    QTest::newRow("new row in its place") << "Aal" << QByteArray(Media + "21\t3\tAal\t\n");
}

void TestSlips::clickRightAfterAnAddUnderTheRestingPointer()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, media);
    withPointerOn(QStringLiteral("del10"), media, [title] {
        QVERIFY(focusWindow(MainWindowTitle)); // the title field has the focus
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), title}));
        QTest::qWait(200);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("click"), QStringLiteral("1")}));
    });
}

void TestSlips::withPointerOn(const QString &button, const QByteArray &media, const std::function<void()> &act)
{
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    pointAt(button);
    act();
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(500);
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
}

// A user who works quickly clicks one row button and, a moment later, after
// moving the pointer there, another one: the second click acts too, also
// right after the rows changed under it, and nothing says otherwise.
void TestSlips::quickClickOnAnotherButtonActs_data()
{
    QTest::addColumn<Library>("before");
    QTest::addColumn<Library>("between"); // where the second button stands
    QTest::addColumn<QString>("typed"); // into the title field first
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("lendDialog");
    QTest::addColumn<QByteArray>("media");
    QTest::addColumn<QByteArray>("loans");
    const QByteArray bothLent = "Medium \t Ausgeliehen an\n10\t20\n11\t20\n";
    const Library returning{Media, Persons, bothLent};
    const Library added{Media + "21\t3\tZeta\t\n", Persons, Loans};
    const QByteArray threeMedia = Media + "12\t3\tGamma\t\n";
    const Library deleting{threeMedia, Persons, Loans};
    const Library deleted{QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n12\t3\tGamma\t\n"), Persons, Loans};
    for (const int waitMs : {150, 300}) {
        const QByteArray after = " after " + QByteArray::number(waitMs) + " ms";
        QTest::newRow("Zurück geben, then Zurück geben on the next row" + after)
            << returning << Library{Media, Persons, "Medium \t Ausgeliehen an\n11\t20\n"} << QString() << "retlend10"
            << "retlend11" << waitMs << false << Media << DatabaseFiles::loansHeader();
        QTest::newRow("Medium hinzufügen, then Ausleihen on the new row" + after)
            << Library() << added << "Zeta" << "addMediumButton" << "retlend21" << waitMs << true << added.media
            << Loans;
        QTest::newRow("Löschen, then Löschen on another row" + after)
            << deleting << deleted << QString() << "del10" << "del12" << waitMs << false
            << QByteArray("ID \t Typ \t Titel\n11\t3\tBeta\t\n") << Loans;
    }
}

void TestSlips::quickClickOnAnotherButtonActs()
{
    QFETCH(Library, before);
    QFETCH(Library, between);
    QFETCH(QString, typed);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, waitMs);
    QFETCH(bool, lendDialog);
    QFETCH(QByteArray, media);
    QFETCH(QByteArray, loans);
    WorkingDirectory dir;
    writeLibrary(dir, before);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    const QRect geometry = mainWindowGeometry();
    QVERIFY2(geometry.width() > 0, "no geometry of the main window");
    const QPoint from = geometry.topLeft() + buttonCenter(first, geometry.size(), before);
    const QPoint to = geometry.topLeft() + buttonCenter(second, geometry.size(), between);
    // The second button is well beyond a double click's reach of the first.
    QVERIFY2(from.x() >= 0 && to.x() >= 0 && (to - from).manhattanLength() >= 20,
             qPrintable(QStringLiteral("%1,%2 to %3,%4").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y())));
    if (!typed.isEmpty()) {
        QVERIFY(focusWindow(MainWindowTitle)); // the title field has the focus
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), typed}));
        QTest::qWait(200);
    }
    // (xdotool's "click" waits 100 ms after the click; a press and a
    // release do not.)
    const QStringList click{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"),
                            QStringLiteral("1")};
    QVERIFY(xdotool(QStringList{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())}
                    + click
                    + QStringList{QStringLiteral("sleep"), QString::number(waitMs / 1000.0),
                                  QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}
                    + click));
    QTest::qWait(500);
    const QString dialog = QStringLiteral("Ausleihen — Medothek (dialog)");
    if (lendDialog) {
        QTRY_COMPARE(shownWindows().count(dialog), 1);
        QVERIFY(focusWindow(dialog));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTest::qWait(500);
    }
    QVERIFY2(!shownWindows().contains(dialog), "a lend dialog");
    QVERIFY2(!shownWindows().contains(MessageBoxTitle), "a message");
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), loans);
}

// One click, one add: a double click on an add button, or Enter held down
// in the title or name field, adds once and asks for nothing; the same title
// added again a moment later is added again.
void TestSlips::oneClickOneAdd_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("adds");
    for (const int page : {0, 1}) {
        const char *form = page == 0 ? "Medium hinzufügen, " : "Person hinzufügen, ";
        QTest::newRow(QByteArray(form) + "double click") << page << "double click" << 1;
        QTest::newRow(QByteArray(form) + "Enter held down") << page << "Enter held down" << 1;
        QTest::newRow(QByteArray(form) + "again a moment later") << page << "again a moment later" << 2;
    }
}

void TestSlips::oneClickOneAdd()
{
    QFETCH(int, page);
    QFETCH(QString, gesture);
    QFETCH(int, adds);
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QTest::qWait(300);
    const QRect geometry = mainWindowGeometry();
    QVERIFY2(geometry.width() > 0, "no geometry of the main window");
    const QPoint add = geometry.topLeft()
        + buttonCenter(page == 0 ? QStringLiteral("addMediumButton") : QStringLiteral("addPersonButton"),
                       geometry.size(), Library(), page);
    QVERIFY(add.x() >= 0);
    // The title field has the focus after the start. Ctrl+Tab shows the
    // persons and goes to their list; back from there over the tab bar and
    // the add button to the name field.
    QVERIFY(focusWindow(MainWindowTitle));
    if (page == 1) {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                         QStringLiteral("ctrl+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                         QStringLiteral("shift+Tab")}));
    }
    const QStringList type{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                           QStringLiteral("Zweimal")};
    QVERIFY(xdotool(type));
    QTest::qWait(200);
    const QStringList pointAtAdd{QStringLiteral("mousemove"), QString::number(add.x()), QString::number(add.y())};
    QStringList gestures;
    if (gesture == QLatin1String("double click")) {
        gestures = pointAtAdd + QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")};
    } else if (gesture == QLatin1String("Enter held down")) {
        // Long enough for the X server to repeat the key many times.
        gestures = QStringList{QStringLiteral("keydown"), QStringLiteral("Return"), QStringLiteral("sleep"),
                               QStringLiteral("1.5"), QStringLiteral("keyup"), QStringLiteral("Return")};
    } else {
        QVERIFY(xdotool(pointAtAdd + QStringList{QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(1000);
        QVERIFY(xdotool(type));
        QTest::qWait(200);
        gestures = QStringList{QStringLiteral("click"), QStringLiteral("1")};
    }
    // A message may come and go again (Enter closes it): the windows are
    // looked at all along.
    QProcess input;
    input.start(QStringLiteral("xdotool"), gestures);
    QVERIFY(input.waitForStarted());
    bool asked = false;
    QElapsedTimer clock;
    clock.start();
    while (input.state() != QProcess::NotRunning || clock.elapsed() < 2500) {
        asked = asked || shownWindows().contains(MessageBoxTitle);
        input.waitForFinished(20);
    }
    QCOMPARE(input.exitCode(), 0);
    if (shownWindows().contains(MessageBoxTitle))
        pressReturnIn(MessageBoxTitle);
    QVERIFY2(!asked, "a message");
    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    const QByteArray saved =
        dir.readFile(page == 0 ? DatabaseFiles::mediaFileName() : DatabaseFiles::personsFileName());
    QCOMPARE(saved.count("\tZweimal"), adds);
}

QTEST_MAIN(TestSlips)
#include "tst_slips.moc"
