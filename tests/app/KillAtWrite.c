/* Loaded into the program under test (LD_PRELOAD), this kills it at an exact point of its write:
 * a watch on the folder from outside sees the point only after the program has gone past it, and
 * a loaded machine lets the program finish before the signal lands.
 *
 *   ORVANE_KILL_FOLDER  the folder whose files are watched
 *   ORVANE_KILL_AT      "make" (a file created there) or "write" (a call writing to a file there)
 *   ORVANE_KILL_NTH     which of those calls, from 1
 *
 * The program kills itself with SIGKILL before the Nth call does anything, so its end is the same
 * as a kill from outside at that moment. Every call is passed on to the C library unchanged.
 *
 * It also keeps a record of the order in which the program makes the files of the folder durable:
 *
 *   ORVANE_TRACE_TO     a file (outside the folder) to which each flush of a file in the folder
 *                       ("fsync PATH", "fdatasync PATH") and each rename from or to it ("rename FROM
 *                       TO") is appended as a line, in call order, before the call is made */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int counted; /* calls of the watched kind so far */

static int watching(const char* kind) {
    const char* at = getenv("ORVANE_KILL_AT");
    return at && strcmp(at, kind) == 0 && getenv("ORVANE_KILL_FOLDER");
}

static void countAndMaybeDie(void) {
    const char* nth = getenv("ORVANE_KILL_NTH");
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) == (nth ? atoi(nth) : 1)) raise(SIGKILL);
}

/* Whether `path` names a file directly in the watched folder. */
static int inFolder(const char* path) {
    const char* folder = getenv("ORVANE_KILL_FOLDER");
    const size_t n = strlen(folder);
    return path && strncmp(path, folder, n) == 0 && path[n] == '/' && path[n + 1] != '\0' &&
           strchr(path + n + 1, '/') == NULL;
}

static int fdInFolder(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, path, sizeof path - 1);
    if (len <= 0) return 0;
    path[len] = '\0';
    return inFolder(path);
}

static void beforeWrite(int fd) {
    if (watching("write") && fdInFolder(fd)) countAndMaybeDie();
}

/* A file is made when the call that opened it has returned: it exists, empty, under its name. */
static int afterMake(int fd) {
    if (fd >= 0 && watching("make") && fdInFolder(fd)) countAndMaybeDie();
    return fd;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void trace(const char* call, const char* path, const char* to) {
    const char* record = getenv("ORVANE_TRACE_TO");
    if (!record || !getenv("ORVANE_KILL_FOLDER")) return;
    char line[3 * PATH_MAX];
    const int n = snprintf(line, sizeof line, to ? "%s %s %s\n" : "%s %s\n", call, path, to);
    if (n <= 0 || (size_t)n >= sizeof line) return;
    const int fd = REAL(open)(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    REAL(write)(fd, line, (size_t)n);
    close(fd);
}

static void traceFlush(const char* call, int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, path, sizeof path - 1);
    if (len <= 0 || !getenv("ORVANE_KILL_FOLDER")) return;
    path[len] = '\0';
    if (inFolder(path)) trace(call, path, NULL);
}

static void traceRename(const char* from, const char* to) {
    if (getenv("ORVANE_KILL_FOLDER") && (inFolder(from) || inFolder(to))) trace("rename", from, to);
}

int fsync(int fd) {
    traceFlush("fsync", fd);
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    traceFlush("fdatasync", fd);
    return REAL(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
    traceRename(from, to);
    return REAL(rename)(from, to);
}

/* Relative names against another folder are recorded as given. */
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    traceRename(from, to);
    return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    traceRename(from, to);
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

ssize_t write(int fd, const void* buf, size_t n) {
    beforeWrite(fd);
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    beforeWrite(fd);
    return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    beforeWrite(fd);
    return REAL(pwrite64)(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    beforeWrite(fd);
    return REAL(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
    beforeWrite(fd);
    return REAL(pwritev)(fd, iov, count, at);
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
    beforeWrite(fileno(f));
    return REAL(fwrite)(buf, size, count, f);
}

/* The C library's own calls (mkstemp's open, fopen's, fwrite's flush) go past these wrappers,
 * so the calls that make files are wrapped as the program sees them. */
static int creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

static mode_t modeOf(int flags, va_list ap) { return creates(flags) ? va_arg(ap, mode_t) : 0; }

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    const int fd = REAL(open)(path, flags, mode);
    return creates(flags) ? afterMake(fd) : fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    const int fd = REAL(open64)(path, flags, mode);
    return creates(flags) ? afterMake(fd) : fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    const int fd = REAL(openat)(dir, path, flags, mode);
    return creates(flags) ? afterMake(fd) : fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    const int fd = REAL(openat64)(dir, path, flags, mode);
    return creates(flags) ? afterMake(fd) : fd;
}

int creat(const char* path, mode_t mode) { return afterMake(REAL(creat)(path, mode)); }

int mkstemp(char* pattern) { return afterMake(REAL(mkstemp)(pattern)); }

int mkstemps(char* pattern, int suffix) { return afterMake(REAL(mkstemps)(pattern, suffix)); }

int mkostemp(char* pattern, int flags) { return afterMake(REAL(mkostemp)(pattern, flags)); }

int mkostemps(char* pattern, int suffix, int flags) { return afterMake(REAL(mkostemps)(pattern, suffix, flags)); }

static FILE* afterMakeFile(FILE* f, const char* mode) {
    if (f && (strchr(mode, 'w') || strchr(mode, 'a'))) afterMake(fileno(f));
    return f;
}

FILE* fopen(const char* path, const char* mode) { return afterMakeFile(REAL(fopen)(path, mode), mode); }

FILE* fopen64(const char* path, const char* mode) { return afterMakeFile(REAL(fopen64)(path, mode), mode); }
