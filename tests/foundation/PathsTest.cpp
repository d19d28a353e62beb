/*
 * Checks where the program finds its shared resources and per-user folders, and how its temporary
 * folders and files are made and removed. The lookups depend on environment variables, which
 * belong to the whole process, so each test changes them through a scoped guard that puts the old
 * value back. Tests that create folders do so under a scratch directory declared before the guard,
 * so the variable is restored before the directory is deleted. The lookups have to read the
 * environment on each call, since one test expects different answers as it changes.
 */
#include "foundation/Paths.h"
#include "foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets (or clears, with nullptr) an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied, because the pointer from getenv may go stale once the variable is
    // changed. No other thread should use the environment meanwhile.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was not set, which differs from being set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> old_;
};

// Keeps the permission bits and drops the file type, so a folder's 040700 gives 0700. A path that
// cannot be examined gives 0, which fails the comparisons with 0700 and 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(Paths, ShareDirHonoursTheEnvironmentThenFallsBackToTheSourceTree) {
    {
        ScopedEnv env("ORVANE_SHARE_DIR", "/opt/somewhere/share/orvane-hdr-pro");
        EXPECT_EQ(qv::Paths::shareDir(), fs::path("/opt/somewhere/share/orvane-hdr-pro"));
        EXPECT_EQ(qv::Paths::resource("opencl/blur.cl"), fs::path("/opt/somewhere/share/orvane-hdr-pro/opencl/blur.cl"));
    }
    {
        // The test program does not sit in an install prefix, so the source tree's folder serves.
        ScopedEnv env("ORVANE_SHARE_DIR", nullptr);
        // The macro holds a path fixed at build time, so this check needs the test program to run
        // outside an installed layout.
        EXPECT_EQ(qv::Paths::shareDir(), fs::path(ORVANE_SOURCE_SHARE_DIR));
    }
    EXPECT_FALSE(qv::Paths::executablePath().empty());
}

TEST(Paths, ResourceRefusesPathsLeavingTheFolder) {
    ScopedEnv env("ORVANE_SHARE_DIR", "/share");
    EXPECT_TRUE(qv::Paths::resource("../secret").empty());
    // Goes down one level and up two, so it ends outside the folder although it starts inside.
    EXPECT_TRUE(qv::Paths::resource("presets/../../secret").empty());
    // Joining an absolute path with the filesystem library's / discards the left side, so without
    // a refusal this would return /etc/passwd itself.
    EXPECT_TRUE(qv::Paths::resource("/etc/passwd").empty());
    EXPECT_TRUE(qv::Paths::resource("").empty());
    // Two dots inside a name are harmless; only a whole component equal to ".." climbs, so a plain
    // search for the substring would refuse too much.
    EXPECT_EQ(qv::Paths::resource("presets/a..b.vxk2"), fs::path("/share/presets/a..b.vxk2"));
}

TEST(Paths, UserFoldersFollowXdgVariablesAndDefaults) {
    auto scratch = qv::TemporaryDirectory::create("paths-test");
    ASSERT_TRUE(scratch);
    const fs::path root = scratch->path();
    // Points the defaults into the scratch directory, so the folders created below do not land in
    // the real home.
    ScopedEnv home("HOME", (root / "home").c_str());

    struct Case {
        const char* variable;
        fs::path (*folder)();
        const char* value;  // nullptr: unset
        fs::path expected;
    };
    // An empty or relative value counts as unset, and the default under HOME is used. That home
    // does not exist at first, so the missing parents have to be created as well.
    const Case cases[] = {
        {"XDG_DATA_HOME", qv::Paths::dataDir, nullptr, root / "home/.local/share/orvane-hdr-pro"},
        {"XDG_CACHE_HOME", qv::Paths::cacheDir, nullptr, root / "home/.cache/orvane-hdr-pro"},
        {"XDG_CONFIG_HOME", qv::Paths::configDir, nullptr, root / "home/.config/orvane-hdr-pro"},
        {"XDG_DATA_HOME", qv::Paths::dataDir, "", root / "home/.local/share/orvane-hdr-pro"},
        {"XDG_CONFIG_HOME", qv::Paths::configDir, "relative/config", root / "home/.config/orvane-hdr-pro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
        ScopedEnv env(c.variable, c.value);
        fs::path dir = c.folder();
        EXPECT_EQ(dir, c.expected);
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(modeOf(dir), 0700u);
    }
    const std::string xdg = (root / "xdg").string();
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        ScopedEnv env(variable, (xdg + "/" + variable).c_str());
        // Must stay in step with the list of variables above: an unknown name would fall through
        // to configDir.
        fs::path dir = std::string(variable) == "XDG_DATA_HOME"    ? qv::Paths::dataDir()
                       : std::string(variable) == "XDG_CACHE_HOME" ? qv::Paths::cacheDir()
                                                                   : qv::Paths::configDir();
        EXPECT_EQ(dir, fs::path(xdg) / variable / "orvane-hdr-pro");
        EXPECT_TRUE(fs::is_directory(dir));
    }
}

TEST(Paths, UserFolderThatIsAFileIsReportedNotReturned) {
    auto scratch = qv::TemporaryDirectory::create("paths-test");
    ASSERT_TRUE(scratch);
    fs::path blocker = scratch->createFilePath("blocker");
    ASSERT_FALSE(blocker.empty());
    // The cache folder would have to be created beneath a regular file, which cannot work, so an
    // empty path is expected.
    ScopedEnv env("XDG_CACHE_HOME", blocker.c_str());
    EXPECT_TRUE(qv::Paths::cacheDir().empty());
}

TEST(TemporaryDirectory, PrivateFolderWithUniqueFilesRemovedAfterUse) {
    auto scratch = qv::TemporaryDirectory::create("tmp-test");
    ASSERT_TRUE(scratch);
    // Set after scratch exists, so that later temporary folders are created inside it, as the
    // parent_path check confirms.
    ScopedEnv tmp("TMPDIR", scratch->path().c_str());

    // Declared outside the block so that the path can still be examined once the folder's owner is
    // destroyed.
    fs::path kept;
    {
        auto dir = qv::TemporaryDirectory::create("exchange");
        ASSERT_TRUE(dir);
        kept = dir->path();
        EXPECT_EQ(kept.parent_path(), scratch->path());
        // rfind with position 0 looks only at the start, so a result of 0 means the name begins
        // with the prefix.
        EXPECT_EQ(kept.filename().string().rfind("exchange-", 0), 0u);
        EXPECT_EQ(modeOf(kept), 0700u);

        std::set<fs::path> names;
        for (int i = 0; i < 20; ++i) {
            auto file = dir->createFile("swap-", ".tif");
            ASSERT_TRUE(file);
            EXPECT_GE(file->fd, 0);
            EXPECT_EQ(file->path.parent_path(), kept);
            EXPECT_EQ(file->path.extension(), ".tif");
            EXPECT_EQ(modeOf(file->path), 0600u);
            // The file comes back open and its descriptor is the caller's to close.
            close(file->fd);
            names.insert(file->path);
        }
        // The set drops duplicates, so 20 entries mean that no name was given twice for the same
        // prefix and suffix.
        EXPECT_EQ(names.size(), 20u);

        // A slash in the prefix or suffix could lead out of the folder and is refused. The
        // 300-character name exceeds the usual limit of 255 bytes, so creation fails.
        EXPECT_FALSE(dir->createFile("../escape"));
        EXPECT_FALSE(dir->createFile("name", "/x"));
        EXPECT_FALSE(dir->createFile(std::string(300, 'a')));
    }
    EXPECT_FALSE(fs::exists(kept));

    EXPECT_FALSE(qv::TemporaryDirectory::create("a/b"));
    EXPECT_FALSE(qv::TemporaryDirectory::create(""));
}

TEST(TemporaryDirectory, SharedFolderIsOneAndPrivate) {
    // Both calls must return the same object, which the caller does not own and must not delete.
    qv::TemporaryDirectory* a = qv::TemporaryDirectory::shared();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, qv::TemporaryDirectory::shared());
    EXPECT_EQ(modeOf(a->path()), 0700u);
}
