// What a write does with what it finds at the name it was given: a symbolic link (or a chain of
// them) is followed to its file, which is replaced while the links stay; a named pipe, a device,
// a socket or a folder is refused before anything is written and stays as it was; a file with
// another hard link is split from it. And what it leaves: the partial files of killed writes in
// the folder it writes to go, whatever file they were for, unless a write still holds them.
#include "services/QVAtomicFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"
#include "../common/FileContents.h"
#include "../common/OddFiles.h"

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
    // The name a save of it gives its partial file, seen while it writes.
    std::string partial;
    QVAtomicFile::setFaultForTesting([&] {
        for (const std::string& n : hiddenNames(at("real"))) partial = n;
        return 0;
    });
    ASSERT_TRUE(QVAtomicFile::write(at("link.qvor"), std::string_view("saved")));
    QVAtomicFile::setFaultForTesting(nullptr);
    ASSERT_FALSE(partial.empty());
    putText(at("real") / partial, "what a killed save left");
    QVAtomicFile::removeLeftovers(at("real/other.qvor"));
    EXPECT_EQ(hiddenNames(at("real")), std::set<std::string>{partial});
    QVAtomicFile::removeLeftovers(at("link.qvor"));
    EXPECT_EQ(hiddenNames(at("real")), std::set<std::string>{});
    EXPECT_EQ(contents(at("real/picture.qvor")), "saved");
}

// Holds a partial file as a running write does: open, locked.
struct HeldPartial {
    explicit HeldPartial(const fs::path& path) {
        putText(path, "being written");
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }
    ~HeldPartial() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    bool locked = false;
};

// A write into a folder removes the partial files killed writes of any file left there (a killed
// export to a name never written again); one a write still holds stays, and so do names that only
// look alike, things that are no file, and the folders below. The earlier naming is no proof of a
// partial file of another name (".notes.saving-draft1.txt" is a person's hidden file): it stays,
// though no list shows it.
TEST_F(AtomicFileTargets, AWriteRemovesTheFoldersStaleLeftoversOfEveryFile) {
    const std::vector<std::string> leftovers = {
        ".qv138e9a71-cqPVuZ.vxk2",  // a preset's
        ".qv0123abcd-A1b2C3.jpg",   // an export's
        ".qvffffffff-zzzzzz",       // a file's without extension
        ".qv00000000-abcdef.tiff",
        ".picture.saving-a1B2c3.jpg",  // the earlier naming, of the file written
    };
    const std::vector<std::string> earlierNaming = {".holiday.saving-a1B2c3.jpg", ".a.b.saving-XXXXXX",
                                                    ".notes.saving-draft1.txt"};
    const std::vector<std::string> lookAlikes = {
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
        for (const auto& n : leftovers) putText(folder / n, "partial");
        for (const auto& n : lookAlikes) putText(folder / n, "kept");
        for (const auto& n : earlierNaming) putText(folder / n, "kept");
        putText(folder / "sub" / leftovers[1], "partial below");
        ASSERT_EQ(::mkfifo((folder / ".qv11111111-pipe00.jpg").c_str(), 0600), 0);
        fs::create_directories(folder / ".qv22222222-folder.jpg");
        HeldPartial held(folder / ".qv33333333-held00.jpg");
        ASSERT_TRUE(held.locked);
        fs::path target = folder / "picture.jpg";
        if (throughLink) {
            fs::create_directories(at("elsewhere"));
            fs::create_symlink(target, at("elsewhere/picture.jpg"));
            target = at("elsewhere/picture.jpg");
        }

        std::string error;
        ASSERT_TRUE(QVAtomicFile::write(target, std::string_view("new"), &error)) << error;
        std::set<std::string> expected(lookAlikes.begin(), lookAlikes.end());
        expected.insert(earlierNaming.begin(), earlierNaming.end());
        expected.insert({"sub", "picture.jpg", ".qv11111111-pipe00.jpg", ".qv22222222-folder.jpg",
                         ".qv33333333-held00.jpg"});
        EXPECT_EQ(names(folder), expected);
        EXPECT_EQ(names(folder / "sub"), std::set<std::string>{leftovers[1]});
        EXPECT_EQ(contents(folder / "picture.jpg"), "new");
        for (const auto& n : leftovers) EXPECT_TRUE(QVAtomicFile::isPartialFileName(n)) << n;
        for (const auto& n : earlierNaming) EXPECT_TRUE(QVAtomicFile::isPartialFileName(n)) << n;
        for (const auto& n : lookAlikes) EXPECT_FALSE(QVAtomicFile::isPartialFileName(n)) << n;
    }
}

// The program's own folders at its start: every stale partial file below them goes, sub-folders
// included; a held one stays.
TEST_F(AtomicFileTargets, LeftoversBelowAFolderGoToTheDepthAsked) {
    putText(at("top/.qv138e9a71-cqPVuZ.vxk2"), "partial");
    putText(at("top/User Presets/.qv138e9a71-aaaaaa.vxk2"), "partial");
    putText(at("top/a/b/c/.qv138e9a71-bbbbbb.plist"), "partial");
    putText(at("top/a/b/c/Kept.vxk2"), "a preset");
    HeldPartial held(at("top/a/.qv138e9a71-cccccc.vxk2"));
    ASSERT_TRUE(held.locked);
    fs::create_directories(at("outside"));
    putText(at("outside/.qv138e9a71-dddddd.vxk2"), "not below");
    fs::create_symlink(at("outside"), at("top/linked"));
    QVAtomicFile::removeLeftoversIn(at("top"), 2);
    EXPECT_EQ(names(at("top")), (std::set<std::string>{"User Presets", "a", "linked"}));
    EXPECT_EQ(names(at("top/User Presets")), std::set<std::string>{});
    EXPECT_EQ(names(at("top/a")), (std::set<std::string>{".qv138e9a71-cccccc.vxk2", "b"}));
    // Three levels down: deeper than asked.
    EXPECT_EQ(names(at("top/a/b/c")), (std::set<std::string>{".qv138e9a71-bbbbbb.plist", "Kept.vxk2"}));
    EXPECT_EQ(names(at("outside")), std::set<std::string>{".qv138e9a71-dddddd.vxk2"});
    QVAtomicFile::removeLeftoversIn(at("top"), 3);
    EXPECT_EQ(names(at("top/a/b/c")), std::set<std::string>{"Kept.vxk2"});
}

}  // namespace atomic_targets
