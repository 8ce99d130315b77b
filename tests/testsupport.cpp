/*
 * Gives the window tests a throwaway environment and a way to answer modal dialogs. A
 * WorkingDirectory redirects the process-wide current directory and XDG_DATA_HOME, then restores
 * both. Dialog handlers are armed first and run from a polling timer, inside the event loop that
 * the dialog itself spins.
 */
#include "testsupport.h"

#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace TestSupport {

WorkingDirectory::WorkingDirectory()
    : m_previous(QDir::currentPath()), m_previousDataHome(qgetenv("XDG_DATA_HOME"))
{
    QVERIFY2(m_dir.isValid() && m_dataHome.isValid(), "no temporary directory");
    QDir::setCurrent(m_dir.path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
}

WorkingDirectory::~WorkingDirectory()
{
    QDir::setCurrent(m_previous);
    // qgetenv() gives a null array for an unset variable but an empty one for a variable set to
    // nothing, so each state is restored as it was.
    if (m_previousDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_previousDataHome);
}

QString WorkingDirectory::dataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void WorkingDirectory::writeFile(const QString &name, const QByteArray &content) const
{
    QFile file(filePath(name));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(content);
}

QByteArray WorkingDirectory::readFile(const QString &name) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void onNextModal(std::function<void(QWidget *)> handler)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handler]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the handler runs, since a handler that spins the event loop would
        // otherwise be called again.
        timer->stop();
        timer->deleteLater();
        handler(modal);
    });
    timer->start();
}

void acceptNextMessageBox(QString *text, QMessageBox::Icon *icon)
{
    // Both pointers are written only once the box shows, so their targets must live until then.
    onNextModal([text, icon](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY2(box, "the modal widget is no message box");
        *text = box->text();
        if (icon)
            *icon = box->icon();
        box->accept();
    });
}

void saveScreenshot(const QPixmap &picture, const QString &name)
{
    const QString target = qEnvironmentVariable("MEDOTHEK_SCREENSHOT_DIR");
    if (target.isEmpty())
        return;
    QVERIFY(QDir().mkpath(target));
    QVERIFY(picture.save(QDir(target).filePath(name)));
}

// Members initialise in declaration order, so the window starts inside the new directory.
EmptyWindow::EmptyWindow() : directory(new WorkingDirectory), window(new MainWindow)
{
    const LendingStore &store = window->lendingStore();
    // keys() returns a separate list, so removing entries does not disturb the loop.
    for (int id : store.allMediaMap().keys())
        window->removeMedium(id);
    for (int id : store.allPersonsMap().keys())
        window->removePerson(id);
}

EmptyWindow::~EmptyWindow()
{
    window.reset(); // saves into its own directory before that goes
}

} // namespace TestSupport
