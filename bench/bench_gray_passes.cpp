// The seven gray fast guided filter passes of the New HDR compression on a 24-megapixel luma plane
// (6000 x 4000) and on the 2 MP region's (1732 x 1155), at the radii of its middle setting, each
// row handed back changed as the effect changes it: the best wall and processor time of a few
// runs, which other programs on a busy machine disturb less than one run. The region runs twice:
// at the radii of its own width, and at the full picture's, which a region rendered at 100 %
// of a 24 MP picture takes.
//
// With `bilateral`, the bilateral grids of the Details effect's levels on the 24 MP luma plane
// instead: each grid built and read back, and one of more than sixteen value cells splat apart.
//
//   bench_gray_passes [runs] [bilateral]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <vector>

#include "kernels/dt_bilateral.h"
#include "kernels/guided_filter.h"

namespace {

double processorMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void run(int W, int H, int runs, int radiusWidth) {
    // The largest pass radius at the middle setting, as the effect derives it from the width.
    const float R0 = 3.12f * static_cast<float>(radiusWidth) / 1024.0f * 2.0f * 0.09f * 128.0f;
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    std::vector<float> start(n), L(n);
    for (std::size_t i = 0; i < n; ++i)
        start[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % W) * 0.01f) * std::cos(static_cast<float>(i / W) * 0.013f);
    double wall = 1e30, cpu = 1e30;
    for (int r = 0; r < runs; ++r) {
        L = start;
        const double w0 = wallMs(), c0 = processorMs();
        GrayFastPasses passes(L.data(), W, H);
        for (int pass = 0; pass < 7; ++pass)
            passes.pass((static_cast<float>(pass) / 6.0f * 0.5f + 0.5f) * R0, 0.1156f, pass == 6,
                        [&](std::size_t y, const float* F) {
                            float* row = L.data() + y * static_cast<std::size_t>(W);
                            for (int x = 0; x < W; ++x) row[x] = row[x] * 0.9f + F[x] * 0.1f;
                        });
        wall = std::min(wall, wallMs() - w0);
        cpu = std::min(cpu, processorMs() - c0);
    }
    std::printf("  %d x %d, radii of width %d: seven passes %.1f ms (cpu %.1f)  best of %d\n", W, H, radiusWidth, wall,
                cpu, runs);
}

// One grid of these sigmas over the plane and its read-back: built in one step (`oneStep`) or
// through the separate splat and blur.
void runGrid(const std::vector<float>& plane, int W, int H, float sigmaS, float sigmaR, bool oneStep, int runs) {
    std::vector<float> out(plane.size());
    double wall = 1e30, cpu = 1e30;
    for (int r = 0; r < runs; ++r) {
        const double w0 = wallMs(), c0 = processorMs();
        dt_bilateral_t* b = nullptr;
        if (oneStep) {
            b = dt_bilateral_build(W, H, sigmaS, sigmaR, plane.data());
        } else if ((b = dt_bilateral_init(W, H, sigmaS, sigmaR))) {
            dt_bilateral_splat(b, plane.data());
            dt_bilateral_blur(b);
        }
        if (!b) return;
        dt_bilateral_slice(b, plane.data(), out.data(), -1.0f);
        dt_bilateral_free(b);
        wall = std::min(wall, wallMs() - w0);
        cpu = std::min(cpu, processorMs() - c0);
    }
    std::printf("  bilateral %d x %d, sigma %.2f / %.2f%s: %.1f ms (cpu %.1f)  best of %d\n", W, H, sigmaS, sigmaR,
                oneStep ? "" : ", splat apart", wall, cpu, runs);
}

void runBilateral(int runs) {
    const int W = 6000, H = 4000;
    std::vector<float> plane(static_cast<std::size_t>(W) * H);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % W) * 0.01f) * std::cos(static_cast<float>(i / W) * 0.013f) +
                   0.05f * static_cast<float>((i * 2654435761u >> 16) % 7) / 7.0f;
    // The Details effect's three levels at scale 1.
    const float s = static_cast<float>(W) / 1524.0f;
    for (float sigmaS : {0.15f * s * 1.4f, 0.17f * s * 2.5f, s * 0.25f * 5.0f}) runGrid(plane, W, H, sigmaS, 0.1f, true, runs);
    runGrid(plane, W, H, 0.17f * s * 2.5f, 0.03f, false, runs);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (argc > 2 && std::string(argv[2]) == "bilateral") {
        runBilateral(runs);
        return 0;
    }
    run(6000, 4000, runs, 6000);
    run(1732, 1155, runs * 4, 1732);
    run(1732, 1155, runs * 4, 6000);
    return 0;
}
