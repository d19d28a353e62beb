// What an unlucky machine does to a write: a file-size limit, a full disk, a kill halfway, a
// name as long as the file system allows. Each write runs in a child process, which the limit,
// the private small disk or the kill then concern alone.
#include "services/QVAtomicFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "../common/FileContents.h"
#include "../common/InChild.h"

namespace fs = std::filesystem;

namespace atomic_faults {

using testfiles::contents;
using testfiles::names;

using inchild::Ending;
const auto inChild = inchild::run;

// The two ways a file is written: its bytes, or an encoder that writes the file by name (as the
// image writers do) and, like them, names the file it was given in its error.
using Writer = std::function<bool(const fs::path& target, std::size_t bytes, std::string* error)>;

bool writeBytes(const fs::path& target, std::size_t bytes, std::string* error) {
    return QVAtomicFile::write(target, std::string(bytes, 'n'), error);
}

bool writeByName(const fs::path& target, std::size_t bytes, std::string* error) {
    return QVAtomicFile::writeWith(
        target,
        [bytes](const fs::path& temporary, std::string* why) {
            std::FILE* f = std::fopen(temporary.c_str(), "wb");
            if (!f) return false;
            const std::string block(4096, 'e');
            bool ok = true;
            for (std::size_t done = 0; ok && done < bytes; done += block.size())
                ok = std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0;
            ok = std::fclose(f) == 0 && ok;
            if (!ok) *why = "write error in " + temporary.string();
            return ok;
        },
        error);
}

const struct {
    const char* name;
    Writer write;
} writers[] = {{"bytes", writeBytes}, {"encoder", writeByName}};

class AtomicFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("atomic-faults");
        ASSERT_TRUE(dir);
        target = dir->path() / "picture.tiff";
    }
    void writePrevious() {
        std::ofstream(target, std::ios::binary) << previous;
        ASSERT_EQ(contents(target), previous);
    }
    std::optional<qv::TemporaryDirectory> dir;
    fs::path target;
    const std::string previous = "the previous picture";
};

// Over the limit the write fails with the system's own words for it, naming the file the user
// chose, and the program goes on.
TEST_F(AtomicFileFaults, AWriteOverTheFileSizeLimitFailsAndKeepsThePreviousFile) {
    writePrevious();
    for (const auto& w : writers) {
        const Ending ending = inChild([&] {
            const rlimit limit{16 << 10, 16 << 10};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);  // as a program starts
            std::string error;
            return w.write(target, 64 << 10, &error) ? std::string("written") : error;
        });
        EXPECT_EQ(ending.signal, 0) << w.name;
        EXPECT_NE(ending.said.find("File too large"), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_NE(ending.said.find("\"" + target.string() + "\""), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_EQ(ending.said.find("/.qv"), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_EQ(contents(target), previous) << w.name;
        EXPECT_EQ(names(dir->path()), std::set<std::string>{"picture.tiff"}) << w.name;
    }
}

// A small disk of its own, mounted where only the child sees it.
TEST_F(AtomicFileFaults, AWriteToAFullDiskFailsAndKeepsThePreviousFile) {
    for (const auto& w : writers) {
        const Ending ending = inChild([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", dir->path().c_str(), "tmpfs", 0, "size=64k") != 0)
                return std::string("no disk of its own: ") + std::strerror(errno);
            std::ofstream(target, std::ios::binary) << previous;
            std::string error;
            const bool written = w.write(target, 256 << 10, &error);
            std::string said = written ? "written" : error;
            said += "\n[" + contents(target) + "]";
            for (const std::string& n : names(dir->path())) said += "\n" + n;
            return said;
        });
        EXPECT_EQ(ending.said.find("no disk"), std::string::npos) << ending.said;
        EXPECT_NE(ending.said.find("No space left on device"), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_NE(ending.said.find("\"" + target.string() + "\""), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_EQ(ending.said.find("/.qv"), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_NE(ending.said.find("\n[" + previous + "]"), std::string::npos) << w.name << ": " << ending.said;
        EXPECT_EQ(ending.said.substr(ending.said.rfind(']') + 1), "\npicture.tiff") << w.name << ": " << ending.said;
    }
}

// Killed halfway, the write leaves the previous file as it was; its partial file goes at the
// next save or open of that file.
TEST_F(AtomicFileFaults, AKilledWriteKeepsThePreviousFileAndItsLeftoverGoesAtTheNextSaveOrOpen) {
    const struct {
        const char* name;
        int killAt;  // the stretch of the write the kill comes before; 0: after the encoder
        bool nextIsSave;
    } cases[] = {{"before the first stretch", 1, true},
                 {"after one stretch", 2, false},
                 {"after two stretches", 3, true},
                 {"after the encoder, before the rename", 0, false}};
    for (const auto& c : cases) {
        writePrevious();
        const Ending ending = inChild([&] {
            if (c.killAt > 0) {
                int asked = 0;
                QVAtomicFile::setFaultForTesting([&] {
                    if (++asked == c.killAt) ::raise(SIGKILL);
                    return 0;
                });
                QVAtomicFile::write(target, std::string(std::size_t{20} << 20, 'n'));
            } else {
                QVAtomicFile::writeWith(target, [](const fs::path& temporary, std::string*) {
                    std::ofstream(temporary, std::ios::binary) << "the new picture";
                    ::raise(SIGKILL);
                    return true;
                });
            }
            return std::string("not killed");
        });
        ASSERT_EQ(ending.signal, SIGKILL) << c.name << ": " << ending.said;
        EXPECT_EQ(contents(target), previous) << c.name;
        EXPECT_EQ(names(dir->path()).size(), 2u) << c.name;  // the partial file, hidden
        if (c.nextIsSave) {
            ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("saved again"))) << c.name;
            EXPECT_EQ(contents(target), "saved again") << c.name;
        } else {
            QVAtomicFile::removeLeftovers(target);
            EXPECT_EQ(contents(target), previous) << c.name;
        }
        EXPECT_EQ(names(dir->path()), std::set<std::string>{"picture.tiff"}) << c.name;
    }
    QVAtomicFile::waitForReplacedFiles();
}

// Leftovers of the earlier naming go too; a partial file another write still holds, and files
// that only look alike, stay.
TEST_F(AtomicFileFaults, OnlyTheFilesLeftoversGo) {
    writePrevious();
    // A partial file another write is still writing: one a killed write left, now locked.
    ASSERT_EQ(inChild([&] {
        QVAtomicFile::setFaultForTesting([] { return ::raise(SIGKILL); });
        QVAtomicFile::write(target, std::string_view("never"));
        return std::string();
    }).signal, SIGKILL);
    std::set<std::string> partial = names(dir->path());
    partial.erase("picture.tiff");
    ASSERT_EQ(partial.size(), 1u);
    const fs::path inProgress = dir->path() / *partial.begin();
    const int held = ::open(inProgress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::vector<std::string> leftovers = {".picture.saving-a1B2c3.tiff", ".picture.saving-XXXXXX.tiff"};
    const std::vector<std::string> others = {".picture.saving-a1B2c3.jpeg", ".other.saving-a1B2c3.tiff",
                                             ".picture.saving-notes.tiff", "picture.saving-a1B2c3.tiff",
                                             ".picture.tiff.a1B2c3"};
    for (const auto& n : leftovers) std::ofstream(dir->path() / n) << "partial";
    for (const auto& n : others) std::ofstream(dir->path() / n) << "kept";

    QVAtomicFile::removeLeftovers(target);
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert("picture.tiff");
    expected.insert(inProgress.filename().string());
    EXPECT_EQ(names(dir->path()), expected);
    ::close(held);
    QVAtomicFile::removeLeftovers(target);  // the other write ended without finishing
    expected.erase(inProgress.filename().string());
    EXPECT_EQ(names(dir->path()), expected);
    EXPECT_EQ(contents(target), previous);
}

// Settings are written through the same write: a save of them killed halfway keeps the
// previous settings, and the next save tidies up.
TEST_F(AtomicFileFaults, SettingsAreWrittenThroughTheSameWrite) {
    const fs::path file = dir->path() / "defaults.plist";
    {
        qv::UserDefaults settings(file.string());
        settings.setBool(true, "first");
        ASSERT_TRUE(settings.synchronize()) << settings.lastError();
    }
    const std::string before = contents(file);
    const Ending ending = inChild([&] {
        QVAtomicFile::setFaultForTesting([] { return ::raise(SIGKILL); });
        qv::UserDefaults settings(file.string());
        settings.setBool(true, "second");
        settings.synchronize();
        return std::string("not killed");
    });
    ASSERT_EQ(ending.signal, SIGKILL) << ending.said;
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(names(dir->path()).size(), 2u);
    {
        qv::UserDefaults settings(file.string());
        EXPECT_TRUE(settings.boolForKey("first", false));
        EXPECT_FALSE(settings.boolForKey("second", false));
        settings.setBool(true, "third");
        ASSERT_TRUE(settings.synchronize()) << settings.lastError();
    }
    EXPECT_EQ(names(dir->path()), std::set<std::string>{"defaults.plist"});
    QVAtomicFile::waitForReplacedFiles();
}

// Any name the folder accepts can be saved, the partial file's name being short; it keeps the
// target's extension unless that is long itself.
TEST_F(AtomicFileFaults, NamesAsLongAsTheFileSystemAllowsAreWritten) {
    const std::vector<std::string> cases = {std::string(236, 'p') + ".tiff", std::string(250, 'p') + ".tiff",
                                            std::string(250, 'q') + ".qvor", "a." + std::string(253, 'x'),
                                            std::string(255, 'n')};
    for (const std::string& name : cases) {
        for (const auto& w : writers) {
            const fs::path file = dir->path() / name;
            std::string error;
            ASSERT_TRUE(w.write(file, 100, &error)) << name.size() << " " << w.name << ": " << error;
            EXPECT_EQ(fs::file_size(file), std::string(w.name) == "bytes" ? 100u : 4096u);
            EXPECT_EQ(names(dir->path()), std::set<std::string>{name}) << name.size();
        }
        fs::path seen;
        ASSERT_TRUE(QVAtomicFile::writeWith(dir->path() / name, [&](const fs::path& temporary, std::string*) {
            seen = temporary;
            std::ofstream(temporary) << "x";
            return true;
        }));
        const std::string ext = fs::path(name).extension().string();
        EXPECT_EQ(seen.extension().string(), ext.size() <= 16 ? ext : "") << name.size();
        EXPECT_LE(seen.filename().string().size(), 40u);
        fs::remove(dir->path() / name);
    }
    QVAtomicFile::waitForReplacedFiles();
}

}  // namespace atomic_faults
