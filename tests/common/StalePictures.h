#pragma once
// The pictures test programs leave under test-output/<folder>/ for a person to look at. One that
// a test no longer writes would stay beside the fresh ones and pass for one, so each program
// removes, as it starts, the pictures in its folders written before the program was built.
// Nothing else is needed to share a folder: every program of a run is built before any runs, so
// what the others (or this program's other shards) write in the run is newer and stays.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testoutput {

// Removes the PNG files in `dir` last written before `since`; anything else stays.
inline void removePicturesOlderThan(const std::filesystem::path& dir, std::filesystem::file_time_type since) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".png") continue;
        const auto written = entry.last_write_time(ec);
        if (!ec && written < since) std::filesystem::remove(entry.path(), ec);
    }
}

// Removes the pictures of an earlier build from the running program's folders (names under
// test-output); a program whose build time cannot be read removes nothing.
inline void removePicturesOfEarlierBuilds(const std::vector<std::string>& folders) {
    std::error_code ec;
    const auto built = std::filesystem::last_write_time("/proc/self/exe", ec);
    if (ec) return;
    for (const std::string& folder : folders)
        removePicturesOlderThan(std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / folder, built);
}

// Registered once by a program: clears its folders before its first test.
class RemovePicturesOfEarlierBuilds : public ::testing::Environment {
public:
    explicit RemovePicturesOfEarlierBuilds(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    void SetUp() override { removePicturesOfEarlierBuilds(folders_); }

private:
    std::vector<std::string> folders_;
};

}  // namespace testoutput
