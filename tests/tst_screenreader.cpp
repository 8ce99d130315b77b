// What a screen reader finds of the real program: the program runs on an X
// server with an accessibility bus (AT-SPI) in a D-Bus session of its own,
// and tests/atspitree.py reads its tree from that bus as a screen reader
// does.

#include "realprogram.h"
#include "testsupport.h"

#include <QProcess>
#include <QtTest>

using namespace RealProgram;
using TestSupport::WorkingDirectory;

namespace {

// The program's tree, one object a line: indentation, role, name and
// description separated by tabs. With a button, that button is pressed
// through its accessible action first and the tree read with the dialog
// that opens.
QStringList readTree(const QString &pressButton = QString())
{
    QStringList arguments{qEnvironmentVariable("ATSPITREE"), QStringLiteral("medothek")};
    if (!pressButton.isEmpty())
        arguments << QStringLiteral("--press") << pressButton;
    QProcess reader;
    reader.start(qEnvironmentVariable("PYTHON3"), arguments);
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        qWarning("reading the tree failed: %s", reader.readAllStandardError().constData());
        return {};
    }
    QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines) {
        int depth = 0;
        while (depth < line.size() && line.at(depth) == QLatin1Char(' '))
            ++depth;
        line.remove(0, depth); // the depth is of no interest here
    }
    return lines;
}

// A line of the tree: role, name and description (tabs and line breaks in
// them written as \t and \n).
QString node(const QString &role, const QString &name, const QString &description = QString())
{
    return role + QLatin1Char('\t') + name + QLatin1Char('\t') + description;
}

} // namespace

class TestScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mainWindow();
    void borrowerChoices();

private:
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<Program> program; // on the sample library of a first start, for all cases
};

void TestScreenReader::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("MEDOTHEK_BINARY")).isExecutable(), "MEDOTHEK_BINARY not set");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
    QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty(),
             "needs a D-Bus session (run under dbus-run-session)");
    // One program for all cases, the main window read before the dialog is
    // opened: Qt 5.15 did not register a second program started in the same
    // D-Bus session on the accessibility bus.
    directory = std::make_unique<WorkingDirectory>();
    program = std::make_unique<Program>(directory->path());
    QVERIFY(program->waitForWindow(MainWindowTitle));
}

void TestScreenReader::cleanupTestCase()
{
    if (program && program->sendSignal(SIGTERM)) // an orderly end, which takes the dialog down
        QVERIFY(program->finished());
    program.reset();
    directory.reset();
}

void TestScreenReader::mainWindow()
{
    // In the sample library Klaus has Eragon (1), Hans has three media,
    // Brunhilde none, Harry Potter (2) is on the shelf.
    const QStringList expected{
        node("filler", "Medien"), // the lists' keyboard stops
        node("filler", "Personen"),
        node("push button", "Zurück geben", "Gebe Medium 1 zurück: Eragon, ausgeliehen an Klaus"),
        node("filler", "", "Typ: Buch\\nTitel: Eragon\\nAutor: Alvar Rensik\\nausgeliehen an Klaus"),
        node("label", "Klaus"), // the lendee label, as shown
        node("push button", "Ausleihen", "Leihe Medium 2 aus: Harry Potter"),
        node("filler", "", "Typ: Buch\\nTitel: Harry Potter\\nAutor: T. M. Quandt"),
        node("push button", "Löschen", "Lösche Person 6: Hans, 3 ausgeliehene Medien gehen zurück"),
        node("push button", "Löschen", "Lösche Person 7: Klaus, 1 ausgeliehenes Medium geht zurück"),
        node("push button", "Löschen", "Lösche Person 9: Brunhilde"),
    };
    const QStringList tree = readTree();
    QVERIFY(!tree.isEmpty());
    for (const QString &line : expected)
        QVERIFY2(tree.contains(line), qPrintable(line + QStringLiteral(" in:\n") + tree.join(QLatin1Char('\n'))));
}

// The borrower dialog's choice and its items read without the tab that the
// shown texts hold.
void TestScreenReader::borrowerChoices()
{
    const QStringList tree = readTree(QStringLiteral("Ausleihen"));
    const int dialog = tree.indexOf(node("dialog", "Ausleihen"));
    QVERIFY2(dialog >= 0, qPrintable(tree.join(QLatin1Char('\n'))));
    const QStringList inDialog = tree.mid(dialog);
    for (const QString &line : {node("combo box", "Hans, ID: 6"), node("list item", "Hans, ID: 6"),
                                node("list item", "Klaus, ID: 7"), node("list item", "Gabi, ID: 8"),
                                node("list item", "Brunhilde, ID: 9")}) {
        QVERIFY2(inDialog.contains(line),
                 qPrintable(line + QStringLiteral(" in:\n") + inDialog.join(QLatin1Char('\n'))));
    }
    for (const QString &line : inDialog)
        QVERIFY2(!line.section(QLatin1Char('\t'), 1, 1).contains(QStringLiteral("\\t")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
