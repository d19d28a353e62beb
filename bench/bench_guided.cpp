// Guided filters on a 24-megapixel float plane (6000 x 4000), side by side with OpenCV's
// ximgproc guided filter at the same radius and eps, in one run. The three are run in turn
// several times and each keeps its best time, so a busy machine disturbs the ratios less.
// Prints the times, the ratios, and how far our result lies from OpenCV's in the interior.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "kernels/guided_filter.h"

namespace {

double timeMs(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    auto b = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
    const int w = 6000, h = 4000, radius = 20, rounds = 7;
    const float eps = 0.1f;
    // A smooth scene with edges and noise, values 0..1.
    cv::Mat src(h, w, CV_32F);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int y = 0; y < h; ++y) {
        float* row = src.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            float v = 0.4f + 0.25f * std::sin(x * 0.003f) * std::cos(y * 0.004f) + ((x / 500 + y / 400) % 2 ? 0.2f : 0.0f);
            row[x] = v + noise(rng);
        }
    }
    cv::Mat ours(h, w, CV_32F), fast(h, w, CV_32F), theirs;

    auto runOurs = [&] { guided_filter_gray(src.ptr<float>(), ours.ptr<float>(), w, h, radius, eps); };
    auto runFast = [&] { guided_filter_gray_fast(src.ptr<float>(), fast.ptr<float>(), w, h, radius, eps); };
    // OpenCV adds its eps to the variance directly; ours squares it first.
    auto runCv = [&] { cv::ximgproc::guidedFilter(src, src, theirs, radius, eps * eps, CV_32F); };
    runOurs();
    runFast();
    runCv();  // warm-up: thread pool, first touch of the outputs
    double tOurs = 1e30, tFast = 1e30, tCv = 1e30;
    for (int i = 0; i < rounds; ++i) {
        tCv = std::min(tCv, timeMs(runCv));
        tOurs = std::min(tOurs, timeMs(runOurs));
        tFast = std::min(tFast, timeMs(runFast));
    }

    // Interior: away from the borders, where the edge rules of the box means differ.
    const int m = 2 * radius + 2;
    cv::Rect inner(m, m, w - 2 * m, h - 2 * m);
    double maxDiff = cv::norm(ours(inner), theirs(inner), cv::NORM_INF);

    std::printf("guided filter, %d x %d float plane, radius %d, eps %g, best of %d rounds\n", w, h, radius, eps, rounds);
    std::printf("  OpenCV ximgproc::guidedFilter   %8.1f ms\n", tCv);
    std::printf("  guided_filter_gray              %8.1f ms   %.2fx faster than OpenCV (target >= 2)\n", tOurs,
                tCv / tOurs);
    std::printf("  guided_filter_gray_fast         %8.1f ms   %.2fx faster than guided_filter_gray (target >= 8)\n",
                tFast, tOurs / tFast);
    std::printf("  interior max |ours - OpenCV|    %.3g (target <= 1e-5)\n", maxDiff);
    const bool ok = tCv / tOurs >= 2.0 && tOurs / tFast >= 8.0 && maxDiff <= 1e-5;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return 0;
}
