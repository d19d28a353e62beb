#pragma once
// Tests that talk over D-Bus need a session bus of their own: a bus shared with other tests
// running at the same time would carry their signals too. Such a test runs itself again under
// dbus-run-session (one private bus for that run) and passes when that run passes; inside, the
// test body runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// True when the caller should run the body here; otherwise the body has run on a private bus and
// its outcome is recorded.
inline bool runOnSessionBus() {
    if (const char* inside = std::getenv("ORVANE_PRIVATE_BUS"); inside && std::string(inside) == "1") return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX ORVANE_PRIVATE_BUS=1 dbus-run-session -- /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=" + filter + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "under dbus-run-session: " << command;
    return false;
}
