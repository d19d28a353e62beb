#pragma once
// Tests that talk over D-Bus need a session bus of their own: a bus shared with other tests
// running at the same time would carry their signals too. Such a test runs itself again under
// dbus-run-session (one private bus for that run) and passes when that run passes; inside, the
// test body runs. What that run printed is shown when it fails: its own assertions and logs are
// the only account of why.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// True when the caller should run the body here; otherwise the body has run on a private bus and
// its outcome is recorded.
inline bool runOnSessionBus() {
    if (const char* inside = std::getenv("ORVANE_PRIVATE_BUS"); inside && std::string(inside) == "1") return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const char* tmp = std::getenv("TMPDIR");
    std::string output = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-private-bus-XXXXXX";
    const int fd = ::mkstemp(output.data());
    if (fd >= 0) ::close(fd);
    const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX ORVANE_PRIVATE_BUS=1 dbus-run-session -- /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=" + filter + " >" +
                                (fd >= 0 ? output : std::string("/dev/null")) + " 2>&1";
    const int status = std::system(command.c_str());
    std::string printed;
    if (fd >= 0) {
        std::ifstream in(output, std::ios::binary);
        printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(output.c_str());
    }
    const std::string how = status == -1                ? "could not be started"
                            : WIFSIGNALED(status)       ? "was killed by signal " + std::to_string(WTERMSIG(status))
                            : WEXITSTATUS(status) != 0  ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                                        : "passed";
    EXPECT_EQ(status, 0) << "the run under dbus-run-session " << how << ": " << command
                         << "\n--- what it printed:\n"
                         << printed << "--- end of its output";
    return false;
}
