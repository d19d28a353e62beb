// Side-by-side timing of the float blurs against OpenCV on a 24-megapixel plane (6000 x 4000),
// with the time of one plain copy of the plane as the memory-bandwidth floor.
// Prints, per case, our time, OpenCV's time and the ratio ours / OpenCV (below 1: faster).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/Parallel.h"
#include "kernels/VL_Effects.h"
#include "BenchTiming.h"

namespace {

// Both sides of a row are timed with the same number of runs, so neither has more chances at a low
// figure. The four-channel and one-thread cases pass 3 instead of 5.
double bestMs(const std::function<void()>& f, int runs = 5) { return bench::bestMsAfterWarmUp(f, runs); }

void row(const char* name, double ours, double peer) {
    std::printf("%-34s ours %8.2f ms   opencv %8.2f ms   ratio %5.2f\n", name, ours, peer, ours / peer);
}

}  // namespace

int main() {
    const int w = 6000, h = 4000;
    // One factor is widened before the product, so larger sizes would not overflow int. Here n is
    // 24,000,000 elements, or 96 MB per plane.
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> src(n), dst(n);
    // The fixed seed gives the same pixels on every run of one build.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (auto& v : src) v = d(rng);
    // in wraps the memory of src without copying, so both blurs read the same pixels and src must
    // not be resized while in is used. out has its own memory, apart from dst.
    cv::Mat in(h, w, CV_32F, src.data()), out(h, w, CV_32F);

    std::printf("plane %d x %d float, OpenCV threads %d\n", w, h, cv::getNumThreads());
    const double copy = bestMs([&] { std::memcpy(dst.data(), src.data(), n * sizeof(float)); });
    std::printf("%-34s %8.2f ms\n", "plain copy (memcpy)", copy);

    for (int r : {1, 3, 10, 50, 200}) {
        char name[64];
        std::snprintf(name, sizeof name, "box r=%d (VLFX_FastBlurPlanarF)", r);
        const double ours = bestMs([&] { VLFX_FastBlurPlanarF(dst.data(), src.data(), w, h, r); });
        const double peer = bestMs([&] {
            // A radius r means a window of 2r + 1 pixels a side: 7 x 7 for r = 3, 401 x 401 for r
            // = 200. Point(-1, -1) centres it, and pixels beyond the edge repeat the edge pixel.
            cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        });
        row(name, ours, peer);
    }
    {
        // Each four-channel buffer takes 384 MB, so the block frees them before the Gaussian cases
        // start.
        std::vector<float> argb(n * 4), argbOut(n * 4);
        for (auto& v : argb) v = d(rng);
        cv::Mat in4(h, w, CV_32FC4, argb.data()), out4(h, w, CV_32FC4);
        for (int r : {2, 20}) {
            char name[64];
            std::snprintf(name, sizeof name, "box ARGB r=%d (VLFX_FastBlurARGBFFFF)", r);
            const double ours = bestMs([&] { VLFX_FastBlurARGBFFFF(argbOut.data(), argb.data(), w, h, r); }, 3);
            const double peer = bestMs([&] {
                // OpenCV blurs the four channels independently, so their order does not matter
                // here.
                cv::blur(in4, out4, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            }, 3);
            row(name, ours, peer);
        }
    }
    for (float radius : {1.0f, 2.5f, 5.0f, 10.0f, 25.0f}) {
        // exp(-(d / radius * e)^2) is a Gaussian of sigma radius / (e * sqrt 2), 2*ceil(r)+1 taps.
        const double sigma = radius / (2.718281828459045 * std::sqrt(2.0));
        // Radius 2.5 rounds up to 3 and gives 7 taps, with sigma about 0.65. The size is odd for
        // every radius, as OpenCV requires.
        const int ksize = 2 * static_cast<int>(std::ceil(radius)) + 1;
        char name[64];
        std::snprintf(name, sizeof name, "gauss r=%.1f (VLFX_GaussianBlurF)", radius);
        const double ours = bestMs([&] { VLFX_GaussianBlurF(dst.data(), src.data(), w, h, radius); });
        const double peer = bestMs([&] {
            cv::GaussianBlur(in, out, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REPLICATE);
        });
        row(name, ours, peer);
    }
    // The same with one thread on each side: a comparison that a busy machine disturbs less.
    {
        qv::ScopedThreadLimit one(1);
        // This setting is global to OpenCV and is not put back, so cases meant to use several
        // threads must come before this block.
        cv::setNumThreads(1);
        std::printf("one thread each\n");
        // These radii also occur in the cases above, so each row can be set against its
        // multi-threaded one.
        for (int r : {1, 10, 50}) {
            char name[64];
            std::snprintf(name, sizeof name, "box r=%d, 1 thread", r);
            const double ours = bestMs([&] { VLFX_FastBlurPlanarF(dst.data(), src.data(), w, h, r); }, 3);
            const double peer = bestMs([&] {
                cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            }, 3);
            row(name, ours, peer);
        }
        for (float radius : {1.0f, 5.0f, 25.0f}) {
            const double sigma = radius / (2.718281828459045 * std::sqrt(2.0));
            const int ksize = 2 * static_cast<int>(std::ceil(radius)) + 1;
            char name[64];
            std::snprintf(name, sizeof name, "gauss r=%.1f, 1 thread", radius);
            const double ours = bestMs([&] { VLFX_GaussianBlurF(dst.data(), src.data(), w, h, radius); }, 3);
            const double peer = bestMs([&] {
                cv::GaussianBlur(in, out, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REPLICATE);
            }, 3);
            row(name, ours, peer);
        }
    }
    return 0;
}
