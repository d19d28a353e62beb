/*
 * Exercises a key-value store of preferences kept as a property list, both in memory and bound to
 * a file. The tests that deal with paths or files first create a TempConfig, which points
 * XDG_CONFIG_HOME at a fresh folder, and then ask for defaultsFilePath(), because the answer
 * depends on that variable. What reached the disk is checked through a second UserDefaults opened
 * on the same path, so values still held by the writing instance cannot satisfy the test.
 */
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qv::PlistDictionary;
using qv::PlistValue;
using qv::UserDefaults;

namespace {

// Changes the environment of the whole process for its lifetime, so instances that overlap must be
// destroyed in reverse order of creation for the original value to come back.
class TempConfig {
public:
    TempConfig() {
        // The process id keeps test programs running at the same time apart, the counter keeps
        // instances within one process apart.
        dir_ = fs::temp_directory_path() / ("qv-defaults-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
        // Copied before the setenv below, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~TempConfig() {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // With an error code remove_all reports a failed removal instead of throwing, and an
        // exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

private:
    static inline int counter_ = 0;
    fs::path dir_;
    // Empty when the variable was not set at all, which the destructor restores by unsetting it; a
    // variable set to an empty string is held as an empty string.
    std::optional<std::string> old_;
};

}  // namespace

TEST(UserDefaults, PathFollowsXDGConfigHome) {
    TempConfig config;
    EXPECT_EQ(UserDefaults::defaultsFilePath(), (config.dir() / "orvane-hdr-pro" / "defaults.plist").string());
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // relative: ignored, as XDG rules require
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(UserDefaults::defaultsFilePath(), std::string(home) + "/.config/orvane-hdr-pro/defaults.plist");
    }
}

TEST(UserDefaults, ReadsAnswerTheirFallbackWhenAbsentOrOfAnotherType) {
    auto d = UserDefaults::inMemory();
    // Asked with both fallbacks, so a constant answer cannot pass.
    EXPECT_TRUE(d->boolForKey("QVSaveWarningWasShowKey", true));
    EXPECT_FALSE(d->boolForKey("QVSaveWarningWasShowKey", false));
    EXPECT_EQ(d->integerForKey("n", 7), 7);
    EXPECT_EQ(d->doubleForKey("x", 0.5), 0.5);
    EXPECT_EQ(d->stringForKey("s", "fallback"), "fallback");
    EXPECT_EQ(d->dataForKey("b", {1}), std::vector<std::uint8_t>{1});
    EXPECT_TRUE(d->objectForKey("o").isNull());

    // Setters take the value first and the key second: this stores "text" under "n".
    d->setString("text", "n");
    EXPECT_EQ(d->integerForKey("n", 7), 7);  // a string is not a number
    EXPECT_FALSE(d->boolForKey("n", false));
    EXPECT_EQ(d->arrayForKey("n", {PlistValue::integer(1)}).size(), 1u);

    d->setInteger(3, "n");
    EXPECT_EQ(d->integerForKey("n", 7), 3);
    EXPECT_EQ(d->doubleForKey("n", 0), 3.0);
    EXPECT_TRUE(d->boolForKey("n", false));
    // 2.75 read as an integer gives 2: the fraction is cut off, where rounding would give 3.
    d->setDouble(2.75, "n");
    EXPECT_EQ(d->integerForKey("n", 7), 2);
    EXPECT_EQ(d->floatForKey("n", 0), 2.75f);
    d->setBool(true, "n");
    EXPECT_EQ(d->integerForKey("n", 7), 1);

    d->removeObjectForKey("n");
    EXPECT_FALSE(d->hasKey("n"));
    EXPECT_EQ(d->integerForKey("n", 7), 7);
    // With no file behind it, synchronizing still reports success.
    EXPECT_TRUE(d->synchronize());
}

TEST(UserDefaults, ValuesPersistAcrossInstances) {
    TempConfig config;
    const std::string path = UserDefaults::defaultsFilePath();
    PlistDictionary window;
    window.set("frame", PlistValue::string("{{0, 0}, {1080, 720}}"));
    {
        UserDefaults d(path);
        d.setBool(true, "QVSaveWarningWasShowKey");
        d.setInteger(-42, "count");
        // 0.1 has no exact binary form, so the exact comparison after reloading holds only if the
        // file keeps enough digits.
        d.setDouble(0.1, "gamma");
        d.setString("caf\xC3\xA9", "name");
        // The leading zero byte would show up any handling of the data as a zero-terminated
        // string.
        d.setData({0, 1, 2}, "blob");
        d.setObject(PlistValue::array({PlistValue::string("a"), PlistValue::integer(1)}), "list");
        d.setObject(PlistValue::dictionary(window), "window");
        // Set and removed before the first save, so the key must not reach the file.
        d.setInteger(5, "gone");
        d.removeObjectForKey("gone");
        ASSERT_TRUE(d.synchronize()) << d.lastError();
    }
    ASSERT_TRUE(fs::exists(path));
    // Nothing but the file itself is left in the folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);

    UserDefaults again(path);
    EXPECT_TRUE(again.lastError().empty());
    EXPECT_TRUE(again.boolForKey("QVSaveWarningWasShowKey", false));
    EXPECT_EQ(again.integerForKey("count", 0), -42);
    EXPECT_EQ(again.doubleForKey("gamma", 0), 0.1);
    EXPECT_EQ(again.stringForKey("name", ""), "caf\xC3\xA9");
    EXPECT_EQ(again.dataForKey("blob", {}), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(again.arrayForKey("list", {}).size(), 2u);
    EXPECT_EQ(again.dictionaryForKey("window", {}), window);
    EXPECT_FALSE(again.hasKey("gone"));
}

TEST(UserDefaults, SynchronizeKeepsKeysAnotherWriterSaved) {
    TempConfig config;
    const std::string path = UserDefaults::defaultsFilePath();
    // Opened before the other writer saves, so "theirs" can reach this instance only through its
    // own synchronize().
    UserDefaults mine(path);
    {
        UserDefaults other(path);
        other.setInteger(1, "theirs");
        other.setInteger(1, "shared");
        ASSERT_TRUE(other.synchronize());
    }
    mine.setInteger(2, "mine");
    // The file already holds 1 for this key; the value set here and not yet saved wins the merge.
    mine.setInteger(2, "shared");
    ASSERT_TRUE(mine.synchronize());
    UserDefaults check(path);
    EXPECT_EQ(check.integerForKey("theirs", 0), 1);
    EXPECT_EQ(check.integerForKey("mine", 0), 2);
    EXPECT_EQ(check.integerForKey("shared", 0), 2);
    EXPECT_EQ(mine.integerForKey("theirs", 0), 1);  // picked up while merging
}

TEST(UserDefaults, UnreadableFileIsReportedAndKeptAside) {
    TempConfig config;
    const std::string path = UserDefaults::defaultsFilePath();
    // An ofstream does not create missing folders, and nothing has been saved here yet.
    fs::create_directories(fs::path(path).parent_path());
    { std::ofstream(path) << "<plist><dict><key>broken"; }
    UserDefaults d(path);
    EXPECT_FALSE(d.lastError().empty());
    EXPECT_EQ(d.integerForKey("anything", 9), 9);
    d.setInteger(1, "fresh");
    // Saving succeeds despite the earlier load error: the broken file ends up under the
    // ".unreadable" name and a new one takes its place.
    ASSERT_TRUE(d.synchronize()) << d.lastError();
    EXPECT_TRUE(fs::exists(path + ".unreadable"));
    EXPECT_EQ(UserDefaults(path).integerForKey("fresh", 0), 1);
}
