// A source made a run of rows at a time gives the exact guided filter's bytes of the whole
// picture for every band height (formed from the pieces' coefficients), each row made once, the
// runs in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/guided_filter.h"

namespace {

// A maker of runs of rows of I (`stride` floats a row, h rows) that counts each row it makes in
// `made` and checks that the runs come in order, each from `next` on.
auto madeRunsOf(const std::vector<float>& I, std::size_t stride, int h, std::vector<int>& made, std::size_t& next,
                const std::string& label) {
    return [&I, stride, h, &made, &next, label](std::size_t y0, std::size_t y1,
                                                 const std::function<float*(std::size_t)>& row) {
        EXPECT_EQ(y0, next) << label;
        EXPECT_LT(y0, y1) << label;
        next = y1;
        for (std::size_t y = y0; y < y1 && y < static_cast<std::size_t>(h); ++y) {
            std::memcpy(row(y), I.data() + y * stride, stride * sizeof(float));
            ++made[y];
        }
    };
}

}  // namespace

TEST(GuidedFilterMadeRuns, RunsGiveTheWholePictureBytes) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1030, 150}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::size_t stride = static_cast<std::size_t>(w) * 4;
        // Values over many stops, so the sums show any change in the order they are taken.
        std::vector<float> I = kt::randomPlane(stride * h, 11);
        for (std::size_t i = 0; i < I.size(); ++i) I[i] = std::ldexp(I[i] + 0.1f, static_cast<int>(i / stride % 41) - 20);
        for (int r : {1, 8, 40, 120}) {
            std::vector<float> want(I.size(), -3.0f);
            guided_filter_argb(I.data(), want.data(), w, h, static_cast<float>(r), 0.1f);
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{70}, std::size_t{0}}) {
                const std::string label = std::to_string(w) + "x" + std::to_string(h) + " r " + std::to_string(r) +
                                          " band " + std::to_string(bandRows);
                std::vector<float> got(I.size(), -1.0f), source(I.size(), -1.0f);
                std::vector<int> made(static_cast<std::size_t>(h), 0), hits(static_cast<std::size_t>(w) * h, 0);
                std::size_t next = 0;  // where the next run must start
                std::mutex m;
                ASSERT_TRUE(guided_filter_argb_made_runs(
                    w, h, static_cast<float>(r), 0.1f, bandRows,
                    madeRunsOf(I, stride, h, made, next, label),
                    [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* A, const float* B) {
                        const std::size_t o = (y * w + x) * 4;
                        for (std::size_t i = 0; i < count * 4; ++i) got[o + i] = A[i] * s[i] + B[i];
                        std::memcpy(source.data() + o, s, count * 4 * sizeof(float));
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[y * w + x + i];
                    })) << label;
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::memcmp(source.data(), I.data(), I.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::count(made.begin(), made.end(), 1), static_cast<long>(h)) << label;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
            }
        }
    }
}

// R, G and B alone, from coefficients of three floats a pixel, give those channels the bytes of
// the four-channel filter for every band height; the source handed out is the made one, A too.
TEST(GuidedFilterMadeRuns, ThreeLanesGiveTheFourChannelBytesOfRGB) {
    const struct {
        int w, h, r;
    } cases[] = {{37, 203, 8}, {1030, 150, 40}, {64, 90, 120}, {41, 60, 0}};
    for (const auto& c : cases) {
        const std::size_t stride = static_cast<std::size_t>(c.w) * 4;
        std::vector<float> I = kt::randomPlane(stride * c.h, 5);
        for (std::size_t i = 0; i < I.size(); ++i) I[i] = std::ldexp(I[i] + 0.1f, static_cast<int>(i / stride % 37) - 18);
        std::vector<float> want(I.size(), -3.0f);
        guided_filter_argb(I.data(), want.data(), c.w, c.h, static_cast<float>(c.r), 0.1f);
        for (std::size_t bandRows : {std::size_t{1}, std::size_t{50}, std::size_t{0}}) {
            const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " r " + std::to_string(c.r) +
                                      " band " + std::to_string(bandRows);
            std::vector<float> got(I.size(), -1.0f), source(I.size(), -1.0f);
            std::vector<int> hits(static_cast<std::size_t>(c.w) * c.h, 0);
            std::mutex m;
            ASSERT_TRUE(guided_filter_rgb_made_runs(
                c.w, c.h, static_cast<float>(c.r), 0.1f, bandRows,
                [&](std::size_t y0, std::size_t y1, const std::function<float*(std::size_t)>& row) {
                    for (std::size_t y = y0; y < y1 && y < static_cast<std::size_t>(c.h); ++y)
                        std::memcpy(row(y), I.data() + y * stride, stride * sizeof(float));
                },
                [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* A, const float* B) {
                    const std::size_t o = (y * c.w + x) * 4;
                    for (std::size_t i = 0; i < count; ++i)
                        for (int k = 0; k < 3; ++k) got[o + i * 4 + 1 + k] = A[i * 3 + k] * s[i * 4 + 1 + k] + B[i * 3 + k];
                    std::memcpy(source.data() + o, s, count * 4 * sizeof(float));
                    std::lock_guard lock(m);
                    for (std::size_t i = 0; i < count; ++i) ++hits[y * c.w + x + i];
                })) << label;
            for (std::size_t i = 1; i < I.size(); i += (i % 4 == 3) ? 2 : 1)
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << label << " float " << i;
            EXPECT_EQ(std::memcmp(source.data(), I.data(), I.size() * sizeof(float)), 0) << label;
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
        }
    }
}

// One plane made a run of rows at a time gives guided_filter_gray's bytes for every band height,
// widths that are no multiple of four and windows narrower and wider than the picture; each row
// made once, the runs in order, the pieces carrying the made values.
TEST(GuidedFilterMadeRuns, GrayRunsGiveTheWholePlaneBytes) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1030, 150}, {9, 9}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::size_t stride = static_cast<std::size_t>(w);
        std::vector<float> I = kt::randomPlane(stride * h, 13);
        for (std::size_t i = 0; i < I.size(); ++i) I[i] = std::ldexp(I[i] + 0.1f, static_cast<int>(i / stride % 41) - 20);
        for (int r : {1, 8, 40, 120}) {
            std::vector<float> want(I.size(), -3.0f);
            guided_filter_gray(I.data(), want.data(), w, h, static_cast<float>(r), 0.1f);
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{70}, std::size_t{0}}) {
                const std::string label = std::to_string(w) + "x" + std::to_string(h) + " r " + std::to_string(r) +
                                          " band " + std::to_string(bandRows);
                std::vector<float> got(I.size(), -1.0f), source(I.size(), -1.0f);
                std::vector<int> made(static_cast<std::size_t>(h), 0), hits(I.size(), 0);
                std::size_t next = 0;  // where the next run must start
                std::mutex m;
                ASSERT_TRUE(guided_filter_gray_made_runs(
                    w, h, static_cast<float>(r), 0.1f, bandRows,
                    madeRunsOf(I, stride, h, made, next, label),
                    [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* f) {
                        const std::size_t o = y * stride + x;
                        std::memcpy(got.data() + o, f, count * sizeof(float));
                        std::memcpy(source.data() + o, s, count * sizeof(float));
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[o + i];
                    })) << label;
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::memcmp(source.data(), I.data(), I.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::count(made.begin(), made.end(), 1), static_cast<long>(h)) << label;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
            }
        }
    }
}
