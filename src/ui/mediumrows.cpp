#include "mainwindow.h"
#include "mainwindowform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

struct KindTexts
{
    QString typeText;
    QString detailPrefix;
};

KindTexts kindTexts(int type)
{
    switch (type) {
    case MediumType::Book:
        return {QStringLiteral("Buch"), QStringLiteral("Autor: ")};
    case MediumType::CD:
        return {QStringLiteral("CD"), QStringLiteral("Interpret: ")};
    case MediumType::DVD:
        return {QStringLiteral("DVD"), QStringLiteral("Regisseur: ")};
    default:
        return {QStringLiteral("-"), QString()};
    }
}

} // namespace

int MainWindow::sortedRowIndex(const QString &text, bool ofMedia) const
{
    return (ofMedia ? mediaRows : personRows).countBelow(text);
}

QString MainWindow::rowKey(bool ofMedia, int id) const
{
    if (ofMedia) {
        if (const Medium *medium = store.findMedium(id))
            return medium->title();
    } else if (const Person *person = store.findPerson(id)) {
        return person->name();
    }
    return QString();
}

int MainWindow::rowPosition(bool ofMedia, int id) const
{
    const RowList &rows = ofMedia ? mediaRows : personRows;
    const auto *row = rows.find<QWidget>(QString::number(id));
    return row ? rows.positionOf(row, rowKey(ofMedia, id)) : -1;
}

int MainWindow::placeAmongEqual(bool ofMedia, int id) const
{
    const RowList &rows = ofMedia ? mediaRows : personRows;
    const auto *row = rows.find<QWidget>(QString::number(id));
    return row ? std::max(0, rows.placeAmongEqual(row, rowKey(ofMedia, id))) : 0;
}

int MainWindow::storeMedium(int type, const QString &title, const QString &detail, int id)
{
    Medium *medium = createMedium(type, title, detail);
    const bool stored = id == -1 ? store.insertMediumWithNewId(medium) : store.insertMedium(medium, id);
    if (!stored) {
        delete medium;
        if (id == -1)
            return -1; // no new ID left; the caller tells the user
        errorOccurred = true;
        errorText = QStringLiteral("Medium konnte nicht mit vorgegebener ID eingegeben werden.");
        reportErrors();
        return -1;
    }
    return medium->id();
}

int MainWindow::addMedium(int type, const QString &title, const QString &detail, int id, int amongEqual)
{
    const int stored = storeMedium(type, title, detail, id);
    const Medium *medium = store.findMedium(stored);
    if (!medium)
        return -1;
    // While the list fills, the rows above the new one are made first, so
    // that it shows at its place at once.
    mediaRows.makeUpTo(mediaRows.countBelowAll(title) + amongEqual);
    mediaRows.insert(makeMediumRow(*medium), title, amongEqual);
    return stored;
}

QWidget *MainWindow::makeMediumRow(const Medium &medium)
{
    const QString &title = medium.title();
    KindTexts kind = kindTexts(medium.type());
    QString shownDetail = mediumDetail(medium);
    if (shownDetail.isEmpty()) {
        shownDetail = QStringLiteral("-");
        kind.detailPrefix.clear();
    }
    const QString idText = QString::number(medium.id());

    // Every widget gets its parent before its style sheet: the window's style
    // sheet is then taken over once instead of being set up twice.
    auto *row = new QWidget(ui->allMediaScroll);
    row->setObjectName(idText);
    row->setToolTip(QStringLiteral("Typ: ") + kind.typeText + QStringLiteral("\nTitel: ") + title
                    + QStringLiteral("\n") + kind.detailPrefix + shownDetail);
    row->setStyleSheet(RowLook::ContainerStyle);
    auto *layout = RowLook::newRowLayout<QHBoxLayout>();

    auto *deleteButton = new QPushButton(QStringLiteral("Löschen"), row);
    deleteButton->setObjectName(QStringLiteral("del") + idText);
    deleteButton->setToolTip(QStringLiteral("Lösche Medium ") + idText + QStringLiteral(": ") + title);
    deleteButton->setStyleSheet(RowLook::ButtonStyle);
    deleteButton->setFixedSize(60, RowLook::ButtonHeight);

    auto *typeLabel = new QLabel(kind.typeText, row);
    typeLabel->setObjectName(QStringLiteral("type") + idText);
    typeLabel->setFixedWidth(60);

    auto *titleLabel = new QLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("title") + idText);
    titleLabel->setSizePolicy(RowLook::ClippedText);

    auto *lendeeLabel = new QLabel(QString(), row);
    lendeeLabel->setObjectName(QStringLiteral("lendee") + idText);
    lendeeLabel->setFixedWidth(100);
    // The height the row gives it in any case. Fixed in width and height, the
    // label changes nothing around it when it gets a borrower's name: Qt
    // otherwise lays out the row and then the whole list again, every row
    // in it, for each lend and return.
    lendeeLabel->setMinimumHeight(lendeeHeight);
    lendeeLabel->setMaximumHeight(lendeeHeight);

    auto *lendButton = new QPushButton(QStringLiteral("Ausleihen"), row);
    lendButton->setObjectName(QStringLiteral("retlend") + idText);
    lendButton->setToolTip(QStringLiteral("Leihe Medium ") + idText + QStringLiteral(" aus: ") + title);
    lendButton->setStyleSheet(RowLook::ButtonStyle);
    lendButton->setFixedSize(100, RowLook::ButtonHeight);

    connect(deleteButton, SIGNAL(clicked()), this, SLOT(deleteMediumButton()));
    connect(lendButton, SIGNAL(clicked()), this, SLOT(retlendMediumButton()));

    layout->addWidget(deleteButton);
    layout->addWidget(typeLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(lendeeLabel);
    layout->addWidget(lendButton);
    row->setLayout(layout);

    mediaRows.addName(row);
    mediaRows.addName(lendeeLabel);
    mediaRows.addName(lendButton);
    return row;
}
