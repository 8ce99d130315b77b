/*
 * Exercises the store of media, persons and loans: which IDs it hands out or refuses, who releases
 * the records, the order of loans per borrower, and what it reports to its observer. Apart from
 * records(), which only builds media, the tests make their own LendingStore, so no ID or loan
 * passes from one to another. Data rows describe steps as short strings; run() carries them out
 * for idAssignment(), while everyChangeIsReported() parses its own. Throughout, an accepted record
 * belongs to the store and a refused one stays with the caller, who must delete it or let it leave
 * scope.
 */
#include "lendingstore.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

namespace {

// The two ends of the ID range. Rows near them are built from these numbers instead of being
// written out in ops() strings.
constexpr int IntMax = std::numeric_limits<int>::max();
constexpr int IntMin = std::numeric_limits<int>::min();

// Counts how many records were destroyed, to see who releases them.
int destroyedRecords = 0;

// Can be handed to the store like any other medium, but leaves a trace when it goes. The count
// also rises for an instance on the stack, not just for those the store deletes.
class CountedMedium : public Medium
{
public:
    CountedMedium() : Medium(QStringLiteral("counted"), MediumType::Other) {}
    // The override compiles only because the base destructor is virtual, so a delete through a
    // Medium pointer also arrives here and is counted.
    ~CountedMedium() override { ++destroyedRecords; }
};

// Runs one operation on the store and describes its result:
//   "m" / "p"       a medium / person under a new ID: the ID, or "refused"
//   "m=5" / "p=5"   a medium / person under the given ID 5: "ok" or "refused"
//   "-m=5" / "-p=5" erase medium / person 5: "-"
QString run(LendingStore &store, const QString &op)
{
    // Only the first minus is the erase sign. In "-m=-2" it is cut off, and the rest, "m=-2",
    // still yields the ID -2.
    const bool erase = op.startsWith(QLatin1Char('-'));
    const QString bare = erase ? op.mid(1) : op;
    const bool medium = bare.startsWith(QLatin1Char('m'));
    const int eq = bare.indexOf(QLatin1Char('='));
    // The -1 here is just a filler when there is no "=". Later choices test eq and not id, because
    // "p=-1" gives -1 as a real ID and must go to insertPerson().
    const int id = eq < 0 ? -1 : bare.mid(eq + 1).toInt();

    if (erase) {
        // An erase needs an "=" in the operation; without one it would be aimed at ID -1. The
        // result is "-" whether or not a record was there.
        medium ? store.eraseMedium(id) : store.erasePerson(id);
        return QStringLiteral("-");
    }
    bool stored;
    int storedId;
    if (medium) {
        auto *record = new Medium(QStringLiteral("T"), MediumType::Other);
        stored = eq < 0 ? store.insertMediumWithNewId(record) : store.insertMedium(record, id);
        // Read before the delete below, since a refused record no longer exists when the result is
        // put together.
        storedId = record->id();
        if (!stored)
            delete record;
    } else {
        auto *record = new Person(QStringLiteral("N"));
        stored = eq < 0 ? store.insertPersonWithNewId(record) : store.insertPerson(record, id);
        storedId = record->id();
        if (!stored)
            delete record;
    }
    if (!stored)
        return QStringLiteral("refused");
    // A given ID is answered with "ok" alone. That the record really carries it is checked by
    // idAssignment() on the maps at the end.
    return eq < 0 ? QString::number(storedId) : QStringLiteral("ok");
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once per row.
// The other slots run once. A new test has to be a private slot to be found.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void idAssignment_data();
    void idAssignment();
    void refusedInsertLeavesStoreUnchanged();
    void lookupsKeepMediaAndPersonsApart();
    void loans();
    void lentListsFollowEveryLoanChange();
    void storeReleasesItsRecords();
    void everyChangeIsReported_data();
    void everyChangeIsReported();
};

void TestStore::records_data()
{
    // The types named here must be the ones QFETCH asks for in records(), or the fetch aborts the
    // test.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expectedType");
    QTest::addColumn<QString>("expectedDetail");

    // A medium of another kind keeps its detail and its code, whatever the
    // code, so that it is saved as it came.
    QTest::newRow("book") << 0 << 0 << "Autorin";
    QTest::newRow("cd") << 1 << 1 << "Autorin";
    QTest::newRow("dvd") << 2 << 2 << "Autorin";
    QTest::newRow("other") << 3 << 3 << "Autorin";
    // Code 7 matches no kind, so type() answers 3 as for "other", while typeCode() must still give
    // 7.
    QTest::newRow("code outside the range") << 7 << 3 << "Autorin";
    QTest::newRow("negative code") << -1 << 3 << "Autorin";
    QTest::newRow("largest code") << 2147483647 << 3 << "Autorin";
}

void TestStore::records()
{
    QFETCH(int, code);
    QFETCH(int, expectedType);
    QFETCH(QString, expectedDetail);

    // The factory returns a raw pointer, so the test holds it in a unique_ptr and it is freed even
    // when a comparison below fails and returns early.
    std::unique_ptr<Medium> medium(createMedium(code, QStringLiteral("  Titel  "), QStringLiteral("Autorin")));
    QCOMPARE(medium->type(), expectedType);
    QCOMPARE(medium->typeCode(), code);
    // The blanks around the title must survive: building a medium does not trim.
    QCOMPARE(medium->title(), QStringLiteral("  Titel  "));
    QCOMPARE(mediumDetail(*medium), expectedDetail);

    // A freshly built book, CD or DVD has no detail yet.
    QCOMPARE(Book(QString()).detail(), QString());
    QCOMPARE(CD(QString()).type(), int(MediumType::CD));
    QCOMPARE(DVD(QString()).detail(), QString());
}

void TestStore::idAssignment_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("results");
    // 64 bits wide, because after the largest int is used the counter stands at 2147483648, which
    // no int holds.
    QTest::addColumn<qint64>("nextId");

    // Splits at single blanks, so a row needs as many results as operations. A double blank would
    // add an empty operation, which run() would take for a new person.
    const auto ops = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    const QString max = QString::number(IntMax);
    const QString min = QString::number(IntMin);

    QTest::newRow("new IDs are shared by media and persons")
        << ops("m p m") << ops("0 1 2") << qint64(3);
    QTest::newRow("a given ID moves the counter past it")
        << ops("m=5 m") << ops("ok 6") << qint64(7);
    // The counter starts at 0 and stays there for the equal ID 0. ID 1 is above it and moves it to
    // 2; ID 2 equals it again. The new person then finds 2 taken, gets 3 and leaves the counter at
    // 4.
    QTest::newRow("given IDs in order, search skips the taken one")
        << ops("m=0 m=1 m=2 p") << ops("ok ok ok 3") << qint64(4);
    QTest::newRow("counter stays when the given ID equals it")
        << ops("m=0") << ops("ok") << qint64(0);
    QTest::newRow("a person's ID is refused for a medium")
        << ops("p=4 m=4") << ops("ok refused") << qint64(5);
    QTest::newRow("a medium's ID is refused for a person")
        << ops("m=4 p=4") << ops("ok refused") << qint64(5);
    // Storing 0 did not move the counter, so the next search begins at 0 and finds it free again.
    // In the row below, 3 lies above the counter and moves it to 4, so 3 is passed over for good.
    QTest::newRow("erased ID 0 is handed out again while below the counter")
        << ops("m=0 -m=0 m") << ops("ok - 0") << qint64(1);
    QTest::newRow("erased ID 3 is not handed out again")
        << ops("m=3 -m=3 m") << ops("ok - 4") << qint64(5);
    QTest::newRow("erasing keeps the counter")
        << ops("m m -m=1 p") << ops("0 1 - 2") << qint64(3);
    QTest::newRow("negative given IDs leave the counter")
        << ops("m=-7 p=-1 m") << ops("ok ok 0") << qint64(1);

    // At the end of the int range nothing overflows and no ID comes twice.
    QTest::newRow("largest int given, then new IDs go below zero, skipping -1")
        << QStringList{QStringLiteral("m=") + max, QStringLiteral("m"), QStringLiteral("p")}
        << ops("ok -2 -3") << qint64(IntMax) + 1;
    // The largest int less one moves the counter to the largest int, and the person then takes
    // exactly that ID. The search finds it taken, leaves the int range and turns to the negative
    // side, where it begins at -2.
    QTest::newRow("search that passes the largest int")
        << QStringList{QStringLiteral("m=") + QString::number(IntMax - 1), QStringLiteral("p=") + max,
                       QStringLiteral("m")}
        << ops("ok ok -2") << qint64(IntMax) + 1;
    QTest::newRow("last ID handed out by the search")
        << QStringList{QStringLiteral("m=") + QString::number(IntMax - 1), QStringLiteral("m"),
                       QStringLiteral("m")}
        << QStringList{QStringLiteral("ok"), max, QStringLiteral("-2")} << qint64(IntMax) + 1;
    // The lowest ID used is remembered past the erase: a search over the present records alone
    // would give -2 a second time.
    QTest::newRow("an erased ID below zero is not handed out again")
        << QStringList{QStringLiteral("m=") + max, QStringLiteral("m"), QStringLiteral("-m=-2"),
                       QStringLiteral("m")}
        << ops("ok -2 - -3") << qint64(IntMax) + 1;
    // The search goes on below the lowest negative ID in use, here from -40 to -41, not from -2.
    QTest::newRow("below the lowest negative ID")
        << QStringList{QStringLiteral("p=-40"), QStringLiteral("m=") + max, QStringLiteral("m")}
        << ops("ok ok -41") << qint64(IntMax) + 1;
    // With the lowest int taken as well, there is nothing below it to go to, so both kinds are
    // refused and the counter stays where it was.
    QTest::newRow("both ends used: no new ID")
        << QStringList{QStringLiteral("m=") + min, QStringLiteral("p=") + max, QStringLiteral("m"),
                       QStringLiteral("p")}
        << ops("ok ok refused refused") << qint64(IntMax) + 1;
}

void TestStore::idAssignment()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, results);
    QFETCH(qint64, nextId);

    LendingStore store;
    QStringList actual;
    for (const QString &op : operations)
        actual.append(run(store, op));
    // Compared as whole lists, so a failure in the middle of a sequence shows up at its own
    // position.
    QCOMPARE(actual, results);
    QCOMPARE(store.nextIdCandidate(), nextId);

    // Every record carries the ID it is stored under.
    const auto media = store.allMediaMap();
    for (auto it = media.cbegin(); it != media.cend(); ++it)
        QCOMPARE(it.value()->id(), it.key());
    const auto persons = store.allPersonsMap();
    for (auto it = persons.cbegin(); it != persons.cend(); ++it)
        QCOMPARE(it.value()->id(), it.key());
}

void TestStore::refusedInsertLeavesStoreUnchanged()
{
    LendingStore store;
    QVERIFY(store.insertPerson(new Person(QStringLiteral("A")), 9));
    // Lives on the stack, which is only possible because the store must refuse it: an accepted
    // record would be deleted by the store.
    Medium medium(QStringLiteral("T"), MediumType::Other);
    medium.setId(42);
    QVERIFY(!store.insertMedium(&medium, 9));
    // The ID it had before must remain. A store that wrote the new ID first and checked afterwards
    // would leave 9 here.
    QCOMPARE(medium.id(), 42);
    // The 10 comes from the person stored under 9. The refused attempt adds nothing.
    QCOMPARE(store.nextIdCandidate(), qint64(10));
    QVERIFY(store.allMediaMap().isEmpty());
    QCOMPARE(store.allPersonsMap().keys(), QList<int>{9});
}

void TestStore::lookupsKeepMediaAndPersonsApart()
{
    LendingStore store;
    QVERIFY(store.insertMedium(new Book(QStringLiteral("B")), 1));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 2));

    QVERIFY(store.hasMedium(1));
    QVERIFY(!store.hasMedium(2));
    QVERIFY(store.hasPerson(2));
    QVERIFY(!store.hasPerson(1));
    QCOMPARE(store.findMedium(1)->title(), QStringLiteral("B"));
    QCOMPARE(store.findMedium(2), nullptr);
    QCOMPARE(store.findPerson(2)->name(), QStringLiteral("P"));
    QCOMPARE(store.findPerson(3), nullptr);
}

void TestStore::loans()
{
    LendingStore store;
    QVERIFY(store.mediaLentTo(5).isEmpty());

    // No media or persons were inserted: the loan table takes bare IDs and does not ask for the
    // records.
    store.setLoan(1, 5);
    store.setLoan(2, 5);
    store.setLoan(3, 6);
    QList<int> lent = store.mediaLentTo(5);
    std::sort(lent.begin(), lent.end());
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    QCOMPARE(lent, (QList<int>{1, 2}));

    store.setLoan(2, 6); // replaces the borrower
    QCOMPARE(store.mediaLentTo(5), QList<int>{1});
    // The table keeps one borrower per medium, so the replacement changes the entry of 2 and the
    // size stays 3.
    QCOMPARE(store.loanTable().value(2), 6);

    store.clearLoan(4); // not lent: nothing happens
    QCOMPARE(store.loanTable().size(), 3);
    store.clearLoan(1);
    QVERIFY(!store.loanTable().contains(1));
    QVERIFY(store.mediaLentTo(5).isEmpty());
}

// Each person's lent list, as the store keeps it, against the list made from
// the loans themselves, through lends to another person, loans taken back
// and restored at their old place, in a long mixed run.
void TestStore::lentListsFollowEveryLoanChange()
{
    LendingStore store;
    constexpr int Media = 8;
    constexpr int Persons = 3;
    // A fixed seed gives the same run each time, so a failing step can be reproduced. Few media
    // and persons make repeated lends and returns of one medium frequent.
    QRandomGenerator random(29);
    QHash<int, quint64> taken; // medium -> serial of a loan taken back
    QHash<int, int> takenFrom;
    for (int step = 0; step < 2000; ++step) {
        const int medium = random.bounded(Media);
        const int person = 100 + random.bounded(Persons);
        switch (random.bounded(3)) {
        case 0:
            store.setLoan(medium, person);
            // The new loan makes the remembered one obsolete. Restoring it later would bring back
            // a borrower and a place that have been superseded.
            taken.remove(medium);
            break;
        case 1:
            // Serial and borrower have to be read before clearLoan(). A medium that is not lent is
            // still passed to it, which must change nothing and keeps what was remembered earlier.
            if (store.loanTable().contains(medium)) {
                taken.insert(medium, store.loanSerial(medium));
                takenFrom.insert(medium, store.loanTable().value(medium));
            }
            store.clearLoan(medium);
            break;
        default:
            // take() also forgets the serial, so one return is restored at most once. The old
            // entry in takenFrom may stay, as it is read only after taken has been found to hold
            // the medium.
            if (taken.contains(medium) && !store.loanTable().contains(medium))
                store.restoreLoan(medium, takenFrom.value(medium), taken.take(medium));
            break;
        }
        const QHash<int, int> loans = store.loanTable();
        for (int p = 100; p < 100 + Persons; ++p) {
            QList<int> expected;
            for (auto it = loans.cbegin(); it != loans.cend(); ++it) {
                if (it.value() == p)
                    expected.append(it.key());
            }
            // A QHash has no useful order, so the serials decide. If 1 has a lower serial than 2
            // and is returned and restored, it must stand before 2 again and not at the end.
            std::sort(expected.begin(), expected.end(),
                      [&store](int a, int b) { return store.loanSerial(a) < store.loanSerial(b); });
            QCOMPARE(store.mediaLentTo(p), expected);
        }
    }
}

void TestStore::storeReleasesItsRecords()
{
    // The counter outlives a single test, so it starts again from zero here.
    destroyedRecords = 0;
    {
        LendingStore store;
        QVERIFY(store.insertMedium(new CountedMedium, 1));
        store.insertMediumWithNewId(new CountedMedium);

        // Declared after the store and therefore destroyed before it at the end of the block.
        CountedMedium refused;
        QVERIFY(!store.insertMedium(&refused, 1)); // stays with the caller

        store.eraseMedium(1);
        QCOMPARE(destroyedRecords, 1);
        store.eraseMedium(1); // already gone
        QCOMPARE(destroyedRecords, 1);
    }
    // The store released the one it still held, the refused one went with
    // its owner: each record exactly once.
    QCOMPARE(destroyedRecords, 3);
}

void TestStore::everyChangeIsReported_data()
{
    QTest::addColumn<QString>("action");
    // The parts changed, in order, each with the ID it reported: M media,
    // P persons, L loans (the medium's ID).
    QTest::addColumn<QString>("reported");

    QTest::newRow("medium under an ID") << "insert medium 9" << "M9";
    // The setup stores 1, 2 and 3, which leaves the counter at 4, so the new record gets 4.
    QTest::newRow("medium under a new ID") << "insert medium new" << "M4";
    QTest::newRow("person under an ID") << "insert person 9" << "P9";
    QTest::newRow("person under a new ID") << "insert person new" << "P4";
    QTest::newRow("refused: the ID is taken") << "insert person 1" << "";
    QTest::newRow("medium erased") << "erase medium 1" << "M1";
    // Only P2 is expected although medium 3 is lent to person 2: erasing the person reports no
    // loan change.
    QTest::newRow("person erased") << "erase person 2" << "P2";
    QTest::newRow("erasing what is not there") << "erase medium 5" << "";
    QTest::newRow("lent") << "lend 1" << "L1";
    QTest::newRow("returned") << "return 3" << "L3";
    QTest::newRow("returning what is not lent") << "return 1" << "";
    QTest::newRow("a loan put back at its old place") << "restore 1" << "L1";
}

// Every change of the library is reported with its part and the ID it
// touched, so that what follows the library (the recovery record) misses
// none; what changes nothing is not reported.
void TestStore::everyChangeIsReported()
{
    QFETCH(QString, action);
    QFETCH(QString, reported);

    LendingStore store;
    QVERIFY(store.insertMedium(createMedium(MediumType::Book, QStringLiteral("B"), QStringLiteral("A")), 1));
    QVERIFY(store.insertPerson(new Person(QStringLiteral("P")), 2));
    QVERIFY(store.insertMedium(createMedium(MediumType::CD, QStringLiteral("C"), QStringLiteral("I")), 3));
    store.setLoan(3, 2);
    QString parts;
    // Set after the setup, so that the inserts and the loan above leave no trace in parts. Two
    // reports from one action would be joined, as in "M1L1", and fail the comparison.
    store.setChangeObserver([&parts](LendingStore::Part part, int id) {
        parts += part == LendingStore::Part::Media ? QLatin1Char('M')
            : part == LendingStore::Part::Persons  ? QLatin1Char('P')
                                                   : QLatin1Char('L');
        parts += QString::number(id);
    });

    const QStringList words = action.split(QLatin1Char(' '));
    // Here -1 stands for "new", so a row cannot give -1 as an ID.
    const int id = words.last() == QLatin1String("new") ? -1 : words.last().toInt();
    if (action.startsWith(QLatin1String("insert medium"))) {
        Medium *medium = createMedium(MediumType::Other, QStringLiteral("X"), QString());
        if (!(id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id)))
            delete medium;
    } else if (action.startsWith(QLatin1String("insert person"))) {
        auto *person = new Person(QStringLiteral("X"));
        if (!(id == -1 ? store.insertPersonWithNewId(person) : store.insertPerson(person, id)))
            delete person;
    } else if (action.startsWith(QLatin1String("erase medium"))) {
        store.eraseMedium(id);
    } else if (action.startsWith(QLatin1String("erase person"))) {
        store.erasePerson(id);
    } else if (action.startsWith(QLatin1String("lend"))) {
        store.setLoan(id, 2);
    } else if (action.startsWith(QLatin1String("return"))) {
        store.clearLoan(id);
    } else if (action.startsWith(QLatin1String("restore"))) {
        // Person 2 is the fixed borrower, and 0 is passed as the serial of the old place.
        store.restoreLoan(id, 2, 0);
    }
    QCOMPARE(parts, reported);
}

// Runs without any application object, as the store is tested without an event loop.
QTEST_APPLESS_MAIN(TestStore)
#include "tst_store.moc"
