// The grabs folder a test program starts with: grabs of an earlier build of the program go, so a
// grab no test takes any more cannot pass for a fresh one; what the program's other processes
// (its shards) wrote in this run, and anything that is not a grab, stays.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GrabFolder, OnlyGrabsWrittenBeforeTheProgramWasBuiltAreRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    const fs::file_time_type built = fs::file_time_type::clock::now() - 1h;
    struct Case {
        const char* name;
        fs::file_time_type written;
        bool kept;
    };
    const Case cases[] = {
        {"old_step.png", built - 24h, false},               // a grab of an earlier build
        {"contact_sheet.png", built - 1s, false},           // the earlier run's sheet
        {"shard_two_step.png", built + 10min, true},        // written in this run by another shard
        {"notes.txt", built - 24h, true},                   // not a grab
        {"picture.png.part", built - 24h, true},            // not a grab either
    };
    for (const Case& c : cases) {
        std::ofstream(folder / c.name) << "x";
        fs::last_write_time(folder / c.name, c.written);
    }
    fs::create_directory(folder / "old_folder.png");
    fs::last_write_time(folder / "old_folder.png", built - 24h);

    uitest::removeGrabsOlderThan(dir.path(), built);

    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / "old_folder.png")) << "folders are left alone";
}

TEST(GrabFolder, AMissingFolderIsNoError) {
    QTemporaryDir dir;
    uitest::removeGrabsOlderThan(dir.path() + "/absent", fs::file_time_type::clock::now());
    EXPECT_FALSE(fs::exists((dir.path() + "/absent").toStdString()));
}
