#pragma once
// What a killed write of the program leaves beside a file, and what a person may keep there under
// names alike: the places that write (a save, a preset, the command line) must take the first
// and never the second.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/QVAtomicFile.h"
#include "FileContents.h"

namespace killedwrites {

// Writes `target` in a child process killed just before its first data, as a kill from outside
// ends the program there: the name of the partial file it left beside the file (where links
// end), or empty when it left none. The leftovers already in that folder are held meanwhile, as
// writes under way hold their partial files, so that this write does not tidy them away.
inline std::string leftoverOf(const std::filesystem::path& target) {
    const std::filesystem::path folder = QVAtomicFile::destination(target).parent_path();
    const std::set<std::string> before = testfiles::names(folder);
    std::vector<int> held;
    for (const std::string& n : before) {
        const int fd = ::open((folder / n).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            held.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        QVAtomicFile::setFaultForTesting([] { return ::raise(SIGKILL); });
        QVAtomicFile::write(target, std::string_view("never written whole"));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const int fd : held) ::close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << target;
    std::string left;
    for (const std::string& n : testfiles::names(folder))
        if (!before.count(n)) left = n;
    EXPECT_FALSE(left.empty()) << "no leftover of " << target;
    return left;
}

// A person's own hidden files named as partial files are (".qv", 8 hexadecimal digits, "-", 6
// letters or digits, an extension), with and without the program's extensions; the last is named
// exactly as a partial file of the file `leftover` was left for (its digest and extension).
inline std::vector<std::string> lookAlikeNames(const std::string& leftover) {
    constexpr std::size_t kPrefix = 12, kRandom = 6;  // ".qv" + 8 digits + "-"
    std::vector<std::string> n = {".qvcafebabe-Photos.txt",  ".qvdeadbeef-summer.jpg",  ".qv01234567-ABCDEF",
                                  ".qv0123abcd-A1b2C3.tif",  ".qv0123abcd-A1b2C3.png",  ".qv0123abcd-A1b2C3.qvor",
                                  ".qv0123abcd-A1b2C3.vxk2", ".qv5b2a0c11-Zx9y8W.plist"};
    if (leftover.size() >= kPrefix + kRandom)
        n.push_back(leftover.substr(0, kPrefix) + "Mine01" + leftover.substr(kPrefix + kRandom));
    return n;
}

inline std::string lookAlikeContents(const std::string& name) { return "a person's own file named " + name; }

inline void putLookAlikes(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    std::filesystem::create_directories(folder);
    for (const std::string& n : names) std::ofstream(folder / n, std::ios::binary) << lookAlikeContents(n);
}

// Each one still there, as it was.
inline void expectLookAlikesKept(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) EXPECT_EQ(testfiles::contents(folder / n), lookAlikeContents(n)) << n;
}

}  // namespace killedwrites
