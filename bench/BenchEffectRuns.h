#pragma once
// One effect's runs for the benches that time effects one at a time: the best elapsed time of a
// few runs over the same input with the pass's work blocks kept (warm memory), and the least
// processor time (user and system, all threads) of the runs, which other programs on a busy
// machine disturb less than the elapsed time.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "BenchPeer.h"
#include "kernels/work_plane.h"

namespace bench {

inline double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
}

// The best of `runs` renders of `e` in place over a copy of `input`, in milliseconds; `cpu`
// receives the least processor time of the runs.
inline double bestEffectMs(const QVEffect::Ref& e, const QVImage::Ref& input, qv::Size original, qv::Rect crop, int runs,
                           double& cpu) {
    qv::kern::WorkBlockReuse passBlocks;
    QVPreprocessor pre;
    QVImage::Ref work = input->copy();
    pre.setImage(work, input, original, crop, QVDefaultCamData());
    double best = 1e30;
    cpu = 1e30;
    for (int i = 0; i < runs; ++i) {
        std::memcpy(work->data(), input->data(), std::size_t(input->imageWidth()) * input->imageHeight() * 16);
        const double c0 = processCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        e->processImage(work, work, nullptr, pre);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu = std::min(cpu, processCpuMs() - c0);
    }
    return best;
}

// The 2 MP region in the middle of `full` that the benches render at 100 %, copied into an image
// of its own, and where it lies in the full picture.
struct Region {
    QVImage::Ref image;
    qv::Rect crop;
};

inline Region middleRegion(const QVImage::Ref& full) {
    const int W = static_cast<int>(full->imageWidth()), H = static_cast<int>(full->imageHeight());
    const int rw = 1732, rh = 1155, rx = (W - rw) / 2, ry = (H - rh) / 2;
    auto* pixels = static_cast<float*>(std::malloc(std::size_t(rw) * rh * 16));
    for (int y = 0; y < rh; ++y)
        std::memcpy(pixels + std::size_t(y) * rw * 4, full->data() + (std::size_t(ry + y) * W + rx) * 4, std::size_t(rw) * 16);
    return {QVImage::withBuffer(pixels, rw, rh), qv::Rect{double(rx), double(ry), double(rw), double(rh)}};
}

}  // namespace bench
