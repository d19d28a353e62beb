// A picture blurred by three box means a run of rows at a time gives the bytes of three boxMean
// calls over the whole picture, whatever the runs and steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/BlurEngine.h"
#include "kernels/BoxMeanThriceRows.h"

namespace {

struct Case {
    int w, h, r;
};

// Four-channel pixels over many stops (inexact sums show any change in the order of the
// additions), and three boxMean calls over the whole picture.
struct Pictures {
    std::vector<float> src, want;
};

Pictures picturesOf(const Case& c, unsigned seed) {
    const std::size_t stride = static_cast<std::size_t>(c.w) * 4, n = stride * c.h;
    Pictures p{kt::randomPlane(n, seed), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i)
        p.src[i] = std::ldexp(0.3f + p.src[i], static_cast<int>((i / stride * 17 + i % 29) % 41) - 20);
    std::vector<float> t1(n), t2(n);
    EXPECT_TRUE(qv::kern::boxMean(t1.data(), p.src.data(), c.w, c.h, 4, c.r));
    EXPECT_TRUE(qv::kern::boxMean(t2.data(), t1.data(), c.w, c.h, 4, c.r));
    EXPECT_TRUE(qv::kern::boxMean(p.want.data(), t2.data(), c.w, c.h, 4, c.r));
    return p;
}

// Runs of one row, of a few, and the whole; steps of one row, of a few, and our choice.
void eachRunAndStep(const Case& c, const std::function<void(const std::string& label, int run, std::size_t step)>& body) {
    for (int run : {1, 13, 100000})
        for (std::size_t step : {std::size_t{1}, std::size_t{50}, std::size_t{0}})
            body(std::to_string(c.w) + "x" + std::to_string(c.h) + " r " + std::to_string(c.r) + " runs " +
                     std::to_string(run) + " steps " + std::to_string(step),
                 run, step);
}

}  // namespace

// One and several stripes and bands, windows from none to beyond the picture; runs of one row, of
// a few, and the whole; steps of one row, of a few, and our choice.
TEST(BoxMeanThriceRows, RunsOfRowsGiveThreeWholePictureBoxMeans) {
    for (const Case& c : {Case{37, 203, 2}, Case{300, 260, 40}, Case{19, 23, 30}, Case{41, 90, 0}, Case{700, 64, 5}}) {
        const std::size_t stride = static_cast<std::size_t>(c.w) * 4, n = stride * c.h;
        const Pictures pictures = picturesOf(c, 11);
        const std::vector<float>& src = pictures.src;
        const std::vector<float>& want = pictures.want;
        eachRunAndStep(c, [&](const std::string& label, int run, std::size_t step) {
            std::vector<int> sourced(static_cast<std::size_t>(c.h), 0), hits(static_cast<std::size_t>(c.w) * c.h, 0);
            std::vector<float> got(n, -1.0f);
            std::mutex m;
            qv::kern::BoxMeanThriceRows blur(c.w, c.h, 4, c.r, 1, [&](std::size_t y, float* a, float* b) {
                EXPECT_EQ(b, nullptr);
                std::memcpy(a, src.data() + y * stride, stride * sizeof(float));
                std::lock_guard lock(m);
                ++sourced[y];
            }, step);
            ASSERT_TRUE(blur.ready()) << label;
            while (blur.made() < c.h) {
                const int from = blur.made();
                ASSERT_TRUE(blur.rowsTo(from + run, [&](int y, int x, std::size_t count, const float* A, const float* B) {
                    EXPECT_TRUE(y >= from && y < from + run && B == nullptr) << label << ": row " << y;
                    const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
                    std::memcpy(got.data() + o, A, count * 4 * sizeof(float));
                    std::lock_guard lock(m);
                    for (std::size_t i = 0; i < count; ++i) ++hits[static_cast<std::size_t>(y) * c.w + x + i];
                })) << label;
            }
            EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(float)), 0) << label;
            EXPECT_EQ(std::count(sourced.begin(), sourced.end(), 1), c.h) << label;
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
        });
    }
}

// Planes already in memory give the same bytes with no copy of their rows, even when every piece
// handed out is written over the plane it came from at once (as an effect that writes its result
// over its picture does): no row is read again once a row at or above it is handed out.
TEST(BoxMeanThriceRows, PlanesInMemoryMayTakeThePiecesHandedOut) {
    for (const Case& c : {Case{37, 203, 2}, Case{300, 260, 40}, Case{19, 23, 30}, Case{41, 90, 0}}) {
        const std::size_t stride = static_cast<std::size_t>(c.w) * 4, n = stride * c.h;
        const Pictures pictures = picturesOf(c, 12);
        const std::vector<float>& src = pictures.src;
        const std::vector<float>& want = pictures.want;
        eachRunAndStep(c, [&](const std::string& label, int run, std::size_t step) {
            std::vector<float> plane = src;
            qv::kern::BoxMeanThriceRows blur(c.w, c.h, 4, c.r, 1, qv::kern::BoxMeanThriceRows::Held([&](int p, long long y) {
                EXPECT_EQ(p, 0);
                return plane.data() + static_cast<std::size_t>(y) * stride;
            }), step);
            ASSERT_TRUE(blur.ready()) << label;
            while (blur.made() < c.h) {
                const int from = blur.made();
                ASSERT_TRUE(blur.rowsTo(from + run, [&](int y, int x, std::size_t count, const float* A, const float*) {
                    EXPECT_TRUE(y >= from && y < from + run) << label << ": row " << y;
                    std::memcpy(plane.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, A,
                                count * 4 * sizeof(float));
                })) << label;
            }
            EXPECT_EQ(std::memcmp(plane.data(), want.data(), n * sizeof(float)), 0) << label;
        });
    }
}

// Three channels read the R, G, B lanes of ARGB rows, from a source or from planes in memory, and
// hand out three floats a pixel: the bytes those lanes get from three four-channel boxMean calls.
// A lane that is NaN throughout shows any of it leaking into the others.
TEST(BoxMeanThriceRows, ThreeLanesAreTheColourLanesOfFour) {
    for (const Case& c : {Case{37, 203, 2}, Case{300, 260, 40}, Case{19, 23, 30}, Case{41, 90, 0}, Case{700, 64, 5}}) {
        const std::size_t stride = static_cast<std::size_t>(c.w) * 4, pixels = static_cast<std::size_t>(c.w) * c.h;
        const Pictures pictures = picturesOf(c, 13);
        std::vector<float> src = pictures.src;
        for (std::size_t i = 0; i < pixels; ++i) src[i * 4] = std::nanf("");
        for (bool held : {false, true})
            eachRunAndStep(c, [&](const std::string& label, int run, std::size_t step) {
                std::vector<float> got(pixels * 3, -1.0f);
                auto blur = held ? qv::kern::BoxMeanThriceRows(c.w, c.h, 3, c.r, 1, qv::kern::BoxMeanThriceRows::Held(
                                                                   [&](int, long long y) {
                                                                       return src.data() + static_cast<std::size_t>(y) * stride;
                                                                   }),
                                                               step)
                                 : qv::kern::BoxMeanThriceRows(c.w, c.h, 3, c.r, 1, [&](std::size_t y, float* a, float*) {
                                       std::memcpy(a, src.data() + y * stride, stride * sizeof(float));
                                   }, step);
                ASSERT_TRUE(blur.ready()) << label;
                while (blur.made() < c.h)
                    ASSERT_TRUE(blur.rowsTo(blur.made() + run, [&](int y, int x, std::size_t count, const float* A, const float*) {
                        std::memcpy(got.data() + (static_cast<std::size_t>(y) * c.w + x) * 3, A, count * 3 * sizeof(float));
                    })) << label;
                for (std::size_t i = 0; i < pixels; ++i)
                    ASSERT_EQ(std::memcmp(got.data() + i * 3, pictures.want.data() + i * 4 + 1, 3 * sizeof(float)), 0)
                        << label << (held ? " held" : " sourced") << ": pixel " << i;
            });
    }
}
