// A serial queue whose thread the system will not start: the submission fails with
// std::system_error and keeps nothing, the queue stays usable, and once threads can be started
// again the next submission runs. The thread is refused the way it is under `ulimit -v`: a child
// process lowers its address-space limit below what a thread's stack needs.
#include "foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace dispatch_thread_start {

// Bytes mapped by this process now.
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// Runs `body` in a child process and answers its exit status (-1 for a signal).
template <typename Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DispatchThreadStart, ASerialQueueThatCannotStartItsThreadRefusesTheBlockAndTriesAgainLater) {
    const int status = inChild([] {
        qv::SerialQueue queue("refused");
        // New threads get stacks of a size no thread had before, so that no stack an earlier
        // test's thread left in the C library's cache can serve them without a new mapping.
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, std::size_t(24) << 20) != 0 ||
            ::pthread_setattr_default_np(&attr) != 0)
            return 14;
        rlimit original{};
        ::getrlimit(RLIMIT_AS, &original);
        // Room for small allocations, none for a thread's stack (8 MB here).
        const rlim_t tight = mappedBytes() + (rlim_t(2) << 20);
        const rlimit limit{tight, original.rlim_max};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        std::atomic<int> ran{0};
        bool refused = false;
        try {
            queue.async([&] { ran += 1; });
        } catch (const std::system_error&) {
            refused = true;
        }
        if (::setrlimit(RLIMIT_AS, &original) != 0) return 11;
        if (!refused) return 12;
        // The refused block was not kept: only the next one runs, once a thread can start.
        std::atomic<bool> done{false};
        queue.async([&] {
            ran += 10;
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queue.sync([] {});
        return ran == 10 ? 0 : 13;
    });
    // 10, 11, 14: the child could not be set up; 12: the block was taken without a thread; 13: the
    // refused block ran later, or the next one never did.
    EXPECT_EQ(status, 0);
}

}  // namespace dispatch_thread_start
