// The window when the system runs out of threads just as a merge is asked for: the merge dialog's
// OK ends with the merged picture on the canvas, and Quit still ends the application; never a
// black window that waits for good.
//
// The editor runs in a process of its own (this program again, running only the case below),
// with a preload that fails every thread start while a flag file exists; that process makes the
// flag just before it clicks OK. A hang fails the test when the process has not ended after a
// while, instead of holding up the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShellTestSupport.h"
#include "document/QVProcessStart.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowController.h"

namespace window_without_threads {

using namespace shelltest;
namespace fs = std::filesystem;

constexpr const char* kChildFrames = "ORVANE_WINDOW_CHILD_FRAMES";  // the frames, one a line
constexpr const char* kFlag = "ORVANE_FAIL_THREADS_WHILE";          // the preload's flag file
constexpr const char* kChildCase = "WindowChild.MergeWithOKThenQuit";

QStringList childFrames() {
    const char* frames = std::getenv(kChildFrames);
    return QString::fromLocal8Bit(frames ? frames : "").split('\n', Qt::SkipEmptyParts);
}

// The editor's side, in the child: started as main() starts it, the bracket merged with OK (the
// flag, when named, made just before the click), then Quit once the picture or an alert has come;
// which of the two came is said on the output.
void mergeWithOKThenQuit() {
    QVKeepOpenCVOffOpenCL();
    ASSERT_TRUE(QVStartWorkerThreads());
    ASSERT_TRUE(QVApplication::startWindowResources());
    const QStringList frames = childFrames();
    ASSERT_EQ(frames.size(), 3);
    const char* flag = std::getenv(kFlag);
    App app;
    app.dialogs.alertAnswers = {0};
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, frames, [&] {
        if (flag) std::ofstream(flag) << "no threads from now on\n";
    }));
    ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty() || mergedPictureMissing(app).empty(); }, 180))
        << mergedPictureMissing(app);
    if (app.dialogs.alerts.empty()) {
        std::printf("ended with the picture\n");
        uitest::saveGrab(*app->mainWindowController().window(), "window_without_threads_picture");
    } else {
        std::printf("ended with the alert: %s\n", app.dialogs.alertTexts().join(" / ").toStdString().c_str());
    }
    std::fflush(stdout);
    // Quit answers either way.
    app->mainMenu().item(QVCommand::Quit)->trigger();
    settle(0.6);
    EXPECT_EQ(app.terminated, 1);
}

// Only in the child: the case is registered when its frames are given.
[[maybe_unused]] const bool childRegistered = [] {
    if (!std::getenv(kChildFrames)) return false;
    ::testing::RegisterTest("WindowChild", "MergeWithOKThenQuit", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* {
                                struct Child : ::testing::Test {
                                    void TestBody() override { mergeWithOKThenQuit(); }
                                };
                                return new Child;
                            });
    return true;
}();

struct Ending {
    int status = -1;  // exit status; -1 when a signal ended it or it had to be stopped
    int signal = 0;
    bool stopped = false;  // had not ended in time
    std::string said;      // its output and error output
};

// This program, running only the child's case with `environment` added, stopped after `patience`.
Ending runChild(const std::vector<std::string>& environment, const fs::path& outputFile,
                std::chrono::seconds patience) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + kChildCase;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The case alone, whatever shard of the cases this process runs.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    Ending r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.stopped = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.status = WIFEXITED(status) && !r.stopped ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) && !r.stopped ? WTERMSIG(status) : 0;
    std::stringstream s;
    s << std::ifstream(outputFile).rdbuf();
    r.said = s.str();
    return r;
}

TEST(WindowWithoutThreads, OKWhenNoThreadCanStartEndsWithThePictureAndQuitStillEnds) {
    Folder folder;
    std::string frames;
    for (int ev : {-2, 0, 2})
        frames += writePicture(folder.file("frame" + std::to_string(ev + 2) + ".jpg"), 240, 160, "public.jpeg", 8, ev) +
                  "\n";
    const std::string flag = folder.file("no-threads");
    const Ending r = runChild({std::string(kChildFrames) + "=" + frames, std::string(kFlag) + "=" + flag,
                               std::string("LD_PRELOAD=") + ORVANE_FAIL_THREAD_START_PATH},
                              folder.file("child.txt"), std::chrono::seconds(100));
    EXPECT_FALSE(r.stopped) << "the editor had not ended after 100 s:\n" << r.said;
    EXPECT_EQ(r.signal, 0) << r.said;
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_NE(r.said.find("[  PASSED  ] 1 test"), std::string::npos) << r.said;
    // Everything the window needs after OK was started with the editor: the merge goes on to the
    // picture.
    EXPECT_NE(r.said.find("ended with the picture"), std::string::npos) << r.said;
    // The threads were refused from OK on: the flag was made.
    EXPECT_TRUE(fs::exists(flag));
}

}  // namespace window_without_threads
