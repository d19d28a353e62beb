// The window when the system runs out of threads just as a merge is asked for: the merge dialog's
// OK ends with the merged picture on the canvas, and Quit still ends the application; never a
// black window that waits for good.
//
// The editor runs in a process of its own (this program again, running only the case below),
// with a preload that fails every thread start while a flag file exists; that process makes the
// flag just before it clicks OK. A hang fails the test when the process has not ended after a
// while, instead of holding up the run.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ShellTestSupport.h"
#include "document/QVProcessStart.h"
#include "foundation/Dispatch.h"
#include "foundation/Parallel.h"
#include "hdr/core/QVHDRProcessor.h"
#include "layers/QVLayerController.h"
#include "services/QVPluginsInstaller.h"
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

// A case that runs only in a child of this program: registered when `variable` is set, which only
// the parent sets for the child.
bool registerChildCase(const char* variable, const char* suite, const char* name, void (*body)()) {
    if (!std::getenv(variable)) return false;
    ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__, [body]() -> ::testing::Test* {
        struct Child : ::testing::Test {
            explicit Child(void (*run)()) : run_(run) {}
            void TestBody() override { run_(); }
            void (*run_)();
        };
        return new Child(body);
    });
    return true;
}

// Only in the child: the case is registered when its frames are given.
[[maybe_unused]] const bool childRegistered =
    registerChildCase(kChildFrames, "WindowChild", "MergeWithOKThenQuit", mergeWithOKThenQuit);

struct Ending {
    int status = -1;  // exit status; -1 when a signal ended it or it had to be stopped
    int signal = 0;
    bool stopped = false;  // had not ended in time
    std::string said;      // its output and error output
};

// This program, running only the case `childCase` with `environment` added, its output and error
// output to `outputFile`. The child writes no contact sheet of the area: the parent does.
pid_t startChild(const char* childCase, const std::vector<std::string>& environment, const fs::path& outputFile) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + childCase;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The case alone, whatever shard of the cases this process runs.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::setenv(uitest::kNoContactSheet, "1", 1);
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    return pid;
}

// How the child `pid` ended, stopped once `deadline` has passed.
Ending endOfChild(pid_t pid, const fs::path& outputFile, std::chrono::steady_clock::time_point deadline) {
    Ending r;
    int status = 0;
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

// The editor's child case with `environment` added, stopped after `patience`.
Ending runChild(const std::vector<std::string>& environment, const fs::path& outputFile,
                std::chrono::seconds patience) {
    const pid_t pid = startChild(kChildCase, environment, outputFile);
    return endOfChild(pid, outputFile, std::chrono::steady_clock::now() + patience);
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
    // One line for scripts/repeat-window-without-threads.sh, which counts the endings.
    const std::string ending = r.stopped                                           ? "a hang"
                               : r.signal                                          ? "signal " + std::to_string(r.signal)
                               : r.said.find("ended with the picture") != std::string::npos ? "the picture"
                               : r.said.find("ended with the alert") != std::string::npos   ? "an alert"
                                                                                   : "status " + std::to_string(r.status);
    std::printf("the editor's child ended with %s\n", ending.c_str());
    std::fflush(stdout);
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

// ---- After start-up no loop asks for a thread, and a queue goes on without one ----
//
// A child of this program starts as main() does, while the parallel loops' workers (the first
// thing it starts) have a hard time: the first begins to run only 3 s after it was made (longer
// than any start-up waits), as on a loaded machine, and the second is refused. Once the start is
// over, the system runs out of threads for good. The late thread then begins, and one point where
// a thread could be asked for is run. The loops must ask for none at all; a queue may ask, and
// must go on without it.

constexpr const char* kPoint = "ORVANE_THREADS_CHILD_POINT";    // the point the child runs
constexpr const char* kLate = "ORVANE_DELAY_THREADS_WHILE";     // the preload's late-threads flag
constexpr const char* kCount = "ORVANE_COUNT_THREADS_TO";       // where it counts thread starts
constexpr const char* kPointCase = "ThreadsChild.RunOnePointAfterStartUp";

int threadStartsCounted() {
    const char* file = std::getenv(kCount);
    int n = -1;
    if (file) std::ifstream(file) >> n;
    return n;
}

// A block run on `queue`, waited for.
template <typename Queue>
void runOn(Queue& queue, const std::function<void()>& block) {
    std::promise<void> done;
    queue.async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

struct Point {
    const char* name;
    bool loop;     // a parallel loop (asks for no thread), or a queue (may ask, goes on)
    bool startUp;  // the child starts as main() does first (else it runs the point at once)
    // Runs the point; what went wrong, empty when the work was done.
    std::function<std::string()> run;
};

std::string sumOfIndices(long sum, long count) {
    return sum == count * (count - 1) / 2 ? std::string() : "the sum of the indices is " + std::to_string(sum);
}

const std::vector<Point>& points() {
    static const std::vector<Point> all = {
        {"a loop on the main thread", true, true,
         [] {
             std::atomic<long> sum{0};
             qv::dispatch_apply(1000, [&](std::size_t i) { sum += long(i); });
             return sumOfIndices(sum, 1000);
         }},
        {"a loop in a block of the preview queue", true, true,
         [] {
             std::atomic<long> sum{0};
             runOn(QVLayerController::previewGenerationQueue(), [&] {
                 qv::parallel_rows(4000, [&](std::size_t y0, std::size_t y1) {
                     for (std::size_t y = y0; y < y1; ++y) sum += long(y);
                 }, 1);
             });
             return sumOfIndices(sum, 4000);
         }},
        {"loops within a loop on a global queue", true, true,
         [] {
             std::atomic<long> sum{0};
             runOn(qv::globalQueue(), [&] {
                 qv::dispatch_apply(16, [&](std::size_t) { qv::dispatch_apply(64, [&](std::size_t j) { sum += long(j); }); });
             });
             return sum == 16 * (63 * 64 / 2) ? std::string() : "the nested sums came to " + std::to_string(sum.load());
         }},
        {"a task group whose tasks give it more", true, true,
         [] {
             std::atomic<int> ran{0};
             qv::TaskGroup group;
             for (int i = 0; i < 8; ++i)
                 group.run([&] {
                     ++ran;
                     group.run([&] { ++ran; });
                 });
             group.wait();
             return ran == 16 ? std::string() : std::to_string(ran.load()) + " of 16 tasks ran";
         }},
        {"an OpenCV loop", true, true,
         [] {
             // Resizing, as the alignment does, spreads its rows over OpenCV's loops.
             cv::Mat grey(2000, 3000, CV_32F, cv::Scalar(0.25)), half;
             cv::resize(grey, half, cv::Size(1500, 1000), 0, 0, cv::INTER_AREA);
             double low = 0, high = 0;
             cv::minMaxLoc(half, &low, &high);
             return half.size() == cv::Size(1500, 1000) && std::abs(low - 0.25) < 1e-6 && std::abs(high - 0.25) < 1e-6
                        ? std::string()
                        : "a flat grey resized to " + std::to_string(low) + " .. " + std::to_string(high);
         }},
        {"Qt's smooth scaling", true, true,
         [] {
             QImage big(3000, 2000, QImage::Format_ARGB32_Premultiplied);
             big.fill(QColor(40, 120, 200));
             const QImage small = big.scaled(1499, 999, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
             const QColor c = small.pixelColor(700, 500);
             return small.size() == QSize(1499, 999) && c == QColor(40, 120, 200)
                        ? std::string()
                        : "the scaled picture shows " + c.name().toStdString();
         }},
        {"a merge", true, true,
         [] {
             Folder folder;
             std::vector<std::string> frames;
             for (int ev : {-2, 0, 2})
                 frames.push_back(writePicture(folder.file("f" + std::to_string(ev + 2) + ".jpg"), 600, 400,
                                               "public.jpeg", 8, ev));
             QVHDRProcessorSettings settings;
             settings.align = true;
             settings.ghostReduction = true;
             std::string error;
             const QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(frames, settings, nullptr, &error);
             return merged ? std::string() : "the merge failed: " + error;
         }},
        {"a global queue given more blocks than it has threads", false, true,
         [] {
             // Each block waits until all are given, so the queue would want a thread for each.
             constexpr int kBlocks = 12;
             std::atomic<bool> given{false};
             std::atomic<int> ran{0};
             for (int i = 0; i < kBlocks; ++i)
                 qv::globalQueue(qv::QueuePriority::Low).async([&] {
                     while (!given) std::this_thread::yield();
                     ++ran;
                 });
             given = true;
             const bool all = uitest::waitUntil([&] { return ran == kBlocks; }, 60);
             return all ? std::string() : std::to_string(ran.load()) + " of " + std::to_string(kBlocks) + " blocks ran";
         }},
        {"a serial queue made after start-up", false, true,
         [] {
             qv::SerialQueue queue("late-queue");
             std::string order;
             queue.async([&] { order += "a"; });
             queue.async([&] { order += "b"; });
             queue.sync([&] { order += "c"; });
             std::promise<void> done;
             qv::dispatch_after(0.01, queue, [&] {
                 order += "d";
                 done.set_value();
             });
             done.get_future().wait();
             return order == "abcd" ? std::string() : "the blocks ran as \"" + order + "\"";
         }},
        {"the plug-ins installer's check", false, true,
         [] {
             Folder folder;
             const fs::path root = folder.file("hosts");
             QVPluginsInstaller installer(QVPluginsInstaller::Roots{{root / "Applications"}, root / "local", root / "user",
                                                                    root / "resources", root / "tmp", root / "own"},
                                          "Orvane HDR Pro");
             installer.queueCheckAndUpdate();
             installer.waitUntilIdle();
             // The check ran (on a shared thread): it found no host, and nothing failed.
             if (!installer.currentOperationName().empty())
                 return "it still says \"" + installer.currentOperationName() + "\"";
             return installer.lastError().empty() ? std::string() : "it says \"" + installer.lastError() + "\"";
         }},
        {"the plug-ins installer's check without any thread", false, false,
         [] {
             // No start-up: no queue has a thread, and none can be had.
             Folder folder;
             const fs::path root = folder.file("hosts");
             QVPluginsInstaller installer(QVPluginsInstaller::Roots{{root / "Applications"}, root / "local", root / "user",
                                                                    root / "resources", root / "tmp", root / "own"},
                                          "Orvane HDR Pro");
             installer.queueCheckAndUpdate();
             if (!installer.currentOperationName().empty())
                 return "it still says \"" + installer.currentOperationName() + "\"";
             return installer.lastError() == "nothing was checked: no thread could be started for it"
                        ? std::string()
                        : "it says \"" + installer.lastError() + "\"";
         }},
    };
    return all;
}

// The child's side: the start, the system out of threads, the late threads begun, the point run;
// what it asked for and how it went are said on the output.
void runOnePointAfterStartUp() {
    const char* name = std::getenv(kPoint);
    const char* flag = std::getenv(kFlag);
    ASSERT_TRUE(name && flag);
    const auto point = std::find_if(points().begin(), points().end(), [&](const Point& p) { return p.name == std::string(name); });
    ASSERT_NE(point, points().end()) << name;
    if (point->startUp) {
        const char* late = std::getenv(kLate);
        ASSERT_TRUE(late);
        // What main() starts first: the parallel loops' workers. The first comes late; the
        // second is refused.
        ::setenv("ORVANE_FAIL_THREADS_FROM", std::to_string(threadStartsCounted() + 2).c_str(), 1);
        std::ofstream(late) << "threads come late\n";
        qv::startParallelWorkers();
        fs::remove(late);
        ::unsetenv("ORVANE_FAIL_THREADS_FROM");
        QVKeepOpenCVOffOpenCL();
        ASSERT_TRUE(QVStartWorkerThreads());
        ASSERT_TRUE(QVApplication::startWindowResources());
    }
    std::ofstream(flag) << "no threads from now on\n";
    const int before = threadStartsCounted();
    ASSERT_GE(before, 0);
    // The late threads begin now, and whatever they would start then is refused.
    const auto lateToCome = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "orvane_late_threads_to_come"));
    ASSERT_TRUE(lateToCome);
    ASSERT_TRUE(uitest::waitUntil([&] { return lateToCome() == 0; }, 60));
    const std::string wrong = point->run();
    std::printf("threads asked for: %d\n", threadStartsCounted() - before);
    std::printf("%s\n", wrong.empty() ? "the work was done" : ("went wrong: " + wrong).c_str());
    std::fflush(stdout);
}

[[maybe_unused]] const bool pointRegistered =
    registerChildCase(kPoint, "ThreadsChild", "RunOnePointAfterStartUp", runOnePointAfterStartUp);

TEST(ThreadsAfterStartUp, NoLoopAsksForAThreadAndEveryQueueGoesOnWithoutOne) {
    Folder folder;
    struct Run {
        const Point* point;
        fs::path output;
        pid_t pid;
    };
    std::vector<Run> runs;
    // Side by side: each child waits 3 s for its late threads.
    for (std::size_t i = 0; i < points().size(); ++i) {
        const std::string at = folder.file("point" + std::to_string(i));
        const std::vector<std::string> environment = {
            std::string(kPoint) + "=" + points()[i].name,
            std::string(kFlag) + "=" + at + ".no-threads",
            std::string(kLate) + "=" + at + ".late",
            "ORVANE_DELAY_THREADS_MS=3000",
            std::string(kCount) + "=" + at + ".count",
            std::string("LD_PRELOAD=") + ORVANE_FAIL_THREAD_START_PATH};
        runs.push_back({&points()[i], at + ".txt", startChild(kPointCase, environment, at + ".txt")});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    for (const Run& run : runs) {
        const Ending r = endOfChild(run.pid, run.output, deadline);
        const std::string name = run.point->name;
        EXPECT_FALSE(r.stopped) << name << ": had not ended after 150 s:\n" << r.said;
        EXPECT_EQ(r.signal, 0) << name << ":\n" << r.said;
        EXPECT_EQ(r.status, 0) << name << ":\n" << r.said;
        EXPECT_NE(r.said.find("the work was done"), std::string::npos) << name << ":\n" << r.said;
        if (run.point->loop) {
            EXPECT_NE(r.said.find("threads asked for: 0\n"), std::string::npos) << name << ":\n" << r.said;
        }
    }
}

}  // namespace window_without_threads
