#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using TestSupport::EmptyWindow;
using TestSupport::WorkingDirectory;

Q_DECLARE_METATYPE(QPalette::ColorRole)

namespace {

constexpr int NoLimit = QWIDGETSIZE_MAX;

QColor rgb(const char *hex)
{
    return QColor(QLatin1String(hex));
}

} // namespace

// The main window as it stands after start: the static widget tree, its texts,
// sizes and colours, and what the start-up preparation leaves of the example
// rows and of the input forms.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowGeometryAndTitle();
    void texts_data();
    void texts();
    void widgetSizes_data();
    void widgetSizes();
    void windowPalette_data();
    void windowPalette();
    void styleSheetsAndRenderedColours();
    void fontsAndAlignment();
    void tabs();
    void logos();
    void shrinksBelowInitialHeight();
    void exampleRowsAndDebugLabelGone();
    void listsHoldOnlyTheirSpacers();
    void mediumTypeChoice();
    void screenshots();

private:
    template <class T>
    T *child(const char *name) const
    {
        T *widget = window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning("no %s named %s", T::staticMetaObject.className(), name);
        return widget;
    }

    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

void TestWindow::init()
{
    directory.reset(new WorkingDirectory);
    window.reset(new MainWindow); // with the sample library
}

void TestWindow::cleanup()
{
    window.reset();
    directory.reset();
}

void TestWindow::windowGeometryAndTitle()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(772, 587));
    QCOMPARE(window->windowTitle(), QStringLiteral("Medothek"));
    QCOMPARE(window->minimumSize(), QSize(0, 0));
    QCOMPARE(window->maximumSize(), QSize(NoLimit, NoLimit));
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QVERIFY(!window->findChild<QMenuBar *>());
    QVERIFY(!window->findChild<QStatusBar *>());
    QVERIFY(!window->findChild<QToolBar *>());
}

void TestWindow::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // for a line edit: its placeholder

    const struct
    {
        const char *name;
        const char *text;
    } rows[] = {
        {"Title", "Medothek"},
        {"RaveloLogo", ""},
        {"MirdanLogo", ""},
        {"mediaTabTitle", "Übersicht aller Medien"},
        {"mediaDel", ""},
        {"mediaType", "Typ"},
        {"mediaTitle", "Titel <small>(Details im Tooltipp)</small>"},
        {"medialendee", "Ausgeliehen an"},
        {"mediaLendReturn", ""},
        {"addMediaTitle", "Titel"},
        {"addMediaDetail", ""},
        {"addMediumButton", "Medium hinzufügen"},
        {"personTabTitle", "Übersicht aller Personen"},
        {"personDel", ""},
        {"personName", "Name"},
        {"personLended", "Ausgeliehene Medien"},
        {"addPersonName", "Name"},
        {"addPersonButton", "Person hinzufügen"},
        {"debug", ""},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromUtf8(row.text);
}

void TestWindow::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    QWidget *widget = window->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::AutoText);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->placeholderText(), text);
        QCOMPARE(edit->text(), QString());
    } else {
        QFAIL("unexpected class");
    }
}

void TestWindow::widgetSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    QTest::newRow("header") << "header" << QSize(0, 100) << QSize(NoLimit, NoLimit);
    QTest::newRow("RaveloLogo") << "RaveloLogo" << QSize(0, 0) << QSize(220, NoLimit);
    QTest::newRow("MirdanLogo") << "MirdanLogo" << QSize(0, 0) << QSize(90, NoLimit);
    QTest::newRow("Title") << "Title" << QSize(0, 0) << QSize(NoLimit, NoLimit);
    QTest::newRow("mediaDel") << "mediaDel" << QSize(60, 0) << QSize(60, NoLimit);
    QTest::newRow("mediaType") << "mediaType" << QSize(60, 0) << QSize(60, NoLimit);
    QTest::newRow("mediaTitle") << "mediaTitle" << QSize(0, 0) << QSize(NoLimit, NoLimit);
    QTest::newRow("medialendee") << "medialendee" << QSize(100, 0) << QSize(100, NoLimit);
    QTest::newRow("mediaLendReturn") << "mediaLendReturn" << QSize(100, 0) << QSize(100, NoLimit);
    QTest::newRow("personDel") << "personDel" << QSize(60, 0) << QSize(60, NoLimit);
    QTest::newRow("personName") << "personName" << QSize(0, 0) << QSize(NoLimit, NoLimit);
    QTest::newRow("personLended") << "personLended" << QSize(120, 0) << QSize(120, NoLimit);
    QTest::newRow("addMediumButton") << "addMediumButton" << QSize(0, 0) << QSize(NoLimit, NoLimit);
}

void TestWindow::widgetSizes()
{
    QFETCH(QString, name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    QWidget *widget = window->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
}

void TestWindow::windowPalette_data()
{
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("active"); // also the inactive colour
    QTest::addColumn<QColor>("disabled");

    QTest::newRow("WindowText") << QPalette::WindowText << rgb("#000000") << rgb("#6F7167");
    QTest::newRow("Button") << QPalette::Button << rgb("#F9F7EC") << rgb("#F9F7EC");
    QTest::newRow("Light") << QPalette::Light << rgb("#FFFFFF") << rgb("#FFFFFF");
    QTest::newRow("Midlight") << QPalette::Midlight << rgb("#EEF0E7") << rgb("#EEF0E7");
    QTest::newRow("Dark") << QPalette::Dark << rgb("#6F7167") << rgb("#6F7167");
    QTest::newRow("Mid") << QPalette::Mid << rgb("#94978A") << rgb("#94978A");
    QTest::newRow("Text") << QPalette::Text << rgb("#000000") << rgb("#6F7167");
    QTest::newRow("BrightText") << QPalette::BrightText << rgb("#FFFFFF") << rgb("#FFFFFF");
    QTest::newRow("ButtonText") << QPalette::ButtonText << rgb("#000000") << rgb("#6F7167");
    QTest::newRow("Base") << QPalette::Base << rgb("#F9F7EC") << rgb("#F9F7EC");
    QTest::newRow("Window") << QPalette::Window << rgb("#F9F7EC") << rgb("#F9F7EC");
    QTest::newRow("Shadow") << QPalette::Shadow << rgb("#000000") << rgb("#000000");
    QTest::newRow("AlternateBase") << QPalette::AlternateBase << rgb("#EEF0E7") << rgb("#DEE2CF");
    QTest::newRow("ToolTipBase") << QPalette::ToolTipBase << rgb("#FFFFDC") << rgb("#FFFFDC");
    QTest::newRow("ToolTipText") << QPalette::ToolTipText << rgb("#000000") << rgb("#000000");
}

void TestWindow::windowPalette()
{
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, active);
    QFETCH(QColor, disabled);

    const QPalette palette = window->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QVERIFY2(palette.isBrushSet(group, role), "role not set on the window");
    QCOMPARE(palette.brush(QPalette::Active, role).style(), Qt::SolidPattern);
    QCOMPARE(palette.color(QPalette::Active, role), active);
    QCOMPARE(palette.color(QPalette::Inactive, role), active);
    QCOMPARE(palette.color(QPalette::Disabled, role), disabled);
}

void TestWindow::styleSheetsAndRenderedColours()
{
    QCOMPARE(window->styleSheet(), QStringLiteral("background-color: #F9F7EC;"));
    QCOMPARE(child<QWidget>("header")->styleSheet(), QStringLiteral("background: #DEE2CF;"));
    QCOMPARE(child<QWidget>("addMediumButton")->styleSheet(), QStringLiteral("background: #DEE2CF;"));
    QCOMPARE(child<QWidget>("addPersonButton")->styleSheet(), QStringLiteral("background: #DEE2CF;"));
    QCOMPARE(child<QWidget>("dbtabs")->styleSheet(), QString());
    QCOMPARE(child<QWidget>("media")->styleSheet(), QString());
    QVERIFY(!child<QWidget>("header")->autoFillBackground());
    QVERIFY(!child<QWidget>("RaveloLogo")->autoFillBackground());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The margin of the central widget shows the window background, the gap
    // between the title and the credit shows the header colour.
    const QImage shot = window->grab().toImage();
    QCOMPARE(shot.pixelColor(3, 3), rgb("#F9F7EC"));
    auto *header = child<QWidget>("header");
    auto *title = child<QLabel>("Title");
    const QPoint inHeader = title->mapTo(window.get(), QPoint(title->width() - 2, 2));
    QVERIFY(header->geometry().contains(header->parentWidget()->mapFrom(window.get(), inHeader)));
    QCOMPARE(shot.pixelColor(inHeader), rgb("#DEE2CF"));
}

void TestWindow::fontsAndAlignment()
{
    const QString family = QApplication::font().family();
    const struct
    {
        const char *name;
        int pointSize;
    } fonts[] = {{"Title", 37}, {"mediaTabTitle", 12}, {"personTabTitle", 12}};
    for (const auto &font : fonts) {
        auto *label = child<QLabel>(font.name);
        QVERIFY(label);
        QCOMPARE(label->font().pointSize(), font.pointSize);
        QCOMPARE(label->font().family(), family);
    }
    QCOMPARE(child<QLabel>("Details")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(child<QLabel>("MirdanLogo")->alignment(), Qt::AlignRight | Qt::AlignVCenter);

    // The credit: a name, a registration number and an address, one a line.
    const QStringList credit = child<QLabel>("Details")->text().split(QLatin1Char('\n'));
    QCOMPARE(credit.size(), 3);
    QVERIFY(!credit.at(0).isEmpty());
    QVERIFY2(credit.at(1).startsWith(QStringLiteral("Matrikelnr.: ")), qPrintable(credit.at(1)));
    QVERIFY2(credit.at(2).contains(QLatin1Char('@')), qPrintable(credit.at(2)));
}

void TestWindow::tabs()
{
    auto *tabs = child<QTabWidget>("dbtabs");
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Medien"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Personen"));
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("media"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("persons"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
    QVERIFY(!tabs->autoFillBackground());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
            QCOMPARE(tabs->palette().color(group, role), rgb("#F9F7EC"));
    }

    for (const char *name : {"allMedia", "allPersons"}) {
        auto *area = child<QScrollArea>(name);
        QVERIFY(area);
        QVERIFY(area->widgetResizable());
    }
    QCOMPARE(child<QScrollArea>("allMedia")->widget(), child<QWidget>("allMediaScroll"));
    QCOMPARE(child<QScrollArea>("allPersons")->widget(), child<QWidget>("allPersonsScroll"));
}

void TestWindow::logos()
{
    const struct
    {
        const char *name;
        const char *resource;
        QSize size;
    } logos[] = {{"RaveloLogo", ":/media/RaveloLogo.png", QSize(214, 80)},
                 {"MirdanLogo", ":/media/MirdanLogo.png", QSize(80, 80)}};
    for (const auto &logo : logos) {
        const QImage image(QLatin1String(logo.resource));
        QVERIFY2(!image.isNull(), logo.resource);
        QCOMPARE(image.size(), logo.size);
        QVERIFY(image.hasAlphaChannel());

        auto *label = child<QLabel>(logo.name);
        QVERIFY(label);
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        QVERIFY2(!pixmap.isNull(), logo.name);
        QCOMPARE(pixmap.size(), logo.size);
        QVERIFY(!label->hasScaledContents());
        QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("header"));
    }
}

void TestWindow::shrinksBelowInitialHeight()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->resize(200, 150);
    QApplication::processEvents();

    // How narrow the window may get depends on the font of the header; it
    // must get lower than at start, while the header keeps its height.
    QVERIFY2(window->width() <= 772 && window->height() < 587,
             qPrintable(QStringLiteral("%1 x %2").arg(window->width()).arg(window->height())));
    QVERIFY(child<QWidget>("header")->height() >= 100);
    QVERIFY(child<QWidget>("RaveloLogo")->width() <= 220);
    QVERIFY(child<QWidget>("MirdanLogo")->width() <= 90);
}

void TestWindow::exampleRowsAndDebugLabelGone()
{
    for (const char *name : {"mediaEntry1", "horizontalLayout_2", "mediaEntry1Layout", "mediaDel1",
                             "mediaType1", "mediaTittle1", "mediaLendee1", "mediaLendReturn1",
                             "personEntry1", "horizontalLayout_3", "personEntry1Layout", "personDel1",
                             "personName1", "personLent1", "verticalLayout_7", "personLent1Layout",
                             "Lent1_1", "Lent1_2"}) {
        QVERIFY2(!window->findChild<QObject *>(QLatin1String(name)), name);
    }
    auto *debug = child<QLabel>("debug");
    QVERIFY(debug);
    QVERIFY(debug->isHidden());
    QCOMPARE(debug->text(), QString());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!debug->isVisible());
}

void TestWindow::listsHoldOnlyTheirSpacers()
{
    EmptyWindow empty;
    for (const char *name : {"allMediaScroll", "allPersonsScroll"}) {
        auto *list = empty.window->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(list, name);
        auto *layout = qobject_cast<QVBoxLayout *>(list->layout());
        QVERIFY2(layout, name);
        QCOMPARE(layout->count(), 1);
        QSpacerItem *spacer = layout->itemAt(0)->spacerItem();
        QVERIFY2(spacer, name);
        QCOMPARE(spacer->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(list->findChildren<QWidget *>().size(), 0);
    }
}

void TestWindow::mediumTypeChoice()
{
    auto *choice = child<QComboBox>("addMediaType");
    QVERIFY(choice);
    const QStringList expected{QStringLiteral("-"), QStringLiteral("Buch"), QStringLiteral("CD"),
                               QStringLiteral("DVD")};
    QCOMPARE(choice->count(), expected.size());
    for (int i = 0; i < choice->count(); ++i) {
        QCOMPARE(choice->itemText(i), expected.at(i));
        QVERIFY(!choice->itemData(i).isValid());
        QVERIFY(choice->itemIcon(i).isNull());
    }
    QCOMPARE(choice->currentIndex(), 0);
    QCOMPARE(choice->currentText(), QStringLiteral("-"));

    auto *detail = child<QLineEdit>("addMediaDetail");
    QVERIFY(detail->isHidden());
    QCOMPARE(detail->text(), QString());
    QCOMPARE(detail->placeholderText(), QString());
    QVERIFY(!child<QWidget>("addMediaTitle")->isHidden());
    QVERIFY(!child<QWidget>("addMediumButton")->isHidden());
}

void TestWindow::screenshots()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *tabs = child<QTabWidget>("dbtabs");

    const QPixmap media = window->grab();
    tabs->setCurrentIndex(1);
    const QPixmap persons = window->grab();
    tabs->setCurrentIndex(0);
    QCOMPARE(media.size(), window->size() * media.devicePixelRatio());
    QVERIFY(media.toImage() != persons.toImage());

    const QString target = qEnvironmentVariable("MEDOTHEK_SCREENSHOT_DIR");
    if (target.isEmpty())
        return;
    QVERIFY(QDir().mkpath(target));
    QVERIFY(media.save(QDir(target).filePath(QStringLiteral("medothek-media.png"))));
    QVERIFY(persons.save(QDir(target).filePath(QStringLiteral("medothek-persons.png"))));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
