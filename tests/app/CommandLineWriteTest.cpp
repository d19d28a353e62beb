// The program's picture on an unlucky machine: a file-size limit, a full disk, a kill while it
// writes, a name as long as the file system allows. The program runs as a user runs it, in a
// process of its own; whatever happens, the picture the output replaced stays byte for byte as
// it was until a whole new one takes its place, and no hidden file stays behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>
#include "../common/BadLinks.h"
#include "../common/FileContents.h"
#include "../common/KilledWrites.h"
#include "../common/Permissions.h"
#include "../common/WindowScene.h"

namespace fs = std::filesystem;

namespace command_line_writes {

struct Folder {
    fs::path path = fs::temp_directory_path() / ("orvane-app-write-test-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& root() {
    static Folder f;
    return f.path;
}

// Three exposures of a gradient with a bright window, `w` x `h` pixels.
std::vector<std::string> bracket(int w, int h) {
    std::vector<std::string> paths;
    for (int ev : {-2, 0, 2}) {
        const std::string name = "frame" + std::to_string(w) + "_" + std::to_string(ev + 2) + ".jpg";
        const std::string path = (root() / name).string();
        paths.push_back(path);
        if (!fs::exists(path)) windowscene::write(path, w, h, w * 2 / 3, h / 2, ev);
    }
    return paths;
}

using testfiles::contents;
using testfiles::names;

struct Outcome {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    std::string err;
};

// Runs the program on the bracket, writing `output`. `limitBytes`: a file-size limit (0: none);
// `environment`: settings added to the program's environment.
// `asOwner`: permissions hold for it even when the test runs as root.
Outcome runProgram(const std::vector<std::string>& inputs, const fs::path& output,
                   const std::vector<std::string>& extra = {}, rlim_t limitBytes = 0,
                   const std::vector<std::string>& environment = {}, bool asOwner = false) {
    // What it says goes through a pipe: a file would be held to the limit too.
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args = {ORVANE_APP_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-o");
    args.push_back(output.string());
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (limitBytes) {
            const rlimit limit{limitBytes, limitBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::signal(SIGXFSZ, SIG_DFL);  // as a shell starts a program
        if (asOwner && !permissions::giveUpOverride()) ::_exit(126);
        ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Outcome r;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, std::size_t(n));
        ::close(err[0]);
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    reader.join();
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// A folder of its own for each case, holding the previous picture.
fs::path withPrevious(const std::string& folderName, const std::string& fileName, const std::string& previous) {
    const fs::path dir = root() / folderName;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / fileName, std::ios::binary) << previous;
    return dir / fileName;
}

std::vector<std::string> hidden(const fs::path& dir) {
    std::vector<std::string> h;
    for (const std::string& n : names(dir))
        if (n[0] == '.') h.push_back(n);
    return h;
}

const std::string kPrevious = "the previous picture, kept byte for byte";

// Under `ulimit -f` the program says the file is too large, naming it, and exits with an error.
TEST(CommandLineWrites, AFileSizeLimitFailsTheWriteAndKeepsThePreviousPicture) {
    const auto inputs = bracket(96, 64);
    for (const char* name : {"limited.jpg", "limited.png", "limited.tif"}) {
        const fs::path out = withPrevious("limit", name, kPrevious);
        const Outcome r = runProgram(inputs, out, {}, 1024);
        EXPECT_EQ(r.signal, 0) << name;
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.err.find(out.string()), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("/.qv"), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(contents(out), kPrevious) << name;
        EXPECT_EQ(names(out.parent_path()), std::set<std::string>{name}) << name;
    }
}

// A small disk mounted where only a child process sees it, filled up after the previous picture.
TEST(CommandLineWrites, AFullDiskFailsTheWriteAndKeepsThePreviousPicture) {
    const auto inputs = bracket(96, 64);
    for (const char* name : {"full.jpg", "full.png", "full.tif"}) {
        const fs::path dir = root() / "disk";
        fs::create_directories(dir);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string said;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
                said = std::string("no disk of its own: ") + std::strerror(errno);
            } else {
                std::ofstream(dir / name, std::ios::binary) << kPrevious;
                {
                    std::ofstream filler(dir / "filler", std::ios::binary);
                    const std::string block(4096, 'f');
                    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
                    }
                }
                const Outcome r = runProgram(inputs, dir / name);
                std::ostringstream s;
                s << "status " << r.status << " signal " << r.signal << "\n" << r.err << "\n[" << contents(dir / name)
                  << "]";
                for (const std::string& n : names(dir)) s << "\n" << n;
                said = s.str();
            }
            ::write(fds[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(said.rfind("status 1 signal 0\n", 0), 0u) << name << ": " << said;
        EXPECT_NE(said.find("No space left on device"), std::string::npos) << name << ": " << said;
        EXPECT_NE(said.find((dir / name).string()), std::string::npos) << name << ": " << said;
        EXPECT_EQ(said.find("/.qv"), std::string::npos) << name << ": " << said;
        EXPECT_NE(said.find("\n[" + kPrevious + "]"), std::string::npos) << name << ": " << said;
        EXPECT_EQ(said.substr(said.rfind(']') + 1), "\nfiller\n" + std::string(name)) << name << ": " << said;
    }
}

// The program run on `inputs` to `out`, killed at the `nth` call of the kind `at` names ("make",
// "write") on a file of the output's folder: it kills itself at the exact call (see
// KillAtWrite.c), however loaded the machine.
Outcome runKilled(const std::vector<std::string>& inputs, const fs::path& out, const char* at, int nth) {
    return runProgram(inputs, out, {"--depth", "16"}, 0,
                      {std::string("LD_PRELOAD=") + ORVANE_KILL_AT_WRITE_PATH,
                       "ORVANE_KILL_FOLDER=" + fs::canonical(out.parent_path()).string(),
                       std::string("ORVANE_KILL_AT=") + at, "ORVANE_KILL_NTH=" + std::to_string(nth)});
}

// Killed while it writes, at several points, the program leaves the previous picture; the
// partial files go at the next save of that picture. Killed as the partial file is made, before
// it has a name, it leaves nothing.
TEST(CommandLineWrites, AKillWhileWritingKeepsThePreviousPictureAndTheNextSaveTidiesUp) {
    // Large enough that the picture takes more than ten writes.
    const auto inputs = bracket(600, 400);
    const fs::path out = withPrevious("kill", "killed.tif", kPrevious);
    const struct {
        const char* name;
        const char* at;
        int nth;
        std::size_t leaves;  // hidden files left, all told
    } cases[] = {{"as the file is made", "make", 1, 0}, {"at its first write", "write", 1, 1},
                 {"at its tenth write", "write", 10, 1}};  // the earlier one went as this run began
    for (const auto& c : cases) {
        const Outcome r = runKilled(inputs, out, c.at, c.nth);
        ASSERT_EQ(r.signal, SIGKILL) << c.name << ": " << r.status << " " << r.err;
        EXPECT_EQ(contents(out), kPrevious) << c.name;
        EXPECT_EQ(hidden(out.parent_path()).size(), c.leaves) << c.name;  // what the kills left
    }
    const Outcome r = runProgram(inputs, out, {"--depth", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto in = OIIO::ImageInput::open(out.string());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 600);
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(names(out.parent_path()), std::set<std::string>{"killed.tif"});
}

// The next run takes what killed runs left in the output's folder (of that picture, and of an
// export to a name never written again) and nothing of a person's files named alike: names of
// the same pattern whatever their extension, and one named exactly as the picture's partial
// files are.
TEST(CommandLineWrites, TheNextRunTakesTheLeftoversOfKilledRunsAndNoPersonsFile) {
    const auto inputs = bracket(600, 400);
    const fs::path out = withPrevious("sweep", "picture.tif", kPrevious);
    const fs::path other = out.parent_path() / "other.tif";
    ASSERT_EQ(runKilled(inputs, other, "write", 1).signal, SIGKILL);
    const std::vector<std::string> ofOther = hidden(out.parent_path());
    ASSERT_EQ(ofOther.size(), 1u);
    std::vector<std::string> ofPicture;
    {
        // Held, as a write still under way holds its partial file, so that the next run keeps it.
        const int held = ::open((out.parent_path() / ofOther[0]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        ASSERT_EQ(runKilled(inputs, out, "write", 10).signal, SIGKILL);
        ::close(held);
        for (const std::string& n : hidden(out.parent_path()))
            if (n != ofOther[0]) ofPicture.push_back(n);
    }
    ASSERT_EQ(ofPicture.size(), 1u);
    const std::vector<std::string> persons = killedwrites::lookAlikeNames(ofPicture[0]);
    killedwrites::putLookAlikes(out.parent_path(), persons);
    const Outcome r = runProgram(inputs, out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected(persons.begin(), persons.end());
    expected.insert("picture.tif");
    EXPECT_EQ(names(out.parent_path()), expected);
    killedwrites::expectLookAlikesKept(out.parent_path(), persons);
}

// What can be told of the output before the merge is told before it: a link loop, a link into
// a missing folder, a chain longer than the system follows, a link to a file named as another
// type of picture, a folder that cannot be written in (where the output is, or where its link
// ends). Each is refused with its cause, naming the output, exit status 1; nothing was merged
// (no progress was shown) and nothing is written.
TEST(CommandLineWrites, AnOutputThatCannotBeWrittenIsRefusedBeforeTheMerge) {
    const auto inputs = bracket(96, 64);
    const fs::path dir = root() / "before";
    fs::remove_all(dir);
    fs::create_directories(dir / "locked");
    std::ofstream(dir / "real.png", std::ios::binary) << kPrevious;
    std::ofstream(dir / "locked" / "real.jpg", std::ios::binary) << kPrevious;
    fs::permissions(dir / "locked", fs::perms(0555));
    fs::create_symlink(dir / "locked" / "real.jpg", dir / "into-locked.jpg");
    const std::string locked = "cannot be written: its folder \"" + (dir / "locked").string() +
                               "\" cannot be written in (Permission denied)";
    std::vector<badlinks::BadLink> cases = badlinks::make(dir, ".jpg", "real.png", "JPEG image");
    cases.push_back({"a folder that cannot be written in", dir / "locked" / "out.jpg", locked});
    cases.push_back({"a link into a folder that cannot be written in", dir / "into-locked.jpg", locked});
    const std::set<std::string> before = names(dir);
    for (const auto& c : cases) {
        const Outcome r = runProgram(inputs, c.path, {}, 0, {}, true);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "error: \"" + c.path.string() + "\" " + c.says + "\n") << c.name;
        EXPECT_EQ(r.err.find('%'), std::string::npos) << c.name << ": a merge ran";
        EXPECT_EQ(names(dir), before) << c.name;
        EXPECT_EQ(names(dir / "locked"), std::set<std::string>{"real.jpg"}) << c.name;
        EXPECT_EQ(contents(dir / "real.png"), kPrevious) << c.name;
        EXPECT_EQ(contents(dir / "locked" / "real.jpg"), kPrevious) << c.name;
    }
    fs::permissions(dir / "locked", fs::perms(0755));
}

// Any name the folder accepts: 241 to 255 bytes.
TEST(CommandLineWrites, NamesAsLongAsTheFileSystemAllowsAreWritten) {
    const auto inputs = bracket(96, 64);
    for (const std::string& name : {std::string(237, 'j') + ".jpg", std::string(251, 't') + ".tif"}) {
        const fs::path out = withPrevious("long", name, kPrevious);
        const Outcome r = runProgram(inputs, out);
        ASSERT_EQ(r.status, 0) << name.size() << ": " << r.err;
        auto in = OIIO::ImageInput::open(out.string());
        ASSERT_TRUE(in) << name.size() << OIIO::geterror() << r.err;
        EXPECT_EQ(in->spec().width, 96);
        EXPECT_EQ(names(out.parent_path()), std::set<std::string>{name});
    }
}

// Written through a symbolic link, the picture goes to the file the link names (made, if the
// link's file is not there yet); the link stays a link.
TEST(CommandLineWrites, AnOutputThatIsASymbolicLinkWritesTheFileItNames) {
    const auto inputs = bracket(96, 64);
    const fs::path dir = root() / "link";
    const struct {
        const char* name;
        bool exists;
    } cases[] = {{"real.jpg", true}, {"new.jpg", false}};
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir / "pictures");
        if (c.exists) std::ofstream(dir / "pictures" / c.name, std::ios::binary) << kPrevious;
        const fs::path link = dir / "out.jpg";
        fs::create_symlink(fs::path("pictures") / c.name, link);
        const Outcome r = runProgram(inputs, link);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(link, ec), fs::path("pictures") / c.name) << c.name;
        auto in = OIIO::ImageInput::open((dir / "pictures" / c.name).string());
        ASSERT_TRUE(in) << c.name;
        EXPECT_EQ(in->spec().width, 96) << c.name;
        EXPECT_EQ(names(dir / "pictures"), std::set<std::string>{c.name});
        EXPECT_EQ(names(dir), (std::set<std::string>{"out.jpg", "pictures"}));
    }
}

// A named pipe or a device given as the output is refused, as is a link into a folder that does
// not exist: the program says which name and why, exits with 1 and writes nothing; the pipe
// stays a pipe, the device a device. The device is a null device of the test's own.
TEST(CommandLineWrites, AnOutputThatIsNoFileIsRefusedAndStaysAsItWas) {
    const auto inputs = bracket(96, 64);
    const fs::path dir = root() / "nofile";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((dir / "device.jpg").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    fs::create_symlink(dir / "missing" / "out.jpg", dir / "dangling.jpg");
    const struct {
        const char* name;
        std::string says;
        mode_t type;
    } cases[] = {
        {"fifo.jpg", "named pipe (FIFO), not a file", S_IFIFO},
        {"device.jpg", "device, not a file", S_IFCHR},
        {"dangling.jpg", "symbolic link to \"" + (dir / "missing" / "out.jpg").string() + "\", whose folder does not exist",
         S_IFLNK},
    };
    for (const auto& c : cases) {
        const fs::path out = dir / c.name;
        const Outcome r = runProgram(inputs, out);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("\"" + out.string() + "\""), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat(out.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name;
        EXPECT_EQ(names(dir), (std::set<std::string>{"dangling.jpg", "device.jpg", "fifo.jpg"})) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "device.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The new picture is on the disk before it takes the picture's name, so that a crash right after
// leaves either the previous picture or the whole new one. The calls are recorded in the order
// the program makes them (see KillAtWrite.c).
TEST(CommandLineWrites, TheNewPictureIsFlushedToDiskBeforeItTakesTheName) {
    const auto inputs = bracket(96, 64);
    // As the program's calls name it: the record compares names.
    const fs::path out = fs::canonical(withPrevious("flush", "flushed.tif", kPrevious));
    const fs::path record = root() / "flush-calls.txt";
    fs::remove(record);
    const Outcome r = runProgram(inputs, out, {}, 0,
                                 {std::string("LD_PRELOAD=") + ORVANE_KILL_AT_WRITE_PATH,
                                  "ORVANE_KILL_FOLDER=" + out.parent_path().string(),
                                  "ORVANE_TRACE_TO=" + record.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> calls;
    {
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) calls.push_back(line);
    }
    // The one rename onto the picture, and what was flushed before it.
    const std::string onto = " " + out.string();
    std::vector<std::string> renames;
    std::size_t renamedAt = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > onto.size() &&
            calls[i].compare(calls[i].size() - onto.size(), onto.size(), onto) == 0) {
            renames.push_back(calls[i]);
            renamedAt = i;
        }
    ASSERT_EQ(renames.size(), 1u) << testing::PrintToString(calls);
    const std::string partial = renames[0].substr(7, renames[0].size() - 7 - onto.size());
    EXPECT_EQ(fs::path(partial).parent_path(), out.parent_path()) << partial;
    EXPECT_NE(partial, out.string());
    bool flushed = false;
    for (std::size_t i = 0; i < renamedAt; ++i)
        flushed = flushed || calls[i] == "fsync " + partial || calls[i] == "fdatasync " + partial;
    EXPECT_TRUE(flushed) << testing::PrintToString(calls);
    auto in = OIIO::ImageInput::open(out.string());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 96);
}

}  // namespace command_line_writes
