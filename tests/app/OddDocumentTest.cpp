// The editor started from the command line with a document that is no file at all (a named pipe,
// a folder, a device, a socket, a link to a pipe): it refuses it at once and says which it is,
// where it used to wait for the pipe forever.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/OddFiles.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "orvane-odd-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The editor started with `arguments`, on a window system that shows nothing, with settings of
// its own under `home` and `home`/work as its current folder; its error output until it says
// `awaited`, ends, or has not done either within `limit` (a hang). The editor is ended then: it
// waits for the user.
std::string editorSays(const std::vector<std::string>& arguments, const fs::path& home, const std::string& awaited,
                       std::chrono::seconds limit) {
    fs::create_directories(home / "work");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(entry);
    }
    for (const char* name : {"DATA", "CONFIG", "CACHE"})
        env.push_back(std::string("XDG_") + name + "_HOME=" + (home / name).string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = ORVANE_APP_PATH;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {program.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return "(no pipe)";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, (home / "work").c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    std::string said;
    if (spawned == 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{err[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) {
                said += "(nothing more within the time limit)";
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, std::size_t(n));
            if (said.find(awaited) != std::string::npos) break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(err[0]);
    return said;
}

TEST(CommandLine, ADocumentThatIsNoFileIsRefusedAtOnceAndSaysWhatItIs) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const auto odd = oddfiles::make(folder.path, ".qvor");
    ASSERT_EQ(odd.size(), 5u);
    for (const auto& f : odd) {
        oddfiles::FifoWatch watch(f.fifo);
        const std::string said = editorSays({f.path.string()}, folder.path, "cannot be read", std::chrono::seconds(120));
        EXPECT_NE(said.find("\"" + f.path.string() + "\" cannot be read: it is a " + f.says), std::string::npos)
            << f.kind << ": " << said;
        EXPECT_FALSE(watch.opened()) << f.kind;
        EXPECT_TRUE(fs::is_empty(folder.path / "work")) << f.kind;
    }
}

// "--" ends the switches for the editor too: a document named after it is opened by the editor,
// whatever its name begins with, and only it (the "--" is no document). It is a folder here, so
// that the editor's refusal shows which name it was given.
TEST(CommandLine, ADocumentNamedAfterDoubleDashOpensInTheEditor) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    fs::create_directories(folder.path / "work" / "-odd.qvor");
    const std::string said = editorSays({"--", "-odd.qvor"}, folder.path, "cannot be read", std::chrono::seconds(120));
    EXPECT_NE(said.find("The file \"-odd.qvor\" cannot be read: it is a folder, not a file"), std::string::npos) << said;
}

}  // namespace
