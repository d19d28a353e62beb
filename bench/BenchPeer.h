#pragma once
// What the side-by-side benchmarks of the layer groups share: the enlarged merge both sides see,
// running a peer program and timing it, writing the merged picture as Radiance RGBE for it, one
// render of groups as a layer does it, and the best of several runs.

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "effects/QVGroup.h"
#include "hdr/core/QVHDRProcessor.h"
#include "hdr/fileformats/rgbeio.h"
#include "image/QVImage.h"
#include "kernels/guided_filter.h"
#include "kernels/work_plane.h"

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

// The OldHouse bracket merged by the merge engine and enlarged to width x height; null, with a
// message, when that fails.
inline QVImage::Ref largeMergedImage(int width, int height) {
    const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/";
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(
        {dir + "OldHouse1.jpg", dir + "OldHouse2.jpg", dir + "OldHouse3.jpg"},
        QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
    if (!merged) {
        std::fprintf(stderr, "merge failed: %s\n", error.c_str());
        return nullptr;
    }
    float* big = upsample_bilinear(merged->data(), static_cast<int>(merged->imageWidth()),
                                   static_cast<int>(merged->imageHeight()), width, height);
    if (!big) std::fprintf(stderr, "no memory for the %d x %d image\n", width, height);
    return big ? QVImage::withBuffer(big, width, height) : nullptr;
}

// Seconds of one render of the groups as a layer's uncached render does it: every effect that
// needs processing, in place on a copy of the input, over a pass of the given geometry. With
// `perEffect`, each effect's own time is printed as it finishes.
inline double renderGroups(const std::vector<QVGroup::Ref>& groups, const QVImage::Ref& input, qv::Size original,
                           qv::Rect crop, QVImage::Ref below = nullptr, bool perEffect = false) {
    qv::kern::WorkBlockReuse passBlocks(qv::kern::kRenderBlockHold);
    QVImage::Ref work = input->copy();
    QVPreprocessor pre;
    pre.setImage(work, std::move(below), original, crop, QVDefaultCamData());
    const QVCamData cam = QVDefaultCamData();
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& g : groups) {
        if (!g->needsProcessingForData(cam)) continue;
        for (const auto& e : g->effects())
            if (!e->bypassOnDefaultParametersForCamData(cam) || e->hasChangedValues()) {
                if (!perEffect) {
                    e->processImage(work, work, nullptr, pre);
                    continue;
                }
                const auto e0 = std::chrono::steady_clock::now();
                rusage u0{}, u1{};
                getrusage(RUSAGE_SELF, &u0);
                const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
                e->processImage(work, work, nullptr, pre);
                getrusage(RUSAGE_SELF, &u1);
                // The system's share (all threads) is mostly the clearing of fresh pages.
                const double sys = double(u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) * 1e3 +
                                   double(u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) * 1e-3;
                const double user = double(u1.ru_utime.tv_sec - u0.ru_utime.tv_sec) * 1e3 +
                                    double(u1.ru_utime.tv_usec - u0.ru_utime.tv_usec) * 1e-3;
                std::printf("    %-44s %8.1f ms  (user %7.1f ms, system %6.1f ms, %6ld page faults, %5zu MB fresh work blocks)\n", e->archiveClassName().c_str(),
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e0).count(),
                            user, sys, u1.ru_minflt - u0.ru_minflt, (qv::kern::freshWorkBlockBytes() - fresh0) >> 20);
            }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes `image` as Radiance RGBE into `folder` (made here) and, when `run`, times
// luminance-hdr-cli's Mantiuk 2006 operator on it. -1 when not run or when the peer fails;
// false when the picture cannot be written.
inline bool timeMantiuk06Peer(const QVImage& image, const std::filesystem::path& folder, bool run, double& seconds) {
    std::filesystem::create_directories(folder);
    const std::string hdrPath = (folder / "merged.hdr").string();
    if (!writeRGBE(image, hdrPath)) {
        std::fprintf(stderr, "cannot write %s\n", hdrPath.c_str());
        return false;
    }
    seconds = !run ? -1 : runPeer({"luminance-hdr-cli", "-l", hdrPath, "--tmo", "mantiuk06", "-o", (folder / "peer.jpg").string()});
    return true;
}

}  // namespace bench
