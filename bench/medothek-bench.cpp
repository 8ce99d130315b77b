// Measures how Medothek behaves with large libraries: opening, the user's
// actions, saving and memory. Each size runs in a child process of its own,
// so that every figure starts from a fresh program. Run with --help for the
// options.

#include "application.h"
#include "databasewriter.h"
#include "highdpi.h"
#include "listkeyboard.h"
#include "lendingstore.h"
#include "mainwindow.h"
#include "quickend.h"
#include "recoveryrecord.h"
#include "repainting.h"
#include "titleorder.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <ctime>
#include <vector>

namespace {

const char Usage[] = R"(Usage: medothek-bench [OPTION]...
Measures Medothek with generated libraries of 1,000, 5,000 and 20,000 media
(one person per ten media, a loan for every fourth medium). Each size runs in
a child process of its own; one table row is printed per size.

  --help             prints this text
  --large            also 100,000 media
  --sizes 500,2000   these sizes instead
  --runs 3           runs each size that many times, prints the median of each
                     figure
  --repeat 20        how often each action is timed (the median counts)
  --json             one JSON object per size instead of the table, with the
                     processor time of each figure beside its wall-clock time
  --cpu              the table gives the program's processor time instead of
                     wall-clock time (close: wall-clock still); steadier on
                     a busy machine, but without the X server's part
  --x11              runs the window on the X platform, as the program runs
                     (needs $DISPLAY; for figures, under xvfb-run); without it,
                     on the offscreen platform
  --a11y             with --x11: the accessibility bridge always on, as with a
                     screen reader listening; needs an AT-SPI bus, for instance
                     under dbus-run-session (at-spi2-core starts the bus)
  --one 5000 [--open-only | --only switchMs,addMediumMs,lendMs,...]
                     one size in this process, as JSON (for profilers)
  --write 20000 DIR  only writes the library of that size into DIR, to try it
                     in the real program
  --order            only times the lists' alphabetical order (TitleOrder)
                     against Qt's case-insensitive comparison, per
                     comparison, over the titles and names of 100,000 media

Examples:
  medothek-bench --runs 3
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- medothek-bench --x11 --runs 3
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- medothek-bench --x11 --a11y --sizes 20000
)";

// ---- the generated library ------------------------------------------------

const char *const Words[] = {
    "Abend", "Acker", "Anfang", "Apfel", "Arbeit", "Atem", "Bach", "Baum", "Berg", "Blatt",
    "Boot", "Brücke", "Dach", "Dorf", "Eiche", "Eis", "Ende", "Erde", "Fahrt", "Feder",
    "Feld", "Fenster", "Feuer", "Fluss", "Frage", "Garten", "Geheimnis", "Glas", "Glück",
    "Gras", "Hafen", "Haus", "Herbst", "Himmel", "Hügel", "Insel", "Jahr", "Kälte", "Karte",
    "Kerze", "Klang", "Küste", "Land", "Licht", "Lied", "Luft", "Meer", "Mond", "Morgen",
    "Nacht", "Nebel", "Norden", "Ofen", "Öl", "Ort", "Papier", "Quelle", "Rabe", "Regen",
    "Reise", "Ring", "Ruhe", "Sand", "Schatten", "Schiff", "Schnee", "See", "Sommer", "Sonne",
    "Spiegel", "Stadt", "Stein", "Stern", "Straße", "Stunde", "Sturm", "Tal", "Traum", "Turm",
    "Uhr", "Ufer", "Wald", "Wasser", "Weg", "Wind", "Winter", "Wolke", "Zeit", "Zug",
    "Ärger", "Übergang", "Äpfel",
};
const char *const Joins[] = {"und", "im", "am", "ohne", "über", "hinter", "vor", "zwischen"};
const char *const Articles[] = {"Der", "Die", "Das", "Ein", "Eine", "Kein"};

struct Generator
{
    explicit Generator(unsigned seed) : random(seed) {}

    QString word() { return QString::fromUtf8(Words[pick(std::size(Words))]); }
    int pick(std::size_t count) { return int(random() % count); }

    QString title()
    {
        QString text;
        switch (pick(4)) {
        case 0:
            text = word();
            break;
        case 1:
            text = QString::fromUtf8(Articles[pick(std::size(Articles))]) + ' ' + word();
            break;
        case 2:
            text = word() + ' ' + QString::fromUtf8(Joins[pick(std::size(Joins))]) + ' ' + word();
            break;
        default:
            text = QString::fromUtf8(Articles[pick(std::size(Articles))]) + ' ' + word() + ' '
                + QString::fromUtf8(Joins[pick(std::size(Joins))]) + ' ' + word();
            break;
        }
        if (pick(10) == 0)
            text += QStringLiteral(", Band ") + QString::number(1 + pick(12));
        if (pick(20) == 0)
            text = text.toUpper(); // differs from another title only in case
        return text;
    }

    QString detail(int type)
    {
        switch (type) {
        case MediumType::Book:
            return QStringLiteral("Verfasser ") + word();
        case MediumType::CD:
            return QStringLiteral("Ensemble ") + word();
        case MediumType::DVD:
            return QStringLiteral("Regie ") + word();
        default:
            return pick(2) ? QStringLiteral("Sammlung ") + word() : QString();
        }
    }

    std::mt19937 random;
};

struct Sizes
{
    int media;
    int persons;
    int loans;
};

Sizes sizesFor(int media) { return {media, media / 10, media / 4}; }

// Writes a library of the given size with the program's own writer.
bool writeLibrary(const QDir &dir, const Sizes &sizes)
{
    Generator generate(20261215u + unsigned(sizes.media));
    LendingStore store;
    std::vector<QString> titles;
    for (int i = 0; i < sizes.media; ++i) {
        const int type = generate.pick(4);
        QString title = generate.title();
        if (!titles.empty() && generate.pick(25) == 0)
            title = titles[std::size_t(generate.pick(titles.size()))]; // the same title again
        titles.push_back(title);
        Medium *medium = createMedium(type, title, generate.detail(type));
        store.insertMediumWithNewId(medium);
    }
    std::vector<int> personIds;
    for (int i = 0; i < sizes.persons; ++i) {
        auto *person = new Person((i % 7 == 0 ? QStringLiteral("Gäste-Leser ") : QStringLiteral("Leser "))
                                  + QString::number(i + 1));
        store.insertPersonWithNewId(person);
        personIds.push_back(person->id());
    }
    const QList<int> mediumIds = store.allMediaMap().keys();
    for (int i = 0; i < sizes.loans && !personIds.empty(); ++i) {
        // every fourth medium, spread over the persons, several each
        store.setLoan(mediumIds.at((i * 4) % mediumIds.size()),
                      personIds[std::size_t(generate.pick(personIds.size()))]);
    }
    return writeDatabase(dir, store).ok;
}

// ---- measuring ------------------------------------------------------------

double milliseconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// The processor time of this thread: unlike the wall clock it does not grow
// when other programs share the machine (but it leaves out the X server's
// work).
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Wall-clock and processor time since start().
struct Stopwatch
{
    QElapsedTimer wall;
    qint64 cpuStart = 0;
    void start()
    {
        wall.start();
        cpuStart = threadCpuNs();
    }
    void restart() { start(); }
    double ms() const { return milliseconds(wall); }
    double cpuMs() const { return double(threadCpuNs() - cpuStart) / 1e6; }
};

// Both times of a figure, each the median of its runs.
struct Figure
{
    std::vector<double> wall, cpu;
    void add(const Stopwatch &watch)
    {
        wall.push_back(watch.ms());
        cpu.push_back(watch.cpuMs());
    }
};

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = status.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * 4;
}

bool onX = false;

// Works off every pending event (layout requests, paints, deferred deletes)
// until the window is idle: nothing queued, nothing left to paint. On X the
// window system is asked, too, whether it has anything more to say (exposes,
// configure notifications after a paint).
void settle()
{
    QEventLoop loop;
    for (int idle = 0; idle < 3;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (loop.processEvents(QEventLoop::AllEvents)) {
            idle = 0;
        } else {
            ++idle;
            if (onX && idle == 2)
                QGuiApplication::sync();
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One timed user action with everything it sets off; a function of its own so
// that a profiler can collect just the actions (callgrind --toggle-collect).
[[gnu::noinline]] void timedAction(Figure &figure, const std::function<void()> &act)
{
    Stopwatch timer;
    timer.start();
    act();
    settle();
    figure.add(timer);
}

template <class T>
T *child(QWidget *window, const QString &name)
{
    return window->findChild<T *>(name);
}

qint64 monotonicNs()
{
    // The steady clock is the system's monotonic clock, the same in every
    // process, so that a child's time can be compared with its parent's.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The number of rows a list shows: the items of its layout but the spacer.
int rowsShown(QWidget *list)
{
    return list->layout() ? list->layout()->count() - 1 : 0;
}

// Scrolls the list so that widget shows, as a user does before clicking it.
void scrollTo(QWidget *widget)
{
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            area->ensureWidgetVisible(widget, 0, 0);
            break;
        }
    }
}

void clickTab(QTabWidget *tabs, int page)
{
    QTabBar *bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(page).center());
}

// Opens a library of mediaCount media in folder (a temporary one if empty),
// measures, and closes the window as a user does. When the folder is given
// and the program would end right after saving, so does this process: the
// result then goes to report before the window is closed, with the moment of
// closing, and the parent measures until this process has ended.
QJsonObject measureOne(int mediaCount, int repetitions, bool withActions, const QStringList &onlyActions,
                       const QString &folder, const std::function<void(const QJsonObject &)> &report)
{
    const Sizes sizes = sizesFor(mediaCount);
    std::optional<QTemporaryDir> ownDir;
    if (folder.isEmpty())
        ownDir.emplace();
    const QString path = ownDir ? ownDir->path() : folder;
    QDir::setCurrent(path);
    writeLibrary(QDir(path), sizes);

    QJsonObject result;
    result[QStringLiteral("media")] = sizes.media;
    result[QStringLiteral("persons")] = sizes.persons;
    result[QStringLiteral("loans")] = sizes.loans;
    result[QStringLiteral("rssBeforeKiB")] = residentKiB();

    // Opening: the window is usable once it is shown, painted, and an input
    // event that came in right then has been handled; it is filled once every
    // row is there and the window is idle. Meanwhile a timer that should
    // fire every 5 ms tells how long input had to wait at most.
    Stopwatch timer;
    timer.start();
    auto *window = new MainWindow;
    const double constructed = timer.ms();
    window->show();
    auto *mediaList = child<QWidget>(window, QStringLiteral("allMediaScroll"));
    auto *personList = child<QWidget>(window, QStringLiteral("allPersonsScroll"));
    const LendingStore &store = window->lendingStore();
    bool painted = false;
    struct PaintWatch : QObject
    {
        bool *painted;
        explicit PaintWatch(bool *flag) : painted(flag) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } paintWatch(&painted);
    child<QWidget>(window, QStringLiteral("dbtabs"))->installEventFilter(&paintWatch);
    while (!painted || !window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    child<QWidget>(window, QStringLiteral("dbtabs"))->removeEventFilter(&paintWatch);
    bool answered = false;
    QMetaObject::invokeMethod(window, [&] { answered = true; }, Qt::QueuedConnection);
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    result[QStringLiteral("usableMs")] = timer.ms();
    result[QStringLiteral("usableMsCpu")] = timer.cpuMs();

    double longestWait = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestWait = std::max(longestWait, milliseconds(sinceTick) - 5);
        sinceTick.restart();
    });
    ticks.start(5);
    while (rowsShown(mediaList) < store.allMediaMap().size()
           || rowsShown(personList) < store.allPersonsMap().size())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    ticks.stop();
    settle();
    result[QStringLiteral("openMs")] = timer.ms();
    result[QStringLiteral("openMsCpu")] = timer.cpuMs();
    result[QStringLiteral("longestWaitMs")] = std::max(0.0, longestWait);
    result[QStringLiteral("constructMs")] = constructed;
    result[QStringLiteral("rssKiB")] = residentKiB();

    auto *typeBox = child<QComboBox>(window, QStringLiteral("addMediaType"));
    auto *titleEdit = child<QLineEdit>(window, QStringLiteral("addMediaTitle"));
    auto *detailEdit = child<QLineEdit>(window, QStringLiteral("addMediaDetail"));
    auto *nameEdit = child<QLineEdit>(window, QStringLiteral("addPersonName"));
    auto *addMediumButton = child<QPushButton>(window, QStringLiteral("addMediumButton"));
    auto *addPersonButton = child<QPushButton>(window, QStringLiteral("addPersonButton"));
    auto *tabs = child<QTabWidget>(window, QStringLiteral("dbtabs"));
    // Each action is done on the page where a user does it.
    auto showPage = [&](int page) {
        clickTab(tabs, page);
        settle();
    };
    auto wanted = [&](const char *key) { return onlyActions.isEmpty() || onlyActions.contains(QLatin1String(key)); };

    auto record = [&](const char *key, const Figure &figure) {
        result[QLatin1String(key)] = median(figure.wall);
        result[QLatin1String(key) + QStringLiteral("Cpu")] = median(figure.cpu);
    };
    auto timeIt = [&](const char *key, const std::function<void()> &prepare, const std::function<void()> &act) {
        if (!wanted(key))
            return;
        Figure times;
        for (int i = 0; i < repetitions; ++i) {
            prepare();
            settle();
            timedAction(times, act);
        }
        record(key, times);
    };

    // Switching between the two pages, as a user clicks the tabs: to
    // "Personen" and back to "Medien", each until the window is idle again.
    if (!onlyActions.isEmpty() ? onlyActions.contains(QStringLiteral("switchMs")) : withActions) {
        Figure toPersons, toMedia;
        for (int i = 0; i < std::min(repetitions, 5); ++i) {
            timedAction(toPersons, [&] { clickTab(tabs, 1); });
            timedAction(toMedia, [&] { clickTab(tabs, 0); });
        }
        record("toPersonsMs", toPersons);
        record("toMediaMs", toMedia);
    }

    Generator generate(7);
    if (mediaCount > 0 && withActions) {
    timeIt("addMediumMs",
           [&] {
               typeBox->setCurrentIndex(1 + generate.pick(3));
               titleEdit->setText(generate.title());
               detailEdit->setText(generate.detail(MediumType::Book));
           },
           [&] { QTest::mouseClick(addMediumButton, Qt::LeftButton); });
    showPage(1);
    timeIt("addPersonMs", [&] { nameEdit->setText(QStringLiteral("Neuer Leser ") + generate.word()); },
           [&] { QTest::mouseClick(addPersonButton, Qt::LeftButton); });

    // Keys in the media list, with a row's lend button focused: Home, End,
    // Page Down, Down, and typing a letter (a new search each time), each
    // until the focus moved, the row is in view and the window is idle.
    showPage(0);
    {
        QApplication::setActiveWindow(window);
        auto *area = child<QScrollArea>(window, QStringLiteral("allMedia"));
        QLayout *list = area->widget()->layout();
        const int rows = int(store.allMediaMap().size());
        auto focusRow = [&](int position) {
            QWidget *row = list->itemAt(position)->widget();
            QWidget *lendButton = row->layout()->itemAt(row->layout()->count() - 1)->widget();
            lendButton->setFocus(Qt::OtherFocusReason);
            area->ensureWidgetVisible(lendButton);
        };
        auto press = [&](int key, const QString &text = QString()) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(QApplication::focusWidget(), &event);
        };
        const int interval = QApplication::keyboardInputInterval();
        QApplication::setKeyboardInputInterval(0); // every letter starts a new search
        const QList<Medium *> media = store.allMediaMap().values();
        timeIt("keyHomeMs", [&] { focusRow(rows - 1 - generate.pick(rows / 10)); }, [&] { press(Qt::Key_Home); });
        timeIt("keyEndMs", [&] { focusRow(generate.pick(rows / 10)); }, [&] { press(Qt::Key_End); });
        timeIt("keyPageDownMs", [&] { focusRow(generate.pick(rows / 2)); }, [&] { press(Qt::Key_PageDown); });
        timeIt("keyDownMs", [&] { focusRow(generate.pick(rows / 2)); }, [&] { press(Qt::Key_Down); });
        QString letter;
        timeIt("typeLetterMs",
               [&] {
                   focusRow(generate.pick(rows));
                   letter = media.at(generate.pick(media.size()))->title().left(1).toLower();
               },
               [&] { press(Qt::Key_A, letter); });
        QApplication::setKeyboardInputInterval(interval);
    }

    // Lending and returning go through the row's button, as a user does:
    // the choice of the borrower comes up (timed until it is shown and the
    // window idle) and is confirmed with the Return key (timed until idle).
    QPushButton *button = nullptr;
    auto freeMedium = [&] {
        const QMap<int, Medium *> media = store.allMediaMap();
        const QHash<int, int> loans = store.loanTable();
        std::vector<int> free;
        for (auto it = media.cbegin(); it != media.cend(); ++it) {
            if (!loans.contains(it.key()))
                free.push_back(it.key());
        }
        return free.empty() ? -1 : free[std::size_t(generate.pick(free.size()))];
    };
    showPage(0);
    if (wanted("lendMs")) {
        Figure shown, confirmed;
        for (int i = 0; i < repetitions; ++i) {
            button = child<QPushButton>(mediaList, QStringLiteral("retlend") + QString::number(freeMedium()));
            scrollTo(button);
            settle();
            Stopwatch lendTimer;
            std::function<void()> whenShown = [&] {
                auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) {
                    QTimer::singleShot(0, whenShown);
                    return;
                }
                settle();
                shown.add(lendTimer);
                lendTimer.restart();
                QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
            };
            QTimer::singleShot(0, whenShown);
            lendTimer.start();
            QTest::mouseClick(button, Qt::LeftButton); // returns once the dialog was confirmed
            settle();
            confirmed.add(lendTimer);
        }
        result[QStringLiteral("lendMs")] = median(shown.wall) + median(confirmed.wall);
        record("lendDialogMs", shown);
        record("lendConfirmMs", confirmed);
    }
    timeIt("returnMs",
           [&] {
               const int id = store.loanTable().keys().value(generate.pick(store.loanTable().size()));
               button = child<QPushButton>(mediaList, QStringLiteral("retlend") + QString::number(id));
               scrollTo(button);
           },
           [&] { QTest::mouseClick(button, Qt::LeftButton); });
    timeIt("deleteMediumMs",
           [&] {
               const QList<int> ids = store.allMediaMap().keys();
               button = child<QPushButton>(mediaList,
                                           QStringLiteral("del") + QString::number(ids.at(generate.pick(ids.size()))));
               scrollTo(button);
           },
           [&] { QTest::mouseClick(button, Qt::LeftButton); });
    showPage(1);
    timeIt("deletePersonMs",
           [&] {
               // the person who holds the most media
               QHash<int, int> held;
               const QHash<int, int> loans = store.loanTable();
               for (int person : loans)
                   ++held[person];
               int best = store.allPersonsMap().firstKey();
               for (auto it = held.cbegin(); it != held.cend(); ++it) {
                   if (it.value() > held.value(best))
                       best = it.key();
               }
               result[QStringLiteral("deletedPersonHeld")] = held.value(best);
               button = child<QPushButton>(personList, QStringLiteral("del") + QString::number(best));
               scrollTo(button);
           },
           [&] { QTest::mouseClick(button, Qt::LeftButton); });
    }

    // The recovery record that follows every change, as the program keeps
    // it: the library's values follow each change of the store (one record
    // copied), and a moment after a change the GUI thread takes a snapshot
    // of them; turning the snapshot into the record and writing it is done
    // by the writer thread. Timed here: making the values from the whole
    // store (once, when the window opens), a change of a medium or of a loan
    // followed each by its snapshot, and the writing; and, for comparison,
    // taking every value from the store again, as a snapshot did before the
    // values followed the changes. A moment after an action the processor's
    // caches hold other things than the library: each is timed after 64 MiB
    // of other memory was written.
    if (!onlyActions.isEmpty() ? onlyActions.contains(QStringLiteral("recordMs")) : withActions) {
        DatabaseFiles::FileStates whenRead;
        for (const QString &name : DatabaseFiles::fileNames())
            whenRead.insert(name, QByteArray(32, 'x'));
        std::vector<double> starts, media, loans, writes, whole;
        qint64 bytes = 0;
        std::vector<char> otherMemory(std::size_t(64) << 20);
        auto coldCaches = [&otherMemory](int round) {
            std::fill(otherMemory.begin(), otherMemory.end(), char(round));
        };
        const QList<int> mediumIds = store.allMediaMap().keys();
        const QList<int> lentIds = store.loanTable().keys();
        for (int i = 0; i < repetitions; ++i) {
            QElapsedTimer clock;
            coldCaches(i);
            clock.start();
            {
                const QVector<LibraryValues::Medium> mediaValues = mediumValues(store);
                const QVector<LibraryValues::Person> personsValues = personValues(store);
                const QVector<QPair<int, int>> loanValues = store.loansByBorrower();
                whole.push_back(milliseconds(clock));
            }
            coldCaches(i);
            clock.restart();
            RecoveryRecord::LiveLibrary live(store);
            starts.push_back(milliseconds(clock));
            if (mediumIds.isEmpty())
                continue;
            coldCaches(i);
            clock.restart();
            live.changed(LendingStore::Part::Media, mediumIds.at(generate.pick(mediumIds.size())));
            RecoveryRecord::Snapshot taken = live.take(whenRead);
            media.push_back(milliseconds(clock));
            if (!lentIds.isEmpty()) {
                coldCaches(i);
                clock.restart();
                live.changed(LendingStore::Part::Loans, lentIds.at(generate.pick(lentIds.size())));
                taken = live.take(whenRead);
                loans.push_back(milliseconds(clock));
            }
            clock.restart();
            const QByteArray record = RecoveryRecord::encode(RecoveryRecord::contentsOf(taken));
            QString reason;
            RecoveryRecord::write(QDir(path), record, &reason);
            writes.push_back(milliseconds(clock));
            bytes = record.size();
        }
        result[QStringLiteral("recordWholeMs")] = median(whole);
        result[QStringLiteral("recordStartMs")] = median(starts);
        result[QStringLiteral("recordMaxMs")] = media.empty() ? 0 : *std::max_element(media.begin(), media.end());
        result[QStringLiteral("recordLoansMaxMs")] = loans.empty() ? 0 : *std::max_element(loans.begin(), loans.end());
        result[QStringLiteral("recordMs")] = median(media);
        result[QStringLiteral("recordLoansMs")] = median(loans);
        result[QStringLiteral("recordWriteMs")] = median(writes);
        result[QStringLiteral("recordKiB")] = double(bytes) / 1024;
    }

    // Closing the window as a user does ends the run: the window goes away,
    // then the library is written, and the program ends.
    if (!folder.isEmpty() && mayEndRightAfterSaving()) {
        result[QStringLiteral("closeStartNs")] = double(monotonicNs());
        report(result);
        window->close();
        settle();
        window->endProcessAfterSaving(0);
        delete window; // does not return
    }
    timer.restart();
    window->close();
    settle();
    delete window;
    result[QStringLiteral("closeMs")] = timer.ms();
    QDir::setCurrent(QDir::tempPath());
    return result;
}

// The time of one comparison of the lists' order, and of Qt's case-insensitive
// one, while sorting the titles (and the names) of a generated library and
// while finding each one's place in the sorted list by binary search, as
// rows are placed.
void timeOrder()
{
    const int media = 100000;
    Generator generate(20261215u + unsigned(media));
    std::vector<QString> titles;
    for (int i = 0; i < media; ++i) {
        generate.pick(4);
        titles.push_back(generate.title());
    }
    std::vector<QString> names;
    for (int i = 0; i < media / 10; ++i)
        names.push_back((i % 7 == 0 ? QStringLiteral("Gäste-Leser ") : QStringLiteral("Leser ")) + QString::number(i + 1));
    using Less = bool (*)(const QString &, const QString &);
    const std::pair<const char *, Less> orders[] = {
        {"alphabetical (TitleOrder)", [](const QString &a, const QString &b) { return TitleOrder::less(a, b); }},
        {"Qt case-insensitive", [](const QString &a, const QString &b) {
             return QString::compare(a, b, Qt::CaseInsensitive) < 0;
         }},
    };
    std::printf("%-28s %-7s %12s %10s | %12s %10s\n", "order", "keys", "sort ns/cmp", "sort ms", "place ns/cmp",
                "place ms");
    for (const auto &[label, less] : orders) {
        for (const auto &[kind, keys] : {std::pair<const char *, const std::vector<QString> *>{"titles", &titles},
                                         std::pair<const char *, const std::vector<QString> *>{"names", &names}}) {
            std::vector<double> sortNs, placeNs, sortMs, placeMs;
            for (int run = 0; run < 5; ++run) {
                std::vector<QString> sorted = *keys;
                long long comparisons = 0;
                auto counted = [&](const QString &a, const QString &b) {
                    ++comparisons;
                    return less(a, b);
                };
                const qint64 start = monotonicNs();
                std::stable_sort(sorted.begin(), sorted.end(), counted);
                const qint64 sortedAt = monotonicNs();
                const long long sortComparisons = comparisons;
                long long sum = 0;
                for (const QString &key : *keys)
                    sum += std::lower_bound(sorted.begin(), sorted.end(), key, counted) - sorted.begin();
                const qint64 placedAt = monotonicNs();
                if (sum < 0)
                    std::abort(); // keeps the search
                sortNs.push_back(double(sortedAt - start) / double(sortComparisons));
                placeNs.push_back(double(placedAt - sortedAt) / double(comparisons - sortComparisons));
                sortMs.push_back(double(sortedAt - start) / 1e6);
                placeMs.push_back(double(placedAt - sortedAt) / 1e6);
            }
            std::printf("%-28s %-7s %12.1f %10.1f | %12.1f %10.1f\n", label, kind, median(sortNs), median(sortMs),
                        median(placeNs), median(placeMs));
        }
    }
    // As the rows read at start are sorted: each key folded once, then the
    // folded keys sorted.
    for (const auto &[kind, keys] : {std::pair<const char *, const std::vector<QString> *>{"titles", &titles},
                                     std::pair<const char *, const std::vector<QString> *>{"names", &names}}) {
        std::vector<double> foldMs, sortMs;
        std::size_t units = 0;
        for (int run = 0; run < 5; ++run) {
            const qint64 start = monotonicNs();
            std::vector<QString> folded;
            folded.reserve(keys->size());
            for (const QString &key : *keys)
                folded.push_back(TitleOrder::sortKey(key));
            const qint64 foldedAt = monotonicNs();
            std::stable_sort(folded.begin(), folded.end());
            const qint64 sortedAt = monotonicNs();
            foldMs.push_back(double(foldedAt - start) / 1e6);
            sortMs.push_back(double(sortedAt - foldedAt) / 1e6);
            units = 0;
            for (const QString &key : folded)
                units += std::size_t(key.capacity());
        }
        std::printf("%-28s %-7s fold %.1f ms (%.0f ns a key), sort %.1f ms; the folded keys take %.1f MiB while sorted\n",
                    "folded keys, sorted (start)", kind, median(foldMs), median(foldMs) * 1e6 / double(keys->size()),
                    median(sortMs), double(units * 2 + keys->size() * (sizeof(QString) + 24)) / 1048576.0);
    }
    // Type-ahead of a text that ends in a digit looks at every key that
    // starts with the text before it: with no such text, at every key.
    std::vector<QString> sorted = titles;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return TitleOrder::less(a, b); });
    TypeAheadSearch::Rows rows;
    rows.count = int(sorted.size());
    rows.countBelow = [&sorted](const QString &text) {
        return int(std::lower_bound(sorted.begin(), sorted.end(), text,
                                    [](const QString &a, const QString &b) { return TitleOrder::less(a, b); })
                   - sorted.begin());
    };
    rows.keyAt = [&sorted](int position) { return sorted[std::size_t(position)]; };
    for (const char *typed : {"d", "7", "der mond, band 1"}) {
        std::vector<double> ms;
        int found = 0;
        for (int run = 0; run < 5; ++run) {
            const qint64 start = monotonicNs();
            found = TypeAheadSearch::findFrom(QString::fromUtf8(typed), 0, rows);
            ms.push_back(double(monotonicNs() - start) / 1e6);
        }
        std::printf("type-ahead \"%s\" in %d titles: %.2f ms (found row %d)\n", typed, rows.count, median(ms), found);
    }
    std::fflush(stdout);
}

// ---- the parent: one child process per size --------------------------------

struct ChildOptions
{
    QString program;
    int repetitions = 20;
    bool x11 = false;
    bool a11y = false;
};

QJsonObject runChild(const ChildOptions &options, int media)
{
    QTemporaryDir folder;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (options.a11y)
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    process.setProcessEnvironment(environment);
    QStringList arguments = {QStringLiteral("--one"), QString::number(media), QStringLiteral("--repeat"),
                             QString::number(options.repetitions), QStringLiteral("--dir"), folder.path()};
    if (options.x11)
        arguments << QStringLiteral("--x11");
    process.start(options.program, arguments);
    process.waitForFinished(-1);
    const qint64 endedNs = monotonicNs();
    QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    if (result.contains(QStringLiteral("closeStartNs"))) {
        result[QStringLiteral("closeMs")] = double(endedNs - qint64(result[QStringLiteral("closeStartNs")].toDouble())) / 1e6;
        result.remove(QStringLiteral("closeStartNs"));
    }
    return result;
}

// The median of every figure over several runs of one size.
QJsonObject medianOf(const std::vector<QJsonObject> &runs)
{
    QJsonObject result = runs.front();
    for (auto it = result.begin(); it != result.end(); ++it) {
        std::vector<double> values;
        for (const QJsonObject &run : runs)
            values.push_back(run[it.key()].toDouble());
        it.value() = median(values);
    }
    return result;
}

void printTable(const std::vector<QJsonObject> &rows, const QJsonObject &empty, bool cpu)
{
    std::printf("%8s %7s %6s | %7s %8s %7s | %8s %8s | %8s %8s %7s %7s %7s %8s %8s %7s | %7s %7s %7s | %7s | %8s %8s\n",
                "media", "persons", "loans", "usable", "filled", "wait", "to Pers", "to Med", "add med", "add per",
                "lend dl", "lend ok", "return", "del med", "del per", "keys", "rec med", "rec lnd", "rec wr",
                "close ms", "RSS MiB", "KiB/row");
    for (const QJsonObject &row : rows) {
        const double rowCount = row[QStringLiteral("media")].toDouble() + row[QStringLiteral("persons")].toDouble();
        const double perRow = rowCount > 0
            ? (row[QStringLiteral("rssKiB")].toDouble() - empty[QStringLiteral("rssKiB")].toDouble()) / rowCount
            : 0;
        auto value = [&](const char *key) {
            const QString name = QLatin1String(key);
            if (cpu && row.contains(name + QStringLiteral("Cpu")))
                return row[name + QStringLiteral("Cpu")].toDouble();
            return row[name].toDouble();
        };
        // The slowest of the keys in the list.
        double keys = 0;
        for (const char *key : {"keyHomeMs", "keyEndMs", "keyPageDownMs", "keyDownMs", "typeLetterMs"})
            keys = std::max(keys, value(key));
        std::printf("%8d %7d %6d | %7.0f %8.0f %7.1f | %8.1f %8.1f | %8.2f %8.2f %7.2f %7.2f %7.2f %8.2f %8.2f %7.2f | "
                    "%7.2f %7.2f %7.2f | %7.0f | %8.1f %8.2f\n",
                    row[QStringLiteral("media")].toInt(), row[QStringLiteral("persons")].toInt(),
                    row[QStringLiteral("loans")].toInt(), value("usableMs"), value("openMs"), value("longestWaitMs"),
                    value("toPersonsMs"), value("toMediaMs"), value("addMediumMs"), value("addPersonMs"),
                    value("lendDialogMs"), value("lendConfirmMs"), value("returnMs"), value("deleteMediumMs"),
                    value("deletePersonMs"), keys, value("recordMs"), value("recordLoansMs"), value("recordWriteMs"),
                    value("closeMs"), value("rssKiB") / 1024, perRow);
    }
    std::fflush(stdout);
}

// The offscreen platform says for every window that it cannot pass on size
// hints; that says nothing about Medothek and would drown the figures.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

QString optionValue(const QStringList &arguments, const QString &option)
{
    const int at = arguments.indexOf(option);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<QByteArray> rawArguments(argv, argv + argc);
    auto given = [&](const char *option) {
        return std::find(rawArguments.begin(), rawArguments.end(), QByteArray(option)) != rawArguments.end();
    };
    if (given("--help") || given("-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    onX = given("--x11");
    if (onX) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietOffscreenNotes);
    }
    if (given("--a11y") && !given("--one"))
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // Qt set up as the program sets it up.
    prepareHighDpi();
    prepareRepainting();
    QApplication app(argc, argv);
    prepareApplication();
    const QStringList arguments = app.arguments();
    ChildOptions options;
    options.program = app.applicationFilePath();
    options.x11 = onX;
    options.a11y = given("--a11y");
    const QString repeat = optionValue(arguments, QStringLiteral("--repeat"));
    if (!repeat.isEmpty())
        options.repetitions = repeat.toInt();

    if (arguments.contains(QStringLiteral("--order"))) {
        timeOrder();
        return 0;
    }

    const int writeAt = arguments.indexOf(QStringLiteral("--write"));
    if (writeAt > 0 && writeAt + 2 < arguments.size()) {
        QDir().mkpath(arguments.at(writeAt + 2));
        return writeLibrary(QDir(arguments.at(writeAt + 2)), sizesFor(arguments.at(writeAt + 1).toInt())) ? 0 : 1;
    }

    const int oneAt = arguments.indexOf(QStringLiteral("--one"));
    if (oneAt > 0 && oneAt + 1 < arguments.size()) {
        auto report = [](const QJsonObject &result) {
            std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
            std::fflush(stdout);
        };
        report(measureOne(arguments.at(oneAt + 1).toInt(), options.repetitions,
                          !arguments.contains(QStringLiteral("--open-only")),
                          optionValue(arguments, QStringLiteral("--only")).split(QLatin1Char(','), Qt::SkipEmptyParts),
                          optionValue(arguments, QStringLiteral("--dir")), report));
        return 0;
    }

    std::vector<int> sizes = {1000, 5000, 20000};
    if (arguments.contains(QStringLiteral("--large")))
        sizes.push_back(100000);
    const QString chosen = optionValue(arguments, QStringLiteral("--sizes"));
    if (!chosen.isEmpty()) {
        sizes.clear();
        for (const QString &size : chosen.split(QLatin1Char(',')))
            sizes.push_back(size.toInt());
    }
    const int runs = std::max(1, optionValue(arguments, QStringLiteral("--runs")).toInt());
    const bool json = arguments.contains(QStringLiteral("--json"));

    const QJsonObject empty = runChild({options.program, 1, options.x11, options.a11y}, 0);
    std::vector<QJsonObject> rows;
    for (int size : sizes) {
        std::vector<QJsonObject> results;
        for (int run = 0; run < runs; ++run)
            results.push_back(runChild(options, size));
        QJsonObject row = medianOf(results);
        const double rowCount = row[QStringLiteral("media")].toDouble() + row[QStringLiteral("persons")].toDouble();
        row[QStringLiteral("emptyWindowRssKiB")] = empty[QStringLiteral("rssKiB")];
        row[QStringLiteral("KiBPerRow")] =
            (row[QStringLiteral("rssKiB")].toDouble() - empty[QStringLiteral("rssKiB")].toDouble()) / rowCount;
        rows.push_back(row);
        if (json)
            std::printf("%s\n", QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    }
    if (!json)
        printTable(rows, empty, arguments.contains(QStringLiteral("--cpu")));
    return 0;
}
