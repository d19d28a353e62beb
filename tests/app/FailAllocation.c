/* Loaded into the program under test (LD_PRELOAD), this makes large allocations fail from a given
 * one on, as they do when the process has used what it may take: malloc and its kin answer NULL
 * with ENOMEM, so operator new throws std::bad_alloc and OpenCV reports its own out-of-memory
 * error, each where the program would meet it.
 *
 *   ORVANE_FAIL_ALLOCATIONS_FROM   the first large allocation that fails, from 1 (unset: none)
 *   ORVANE_LARGE_ALLOCATION        the size from which an allocation counts, in bytes (1 MiB)
 *   ORVANE_COUNT_ALLOCATIONS_TO    a file that receives the number of large allocations made,
 *                                  written when the program ends
 *
 * Only the allocations made once main() has started count. Every allocation that does not fail
 * goes straight to the C library's own allocator (its __libc_ entry points): looking the functions
 * up with dlsym would allocate in turn. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static int started;    /* main() has been entered */
static long counted;   /* large allocations since */
static long failFrom;  /* 0: none fails */
static size_t large = (size_t)1 << 20;

/* Whether this allocation of `bytes` is to fail. */
static int refuse(size_t bytes) {
    if (!__atomic_load_n(&started, __ATOMIC_SEQ_CST) || bytes < large) return 0;
    const long n = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
    if (failFrom > 0 && n >= failFrom) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t bytes) { return refuse(bytes) ? NULL : __libc_malloc(bytes); }

void* calloc(size_t n, size_t size) {
    if (size && n > (size_t)-1 / size) return __libc_calloc(n, size);
    return refuse(n * size) ? NULL : __libc_calloc(n, size);
}

void* realloc(void* p, size_t bytes) { return refuse(bytes) ? NULL : __libc_realloc(p, bytes); }

void* memalign(size_t alignment, size_t bytes) { return refuse(bytes) ? NULL : __libc_memalign(alignment, bytes); }

void* aligned_alloc(size_t alignment, size_t bytes) { return memalign(alignment, bytes); }

int posix_memalign(void** out, size_t alignment, size_t bytes) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (refuse(bytes)) return ENOMEM;
    void* p = __libc_memalign(alignment, bytes);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t bytes) { return memalign((size_t)sysconf(_SC_PAGESIZE), bytes); }

static void recordCount(void) {
    const char* to = getenv("ORVANE_COUNT_ALLOCATIONS_TO");
    if (!to) return;
    const int fd = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    const int len = snprintf(text, sizeof text, "%ld\n", __atomic_load_n(&counted, __ATOMIC_SEQ_CST));
    if (len > 0) (void)!write(fd, text, (size_t)len);
    close(fd);
}

static void mainStarts(void) {
    const char* from = getenv("ORVANE_FAIL_ALLOCATIONS_FROM");
    const char* size = getenv("ORVANE_LARGE_ALLOCATION");
    if (from && *from) failFrom = atol(from);
    if (size && *size) large = (size_t)atoll(size);
    atexit(recordCount);
    __atomic_store_n(&started, 1, __ATOMIC_SEQ_CST);
}

#include "PreloadMain.h"
