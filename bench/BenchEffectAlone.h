#pragma once
// One effect at a time on the 24 MP merged image and on its 2 MP region at 100 %: the best of a
// few runs with the pass's work blocks kept (warm memory), and the least processor time (user and
// system, all threads) of the runs, which other programs on a busy machine disturb less than the
// elapsed time.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchPeer.h"
#include "foundation/Parallel.h"
#include "kernels/work_plane.h"
#include "layergroups/QVLayerGroups.h"

namespace bench {

inline double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
}

// The best elapsed time of `runs` renders of e over a copy of input, in place; cpu receives the
// least processor time. With keptMB, the pass's pool first holds that much touched memory, as the
// effects before this one in a render leave it.
inline double bestEffectMs(const QVEffect::Ref& e, const QVImage::Ref& input, qv::Size original, qv::Rect crop,
                           int runs, std::size_t keptMB, double& cpu) {
    qv::kern::WorkBlockReuse passBlocks;
    if (keptMB > 0) {
        qv::kern::WorkPlane held = qv::kern::allocWorkPlane((keptMB << 20) / sizeof(float));
        if (held) std::memset(held.get(), 0, keptMB << 20);
    }
    QVPreprocessor pre;
    QVImage::Ref work = input->copy();
    pre.setImage(work, input, original, crop, QVDefaultCamData());
    double best = 1e30;
    cpu = 1e30;
    for (int i = 0; i < runs; ++i) {
        std::memcpy(work->data(), input->data(), std::size_t(input->imageWidth()) * input->imageHeight() * 16);
        const double c0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        e->processImage(work, work, nullptr, pre);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu = std::min(cpu, cpuMs() - c0);
    }
    return best;
}

// The 24 MP merged picture and a 2 MP region in its middle, with where each lies in the picture.
struct FullAndRegion {
    QVImage::Ref full, region;
    qv::Size original;
    qv::Rect fullRect, regionRect;
};

inline bool fullAndRegion(FullAndRegion& p) {
    const int W = 6000, H = 4000;
    p.full = largeMergedImage(W, H);
    if (!p.full) return false;
    const int rw = 1732, rh = 1155, rx = (W - rw) / 2, ry = (H - rh) / 2;
    auto* regionPixels = static_cast<float*>(std::malloc(std::size_t(rw) * rh * 16));
    if (!regionPixels) return false;
    for (int y = 0; y < rh; ++y)
        std::memcpy(regionPixels + std::size_t(y) * rw * 4, p.full->data() + (std::size_t(ry + y) * W + rx) * 4,
                    std::size_t(rw) * 16);
    p.region = QVImage::withBuffer(regionPixels, rw, rh);
    p.original = qv::Size{double(W), double(H)};
    p.fullRect = qv::Rect{0, 0, double(W), double(H)};
    p.regionRect = qv::Rect{double(rx), double(ry), double(rw), double(rh)};
    return true;
}

// What every one-effect bench sets up before its runs: at most `threads` workers (0: all the
// machine's), the layer-group classes and the two pictures. False when the pictures cannot be made.
struct EffectBench {
    std::unique_ptr<qv::ScopedThreadLimit> limit;
    FullAndRegion pictures;
};

inline bool setUpEffectBench(int threads, EffectBench& bench) {
    if (threads > 0) bench.limit = std::make_unique<qv::ScopedThreadLimit>(threads);
    QVRegisterLayerGroupClasses();
    return fullAndRegion(bench.pictures);
}

// Prints e's line: the full picture and the region, each the best of `runs`; `only` "full" or
// "region" renders just that one (0 on the line for the other), so a profile holds one of them.
inline void printEffectAlone(const QVEffect::Ref& e, const FullAndRegion& p, int runs, std::size_t keptMB = 0,
                             const char* only = "") {
    double fc = 0, rc = 0, f = 0, r = 0;
    if (std::strcmp(only, "region") != 0) f = bestEffectMs(e, p.full, p.original, p.fullRect, runs, keptMB, fc);
    if (std::strcmp(only, "full") != 0) r = bestEffectMs(e, p.region, p.original, p.regionRect, runs, keptMB, rc);
    std::printf("  %-40s full %7.1f ms (cpu %7.1f)  region %6.1f ms (cpu %6.1f)  best of %d\n",
                e->archiveClassName().c_str(), f, fc, r, rc, runs);
}

}  // namespace bench
