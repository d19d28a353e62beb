#include "services/QVAtomicFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("atomic-test");
        ASSERT_TRUE(dir);
        target = dir->path() / "picture.qvor";
        ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("previous")));
    }
    void TearDown() override { QVAtomicFile::setFaultForTesting(nullptr); }
    std::optional<qv::TemporaryDirectory> dir;
    fs::path target;
};

TEST_F(AtomicFileTest, ReplacesTheFileWhole) {
    std::string error;
    ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("new contents"), &error)) << error;
    EXPECT_EQ(contents(target), "new contents");
    EXPECT_EQ(entries(dir->path()), 1u);  // no partial file left beside it
}

TEST_F(AtomicFileTest, AFailedWriteKeepsThePreviousFileAndSaysWhy) {
    const struct {
        const char* name;
        int fault;
        const char* cause;
    } cases[] = {{"full disk", ENOSPC, "No space left on device"}, {"no permission", EACCES, "Permission denied"}};
    for (const auto& c : cases) {
        QVAtomicFile::setFaultForTesting([&] { return c.fault; });
        std::string error;
        EXPECT_FALSE(QVAtomicFile::write(target, std::string_view("lost"), &error)) << c.name;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_NE(error.find("picture.qvor"), std::string::npos) << error;
        EXPECT_EQ(contents(target), "previous") << c.name;
        EXPECT_EQ(entries(dir->path()), 1u) << c.name;
    }
}

// Pieces are written straight from their own memory, one after another: the file holds exactly
// their concatenation, across pieces of a few bytes, empty ones and one larger than a stretch.
TEST_F(AtomicFileTest, PiecesAreWrittenAsOneFile) {
    std::vector<std::uint8_t> large((std::size_t{8} << 20) + 12345);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t((std::uint64_t(i) * 0x9E3779B1u) >> 16);
    const std::string head = "bplist00", tail = "end";
    const std::span<const std::uint8_t> pieces[] = {
        std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()),
        {},
        std::span<const std::uint8_t>(large),
        std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()),
    };
    std::string error;
    ASSERT_TRUE(QVAtomicFile::write(target, std::span<const std::span<const std::uint8_t>>(pieces), &error)) << error;
    const std::string expected = head + std::string(large.begin(), large.end()) + tail;
    EXPECT_TRUE(contents(target) == expected);
    EXPECT_EQ(entries(dir->path()), 1u);
}

// A disk that fills up halfway through the pieces: the part already written is thrown away and
// the previous file stays as it was.
TEST_F(AtomicFileTest, AFailureHalfwayThroughTheWriteKeepsThePreviousFile) {
    std::vector<std::uint8_t> body(std::size_t{20} << 20, 0x5a);  // three stretches
    const std::span<const std::uint8_t> pieces[] = {std::span<const std::uint8_t>(body).first(100),
                                                     std::span<const std::uint8_t>(body)};
    for (int failAt : {2, 4}) {
        int asked = 0;
        QVAtomicFile::setFaultForTesting([&] { return ++asked >= failAt ? ENOSPC : 0; });
        std::string error;
        EXPECT_FALSE(QVAtomicFile::write(target, std::span<const std::span<const std::uint8_t>>(pieces), &error));
        EXPECT_EQ(asked, failAt);  // it stopped at the first failure, after writing some
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_EQ(contents(target), "previous");
        EXPECT_EQ(entries(dir->path()), 1u);
    }
}

// The replaced version is let go: once it is, no descriptor of the process still refers to it.
TEST_F(AtomicFileTest, TheReplacedFileIsLetGo) {
    auto openDeleted = [] {
        int n = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string to = fs::read_symlink(fd.path(), ec).string();
            if (to.find("picture.qvor") != std::string::npos && to.find("(deleted)") != std::string::npos) ++n;
        }
        return n;
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("version " + std::to_string(i))));
    QVAtomicFile::waitForReplacedFiles();
    EXPECT_EQ(openDeleted(), 0);
    EXPECT_EQ(contents(target), "version 2");
}

// The memory caching the version being replaced is given back before the new one is written,
// while someone still reading the old version keeps reading it whole.
TEST_F(AtomicFileTest, TheReplacedVersionGivesBackItsCachedPages) {
    const std::vector<std::uint8_t> first(std::size_t{1} << 20, 0x11), second(std::size_t{1} << 20, 0x22);
    ASSERT_TRUE(QVAtomicFile::write(target, std::span<const std::uint8_t>(first)));
    const int old = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    void* map = ::mmap(nullptr, first.size(), PROT_READ, MAP_SHARED, old, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto residentPages = [&] {
        std::vector<unsigned char> in(first.size() / 4096);
        EXPECT_EQ(::mincore(map, first.size(), in.data()), 0);
        return std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
    };
    ASSERT_GT(residentPages(), 0);
    ASSERT_TRUE(QVAtomicFile::write(target, std::span<const std::uint8_t>(second)));
    EXPECT_EQ(residentPages(), 0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), static_cast<const std::uint8_t*>(map)));
    ::munmap(map, first.size());
    ::close(old);
    EXPECT_TRUE(contents(target) == std::string(second.begin(), second.end()));
}

TEST_F(AtomicFileTest, EncoderFailuresKeepThePreviousFile) {
    std::string error;
    EXPECT_FALSE(QVAtomicFile::writeWith(target, [](const fs::path& tmp, std::string* e) {
        std::ofstream(tmp) << "half";
        *e = "encoder gave up";
        return false;
    }, &error));
    EXPECT_NE(error.find("encoder gave up"), std::string::npos);
    // An encoder that claims success without writing anything is not believed.
    EXPECT_FALSE(QVAtomicFile::writeWith(target, [](const fs::path&, std::string*) { return true; }, &error));
    EXPECT_EQ(contents(target), "previous");
    EXPECT_EQ(entries(dir->path()), 1u);

    // The temporary keeps the target's extension, as encoders choose the format by it.
    fs::path seen;
    EXPECT_TRUE(QVAtomicFile::writeWith(dir->path() / "out.tiff", [&](const fs::path& tmp, std::string*) {
        seen = tmp;
        std::ofstream(tmp) << "tiff";
        return true;
    }));
    EXPECT_EQ(seen.extension(), ".tiff");
    EXPECT_EQ(contents(dir->path() / "out.tiff"), "tiff");
}

TEST_F(AtomicFileTest, MissingFolderOrAFolderAsTargetIsAnError) {
    std::string error;
    EXPECT_FALSE(QVAtomicFile::write(dir->path() / "no" / "such.qvor", std::string_view("x"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(QVAtomicFile::write(dir->path(), std::string_view("x"), &error));
    EXPECT_EQ(contents(target), "previous");
}

}  // namespace
