/*
 * Checks bounded reads and atomic writes against real entries in a scratch folder. The read test
 * runs one table over a regular file, an oversized one, a folder, a pipe and a missing name,
 * expecting either bytes or an error, not both. The write test replaces a file, then makes two
 * writes fail and looks at what stays on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "presets/QVFileUtils.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

class FileUtilsTest : public ScratchFixture {};

TEST_F(FileUtilsTest, ReadsOnlyRegularFilesWithinTheLimit) {
    writeText(root / "small", "12345");
    writeText(root / "big", std::string(100, 'x'));
    fs::create_directories(root / "folder");
    // Opening a pipe that has no writer blocks by default, so a reader that did not refuse it up
    // front could hang here.
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::size_t limit;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{
             {"small", 64, true}, {"big", 64, false}, {"folder", 64, false}, {"pipe", 64, false}, {"missing", 64, false}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto bytes = QVFileUtils::readFile(root / c.name, &error, c.limit);
        EXPECT_EQ(bool(bytes), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
        }
    }
}

TEST_F(FileUtilsTest, AtomicWriteReplacesOrLeavesThePreviousFile) {
    const fs::path file = root / "out.txt";
    const std::vector<std::uint8_t> one = {'o', 'n', 'e'}, two = {'t', 'w', 'o', '!'};
    ASSERT_TRUE(QVFileUtils::writeFileAtomically(file, one));
    ASSERT_TRUE(QVFileUtils::writeFileAtomically(file, two));
    EXPECT_EQ(readBytes(file), two);
    std::string error;
    EXPECT_FALSE(QVFileUtils::writeFileAtomically(root / "missing" / "out.txt", one, &error));
    EXPECT_FALSE(error.empty());
    // Renaming over a folder fails; the folder stays and no temporary file is left behind.
    fs::create_directories(root / "dir.txt" / "inside");
    EXPECT_FALSE(QVFileUtils::writeFileAtomically(root / "dir.txt", one, &error));
    EXPECT_TRUE(fs::is_directory(root / "dir.txt" / "inside"));
    // rfind from position 0 matches only at the start, so 0 means a name beginning with
    // ".dir.txt".
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_NE(e.path().filename().string().rfind(".dir.txt", 0), 0u) << e.path();
}

}  // namespace
