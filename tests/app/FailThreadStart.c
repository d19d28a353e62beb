/* Loaded into the program under test (LD_PRELOAD), this makes thread creation fail from a given
 * call on, as it does when the system has no memory left for a thread's stack or the process is
 * at its thread limit: pthread_create answers EAGAIN without starting anything. It can also make
 * threads come late, as they do on a loaded machine: the thread is made, but begins to run only
 * a while later.
 *
 *   ORVANE_FAIL_THREADS_FROM   the first call that fails, from 1 (unset: none fails)
 *   ORVANE_FAIL_THREADS_WHILE  a file: every call fails while it exists (a test makes it at the
 *                              moment it wants the system to run out, and may remove it again)
 *   ORVANE_COUNT_THREADS_TO    a file that receives the number of calls made, rewritten at each
 *   ORVANE_DELAY_THREADS_WHILE a file: a thread made while it exists begins to run
 *   ORVANE_DELAY_THREADS_MS    this many milliseconds after it was made (1000 unless given)
 *
 * orvane_late_threads_to_come(), looked up by the program (dlsym), answers how many of the late
 * threads have not begun yet, so that a test can wait for them rather than for a fixed time.
 *
 * Only the calls made once main() has started count: the libraries' own start-up threads come
 * before the program can do anything about them. Every call that does not fail goes to the C
 * library unchanged (a late thread's through a routine that waits, then runs the thread's own). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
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

static int lateToCome; /* late threads made that have not begun */

int orvane_late_threads_to_come(void) { return __atomic_load_n(&lateToCome, __ATOMIC_SEQ_CST); }

struct Late {
    void* (*start)(void*);
    void* arg;
    long ms;
};

static void* beginLate(void* p) {
    struct Late late = *(struct Late*)p;
    free(p);
    struct timespec wait = {late.ms / 1000, (late.ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    __atomic_sub_fetch(&lateToCome, 1, __ATOMIC_SEQ_CST);
    return late.start(late.arg);
}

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
        const char* slow = getenv("ORVANE_DELAY_THREADS_WHILE");
        if (slow && *slow && access(slow, F_OK) == 0) {
            struct Late* late = (struct Late*)malloc(sizeof *late);
            if (!late) return EAGAIN;
            const char* ms = getenv("ORVANE_DELAY_THREADS_MS");
            late->start = start;
            late->arg = arg;
            late->ms = ms && *ms ? atol(ms) : 1000;
            __atomic_add_fetch(&lateToCome, 1, __ATOMIC_SEQ_CST);
            const int r = real(thread, attr, beginLate, late);
            if (r != 0) {
                __atomic_sub_fetch(&lateToCome, 1, __ATOMIC_SEQ_CST);
                free(late);
            }
            return r;
        }
    }
    return real(thread, attr, start, arg);
}

static void mainStarts(void) {
    __atomic_store_n(&started, 1, __ATOMIC_SEQ_CST);
    record(0);
}

#include "PreloadMain.h"
