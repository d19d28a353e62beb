// The box means' horizontal pass is written once for all vector widths: on each instruction set it
// was compiled for that this processor has, each row must give the bytes of the one-value form,
// and whole box means the bytes of the plain forms, whatever the row's width, the window (none,
// one pixel, wider than the row), the channels and whether the samples are squared. The rows mix
// huge values among ordinary ones, so that any change in the order of the additions shows in the
// low bits, with not-a-numbers, infinities, denormals and signed zeros.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetRows.h"
#include "kernels/BlurEngine.h"
#include "kernels/BoxRows.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace blur_every_target {

// Restores the processor's own choice of target however the test ends.
struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
};

// Sample k of a fixture row, `special` choosing whether the odd values come in.
float sample(std::size_t k, unsigned seed, bool special) {
    const std::uint32_t h = static_cast<std::uint32_t>((k + 1) * 2654435761u) ^ (seed * 40503u);
    const float ordinary = 0.25f + static_cast<float>(h % 1000u) / 1000.0f;
    if (h % 13u == 0) return std::ldexp(ordinary, 50 + static_cast<int>(h % 7u));  // drops the low bits of the sums
    if (!special) return (h % 5u == 0) ? -ordinary : ordinary;
    switch (h % 29u) {
        case 0: return std::nanf("");
        case 1: return INFINITY;
        case 2: return -INFINITY;
        case 3: return FLT_MIN / 8.0f;
        case 4: return -FLT_MIN / 3.0f;
        case 5: return -0.0f;
        case 6: return 0.0f;
        default: return (h % 5u == 0) ? -ordinary : ordinary;
    }
}

std::vector<float> row(std::size_t floats, unsigned seed, bool special) {
    std::vector<float> v(floats);
    for (std::size_t k = 0; k < floats; ++k) v[k] = sample(k, seed, special);
    return v;
}

std::string where(int64_t target, int C, int P, int r, std::size_t n, bool square) {
    return std::string(hwy::TargetName(target)) + ": C " + std::to_string(C) + " P " + std::to_string(P) + " r " +
           std::to_string(r) + " n " + std::to_string(n) + (square ? " squared" : "");
}

TEST(BoxRowsEveryTarget, EveryRowOnEveryTargetGivesTheBytesOfTheOneValueForm) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    ASSERT_GE(targets.size(), 2u);
    struct Layout {
        int C, P;
    };
    const float sentinel = -12345.0f;
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (const Layout l : {Layout{1, 1}, Layout{3, 3}, Layout{3, 4}, Layout{4, 4}})
            for (int r : {0, 1, 2, 3, 6, 37})
                for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 31u, 61u})
                    for (bool special : {false, true}) {
                        const double invk = 1.0 / (2.0 * r + 1.0);
                        // The padded rows: n + 2r + 1 pixels and the float three lanes read past the last.
                        const std::size_t floats = (n + 2 * static_cast<std::size_t>(r) + 1) * l.P + 1;
                        const std::vector<float> a = row(floats, 3 + r, special), b = row(floats, 17 + r, special);
                        const std::size_t outFloats = n * l.C;
                        for (bool square : {false, true}) {
                            SCOPED_TRACE(where(target, l.C, l.P, r, n, square) + (special ? " special" : ""));
                            std::vector<float> want(outFloats + 1, sentinel), got(outFloats + 1, sentinel);
                            qv::kern::boxRowMeansPlain(want.data(), b.data(), n, l.C, l.P, r, invk, square);
                            qv::kern::boxRowMeans(got.data(), b.data(), n, l.C, l.P, r, invk, square);
                            ASSERT_EQ(everytarget::firstDifference(got.data(), want.data(), outFloats + 1), "");
                            // Two rows at once, the second squared or not, each the bytes of its own.
                            std::vector<float> want0(outFloats + 1, sentinel), got0(outFloats + 1, sentinel),
                                got1(outFloats + 1, sentinel);
                            qv::kern::boxRowMeansPlain(want0.data(), a.data(), n, l.C, l.P, r, invk, false);
                            qv::kern::boxRowMeansPair(got0.data(), a.data(), got1.data(), b.data(), n, l.C, l.P, r, invk,
                                                      square);
                            ASSERT_EQ(everytarget::firstDifference(got0.data(), want0.data(), outFloats + 1), "") << "first of a pair";
                            ASSERT_EQ(everytarget::firstDifference(got1.data(), want.data(), outFloats + 1), "") << "second of a pair";
                        }
                    }
    }
}

// Whole box means through every target against the plain forms: pictures of odd sizes, one and
// several stripes, a window of none, one pixel and beyond the picture, in place, and pairs of
// means the second of squares, three lanes of ARGB rows among them.
TEST(BoxRowsEveryTarget, BoxMeansOnEveryTargetGiveThePlainFormsBytes) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u);
    struct Case {
        int w, h, C, srcC, r;
    };
    const Case cases[] = {{37, 23, 1, 1, 1},  {37, 23, 4, 4, 2},  {5, 3, 1, 1, 40},     {1031, 9, 1, 1, 6},
                          {1031, 9, 4, 4, 45}, {61, 17, 3, 3, 1}, {203, 41, 3, 4, 8},   {19, 11, 4, 4, 0},
                          {1300, 7, 3, 4, 300}};
    for (const Case& c : cases) {
        const std::size_t srcStride = static_cast<std::size_t>(c.w) * c.srcC, stride = static_cast<std::size_t>(c.w) * c.C;
        // A row of not-a-numbers and one of infinities poison the columns below them, a row of odd
        // values its own windows; the rows above them stay finite.
        std::vector<float> src = row(srcStride * c.h, 5 + c.r, false);
        const std::vector<float> odd = row(srcStride, 9 + c.r, true);
        std::copy(odd.begin(), odd.end(), src.begin() + static_cast<std::ptrdiff_t>((c.h - 1) * srcStride));
        if (c.h > 6) {
            for (std::size_t i = 0; i < srcStride; ++i) src[4 * srcStride + i] = std::nanf("");
            for (std::size_t i = 0; i < srcStride / 2; ++i) src[6 * srcStride + i] = -INFINITY;
        }
        auto means = [&](bool plain, bool pair) {
            qv::kern::usePlainBoxRowsForTests(plain);
            std::vector<float> got(2 * stride * c.h, -1.0f);
            bool ran;
            if (pair) {
                ran = qv::kern::boxMeanPairRows(
                    [&](int, long long y) { return src.data() + static_cast<std::size_t>(y) * srcStride; }, true, c.w,
                    c.h, c.C, c.r, 0, c.h,
                    [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * c.C;
                        std::memcpy(got.data() + o, A, count * c.C * sizeof(float));
                        std::memcpy(got.data() + stride * c.h + o, B, count * c.C * sizeof(float));
                    },
                    qv::kern::BoxTileRunner(), c.srcC);
            } else if (c.srcC == c.C) {
                std::copy(src.begin(), src.end(), got.begin());
                ran = qv::kern::boxMean(got.data(), got.data(), c.w, c.h, c.C, c.r);
                std::vector<float> apart(stride * c.h);
                ran = ran && qv::kern::boxMean(apart.data(), src.data(), c.w, c.h, c.C, c.r);
                std::copy(apart.begin(), apart.end(), got.begin() + static_cast<std::ptrdiff_t>(stride * c.h));
            } else {
                ran = true;
            }
            qv::kern::usePlainBoxRowsForTests(false);
            EXPECT_TRUE(ran);
            return got;
        };
        const std::vector<float> plainOne = means(true, false), plainPair = means(true, true);
        for (int64_t target : targets) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " C " + std::to_string(c.C) + " of " + std::to_string(c.srcC) + " r " + std::to_string(c.r));
            const std::vector<float> one = means(false, false), pair = means(false, true);
            ASSERT_EQ(everytarget::firstDifference(one.data(), plainOne.data(), one.size()), "") << "one plane";
            ASSERT_EQ(everytarget::firstDifference(pair.data(), plainPair.data(), pair.size()), "") << "pair";
        }
    }
}

}  // namespace blur_every_target
}  // namespace
