/* Loaded into the program under test (LD_PRELOAD), this makes thread creation fail from a given
 * call on, as it does when the system has no memory left for a thread's stack or the process is
 * at its thread limit: pthread_create answers EAGAIN without starting anything.
 *
 *   ORVANE_FAIL_THREADS_FROM   the first call that fails, from 1 (unset: none fails)
 *   ORVANE_FAIL_THREADS_WHILE  a file: every call fails while it exists (a test makes it at the
 *                              moment it wants the system to run out, and may remove it again)
 *   ORVANE_COUNT_THREADS_TO    a file that receives the number of calls made, rewritten at each
 *
 * Only the calls made once main() has started count: the libraries' own start-up threads come
 * before the program can do anything about them. Every call that does not fail goes to the C
 * library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int started; /* main() has been entered */
static int counted; /* calls since */

static void record(int n) {
    const char* to = getenv("ORVANE_COUNT_THREADS_TO");
    if (!to) return;
    const int fd = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    const int len = snprintf(text, sizeof text, "%d\n", n);
    if (len > 0) (void)!write(fd, text, (size_t)len);
    close(fd);
}

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static CreateFn real;
    if (!real) real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    if (__atomic_load_n(&started, __ATOMIC_SEQ_CST)) {
        const int n = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
        record(n);
        const char* from = getenv("ORVANE_FAIL_THREADS_FROM");
        if (from && *from && n >= atoi(from)) return EAGAIN;
        const char* flag = getenv("ORVANE_FAIL_THREADS_WHILE");
        if (flag && *flag && access(flag, F_OK) == 0) return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

static void mainStarts(void) {
    __atomic_store_n(&started, 1, __ATOMIC_SEQ_CST);
    record(0);
}

#include "PreloadMain.h"
