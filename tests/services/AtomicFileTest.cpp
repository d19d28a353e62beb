#include "services/QVAtomicFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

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
