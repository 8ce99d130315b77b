#include "mainwindow.h"

#include "databasereader.h"
#include "databasewriter.h"
#include "mainwindowform.h"
#include "messagebox.h"
#include "quickend.h"
#include "samplelibrary.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QVector>

#include <cstdio>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowForm)
    , dbReadFailed(false)
    , errorOccurred(false)
{
    ui->setupUi(this);
    prepareForms();
    loadDatabase();
    reportErrors();
    fillSampleLibrary();
}

MainWindow::~MainWindow()
{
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
            + QStringLiteral("\nBitte löschen Sie die .csv Dateien und erstellen Sie eine neue Datei.");
    } else if (errorOccurred) {
        text = QStringLiteral("Es gab einen Fehler:\n") + errorText;
    } else {
        return;
    }
    stopWithMessage(text);
}

void MainWindow::loadDatabase()
{
    QFile diagnostics;
    diagnostics.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    LoadTarget target;
    target.addMedium = [this](int type, const QString &title, const QString &detail, int id) {
        return addMedium(type, title, detail, id);
    };
    target.addPerson = [this](const QString &name, int id) { return addPerson(name, id); };
    target.lendMedium = [this](int mediumId, int personId) { lendMedium(mediumId, personId); };

    QString message;
    if (!readDatabase(QDir::current(), store, target, &diagnostics, &message)) {
        errorText = message;
        dbReadFailed = true;
    }
}

void MainWindow::saveDatabase()
{
    const SaveResult saved = writeDatabase(QDir::current(), store);
    if (saved.ok)
        return;

    // Nothing of the run may be lost: the library goes to a folder of its own.
    QString rescueError;
    QString rescueFolder;
    const QString rescueRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (rescueRoot.isEmpty())
        rescueError = QStringLiteral("Es ist kein Datenordner des Benutzers bekannt.");
    else
        rescueFolder = writeRescueCopy(rescueRoot, store, &rescueError);

    QString text = QStringLiteral("Die Bibliothek konnte nicht gespeichert werden.\n"
                                  "Datei: %1\nGrund: %2\n\n")
                       .arg(saved.fileName, saved.reason);
    if (!rescueFolder.isEmpty()) {
        text += QStringLiteral("Eine Kopie der Bibliothek wurde in diesem Ordner abgelegt:\n%1")
                    .arg(QDir::toNativeSeparators(rescueFolder));
    } else {
        text += QStringLiteral("Auch eine Kopie der Bibliothek konnte nicht angelegt werden:\n%1")
                    .arg(rescueError);
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    stopWithMessage(text);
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
