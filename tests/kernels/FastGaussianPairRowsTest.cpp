// Two planes blurred a run of rows at a time give VLFX_FastGaussianBlurPlanarF's bytes of each
// whole plane, whatever the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/FastGaussianPairRows.h"
#include "kernels/VL_Effects.h"

namespace {

// Noise scaled row by row over many stops (each row's scale its own, so the rows' means differ
// as much): their sums are inexact even in double and show any change in the order the box
// means add them up.
std::vector<float> plane(int w, int h, unsigned seed) {
    std::vector<float> p = kt::randomPlane(static_cast<std::size_t>(w) * h, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = p[static_cast<std::size_t>(y) * w + x];
            v = std::ldexp(v + ((x / 7 + y / 11) % 2 ? 0.5f : 0.0f), (y * 29) % 61 - 30);
        }
    return p;
}

}  // namespace

// One and several column stripes, heights of many bands of the box means and of one, radii from
// none to beyond the picture; runs shorter than a band, runs that straddle bands, and the whole;
// steps of one band (rings far shorter than the picture), of several, and of the whole picture.
TEST(FastGaussianPairRows, RunsOfRowsGiveTheWholePlaneBlur) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1100, 150}, {300, 400}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::vector<float> a = plane(w, h, 3), b = plane(w, h, 4);
        for (int radius : {0, 3, 30, 600}) {
            std::vector<float> wantA(a.size(), -1.0f), wantB(b.size(), -1.0f);
            VLFX_FastGaussianBlurPlanarF(wantA.data(), a.data(), w, h, radius);
            VLFX_FastGaussianBlurPlanarF(wantB.data(), b.data(), w, h, radius);
            for (const auto& [run, step] : {std::pair{13, 1}, std::pair{70, 1}, std::pair{h, 1}, std::pair{70, 0},
                                           std::pair{13, 150}}) {
                const std::string label = std::to_string(w) + "x" + std::to_string(h) + " radius " +
                                          std::to_string(radius) + " runs of " + std::to_string(run) +
                                          " steps of " + std::to_string(step);
                std::vector<int> sourced(static_cast<std::size_t>(h), 0), hits(a.size(), 0);
                std::vector<float> gotA(a.size(), -2.0f), gotB(b.size(), -2.0f);
                std::mutex m;
                qv::kern::FastGaussianPairRows blur(w, h, radius, [&](std::size_t y, float* ra, float* rb) {
                    std::memcpy(ra, a.data() + y * w, w * sizeof(float));
                    std::memcpy(rb, b.data() + y * w, w * sizeof(float));
                    std::lock_guard lock(m);
                    ++sourced[y];
                }, static_cast<std::size_t>(step));
                ASSERT_TRUE(blur.ready()) << label;
                while (blur.made() < h) {
                    const int from = blur.made();
                    ASSERT_TRUE(blur.rowsTo(from + run, [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        ASSERT_TRUE(y >= from && y < from + run) << label << ": row " << y;
                        const std::size_t o = static_cast<std::size_t>(y) * w + x;
                        std::memcpy(gotA.data() + o, A, count * sizeof(float));
                        std::memcpy(gotB.data() + o, B, count * sizeof(float));
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[o + i];
                    })) << label;
                    ASSERT_EQ(blur.made(), std::min(h, from + run)) << label;
                }
                EXPECT_EQ(std::memcmp(gotA.data(), wantA.data(), a.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::memcmp(gotB.data(), wantB.data(), b.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::count(sourced.begin(), sourced.end(), 1), h) << label;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
            }
        }
    }
}

// Once the rings are given back no more rows can be made, and asking says so.
TEST(FastGaussianPairRows, NoRowsAfterTheRingsAreGivenBack) {
    qv::kern::FastGaussianPairRows blur(16, 40, 10, [](std::size_t, float* ra, float* rb) {
        std::fill(ra, ra + 16, 0.5f);
        std::fill(rb, rb + 16, 0.25f);
    });
    std::atomic<int> pieces{0};
    const auto count = [&](int, int, std::size_t, const float*, const float*) { ++pieces; };
    ASSERT_TRUE(blur.rowsTo(20, count));
    const int before = pieces.load();
    blur.release();
    EXPECT_FALSE(blur.rowsTo(40, count));
    EXPECT_EQ(pieces, before);
    EXPECT_EQ(blur.made(), 20);
}
