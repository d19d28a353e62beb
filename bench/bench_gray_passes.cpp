// The seven gray fast guided filter passes of the New HDR compression on a 24-megapixel luma plane
// (6000 x 4000) and on the 2 MP region's (1732 x 1155), at the radii of its middle setting, each
// row handed back changed as the effect changes it: the best wall and processor time of a few
// runs, which other programs on a busy machine disturb less than one run. The region runs twice:
// at the radii of its own width, and at the full picture's, which a region rendered at 100 %
// of a 24 MP picture takes.
//
//   bench_gray_passes [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    run(6000, 4000, runs, 6000);
    run(1732, 1155, runs * 4, 1732);
    run(1732, 1155, runs * 4, 6000);
    return 0;
}
