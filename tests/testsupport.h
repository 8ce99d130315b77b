#pragma once

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class MainWindow;
class QPixmap;
class QWidget;

namespace TestSupport {

// Makes a fresh temporary directory the current working directory for as
// long as the object lives, and goes back afterwards. The user's data folder
// (where backups and rescued libraries go) is a second temporary directory
// for as long, so that no test writes into the real one.
class WorkingDirectory
{
public:
    WorkingDirectory();
    ~WorkingDirectory();
    QString path() const { return m_dir.path(); }
    // The user's data folder of the program while the object lives.
    QString dataFolder() const;
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    void writeFile(const QString &name, const QByteArray &content) const;
    QByteArray readFile(const QString &name) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
    QTemporaryDir m_dataHome;
    QByteArray m_previousDataHome;
};

// Calls handler with the next modal widget (dialog or message box) as soon as
// it is shown. Call it before the action that opens the modal widget; the
// handler must close it.
void onNextModal(std::function<void(QWidget *)> handler);

// Closes the next message box with its default button and returns its text
// through *text, and its icon through *icon if given, once it was shown.
void acceptNextMessageBox(QString *text, QMessageBox::Icon *icon = nullptr);

// Saves picture as name into the folder that $MEDOTHEK_SCREENSHOT_DIR names,
// for a look at what a test showed; without it, does nothing.
void saveScreenshot(const QPixmap &picture, const QString &name);

// A main window, started in its own empty working directory, whose sample
// library has been deleted again: both lists are empty.
struct EmptyWindow
{
    EmptyWindow();
    ~EmptyWindow();
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<MainWindow> window;
};

} // namespace TestSupport
