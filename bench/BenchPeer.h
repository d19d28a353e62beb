#pragma once
// What the side-by-side benchmarks share: running a peer program and timing it, writing the
// merged picture as Radiance RGBE for it, and the best of several runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hdr/fileformats/rgbeio.h"
#include "image/QVImage.h"

extern char** environ;

namespace bench {

// Wall time of one run of the peer (its output discarded); -1 when it fails or is missing.
inline double runPeer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline bool writeRGBE(const QVImage& image, const std::string& path) {
    const int w = static_cast<int>(image.imageWidth()), h = static_cast<int>(image.imageHeight());
    pfs::Array2DImpl X(w, h), Y(w, h), Z(w, h);
    const float* p = image.data();
    for (int i = 0; i < w * h; ++i) X(i) = p[i * 4 + 1], Y(i) = p[i * 4 + 2], Z(i) = p[i * 4 + 3];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    try {
        RGBEWriter(f).writeImage(&X, &Y, &Z);
    } catch (...) {
        ok = false;
    }
    return std::fclose(f) == 0 && ok;
}

inline double best(int runs, const std::function<double()>& f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

}  // namespace bench
