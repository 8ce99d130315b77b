#pragma once

// The real program, started as a child on the X server of a test, and its
// windows worked from outside: listed and closed through the window protocol
// by the small helper named in $XWINDOW, typed into with xdotool.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/types.h>

namespace RealProgram {

inline const QString MainWindowTitle = QStringLiteral("Medothek");
// A message box has no title of its own: the window shows the program's
// display name, as the main window does, and the helper tells it apart as a
// dialog.
inline const QString MessageBoxTitle = QStringLiteral("Medothek (dialog)");

// The titles of the windows on the screen.
inline QStringList shownWindows()
{
    QProcess list;
    list.start(qEnvironmentVariable("XWINDOW"), {QStringLiteral("list")});
    list.waitForFinished(10000);
    return QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Asks the window with that title to close, as its close button does.
inline bool closeWindow(const QString &title)
{
    return QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("close"), title}) == 0;
}

// Adds a medium of the kind "-" with that title through the form of the main
// window, at the keyboard as a user would: into the title field, which has
// the focus after the start, then Tab to the add button and Space.
inline bool addMediumAtTheKeyboard(const QString &mainWindowTitle, const QString &title)
{
    return QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), mainWindowTitle}) == 0
        && QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                         QStringLiteral("10"), title})
            == 0
        && QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")})
            == 0;
}

// Sets the program's test hook that makes it kill itself right after the
// named step of saving, for the programs started while the object lives.
struct KillAfterSaveStep
{
    explicit KillAfterSaveStep(const QString &step) { qputenv("MEDOTHEK_KILL_AFTER_SAVE_STEP", step.toUtf8()); }
    ~KillAfterSaveStep() { qunsetenv("MEDOTHEK_KILL_AFTER_SAVE_STEP"); }
    KillAfterSaveStep(const KillAfterSaveStep &) = delete;
    KillAfterSaveStep &operator=(const KillAfterSaveStep &) = delete;
};

// A file system mounted for one test, unmounted when the object goes.
class Mount
{
public:
    explicit Mount(const QStringList &arguments)
    {
        m_point = arguments.last();
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments);
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit
            && mount.exitCode() == 0;
        m_error = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
    }
    ~Mount() { unmount(); }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    bool ok() const { return m_mounted; }
    bool remount(const QString &options)
    {
        return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), options, m_point}) == 0;
    }
    void unmount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_point});
        m_mounted = false;
    }
    QString error() const { return m_error; }

private:
    QString m_point;
    bool m_mounted = false;
    QString m_error;
};

// Runs xdotool with the arguments; whether it succeeded.
inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The place and size of the shown main window on the screen.
inline QRect mainWindowGeometry()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^%1$").arg(MainWindowTitle), QStringLiteral("getwindowgeometry"),
                  QStringLiteral("--shell")});
    search.waitForFinished(10000);
    const QString output = QString::fromUtf8(search.readAllStandardOutput());
    auto value = [&output](const QString &name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(name), QRegularExpression::MultilineOption)
                .match(output);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(value(QStringLiteral("X")), value(QStringLiteral("Y")), value(QStringLiteral("WIDTH")),
                 value(QStringLiteral("HEIGHT")));
}

// Gives the keyboard focus to the shown window with that title, as a click
// into it would.
inline bool focusWindow(const QString &title)
{
    return QProcess::execute(qEnvironmentVariable("XWINDOW"), {QStringLiteral("focus"), title}) == 0;
}

// Presses Return in the shown window with that title, as a user at the
// keyboard would.
inline bool pressReturnIn(const QString &title)
{
    return focusWindow(title)
        && QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}) == 0;
}

// The program ($MEDOTHEK_BINARY), started in directory with dataHome as the
// user's data folder (by default a folder "data" in directory). With a
// fileSizeLimit in bytes, it runs under a file size limit that the kernel
// enforces with SIGXFSZ. With a prefix, the program is started through that
// command (setpriv, to run it as another user). A program still running at
// the end is killed.
class Program
{
public:
    explicit Program(const QString &directory, const QString &dataHome = QString(), qint64 fileSizeLimit = 0,
                     const QStringList &prefix = QStringList())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_DATA_HOME"),
                   dataHome.isEmpty() ? directory + QStringLiteral("/data") : dataHome);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(directory);
        const QString binary = qEnvironmentVariable("MEDOTHEK_BINARY");
        if (fileSizeLimit > 0) {
            // prlimit sets the limits and then becomes the program.
            process.start(QStringLiteral("prlimit"), {QStringLiteral("--fsize=%1").arg(fileSizeLimit),
                                                      QStringLiteral("--core=0"), QStringLiteral("--"), binary});
        } else if (!prefix.isEmpty()) {
            process.start(prefix.first(), prefix.mid(1) + QStringList{binary});
        } else {
            process.start(binary, QStringList());
        }
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Waits until a window with that title is shown; false when the program
    // ends first or nothing shows in time.
    bool waitForWindow(const QString &title)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
            if (shownWindows().contains(title))
                return true;
            process.waitForFinished(100);
        }
        qWarning("no window '%s' (running: %d, windows: %s, errors: %s)", qPrintable(title),
                 int(process.state() != QProcess::NotRunning), qPrintable(shownWindows().join(QLatin1Char(','))),
                 process.readAllStandardError().constData());
        return false;
    }
    qint64 pid() const { return process.processId(); }
    bool sendSignal(int signalNumber) { return ::kill(pid_t(process.processId()), signalNumber) == 0; }
    // Waits until the program has used no processor time for quietMs: it
    // has handled the input it got. False when that did not come in time.
    bool waitUntilIdle(int quietMs = 500, int timeoutMs = 120000)
    {
        auto cpuTicks = [this] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
            if (!stat.open(QIODevice::ReadOnly))
                return qint64(-1);
            // The fields after the command's name in parentheses; utime and
            // stime are the 14th and 15th field of the line.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : qint64(-1);
        };
        QElapsedTimer clock;
        clock.start();
        qint64 last = cpuTicks();
        QElapsedTimer quiet;
        quiet.start();
        while (clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
            process.waitForFinished(100);
            const qint64 now = cpuTicks();
            if (now != last) {
                last = now;
                quiet.restart();
            } else if (quiet.elapsed() >= quietMs) {
                return true;
            }
        }
        return false;
    }
    // Waits for the program's end; false when it did not come in time.
    bool finished(int milliseconds = 30000) { return process.waitForFinished(milliseconds); }
    // The program ended by itself, not by a signal.
    bool exitedNormally() { return finished() && process.exitStatus() == QProcess::NormalExit; }
    bool crashed() const { return process.exitStatus() == QProcess::CrashExit; }
    int exitCode() const { return process.exitCode(); }
    QByteArray errors() { return process.readAllStandardError(); }

private:
    QProcess process;
};

// Answers each message of the start with Return until the main window
// shows; false when it does not come.
inline bool answerMessagesUntilTheWindow(Program &program)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const QStringList windows = shownWindows();
        if (windows.contains(MainWindowTitle))
            return true;
        if (windows.contains(MessageBoxTitle))
            pressReturnIn(MessageBoxTitle);
        if (program.finished(300))
            return false;
    }
    return false;
}

} // namespace RealProgram
