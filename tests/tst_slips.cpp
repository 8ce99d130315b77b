// The real program on an X server, worked with the mouse and the keyboard
// through the X server as a user would: a button pressed and left before it
// is released does nothing, and Ctrl+Z takes a change back.

#include "databasefiles.h"
#include "mainwindow.h"
#include "realprogram.h"
#include "testsupport.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

const QByteArray Media = "ID \t Typ \t Titel\n"
                         "10\t0\tAlpha\tAutorin A\n"
                         "11\t3\tBeta\t\n";
const QByteArray Persons = "ID \t Name\n20\tLeser A\n";
const QByteArray Loans = "Medium \t Ausgeliehen an\n11\t20\n";

void writeLibrary(const WorkingDirectory &dir)
{
    dir.writeFile(DatabaseFiles::mediaFileName(), Media);
    dir.writeFile(DatabaseFiles::personsFileName(), Persons);
    dir.writeFile(DatabaseFiles::loansFileName(), Loans);
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The place and size of the shown main window on the screen.
QRect mainWindowGeometry()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^%1$").arg(MainWindowTitle), QStringLiteral("getwindowgeometry"),
                  QStringLiteral("--shell")});
    search.waitForFinished(10000);
    const QString output = QString::fromUtf8(search.readAllStandardOutput());
    auto value = [&output](const QString &name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(name), QRegularExpression::MultilineOption)
                .match(output);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(value(QStringLiteral("X")), value(QStringLiteral("Y")), value(QStringLiteral("WIDTH")),
                 value(QStringLiteral("HEIGHT")));
}

// Where the button of that name stands in a main window of that size with
// the same library: the same window, made in this process on the same X
// server with the same fonts, but never put on the screen.
QPoint buttonCenter(const QString &name, const QSize &windowSize)
{
    WorkingDirectory dir;
    writeLibrary(dir);
    MainWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(windowSize);
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *button = window.findChild<QPushButton *>(name);
    if (!button || !button->isVisible())
        return QPoint(-1, -1);
    return button->mapTo(&window, button->rect().center());
}

} // namespace

class TestSlips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonActsOnACompletedClickOnly_data();
    void buttonActsOnACompletedClickOnly();
    void ctrlZTakesADeleteBack();

private:
    // Starts the program on the library, presses the button, moves the
    // pointer by offset and releases it there, and closes the window.
    void pressMoveRelease(const QString &button, const QPoint &offset, WorkingDirectory &dir);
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

QTEST_MAIN(TestSlips)
#include "tst_slips.moc"
