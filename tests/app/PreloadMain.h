/* For a library loaded into the program under test (LD_PRELOAD): the C library calls the program's
 * main() through __libc_start_main, which this defines so that the includer's mainStarts() runs
 * just before main(), marking the moment from which the program's own calls count. */
#include <dlfcn.h>

static void mainStarts(void);

typedef int (*MainFn)(int, char**, char**);
static MainFn programMain;

static int startingMain(int argc, char** argv, char** envp) {
    mainStarts();
    return programMain(argc, argv, envp);
}

typedef int (*StartFn)(MainFn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd) {
    const StartFn real = (StartFn)dlsym(RTLD_NEXT, "__libc_start_main");
    programMain = main;
    return real(startingMain, argc, argv, init, fini, rtldFini, stackEnd);
}
