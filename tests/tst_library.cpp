// What a user does in one run is what the next run finds: the library goes
// through the files at the end of a run and comes back whole.

#include "databasefiles.h"
#include "databasereader.h"
#include "databasewriter.h"
#include "mainwindow.h"
#include "recoveryrecord.h"
#include "rowreading.h"
#include "storeloading.h"
#include "testsupport.h"

#include <QComboBox>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QUndoStack>
#include <QtTest>

using namespace RowReading;
using TestSupport::WorkingDirectory;

namespace {

// The library as the user sees it and as the store holds it.
QStringList describe(MainWindow &window)
{
    // Two windows with the same library must give equal lists, so each part has a settled order:
    // the maps run by ascending key, the lent lists and the loans are sorted as text.
    QStringList lines;
    const LendingStore &store = window.lendingStore();
    const QMap<int, Medium *> media = store.allMediaMap();
    for (const Medium *medium : media) {
        // Title and detail go in with one arg() call, which fills %3 and %4 in a single pass. With
        // a call for each, a title such as "Band %4" would have its marker replaced by the detail.
        lines.append(QStringLiteral("medium %1 %2 [%3] [%4]")
                         .arg(medium->id())
                         .arg(medium->typeCode())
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
    // A QHash has no fixed order. Sorting as text puts "loan 10 to 11" before "loan 2 to 5", which
    // does no harm because both sides are sorted the same way.
    loans.sort();
    lines += loans;
    // Rows are left in the order rowTexts() gives, so a row at another place in the next run fails
    // the comparison too.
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

// A null button, which button() gives for an unknown name, fails here. QVERIFY leaves only this
// function, so the calling test is marked as failed but goes on.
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
    void everyMediumKeepsWhatItHolds_data();
    void everyMediumKeepsWhatItHolds();
};

void TestLibrary::nextRunFindsTheLibrary()
{
    // Declared before both windows and therefore destroyed after them.
    WorkingDirectory dir;
    QStringList before;
    {
        MainWindow window; // a first start: the sample library
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto *type = window.findChild<QComboBox *>(QStringLiteral("addMediaType"));
        type->setCurrentText(QStringLiteral("CD"));
        window.findChild<QLineEdit *>(QStringLiteral("addMediaTitle"))->setText(QStringLiteral(" Neues Album "));
        // A tab separates the fields in the files. The first run's own description is expected to
        // show a blank here, so the tab has to be gone before anything is saved.
        window.findChild<QLineEdit *>(QStringLiteral("addMediaDetail"))->setText(QStringLiteral("Gruppe\tÄ"));
        click(button(window, QStringLiteral("addMediumButton")));
        // The emoji takes two UTF-16 units in a QString and four bytes in UTF-8, so it tests more
        // of the encoding than an umlaut does.
        window.findChild<QLineEdit *>(QStringLiteral("addPersonName"))->setText(QStringLiteral("Person 😀"));
        click(button(window, QStringLiteral("addPersonButton")));
        // Media and persons share one sequence of ids: the CD, added first, gets 10 and the person
        // 11. The button names and expected lines below depend on it.
        const int album = 10;
        const int person = 11;
        QVERIFY(window.lendingStore().hasMedium(album));
        QVERIFY(window.lendingStore().hasPerson(person));

        // Lend the new CD to the new person: the last item of the choice.
        TestSupport::onNextModal([](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            auto *choice = dialog->findChild<QComboBox *>();
            // With n entries the last index is n - 1. That the new person stands there is
            // confirmed by the loan compared after the click.
            choice->setCurrentIndex(choice->count() - 1);
            dialog->accept();
        });
        // The loan is compared right after this click, so the dialog must be answered within it,
        // by the handler set beforehand.
        click(button(window, QStringLiteral("retlend%1").arg(album)));
        // The default -1 stands for "no loan"; 0 would not do, as it is the id of a medium.
        QCOMPARE(window.lendingStore().loanTable().value(album, -1), person);

        // The same kind of button works both ways: for medium 10, which was free, it asked for a
        // person; for medium 0, which is lent, it ends the loan.
        click(button(window, QStringLiteral("retlend0"))); // "Die Bibel" comes back
        click(button(window, QStringLiteral("del1")));     // "Eragon", lent, is deleted
        click(button(window, QStringLiteral("del8")));     // "Gabi" goes, her medium comes back
        before = describe(window);
    } // closing the window writes the files

    MainWindow again;
    QCOMPARE(describe(again), before);
    // Equality alone would also hold if the first run had already lost something, so the contents
    // are checked as well. As both lists are equal, this counts for both runs.
    QVERIFY(before.contains(QStringLiteral("medium 10 1 [ Neues Album ] [Gruppe Ä]")));
    // The double blanks are right: "holds " is followed by the title " Neues Album " with its own
    // blanks, then by " (CD)".
    QVERIFY(before.contains(QStringLiteral("person 11 [Person 😀] holds  Neues Album  (CD)")));
    QVERIFY(before.contains(QStringLiteral("loan 10 to 11")));
    // Joined into one string, because contains() on a list would match only a whole line, not a
    // name within one.
    QVERIFY(!before.join(QLatin1Char('\n')).contains(QStringLiteral("Eragon")));
    QVERIFY(!before.join(QLatin1Char('\n')).contains(QStringLiteral("Gabi")));
}

void TestLibrary::everyMediumKeepsWhatItHolds_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("detail");
    QTest::newRow("another kind with a detail") << QByteArray("32\t3\tSkript mit Detail\tLehrstuhl f\xc3\xbcr Medien\n")
                                                << QStringLiteral("Lehrstuhl für Medien");
    QTest::newRow("another kind without one") << QByteArray("32\t3\tSkript\t\n") << QString();
    QTest::newRow("code 9") << QByteArray("32\t9\tNeue Art\tvon einer neueren Fassung\n")
                            << QStringLiteral("von einer neueren Fassung");
    QTest::newRow("code -1") << QByteArray("32\t-1\tMinus\t\n") << QString();
    // 2147483647 is the largest 32-bit int, so toInt() can still read it. The blank at the end of
    // the detail has to survive.
    QTest::newRow("largest code") << QByteArray("32\t2147483647\tGr\xc3\xb6\xc3\x9f" "te\tDetail \n")
                                  << QStringLiteral("Detail ");
}

// A medium of another kind, whatever its code, shows as "-", and keeps its
// detail and its code through every way the library goes: a save, a
// deletion taken back, a crash whose record is restored, a rescue copy.
void TestLibrary::everyMediumKeepsWhatItHolds()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, detail);
    // These bytes must be exactly what the program writes, since the saved file and the rescue
    // copy are compared with them byte for byte.
    const QByteArray media = DatabaseFiles::mediaHeader() + "1\t0\tBuch\tAutorin\n" + line;
    const QByteArray persons = DatabaseFiles::personsHeader() + "5\tLeserin\n";
    const QByteArray loans = DatabaseFiles::loansHeader() + "32\t5\n";
    // Splitting "32\t9\tNeue Art\t..." gives the code at 1 and the title at 2. The last field
    // keeps its line break, so the detail has a column of its own.
    const int code = line.split('\t').at(1).toInt();
    const QString title = QString::fromUtf8(line.split('\t').at(2));
    WorkingDirectory dir;
    dir.writeFile(DatabaseFiles::mediaFileName(), media);
    dir.writeFile(DatabaseFiles::personsFileName(), persons);
    dir.writeFile(DatabaseFiles::loansFileName(), loans);

    auto checkRecord = [&](const LendingStore &store, const char *where) {
        const Medium *medium = store.findMedium(32);
        QVERIFY2(medium, where);
        // The number and the kind are held apart: code 9 must stay 9 while type() gives Other.
        QVERIFY2(medium->typeCode() == code, where);
        QVERIFY2(medium->type() == MediumType::Other, where);
        QVERIFY2(mediumDetail(*medium) == detail, where);
        QVERIFY2(medium->title() == title, where);
        QVERIFY2(store.loanTable().value(32, -1) == 5, where);
    };

    {
        MainWindow window;
        checkRecord(window.lendingStore(), "as read");
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("type32"))->text(), QStringLiteral("-"));
        const QString tip = window.findChild<QWidget *>(QStringLiteral("32"))->toolTip();
        QVERIFY2(tip.startsWith(QStringLiteral("Typ: -\nTitel: ")), qPrintable(tip));
        // An empty detail shows as "-", so the tip for "Skript" ends with a line holding just
        // that.
        QVERIFY2(tip.endsWith(QLatin1Char('\n') + (detail.isEmpty() ? QStringLiteral("-") : detail)), qPrintable(tip));

        // Medium 32 is lent to person 5, so undo has to bring back the loan along with the medium.
        click(button(window, QStringLiteral("del32")));
        QVERIFY(!window.lendingStore().hasMedium(32));
        window.history().undo();
        checkRecord(window.lendingStore(), "after the deletion was taken back");
    } // nothing changed: the files stay as they are
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    {
        MainWindow window;
        window.addPerson(QStringLiteral("Neu"), -1);
    } // saved
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).endsWith("\tNeu\n"));

    // A run that crashed after adding a person: its record is restored.
    DatabaseFiles::FileStates states;
    for (const QString &name : DatabaseFiles::fileNames())
        states.insert(name, fileState(true, dir.readFile(name)));
    // Outside the block, because the store is still needed after the buffers are gone.
    StoreLoader crashed;
    {
        QBuffer mediaFile, personsFile, loansFile;
        mediaFile.setData(dir.readFile(DatabaseFiles::mediaFileName()));
        personsFile.setData(dir.readFile(DatabaseFiles::personsFileName()));
        loansFile.setData(dir.readFile(DatabaseFiles::loansFileName()));
        // Opened only after setData(), which does nothing on an open buffer.
        for (QBuffer *file : {&mediaFile, &personsFile, &loansFile})
            file->open(QIODevice::ReadOnly);
        QString error;
        QVERIFY2(readDatabase(DatabaseDevices{&mediaFile, &personsFile, &loansFile}, crashed.store, crashed.target(),
                              nullptr, &error),
                 qPrintable(error));
    }
    // This changes the store in memory only; the files still lack the person, so the record alone
    // carries her to the next window.
    QVERIFY(crashed.store.insertPersonWithNewId(new Person(QStringLiteral("Nach dem Absturz"))));
    QString reason;
    QVERIFY2(RecoveryRecord::write(QDir(dir.path()),
                                   RecoveryRecord::encode(RecoveryRecord::contentsOf(
                                       RecoveryRecord::snapshot(crashed.store, states))),
                                   &reason),
             qPrintable(reason));
    QString restored;
    // Set before the window is made, since the message comes while it is constructed and its text
    // is checked right after.
    TestSupport::acceptNextMessageBox(&restored);
    {
        MainWindow window;
        QVERIFY2(restored.contains(QStringLiteral("wiederhergestellt")), qPrintable(restored));
        checkRecord(window.lendingStore(), "restored after a crash");

        // A library that cannot be saved in its place goes to a rescue copy.
        const QString rescue = writeRescueCopy(dir.dataFolder(), window.lendingStore(), &reason);
        QVERIFY2(!rescue.isEmpty(), qPrintable(reason));
        QFile rescued(QDir(rescue).filePath(DatabaseFiles::mediaFileName()));
        QVERIFY(rescued.open(QIODevice::ReadOnly));
        QCOMPARE(rescued.readAll(), media);
    }
    QCOMPARE(dir.readFile(DatabaseFiles::mediaFileName()), media);
    // No other change was made in that window, so the restored library itself must count as
    // something to save.
    QVERIFY(dir.readFile(DatabaseFiles::personsFileName()).endsWith("\tNach dem Absturz\n"));
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
