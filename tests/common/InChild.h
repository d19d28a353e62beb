#pragma once
// Runs part of a test in a child process of its own, for what must concern it alone: a limit, a
// private mount, a kill, permissions given up for good.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace inchild {

struct Ending {
    int signal = 0;    // the signal that ended the child, or 0
    std::string said;  // what it wrote to its pipe
};

// Runs `body` in a child process; what it answers comes back through a pipe.
inline Ending run(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {-1, "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string said = body();
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(fds[1], said.data() + done, said.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Ending ending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) ending.said.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

}  // namespace inchild
