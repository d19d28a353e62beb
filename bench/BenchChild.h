#pragma once
// Running one child process for the merge benchmarks, which measure each merge in a process of its
// own: the peak resident memory and the processor time that wait4 reports then belong to the merge
// alone.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// User plus system time, every thread.
inline double processorSeconds(const struct rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct ChildRun {
    int status = -1;           // exit status; -1 when it did not run or did not exit
    double wallSeconds = -1;   // from the spawn to its end
    struct rusage usage {};    // its processor time and peak resident memory
    std::string out;           // what it wrote on stdout, when asked for
};

// Runs `args` (the program looked up on PATH) with stderr discarded and stdout discarded or, with
// `captureOut`, read into `out`.
inline ChildRun runChild(const std::vector<std::string>& args, bool captureOut = false) {
    ChildRun r;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (captureOut && pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOut) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) close(fds[1]);
    if (rc != 0) {
        if (captureOut) close(fds[0]);
        return r;
    }
    if (captureOut) {
        char buf[256];
        for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(k));
        close(fds[0]);
    }
    int status = 0;
    if (wait4(pid, &status, 0, &r.usage) < 0) return r;
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace bench
