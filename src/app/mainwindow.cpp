#include "mainwindow.h"

#include "librarysession.h"
#include "livemerge.h"
#include "mainwindowform.h"
#include "messagebox.h"
#include "quickend.h"
#include "rowdescriptions.h"
#include "samplelibrary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>
#include <QVector>

#include <cstdio>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowForm)
    , dbReadFailed(false)
    , errorOccurred(false)
    , session(store)
    , changes(new QUndoStack(this))
    , borrowerChoice(store, this)
{
    ui->setupUi(this);
    prepareForms();
    prepareHistory();
    loadDatabase();
    reportErrors();
    session.keepRecoveryRecord();
    fillSampleLibrary();
    startRowFill();
    liveMerge = std::make_unique<LiveMerge>(*this, session, this);
}

MainWindow::~MainWindow()
{
    // Nothing is merged into the library while it is saved.
    liveMerge.reset();
    session.flushRecoveryRecord();
    saveDatabase();
    if (processEndStatus)
        endProcessNow(*processEndStatus);
    delete ui;
}

void MainWindow::reportErrors()
{
    QString text;
    if (dbReadFailed) {
        text = QStringLiteral("Es gab einen Fehler beim einlesen der Datenbank:\n") + errorText
            + session.damagedFileHelp(damagedLine);
        LibrarySession::printError(QString(text).remove(QChar(0x200B)));
    } else if (errorOccurred) {
        text = QStringLiteral("Es gab einen Fehler:\n") + errorText;
    } else {
        return;
    }
    session.release();
    stopWithMessage(text, MessageKind::Critical);
}

void MainWindow::loadDatabase()
{
    // The records go into the store; their rows are made from it once all
    // are read (startRowFill).
    LoadTarget target;
    target.addMedium = [this](int type, const QString &title, const QString &detail, int id) {
        const int stored = storeMedium(type, title, detail, id);
        if (stored != -1)
            mediaAsRead.push_back(stored);
        return stored;
    };
    target.addPerson = [this](const QString &name, int id) {
        const int stored = storePerson(name, id);
        if (stored != -1)
            personsAsRead.push_back(stored);
        return stored;
    };
    target.lendMedium = [this](int mediumId, int personId) {
        if (store.hasMedium(mediumId) && store.hasPerson(personId))
            store.setLoan(mediumId, personId);
    };

    QString message;
    if (!session.open(&message)) {
        errorText = message;
        errorOccurred = true;
        return;
    }
    const bool read = session.read(target, &message, &damagedLine);
    session.showRecordMessages();
    if (!read) {
        errorText = message;
        dbReadFailed = true;
    }
}

void MainWindow::startRowFill()
{
    const RowFill::Settings &fill = RowFill::settings();
    bool filling = false;
    for (bool ofMedia : {true, false}) {
        // The rows of the records read, from the store.
        std::vector<int> &read = ofMedia ? mediaAsRead : personsAsRead;
        std::vector<RowList::Pending> pending;
        pending.reserve(read.size());
        for (int id : read) {
            if (ofMedia ? store.hasMedium(id) : store.hasPerson(id))
                pending.push_back(RowList::Pending{rowKey(ofMedia, id), id});
        }
        read = {};
        RowList &rows = ofMedia ? mediaRows : personRows;
        RowList::sortIntoListOrder(pending);
        const int count = int(pending.size());
        rows.setPending(std::move(pending));
        rows.setMaker([this, ofMedia](int upTo) { makeRowsUpTo(ofMedia, upTo); });
        // A short list is made whole before the window shows, a long one its
        // top: the first screen and more.
        placeRows(ofMedia, makeRows(ofMedia, count <= fill.builtBeforeShow ? count : fill.sliceRows));
        filling = filling || rows.isFilling();
    }
    if (!filling)
        return;
    fillTimer = new QTimer(this);
    connect(fillTimer, &QTimer::timeout, this, [this] { fillSlice(); });
    fillTimer->start(0);
}

void MainWindow::fillSlice()
{
    // A timer of no interval may fire again before its deferred deletion
    // comes, inside a dialog's event loop among others: it is stopped once
    // the rows are complete, and a late call makes nothing.
    if (rowsComplete()) {
        stopRowFill();
        return;
    }
    // The list in sight first.
    const bool mediaFirst = ui->dbtabs->currentWidget() != ui->persons;
    const bool ofMedia = mediaFirst ? mediaRows.isFilling() : !personRows.isFilling();
    RowList &rows = ofMedia ? mediaRows : personRows;
    const RowFill::Settings &fill = RowFill::settings();
    // Rows are made in slices and placed in batches: each batch costs a
    // pass over all rows of the list, when Qt lays it out.
    const int batch = std::max(fill.placeRows, rows.rowCount() / std::max(1, fill.batchesPerList));
    if (rows.madeCount() >= batch || (!rows.hasUnmade() && rows.madeCount() > 0))
        placeRows(ofMedia, batch);
    else
        makeRows(ofMedia, fill.sliceRows, fill.sliceMs);
    if (rowsComplete())
        stopRowFill();
}

void MainWindow::stopRowFill()
{
    if (!fillTimer)
        return;
    fillTimer->stop();
    fillTimer->deleteLater();
    fillTimer = nullptr;
}

void MainWindow::makeRowsUpTo(bool ofMedia, int count)
{
    RowList &rows = ofMedia ? mediaRows : personRows;
    if (!rows.isFilling() || rows.rowCount() >= count)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    while (rows.isFilling() && rows.rowCount() < count) {
        const int missing = count - rows.rowCount();
        if (rows.madeCount() < missing && rows.hasUnmade())
            makeRows(ofMedia, missing - rows.madeCount());
        else
            placeRows(ofMedia, missing);
    }
    QApplication::restoreOverrideCursor();
}

int MainWindow::makeRows(bool ofMedia, int count, int milliseconds)
{
    RowList &rows = ofMedia ? mediaRows : personRows;
    const QHash<int, int> loans = ofMedia ? store.loanTable() : QHash<int, int>();

    QElapsedTimer clock;
    clock.start();
    int made = 0;
    while (made < count && rows.hasUnmade() && (milliseconds <= 0 || clock.elapsed() < milliseconds)) {
        const RowList::Pending &next = rows.nextUnmade();
        QWidget *row = nullptr;
        if (ofMedia) {
            if (const Medium *medium = store.findMedium(next.id)) {
                row = makeMediumRow(*medium);
                const auto loan = loans.constFind(next.id);
                if (loan != loans.cend()) {
                    if (const Person *borrower = store.findPerson(loan.value()))
                        showLoanInRow(*medium, *borrower);
                }
            }
        } else if (const Person *person = store.findPerson(next.id)) {
            row = makePersonRow(*person);
            // The person's lent media, in the order they were lent.
            const QList<int> lent = store.mediaLentTo(next.id);
            if (!lent.isEmpty()) {
                auto *lentList = personRows.find<QWidget>(QStringLiteral("lent") + QString::number(next.id));
                for (int mediumId : lent) {
                    if (const Medium *medium = store.findMedium(mediumId))
                        addLentEntry(lentList, *medium);
                }
                RowDescriptions::describeHoldings(personRows, next.id);
            }
        }
        if (!row) {
            rows.skipUnmade(); // its record is gone
            continue;
        }
        // Its look (the style sheets) sets its height, which it keeps in the
        // list while hidden.
        row->ensurePolished();
        // The list's layout asks every new row for its size when the row's
        // batch is placed, and measuring the buttons and labels is most of
        // what placing a batch costs. Asked now, within this slice, the row's
        // layout keeps the answer, and the batch finds it ready.
        row->sizeHint();
        rows.made(row);
        ++made;
    }
    return made;
}

void MainWindow::placeRows(bool ofMedia, int count)
{
    // The rows go in hidden; the list shows those in sight once it is laid
    // out.
    (ofMedia ? mediaRows : personRows).placeMade(count);
}

void MainWindow::saveDatabase()
{
    session.save();
}

void MainWindow::fillSampleLibrary()
{
    if (!store.allMediaMap().isEmpty() || !store.allPersonsMap().isEmpty())
        return;

    QVector<int> mediumIds;
    for (const SampleLibrary::MediumEntry &medium : SampleLibrary::media())
        mediumIds.append(addMedium(medium.type, medium.title, medium.detail, -1));
    QVector<int> personIds;
    for (const QString &name : SampleLibrary::persons())
        personIds.append(addPerson(name, -1));
    for (const SampleLibrary::Loan &loan : SampleLibrary::loans())
        lendMedium(mediumIds.at(loan.medium), personIds.at(loan.person));
}
