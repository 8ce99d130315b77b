// Installs the program as a Linux desktop would get it, with `cmake --install`
// and as a Debian package, and checks what lands where: the program, its menu
// entry, its AppStream description and its icons. Then starts the installed
// program the way the desktop menu does.

#include "databasefiles.h"
#include "realprogram.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An unset variable gives an empty string, so callers tell a missing setting with isEmpty().
QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// The result of a command run to its end.
struct Run
{
    // Stays false when the command could not be started, ran out of time or crashed. The exit code
    // says something only when this is true, which is why callers check both.
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error
};

// Blocks until the command ends or its time is up. An empty workingDirectory leaves the command in
// the test's own directory.
Run run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    // With the channels merged, readAll() below also returns the error text, which the checks
    // print when a command fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run result;
    // Waits up to five minutes. waitForFinished() is also false for a program that never started,
    // and the exit status rules out one ended by a crash.
    result.finished = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// Finds a tool on the PATH; fails the test with the package that brings it.
#define REQUIRE_TOOL(variable, name, package)                                                               \
    const QString variable = QStandardPaths::findExecutable(QStringLiteral(name));                          \
    QVERIFY2(!variable.isEmpty(), name " is missing (Debian package " package ")")

// The files below a directory, as paths relative to it, sorted.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and system entries are included so that a stray dot file or a dangling link also
    // shows up as unexpected. Directories are not listed, so an empty one goes unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; both this list and expectedFiles() are sorted so that they
    // can be compared directly.
    files.sort();
    return files;
}

QString appId()
{
    return env("MEDOTHEK_APP_ID");
}

// Reads a comma-separated list: "16,48" gives 16 and 48. Empty parts are skipped, and an unset
// variable gives an empty list, hence no PNG icons to expect.
QList<int> iconSizes()
{
    QList<int> sizes;
    for (const QString &size : env("MEDOTHEK_ICON_SIZES").split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes.append(size.toInt());
    return sizes;
}

// The first arg() fills both places of %1 and the second fills %2: size 48 gives
// share/icons/hicolor/48x48/apps/, then the id and .png.
QString pngIconPath(int size)
{
    return QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId());
}

// Every file that an installation puts below its prefix.
QStringList expectedFiles()
{
    QStringList files{
        QStringLiteral("bin/medothek"),
        QStringLiteral("share/applications/") + appId() + QStringLiteral(".desktop"),
        QStringLiteral("share/metainfo/") + appId() + QStringLiteral(".metainfo.xml"),
        QStringLiteral("share/icons/hicolor/scalable/apps/") + appId() + QStringLiteral(".svg"),
    };
    for (int size : iconSizes())
        files.append(pngIconPath(size));
    files.sort();
    return files;
}

// Checks an installed tree below prefix: exactly the expected files, the
// program executable, every PNG icon of its size.
void checkInstalledTree(const QString &prefix)
{
    // A failed check in this helper is recorded but returns only from the helper, not from the
    // test that called it. Both callers therefore make it their last step.
    QCOMPARE(filesBelow(prefix), expectedFiles());
    QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/medothek")).isExecutable());
    for (int size : iconSizes()) {
        const QImage icon(prefix + QLatin1Char('/') + pngIconPath(size));
        // An image that is missing or cannot be decoded is null; checking that first names the
        // icon instead of reporting a wrong size.
        QVERIFY2(!icon.isNull(), qPrintable(pngIconPath(size)));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }
    QFile svg(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/") + appId() + QStringLiteral(".svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QVERIFY(svg.readAll().contains("<svg"));
}

// The keys of the [Desktop Entry] group of a desktop file.
QMap<QString, QString> desktopEntry(const QString &path)
{
    // A file that cannot be opened gives an empty map, so the callers' checks of single values
    // fail. For a repeated key the last value counts.
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches reading off again, so a Name or Exec of a later
            // group cannot replace the one of the main entry.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // The line is split at its first equals sign, so a value may hold more of them: "Exec=env
        // A=b x" gives the key Exec and the value "env A=b x". Lines without a key are skipped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (inEntry && equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// Splits an Exec value into the program and its arguments as a desktop
// launcher does: first the escapes of string values, then arguments
// separated by spaces, where double quotes group and a backslash inside them
// escapes the next character.
QStringList execArguments(const QString &exec)
{
    QString value;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec.at(++i);
            if (next == QLatin1Char('s'))
                value += QLatin1Char(' ');
            else if (next == QLatin1Char('\\'))
                value += QLatin1Char('\\');
            else
                value += QLatin1Char('\\') + QString(next);
        } else {
            value += exec.at(i);
        }
    }

    QStringList arguments;
    QString current;
    bool quoted = false;
    // Remembers that quotes were seen, so that "" yields an empty argument while a run of several
    // spaces yields none.
    bool any = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += value.at(++i);
        } else if (c == QLatin1Char('"')) {
            // Quotes only switch the grouping and do not end an argument: a"b c"d becomes the
            // single argument ab cd.
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any || !current.isEmpty())
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    // The last argument has no space after it to close it, so it is added here.
    if (any || !current.isEmpty())
        arguments.append(current);
    return arguments;
}

} // namespace

// The variables through which the tests make the program's file calls fail,
// log them, or stop the program in the middle of a save or of writing its
// recovery record. The program that is installed knows none of them.
const QList<QPair<QString, QString>> &testVariables()
{
    static const QList<QPair<QString, QString>> variables{
        {QStringLiteral("MEDOTHEK_FILE_FAULTS"), QStringLiteral("action=fail")},
        {QStringLiteral("MEDOTHEK_KILL_AFTER_SAVE_STEP"), QStringLiteral("written-1")},
        {QStringLiteral("MEDOTHEK_KILL_WHILE_WRITING_RECOVERY"), QStringLiteral("1")},
        {QStringLiteral("MEDOTHEK_FILE_CALLS"), QString()}, // a file, set where used
    };
    return variables;
}

// Not even the names of those variables are in the program.
void checkHasNoTestDoors(const QString &program)
{
    QFile file(program);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(program));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\x7f" "ELF"));
    for (const auto &variable : testVariables())
        QVERIFY2(!bytes.contains(variable.first.toLatin1()), qPrintable(variable.first + QStringLiteral(" in ") + program));
}

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles();
    void desktopEntryIsValid();
    void metainfoIsValid();
    void debianPackage();
    void startsFromTheMenuEntryInTheHomeDirectory();
    void ignoresTheTestVariables();

private:
    // Lives as long as the test object and removes the installed tree with it.
    QTemporaryDir m_prefix;
    QString desktopFile() const
    {
        return m_prefix.filePath(QStringLiteral("share/applications/") + appId() + QStringLiteral(".desktop"));
    }
};

// If a check fails here, Qt Test runs none of the tests, so they can rely on the installed tree.
void TestInstall::initTestCase()
{
    QVERIFY2(!appId().isEmpty() && !env("MEDOTHEK_BUILD_DIR").isEmpty(), "run by ctest");
    QVERIFY(m_prefix.isValid());
    // This copies what is already built and compiles nothing, so the build directory must be
    // complete. The prefix given here takes the place of the configured one.
    const Run install = run(env("CMAKE_COMMAND"), {QStringLiteral("--install"), env("MEDOTHEK_BUILD_DIR"),
                                                   QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.output));
}

void TestInstall::installedFiles()
{
    checkInstalledTree(m_prefix.path());
}

void TestInstall::desktopEntryIsValid()
{
    REQUIRE_TOOL(validator, "desktop-file-validate", "desktop-file-utils");
    const Run validation = run(validator, {desktopFile()});
    QVERIFY2(validation.finished && validation.exitCode == 0, qPrintable(validation.output));
    // The validator can print warnings and hints and still exit with 0, so the output must be
    // empty as well.
    QVERIFY2(validation.output.trimmed().isEmpty(), qPrintable(validation.output)); // not even a hint

    const QMap<QString, QString> entry = desktopEntry(desktopFile());
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Medothek"));
    QVERIFY(entry.value(QStringLiteral("Comment")).contains(QStringLiteral("Mediensammlung")));
    // The list is split so that Office must be a whole entry, not part of a longer name.
    QVERIFY(entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Office")));
    QCOMPARE(entry.value(QStringLiteral("Icon")), appId());
    // Only the installed bin directory is searched for a plain program name, so a copy elsewhere
    // on the PATH does not count.
    QVERIFY(!QStandardPaths::findExecutable(entry.value(QStringLiteral("TryExec")), {m_prefix.filePath("bin")})
                 .isEmpty());
}

void TestInstall::metainfoIsValid()
{
    REQUIRE_TOOL(appstreamcli, "appstreamcli", "appstream");
    const QString metainfo =
        m_prefix.filePath(QStringLiteral("share/metainfo/") + appId() + QStringLiteral(".metainfo.xml"));
    // Fails on warnings as well as on errors.
    const Run validation = run(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY2(validation.finished && validation.exitCode == 0, qPrintable(validation.output));

    QFile file(metainfo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Ties the description to the menu entry: the id here must match the name of the installed
    // desktop file.
    QVERIFY(content.contains("<launchable type=\"desktop-id\">" + appId().toUtf8() + ".desktop</launchable>"));
    QVERIFY(content.contains("<description>"));
}

void TestInstall::debianPackage()
{
    REQUIRE_TOOL(dpkgDeb, "dpkg-deb", "dpkg");
    REQUIRE_TOOL(shlibdeps, "dpkg-shlibdeps", "dpkg-dev");
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const Run pack = run(env("CPACK_COMMAND"),
                         {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                          QStringLiteral("--config"), env("MEDOTHEK_BUILD_DIR") + QStringLiteral("/CPackConfig.cmake")});
    QVERIFY2(pack.finished && pack.exitCode == 0, qPrintable(pack.output));
    const QStringList packages = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(packages.size(), 1);
    const QString deb = QDir(out.path()).filePath(packages.first());

    const Run fields = run(dpkgDeb, {QStringLiteral("-f"), deb, QStringLiteral("Package"), QStringLiteral("Depends")});
    QVERIFY2(fields.finished && fields.exitCode == 0, qPrintable(fields.output));
    QVERIFY2(fields.output.contains(QStringLiteral("Package: medothek\n")), qPrintable(fields.output));
    // The dependencies come from the libraries the program links.
    const QString qtWidgets = QStringLiteral("libqt%1widgets%1").arg(QT_VERSION_MAJOR);
    for (const QString &dependency : {qtWidgets, QStringLiteral("libc6"), QStringLiteral("libstdc++6")})
        QVERIFY2(fields.output.contains(dependency), qPrintable(dependency + QStringLiteral(" missing: ") + fields.output));
#if QT_VERSION_MAJOR == 6
    QVERIFY2(fields.output.contains(QStringLiteral("qt6-qpa-plugins")), qPrintable(fields.output));
    const QString translations = QStringLiteral("qt6-translations-l10n");
#else
    const QString translations = QStringLiteral("qttranslations5-l10n");
#endif
    // Qt's own texts in German.
    QVERIFY2(fields.output.contains(translations), qPrintable(translations + QStringLiteral(" missing: ") + fields.output));

    const QString root = out.filePath(QStringLiteral("root"));
    const Run unpack = run(dpkgDeb, {QStringLiteral("-x"), deb, root});
    QVERIFY2(unpack.finished && unpack.exitCode == 0, qPrintable(unpack.output));
    // Everything goes below /usr.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("usr")});
    checkInstalledTree(root + QStringLiteral("/usr"));
    checkHasNoTestDoors(root + QStringLiteral("/usr/bin/medothek"));
}

void TestInstall::startsFromTheMenuEntryInTheHomeDirectory()
{
    QVERIFY2(!env("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
    // A missing file or Exec key ends up as an empty list, which the next check catches before
    // takeFirst() needs an element.
    QStringList command = execArguments(desktopEntry(desktopFile()).value(QStringLiteral("Exec")));
    QVERIFY(!command.isEmpty());
    for (const QString &argument : command)
        QVERIFY2(!argument.contains(QLatin1Char('%')), "no field codes: the program takes no files");

    QTemporaryDir scene;
    QVERIFY(scene.isValid());
    const QString home = scene.filePath(QStringLiteral("home"));
    const QString elsewhere = scene.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(elsewhere));

    // A session whose PATH holds the installed program, started by a launcher
    // that itself runs in some other directory.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Set along with HOME, because an inherited value would take precedence and lead the program
    // out of the temporary home.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    // The installed directory comes first, so a lookup in this PATH finds the installed program
    // before any other copy.
    environment.insert(QStringLiteral("PATH"),
                       m_prefix.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value("PATH"));
    // The window has to appear on the X server to be found below; an inherited setting such as
    // offscreen would keep it away.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(elsewhere);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // takeFirst() removes the program from the list before start() runs, and the list is passed by
    // reference, so start() sees only the arguments.
    program.start(command.takeFirst(), command);

    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    // Gives the window 30 seconds, but stops at once when the program has ended by itself.
    while (!shown && clock.elapsed() < 30000 && program.state() != QProcess::NotRunning) {
        shown = RealProgram::shownWindows().contains(RealProgram::MainWindowTitle);
        // Serves as the pause between two looks and also lets QProcess notice an exit, since no
        // event loop runs here to update state().
        if (!shown)
            program.waitForFinished(100);
    }
    if (!shown)
        program.kill();
    QVERIFY2(shown, program.readAll().constData());
    // Closing the window, rather than killing the process, lets the program end in its normal way;
    // the files checked below must exist after that.
    QVERIFY(RealProgram::closeWindow(RealProgram::MainWindowTitle));
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The library of the first start went into the home directory.
    for (const QString &name :
         {DatabaseFiles::mediaFileName(), DatabaseFiles::personsFileName(), DatabaseFiles::loansFileName()})
        QVERIFY2(QFileInfo::exists(QDir(home).filePath(name)), qPrintable(name));
    // Nothing may land in the directory the launcher ran in, which shows that the program does not
    // depend on where it is started.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The installed program with every test variable set, each to what would
// stop the run of a program built for the tests: all file calls failing, a
// kill after the first file of the save and while the first recovery record
// is written. It runs its sample library (a change, recorded and saved) to a
// normal end with exit status 0, saves the three files and logs no call.
void TestInstall::ignoresTheTestVariables()
{
    const QString program = m_prefix.filePath(QStringLiteral("bin/medothek"));
    checkHasNoTestDoors(program);
    QVERIFY2(!env("DISPLAY").isEmpty(), "needs an X server (run under xvfb-run)");
    QTemporaryDir scene;
    QVERIFY(scene.isValid());
    const QString library = scene.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(library));
    const QString callLog = scene.filePath(QStringLiteral("calls"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scene.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const auto &variable : testVariables())
        environment.insert(variable.first, variable.second.isEmpty() ? callLog : variable.second);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(library);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program, QStringList());
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    while (!shown && clock.elapsed() < 30000 && run.state() != QProcess::NotRunning) {
        shown = RealProgram::shownWindows().contains(RealProgram::MainWindowTitle);
        if (!shown)
            run.waitForFinished(100);
    }
    if (!shown)
        run.kill();
    QVERIFY2(shown, run.readAll().constData());
    // Long enough for the recovery record of the sample library.
    QTest::qWait(1000);
    QVERIFY(RealProgram::closeWindow(RealProgram::MainWindowTitle));
    QVERIFY(run.waitForFinished(30000));
    const QByteArray output = run.readAll();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 0, output.constData());
    for (const QString &name :
         {DatabaseFiles::mediaFileName(), DatabaseFiles::personsFileName(), DatabaseFiles::loansFileName()}) {
        QFile file(QDir(library).filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly) && file.size() > 0, qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(callLog));
}

// The test itself opens no window and needs no display; only the program it starts does.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
