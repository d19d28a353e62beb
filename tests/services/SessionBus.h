#pragma once
// Tests that talk over D-Bus need a session bus of their own. When the process has none, the
// test runs itself again under dbus-run-session (one private bus for that run) and passes when
// that run passes; inside, the test body runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

inline bool hasSessionBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// Returns true when the caller should run the body here; otherwise it has run it elsewhere and
// recorded the outcome.
inline bool runOnSessionBus() {
    if (hasSessionBus()) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX dbus-run-session -- /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=" + filter + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "under dbus-run-session: " << command;
    return false;
}
