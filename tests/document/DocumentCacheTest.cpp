/*
 * Checks that temporary copies get distinct names directly inside the shared temporary directory,
 * and that clearing a folder deletes image files and nothing else.
 */
#include "document/QVDocumentCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

TEST(DocumentCache, TemporaryCopiesAreUniqueAndPrivate) {
    const auto a = QVDocumentCache::generateTempPath("jpg");
    const auto b = QVDocumentCache::generateTempPath("jpg");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), qv::TemporaryDirectory::shared()->path());
    EXPECT_EQ(a.extension(), ".jpg");
    EXPECT_NE(a.filename().string().find("_tmp"), std::string::npos);
    // Extensions that are not plain never reach the name.
    for (const char* bad : {"../../etc/passwd", "a/b", "", "waytoolongext"}) {
        const auto p = QVDocumentCache::generateTempPath(bad);
        // A rejected extension is dropped instead of failing the call, so a path still comes back,
        // without a suffix.
        ASSERT_FALSE(p.empty()) << bad;
        EXPECT_EQ(p.parent_path(), qv::TemporaryDirectory::shared()->path()) << bad;
        EXPECT_EQ(p.extension(), "") << bad;
    }
}

TEST(DocumentCache, ClearingRemovesOnlyImageFiles) {
    auto dir = qv::TemporaryDirectory::create("cache-test");
    ASSERT_TRUE(dir);
    // An ofstream creates no folders, so sub must exist before the loop writes into it.
    fs::create_directories(dir->path() / "sub");
    for (const char* name : {"a.jpg", "sub/b.TIF", "notes.txt", "sub/doc.qvor", "c.png"})
        std::ofstream(dir->path() / name) << "x";
    // The three are a.jpg, sub/b.TIF and c.png: clearing descends into subfolders and matches
    // extensions in capitals too.
    EXPECT_EQ(QVDocumentCache::clearCaches(dir->path()), 3u);
    EXPECT_TRUE(fs::exists(dir->path() / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir->path() / "sub/doc.qvor"));
    EXPECT_FALSE(fs::exists(dir->path() / "sub/b.TIF"));
    // A folder that does not exist counts as nothing removed.
    EXPECT_EQ(QVDocumentCache::clearCaches(dir->path() / "missing"), 0u);
}

}  // namespace
