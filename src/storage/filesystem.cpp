/*
 * Carries out the program's file operations directly through the Windows or the POSIX interface,
 * and turns the system's error codes into German sentences. The two halves offer the same
 * functions; on failure a function returns false and sets *reason, while a missing file is often
 * an answer and not an error. New content is flushed to the disk before its file is closed. Its
 * name is then lasting on Windows after the write-through rename, on POSIX after syncFolder() for
 * the folder. On POSIX the calls that do this work go through systemCall(), where a build with
 * test hooks can log them, make them fail or end the process around them.
 */
#include "filesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSystem {

namespace {

// The kinds of failure that have a German text of their own. causeOf() sorts the system's codes
// into them; on Windows no code stands for Folder, so the callers there find that out from the
// file's attributes.
enum class Cause { AccessDenied, ReadOnly, Full, Folder, InUse, Missing, Other };

// Other leaves the switch for the general text at the end. There is no default, so a compiler can
// warn when a new cause has no text yet.
QString causeText(Cause cause)
{
    switch (cause) {
    case Cause::AccessDenied:
        return QStringLiteral("Zugriff verweigert");
    case Cause::ReadOnly:
        return QStringLiteral("Das Dateisystem ist schreibgeschützt");
    case Cause::Full:
        return QStringLiteral("Der Datenträger ist voll");
    case Cause::Folder:
        return QStringLiteral("Das ist ein Ordner, keine Datei");
    case Cause::InUse:
        return QStringLiteral("Die Datei wird gerade von einem anderen Programm verwendet");
    case Cause::Missing:
        return QStringLiteral("Die Datei oder ihr Ordner ist nicht vorhanden");
    case Cause::Other:
        break;
    }
    return QStringLiteral("Fehler des Betriebssystems");
}

// Takes the cause apart from the code, so that a caller that knows more than the code tells can
// name the cause itself. The system's own text follows in parentheses, or is left out when the
// system has none.
QString reasonFor(Cause cause, int code)
{
    const QString systemText = qt_error_string(code);
    if (systemText.isEmpty())
        return causeText(cause);
    return causeText(cause) + QStringLiteral(" (") + systemText + QLatin1Char(')');
}

#ifdef Q_OS_WIN

Cause causeOf(int code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return Cause::AccessDenied;
    case ERROR_WRITE_PROTECT:
        return Cause::ReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Cause::Full;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Cause::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Cause::Missing;
    default:
        return Cause::Other;
    }
}

// Changes a copy: "C:/a/b" becomes "C:\a\b", and the caller's string stays as it is.
std::wstring nativePath(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

// The reason for the last error of the calling thread.
bool failed(QString *reason)
{
    *reason = germanReason(int(GetLastError()));
    return false;
}

#else

// A used-up quota (EDQUOT) counts as a full disk. ENOTDIR counts as missing: a part of the path
// that should be a folder is something else, so the file cannot be there.
Cause causeOf(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return Cause::AccessDenied;
    case EROFS:
        return Cause::ReadOnly;
    case ENOSPC:
    case EDQUOT:
        return Cause::Full;
    case EISDIR:
        return Cause::Folder;
    case EBUSY:
    case ETXTBSY:
        return Cause::InUse;
    case ENOENT:
    case ENOTDIR:
        return Cause::Missing;
    default:
        return Cause::Other;
    }
}

// The reason for errno, taken at once.
bool failed(QString *reason)
{
    *reason = germanReason(errno);
    return false;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

#endif

} // namespace

QString germanReason(int code)
{
    return reasonFor(causeOf(code), code);
}

QString writeProtectedReason()
{
    return QStringLiteral("Die Datei ist schreibgeschützt");
}

// Grants only what both grant. An unknown side has no say, so permissionsOf() can start from an
// empty model and fold in one file after another. Owner and group of the result are those of a.
// Example: 0664 and 0640 with the same owner and group give 0640.
Permissions sharedPermissions(const Permissions &a, const Permissions &b)
{
    if (!a.known)
        return b;
    if (!b.known)
        return a;
    Permissions shared = a;
    shared.mode &= b.mode;
    // The bits of b were meant for another group, so they say nothing about the members of a's
    // group. The group's access and the set-group-id bit both go: 0664 and 0664 with different
    // groups give 0604.
    if (b.group != a.group)
        shared.mode &= ~unsigned(02070);
    // The set-user-id bit has a meaning only together with the owner. The owner's own read and
    // write bits stay.
    if (b.owner != a.owner)
        shared.mode &= ~unsigned(04000);
    return shared;
}

#ifdef Q_OS_WIN

// A missing file is a success with *exists false and no bytes; a missing folder on the way to it
// is a failure. The open shares reading, writing and deleting, so it does not keep other programs
// from the file. When reading fails midway, *exists is true and bytes holds the part read so far,
// so the result must be checked first.
bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason)
{
    *exists = false;
    bytes->clear();
    const std::wstring name = nativePath(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Kept at once, because the look at the attributes below can set another last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *reason = reasonFor(Cause::Folder, int(code));
            return false;
        }
        *reason = germanReason(int(code));
        return false;
    }
    *exists = true;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file; ok turns false only when a read fails.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0)
        bytes->append(buffer, int(got));
    // The reason is taken before CloseHandle(), which can change the last error.
    if (!ok)
        failed(reason);
    CloseHandle(file);
    return ok;
}

// Only tells whether one of the files exists: known is set at the first one found, and owner,
// group and mode keep their defaults, since the Windows half does not use them.
bool permissionsOf(const QStringList &paths, Permissions *model, QString *)
{
    *model = Permissions();
    for (const QString &path : paths) {
        if (QFile::exists(path)) {
            model->known = true;
            return true;
        }
    }
    return true;
}

// The model is not used here; the empty path passed on means that no file's permissions are
// copied.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const Permissions &)
{
    return writeFileToDisk(path, bytes, reason, QString());
}

// Opened with no sharing, so no other program can open the file while it is being written. An
// existing file is emptied first. After a failure a part of the content can be left at path, which
// the caller has to remove.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const QString &permissionsOf)
{
    const std::wstring name = nativePath(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(reason);
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        DWORD written = 0;
        // At most 1 MiB goes into one call, which keeps the length within a DWORD whatever the
        // size is. The loop moves on by what was really written, so a short write is continued:
        // 2.5 MiB take three calls when each one writes all it is given.
        ok = WriteFile(file, data, DWORD(qMin<qint64>(left, 1 << 20)), &written, nullptr);
        data += written;
        left -= written;
    }
    // Without the flush the bytes could still be in the system's cache when the caller goes on to
    // rename the file into place.
    ok = ok && FlushFileBuffers(file);
    if (!ok)
        failed(reason);
    CloseHandle(file);
    if (ok && !permissionsOf.isEmpty() && QFile::exists(permissionsOf))
        QFile::setPermissions(path, QFile::permissions(permissionsOf));
    return ok;
}

bool replaceFile(const QString &from, const QString &to, QString *reason)
{
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(reason);
    return true;
}

// A hard link is a second name for the same file, so keep still has the old bytes after another
// file has been renamed onto path. Writing into path itself would change both, which is why new
// content has to come by replaceFile().
bool keepAs(const QString &path, const QString &keep, QString *reason)
{
    // A link cannot be made under a name that is taken, so what an earlier attempt left there goes
    // first.
    if (!removeFile(keep, reason))
        return false;
    if (CreateHardLinkW(nativePath(keep).c_str(), nativePath(path).c_str(), nullptr))
        return true;
    // A copy instead, complete on the disk before it takes the name.
    bool exists;
    QByteArray bytes;
    // The copy is made under a third name, so that a crash during the copying leaves a ".part"
    // file and never a half-written keep.
    const QString part = keep + QStringLiteral(".part");
    return readFile(path, &exists, &bytes, reason) && writeFileToDisk(part, bytes, reason, path)
        && replaceFile(part, keep, reason);
}

// A file that is already gone counts as removed, so a tidying up that was interrupted can simply
// be done again.
bool removeFile(const QString &path, QString *reason)
{
    if (DeleteFileW(nativePath(path).c_str()))
        return true;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
        return true;
    *reason = germanReason(int(code));
    return false;
}

// A missing file is a success with *exists false. A folder under that name is a failure, because
// none of the callers' file operations could work on it. Write protection here means the read-only
// attribute alone.
bool inspectFile(const QString &path, bool *exists, bool *writeProtected, QString *reason)
{
    *exists = false;
    *writeProtected = false;
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        *reason = germanReason(int(code));
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *reason = reasonFor(Cause::Folder, ERROR_ACCESS_DENIED);
        return false;
    }
    *exists = true;
    *writeProtected = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool fileExists(const QString &path, bool *exists, QString *reason)
{
    bool writeProtected;
    return inspectFile(path, exists, &writeProtected, reason);
}

bool inspectFolder(const QString &, bool *refused, bool *readOnlyFileSystem, QString *)
{
    // Windows says so when a file is made.
    *refused = false;
    *readOnlyFileSystem = false;
    return true;
}

// Follows at most 39 links, so that links which point at each other cannot keep it going forever.
// The end of the chain need not exist.
bool followLinks(const QString &path, QString *target, QString *)
{
    QFileInfo info(path);
    int depth = 40;
    while (--depth > 0 && info.isSymLink())
        info.setFile(info.symLinkTarget());
    *target = info.absoluteFilePath();
    return true;
}

// Goes up from the wanted folder to the first one that exists, then makes the missing ones from
// the top down, as each needs its parent. With C:/a there and C:/a/b/c wanted, missing becomes
// C:/a/b, C:/a/b/c.
bool makeFolders(const QString &path, QStringList *made, QString *reason)
{
    QStringList missing;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(folder)) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        // A root is its own parent; without this check a drive that is not there would keep the
        // loop running.
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &each : qAsConst(missing)) {
        // A folder that another program made since the look above is no failure.
        if (!CreateDirectoryW(nativePath(each).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return failed(reason);
        made->append(each);
    }
    return true;
}

CallScope::CallScope(const char *) {}
CallScope::~CallScope() = default;
void setTestHook(const QString &, const QString &) {}

// The user's profile is the user's own on Windows.
bool makePrivate(const QString &, QString *)
{
    return true;
}

// Renaming with MOVEFILE_WRITE_THROUGH has brought the entries onto the disk.
bool syncFolder(const QString &, QString *)
{
    return true;
}

// Gives names without their folder. Hidden and system files have to be asked for, as QDir leaves
// them out otherwise.
bool listFiles(const QString &path, const QString &prefix, QStringList *names, QString *)
{
    names->clear();
    for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix))
            names->append(name);
    }
    return true;
}

#else

namespace {

#ifdef MEDOTHEK_TEST_HOOKS

// The test hook (see CallScope): the rules, the log and the numbering.
struct HookRule
{
    // A condition that is empty, or a number of 0, matches every call. The number counts the calls
    // within one part, and error is used by the action "fail" alone.
    QString part, call, file, action;
    int number = 0;
    int error = EIO;
};

// One instance for the whole process, reached through hook(). counts has a counter for each part,
// which goes on when the same part is entered again and starts anew only in configureHook().
struct Hook
{
    bool configured = false;
    QVector<HookRule> rules;
    QByteArray log;
    QByteArray part; // of the calls being made now; empty outside any part
    QHash<QByteArray, int> counts;
};

Hook &hook()
{
    static Hook instance;
    return instance;
}

// Semicolons separate the rules, commas the conditions of a rule. Example:
// "part=a,number=3,action=fail,errno=5" makes the third call within part a fail with errno 5.
// Unknown keys are passed over. Setting configured keeps the environment from being read later,
// and the part being run at the moment stays as it is.
void configureHook(const QString &faults, const QString &callLog)
{
    Hook &h = hook();
    h.configured = true;
    h.rules.clear();
    h.counts.clear();
    h.log = QFile::encodeName(callLog);
    for (const QString &text : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        HookRule rule;
        for (const QString &pair : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = pair.section(QLatin1Char('='), 0, 0).trimmed();
            const QString value = pair.section(QLatin1Char('='), 1).trimmed();
            if (key == QLatin1String("part"))
                rule.part = value;
            else if (key == QLatin1String("number"))
                rule.number = value.toInt();
            else if (key == QLatin1String("call"))
                rule.call = value;
            else if (key == QLatin1String("file"))
                rule.file = value;
            else if (key == QLatin1String("action"))
                rule.action = value;
            else if (key == QLatin1String("errno"))
                rule.error = value.toInt();
        }
        h.rules.append(rule);
    }
}

// The environment is read at the first call to the system, unless setTestHook() has set the rules
// before.
Hook &configuredHook()
{
    Hook &h = hook();
    if (!h.configured)
        configureHook(qEnvironmentVariable("MEDOTHEK_FILE_FAULTS"), qEnvironmentVariable("MEDOTHEK_FILE_CALLS"));
    return h;
}

// What the hook does with one call.
struct Fault
{
    bool fail = false;
    int error = 0;
    bool killAfter = false;
};

// Numbers and logs the call, then looks for rules that match it. It does not make the call; it
// tells systemCall() what to do with it.
Fault enterCall(const char *call, const QByteArray &path)
{
    Hook &h = configuredHook();
    Fault fault;
    if (h.rules.isEmpty() && h.log.isEmpty())
        return fault;
    // Calls outside any part get the number 0: they are not counted or logged, and a rule with a
    // number never matches them.
    const int number = h.part.isEmpty() ? 0 : ++h.counts[h.part];
    if (!h.log.isEmpty() && number > 0) {
        const QByteArray line = h.part + '\t' + QByteArray::number(number) + '\t' + call + '\t' + path + '\n';
        // Opened, written and closed for each call, and before the rules are applied, so that the
        // log also has the call at which the process is killed. These calls bypass systemCall(),
        // or logging would log itself.
        const int fd = ::open(h.log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
            Q_UNUSED(written)
            ::close(fd);
        }
    }
    const QString name = QString::fromLatin1(call);
    const QString where = QFile::decodeName(path);
    // All conditions of a rule must hold, and the file is compared with the end of the path.
    // Several rules can match one call: with "kill-after" and "fail" together the call fails and
    // then the process ends, in whichever order the rules stand.
    for (const HookRule &rule : qAsConst(h.rules)) {
        if ((!rule.part.isEmpty() && rule.part != QLatin1String(h.part))
            || (rule.number > 0 && rule.number != number) || (!rule.call.isEmpty() && rule.call != name)
            || (!rule.file.isEmpty() && !where.endsWith(rule.file)))
            continue;
        // SIGKILL cannot be caught, so no destructor or cleanup runs and the disk is left as a
        // crash of the program would leave it.
        if (rule.action == QLatin1String("kill-before"))
            ::kill(::getpid(), SIGKILL);
        else if (rule.action == QLatin1String("kill-after"))
            fault.killAfter = true;
        else if (rule.action == QLatin1String("fail"))
            fault = {true, rule.error, fault.killAfter};
    }
    return fault;
}

#else

// The program as installed has no test hook: every call is made.
struct Fault
{
    bool fail = false;
    int error = 0;
    bool killAfter = false;
};

Fault enterCall(const char *, const QByteArray &)
{
    return {};
}

#endif

// Makes one call to the system through the test hook. A call made to fail
// is not made, except close, which always frees its descriptor.
template <typename Call>
auto systemCall(const char *name, const QByteArray &path, Call call) -> decltype(call())
{
    const Fault fault = enterCall(name, path);
    decltype(call()) result;
    if (fault.fail) {
        // The descriptor is really closed before the failure is reported; otherwise each close
        // made to fail would leave one open. errno is set afterwards, so the rule's error is the
        // one the caller sees.
        if (std::strcmp(name, "close") == 0)
            call();
        result = -1;
        errno = fault.error;
    } else {
        result = call();
    }
    if (fault.killAfter)
        ::kill(::getpid(), SIGKILL);
    return result;
}

int openFile(const QByteArray &path, int flags, mode_t mode = 0)
{
    return systemCall("open", path, [&] { return ::open(path.constData(), flags, mode); });
}

int closeFile(int fd, const QByteArray &path)
{
    return systemCall("close", path, [&] { return ::close(fd); });
}

// The name is both the label for the test hook and the choice of the call: "lstat" looks at a
// symbolic link itself, any other name follows it.
int statusOf(const char *name, const QByteArray &path, struct stat *status)
{
    return systemCall(name, path, [&] {
        return std::strcmp(name, "lstat") == 0 ? ::lstat(path.constData(), status) : ::stat(path.constData(), status);
    });
}

// Closes fd, keeping the reason of an earlier failure.
bool closeAfter(int fd, const QByteArray &path, bool ok, QString *reason)
{
    // A failing close counts when all went well before, since some file systems report a failed
    // write only then.
    if (closeFile(fd, path) != 0 && ok)
        return failed(reason);
    return ok;
}

// Permissions, owner and group that a file system cannot keep are no reason
// to fail.
bool notSupported(int code)
{
    // EPERM is among them: a user who may not change these is treated like a file system that
    // cannot keep them, and takeOwnerAndMode() goes on with narrower permissions.
    return code == ENOSYS || code == EPERM || code == ENOTSUP || code == EOPNOTSUPP;
}

// Gives the new file open as fd the owner, group and mode of model, as far
// as the user may: a user who is not the owner cannot give a file away, but
// a member of the file's group can give it that group, so that the others
// who share the folder keep reading and writing the library. The set-id
// bits go with the mode only when both owner and group were kept. Owner
// first: changing it clears those bits. A group that could not be given
// gets no access: the file's own group may be one the library's is not.
bool takeOwnerAndMode(int fd, const QByteArray &name, const Permissions &model, QString *reason)
{
    // What the file got when it was made (a folder may hand on its group).
    struct stat made;
    if (systemCall("fstat", name, [&] { return ::fstat(fd, &made); }) != 0)
        return failed(reason);
    const uid_t owner = uid_t(model.owner);
    const gid_t group = gid_t(model.group);
    bool ownerKept = owner == made.st_uid;
    bool groupKept = group == made.st_gid;
    // Nothing to give when the new file already has the right owner and group, which is the usual
    // case for a single user.
    if (!ownerKept || !groupKept) {
        if (systemCall("fchown", name, [&] { return ::fchown(fd, owner, group); }) == 0) {
            ownerKept = groupKept = true;
        } else if (errno == EPERM || errno == EINVAL) {
            // Not the owner (or an owner this system cannot name): the
            // group alone.
            if (systemCall("fchown", name, [&] { return ::fchown(fd, uid_t(-1), group); }) == 0)
                groupKept = true;
            else if (!notSupported(errno) && errno != EINVAL)
                return failed(reason);
        } else if (!notSupported(errno)) {
            return failed(reason);
        }
    }
    // Example: with a model of 02664, a file that got the group but not the owner ends with 0664.
    // If the group could not be given either, the group's bits go too and 0604 is left.
    mode_t mode = mode_t(model.mode) & (ownerKept && groupKept ? 07777 : 0777);
    if (!groupKept)
        mode &= ~mode_t(070);
    if (systemCall("fchmod", name, [&] { return ::fchmod(fd, mode); }) != 0 && !notSupported(errno))
        return failed(reason);
    return true;
}

} // namespace

#ifdef MEDOTHEK_TEST_HOOKS

// Keeps the part that was set before, so that scopes can be nested; the destructor brings the
// outer part back. Scopes must therefore end in the reverse order of their start.
CallScope::CallScope(const char *part) : m_previous(hook().part)
{
    hook().part = part;
}

CallScope::~CallScope()
{
    hook().part = m_previous;
}

void setTestHook(const QString &faults, const QString &callLog)
{
    configureHook(faults, callLog);
}

#else

CallScope::CallScope(const char *) {}
CallScope::~CallScope() = default;

#endif

// A missing file is a success with *exists false and no bytes. A folder can be opened for reading,
// but the read then fails with EISDIR, which gives the text for a folder. After a failure bytes
// can hold a part of the content.
bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason)
{
    *exists = false;
    bytes->clear();
    const QByteArray name = nativePath(path);
    const int fd = openFile(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? true : failed(reason);
    *exists = true;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = systemCall("read", name, [&] { return ::read(fd, buffer, sizeof buffer); });
        // A signal interrupted the read before it got anything, so it is made again. For the test
        // hook that is a further call with its own number.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = failed(reason);
        if (got <= 0)
            break;
        bytes->append(buffer, int(got));
    }
    return closeAfter(fd, name, ok, reason);
}

// What all the existing files grant together; missing ones are skipped. When none exists, known
// stays false and the caller has to choose the permissions in another way. stat follows links, so
// the values are those of the real file.
bool permissionsOf(const QStringList &paths, Permissions *model, QString *reason)
{
    *model = Permissions();
    for (const QString &path : paths) {
        struct stat status;
        if (statusOf("stat", nativePath(path), &status) != 0) {
            if (errno == ENOENT)
                continue;
            return failed(reason);
        }
        Permissions each;
        each.known = true;
        each.owner = status.st_uid;
        each.group = status.st_gid;
        // Keeps the permission and set-id bits and drops the file type, which st_mode holds as
        // well.
        each.mode = status.st_mode & 07777;
        *model = sharedPermissions(*model, each);
    }
    return true;
}

bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const QString &permissionsOf)
{
    Permissions model;
    // The parameter hides the function of the same name, hence the namespace before it. If that
    // file does not exist, the model stays unknown and the new file gets the default permissions.
    if (!permissionsOf.isEmpty() && !FileSystem::permissionsOf({permissionsOf}, &model, reason))
        return false;
    return writeFileToDisk(path, bytes, reason, model);
}

// With a known model the file is made anew; otherwise an existing file is emptied and keeps its
// permissions. After a failure what was written stays at path, and the caller has to remove it.
// The content is on the disk on success, but the new name only after syncFolder() for its folder.
bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const Permissions &model)
{
    const QByteArray name = nativePath(path);
    int fd;
    if (model.known) {
        // Made anew, for its owner alone until it has the model's
        // permissions: no other user can open it in between, nor hold it
        // open from before. A file left there is removed first.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        fd = openFile(name, flags, 0600);
        if (fd < 0 && errno == EEXIST) {
            // ENOENT means that the file went by itself in between, which is just as good. The
            // open is tried once more only; a name that is taken again by then is a failure.
            if (systemCall("unlink", name, [&] { return ::unlink(name.constData()); }) != 0 && errno != ENOENT)
                return failed(reason);
            fd = openFile(name, flags, 0600);
        }
    } else {
        // The user's file-creation mask takes its bits from 0666, but only when the file is new.
        fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return failed(reason);
    // Comes before the first byte, so the content is never in the file under wider permissions
    // than the model grants. It works on the descriptor, so it changes this very file even if its
    // name is moved meanwhile.
    bool ok = !model.known || takeOwnerAndMode(fd, name, model, reason);
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (ok && left > 0) {
        // A write can take less than it is given: when 60 of 100 bytes are taken, data moves on by
        // 60 and the next turn writes the other 40.
        const ssize_t written = systemCall("write", name, [&] { return ::write(fd, data, size_t(left)); });
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            ok = failed(reason);
            break;
        }
        data += written;
        left -= written;
    }
    // A full or failing disk shows here at the latest.
    if (ok && systemCall("fsync", name, [&] { return ::fsync(fd); }) != 0)
        ok = failed(reason);
    return closeAfter(fd, name, ok, reason);
}

// A rename is atomic for other programs: they find the old or the new file under the name, never
// none. Both names must be on the same file system. If both are links to one file, rename succeeds
// without doing anything, and from is still there. The hook sees the call under the target's name.
bool replaceFile(const QString &from, const QString &to, QString *reason)
{
    const QByteArray source = nativePath(from);
    const QByteArray target = nativePath(to);
    return systemCall("rename", target, [&] { return ::rename(source.constData(), target.constData()); }) == 0
        || failed(reason);
}

bool keepAs(const QString &path, const QString &keep, QString *reason)
{
    // link() refuses a name that is taken, so an old keep has to go first.
    if (!removeFile(keep, reason))
        return false;
    const QByteArray source = nativePath(path);
    const QByteArray target = nativePath(keep);
    if (systemCall("link", target, [&] { return ::link(source.constData(), target.constData()); }) == 0)
        return true;
    // Whatever kept the link from being made (path a mount point of its
    // own, a file system without hard links, too many links, a failing
    // call), a copy may still be made: a copy instead, complete on the disk
    // before it takes the name. If that fails too, its reason is given.
    bool exists;
    QByteArray bytes;
    const QString part = keep + QStringLiteral(".part");
    return readFile(path, &exists, &bytes, reason) && writeFileToDisk(part, bytes, reason, path)
        && replaceFile(part, keep, reason);
}

// A missing file counts as removed, so cleaning up can be repeated. Only the name goes: the bytes
// stay as long as another hard link, such as one made by keepAs(), still refers to them.
bool removeFile(const QString &path, QString *reason)
{
    const QByteArray name = nativePath(path);
    return systemCall("unlink", name, [&] { return ::unlink(name.constData()); }) == 0 || errno == ENOENT
        || failed(reason);
}

namespace {

// The common part of fileExists() and inspectFile(). lstat looks at a symbolic link itself, so a
// link counts as existing even when its target is missing. A folder under that name is a failure
// in both.
bool inspect(const QString &path, bool *exists, bool *writeProtected, QString *reason, bool checkWriting)
{
    *exists = false;
    *writeProtected = false;
    const QByteArray name = nativePath(path);
    struct stat status;
    if (statusOf("lstat", name, &status) != 0)
        return errno == ENOENT ? true : failed(reason);
    if (S_ISDIR(status.st_mode)) {
        *reason = reasonFor(Cause::Folder, EISDIR);
        return false;
    }
    *exists = true;
    if (!checkWriting)
        return true;
    // Asks for the effective user, under which the later calls run. Root passes whatever the mode
    // is, so for root a file without a single write bit counts as protected: 0444 does, 0644 does
    // not.
    if (systemCall("access", name, [&] { return ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS); }) == 0) {
        *writeProtected = ::geteuid() == 0 && (status.st_mode & 0222) == 0;
        return true;
    }
    // A read-only file system (EROFS) is not among these: it becomes a failure with its own text,
    // as the file's permissions are not the cause.
    if (errno == EACCES || errno == EPERM) {
        *writeProtected = true;
        return true;
    }
    return failed(reason);
}

} // namespace

bool fileExists(const QString &path, bool *exists, QString *reason)
{
    bool writeProtected;
    return inspect(path, exists, &writeProtected, reason, false);
}

bool inspectFile(const QString &path, bool *exists, bool *writeProtected, QString *reason)
{
    return inspect(path, exists, writeProtected, reason, true);
}

// Returns true even when the folder is refused: the answer is in *refused, with *reason set along
// with it, so a caller must look at both.
bool inspectFolder(const QString &path, bool *refused, bool *readOnlyFileSystem, QString *reason)
{
    *refused = false;
    *readOnlyFileSystem = false;
    const QByteArray name = nativePath(path);
    // Making, renaming or removing an entry needs the right to write to the folder and the right
    // to enter it.
    if (systemCall("access", name,
                   [&] { return ::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS); }) == 0)
        return true;
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        *refused = true;
        *readOnlyFileSystem = errno == EROFS;
        *reason = germanReason(errno);
    }
    // Any other failure (a folder that is gone, say) shows at the first
    // file made there, with the file's name.
    return true;
}

bool followLinks(const QString &path, QString *target, QString *reason)
{
    QString current = path;
    // The limit ends a circle of links. A name that does not exist also ends the chain and is a
    // valid result: it is where a new file would be made.
    for (int depth = 0; depth < 40; ++depth) {
        const QByteArray name = nativePath(current);
        struct stat status;
        if (statusOf("lstat", name, &status) != 0) {
            if (errno != ENOENT)
                return failed(reason);
            break;
        }
        if (!S_ISLNK(status.st_mode))
            break;
        // readlink() writes no end mark and returns the length, so the buffer is cut to that
        // length below.
        QByteArray link(int(PATH_MAX), '\0');
        const ssize_t length =
            systemCall("readlink", name, [&] { return ::readlink(name.constData(), link.data(), size_t(link.size())); });
        if (length < 0)
            return failed(reason);
        link.truncate(int(length));
        // A relative link counts from the folder the link is in: /a/b/l with the content ../c
        // leads to /a/b/../c, which is cleaned to /a/c at the end. An absolute one replaces the
        // path.
        current = QDir(QFileInfo(current).absolutePath()).absoluteFilePath(QFile::decodeName(link));
    }
    *target = QDir::cleanPath(QFileInfo(current).absoluteFilePath());
    return true;
}

// Collects the missing folders from the bottom up and makes them from the top down, each for the
// user alone (0700). made is only appended to, so after a failure it tells which folders are there
// already and can be removed again.
bool makeFolders(const QString &path, QStringList *made, QString *reason)
{
    QStringList missing;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct stat status;
        if (statusOf("stat", nativePath(folder), &status) == 0)
            break;
        if (errno != ENOENT)
            return failed(reason);
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &each : qAsConst(missing)) {
        const QByteArray name = nativePath(each);
        if (systemCall("mkdir", name, [&] { return ::mkdir(name.constData(), 0700); }) != 0 && errno != EEXIST)
            return failed(reason);
        made->append(each);
    }
    return true;
}

bool makePrivate(const QString &path, QString *reason)
{
    const QByteArray name = nativePath(path);
    struct stat status;
    if (statusOf("stat", name, &status) != 0)
        return errno == ENOENT || failed(reason);
    // Leaves alone what is not a folder, what belongs to another user, and a folder that is
    // private already; the last saves a needless change.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) == 0)
        return true;
    // Takes all access from group and others and keeps the rest: 0755 becomes 0700, 02750 becomes
    // 02700.
    return systemCall("chmod", name, [&] { return ::chmod(name.constData(), status.st_mode & 07700); }) == 0
        || failed(reason);
}

// Brings the entries of the folder onto the disk, that is, the names made, renamed or removed in
// it. The fsync of a file covers its content but need not cover its name, so this has to follow
// replaceFile() before a rename can be relied on after a power loss.
bool syncFolder(const QString &path, QString *reason)
{
    const QByteArray name = nativePath(path);
    const int fd = openFile(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(reason);
    // Some file systems cannot sync a folder (EINVAL); their entries are
    // written through already or not at all.
    const bool ok = systemCall("fsync", name, [&] { return ::fsync(fd); }) == 0 || errno == EINVAL || failed(reason);
    return closeAfter(fd, name, ok, reason);
}

// A missing folder gives an empty list and is no failure. The names come without their folder.
bool listFiles(const QString &path, const QString &prefix, QStringList *names, QString *reason)
{
    names->clear();
    const QByteArray name = nativePath(path);
    const int fd = openFile(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? true : failed(reason);
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        // The descriptor is still ours when fdopendir() fails, so it is closed here, and errno is
        // saved because closing can change it.
        const int error = errno;
        closeFile(fd, name);
        errno = error;
        return failed(reason);
    }
    const QByteArray start = QFile::encodeName(prefix);
    // The whole listing counts as one call.
    QStringList found;
    const bool ok = systemCall("readdir", name, [&] {
        for (;;) {
            // readdir() returns null both at the end and on an error, and only errno tells them
            // apart, so it must be 0 before each call.
            errno = 0;
            const dirent *entry = ::readdir(folder);
            if (!entry)
                return errno == 0 ? 0 : -1;
            const QByteArray entryName(entry->d_name);
            if (entryName.startsWith(start))
                found.append(QFile::decodeName(entryName));
        }
    }) == 0 || failed(reason);
    // After a reading error names stays empty, so that a part of the listing is not taken for the
    // whole.
    if (ok)
        *names = found;
    // closedir closes fd as well.
    if (systemCall("close", name, [&] { return ::closedir(folder); }) != 0 && ok)
        return failed(reason);
    return ok;
}

#endif

} // namespace FileSystem
