#pragma once
// The program run as a user runs it, in a process of its own, for the tests that watch how it
// ends (what it says, its exit status or the signal that ended it, the memory it took), and the
// small bracket those runs merge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace program_run {

struct Outcome {
    int status = -1;   // exit status; -1 when a signal ended it or it had to be stopped
    int signal = 0;    // the signal that ended it, or 0
    std::string err;   // what it wrote to its error output
    long peakKiB = 0;  // its largest resident set
};

// The program with `args`, `environment` added to its own and, when `addressLimit` is not 0, under
// that address-space limit; what it says goes to `errFile`. A run that has not ended after
// `patience` is stopped, which fails the test that waits for it.
inline Outcome run(const std::vector<std::string>& args, const std::filesystem::path& errFile,
                   const std::vector<std::string>& environment = {}, rlim_t addressLimit = 0,
                   std::chrono::seconds patience = std::chrono::minutes(1)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (addressLimit) {
            const rlimit limit{addressLimit, addressLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err, 2);
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(ORVANE_APP_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ORVANE_APP_PATH, argv.data());
        ::_exit(127);
    }
    Outcome r;
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end: " << ::testing::PrintToString(args);
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.peakKiB = usage.ru_maxrss;
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
}

// Three JPEG exposures of a scene, `w` x `h`, 2 EV apart, with their exposure values, in `folder`.
inline std::vector<std::string> bracket(const std::filesystem::path& folder, int w, int h) {
    std::vector<std::string> paths;
    for (int ev : {-2, 0, 2}) {
        // Rows of the top half hold the window, the others only the gradient.
        std::vector<unsigned char> rows[2];
        for (int top = 0; top < 2; ++top)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double radiance = (x > w / 2 && top ? 3.0 : 0.05 + 0.3 * x / w) * (1.0 + 0.2 * c);
                    const double v = std::pow(std::min(1.0, radiance * std::pow(2.0, ev) / 2.0), 1.0 / 2.2);
                    rows[top].push_back(static_cast<unsigned char>(std::lround(v * 255.0)));
                }
        std::vector<unsigned char> px;
        px.reserve(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y) px.insert(px.end(), rows[y < h / 2].begin(), rows[y < h / 2].end());
        paths.push_back((folder / ("frame" + std::to_string(w) + "_" + std::to_string(ev + 2) + ".jpg")).string());
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("Exif:ExposureBiasValue", float(ev));
        auto out = OIIO::ImageOutput::create(paths.back());
        EXPECT_TRUE(out && out->open(paths.back(), spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
                    out->close());
    }
    return paths;
}

}  // namespace program_run
