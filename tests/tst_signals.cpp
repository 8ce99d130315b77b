// SIGTERM, SIGINT and SIGHUP end the event loop as closing the window does:
// in the middle of a run, with a modal dialog open, and when the signal came
// before the event loop ran at all.

#include "mainwindow.h"
#include "signalhandling.h"
#include "testsupport.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>

using TestSupport::EmptyWindow;

namespace {

// Status with which the event loop ends when no signal ended it in time.
constexpr int NotEnded = 99;

// Runs the application's event loop until something ends it, at most for ten
// seconds; returns its result.
int runEventLoop()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(NotEnded); });
    guard.start(10000);
    return QCoreApplication::exec();
}

} // namespace

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheEventLoop_data();
    void signalEndsTheEventLoop();
    void signalClosesAnOpenMessageBox();
    void signalCancelsTheLendingDialog();
    void signalBeforeTheEventLoopIsTakenUpLater();
    void signalsKeepTheirDefaultAfterwards();
};

void TestSignals::signalEndsTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestSignals::signalEndsTheEventLoop()
{
    QFETCH(int, signalNumber);
    const QuitOnSignals quitOnSignals;
    QVERIFY(quitOnSignals.isActive());
    EmptyWindow scene;
    scene.window->show();
    QTimer::singleShot(50, [signalNumber] { std::raise(signalNumber); });
    QCOMPARE(runEventLoop(), 0);
}

void TestSignals::signalClosesAnOpenMessageBox()
{
    const QuitOnSignals quitOnSignals;
    EmptyWindow scene;
    scene.window->show();
    bool boxShown = false;
    TestSupport::onNextModal([&boxShown](QWidget *modal) {
        boxShown = qobject_cast<QMessageBox *>(modal) != nullptr;
        std::raise(SIGTERM);
    });
    // Adding without a title shows a message box.
    auto *add = scene.window->findChild<QPushButton *>(QStringLiteral("addMediumButton"));
    QTimer::singleShot(0, add, &QPushButton::click);
    QCOMPARE(runEventLoop(), 0);
    QVERIFY(boxShown);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(scene.window->lendingStore().allMediaMap().isEmpty());
}

void TestSignals::signalCancelsTheLendingDialog()
{
    const QuitOnSignals quitOnSignals;
    EmptyWindow scene;
    const int medium = scene.window->addMedium(0, QStringLiteral("Titel"), QStringLiteral("Autor"), -1);
    scene.window->addPerson(QStringLiteral("Person"), -1);
    scene.window->show();
    bool dialogShown = false;
    TestSupport::onNextModal([&dialogShown](QWidget *modal) {
        dialogShown = qobject_cast<QInputDialog *>(modal) != nullptr;
        std::raise(SIGINT);
    });
    auto *lend = scene.window->findChild<QPushButton *>(QStringLiteral("retlend") + QString::number(medium));
    QVERIFY(lend);
    QTimer::singleShot(0, lend, &QPushButton::click);
    QCOMPARE(runEventLoop(), 0);
    QVERIFY(dialogShown);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(scene.window->lendingStore().loanTable().isEmpty());
}

void TestSignals::signalBeforeTheEventLoopIsTakenUpLater()
{
    const QuitOnSignals quitOnSignals;
    std::raise(SIGHUP); // while the window is still being made, say
    EmptyWindow scene;
    scene.window->show();
    QCOMPARE(runEventLoop(), 0);
}

void TestSignals::signalsKeepTheirDefaultAfterwards()
{
    {
        const QuitOnSignals quitOnSignals;
    }
    struct sigaction action = {};
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        QCOMPARE(::sigaction(signalNumber, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
}

QTEST_MAIN(TestSignals)
#include "tst_signals.moc"
