// Guided filters on a 24-megapixel float plane (6000 x 4000), side by side with OpenCV's
// ximgproc guided filter at the same radius and eps, in one run. Prints the median time of each,
// the ratios, and how far the results lie apart in the interior.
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

double medianMs(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    f();  // warm-up: page faults, thread pool start
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        f();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const int w = 6000, h = 4000, radius = 20, runs = 5;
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

    const double tOurs = medianMs(runs, [&] { guided_filter_gray(src.ptr<float>(), ours.ptr<float>(), w, h, radius, eps); });
    const double tFast =
        medianMs(runs, [&] { guided_filter_gray_fast(src.ptr<float>(), fast.ptr<float>(), w, h, radius, eps); });
    // OpenCV adds its eps to the variance directly; ours squares it first.
    const double tCv = medianMs(runs, [&] { cv::ximgproc::guidedFilter(src, src, theirs, radius, eps * eps, CV_32F); });

    // Interior: away from the borders, where the edge rules of the box means differ.
    const int m = 2 * radius + 2;
    cv::Rect inner(m, m, w - 2 * m, h - 2 * m);
    double maxDiff = cv::norm(ours(inner), theirs(inner), cv::NORM_INF);

    std::printf("guided filter, %d x %d float plane, radius %d, eps %g, median of %d runs\n", w, h, radius, eps, runs);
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
