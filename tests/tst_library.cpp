// What a user does in one run is what the next run finds: the library goes
// through the files at the end of a run and comes back whole.

#include "mainwindow.h"
#include "rowreading.h"
#include "testsupport.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace RowReading;
using TestSupport::WorkingDirectory;

namespace {

// The library as the user sees it and as the store holds it.
QStringList describe(MainWindow &window)
{
    QStringList lines;
    const LendingStore &store = window.lendingStore();
    const QMap<int, Medium *> media = store.allMediaMap();
    for (const Medium *medium : media) {
        lines.append(QStringLiteral("medium %1 %2 [%3] [%4]")
                         .arg(medium->id())
                         .arg(medium->type())
                         .arg(medium->title(), mediumDetail(*medium)));
    }
    const QMap<int, Person *> persons = store.allPersonsMap();
    for (const Person *person : persons) {
        // The loans file keeps no order, so neither does a lent list from one
        // run to the next.
        QStringList lent = lentEntries(&window, person->id());
        lent.sort();
        lines.append(QStringLiteral("person %1 [%2] holds %3")
                         .arg(person->id())
                         .arg(person->name(), lent.join(QLatin1Char('|'))));
    }
    QStringList loans;
    const QHash<int, int> table = store.loanTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        loans.append(QStringLiteral("loan %1 to %2").arg(it.key()).arg(it.value()));
    loans.sort();
    lines += loans;
    lines.append(QStringLiteral("media rows ") + rowTexts(mediaList(&window), QStringLiteral("title")).join(QLatin1Char('|')));
    lines.append(QStringLiteral("lendees ") + rowTexts(mediaList(&window), QStringLiteral("lendee")).join(QLatin1Char('|')));
    lines.append(QStringLiteral("person rows ") + rowTexts(personList(&window), QStringLiteral("name")).join(QLatin1Char('|')));
    return lines;
}

QPushButton *button(MainWindow &window, const QString &name)
{
    QCoreApplication::processEvents(); // rows added while shown appear with the next event loop pass
    return window.findChild<QPushButton *>(name);
}

void click(QPushButton *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void nextRunFindsTheLibrary();
};

void TestLibrary::nextRunFindsTheLibrary()
{
    WorkingDirectory dir;
    QStringList before;
    {
        MainWindow window; // a first start: the sample library
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto *type = window.findChild<QComboBox *>(QStringLiteral("addMediaType"));
        type->setCurrentText(QStringLiteral("CD"));
        window.findChild<QLineEdit *>(QStringLiteral("addMediaTitle"))->setText(QStringLiteral(" Neues Album "));
        window.findChild<QLineEdit *>(QStringLiteral("addMediaDetail"))->setText(QStringLiteral("Gruppe\tÄ"));
        click(button(window, QStringLiteral("addMediumButton")));
        window.findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(QStringLiteral("Person 😀"));
        click(button(window, QStringLiteral("addPersonButton")));
        const int album = 10;
        const int person = 11;
        QVERIFY(window.lendingStore().hasMedium(album));
        QVERIFY(window.lendingStore().hasPerson(person));

        // Lend the new CD to the new person: the last item of the choice.
        TestSupport::onNextModal([](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            auto *choice = dialog->findChild<QComboBox *>();
            choice->setCurrentIndex(choice->count() - 1);
            dialog->accept();
        });
        click(button(window, QStringLiteral("retlend%1").arg(album)));
        QCOMPARE(window.lendingStore().loanTable().value(album, -1), person);

        click(button(window, QStringLiteral("retlend0"))); // "Die Bibel" comes back
        click(button(window, QStringLiteral("del1")));     // "Eragon", lent, is deleted
        click(button(window, QStringLiteral("del8")));     // "Gabi" goes, her medium comes back
        before = describe(window);
    } // closing the window writes the files

    MainWindow again;
    QCOMPARE(describe(again), before);
    QVERIFY(before.contains(QStringLiteral("medium 10 1 [ Neues Album ] [Gruppe Ä]")));
    QVERIFY(before.contains(QStringLiteral("person 11 [Person 😀] holds  Neues Album  (CD)")));
    QVERIFY(before.contains(QStringLiteral("loan 10 to 11")));
    QVERIFY(!before.join(QLatin1Char('\n')).contains(QStringLiteral("Eragon")));
    QVERIFY(!before.join(QLatin1Char('\n')).contains(QStringLiteral("Gabi")));
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
