// A serial queue whose thread the system will not start: its blocks run in order, one at a time,
// on a thread of a global queue; when not even a global queue has a thread, the submission fails
// with std::system_error and keeps nothing, the queue stays usable, and once threads can be
// started again the next submission runs. The thread is refused the way it is under `ulimit -v`:
// the process lowers its address-space limit below what a thread's stack needs.
//
// Each case runs in a fresh process (this program again, running only that case's child), so
// that no global queue has threads from an earlier test.
#include "foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace dispatch_thread_start {

constexpr const char* kChild = "ORVANE_DISPATCH_THREAD_START_CHILD";

// Bytes mapped by this process now.
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// No new thread can be had while one lives: room for small allocations, none for a thread's stack.
class NoNewThreads {
public:
    NoNewThreads() {
        // New threads get stacks of a size no thread had before, so that no stack an earlier
        // thread left in the C library's cache can serve them without a new mapping.
        pthread_attr_t attr;
        ok_ = ::pthread_attr_init(&attr) == 0 && ::pthread_attr_setstacksize(&attr, std::size_t(24) << 20) == 0 &&
              ::pthread_setattr_default_np(&attr) == 0 && ::getrlimit(RLIMIT_AS, &original_) == 0;
        const rlimit tight{mappedBytes() + (rlim_t(2) << 20), original_.rlim_max};
        ok_ = ok_ && ::setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~NoNewThreads() { ::setrlimit(RLIMIT_AS, &original_); }
    bool ok() const { return ok_; }

private:
    rlimit original_{};
    bool ok_ = false;
};

// The child's cases; each answers 0 when the queue behaved, another number saying what went wrong.
int blocksRunOnAGlobalQueuesThread() {
    // A global queue with a thread, as the program has from its start.
    std::promise<void> started;
    qv::globalQueue().async([&] { started.set_value(); });
    started.get_future().wait();
    qv::SerialQueue queue("borrowing");
    std::string order;
    std::promise<void> done;
    {
        NoNewThreads none;
        if (!none.ok()) return 10;
        try {
            queue.async([&] { order += "a"; });
            queue.async([&] {
                // Held by this block: the queue is the current one, its thread or not.
                order += queue.isCurrent() ? "b" : "?";
            });
            // Waits for the blocks before it, then runs here with the queue held.
            queue.sync([&] { order += "c"; });
            queue.async([&] {
                order += "d";
                done.set_value();
            });
        } catch (const std::system_error&) {
            return 12;
        }
        done.get_future().wait();
    }
    return order == "abcd" ? 0 : 13;
}

int aSyncCallerRunsTheBlocksBeforeIt() {
    // A global queue with one thread, which no other can join.
    std::promise<void> started;
    qv::globalQueue().async([&] { started.set_value(); });
    started.get_future().wait();
    qv::SerialQueue queue("helped");
    std::string order;
    std::promise<void> done;
    {
        NoNewThreads none;
        if (!none.ok()) return 10;
        // The global queue's only thread runs this block: the serial queue's blocks wait behind
        // it for that thread, while it waits on the serial queue.
        qv::globalQueue().async([&] {
            try {
                queue.async([&] { order += "a"; });
                queue.sync([&] { order += "b"; });
            } catch (const std::system_error&) {
                order += "refused";
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    return order == "ab" ? 0 : 13;
}

int aQueueWithoutAnyThreadRefusesTheBlockAndTriesAgainLater() {
    qv::SerialQueue queue("refused");
    std::atomic<int> ran{0};
    bool refused = false;
    {
        NoNewThreads none;
        if (!none.ok()) return 10;
        try {
            queue.async([&] { ran += 1; });
        } catch (const std::system_error&) {
            refused = true;
        }
    }
    if (!refused) return 12;
    // The refused block was not kept: only the next one runs, once a thread can start.
    std::promise<void> done;
    queue.async([&] {
        ran += 10;
        done.set_value();
    });
    done.get_future().wait();
    queue.sync([] {});
    return ran == 10 ? 0 : 13;
}

// The child's side: one case, its answer as the exit status.
[[maybe_unused]] const bool childRegistered = [] {
    if (!std::getenv(kChild)) return false;
    ::testing::RegisterTest("DispatchThreadStartChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* {
                                struct Child : ::testing::Test {
                                    void TestBody() override {
                                        const std::string name = std::getenv(kChild);
                                        const int status = name == "borrow" ? blocksRunOnAGlobalQueuesThread()
                                                           : name == "help" ? aSyncCallerRunsTheBlocksBeforeIt()
                                                           : name == "none"
                                                               ? aQueueWithoutAnyThreadRefusesTheBlockAndTriesAgainLater()
                                                               : 14;
                                        std::fflush(nullptr);
                                        ::_exit(status);
                                    }
                                };
                                return new Child;
                            });
    return true;
}();

// This program again with `which` as the child's case; its exit status (-1 for a signal).
int inChild(const char* which) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChild, which, 1);
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        char filter[] = "--gtest_filter=DispatchThreadStartChild.*";
        char* argv[] = {const_cast<char*>(self.c_str()), filter, nullptr};
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    // A queue that waits for good fails the case instead of holding up the run.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 10, 14: the child could not be set up; 12: the submission threw though a global queue had a
// thread; 13: the blocks did not all run, in order, with the queue held.
TEST(DispatchThreadStart, ASerialQueueThatCannotStartItsThreadRunsItsBlocksOnAGlobalQueuesThread) {
    EXPECT_EQ(inChild("borrow"), 0);
}

// 10, 14: the child could not be set up; 13: the blocks did not run in order (or were refused);
// -2: the queue waited for good.
TEST(DispatchThreadStart, ASyncCallerRunsTheBlocksBeforeItWhenTheSharedThreadIsItsOwn) {
    EXPECT_EQ(inChild("help"), 0);
}

// 10, 14: the child could not be set up; 12: the block was taken without a thread; 13: the
// refused block ran later, or the next one never did.
TEST(DispatchThreadStart, AQueueThatCanHaveNoThreadAtAllRefusesTheBlockAndTriesAgainLater) {
    EXPECT_EQ(inChild("none"), 0);
}

}  // namespace dispatch_thread_start
