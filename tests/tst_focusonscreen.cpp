// The keyboard focus of the real program, as the X server shows it: worked
// with the mouse and the keyboard through the X server, and photographed from
// the screen. Each control that has the focus is compared with the same
// control, at the same place, without it: the frame must differ by at least
// 3 : 1 over a 2 pixel frame's area and stand out from what is around it.

#include "application.h"
#include "databasefiles.h"
#include "focuslook.h"
#include "mainwindow.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QByteArray Media = "ID \t Typ \t Titel\n"
                         "10\t0\tAlpha\tAutorin A\n"
                         "11\t3\tBeta\t\n"
                         "12\t3\tGamma\t\n"
                         "13\t3\tDelta\t\n"
                         "14\t3\tEpsilon\t\n";
const QByteArray Persons = "ID \t Name\n20\tLeser A\n";
const QByteArray Loans = "Medium \t Ausgeliehen an\n14\t20\n";

void writeLibrary(const WorkingDirectory &dir)
{
    dir.writeFile(DatabaseFiles::mediaFileName(), Media);
    dir.writeFile(DatabaseFiles::personsFileName(), Persons);
    dir.writeFile(DatabaseFiles::loansFileName(), Loans);
}

// Where the widget of that name stands on the screen, in a main window at
// windowGeometry with the same library: the same window, made in this
// process on the same X server with the same fonts and style, but never put
// on the screen.
QRect placeOf(const QString &name, const QRect &windowGeometry)
{
    WorkingDirectory dir;
    writeLibrary(dir);
    MainWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(windowGeometry.size());
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *widget = window.findChild<QWidget *>(name);
    if (!widget || !widget->isVisible())
        return QRect();
    return QRect(widget->mapTo(&window, QPoint()) + windowGeometry.topLeft(), widget->size());
}

// The whole screen as the X server shows it, the pointer away from the
// window (a button under it would look lit).
QImage screen()
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1270"), QStringLiteral("1010")});
    QTest::qWait(400); // painted
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

} // namespace

class TestFocusOnScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void focusIsSeenOnTheScreen();

private:
    void verifySeen(const QImage &plain, const QImage &focused, const QRect &place, const QString &what)
    {
        const FocusLook::Measure seen = FocusLook::measure(plain, focused, place);
        // For a look at them, with $MEDOTHEK_SCREENSHOT_DIR set.
        TestSupport::saveScreenshot(QPixmap::fromImage(plain), what + QStringLiteral(", without.png"));
        TestSupport::saveScreenshot(QPixmap::fromImage(focused), what + QStringLiteral(", with the focus.png"));
        QVERIFY2(seen.seen(), qPrintable(what + QStringLiteral(": ") + seen.describe()));
        qInfo("%s: %s, lowest change %.1f:1", qPrintable(what), qPrintable(seen.describe()), seen.lowestChange);
    }
    void clickOn(const QRect &place)
    {
        const QPoint at = place.center();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        QTest::qWait(100);
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(600); // past the guard against double clicks
    }
};

void TestFocusOnScreen::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
}

// At the start the title field shows the focus. A click on "Ausleihen", Esc
// in the borrower choice and Down twice: the lend button two rows below shows
// it. A click on "Löschen": the delete button of the row that took the
// deleted one's place shows it; Ctrl+Z: that of the row come back. Three Tabs
// from the title field: the list itself shows it.
void TestFocusOnScreen::focusIsSeenOnTheScreen()
{
    WorkingDirectory dir;
    writeLibrary(dir);
    Program program(dir.path());
    QVERIFY(program.waitForWindow(MainWindowTitle));
    QVERIFY(program.waitUntilIdle(300));
    QVERIFY(focusWindow(MainWindowTitle));
    const QRect window = mainWindowGeometry();
    QVERIFY2(window.width() > 0, "no geometry of the main window");
    // The rows: Alpha, Beta, Delta, Epsilon, Gamma.
    const QRect title = placeOf(QStringLiteral("addMediaTitle"), window);
    const QRect lendAlpha = placeOf(QStringLiteral("retlend10"), window);
    const QRect lendDelta = placeOf(QStringLiteral("retlend13"), window);
    const QRect deleteBeta = placeOf(QStringLiteral("del11"), window);
    const QRect list = placeOf(QStringLiteral("allMedia"), window);
    QVERIFY(!title.isEmpty() && !lendAlpha.isEmpty() && !lendDelta.isEmpty() && !deleteBeta.isEmpty());

    const QImage atStart = screen();
    clickOn(lendAlpha);
    const QString lendDialog = QStringLiteral("Ausleihen — Medothek (dialog)");
    QTRY_VERIFY(shownWindows().contains(lendDialog));
    QVERIFY(focusWindow(lendDialog));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!shownWindows().contains(lendDialog));
    // Back into the window, as a window manager does when the dialog closes
    // (the test's X server has none).
    QVERIFY(focusWindow(MainWindowTitle));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Down"),
                     QStringLiteral("Down")}));
    const QImage onDelta = screen();
    verifySeen(onDelta, atStart, title, QStringLiteral("the title field at the start"));
    verifySeen(atStart, onDelta, lendDelta, QStringLiteral("Ausleihen after the dialog and Down twice"));

    clickOn(deleteBeta);
    const QImage afterDelete = screen();
    verifySeen(atStart, afterDelete, deleteBeta, QStringLiteral("Löschen after a delete"));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
    const QImage afterUndo = screen();
    verifySeen(atStart, afterUndo, deleteBeta, QStringLiteral("Löschen after Ctrl+Z"));

    // Back to the title field with a click, then to the list.
    clickOn(title);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Tab"),
                     QStringLiteral("Tab"), QStringLiteral("Tab")}));
    verifySeen(atStart, screen(), list, QStringLiteral("the list"));

    QVERIFY(closeWindow(MainWindowTitle));
    QVERIFY(program.exitedNormally());
    // Nothing was lent on the way; Beta is back.
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), Media);
    QCOMPARE(dir.readFile(DatabaseFiles::loansFileName()), Loans);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    prepareApplication();
    TestFocusOnScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_focusonscreen.moc"
