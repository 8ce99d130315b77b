/* Makes one file-system call of a program fail, or kills the program just
 * before or just after it, from outside the program: loaded into it with
 * LD_PRELOAD, it stands in for the C library's calls below and counts those
 * that touch a path under one folder. The program's own test hook counts
 * the calls the program knows it makes; this one also sees the calls made
 * for it by Qt and by the C library's wrappers.
 *
 *   FAULT_PRELOAD_UNDER  the folder (a path prefix); calls elsewhere are
 *                        neither counted nor changed
 *   FAULT_PRELOAD_LOG    a file to which each counted call is appended as
 *                        "kind path"
 *   FAULT_PRELOAD_RULE   "kind number action": the number-th call of that
 *                        kind (open, close, read, write, rename, unlink,
 *                        link, mkdir, rmdir, access, stat, fsync, fchown,
 *                        fchmod) fails with EIO ("fail"), or the program
 *                        kills itself with SIGKILL just before it
 *                        ("kill-before") or just after it ("kill-after")
 *
 * Calls on a descriptor count when the descriptor was opened under the
 * folder. Written in C, without any allocation, so that it is safe in
 * every call it stands in for. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { MaxDescriptors = 65536, KindCount = 14 };

static const char *const kinds[KindCount] = {"open",  "close", "read",   "write", "rename", "unlink", "link",
                                             "mkdir", "rmdir", "access", "stat",  "fsync",  "fchown", "fchmod"};

static unsigned char watched[MaxDescriptors];
static int counts[KindCount];
static int configured;
static char under[4096];
static size_t underLength;
static char logPath[4096];
static int ruleKind = -1;
static int ruleNumber;
static char ruleAction[32];

static int kindIndex(const char *kind)
{
    for (int i = 0; i < KindCount; ++i) {
        if (strcmp(kinds[i], kind) == 0)
            return i;
    }
    return -1;
}

static void configure(void)
{
    if (configured)
        return;
    configured = 1;
    const char *text = getenv("FAULT_PRELOAD_UNDER");
    if (text && strlen(text) < sizeof under) {
        strcpy(under, text);
        underLength = strlen(under);
    }
    text = getenv("FAULT_PRELOAD_LOG");
    if (text && strlen(text) < sizeof logPath)
        strcpy(logPath, text);
    text = getenv("FAULT_PRELOAD_RULE");
    if (text) {
        char kind[32];
        if (sscanf(text, "%31s %d %31s", kind, &ruleNumber, ruleAction) == 3)
            ruleKind = kindIndex(kind);
    }
}

/* Whether path (relative ones against the working directory) is under the
 * folder. */
static int isWatched(int dirfd, const char *path)
{
    configure();
    if (underLength == 0 || !path)
        return 0;
    if (path[0] == '/')
        return strncmp(path, under, underLength) == 0;
    if (dirfd != AT_FDCWD)
        return dirfd >= 0 && dirfd < MaxDescriptors && watched[dirfd];
    char cwd[4096];
    if (syscall(SYS_getcwd, cwd, sizeof cwd) < 0)
        return 0;
    return strncmp(cwd, under, underLength) == 0;
}

static int fdWatched(int fd)
{
    configure();
    return fd >= 0 && fd < MaxDescriptors && watched[fd];
}

static void logCall(const char *kind, const char *path)
{
    if (!logPath[0])
        return;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", kind, path ? path : "-");
    if (length > 0)
        syscall(SYS_write, fd, line, (size_t)(length < (int)sizeof line ? length : (int)sizeof line - 1));
    syscall(SYS_close, fd);
}

/* Counts a watched call; returns the action for it: 0 none, 1 fail, 2 kill
 * after. A kill before happens here. */
static int enter(const char *kind, const char *path)
{
    const int index = kindIndex(kind);
    const int number = ++counts[index];
    logCall(kind, path);
    if (index != ruleKind || number != ruleNumber)
        return 0;
    if (strcmp(ruleAction, "kill-before") == 0)
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    if (strcmp(ruleAction, "kill-after") == 0)
        return 2;
    return strcmp(ruleAction, "fail") == 0 ? 1 : 0;
}

static void leave(int action)
{
    if (action == 2)
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

#define REAL(name) static __typeof__(name) *real_##name; if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

/* A call on a path: counted when the path is watched. */
#define PATH_CALL(kind, dirfd, path, call)                                                                           \
    do {                                                                                                             \
        if (!isWatched(dirfd, path))                                                                                 \
            return call;                                                                                             \
        const int action = enter(kind, path);                                                                        \
        if (action == 1) {                                                                                           \
            errno = EIO;                                                                                             \
            return -1;                                                                                               \
        }                                                                                                            \
        __typeof__(call) result = call;                                                                             \
        const int saved = errno;                                                                                     \
        leave(action);                                                                                               \
        errno = saved;                                                                                               \
        return result;                                                                                               \
    } while (0)

/* A call on a descriptor opened under the folder. */
#define FD_CALL(kind, fd, call)                                                                                      \
    do {                                                                                                             \
        if (!fdWatched(fd))                                                                                          \
            return call;                                                                                             \
        const int action = enter(kind, "(descriptor)");                                                              \
        if (action == 1) {                                                                                           \
            errno = EIO;                                                                                             \
            return -1;                                                                                               \
        }                                                                                                            \
        __typeof__(call) result = call;                                                                             \
        const int saved = errno;                                                                                     \
        leave(action);                                                                                               \
        errno = saved;                                                                                               \
        return result;                                                                                               \
    } while (0)

static int opened(int dirfd, const char *path, int fd)
{
    if (fd >= 0 && fd < MaxDescriptors)
        watched[fd] = (unsigned char)isWatched(dirfd, path);
    return fd;
}

static int openAt(int dirfd, const char *path, int flags, mode_t mode)
{
    if (!isWatched(dirfd, path))
        return opened(dirfd, path, (int)syscall(SYS_openat, dirfd, path, flags, mode));
    const int action = enter("open", path);
    if (action == 1) {
        errno = EIO;
        return -1;
    }
    const int fd = opened(dirfd, path, (int)syscall(SYS_openat, dirfd, path, flags, mode));
    const int saved = errno;
    leave(action);
    errno = saved;
    return fd;
}

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags | O_LARGEFILE, mode);
}

int close(int fd)
{
    REAL(close);
    if (!fdWatched(fd))
        return real_close(fd);
    const int action = enter("close", "(descriptor)");
    watched[fd] = 0;
    /* The descriptor is freed even when the call is made to fail, as the
     * kernel frees it on any error. */
    const int result = real_close(fd);
    leave(action);
    if (action == 1) {
        errno = EIO;
        return -1;
    }
    return result;
}

ssize_t read(int fd, void *buffer, size_t size)
{
    REAL(read);
    FD_CALL("read", fd, real_read(fd, buffer, size));
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    REAL(write);
    FD_CALL("write", fd, real_write(fd, buffer, size));
}

int fsync(int fd)
{
    REAL(fsync);
    FD_CALL("fsync", fd, real_fsync(fd));
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    FD_CALL("fsync", fd, real_fdatasync(fd));
}

int fchown(int fd, uid_t owner, gid_t group)
{
    REAL(fchown);
    FD_CALL("fchown", fd, real_fchown(fd, owner, group));
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod);
    FD_CALL("fchmod", fd, real_fchmod(fd, mode));
}

int rename(const char *from, const char *to)
{
    REAL(rename);
    PATH_CALL("rename", AT_FDCWD, to, real_rename(from, to));
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    REAL(renameat);
    PATH_CALL("rename", toDir, to, real_renameat(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2);
    PATH_CALL("rename", toDir, to, real_renameat2(fromDir, from, toDir, to, flags));
}

int unlink(const char *path)
{
    REAL(unlink);
    PATH_CALL("unlink", AT_FDCWD, path, real_unlink(path));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    REAL(unlinkat);
    PATH_CALL("unlink", dirfd, path, real_unlinkat(dirfd, path, flags));
}

int link(const char *from, const char *to)
{
    REAL(link);
    PATH_CALL("link", AT_FDCWD, to, real_link(from, to));
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    REAL(linkat);
    PATH_CALL("link", toDir, to, real_linkat(fromDir, from, toDir, to, flags));
}

int mkdir(const char *path, mode_t mode)
{
    REAL(mkdir);
    PATH_CALL("mkdir", AT_FDCWD, path, real_mkdir(path, mode));
}

int rmdir(const char *path)
{
    REAL(rmdir);
    PATH_CALL("rmdir", AT_FDCWD, path, real_rmdir(path));
}

int access(const char *path, int mode)
{
    REAL(access);
    PATH_CALL("access", AT_FDCWD, path, real_access(path, mode));
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    REAL(faccessat);
    PATH_CALL("access", dirfd, path, real_faccessat(dirfd, path, mode, flags));
}

int euidaccess(const char *path, int mode)
{
    REAL(euidaccess);
    PATH_CALL("access", AT_FDCWD, path, real_euidaccess(path, mode));
}

int stat(const char *path, struct stat *status)
{
    REAL(stat);
    PATH_CALL("stat", AT_FDCWD, path, real_stat(path, status));
}

int lstat(const char *path, struct stat *status)
{
    REAL(lstat);
    PATH_CALL("stat", AT_FDCWD, path, real_lstat(path, status));
}

int stat64(const char *path, struct stat64 *status)
{
    REAL(stat64);
    PATH_CALL("stat", AT_FDCWD, path, real_stat64(path, status));
}

int lstat64(const char *path, struct stat64 *status)
{
    REAL(lstat64);
    PATH_CALL("stat", AT_FDCWD, path, real_lstat64(path, status));
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *status)
{
    REAL(statx);
    PATH_CALL("stat", dirfd, path, real_statx(dirfd, path, flags, mask, status));
}
