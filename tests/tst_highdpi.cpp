// The window on a screen of twice the density (run with QT_SCALE_FACTOR=2):
// the same layout in device-independent pixels, and the logos drawn from
// their images of twice the size.

#include "highdpi.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <memory>

using TestSupport::WorkingDirectory;

class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void logos_data();
    void logos();
    void windowScalesAsAWhole();

private:
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

void TestHighDpi::initTestCase()
{
    QVERIFY2(qFuzzyCompare(qApp->devicePixelRatio(), 2.0), "run with QT_SCALE_FACTOR=2");
}

void TestHighDpi::init()
{
    directory = std::make_unique<WorkingDirectory>();
    window = std::make_unique<MainWindow>();
}

void TestHighDpi::cleanup()
{
    window.reset();
    directory.reset();
}

void TestHighDpi::logos_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sharpImage");
    QTest::addColumn<QSize>("size");

    QTest::newRow("Ravelo") << "RaveloLogo" << ":/media/RaveloLogo@2x.png" << QSize(214, 80);
    QTest::newRow("Mirdan") << "MirdanLogo" << ":/media/MirdanLogo@2x.png" << QSize(80, 80);
}

void TestHighDpi::logos()
{
    QFETCH(QString, label);
    QFETCH(QString, sharpImage);
    QFETCH(QSize, size);

    const QImage sharp(sharpImage);
    QCOMPARE(sharp.size(), size * 2);

    auto *logo = window->findChild<QLabel *>(label);
    QVERIFY(logo);
    const QPixmap pixmap = logo->pixmap(Qt::ReturnByValue);
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.size(), size * 2);
    // The very image, not the plain one blown up.
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             sharp.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // It takes the room of the plain image.
    QCOMPARE(logo->sizeHint(), size);
}

void TestHighDpi::windowScalesAsAWhole()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(772, 587));
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("header"))->height() >= 100);

    const QPixmap shot = window->grab();
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    QCOMPARE(shot.size(), QSize(772, 587) * 2);
}

// The high-density set-up must come before the application object, as in the
// program's own entry.
int main(int argc, char *argv[])
{
    prepareHighDpi();
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
