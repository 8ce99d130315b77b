#include "filesystem.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSystem {

namespace {

enum class Cause { AccessDenied, ReadOnly, Full, Folder, InUse, Missing, Other };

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

// Closes fd, keeping the reason of an earlier failure.
bool closeAfter(int fd, bool ok, QString *reason)
{
    if (::close(fd) != 0 && ok)
        return failed(reason);
    return ok;
}

#endif

} // namespace

QString germanReason(int code)
{
    return reasonFor(causeOf(code), code);
}

#ifdef Q_OS_WIN

bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason)
{
    *exists = false;
    bytes->clear();
    const std::wstring name = nativePath(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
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
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0)
        bytes->append(buffer, int(got));
    if (!ok)
        failed(reason);
    CloseHandle(file);
    return ok;
}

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
        ok = WriteFile(file, data, DWORD(qMin<qint64>(left, 1 << 20)), &written, nullptr);
        data += written;
        left -= written;
    }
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

bool keepAs(const QString &path, const QString &keep, QString *reason)
{
    if (!removeFile(keep, reason))
        return false;
    if (CreateHardLinkW(nativePath(keep).c_str(), nativePath(path).c_str(), nullptr))
        return true;
    bool exists;
    QByteArray bytes;
    return readFile(path, &exists, &bytes, reason) && writeFileToDisk(keep, bytes, reason, path);
}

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

bool fileExists(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Renaming with MOVEFILE_WRITE_THROUGH has brought the entries onto the disk.
bool syncFolder(const QString &, QString *)
{
    return true;
}

#else

bool readFile(const QString &path, bool *exists, QByteArray *bytes, QString *reason)
{
    *exists = false;
    bytes->clear();
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? true : failed(reason);
    *exists = true;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = failed(reason);
        if (got <= 0)
            break;
        bytes->append(buffer, int(got));
    }
    return closeAfter(fd, ok, reason);
}

bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *reason, const QString &permissionsOf)
{
    const QByteArray name = nativePath(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(reason);
    bool ok = true;
    struct stat model;
    if (!permissionsOf.isEmpty() && ::stat(nativePath(permissionsOf).constData(), &model) == 0)
        ok = ::fchmod(fd, model.st_mode & 07777) == 0 || failed(reason);
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (ok && left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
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
    if (ok && ::fsync(fd) != 0)
        ok = failed(reason);
    return closeAfter(fd, ok, reason);
}

bool replaceFile(const QString &from, const QString &to, QString *reason)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 || failed(reason);
}

bool keepAs(const QString &path, const QString &keep, QString *reason)
{
    if (!removeFile(keep, reason))
        return false;
    if (::link(nativePath(path).constData(), nativePath(keep).constData()) == 0)
        return true;
    switch (errno) {
    case EXDEV: // path is a mount point of its own
    case EPERM: // a file system without hard links
    case EOPNOTSUPP:
    case EMLINK:
        break;
    default:
        return failed(reason);
    }
    bool exists;
    QByteArray bytes;
    return readFile(path, &exists, &bytes, reason) && writeFileToDisk(keep, bytes, reason, path);
}

bool removeFile(const QString &path, QString *reason)
{
    return ::unlink(nativePath(path).constData()) == 0 || errno == ENOENT || failed(reason);
}

bool fileExists(const QString &path)
{
    struct stat status;
    return ::lstat(nativePath(path).constData(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool syncFolder(const QString &path, QString *reason)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(reason);
    // Some file systems cannot sync a folder (EINVAL); their entries are
    // written through already or not at all.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || failed(reason);
    return closeAfter(fd, ok, reason);
}

#endif

} // namespace FileSystem
