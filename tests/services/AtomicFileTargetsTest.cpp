// What a write does with what it finds at the name it was given: a symbolic link (or a chain of
// them) is followed to its file, which is replaced while the links stay; a named pipe, a device,
// a socket or a folder is refused before anything is written and stays as it was; a file with
// another hard link is split from it. And what it leaves: the partial files of killed writes in
// the folder it writes to go, whatever file they were for, unless a write still holds them; a
// person's files named alike stay.
#include "services/QVAtomicFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"
#include "../common/FileContents.h"
#include "../common/InChild.h"
#include "../common/KilledWrites.h"
#include "../common/OddFiles.h"
#include "../common/Permissions.h"

namespace fs = std::filesystem;

namespace atomic_targets {

using testfiles::contents;
using testfiles::names;

void putText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The names in `dir` that start with a dot: what a write may leave behind.
std::set<std::string> hiddenNames(const fs::path& dir) {
    std::set<std::string> hidden;
    for (const std::string& n : names(dir))
        if (n[0] == '.') hidden.insert(n);
    return hidden;
}

mode_t typeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The two ways a file is written: its bytes, or an encoder writing by name. The encoder records
// the partial file it was given.
struct Writer {
    const char* name;
    std::function<bool(const fs::path&, const std::string&, std::string*, fs::path*)> write;
};

const Writer targetWriters[] = {
    {"bytes", [](const fs::path& target, const std::string& text, std::string* error,
                 fs::path*) { return QVAtomicFile::write(target, std::string_view(text), error); }},
    {"encoder", [](const fs::path& target, const std::string& text, std::string* error, fs::path* seen) {
         return QVAtomicFile::writeWith(
             target,
             [&](const fs::path& temporary, std::string*) {
                 *seen = temporary;
                 std::ofstream(temporary, std::ios::binary) << text;
                 return true;
             },
             error);
     }},
};

class AtomicFileTargets : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("atomic-targets");
        ASSERT_TRUE(dir);
    }
    fs::path at(const std::string& relative) const { return dir->path() / relative; }
    std::optional<qv::TemporaryDirectory> dir;
};

// The file the links end at gets the new contents, keeping its permissions; each link still
// says what it said; the partial file was made beside the file, with the extension of the name
// written through; nothing stays behind in either folder.
TEST_F(AtomicFileTargets, AWriteThroughLinksReplacesTheFileTheyEndAtAndTheLinksStay) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it says (first is written)
        std::string file;                                          // where they end
        bool fileExists;
    } cases[] = {
        {"absolute link", {{"a/out.tif", "@/a/real.tif"}}, "a/real.tif", true},
        {"relative link to another folder", {{"a/out.tif", "../b/real.dat"}}, "b/real.dat", true},
        {"chain of three", {{"a/out.tif", "one"}, {"a/one", "../b/two"}, {"b/two", "@/c/real.tif"}}, "c/real.tif", true},
        {"link in a linked folder, relative to its own folder",
         {{"a/linked/out.tif", "real.tif"}, {"a/linked", "../b"}},
         "b/real.tif",
         true},
        {"link to a file not yet there", {{"a/out.tif", "../b/new.tif"}}, "b/new.tif", false},
    };
    for (const auto& w : targetWriters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            fs::remove_all(dir->path());
            for (const char* d : {"a", "b", "c"}) fs::create_directories(at(d));
            if (c.fileExists) {
                putText(at(c.file), "previous");
                fs::permissions(at(c.file), fs::perms(0640));
            }
            // Made last to first, so that a link to a folder is there before a link made through it.
            for (auto it = c.links.rbegin(); it != c.links.rend(); ++it) {
                const std::string says = it->second[0] == '@' ? (dir->path() / it->second.substr(2)).string() : it->second;
                fs::create_symlink(says, at(it->first));
            }
            std::vector<std::string> said;
            for (const auto& [link, _] : c.links) said.push_back(fs::read_symlink(at(link)).string());

            std::string error;
            fs::path temporary;
            ASSERT_TRUE(w.write(at(c.links[0].first), "new", &error, &temporary)) << error;
            EXPECT_EQ(contents(at(c.file)), "new");
            EXPECT_EQ(typeOf(at(c.file)), S_IFREG);
            if (c.fileExists) {
                EXPECT_EQ(fs::status(at(c.file)).permissions(), fs::perms(0640));
            }
            for (std::size_t i = 0; i < c.links.size(); ++i) {
                EXPECT_EQ(typeOf(at(c.links[i].first)), S_IFLNK) << c.links[i].first;
                EXPECT_EQ(fs::read_symlink(at(c.links[i].first)).string(), said[i]) << c.links[i].first;
            }
            if (!temporary.empty()) {
                EXPECT_TRUE(fs::equivalent(temporary.parent_path(), at(c.file).parent_path())) << temporary;
                EXPECT_EQ(temporary.extension(), ".tif");
            }
            for (const char* d : {"a", "b", "c"}) EXPECT_EQ(hiddenNames(at(d)), std::set<std::string>{}) << d;
        }
    }
}

// What is no file is never opened nor replaced: the write fails before anything is written,
// saying which name and what it is; the thing stays as it was. The device is one of the test's
// own (a null device made in its folder) where it may make one, else a link to the system's,
// which a user that cannot make devices cannot replace either.
TEST_F(AtomicFileTargets, WhatIsNoFileIsRefusedBeforeAnythingIsWrittenAndStaysAsItWas) {
    const fs::path device = at("device.tif");
    const bool ownDevice = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (!ownDevice) {
        ASSERT_NE(::geteuid(), 0u) << "root makes its own device: " << std::strerror(errno);
        fs::create_symlink("/dev/null", device);
    }
    ASSERT_EQ(::mkfifo(at("fifo.tif").c_str(), 0600), 0);
    fs::create_directories(at("folder.tif"));
    ASSERT_TRUE(oddfiles::makeSocket(at("socket.tif")));
    fs::create_symlink("fifo.tif", at("link-to-fifo.tif"));
    fs::create_symlink("device.tif", at("link-to-device.tif"));
    fs::create_symlink(at("nowhere") / "out.tif", at("dangling.tif"));
    fs::create_symlink("loop-b.tif", at("loop-a.tif"));
    fs::create_symlink("loop-a.tif", at("loop-b.tif"));
    const std::string deviceWords = ownDevice ? "is a device, not a file"
                                              : "is a symbolic link to \"/dev/null\", which is a device, not a file";
    const struct {
        const char* name;
        std::string says;  // what follows the quoted name
    } cases[] = {
        {"fifo.tif", "is a named pipe (FIFO), not a file"},
        {"device.tif", deviceWords},
        {"socket.tif", "is a socket, not a file"},
        {"folder.tif", "is a folder, not a file"},
        {"link-to-fifo.tif",
         "is a symbolic link to \"" + at("fifo.tif").string() + "\", which is a named pipe (FIFO), not a file"},
        {"link-to-device.tif",
         "is a symbolic link to \"" + (ownDevice ? device.string() : "/dev/null") + "\", which is a device, not a file"},
        {"dangling.tif",
         "is a symbolic link to \"" + (at("nowhere") / "out.tif").string() + "\", whose folder does not exist"},
        {"loop-a.tif", "is a symbolic link that does not end at a file (Too many levels of symbolic links)"},
    };
    const std::set<std::string> before = names(dir->path());
    std::map<std::string, mode_t> types;
    for (const std::string& n : before) types[n] = typeOf(at(n));
    for (const auto& w : targetWriters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            const fs::path target = at(c.name);
            EXPECT_EQ(QVAtomicFile::refusal(target), c.says);
            std::string error;
            fs::path temporary;
            EXPECT_FALSE(w.write(target, "new", &error, &temporary));
            EXPECT_EQ(error, "Could not save \"" + target.string() + "\": it " + c.says);
            EXPECT_TRUE(temporary.empty()) << "the encoder was asked to write " << temporary;
            EXPECT_EQ(names(dir->path()), before);
            for (const auto& [n, type] : types) EXPECT_EQ(typeOf(at(n)), type) << n;
        }
    }
    EXPECT_FALSE(fs::exists(at("nowhere")));
    if (ownDevice) {
        struct stat st {};
        ASSERT_EQ(::lstat(device.c_str(), &st), 0);
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    }
}

// A chain of links as long as the system follows is written through; one longer is refused.
TEST_F(AtomicFileTargets, LinksAreFollowedAsFarAsTheSystemFollowsThem) {
    putText(at("real.tif"), "previous");
    auto chain = [&](int links) {
        fs::path next = "real.tif";
        for (int i = links; i >= 1; --i) {
            const std::string name = "chain" + std::to_string(links) + "-" + std::to_string(i);
            fs::create_symlink(next, at(name));
            next = name;
        }
        return at(next);
    };
    std::string error;
    const fs::path longest = chain(40);
    EXPECT_EQ(::access(longest.c_str(), R_OK), 0) << "the system follows 40";
    EXPECT_TRUE(QVAtomicFile::write(longest, std::string_view("through 40"), &error)) << error;
    EXPECT_EQ(contents(at("real.tif")), "through 40");
    const fs::path tooLong = chain(41);
    EXPECT_NE(::access(tooLong.c_str(), R_OK), 0) << "the system does not follow 41";
    EXPECT_FALSE(QVAtomicFile::write(tooLong, std::string_view("through 41"), &error));
    EXPECT_NE(error.find("Too many levels of symbolic links"), std::string::npos) << error;
    EXPECT_EQ(contents(at("real.tif")), "through 40");
}

// A named pipe put at the name while the new version was written is not replaced either.
TEST_F(AtomicFileTargets, APipePutThereWhileTheFileIsWrittenIsNotReplaced) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the file itself");
        fs::remove_all(dir->path());
        fs::create_directories(dir->path());
        putText(at("real.tif"), "previous");
        if (throughLink) fs::create_symlink("real.tif", at("out.tif"));
        const fs::path target = at(throughLink ? "out.tif" : "real.tif");
        std::string error;
        EXPECT_FALSE(QVAtomicFile::writeWith(
            target,
            [&](const fs::path& temporary, std::string*) {
                std::ofstream(temporary, std::ios::binary) << "new";
                fs::remove(at("real.tif"));
                return ::mkfifo(at("real.tif").c_str(), 0600) == 0;
            },
            &error));
        EXPECT_NE(error.find("\"" + target.string() + "\""), std::string::npos) << error;
        EXPECT_NE(error.find("named pipe"), std::string::npos) << error;
        EXPECT_EQ(typeOf(at("real.tif")), S_IFIFO);
        EXPECT_EQ(hiddenNames(dir->path()), std::set<std::string>{});
    }
}

// As with any save by rename: the name written gets the new version, another hard link of the
// file keeps the previous one.
TEST_F(AtomicFileTargets, AHardLinkIsSplitFromTheNameWritten) {
    putText(at("written.tif"), "previous");
    fs::create_hard_link(at("written.tif"), at("other.tif"));
    ASSERT_TRUE(QVAtomicFile::write(at("written.tif"), std::string_view("new")));
    EXPECT_EQ(contents(at("written.tif")), "new");
    EXPECT_EQ(contents(at("other.tif")), "previous");
    EXPECT_EQ(fs::hard_link_count(at("other.tif")), 1u);
}

// An encoder tells of its failure in its own words, naming the file it was given; the user hears
// of the file they named.
TEST_F(AtomicFileTargets, AnEncodersWordsNameTheUsersFileNotThePartialFile) {
    fs::create_directories(at("real"));
    putText(at("real/picture.tif"), "previous");
    fs::create_symlink("real/picture.tif", at("link.tif"));
    const struct {
        const char* name;
        std::function<std::string(const fs::path&)> says;
    } cases[] = {
        {"whole path", [](const fs::path& t) { return "cannot write " + t.string() + ": Input/output error"; }},
        {"file name", [](const fs::path& t) { return t.filename().string() + ": Input/output error"; }},
        {"twice", [](const fs::path& t) { return "\"" + t.string() + "\" (" + t.filename().string() + ") failed"; }},
    };
    for (const char* name : {"real/picture.tif", "link.tif"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            const fs::path target = at(name);
            std::string error;
            EXPECT_FALSE(QVAtomicFile::writeWith(
                target,
                [&](const fs::path& temporary, std::string* why) {
                    std::ofstream(temporary, std::ios::binary) << "half";
                    *why = c.says(temporary);
                    return false;
                },
                &error));
            EXPECT_EQ(error, "Could not save \"" + target.string() + "\": " + c.says(target));
            EXPECT_EQ(contents(at("real/picture.tif")), "previous");
            EXPECT_EQ(hiddenNames(at("real")), std::set<std::string>{});
        }
    }
}

// A document opened through a link: what a killed save of it left beside the file the link names
// goes, and nothing of another file's.
TEST_F(AtomicFileTargets, OpeningThroughALinkRemovesTheLeftoversBesideItsFile) {
    fs::create_directories(at("real"));
    putText(at("real/picture.qvor"), "previous");
    fs::create_symlink("real/picture.qvor", at("link.qvor"));
    const std::string partial = killedwrites::leftoverOf(at("link.qvor"));
    ASSERT_FALSE(partial.empty());
    QVAtomicFile::removeLeftovers(at("real/other.qvor"));
    EXPECT_EQ(hiddenNames(at("real")), std::set<std::string>{partial});
    QVAtomicFile::removeLeftovers(at("link.qvor"));
    EXPECT_EQ(hiddenNames(at("real")), std::set<std::string>{});
    EXPECT_EQ(contents(at("real/picture.qvor")), "previous");
}

// Holds a leftover as a running write holds its partial file: open, locked.
struct Held {
    explicit Held(const fs::path& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    bool locked = false;
};

// A write into a folder removes the leftovers killed writes of any file left there (a killed
// export to a name never written again), reached through a link too; one a write still holds
// stays, and so does one of the earlier naming but for the file written (".notes.saving-draft1.txt"
// may well be a person's). A person's files stay, however alike their names: those named as
// partial files are (whatever the extension, the program's own included, and one named exactly as
// the written file's partial files are), names alike in other ways, things that are no file; and
// so do the folders below. The file written carries nothing of its partial file.
TEST_F(AtomicFileTargets, AWriteRemovesTheFoldersLeftoversAndNoPersonsFile) {
    using namespace killedwrites;
    const std::string earlierOfWritten = ".picture.saving-a1B2c3.jpg";
    const std::vector<std::string> earlierNaming = {".holiday.saving-a1B2c3.jpg", ".a.b.saving-XXXXXX",
                                                    ".notes.saving-draft1.txt"};
    const std::vector<std::string> otherNames = {
        ".qv0123abc-A1b2C3.jpg",       // seven digits
        ".qv0123ABCD-A1b2C3.jpg",      // not lower-case hexadecimal
        ".qv0123abcd-A1b2C.jpg",       // five random characters
        ".qv0123abcd-A1b2C3.jpg.bak",  // more after the extension
        "qv0123abcd-A1b2C3.jpg",       // not hidden
        ".qv0123abcd_A1b2C3.jpg",
        ".holiday.saving-a1B2.jpg",
        ".saving-a1B2c3.jpg",
        ".qv0123abcd-A1b2C3." + std::string(20, 'x'),  // an extension longer than one kept
        "notes.txt",
    };
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link from another folder" : "the folder itself");
        fs::remove_all(dir->path());
        const fs::path folder = at("folder");
        fs::create_directories(folder / "sub");
        putText(folder / "picture.jpg", "previous");
        std::vector<std::string> leftovers;
        for (const char* of : {"picture.jpg", "other.vxk2", "never-again.tif", "no-extension"})
            leftovers.push_back(leftoverOf(folder / of));
        const std::string below = leftoverOf(folder / "sub" / "deep.jpg");
        const std::string held = leftoverOf(folder / "held.jpg");
        Held holder(folder / held);
        ASSERT_TRUE(holder.locked);
        const std::vector<std::string> persons = lookAlikeNames(leftovers[0]);
        putLookAlikes(folder, persons);
        for (const auto& n : otherNames) putText(folder / n, "kept");
        for (const auto& n : earlierNaming) putText(folder / n, "kept");
        putText(folder / earlierOfWritten, "partial");
        ASSERT_EQ(::mkfifo((folder / ".qv11111111-pipe00.jpg").c_str(), 0600), 0);
        fs::create_directories(folder / ".qv22222222-folder.jpg");
        fs::path target = folder / "picture.jpg";
        if (throughLink) {
            fs::create_directories(at("elsewhere"));
            fs::create_symlink(target, at("elsewhere/picture.jpg"));
            target = at("elsewhere/picture.jpg");
        }

        std::string error;
        ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("new"), &error)) << error;
        std::set<std::string> expected(persons.begin(), persons.end());
        expected.insert(otherNames.begin(), otherNames.end());
        expected.insert(earlierNaming.begin(), earlierNaming.end());
        expected.insert({"sub", "picture.jpg", ".qv11111111-pipe00.jpg", ".qv22222222-folder.jpg", held});
        EXPECT_EQ(names(folder), expected);
        expectLookAlikesKept(folder, persons);
        EXPECT_EQ(names(folder / "sub"), std::set<std::string>{below});
        EXPECT_EQ(contents(folder / "picture.jpg"), "new");
        EXPECT_EQ(::listxattr((folder / "picture.jpg").c_str(), nullptr, 0), 0) << "the written file is marked";
        // No list shows a file of either naming: a person's hidden file of the kind neither.
        for (const auto& n : leftovers) EXPECT_TRUE(QVAtomicFile::isPartialFileName(n)) << n;
        for (const auto& n : persons) EXPECT_TRUE(QVAtomicFile::isPartialFileName(n)) << n;
        for (const auto& n : earlierNaming) EXPECT_TRUE(QVAtomicFile::isPartialFileName(n)) << n;
        EXPECT_TRUE(QVAtomicFile::isPartialFileName(earlierOfWritten));
        for (const auto& n : otherNames) EXPECT_FALSE(QVAtomicFile::isPartialFileName(n)) << n;
    }
}

// On a file system that keeps no marks (ramfs, mounted where only a child process sees it), the
// partial files of the file written still go, as the write of that file names them; those of other
// files, and a person's files named alike, stay.
TEST_F(AtomicFileTargets, WhereTheFileSystemKeepsNoMarksOnlyTheWrittenFilesLeftoversGo) {
    using namespace killedwrites;
    const fs::path folder = at("ramfs");
    fs::create_directories(folder);
    const inchild::Ending ending = inchild::run([&] {
        std::ostringstream said;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
            said << "no file system of its own: " << std::strerror(errno);
            return said.str();
        }
        putText(folder / "picture.tif", "previous");
        const std::string own = leftoverOf(folder / "picture.tif");
        const std::string others = leftoverOf(folder / "other.tif");
        std::vector<std::string> persons = lookAlikeNames(own);
        persons.pop_back();  // named exactly as the written file's: taken for one here
        putLookAlikes(folder, persons);
        char mark[8];
        if (::getxattr((folder / own).c_str(), "user.x", mark, sizeof mark) >= 0 || errno != ENOTSUP)
            said << "the file system keeps marks\n";
        std::string error;
        if (!QVAtomicFile::write(folder / "picture.tif", std::string_view("new"), &error)) said << error << "\n";
        std::set<std::string> expected(persons.begin(), persons.end());
        expected.insert({"picture.tif", others});
        if (names(folder) != expected) said << "left: " << testing::PrintToString(names(folder)) << "\n";
        for (const auto& n : persons)
            if (contents(folder / n) != lookAlikeContents(n)) said << n << " changed\n";
        if (contents(folder / "picture.tif") != "new") said << "not written\n";
        return said.str();
    });
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.said, "");
}

// The program's own folders at its start: every stale leftover below them goes, sub-folders
// included; a held one stays, and so do a person's files named alike.
TEST_F(AtomicFileTargets, LeftoversBelowAFolderGoToTheDepthAsked) {
    using namespace killedwrites;
    for (const char* d : {"top/User Presets", "top/a/b/c", "outside"}) fs::create_directories(at(d));
    const std::string top = leftoverOf(at("top/Glow.vxk2"));
    leftoverOf(at("top/User Presets/Mine.vxk2"));
    const std::string deep = leftoverOf(at("top/a/b/c/defaults.plist"));
    putText(at("top/a/b/c/Kept.vxk2"), "a preset");
    const std::vector<std::string> persons = lookAlikeNames(top);
    putLookAlikes(at("top/a/b/c"), persons);
    const std::string held = leftoverOf(at("top/a/Held.vxk2"));
    Held holder(at("top/a") / held);
    ASSERT_TRUE(holder.locked);
    const std::string outside = leftoverOf(at("outside/Out.vxk2"));
    fs::create_symlink(at("outside"), at("top/linked"));
    QVAtomicFile::removeLeftoversIn(at("top"), 2);
    EXPECT_EQ(names(at("top")), (std::set<std::string>{"User Presets", "a", "linked"}));
    EXPECT_EQ(names(at("top/User Presets")), std::set<std::string>{});
    EXPECT_EQ(names(at("top/a")), (std::set<std::string>{held, "b"}));
    // Three levels down: deeper than asked.
    EXPECT_TRUE(fs::exists(at("top/a/b/c") / deep));
    EXPECT_EQ(names(at("outside")), std::set<std::string>{outside});
    QVAtomicFile::removeLeftoversIn(at("top"), 3);
    std::set<std::string> expected(persons.begin(), persons.end());
    expected.insert("Kept.vxk2");
    EXPECT_EQ(names(at("top/a/b/c")), expected);
    expectLookAlikesKept(at("top/a/b/c"), persons);
}

// What can be told of the folder before anything is written, and what the write says when the
// folder refuses the partial file: the folder is named as the cause. Through a link, the folder
// is the one the link ends in. Root passes every permission check: the writes run in a child
// process that gives that power up.
TEST_F(AtomicFileTargets, AFolderThatCannotTakeTheFileIsNamedAsTheCause) {
    fs::create_directories(at("locked"));
    fs::create_directories(at("open"));
    putText(at("plain"), "a file");
    fs::permissions(at("locked"), fs::perms(0555));
    fs::create_symlink(at("locked/real.tif"), at("open/link.tif"));
    const std::string locked = "its folder \"" + at("locked").string() + "\" cannot be written in (Permission denied)";
    const struct {
        const char* name;
        fs::path target;
        std::string folder;  // what folderProblem says
        std::string write;   // what follows "Could not save \"target\": "
    } cases[] = {
        {"a folder that cannot be written in", at("locked/out.tif"), locked, locked},
        {"a link into it", at("open/link.tif"), locked, locked},
        {"a missing folder", at("missing/out.tif"), "its folder does not exist", "its folder does not exist"},
        {"a file for a folder", at("plain/out.tif"), "\"" + at("plain").string() + "\" is not a folder",
         "\"" + at("plain").string() + "\" is not a folder"},
        {"a folder that can", at("open/out.tif"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const inchild::Ending ending = inchild::run([&] {
            std::string said = permissions::giveUpOverride() ? "" : "still passes every permission check\n";
            said += QVAtomicFile::folderProblem(c.target) + "\n";
            std::string error;
            if (!QVAtomicFile::write(c.target, std::string_view("new"), &error)) said += error;
            return said;
        });
        EXPECT_EQ(ending.said, c.folder + "\n" +
                                   (c.write.empty() ? std::string() : "Could not save \"" + c.target.string() + "\": " + c.write));
    }
    EXPECT_EQ(names(at("locked")), std::set<std::string>{});
    EXPECT_EQ(names(at("open")), (std::set<std::string>{"link.tif", "out.tif"}));
    fs::permissions(at("locked"), fs::perms(0755));
}

}  // namespace atomic_targets
