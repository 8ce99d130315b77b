/*
 * Builds a main window for each test and compares its widgets, texts, sizes, colours and pop-ups
 * with fixed expectations. Widgets are looked up by object name, so renaming one in the window
 * breaks the tests that use it. Qt Test calls init() and cleanup() around every test function and
 * every data row, so a test may show, resize or switch the window without affecting the next.
 * Colour checks work on grabbed pixels: itemColours() reduces a list item to two colours and
 * contrast() rates them. Tests that open the borrower dialog hand a handler to
 * TestSupport::onNextModal() before they click.
 */
#include "application.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using TestSupport::EmptyWindow;
using TestSupport::WorkingDirectory;

// Lets windowPalette_data() use the role as a column type, since Qt Test stores column values by
// their meta type. The macro specialises a Qt template and so has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QPalette::ColorRole)

namespace {

// Qt's default for a widget's maximum width and height, so a comparison with it proves that no
// upper limit was set in that direction.
constexpr int NoLimit = QWIDGETSIZE_MAX;

QColor rgb(const char *hex)
{
    return QColor(QLatin1String(hex));
}

// The contrast ratio of two colours as the web content accessibility
// guidelines define it, from 1 (equal) to 21 (black on white).
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance, from 0 for black to 1 for white. The weights add up to 1, with green
    // counting most.
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](int value) {
            const double v = value / 255.0;
            // Undoes the sRGB gamma curve, which is linear near black: values up to 10 (10 / 255 =
            // 0.0392) take the first branch, 11 and above the power function.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
    };
    // The 0.05 keeps the divisor above zero for black and sets the upper end of the range: white
    // on black gives 1.05 / 0.05 = 21. Black on the window colour #F9F7EC gives about 0.977 / 0.05
    // = 19.54.
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    // The lighter colour is always the dividend, so the order of the arguments does not matter and
    // the result is never below 1.
    return la > lb ? la / lb : lb / la;
}

// The colours of a list item as drawn into image within rect: its
// background, the colour that covers most of it, and its text, the drawn
// colour that stands out most from the background.
struct ItemColours
{
    QColor background;
    QColor text;
};

// Counts the pixels by colour, then picks twice from the counts. The background has to be settled
// in a first pass because the text colour is defined by its contrast to it. Smoothed glyph edges
// lie between the two colours and lose to the full text colour in the second pass.
ItemColours itemColours(const QImage &image, const QRect &item)
{
    // Clipping keeps pixel() within the image. If nothing is left, the loops do not run and both
    // colours stay invalid; contrast() reads these as black on black and returns 1, so the
    // readability checks fail instead of passing unmeasured.
    const QRect rect = item & image.rect();
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    ItemColours colours;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            colours.background = QColor(it.key());
        }
    }
    // Starts below the smallest possible contrast of 1, so the text colour gets set even if the
    // item has a single colour. Text and background are then equal, again with a contrast of 1.
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrast(QColor(it.key()), colours.background);
        if (c > best) {
            best = c;
            colours.text = QColor(it.key());
        }
    }
    return colours;
}

// The message of a failed contrast check, for example "#000000 on #f9f7ec, contrast 19.54".
QString describe(const ItemColours &colours)
{
    return colours.text.name() + QStringLiteral(" on ") + colours.background.name()
        + QStringLiteral(", contrast %1").arg(contrast(colours.text, colours.background), 0, 'f', 2);
}

// A text as the user reads it: without the mnemonic's "&" and without the
// shortcut that a menu shows after a tab.
QString shownText(QString text)
{
    // "&Kopieren\tCtrl+C" becomes "Kopieren". Without a tab, section() returns the whole text, so
    // button texts can go through here too.
    return text.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
}

} // namespace

// The main window as it stands after start: the static widget tree, its texts,
// sizes and colours, and what the start-up preparation leaves of the example
// rows and of the input forms.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of their declaration and pairs a test with its rows by
    // name: texts_data() feeds texts(). Renaming one of such a pair means renaming the other.
    void initTestCase();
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
    void readableHighlight_data();
    void readableHighlight();
    void qtTextsInGerman_data();
    void qtTextsInGerman();
    void screenshots();

private:
    // Finds a widget at any depth below the window and returns a pointer that the window still
    // owns, valid until cleanup(). If the name is missing or belongs to another class, the result
    // is null. Several callers dereference it at once, so the warning is what names the widget in
    // the log.
    template <class T>
    T *child(const char *name) const
    {
        T *widget = window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning("no %s named %s", T::staticMetaObject.className(), name);
        return widget;
    }

    // Declared before the window so that it is destroyed after it, the same order that cleanup()
    // keeps explicitly.
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

// As in the program: the display name and Qt's German texts. The texts the
// window shows of its own are checked with them in place.
void TestWindow::initTestCase()
{
    prepareApplication();
}

void TestWindow::init()
{
    // The directory object has to exist before the window is constructed.
    directory.reset(new WorkingDirectory);
    window.reset(new MainWindow); // with the sample library
}

void TestWindow::cleanup()
{
    // Runs after a failed test as well. The window goes first, so that the directory object
    // outlives it.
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
    // Searched for with findChild() because QMainWindow's menuBar() and statusBar() create the bar
    // when there is none, and would thus bring about what is to be ruled out.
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
    // The widget name is also the row's tag, so a failure report names the widget. The texts are
    // decoded as UTF-8 for umlauts such as the one in "Übersicht"; the names are plain ASCII.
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
        // The title of the media column contains a <small> tag. With AutoText, Qt detects the
        // markup and renders it; with PlainText the user would see the tag itself.
        QCOMPARE(label->textFormat(), Qt::AutoText);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->placeholderText(), text);
        QCOMPARE(edit->text(), QString());
    } else {
        // A row whose widget is neither label, push button nor line edit fails here instead of
        // passing without any comparison.
        QFAIL("unexpected class");
    }
}

// Where minimum and maximum width are equal the column is fixed: mediaDel with 60 and 60 is 60
// pixels wide whatever the layout has to spare. The logos have just an upper limit, which leaves
// room for the images that logos() expects: 214 of 220 pixels and 80 of 90.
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

// Four roles differ in the disabled state: WindowText, Text and ButtonText turn from black to
// grey, and AlternateBase gets darker. The other rows expect the same colour in both columns.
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
    // color() also answers for a role that was never set, with an inherited or default colour that
    // could match by chance. So the test first makes sure that the window sets the role itself in
    // all three groups.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QVERIFY2(palette.isBrushSet(group, role), "role not set on the window");
    // color() reports the colour of a brush but not its pattern, so a hatched brush in the right
    // colour would pass the comparisons below.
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
    // Two pixels inside the title's top right corner, converted to window coordinates because the
    // screenshot is taken of the whole window.
    const QPoint inHeader = title->mapTo(window.get(), QPoint(title->width() - 2, 2));
    // Makes sure that the sample point lies in the header before its colour is judged. geometry()
    // is relative to the header's parent, hence the conversion into the parent's coordinates.
    QVERIFY(header->geometry().contains(header->parentWidget()->mapFrom(window.get(), inHeader)));
    QCOMPARE(shot.pixelColor(inHeader), rgb("#DEE2CF"));
}

void TestWindow::fontsAndAlignment()
{
    // The family depends on the system the test runs on, so the labels are compared with the
    // application's font; just the point sizes are fixed.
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
        // With this set, the scroll area resizes the list along with its viewport; otherwise the
        // list would keep its own size when the window grows.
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
    // Checks the image in the resources first and then the pixmap on the label, so a failure shows
    // whether the resource is wrong or the label does not carry it.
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
        // Unscaled contents mean that the logo is drawn in its own size, however the layout
        // stretches the label.
        QVERIFY(!label->hasScaledContents());
        QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("header"));
    }
}

void TestWindow::shrinksBelowInitialHeight()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A request, not the expected result: Qt raises it to the minimum that the layout needs. The
    // checks below therefore compare with limits instead of with 200 x 150.
    window->resize(200, 150);
    // Lets the resize and the new layout take effect before the sizes are read.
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
    // Searches for QObject because some of the names, such as horizontalLayout_2, belong to
    // layouts, which are no widgets. An entry that was merely hidden would still be found.
    for (const char *name : {"mediaEntry1", "horizontalLayout_2", "mediaEntry1Layout", "mediaDel1",
                             "mediaType1", "mediaTittle1", "mediaLendee1", "mediaLendReturn1",
                             "personEntry1", "horizontalLayout_3", "personEntry1Layout", "personDel1",
                             "personName1", "personLent1", "verticalLayout_7", "personLent1Layout",
                             "Lent1_1", "Lent1_2"}) {
        QVERIFY2(!window->findChild<QObject *>(QLatin1String(name)), name);
    }
    auto *debug = child<QLabel>("debug");
    QVERIFY(debug);
    // As long as the window is not shown, isVisible() is false for every widget in it. isHidden()
    // tells whether the label itself is hidden; isVisible() becomes meaningful after show() below.
    QVERIFY(debug->isHidden());
    QCOMPARE(debug->text(), QString());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!debug->isVisible());
}

void TestWindow::listsHoldOnlyTheirSpacers()
{
    // A window of its own, because the one from init() has the sample library loaded and its lists
    // are not empty.
    EmptyWindow empty;
    for (const char *name : {"allMediaScroll", "allPersonsScroll"}) {
        auto *list = empty.window->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(list, name);
        auto *layout = qobject_cast<QVBoxLayout *>(list->layout());
        QVERIFY2(layout, name);
        QCOMPARE(layout->count(), 1);
        // Null if the item is a widget or a nested layout, so this also proves what kind of item
        // is left.
        QSpacerItem *spacer = layout->itemAt(0)->spacerItem();
        QVERIFY2(spacer, name);
        QCOMPARE(spacer->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        // An expanding spacer takes up the spare height when the rows do not fill the list.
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
        // The entries carry no user data, so index and text are all that tells the types apart.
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
    // grab() returns device pixels: at a ratio of 2, a window of 772 x 587 gives a pixmap of 1544
    // x 1174.
    QCOMPARE(media.size(), window->size() * media.devicePixelRatio());
    // Equal pictures would mean that switching the tab did not change what is drawn.
    QVERIFY(media.toImage() != persons.toImage());

    TestSupport::saveScreenshot(media, QStringLiteral("medothek-media.png"));
    TestSupport::saveScreenshot(persons, QStringLiteral("medothek-persons.png"));
}

void TestWindow::readableHighlight_data()
{
    QTest::addColumn<bool>("inBorrowerDialog"); // else the type selector of the form
    QTest::newRow("type selector") << false;
    QTest::newRow("borrower dialog") << true;
}

// The highlighted item of a pop-up list is readable (a contrast of at least
// 4.5 : 1, as the web content accessibility guidelines ask for text) and
// stands out from the other items, under the window's own style sheet.
// Measured on what the list really draws.
void TestWindow::readableHighlight()
{
    QFETCH(bool, inBorrowerDialog);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    ItemColours highlighted;
    ItemColours plain;
    QPixmap picture;
    // Opens the list, makes row 1 current and compares it with row 2, hence at least three
    // entries. In the type selector these are "Buch" and "CD". The QVERIFY macros in here leave
    // only the lambda, not the test.
    const auto measure = [&](QComboBox *combo) {
        QVERIFY(combo && combo->count() >= 3);
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        // Handles events until the list is on screen, as there is nothing to measure before.
        QTRY_VERIFY(view->isVisible());
        const QModelIndex current = view->model()->index(1, 0);
        view->setCurrentIndex(current);
        // visualRect() is given in viewport coordinates, so the viewport has to be grabbed and not
        // the whole view, whose frame could shift the rows.
        const QImage drawn = view->viewport()->grab().toImage();
        highlighted = itemColours(drawn, view->visualRect(current));
        plain = itemColours(drawn, view->visualRect(view->model()->index(2, 0)));
        picture = view->window()->grab();
        combo->hidePopup();
    };
    if (inBorrowerDialog) {
        bool opened = false;
        TestSupport::onNextModal([&](QWidget *modal) {
            opened = true;
            measure(modal->findChild<QComboBox *>());
            // Reached even if measure() gave up early, so the dialog does not stay open and block
            // the test. Rejecting it also leaves without a choice of borrower.
            qobject_cast<QDialog *>(modal)->reject();
        });
        QTest::mouseClick(child<QPushButton>("retlend2"), Qt::LeftButton); // Harry Potter, on the shelf
        // Without this check a dialog that never opened would leave the colours unmeasured.
        QVERIFY(opened);
    } else {
        measure(child<QComboBox>("addMediaType"));
    }
    // Stops the test here if a check inside measure() failed, since that failure ended just the
    // lambda.
    QVERIFY(!QTest::currentTestFailed());
    TestSupport::saveScreenshot(picture, inBorrowerDialog ? QStringLiteral("popup-borrowers.png")
                                                          : QStringLiteral("popup-types.png"));

    QVERIFY2(contrast(highlighted.text, highlighted.background) >= 4.5, qPrintable(describe(highlighted)));
    QVERIFY2(contrast(plain.text, plain.background) >= 4.5, qPrintable(describe(plain)));
    // Compares the two backgrounds, as readable text alone does not show which item is selected.
    // The header colour #DEE2CF on the window colour #F9F7EC, for example, reaches only about 1.23
    // and would fail.
    QVERIFY2(contrast(highlighted.background, plain.background) >= 3,
             qPrintable(QStringLiteral("the highlight hardly shows: ") + highlighted.background.name()
                        + QStringLiteral(" among ") + plain.background.name()));
}

void TestWindow::qtTextsInGerman_data()
{
    QTest::addColumn<bool>("inBorrowerDialog"); // else the context menu of a text field
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("borrower dialog") << true << QStringList{"OK", "Abbrechen"};
    QTest::newRow("text field menu") << false
                                     << QStringList{"Rückgängig", "Wiederherstellen", "Ausschneiden", "Kopieren",
                                                    "Einfügen", "Löschen", "Alles auswählen"};
}

// What Qt itself writes into the window is German too.
void TestWindow::qtTextsInGerman()
{
    QFETCH(bool, inBorrowerDialog);
    QFETCH(QStringList, texts);

    QStringList shown;
    if (inBorrowerDialog) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TestSupport::onNextModal([&shown](QWidget *modal) {
            // The dialog's own button box supplies the texts, so they are what Qt's translation
            // made of its standard buttons.
            for (QAbstractButton *button : modal->findChild<QDialogButtonBox *>()->buttons())
                shown.append(shownText(button->text()));
            qobject_cast<QDialog *>(modal)->reject();
        });
        QTest::mouseClick(child<QPushButton>("retlend2"), Qt::LeftButton);
    } else {
        // The caller owns the menu that createStandardContextMenu() returns. It is read without
        // being shown, so nothing has to be closed.
        const std::unique_ptr<QMenu> menu(child<QLineEdit>("addMediaTitle")->createStandardContextMenu());
        for (QAction *action : menu->actions()) {
            // Separators are actions too and would add entries without text to the list.
            if (!action->isSeparator())
                shown.append(shownText(action->text()));
        }
    }
    // Sorting both lists makes the order of buttons and menu entries irrelevant, while a missing,
    // extra or repeated text still fails. If the dialog never opened, shown is empty and the
    // comparison fails as well.
    std::sort(shown.begin(), shown.end());
    std::sort(texts.begin(), texts.end());
    QCOMPARE(shown, texts);
}

// Creates the QApplication before any slot runs, so prepareApplication() finds it in place. The
// .moc include below is needed because a class with Q_OBJECT is defined in a source file rather
// than a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
